"""A clean Debian root to install the package into, for the packaging tests.

A minimal system of the machine's own release is made once with debootstrap and kept under
the build folder. Every use lays a fresh writable layer over it (overlayfs) in private mount
and process namespaces: the base is never changed, every process started inside ends with the
namespace, and no mount outlives it, so removing the layer afterwards touches nothing of the
machine. The packages apt downloads are kept beside the base for the next run.

Run as root (or through sudo without a password); unshare, debootstrap and overlayfs are
needed. The mirror is the one the machine's own apt sources name.
"""

import fcntl
import glob
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests


def skip(why):
    print(f"SKIPPED: {why}", flush=True)
    sys.exit(SKIP)


def privileged_prefix():
    """What privileged commands are run through: nothing as root, sudo when it asks for no password."""
    if os.geteuid() == 0:
        return []
    if shutil.which("sudo") and subprocess.run(["sudo", "-n", "true"], capture_output=True).returncode == 0:
        return ["sudo", "-n"]
    skip("a clean root needs root, or sudo without a password")


def require_tools():
    for tool in ("debootstrap", "unshare", "chroot"):
        if not shutil.which(tool) and not os.path.exists(f"/usr/sbin/{tool}"):
            skip(f"{tool} is not installed (tools/install-deps installs it)")


def os_release():
    values = {}
    with open("/etc/os-release", encoding="utf-8") as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            values[key] = value.strip('"')
    return values


def apt_sources(codename):
    """The machine's apt sources of its own release: [(uri, suite, components)]."""
    entries = []
    files = ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")) \
        + sorted(glob.glob("/etc/apt/sources.list.d/*.sources"))
    for path in files:
        if not os.path.isfile(path):
            continue
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if path.endswith(".sources"):
            for stanza in re.split(r"\n\s*\n", text):
                fields = {}
                for line in stanza.splitlines():
                    if line.startswith("#") or ":" not in line or line[:1].isspace():
                        continue
                    key, _, value = line.partition(":")
                    fields[key.strip().lower()] = value.split()
                if "deb" not in fields.get("types", []) or fields.get("enabled", ["yes"]) == ["no"]:
                    continue
                for uri in fields.get("uris", []):
                    for suite in fields.get("suites", []):
                        entries.append((uri, suite, fields.get("components", [])))
        else:
            for line in text.splitlines():
                words = re.sub(r"\[[^]]*\]", "", line.split("#", 1)[0]).split()
                if len(words) >= 3 and words[0] == "deb":
                    entries.append((words[1], words[2], words[3:]))
    ours = [e for e in entries if e[1] == codename or e[1].startswith(codename + "-")]
    if not any(suite == codename for _, suite, _ in ours):
        raise SystemExit(f"no apt source of {codename} found in the machine's apt sources")
    return ours


def base_folder(cache):
    return os.path.join(cache, "base")


def ensure_base(cache):
    """Makes the base root once; later calls find it ready."""
    prefix = privileged_prefix()
    require_tools()
    os.makedirs(cache, exist_ok=True)
    release = os_release()
    codename = release.get("VERSION_CODENAME")
    if release.get("ID") != "debian" or not codename:
        skip("the clean root is made of the machine's Debian release; this is not Debian")
    sources = apt_sources(codename)
    stamp = os.path.join(cache, "base.ready")
    with open(os.path.join(cache, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(stamp):
            return
        mirror = next(uri for uri, suite, _ in sources if suite == codename)
        staging = os.path.join(cache, "base.new")
        remove_tree(staging, prefix)
        debs = os.path.join(cache, "debootstrap-debs")
        os.makedirs(debs, exist_ok=True)
        print(f"Making a minimal {codename} root with debootstrap (once; kept in {cache})", flush=True)
        # In a mount namespace of its own: whatever debootstrap mounts ends with it.
        run(prefix + ["unshare", "--mount", "--propagation", "private", "--fork",
                      "debootstrap", "--variant=minbase", f"--cache-dir={debs}",
                      codename, staging, mirror])
        lines = [f"deb {uri} {suite} {' '.join(components)}\n" for uri, suite, components in sources]
        write_as_root(os.path.join(staging, "etc/apt/sources.list"), "".join(lines), prefix)
        run(prefix + ["mv", staging, base_folder(cache)])
        with open(stamp, "w") as f:
            f.write(codename + "\n")


def run(command, **kwargs):
    print("+ " + " ".join(shlex.quote(c) for c in command), flush=True)
    return subprocess.run(command, check=True, **kwargs)


def write_as_root(path, text, prefix):
    subprocess.run(prefix + ["tee", path], input=text.encode(), stdout=subprocess.DEVNULL, check=True)


def mounts_under(folder):
    folder = os.path.realpath(folder)
    found = []
    with open("/proc/self/mountinfo", encoding="utf-8") as f:
        for line in f:
            point = line.split()[4].replace("\\040", " ")
            if point == folder or point.startswith(folder + "/"):
                found.append(point)
    return found


def remove_tree(folder, prefix):
    if not os.path.lexists(folder):
        return
    left = mounts_under(folder)
    if left:
        raise SystemExit(f"refusing to remove {folder}: still mounted: {left}")
    run(prefix + ["rm", "-rf", "--one-file-system", folder])


class FreshRoot:
    """A writable root over the base, used by one run() and then removed.

    files: {path inside the root: path on the machine} copied in before the script runs.
    After run(), changed files are found with path(), read from the writable layer.
    """

    def __init__(self, cache):
        self.cache = cache
        self.prefix = privileged_prefix()
        if not os.path.exists(os.path.join(cache, "base.ready")):
            raise SystemExit(f"no base root in {cache}: run 'cleanroot.py base {cache}' first")
        # Roots of runs that were killed before they could remove theirs; their namespaces,
        # and with them their mounts, ended with them.
        for stale in glob.glob(os.path.join(cache, "root-*")):
            if time.time() - os.path.getmtime(stale) > 3 * 3600:
                remove_tree(stale, self.prefix)
        self.work = tempfile.mkdtemp(prefix="root-", dir=cache)
        self.upper = os.path.join(self.work, "upper")
        for name in ("upper", "work", "merged"):
            os.makedirs(os.path.join(self.work, name))
        self.archives = os.path.join(cache, "apt-archives")
        os.makedirs(os.path.join(self.archives, "partial"), exist_ok=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        remove_tree(self.work, self.prefix)

    def path(self, inside):
        """Where a file written inside the root by run() is found afterwards."""
        return os.path.join(self.upper, inside.lstrip("/"))

    def run(self, script, files=None, timeout=3600):
        """Runs the shell script as root inside the root; returns (exit status, output)."""
        merged = os.path.join(self.work, "merged")
        copies = "".join(f"mkdir -p \"$root{os.path.dirname(inside)}\" && cp -a {shlex.quote(outside)} \"$root{inside}\"\n"
                         for inside, outside in (files or {}).items())
        setup = f"""set -eu
root={shlex.quote(merged)}
mount -t overlay overlay -o lowerdir={shlex.quote(base_folder(self.cache))},upperdir={shlex.quote(self.upper)},workdir={shlex.quote(os.path.join(self.work, 'work'))} "$root"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount -t tmpfs tmpfs "$root/dev/shm"
mount --bind {shlex.quote(self.archives)} "$root/var/cache/apt/archives"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# A root thrown away after one use needs no syncs, and a log no progress bars.
echo force-unsafe-io > "$root/etc/dpkg/dpkg.cfg.d/clean-root"
echo 'Dpkg::Use-Pty "0";' > "$root/etc/apt/apt.conf.d/90clean-root"
{copies}
exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive /bin/sh -euc "$1"
"""
        # A private mount namespace drops every mount with it; a private process namespace
        # ends every process started inside when the script's shell ends.
        command = self.prefix + ["unshare", "--mount", "--propagation", "private", "--pid", "--fork", "--kill-child",
                                 "/bin/sh", "-c", setup, "clean-root", script]
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                timeout=timeout, text=True, errors="replace")
        sys.stdout.write(result.stdout)
        sys.stdout.flush()
        return result.returncode, result.stdout


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] != "base":
        raise SystemExit("usage: cleanroot.py base CACHE_FOLDER")
    ensure_base(os.path.abspath(sys.argv[2]))
    print("The clean root's base is ready.")
