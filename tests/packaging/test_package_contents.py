"""What a Debian package holds and says of itself: its control fields and dependencies,
exactly the files an installation needs with their owners and modes, a stripped program that
finds the office's libraries and nothing of the build folder, and installed files that are
the project's own. Either package: tabulo, with the window, or tabulo-nogui, built without
it, whose program loads no Qt Widgets and no X client library but through Qt Gui."""

import argparse
import glob
import gzip
import os
import re
import subprocess
import tempfile

WINDOW, NOGUI = "tabulo", "tabulo-nogui"
# Both install the program, so each replaces the other.
OTHER = {WINDOW: NOGUI, NOGUI: WINDOW}

PROGRAM_FILES = {
    "/usr/bin/tabulo": 0o755,
    "/usr/share/man/man1/tabulo.1.gz": 0o644,
}
EXPECTED_FILES = {
    WINDOW: PROGRAM_FILES | {
        "/usr/share/applications/tabulo.desktop": 0o644,
        "/usr/share/icons/hicolor/16x16/apps/tabulo.png": 0o644,
        "/usr/share/icons/hicolor/32x32/apps/tabulo.png": 0o644,
        "/usr/share/metainfo/io.github.tabulo_app.tabulo.metainfo.xml": 0o644,
        "/usr/share/tabulo/tabulo.html": 0o644,
    },
    NOGUI: PROGRAM_FILES,
}

# Not linked, so dpkg-shlibdeps cannot find them: the office, the fonts.
RUN_TIME = ["libreoffice-calc-nogui", "fonts-liberation", "fonts-crosextra-carlito", "fonts-dejavu-core",
            "fonts-noto-cjk"]
# Linked: found by dpkg-shlibdeps (the UNO libraries through the program's RUNPATH).
LINKED_BY_BOTH = ["libc6", "libqt6core6", "libqt6gui6", "libuno-sal3", "libuno-cppu3", "libuno-cppuhelpergcc3-3",
                  "libjpeg62-turbo", "zlib1g", "libfontconfig1", "libharfbuzz0b", "libpoppler-qt6-3"]
LINKED = {WINDOW: LINKED_BY_BOTH + ["libqt6widgets6"], NOGUI: LINKED_BY_BOTH}

# What a program without a window has no use for: Qt Widgets, the xcb platform's library,
# and X client libraries, as Debian packages and as the libraries they hold.
WINDOW_PACKAGE = re.compile(r"libqt6widgets6|libx11-.*|libxcb.*|libxau6|libxdmcp6|libxext6|libxrender1"
                            r"|libxi6|libxfixes3|libxrandr2|libxcursor1|libxkbcommon-x11-0|libsm6|libice6|libxt6")
WINDOW_LIBRARY = re.compile(r"libQt6(Widgets|OpenGLWidgets|XcbQpa)\.so.*")
X_CLIENT_LIBRARY = re.compile(r"lib(X11|X11-xcb|xcb(-[\w-]+)?|Xau|Xdmcp|Xext|Xrender|Xi|Xfixes|Xrandr|Xcursor"
                              r"|Xinerama|Xcomposite|Xdamage|Xt|SM|ICE|xkbcommon-x11)\.so.*")
# Debian builds Qt Gui with X11: libQt6Gui.so.6 itself needs libX11 (and GLX, which needs it
# too), whichever platform plugin runs. The offscreen platform never opens a display; Qt Gui
# is the one way in those libraries may have.
QT_GUI = "libQt6Gui.so.6"


def output(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def field(deb, name):
    return output("dpkg-deb", "-f", deb, name).strip()


def dependency_names(depends):
    """Each dependency's alternatives, by package name: [["a", "b"], ["c"]]."""
    groups = []
    for group in depends.split(","):
        groups.append([re.sub(r"\s*\(.*\)", "", alt).strip() for alt in group.split("|")])
    return groups


def check_fields(deb, package, version):
    failures = []
    expect = {
        "Package": package,
        "Architecture": output("dpkg", "--print-architecture").strip(),
        "Section": "graphics",
        "Priority": "optional",
        "Homepage": "https://github.com/tabulo-app/tabulo",
    }
    for name, value in expect.items():
        if field(deb, name) != value:
            failures.append(f"{name}: {field(deb, name)!r}, expected {value!r}")
    if not re.fullmatch(re.escape(version) + r"-\d+", field(deb, "Version")):
        failures.append(f"Version {field(deb, 'Version')!r} is not {version}-<revision>")
    if not re.fullmatch(r".+ <[^<>@\s]+@[^<>@\s]+>", field(deb, "Maintainer")):
        failures.append(f"Maintainer {field(deb, 'Maintainer')!r} is not 'Name <address>'")
    description = field(deb, "Description")
    if not description.startswith("turn every worksheet") or "LibreOffice" not in description:
        failures.append(f"Description: {description!r}")
    if ("without its window" in description) != (package == NOGUI):
        failures.append(f"the description does not say whether {package} has the window: {description!r}")

    groups = dependency_names(field(deb, "Depends"))
    firsts = [group[0] for group in groups]
    for name in RUN_TIME + LINKED[package]:
        if name not in firsts:
            failures.append(f"Depends lacks {name}: {field(deb, 'Depends')}")
    # A desktop that has the full office keeps it: Calc with its GUI will do.
    office = [group for group in groups if group[0] == "libreoffice-calc-nogui"]
    if office and office[0] != ["libreoffice-calc-nogui", "libreoffice-calc"]:
        failures.append(f"the office's dependency is {office[0]}")
    for relation in ("Conflicts", "Replaces"):
        if dependency_names(field(deb, relation)) != [[OTHER[package]]]:
            failures.append(f"{relation}: {field(deb, relation)!r}, expected {OTHER[package]} (both install /usr/bin/tabulo)")
    if package == WINDOW:
        if "xdg-utils" not in field(deb, "Recommends"):
            failures.append("xdg-utils (the window opens the manual and folders with it) is not recommended")
    else:
        window = [alt for group in groups for alt in group if WINDOW_PACKAGE.fullmatch(alt)]
        if window:
            failures.append(f"a package without the window depends on {window}")
        for relation in ("Recommends", "Suggests"):
            if field(deb, relation):
                failures.append(f"{relation}: {field(deb, relation)!r}, though what it names serves the window")
    return failures


def check_files(deb, package):
    failures = []
    listed = {}
    for line in output("dpkg-deb", "--contents", deb).splitlines():
        mode, owner, _size, _date, _time, path = line.split(None, 5)
        path = path[1:] if path.startswith("./") else path
        path = path.rstrip("/") or "/"
        listed[path] = (mode, owner)
        if owner != "root/root":
            failures.append(f"{path} belongs to {owner}")
        if mode.startswith("d") and mode != "drwxr-xr-x":
            failures.append(f"folder {path} has mode {mode}")
    files = {path: mode for path, (mode, _) in listed.items() if not mode.startswith("d")}
    expected_files = EXPECTED_FILES[package]
    if set(files) != set(expected_files):
        failures.append(f"files: extra {sorted(set(files) - set(expected_files))}, "
                        f"missing {sorted(set(expected_files) - set(files))}")
    for path, expected in expected_files.items():
        mode = files.get(path)
        want = "-" + "".join(c if expected & (1 << (8 - i)) else "-" for i, c in enumerate("rwxrwxrwx"))
        if mode is not None and mode != want:
            failures.append(f"{path} has mode {mode}, expected {want}")
    return failures


def needed(path):
    return re.findall(r"^\s*NEEDED\s+(\S+)$", output("objdump", "-p", path), re.MULTILINE)


def check_links(program):
    """The program without the window: neither it nor anything it loads needs Qt Widgets, and
    X client libraries are loaded through Qt Gui alone (the NEEDED entries followed from the
    program, with the libraries ldd finds, stopping at Qt Gui)."""
    failures = []
    found = {}
    for line in output("ldd", program).splitlines():
        match = re.match(r"\s*(\S+) => (.*) \(0x[0-9a-f]+\)$", line) or re.match(r"\s*(\S+) => (not found)$", line)
        if match and match.group(2) == "not found":
            failures.append(f"ldd finds no {match.group(1)}")
        elif match:
            found[match.group(1)] = match.group(2)
    if QT_GUI not in found or "libuno_sal.so.3" not in found:
        failures.append(f"ldd did not resolve the program's libraries: {sorted(found)}")
    for name in sorted(found):
        if WINDOW_LIBRARY.fullmatch(name):
            failures.append(f"the program loads {name}")
    direct = needed(program)
    for name in direct:
        if WINDOW_LIBRARY.fullmatch(name) or X_CLIENT_LIBRARY.fullmatch(name):
            failures.append(f"the program links {name}")
    through = {name: "the program" for name in direct}
    queue, seen = list(direct), set()
    while queue:
        name = queue.pop()
        if name in seen or name == QT_GUI:
            continue
        seen.add(name)
        if X_CLIENT_LIBRARY.fullmatch(name):
            failures.append(f"{name} is loaded through {through[name]}, not only through {QT_GUI}")
        # The dynamic loader itself and the vDSO have no "=>" line.
        if name in found:
            for dependency in needed(found[name]):
                through.setdefault(dependency, name)
                queue.append(dependency)
    return failures


def check_installed_files(deb, package, source, build):
    failures = []
    with tempfile.TemporaryDirectory() as root:
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        program = os.path.join(root, "usr/bin/tabulo")
        dynamic = output("readelf", "-d", program)
        runpath = re.findall(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*)\]", dynamic)
        # The UNO libraries are found in the office's program folder; nothing of the build
        # folder (or an empty entry, the working folder) is searched.
        if runpath != ["/usr/lib/libreoffice/program"]:
            failures.append(f"the program's RUNPATH is {runpath}")
        if ".symtab" in output("readelf", "-S", program):
            failures.append("the program is not stripped")
        with open(program, "rb") as f:
            if os.fsencode(os.path.realpath(build)) in f.read():
                failures.append("the program names the build folder")
        if package == NOGUI:
            failures += check_links(program)

        same = {} if package == NOGUI else {
            "usr/share/applications/tabulo.desktop": os.path.join(source, "resources/tabulo.desktop"),
            "usr/share/tabulo/tabulo.html": os.path.join(source, "resources/tabulo.html"),
            "usr/share/icons/hicolor/32x32/apps/tabulo.png": os.path.join(source, "resources/icons/tabulo-32.png"),
            "usr/share/icons/hicolor/16x16/apps/tabulo.png": os.path.join(source, "resources/icons/tabulo-16.png"),
            "usr/share/metainfo/io.github.tabulo_app.tabulo.metainfo.xml":
                os.path.join(source, "resources/io.github.tabulo_app.tabulo.metainfo.xml"),
        }
        for inside, original in same.items():
            with open(os.path.join(root, inside), "rb") as a, open(original, "rb") as b:
                if a.read() != b.read():
                    failures.append(f"/{inside} is not {original}")
        with gzip.open(os.path.join(root, "usr/share/man/man1/tabulo.1.gz"), "rb") as a, \
                open(os.path.join(build, "man/tabulo.1"), "rb") as b:
            if a.read() != b.read():
                failures.append("the packaged manual page is not the one the build wrote")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb-dir", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--package", choices=[WINDOW, NOGUI], default=WINDOW)
    args = parser.parse_args()
    debs = glob.glob(os.path.join(args.deb_dir, f"{args.package}_*.deb"))
    assert len(debs) == 1, f"one package expected in {args.deb_dir}, found {debs}"
    deb = debs[0]
    failures = check_fields(deb, args.package, args.version) + check_files(deb, args.package) \
        + check_installed_files(deb, args.package, args.source, args.build)
    for failure in failures:
        print("FAILED:", failure)
    assert not failures, f"{len(failures)} problems with {os.path.basename(deb)}"
    print(f"{os.path.basename(deb)}: fields, files and modes as expected")


if __name__ == "__main__":
    main()
