"""The package in a clean root: apt-get install ./tabulo_*.deb into a minimal system of the
machine's Debian release (its dependencies come from the archive), then the installed tabulo
tells its version and converts a corpus workbook, and the package is purged again."""

import argparse
import glob
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cleanroot  # noqa: E402


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is no PNG"
    return struct.unpack(">II", head[16:24])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb-dir", required=True)
    parser.add_argument("--cache", required=True)
    parser.add_argument("--workbook", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()

    debs = glob.glob(os.path.join(args.deb_dir, "tabulo_*.deb"))
    assert len(debs) == 1, f"one package expected in {args.deb_dir}, found {debs}"
    deb = os.path.basename(debs[0])
    book = os.path.basename(args.workbook)

    script = f"""
cd /tmp/deb
apt-get update -q
apt-get install -y -q ./{deb}
echo "== version"
tabulo --version > /tmp/version.txt
cat /tmp/version.txt
echo "== installed files"
dpkg -L tabulo
echo "== conversion"
mkdir /tmp/in /tmp/out
cp "/tmp/deb/{book}" /tmp/in/
status=0
tabulo --to png --scale 40 --output /tmp/out --report /tmp/report.json /tmp/in || status=$?
echo "exit status $status" > /tmp/status.txt
echo "== purge"
apt-get purge -y -q tabulo
test ! -e /usr/bin/tabulo
test ! -e /usr/share/tabulo
"""
    with cleanroot.FreshRoot(os.path.abspath(args.cache)) as root:
        status, _ = root.run(script, files={f"/tmp/deb/{deb}": debs[0], f"/tmp/deb/{book}": args.workbook})
        assert status == 0, f"the script in the clean root failed with exit status {status}"

        with open(root.path("/tmp/version.txt"), encoding="utf-8") as f:
            assert f.read() == f"tabulo {args.version}\n"
        with open(root.path("/tmp/status.txt"), encoding="utf-8") as f:
            assert f.read() == "exit status 0\n", "the installed tabulo did not write every worksheet"
        with open(root.path("/tmp/report.json"), encoding="utf-8") as f:
            report = json.load(f)
        assert report["exitStatus"] == 0 and report["notWritten"] == 0, report
        sheets = report["workbooks"][0]["worksheets"]
        assert report["written"] == len(sheets) > 0, report
        for sheet in sheets:
            picture = root.path(sheet["file"])
            assert os.path.isfile(picture), f"{sheet['file']} was not written"
            assert png_size(picture) == (sheet["width"], sheet["height"]), sheet
            assert os.path.getsize(picture) == sheet["bytes"], sheet
        print(f"Installed in a clean root, {len(sheets)} worksheets converted, purged.")


if __name__ == "__main__":
    main()
