"""Builds the Debian package with CPack from the build folder's install rules into a folder
of its own, so the tests after it find exactly one package, the current one."""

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
    args = parser.parse_args()
    shutil.rmtree(args.out_dir, ignore_errors=True)
    os.makedirs(args.out_dir)
    subprocess.run([args.cpack, "-G", "DEB", "--config", os.path.join(args.build_dir, "CPackConfig.cmake"),
                    "-B", args.out_dir], check=True)
    debs = glob.glob(os.path.join(args.out_dir, "*.deb"))
    assert len(debs) == 1, f"CPack made {debs}, one package expected"
    print(f"Built {debs[0]}")


if __name__ == "__main__":
    main()
