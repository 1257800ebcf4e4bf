"""The Kubernetes recipe of the service, checked on this machine: the Deployment, Service,
HorizontalPodAutoscaler and NetworkPolicy refer to each other; the pods run as the image's
user without privileges, capabilities or a service account token, under the runtime's
seccomp profile, on a read-only root with all they write in a size-limited emptyDir; the
NetworkPolicy lets in only the container's port and lets nothing out. The Deployment's
container, run as the cluster would run it (the image's entrypoint replaced by the built
program, the listening address moved to the loopback, the emptyDir a folder of its own, the
image's environment and the pod's), answers its probes, says in its metrics that the offices
share the network as its arguments ask, converts a workbook, and on SIGTERM ends with 0 well
within the pod's grace, leaving nothing in its TMPDIR."""

import argparse
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

import yaml

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dockerfile  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url):
    try:
        with urllib.request.urlopen(url, timeout=10) as answer:
            return answer.status
    except urllib.error.HTTPError as e:
        return e.code
    except OSError:
        return None


def read_url(url):
    with urllib.request.urlopen(url, timeout=10) as answer:
        return answer.read().decode()


def image(source):
    """The Dockerfile's final stage: (its user as "uid[:gid]", its ENV)."""
    with open(os.path.join(source, "Dockerfile"), encoding="utf-8") as f:
        steps = dockerfile.stages(f.read())[-1]["steps"]
    users = [a for k, a in steps if k == "USER"]
    return (users[-1] if users else "root"), dockerfile.env(steps)


def under(path, folder):
    return path == folder or path.startswith(folder.rstrip("/") + "/")


def check_security(pod, container, image_user, image_env):
    """A pod fit for strangers' uploads: failures as text."""
    failures = []
    if pod.get("automountServiceAccountToken") is not False:
        failures.append("the pod is given a service account token")
    if pod.get("hostNetwork") or pod.get("hostPID") or pod.get("hostIPC"):
        failures.append("the pod shares the node's namespaces")
    # The container's settings, over the pod's.
    settings = dict(pod.get("securityContext") or {})
    settings.update(container.get("securityContext") or {})
    if settings.get("runAsNonRoot") is not True:
        failures.append("runAsNonRoot is not set")
    uid, gid = settings.get("runAsUser"), settings.get("runAsGroup")
    if not isinstance(uid, int) or uid == 0 or not isinstance(gid, int) or gid == 0:
        failures.append(f"the pod runs as uid {uid}, gid {gid}, not a user and group without privileges")
    elif image_user.split(":")[0] != str(uid):
        failures.append(f"the pod runs as uid {uid}, not as the image's user {image_user}")
    if settings.get("readOnlyRootFilesystem") is not True:
        failures.append("the root file system is writable")
    if settings.get("allowPrivilegeEscalation") is not False:
        failures.append("privilege escalation is allowed")
    if settings.get("privileged"):
        failures.append("the container is privileged")
    capabilities = settings.get("capabilities") or {}
    if "ALL" not in (capabilities.get("drop") or []) or capabilities.get("add"):
        failures.append(f"the capabilities are {capabilities}, not all dropped")
    if (settings.get("seccompProfile") or {}).get("type") != "RuntimeDefault":
        failures.append(f"the seccomp profile is {settings.get('seccompProfile')}, not RuntimeDefault")

    # With the root read-only, all that is written goes to emptyDirs, each with a limit: the
    # folders TMPDIR, XDG_CACHE_HOME and HOME name (the pod's environment over the image's),
    # and /tmp, where the offices' UNO pipes are whatever TMPDIR says.
    volumes = {v["name"]: v for v in pod.get("volumes", [])}
    scratch = []
    for mount in container.get("volumeMounts", []):
        empty = "emptyDir" in volumes.get(mount["name"], {})
        if empty and not (volumes[mount["name"]]["emptyDir"] or {}).get("sizeLimit"):
            failures.append(f"the emptyDir {mount['name']} has no sizeLimit")
        if empty and not mount.get("readOnly"):
            scratch.append(mount["mountPath"])
    env = container_env(container, image_env)
    for name, path in (("TMPDIR", env.get("TMPDIR", "/tmp")), ("XDG_CACHE_HOME", env.get("XDG_CACHE_HOME")),
                       ("HOME", env.get("HOME")), ("the UNO pipes' folder", "/tmp")):
        if path is None or not any(under(path, folder) for folder in scratch):
            failures.append(f"{name} ({path}) is in no emptyDir of the container: {scratch}")
    return failures


def container_env(container, image_env):
    env = dict(image_env)
    env.update({e["name"]: e["value"] for e in container.get("env", []) if "value" in e})
    return env


def check_network_policy(policies, pod_labels, container):
    """A NetworkPolicy that selects the pods, lets in the container's port alone and nothing out."""
    failures = []
    ports = {p["containerPort"] for p in container["ports"]} | {p["name"] for p in container["ports"] if "name" in p}
    selecting = [p for p in policies
                 if all(pod_labels.get(k) == v for k, v in p["spec"]["podSelector"].get("matchLabels", {}).items())
                 and not p["spec"]["podSelector"].get("matchExpressions")]
    if not selecting:
        return ["no NetworkPolicy selects the Deployment's pods"]
    for policy in selecting:
        spec = policy["spec"]
        name = policy["metadata"]["name"]
        if set(spec.get("policyTypes", [])) != {"Ingress", "Egress"}:
            failures.append(f"the NetworkPolicy {name} governs {spec.get('policyTypes')}, not Ingress and Egress")
        if spec.get("egress"):
            failures.append(f"the NetworkPolicy {name} lets connections out: {spec['egress']}")
        rules = spec.get("ingress") or []
        if not rules:
            failures.append(f"the NetworkPolicy {name} lets no client in")
        for rule in rules:
            allowed = rule.get("ports") or []
            if not allowed:
                failures.append(f"the NetworkPolicy {name} lets in every port: {rule}")
            for port in allowed:
                if port.get("port") not in ports or port.get("protocol", "TCP") != "TCP" or "endPort" in port:
                    failures.append(f"the NetworkPolicy {name} lets in {port}, not the container's port {sorted(map(str, ports))}")
    return failures


def check_manifest(documents, image_user, image_env):
    failures = []
    kinds = {d["kind"]: d for d in documents}
    for kind in ("Deployment", "Service", "HorizontalPodAutoscaler", "NetworkPolicy"):
        if kind not in kinds:
            failures.append(f"no {kind}")
    if failures:
        return failures, None
    deployment, service, hpa = kinds["Deployment"], kinds["Service"], kinds["HorizontalPodAutoscaler"]
    labels = deployment["spec"]["template"]["metadata"]["labels"]
    if deployment["spec"]["selector"]["matchLabels"] != labels:
        failures.append("the Deployment's selector does not match its pods")
    if any(labels.get(k) != v for k, v in service["spec"]["selector"].items()):
        failures.append("the Service selects no pod of the Deployment")
    container = deployment["spec"]["template"]["spec"]["containers"][0]
    ports = {p["name"]: p["containerPort"] for p in container["ports"]}
    for port in service["spec"]["ports"]:
        if port["targetPort"] not in ports:
            failures.append(f"the Service's targetPort {port['targetPort']} is no port of the container")
    target = hpa["spec"]["scaleTargetRef"]
    if (target["kind"], target["name"]) != ("Deployment", deployment["metadata"]["name"]):
        failures.append("the autoscaler scales another object")
    if [m["resource"]["name"] for m in hpa["spec"]["metrics"]] != ["cpu"]:
        failures.append("the autoscaler does not scale on CPU")
    probes = {container["readinessProbe"]["httpGet"]["path"], container["livenessProbe"]["httpGet"]["path"]}
    if probes != {"/ready", "/health"}:
        failures.append(f"the probes ask {probes}")
    args = container["args"]
    if args[:1] != ["--serve"] or "--listen" not in args:
        failures.append(f"the container does not run the service: {args}")
    grace = int(args[args.index("--grace") + 1]) if "--grace" in args else 30
    pod = deployment["spec"]["template"]["spec"]
    if pod["terminationGracePeriodSeconds"] <= grace:
        failures.append("the pod's grace is not longer than the service's")
    # Without capabilities and under RuntimeDefault the offices can get no network namespace
    # of their own; the service refuses to start unless told to share the pod's network.
    if option(args, "--office-network") != "shared":
        failures.append(f"the service is not run with --office-network shared: {args}")
    failures += check_security(pod, container, image_user, image_env)
    failures += check_network_policy([d for d in documents if d["kind"] == "NetworkPolicy"], labels, container)
    return failures, container


def option(args, name):
    """The value of an option given as two words or as --name=value; the last one counts."""
    value = None
    for i, arg in enumerate(args):
        if arg == name and i + 1 < len(args):
            value = args[i + 1]
        elif arg.startswith(name + "="):
            value = arg.partition("=")[2]
    return value


def run_container(tabulo, container, image_env, workbook):
    failures = []
    port = free_port()
    args = list(container["args"])
    args[args.index("--listen") + 1] = f"127.0.0.1:{port}"
    with tempfile.TemporaryDirectory() as tmp:
        # The container's emptyDir is this folder: every path of the environment in it moves
        # here, so the service writes only where the pod lets it.
        mount = next((m["mountPath"] for m in container.get("volumeMounts", []) if under("/tmp", m["mountPath"])), None)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        for name, value in container_env(container, image_env).items():
            env[name] = tmp + value[len(mount.rstrip("/")):] if mount and under(value, mount) else value
        env.setdefault("TMPDIR", tmp)
        service = subprocess.Popen([tabulo] + args, env=env, stderr=subprocess.PIPE, text=True)
        base = f"http://127.0.0.1:{port}"
        try:
            ready = container["readinessProbe"]["httpGet"]["path"]
            live = container["livenessProbe"]["httpGet"]["path"]
            deadline = time.time() + 120
            while get(base + ready) != 200 and time.time() < deadline:
                time.sleep(0.2)
            if get(base + ready) != 200:
                failures.append("the readiness probe never answered 200")
            if get(base + live) != 200:
                failures.append("the liveness probe does not answer 200")
            metrics = read_url(base + "/metrics")
            isolated = re.search(r"^tabulo_office_network_isolated (\d+)$", metrics, re.MULTILINE)
            expected = "0" if option(args, "--office-network") == "shared" else "1"
            if not isolated or isolated.group(1) != expected:
                failures.append(f"/metrics says {isolated.group(0) if isolated else 'nothing'} of the offices' network, "
                                f"not tabulo_office_network_isolated {expected}")
            confined = re.search(r"^tabulo_office_files_confined (\d+)$", metrics, re.MULTILINE)
            if not confined:
                failures.append("/metrics does not say whether the offices' files are confined")
            else:
                print(f"tabulo_office_network_isolated {isolated.group(1) if isolated else '?'}, "
                      f"tabulo_office_files_confined {confined.group(1)} on this machine")
            answer = subprocess.run(["curl", "-s", "-o", os.path.join(tmp, "pictures.zip"), "-w", "%{http_code}",
                                     "-F", f"file=@{workbook}", base + "/convert"],
                                    capture_output=True, text=True, timeout=300)
            if answer.stdout != "200":
                failures.append(f"POST /convert answered {answer.stdout}")
            with open(os.path.join(tmp, "pictures.zip"), "rb") as f:
                if f.read(4) != b"PK\x03\x04":
                    failures.append("the answer is no ZIP")
            os.remove(os.path.join(tmp, "pictures.zip"))
            started = time.time()
            service.send_signal(signal.SIGTERM)
            code = service.wait(timeout=120)
            if code != 0:
                failures.append(f"after SIGTERM the service ended with {code}")
            if time.time() - started > 30:
                failures.append("the service took over 30 s to stop when idle")
            left = [n for n in os.listdir(tmp) if n.startswith("tabulo")]
            if left:
                failures.append(f"left in TMPDIR: {left}")
        finally:
            if service.poll() is None:
                service.kill()
                service.wait()
            sys.stderr.write(service.stderr.read())
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tabulo", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--workbook", required=True)
    options = parser.parse_args()
    with open(os.path.join(options.source, "deploy", "kubernetes", "tabulo-service.yaml")) as f:
        documents = [d for d in yaml.safe_load_all(f) if d]
    image_user, image_env = image(options.source)
    failures, container = check_manifest(documents, image_user, image_env)
    if container is not None:
        failures += run_container(options.tabulo, container, image_env, options.workbook)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
