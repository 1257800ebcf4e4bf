"""The desktop entry and the AppStream metainfo as the package installs them: both validate
(appstreamcli validate, validate-tree over the installed tree, desktop-file-validate: no
errors, warnings or infos; hints and pedantic remarks are shown), and the metainfo names what the package really holds (its file name,
launcher, program, icon) and the project's current version as its newest release."""

import argparse
import glob
import os
import subprocess
import tempfile
import xml.etree.ElementTree as ET

METAINFO_ID = "io.github.tabulo_app.tabulo"


def run(command):
    result = subprocess.run(command, capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb-dir", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    debs = glob.glob(os.path.join(args.deb_dir, "tabulo_*.deb"))
    assert len(debs) == 1, f"one package expected in {args.deb_dir}, found {debs}"

    failures = []
    with tempfile.TemporaryDirectory() as root:
        subprocess.run(["dpkg-deb", "-x", debs[0], root], check=True)
        metainfo = os.path.join(root, f"usr/share/metainfo/{METAINFO_ID}.metainfo.xml")
        desktop = os.path.join(root, "usr/share/applications/tabulo.desktop")

        for command in (["appstreamcli", "validate", "--no-net", "--pedantic", metainfo],
                        ["appstreamcli", "validate-tree", "--no-net", root]):
            status, text = run(command)
            print(" ".join(command[:2]), "->", status, text.strip())
            # Errors and warnings fail the exit status; infos are held to as well, pedantic
            # remarks are only shown.
            remarks = [line for line in text.splitlines() if line[:2] in ("E:", "W:", "I:")]
            if status != 0 or remarks:
                failures.append(f"{command[1]}: {text.strip()}")
        status, text = run(["desktop-file-validate", desktop])
        print("desktop-file-validate ->", status, text.strip())
        bad = [line for line in text.splitlines() if "error:" in line or "warning:" in line]
        if status != 0 or bad:
            failures.append(f"desktop-file-validate: {text.strip()}")

        component = ET.parse(metainfo).getroot()
        if component.findtext("id") != METAINFO_ID:
            failures.append(f"the metainfo's id {component.findtext('id')!r} is not its file name's")
        launchable = component.findtext("launchable[@type='desktop-id']")
        if not launchable or not os.path.isfile(os.path.join(root, "usr/share/applications", launchable)):
            failures.append(f"the launchable {launchable!r} is not an installed desktop entry")
        binaries = [b.text for b in component.iter("binary")]
        for binary in binaries:
            if not os.path.isfile(os.path.join(root, "usr/bin", binary)):
                failures.append(f"the metainfo provides {binary!r}, which is not installed")
        if binaries != ["tabulo"]:
            failures.append(f"provided binaries {binaries}")
        releases = [r.get("version") for r in component.iter("release")]
        if not releases or releases[0] != args.version:
            failures.append(f"the newest release {releases[:1]} is not the project's version {args.version}")

        entry = {}
        with open(desktop, encoding="utf-8") as f:
            for line in f:
                key, sep, value = line.strip().partition("=")
                if sep:
                    entry[key] = value
        icon = entry.get("Icon", "")
        if not glob.glob(os.path.join(root, f"usr/share/icons/hicolor/*/apps/{icon}.png")):
            failures.append(f"the desktop entry's icon {icon!r} is not installed")
        if entry.get("Exec", "").split()[0] != "tabulo":
            failures.append(f"the desktop entry starts {entry.get('Exec')!r}")

    for failure in failures:
        print("FAILED:", failure)
    assert not failures, f"{len(failures)} problems"
    print("The desktop entry and the metainfo validate and match the package.")


if __name__ == "__main__":
    main()
