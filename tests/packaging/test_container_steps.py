"""The Dockerfile's runtime stage, run without a container engine: its steps as a script in
a clean root of the machine's Debian release (the base image's), with the package built here
without the window in place of the build stage's, then its entrypoint run as a user without
privileges on a workbook in the volume: as the README's docker run does, as the image's own
user does, and as the Kubernetes recipe does, with the root read-only and only an empty /tmp
writable. No image is built."""

import argparse
import glob
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cleanroot  # noqa: E402
import dockerfile  # noqa: E402

# A caller's own ids, as docker run --user "$(id -u):$(id -g)" passes them: in no passwd.
CALLER = (4321, 4321)
# Docker's environment for a container, before the image's ENV.
DOCKER_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# The package a server or a container wants: no window, no Qt Widgets.
PACKAGE = "tabulo-nogui"
PRESET = "package-nogui"


def engine_state():
    if not shutil.which("docker"):
        return "no docker client"
    daemon = subprocess.run(["docker", "info"], capture_output=True)
    return "a docker daemon answers" if daemon.returncode == 0 else "no docker daemon"


def check_stages(stages, source):
    """The image's promises, read from the Dockerfile: failures as text."""
    failures = []
    final = stages[-1]
    steps = final["steps"]
    release = cleanroot.os_release()
    if final["from"] not in (f"debian:{release.get('VERSION_ID')}-slim", f"debian:{release.get('VERSION_CODENAME')}-slim"):
        failures.append(f"the image is based on {final['from']}, not this machine's Debian release, slim")
    users = [a for k, a in steps if k == "USER"]
    # Kubernetes' runAsNonRoot can only tell a user by number from root.
    user = re.fullmatch(r"(\d+)(?::(\d+))?", users[-1]) if users else None
    if not user or user.group(1) == "0" or user.group(2) == "0":
        failures.append(f"the image runs as {users[-1] if users else 'root'}, not as a user without privileges by number")
    else:
        made = re.search(r"useradd .*--uid (\d+)", " ".join(a for k, a in steps if k == "RUN"))
        if not made or made.group(1) != user.group(1):
            failures.append(f"the image's user {user.group(1)} is not the one its useradd makes")
    # With the root read-only only /tmp (TMPDIR's default; an emptyDir or a tmpfs) is
    # writable: whatever the program and the office keep must be under it.
    env = dockerfile.env(steps)
    temp = env.get("TMPDIR", "/tmp")
    for name in ("HOME", "XDG_CACHE_HOME"):
        if not (env.get(name) == temp or env.get(name, "").startswith(temp + "/")):
            failures.append(f"{name} is {env.get(name)!r}, not in {temp}, the one writable folder of a read-only root")
    volumes = [v for k, a in steps if k == "VOLUME" for v in (dockerfile.exec_form(a) or a.split())]
    workdirs = [a for k, a in steps if k == "WORKDIR"]
    if not volumes or not workdirs or workdirs[-1] not in volumes:
        failures.append(f"the working folder {workdirs} is not the volume {volumes}")
    entrypoint = [dockerfile.exec_form(a) for k, a in steps if k == "ENTRYPOINT"]
    if entrypoint != [["tabulo"]]:
        failures.append(f"the entrypoint is {entrypoint}, not the command line")
    installs = [a for k, a in steps if k == "RUN" and "apt-get install" in a]
    if not installs or "--no-install-recommends" not in installs[0]:
        failures.append("the package is not installed with apt, without recommended packages")

    # The package without the window comes from the build stage, made as its preset makes it.
    copies = [a.split() for k, a in steps if k == "COPY" and a.startswith("--from=")]
    with open(os.path.join(source, "CMakePresets.json"), encoding="utf-8") as f:
        presets = json.load(f)
    folder = next(p["binaryDir"] for p in presets["configurePresets"] if p["name"] == PRESET)
    build = stages[0]
    workdir = [a for k, a in build["steps"] if k == "WORKDIR"][-1]
    expected_source = folder.replace("${sourceDir}", workdir) + f"/{PACKAGE}_*.deb"
    if len(copies) != 1 or copies[0][0] != f"--from={build['name']}" or copies[0][1] != expected_source:
        failures.append(f"the runtime stage copies {copies}, not {expected_source} from the build stage")
    elif installs and f"/{PACKAGE}_*.deb" not in installs[0]:
        failures.append(f"apt does not install the copied {PACKAGE} package: {installs[0]}")
    runs = " ".join(a for k, a in build["steps"] if k == "RUN")
    for command in ("tools/install-deps", f"cmake --preset {PRESET}", f"cmake --build --preset {PRESET}"):
        if not re.search(re.escape(command) + r"(\s|&|;|$)", runs):
            failures.append(f"the build stage does not run {command}")
    return failures


def setup_script(steps, deb_name):
    """The runtime stage's steps as a shell script run as root in the clean root."""
    lines = []
    for keyword, arguments in steps:
        if keyword == "COPY":
            _, pattern, destination = arguments.split()
            # The build stage's package is the one built here, copied in beforehand.
            lines.append(f"test -e {shlex.quote(destination.rstrip('/') + '/' + deb_name)}")
        elif keyword == "RUN":
            lines.append(f"( {arguments} )")
        elif keyword == "ENV":
            lines.append(f"export {arguments}")
        elif keyword == "WORKDIR":
            lines.append(f"mkdir -p {shlex.quote(arguments)}")
    return "\n".join(lines)


def run_as(uid, gid, home, env, workdir, command):
    """A command line that runs the entrypoint as the container would: the user's ids, no
    supplementary groups, Docker's environment with the image's, in the working folder (the
    user's home only where the image sets no HOME). The ids and the home are shell words (a
    variable of the script may stand for them)."""
    variables = [shlex.quote(f"PATH={DOCKER_PATH}")] + ([] if "HOME" in env else [f'HOME="{home}"']) \
        + [shlex.quote(f"{k}={v}") for k, v in env.items()]
    inner = f"cd {shlex.quote(workdir)} && exec " + " ".join(shlex.quote(c) for c in command)
    return (f"setpriv --reuid={uid} --regid={gid} --clear-groups env -i {' '.join(variables)} "
            f"sh -c {shlex.quote(inner)}")


def in_container(data, command, read_only):
    """A shell command that runs command as in a container of its own: an empty /tmp (a tmpfs)
    that no other run shares, and with read_only the root read-only but for the volume and
    /tmp, which is then mounted as docker run --tmpfs mounts it, running nothing from it. What
    the run kept in /tmp is listed into the volume before it goes."""
    steps = []
    if read_only:
        steps.append(f"mount --bind {data} {data}")
    steps.append(f"mount -t tmpfs -o mode=1777,nosuid,nodev{',noexec' if read_only else ''} tmpfs /tmp")
    if read_only:
        steps.append("mount -o remount,bind,ro /")
        steps.append('if touch /root-is-writable 2>/dev/null; then echo "the root is still writable"; exit 1; fi')
    steps.append(f"status=0; {command} || status=$?")
    steps.append(f"find /tmp -mindepth 1 -maxdepth 3 -printf '%P\\n' > {data}/kept-in-tmp.txt")
    steps.append('exit "$status"')
    return f"unshare --mount --propagation private sh -euc {shlex.quote(chr(10).join(steps))}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--deb-dir", required=True)
    parser.add_argument("--cache", required=True)
    parser.add_argument("--workbook", required=True)
    args = parser.parse_args()

    with open(os.path.join(args.source, "Dockerfile"), encoding="utf-8") as f:
        stages = dockerfile.stages(f.read())
    failures = check_stages(stages, args.source)
    for failure in failures:
        print("FAILED:", failure)
    assert not failures, "the Dockerfile does not make the image it should"

    print(f"No container image is built ({engine_state()}): the Dockerfile's runtime stage runs "
          "as a script in a clean root instead.", flush=True)
    debs = glob.glob(os.path.join(args.deb_dir, f"{PACKAGE}_*.deb"))
    assert len(debs) == 1, f"one package expected in {args.deb_dir}, found {debs}"
    deb = os.path.basename(debs[0])
    steps = stages[-1]["steps"]
    copy_to = next(a.split()[2] for k, a in steps if k == "COPY").rstrip("/")
    user = [a for k, a in steps if k == "USER"][-1]
    workdir = [a for k, a in steps if k == "WORKDIR"][-1]
    env = dockerfile.env(steps)
    entrypoint = dockerfile.exec_form([a for k, a in steps if k == "ENTRYPOINT"][-1])
    book = os.path.basename(args.workbook)
    convert = entrypoint + ["--to", "png", "--scale", "40", "--output", "pictures", "--report", "report.json", "."]

    data = shlex.quote(workdir)
    as_caller = run_as(CALLER[0], CALLER[1], "/", env, workdir, convert)
    as_image_user = run_as("$image_uid", "$image_gid", "$image_home", env, workdir, convert)
    script = f"""
{setup_script(steps, deb)}
image_uid={shlex.quote(user.split(":")[0])}
image_gid={shlex.quote(user.split(":")[1] if ":" in user else user)}
image_home=$(getent passwd "$image_uid" | cut -d: -f6)
export image_uid image_gid image_home
echo "$image_uid" > /tmp/image-user.txt
mkdir -p /volumes

# docker run --user "$(id -u):$(id -g)" -v "$PWD:/data": the caller's folder, the caller's
# ids, which no passwd names (without the image's HOME, Docker would set it to /).
rm -rf {data} && mkdir {data} && cp /tmp/in/{shlex.quote(book)} {data}/
chown -R {CALLER[0]}:{CALLER[1]} {data}
{run_as(CALLER[0], CALLER[1], "/", env, workdir, ["id", "-u"])} > /tmp/caller-id.txt
status=0; {in_container(data, as_caller, read_only=False)} || status=$?
echo "$status" > /tmp/caller-status.txt
mv {data} /volumes/caller

# The image's own user, on a volume made writable for it (as a Kubernetes fsGroup does).
mkdir {data} && cp /tmp/in/{shlex.quote(book)} {data}/
chown -R "$image_uid:$image_gid" {data}
status=0; {in_container(data, as_image_user, read_only=False)} || status=$?
echo "$status" > /tmp/image-status.txt
mv {data} /volumes/image

# Kubernetes' readOnlyRootFilesystem, with the recipe's emptyDir at /tmp.
mkdir {data} && cp /tmp/in/{shlex.quote(book)} {data}/
chown -R "$image_uid:$image_gid" {data}
status=0; {in_container(data, as_image_user, read_only=True)} || status=$?
echo "$status" > /tmp/read-only-status.txt
mv {data} /volumes/read-only
"""
    with cleanroot.FreshRoot(os.path.abspath(args.cache)) as root:
        status, _ = root.run(script, files={f"{copy_to}/{deb}": debs[0], f"/tmp/in/{book}": args.workbook})
        assert status == 0, f"the Dockerfile's steps failed in the clean root with exit status {status}"

        def read(path):
            with open(root.path(path), encoding="utf-8") as f:
                return f.read().strip()

        assert read("/tmp/caller-id.txt") == str(CALLER[0])
        image_uid = int(read("/tmp/image-user.txt"))
        assert image_uid != 0, "the image's user is root"
        runs = (("caller", CALLER[0]), ("image", image_uid), ("read-only", image_uid))
        cache = os.path.relpath(env["XDG_CACHE_HOME"], "/tmp")
        for run, uid in runs:
            volume = f"/volumes/{run}"
            assert read(f"/tmp/{run}-status.txt") == "0", f"tabulo in the {run} run exited with {read(f'/tmp/{run}-status.txt')}"
            with open(root.path(f"{volume}/report.json"), encoding="utf-8") as f:
                report = json.load(f)
            sheets = report["workbooks"][0]["worksheets"]
            assert report["exitStatus"] == 0 and report["written"] == len(sheets) > 0, report
            for sheet in sheets:
                inside = sheet["file"].replace(workdir, volume, 1)
                picture = root.path(inside)
                assert os.path.isfile(picture), f"{sheet['file']} was not written in the {run} run"
                assert os.stat(picture).st_uid == uid, f"{inside} does not belong to uid {uid}"
                assert os.path.getsize(picture) == sheet["bytes"]
            # The office's prepared profile was kept where XDG_CACHE_HOME says, in /tmp.
            kept = read(f"{volume}/kept-in-tmp.txt").splitlines()
            profiles = [p for p in kept if re.fullmatch(re.escape(cache) + r"/tabulo/lo-profile-[^/]+", p)]
            assert profiles, f"no prepared profile in {env['XDG_CACHE_HOME']}/tabulo in the {run} run; /tmp held {kept}"
            print(f"{run} run, as uid {uid}: {len(sheets)} worksheets converted into the volume.")

if __name__ == "__main__":
    main()
