"""The Kubernetes recipe of the service, checked on this machine: the Deployment, Service and
HorizontalPodAutoscaler refer to each other, and the Deployment's container, run as the
cluster would run it (the image's entrypoint replaced by the built program, the listening
address moved to the loopback), answers its probes, converts a workbook, and on SIGTERM ends
with 0 well within the pod's grace, leaving nothing in its TMPDIR."""

import argparse
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

import yaml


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


def check_manifest(documents):
    failures = []
    kinds = {d["kind"]: d for d in documents}
    for kind in ("Deployment", "Service", "HorizontalPodAutoscaler"):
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
    if deployment["spec"]["template"]["spec"]["terminationGracePeriodSeconds"] <= grace:
        failures.append("the pod's grace is not longer than the service's")
    return failures, container


def run_container(tabulo, container, workbook):
    failures = []
    port = free_port()
    args = list(container["args"])
    args[args.index("--listen") + 1] = f"127.0.0.1:{port}"
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, TMPDIR=tmp, QT_QPA_PLATFORM="offscreen")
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
    failures, container = check_manifest(documents)
    if container is not None:
        failures += run_container(options.tabulo, container, options.workbook)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
