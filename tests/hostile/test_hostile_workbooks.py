"""Workbooks made to attack the machine that converts them, converted by the command line and
by the service while a listener on 127.0.0.1 counts every connection and inotify watches the
folder of canary files the workbooks name: no connection, no canary opened, no file written
by a macro, and each workbook pictured with its stored values or refused with its reason.

    test_hostile_workbooks.py --tabulo T --fixtures tests/fixtures/hostile --work DIR --mode isolated|shared

--mode is the offices' network (--office-network): run once with the offices isolated and
once sharing the machine's network, so that the defences that do not depend on the network
namespace are proven alone too. Every loop here is bounded in count and time."""

import argparse
import ctypes
import io
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request
import uuid
import zipfile


class Listener:
    """Counts every TCP connection to it and answers each as a web server would, so that a
    fetched answer would show in a picture."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.seen = []
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while self.running:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with conn:
                conn.settimeout(2)
                try:
                    first = conn.recv(4096).split(b"\r\n", 1)[0].decode("latin-1")
                    conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<a>FETCHED</a>")
                except OSError:
                    first = "(no request line)"
                self.seen.append(first)

    def stop(self):
        self.running = False
        self.thread.join(timeout=5)
        self.sock.close()


class CanaryWatch:
    """Every open, read, creation and write in the canary folder, by inotify."""

    IN_ACCESS, IN_MODIFY, IN_CLOSE_WRITE, IN_OPEN, IN_CREATE = 0x1, 0x2, 0x8, 0x20, 0x100
    IN_NONBLOCK = 0o4000

    def __init__(self, folder):
        self.libc = ctypes.CDLL("libc.so.6", use_errno=True)
        self.fd = self.libc.inotify_init1(self.IN_NONBLOCK)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        mask = self.IN_ACCESS | self.IN_MODIFY | self.IN_CLOSE_WRITE | self.IN_OPEN | self.IN_CREATE
        if self.libc.inotify_add_watch(self.fd, folder.encode(), mask) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch")

    def events(self):
        found = []
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return found
            offset = 0
            while offset < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode()
                found.append(f"{name} (mask {mask:#x})")
                offset += 16 + length


def read_manifest(folder):
    rows = []
    with open(os.path.join(folder, "MANIFEST.tsv")) as f:
        for line in f:
            name, outcome, detail = line.rstrip("\n").split("\t")
            rows.append((name, outcome, detail))
    return rows


def check_workbook(name, outcome, detail, entry, failures, where):
    """One workbook's entry in a report against what the manifest says of it."""
    if outcome == "pictured":
        sheets = entry.get("worksheets", [])
        missing = [s.get("reason") for s in sheets if "file" not in s or s.get("reason")]
        if entry.get("reason") or not sheets or missing:
            failures.append(f"{where}: {name} was not pictured whole: {entry.get('reason') or missing}")
    else:
        reason = entry.get("reason", "")
        if detail not in reason:
            failures.append(f"{where}: {name} was not refused as '{detail}': {reason or 'converted'}")


def run_command_line(options, fixtures, rows, env, failures):
    pictures = os.path.join(options.work, "pictures")
    report = os.path.join(options.work, "report.json")
    paths = [os.path.join(fixtures, name) for name, _, _ in rows]
    run = subprocess.run([options.tabulo, "--to", "png", "--drawings", "--office-network", options.mode,
                          "--jobs", "1", "--output", pictures, "--report", report] + paths,
                         env=env, capture_output=True, text=True, timeout=600)
    sys.stderr.write(run.stderr)
    with open(report) as f:
        result = json.load(f)
    if result["office"]["network"] != options.mode:
        failures.append(f"command line: the report gives the offices' network as {result['office']}")
    by_name = {os.path.basename(w["path"]): w for w in result["workbooks"]}
    for name, outcome, detail in rows:
        check_workbook(name, outcome, detail, by_name.get(name, {}), failures, "command line")
    return pictures


def multipart(path):
    boundary = uuid.uuid4().hex
    with open(path, "rb") as f:
        data = f.read()
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{os.path.basename(path)}\"\r\n"
            f"Content-Type: application/octet-stream\r\n\r\n").encode() + data
    body += f"\r\n--{boundary}\r\nContent-Disposition: form-data; name=\"drawings\"\r\n\r\ntrue\r\n--{boundary}--\r\n".encode()
    return body, f"multipart/form-data; boundary={boundary}"


def post(url, path):
    body, kind = multipart(path)
    request = urllib.request.Request(url, data=body, headers={"Content-Type": kind}, method="POST")
    try:
        with urllib.request.urlopen(request, timeout=300) as answer:
            return answer.status, answer.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def run_service(options, fixtures, rows, env, failures):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    service = subprocess.Popen([options.tabulo, "--serve", "--listen", f"127.0.0.1:{port}", "--jobs", "1",
                                "--office-network", options.mode], env=env, stderr=subprocess.PIPE, text=True)
    base = f"http://127.0.0.1:{port}"
    try:
        deadline = time.time() + 120
        while time.time() < deadline:
            try:
                with urllib.request.urlopen(base + "/ready", timeout=5) as answer:
                    if answer.status == 200:
                        break
            except (urllib.error.URLError, OSError):
                pass
            time.sleep(0.3)
        with urllib.request.urlopen(base + "/metrics", timeout=5) as answer:
            metrics = answer.read().decode()
        expected = f"tabulo_office_network_isolated {1 if options.mode == 'isolated' else 0}"
        if expected not in metrics:
            failures.append(f"service: /metrics lacks '{expected}'")
        for name, outcome, detail in rows:
            status, body = post(base + "/convert", os.path.join(fixtures, name))
            if outcome == "refused":
                text = body.decode(errors="replace")
                if status != 415 or detail not in text:
                    failures.append(f"service: {name} answered {status} {text[:200]}, not 415 '{detail}'")
                continue
            if status != 200:
                failures.append(f"service: {name} answered {status}: {body[:300]!r}")
                continue
            report = json.loads(zipfile.ZipFile(io.BytesIO(body)).read("report.json"))
            check_workbook(name, outcome, detail, report["workbooks"][0], failures, "service")
    finally:
        service.send_signal(signal.SIGTERM)
        try:
            service.wait(timeout=60)
        except subprocess.TimeoutExpired:
            service.kill()
            service.wait()
        sys.stderr.write(service.stderr.read())


def stored_values_shown(options, pictures, fixtures, env, failures):
    """The WEBSERVICE workbook's picture is that of the same cells holding, as constants, the
    stored result and the error a formula the office may not evaluate gives."""
    control = os.path.join(options.work, "control")
    os.makedirs(control, exist_ok=True)
    shutil.copy(os.path.join(fixtures, "webservice-control.xlsx"), os.path.join(control, "webservice.xlsx"))
    out = os.path.join(options.work, "control-pictures")
    subprocess.run([options.tabulo, "--to", "png", "--office-network", options.mode, "--jobs", "1", "--output", out,
                    os.path.join(control, "webservice.xlsx")], env=env, capture_output=True, timeout=300)
    with open(os.path.join(pictures, "webservice1.png"), "rb") as a, open(os.path.join(out, "webservice1.png"),
                                                                           "rb") as b:
        if a.read() != b.read():
            failures.append("the WEBSERVICE workbook's picture is not that of its stored values and errors "
                            f"(compare {pictures}/webservice1.png with {out}/webservice1.png)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tabulo", required=True)
    parser.add_argument("--generator", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--mode", choices=["isolated", "shared"], required=True)
    options = parser.parse_args()

    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)
    fixtures = os.path.join(options.work, "fixtures")
    canary = os.path.join(options.work, "canary")
    tmp = os.path.join(options.work, "tmp")
    os.makedirs(tmp)
    listener = Listener()
    subprocess.run([sys.executable, options.generator, fixtures, str(listener.port), canary], check=True)
    rows = read_manifest(fixtures)
    # The office that wrote the binary workbook may have reached out while it did.
    listener.seen.clear()
    watch = CanaryWatch(canary)
    env = dict(os.environ, TMPDIR=tmp, QT_QPA_PLATFORM="offscreen")

    failures = []
    try:
        pictures = run_command_line(options, fixtures, rows, env, failures)
        stored_values_shown(options, pictures, fixtures, env, failures)
        run_service(options, fixtures, rows, env, failures)
    finally:
        time.sleep(0.5)
        listener.stop()
    if listener.seen:
        failures.append(f"the listener on 127.0.0.1 was reached {len(listener.seen)} times: {listener.seen}")
    opened = watch.events()
    if opened:
        failures.append(f"canary files were touched: {opened}")
    left = os.listdir(tmp)
    if left:
        failures.append(f"left in TMPDIR: {left}")
    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(rows)} hostile workbooks, offices {options.mode}: "
          f"{'no request, no canary touched' if not failures else 'FAILED'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
