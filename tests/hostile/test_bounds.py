"""Workbooks made to exhaust the machine, converted by the command line: each is refused or
stopped by the limit it passes, quickly, with that limit named, and the run goes on.

    test_bounds.py --tabulo T --work DIR

  corner.xlsx   two cells, A1 and XFD1048576: a used range of every cell a worksheet has,
                refused from its size in points before the office copies anything
  bomb.xlsx     a worksheet of 400000 rows that unpacks to over a hundred times its packed
                size, refused before the office opens it
  long.xlsx     30000 rows: copied in 30 bands, which together take longer than a --timeout
                of 3 seconds, though each alone does not
  growing.xlsx  the same rows under a --max-office-memory the office passes while it copies

A run told twice to stop while its office copies long.xlsx ends within seconds and leaves
no office. And by the service: a request past --request-timeout, the request after it, and
SIGTERM during a conversion; then, to a service of two offices, corner.xlsx and bomb.xlsx at
once with an ordinary workbook sent while both are in flight and 40 slow connections held
open from another address, and SIGTERM during all of it.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import zipfile

NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"


def workbook(path, rows_xml, compress=zipfile.ZIP_DEFLATED):
    """A one-worksheet .xlsx whose sheetData is written by rows_xml(write) in pieces."""
    with zipfile.ZipFile(path, "w", compress) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/'
                   '2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
                   'relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName='
                   '"/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.'
                   'main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.'
                   'openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>')
        rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
        z.writestr("_rels/.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
                   f'relationships"><Relationship Id="rId1" Type="{rel}/officeDocument" Target="xl/workbook.xml"/>'
                   '</Relationships>')
        z.writestr("xl/workbook.xml", f'<workbook xmlns="{NS}" xmlns:r="{rel}"><sheets><sheet name="Sheet1" '
                   'sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/'
                   f'2006/relationships"><Relationship Id="rId1" Type="{rel}/worksheet" '
                   'Target="worksheets/sheet1.xml"/></Relationships>')
        with z.open("xl/worksheets/sheet1.xml", "w") as sheet:
            sheet.write(f'<worksheet xmlns="{NS}"><sheetData>'.encode())
            rows_xml(sheet.write)
            sheet.write(b"</sheetData></worksheet>")


def numbers(rows, columns):
    def write(out):
        for r in range(1, rows + 1):
            out(("<row r=\"%d\">" % r + "".join("<c><v>%d</v></c>" % (r * c) for c in range(1, columns + 1))
                 + "</row>").encode())
    return write


def make_fixtures(folder):
    os.makedirs(folder, exist_ok=True)
    workbook(os.path.join(folder, "corner.xlsx"), lambda out: out(
        b'<row r="1"><c r="A1"><v>1</v></c></row><row r="1048576"><c r="XFD1048576"><v>2</v></c></row>'))
    # 400000 rows of 12 numbers, the same row again and again: about 100 MB that packs to
    # almost nothing.
    row = b"<row>" + b"<c><v>7</v></c>" * 12 + b"</row>"
    workbook(os.path.join(folder, "bomb.xlsx"), lambda out: [out(row * 1000) for _ in range(400)])
    workbook(os.path.join(folder, "long.xlsx"), numbers(30000, 8))
    shutil.copy(os.path.join(folder, "long.xlsx"), os.path.join(folder, "growing.xlsx"))
    workbook(os.path.join(folder, "small.xlsx"), numbers(20, 4))


def convert(tabulo, work, name, options, env):
    report = os.path.join(work, name + ".json")
    started = time.monotonic()
    subprocess.run([tabulo, "--to", "png", "--jobs", "1", "--output", os.path.join(work, "pictures"),
                    "--report", report] + options + [os.path.join(work, "fixtures", name)],
                   env=env, capture_output=True, timeout=600)
    took = time.monotonic() - started
    with open(report) as f:
        book = json.load(f)["workbooks"][0]
    reasons = [book.get("reason", "")] + [s.get("reason", "") for s in book.get("worksheets", [])]
    return " ".join(r for r in reasons if r), took


def post(url, path, timeout=120):
    result = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-F", f"file=@{path}", url],
                            capture_output=True, text=True, timeout=timeout)
    return result.stdout


def descendants(pid):
    """Every process below pid, from /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    # The name in parentheses may hold spaces; the parent follows the state.
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        children = [p for p, pp in parents.items() if pp == parent]
        found += children
        todo += children
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def command_line_second_signal(tabulo, work, env, failures):
    """The first signal lets the worksheet end; the second must end the run at once, whatever
    the office is doing, and take the office with it."""
    run = subprocess.Popen([tabulo, "--to", "png", "--jobs", "1", "--output", os.path.join(work, "stopped"),
                            os.path.join(work, "fixtures", "long.xlsx")],
                           env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not descendants(run.pid):
            time.sleep(0.2)
        # Into the copy, which takes long.xlsx's office about 15 s.
        time.sleep(4)
        offices = descendants(run.pid)
        run.send_signal(signal.SIGINT)
        time.sleep(0.5)
        started = time.monotonic()
        run.send_signal(signal.SIGINT)
        run.wait(timeout=30)
        took = time.monotonic() - started
        time.sleep(1)
        left = [p for p in offices if alive(p)]
        print(f"command line: a second SIGINT ended it after {took:.1f} s; {len(offices)} processes below it, "
              f"{len(left)} left")
        if not offices:
            failures.append("command line: no office was seen under the run")
        if took > 5:
            failures.append(f"command line: a second SIGINT ended it only after {took:.0f} s")
        if left:
            failures.append(f"command line: processes left after a second SIGINT: {left}")
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()


class SteadyUploader(threading.Thread):
    """A client that uploads a large body at 24 KB a second, above the minimum rate: it is
    never cut as slow, and would hold a stop that waited for it."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.answer = b""

    def run(self):
        boundary = "b0undary"
        head = (f"POST /convert HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                f"boundary={boundary}\r\nContent-Length: {50 * 1024 * 1024}\r\n\r\n"
                f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.xlsx\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\nPK")
        with socket.create_connection(("127.0.0.1", self.port), timeout=60) as s:
            s.sendall(head.encode())
            s.setblocking(False)
            end = time.monotonic() + 60
            while time.monotonic() < end:
                try:
                    chunk = s.recv(4096)
                    if not chunk:
                        return
                    self.answer += chunk
                except BlockingIOError:
                    pass
                except OSError:
                    return
                try:
                    s.send(b"\0" * 2400)
                except BlockingIOError:
                    pass
                except OSError:
                    # Cut off: what it was answered may still wait to be read.
                    s.setblocking(True)
                    s.settimeout(2)
                    try:
                        self.answer += s.recv(4096)
                    except OSError:
                        pass
                    return
                time.sleep(0.1)


class SlowClients(threading.Thread):
    """Connections from another loopback address that send a request line and then a byte
    every 2 s, as long as the service keeps them."""

    def __init__(self, port, count):
        super().__init__(daemon=True)
        self.sockets = []
        for _ in range(count):
            s = socket.socket()
            s.bind(("127.0.0.2", 0))
            s.settimeout(2)
            try:
                s.connect(("127.0.0.1", port))
                s.sendall(b"POST /convert HTTP/1.1\r\n")
                self.sockets.append(s)
            except OSError:
                s.close()
        self.stopped = threading.Event()

    def run(self):
        while not self.stopped.wait(2):
            for s in list(self.sockets):
                try:
                    s.send(b"X")
                except OSError:
                    self.sockets.remove(s)
                    s.close()

    def stop(self):
        self.stopped.set()
        self.join(timeout=10)
        for s in self.sockets:
            s.close()


def office_memory(service_pid):
    """The largest resident memory, in MiB, of the offices below the service."""
    largest = 0
    for pid in descendants(service_pid):
        try:
            with open(f"/proc/{pid}/status") as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
            if fields.get("Name", "").strip() == "soffice.bin":
                largest = max(largest, int(fields.get("VmRSS", "0 kB").split()[0]) // 1024)
        except (OSError, ValueError):
            pass
    return largest


def start_service(tabulo, env, tmp, options):
    """tabulo --serve on a free port of 127.0.0.1 with TMPDIR at tmp; the process and its port."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    service = subprocess.Popen([tabulo, "--serve", "--listen", f"127.0.0.1:{port}"] + options,
                               env=dict(env, TMPDIR=tmp), stderr=subprocess.PIPE, text=True)
    return service, port


def wait_ready(base, seconds=120):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and subprocess.run(
            ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", base + "/ready"],
            capture_output=True, text=True).stdout != "200":
        time.sleep(0.3)


def timed_post(url, path, into, key):
    started = time.monotonic()
    status = post(url, path)
    into[key] = (status, time.monotonic() - started)


def service_under_everything(tabulo, work, env, failures):
    """The heavy workbooks in flight on both offices, an ordinary one behind them, 40 slow
    connections: the heavy ones are refused in under 10 s each, the ordinary one answered 200
    in under 10 s, /health within a second, no office past 2 GiB; then SIGTERM with a long
    conversion in flight ends the service with 0 within grace + 5 s, no office and nothing in
    TMPDIR left."""
    tmp = os.path.join(work, "everything-tmp")
    os.makedirs(tmp, exist_ok=True)
    grace = 3
    service, port = start_service(tabulo, env, tmp, ["--jobs", "2", "--grace", str(grace)])
    base = f"http://127.0.0.1:{port}"
    slow = None
    try:
        wait_ready(base)
        fixtures = os.path.join(work, "fixtures")
        slow = SlowClients(port, 40)
        slow.start()
        answers = {}
        heavy = [threading.Thread(target=timed_post, args=(base + "/convert", os.path.join(fixtures, name),
                                                           answers, name)) for name in ("corner.xlsx", "bomb.xlsx")]
        for t in heavy:
            t.start()
        time.sleep(0.3)
        ordinary = threading.Thread(target=timed_post,
                                    args=(base + "/convert", os.path.join(fixtures, "small.xlsx"), answers, "small"))
        ordinary.start()
        largest = 0
        health = []
        while any(t.is_alive() for t in heavy + [ordinary]):
            largest = max(largest, office_memory(service.pid))
            started = time.monotonic()
            code = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "5",
                                   base + "/health"], capture_output=True, text=True).stdout
            health.append((code, time.monotonic() - started))
            time.sleep(0.2)
        print(f"service of two: {answers}; {len(slow.sockets)} slow connections held; largest office "
              f"{largest} MiB; /health slowest {max(t for _, t in health):.2f} s")
        expected = {"corner.xlsx": "200", "bomb.xlsx": "422", "small": "200"}
        for key, status in expected.items():
            got, took = answers.get(key, ("none", 0))
            if got != status or took > 10:
                failures.append(f"service of two: {key} answered {got} after {took:.1f} s (wanted {status} within 10 s)")
        if any(code != "200" or took > 1 for code, took in health):
            failures.append(f"service of two: /health answered {health}")
        if largest >= 2048:
            failures.append(f"service of two: an office took {largest} MiB")

        in_flight = subprocess.Popen(["curl", "-s", "-o", "/dev/null", "-F",
                                      f"file=@{os.path.join(fixtures, 'long.xlsx')}", base + "/convert"])
        time.sleep(1.5)
        offices = [p for p in descendants(service.pid) if alive(p)]
        started = time.monotonic()
        service.send_signal(signal.SIGTERM)
        code = service.wait(timeout=60)
        took = time.monotonic() - started
        in_flight.wait(timeout=30)
        time.sleep(0.5)
        left = [p for p in offices if alive(p)]
        print(f"service of two: SIGTERM during all of it: exit {code} after {took:.1f} s; {len(left)} processes left")
        if code != 0 or took > grace + 5:
            failures.append(f"service of two: after SIGTERM it ended with {code} after {took:.0f} s (grace {grace} s)")
        if left:
            failures.append(f"service of two: processes left after SIGTERM: {left}")
    finally:
        if slow:
            slow.stop()
        if service.poll() is None:
            service.kill()
            service.wait()
        sys.stderr.write(service.stderr.read())
    left = os.listdir(tmp)
    if left:
        failures.append(f"service of two: left in TMPDIR: {left}")


def service_bounds(tabulo, work, env, failures):
    """A request past --request-timeout frees its office at once: the next request is answered
    as soon as a new office has started, not after the worksheet the first was on. SIGTERM
    during a conversion: the grace, then the offices are stopped and the service ends with 0,
    leaving nothing in TMPDIR."""
    # Deep enough that no socket's address fits below it, as in many build and CI folders.
    tmp = os.path.join(work, "service-tmp", "a-temporary-folder-as-deep-as-those-of-build-machines-" + "x" * 40)
    os.makedirs(tmp, exist_ok=True)
    grace = 2
    # long.xlsx takes its office about 15 s; a new office starts in 2 to 4 s.
    timeout = 8
    service, port = start_service(tabulo, env, tmp,
                                  ["--jobs", "1", "--request-timeout", str(timeout), "--grace", str(grace)])
    base = f"http://127.0.0.1:{port}"
    try:
        wait_ready(base)
        long = os.path.join(work, "fixtures", "long.xlsx")
        small = os.path.join(work, "fixtures", "small.xlsx")
        started = time.monotonic()
        status = post(base + "/convert", long)
        took = time.monotonic() - started
        print(f"service: long.xlsx answered {status} after {took:.1f} s")
        if status != "504" or took > timeout + 3:
            failures.append(f"service: a request past --request-timeout {timeout} answered {status} after {took:.0f} s")
        started = time.monotonic()
        status = post(base + "/convert", small)
        took = time.monotonic() - started
        print(f"service: the next request answered {status} after {took:.1f} s")
        if status != "200" or took > timeout:
            failures.append(f"service: the request after one past its time answered {status} after {took:.0f} s")

        in_flight = subprocess.Popen(["curl", "-s", "-o", "/dev/null", "-F", f"file=@{long}", base + "/convert"])
        uploader = SteadyUploader(port)
        uploader.start()
        time.sleep(1.5)
        started = time.monotonic()
        service.send_signal(signal.SIGTERM)
        code = service.wait(timeout=60)
        took = time.monotonic() - started
        in_flight.wait(timeout=30)
        uploader.join(timeout=30)
        print(f"service: SIGTERM during a conversion and an upload: exit {code} after {took:.1f} s; "
              f"the upload was answered {uploader.answer[:12]!r}")
        if code != 0 or took > grace + 5:
            failures.append(f"service: after SIGTERM it ended with {code} after {took:.0f} s (grace {grace} s)")
        if not uploader.answer.startswith(b"HTTP/1.1 503"):
            failures.append(f"service: an upload still coming in at the stop was answered {uploader.answer[:40]!r}")
    finally:
        if service.poll() is None:
            service.kill()
            service.wait()
        sys.stderr.write(service.stderr.read())
    time.sleep(0.5)
    left = os.listdir(tmp)
    if left:
        failures.append(f"service: left in TMPDIR: {left}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tabulo", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    shutil.rmtree(options.work, ignore_errors=True)
    make_fixtures(os.path.join(options.work, "fixtures"))
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")

    cases = [
        # name, options, words of the reason, seconds it may take
        ("corner.xlsx", [], "a picture may take", 30),
        ("bomb.xlsx", [], "--max-zip-ratio", 30),
        ("long.xlsx", ["--timeout", "3"], "did not answer within 3 s", 120),
        ("growing.xlsx", ["--max-office-memory", "225M"], "more than the 225 MiB", 120),
    ]
    failures = []
    for name, extra, words, most in cases:
        reason, took = convert(options.tabulo, options.work, name, extra, env)
        print(f"{name}: {took:.1f} s: {reason}")
        if words not in reason:
            failures.append(f"{name} was not stopped by its limit ('{words}'): {reason or 'written'}")
        if took > most:
            failures.append(f"{name} took {took:.0f} s, more than {most} s")
    command_line_second_signal(options.tabulo, options.work, env, failures)
    service_bounds(options.tabulo, options.work, env, failures)
    service_under_everything(options.tabulo, options.work, env, failures)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
