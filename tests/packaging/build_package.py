"""Builds a Debian package with CPack from a build folder's install rules into a folder of its
own, so the tests after it find exactly one package, the current one.

With --preset the build folder is first configured from that preset of the source's
CMakePresets.json and built, as the Dockerfile's build stage does; kept between runs, it is
only brought up to date."""

import argparse
import glob
import os
import shutil
import subprocess


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--out-dir", required=True)
    parser.add_argument("--preset", help="configure and build --build-dir from this preset first")
    parser.add_argument("--source", help="the source folder whose presets --preset names")
    parser.add_argument("--cmake", default="cmake")
    args = parser.parse_args()
    if args.preset:
        assert args.source, "--preset needs --source"
        subprocess.run([args.cmake, "-S", args.source, "-B", args.build_dir, "--preset", args.preset], check=True)
        subprocess.run([args.cmake, "--build", args.build_dir], check=True)
    shutil.rmtree(args.out_dir, ignore_errors=True)
    os.makedirs(args.out_dir)
    subprocess.run([args.cpack, "-G", "DEB", "--config", os.path.join(args.build_dir, "CPackConfig.cmake"),
                    "-B", args.out_dir], check=True)
    debs = glob.glob(os.path.join(args.out_dir, "*.deb"))
    assert len(debs) == 1, f"CPack made {debs}, one package expected"
    print(f"Built {debs[0]}")


if __name__ == "__main__":
    main()
