"""The package in a clean root: apt-get install ./tabulo_*.deb into a minimal system of the
machine's Debian release (its dependencies come from the archive), then the installed tabulo
tells its version and converts a corpus workbook, and the package is purged again. Given the
package without the window too, apt replaces one with the other both ways before the purge,
and the program in place is always that of the package installed."""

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
    parser.add_argument("--other-deb-dir", help="where tabulo-nogui_*.deb is, to replace tabulo with it and back")
    args = parser.parse_args()

    debs = glob.glob(os.path.join(args.deb_dir, "tabulo_*.deb"))
    assert len(debs) == 1, f"one package expected in {args.deb_dir}, found {debs}"
    deb = os.path.basename(debs[0])
    book = os.path.basename(args.workbook)
    files = {f"/tmp/deb/{deb}": debs[0], f"/tmp/deb/{book}": args.workbook}
    swap = ""
    if args.other_deb_dir:
        others = glob.glob(os.path.join(args.other_deb_dir, "tabulo-nogui_*.deb"))
        assert len(others) == 1, f"one package expected in {args.other_deb_dir}, found {others}"
        other = os.path.basename(others[0])
        files[f"/tmp/deb/{other}"] = others[0]
        # Each package's own /usr/bin/tabulo, told apart by its checksum in the package.
        swap = f"""
echo "== replaced by the package without the window"
window_sum=$(cut -d' ' -f1 < /tmp/window-sum.txt)
apt-get install -y -q ./{other}
dpkg-query -W -f='${{db:Status-Status}}\\n' tabulo 2>/dev/null | grep -qx installed && {{ echo "tabulo is still installed"; exit 1; }}
test "$(dpkg -S /usr/bin/tabulo)" = "tabulo-nogui: /usr/bin/tabulo"
test "$(md5sum < /usr/bin/tabulo | cut -d' ' -f1)" = "$(grep ' usr/bin/tabulo$' /var/lib/dpkg/info/tabulo-nogui.md5sums | cut -d' ' -f1)"
test "$(md5sum < /usr/bin/tabulo | cut -d' ' -f1)" != "$window_sum"
tabulo --version > /tmp/version-nogui.txt
echo "== and back"
apt-get install -y -q ./{deb}
dpkg-query -W -f='${{db:Status-Status}}\\n' tabulo-nogui 2>/dev/null | grep -qx installed && {{ echo "tabulo-nogui is still installed"; exit 1; }}
test "$(dpkg -S /usr/bin/tabulo)" = "tabulo: /usr/bin/tabulo"
test "$(md5sum < /usr/bin/tabulo | cut -d' ' -f1)" = "$window_sum"
test -e /usr/share/applications/tabulo.desktop
"""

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
md5sum < /usr/bin/tabulo > /tmp/window-sum.txt
{swap}
echo "== purge"
apt-get purge -y -q tabulo
test ! -e /usr/bin/tabulo
test ! -e /usr/share/tabulo
"""
    with cleanroot.FreshRoot(os.path.abspath(args.cache)) as root:
        status, _ = root.run(script, files=files)
        assert status == 0, f"the script in the clean root failed with exit status {status}"

        with open(root.path("/tmp/version.txt"), encoding="utf-8") as f:
            assert f.read() == f"tabulo {args.version}\n"
        if args.other_deb_dir:
            with open(root.path("/tmp/version-nogui.txt"), encoding="utf-8") as f:
                assert f.read() == f"tabulo {args.version}\n", "the program without the window does not run"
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
