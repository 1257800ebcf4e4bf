#!/usr/bin/python3
"""Slow clients for bench/service/soak.sh: COUNT connections to the service, each sending a
byte every INTERVAL seconds, opened again as the service closes them, until STOP exists or
SECONDS have passed. Half trickle the request's head, half send a whole head and trickle the
body, so that both the head's deadline and the body's minimum rate are met. They connect from
SOURCE (another loopback address) so that they count as one client of their own: more of them
than --max-connections-per-client must be turned away without touching the other clients.

    soak_slow_clients.py PORT SOURCE COUNT INTERVAL SECONDS STOP LOG [EPOCH]

LOG gets one line per connection ended: seconds since EPOCH (a time.time(), by default the
start), kind, seconds held, bytes sent, and the status the service answered, or how it ended
without one: "closed" by the service, "reset" or "refused" by its side, "open" when still
open at the end.
"""
import os
import selectors
import socket
import sys
import time

port, source, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
interval, seconds, stop, log_path = float(sys.argv[4]), float(sys.argv[5]), sys.argv[6], sys.argv[7]
epoch = float(sys.argv[8]) if len(sys.argv) > 8 else time.time()

HEAD = b"POST /convert HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=x\r\n"
BODY_HEAD = HEAD + b"Content-Length: 1000000\r\n\r\n"
# Every connection opened is answered within the service's bounds (10 s for a head, 15 s for
# a body), so this many opens can be reached only by a service that closes at once.
MAX_OPENS = count * int(seconds / 0.5 + 10)

started = time.monotonic()
selector = selectors.DefaultSelector()
opens = 0


class Slow:
    def __init__(self, kind):
        self.kind = kind
        self.sock = socket.socket()
        self.sock.bind((source, 0))
        self.sock.setblocking(False)
        self.sock.connect_ex(("127.0.0.1", port))
        self.opened = time.monotonic()
        self.sent = 0
        self.answer = b""
        self.ending = "closed"
        self.due = self.opened
        # The body kind sends its head at once; both then trickle a byte at a time.
        self.pending = BODY_HEAD if kind == "body" else b""
        self.trickle = b"-" * 1000000 if kind == "body" else HEAD + b"X-Slow: " + b"a" * 10000
        selector.register(self.sock, selectors.EVENT_READ, self)

    def send(self, now):
        if now < self.due:
            return True
        try:
            if self.pending:
                n = self.sock.send(self.pending)
                self.sent += n
                self.pending = self.pending[n:]
            else:
                self.sock.send(self.trickle[self.sent % len(self.trickle):][:1])
                self.sent += 1
        except BlockingIOError:
            pass
        except OSError as error:
            self.ending = ending(error)
            return False
        self.due = now + interval
        return True

    def close(self, log):
        status = self.ending
        if self.answer.startswith(b"HTTP/"):
            status = self.answer.split(b" ", 2)[1].decode(errors="replace")
        log.write("%.1f\t%s\t%.1f\t%d\t%s\n" % (
            time.time() - epoch, self.kind, time.monotonic() - self.opened, self.sent, status))
        log.flush()
        selector.unregister(self.sock)
        self.sock.close()


def ending(error):
    if isinstance(error, ConnectionRefusedError):
        return "refused"
    if isinstance(error, ConnectionResetError):
        return "reset"
    return type(error).__name__


def open_one(kind):
    global opens
    opens += 1
    return Slow(kind)


with open(log_path, "w") as log:
    clients = [open_one("head" if i % 2 == 0 else "body") for i in range(count)]
    reopen = []  # (when, kind)
    while time.monotonic() - started < seconds and not os.path.exists(stop) and opens < MAX_OPENS:
        now = time.monotonic()
        for key, _ in selector.select(timeout=0.2):
            client = key.data
            try:
                data = client.sock.recv(4096)
            except BlockingIOError:
                continue
            except OSError as error:
                client.ending = ending(error)
                data = b""
            if data:
                client.answer += data
                continue
            client.close(log)
            clients.remove(client)
            # A client turned away at once is not let to spin.
            reopen.append((now + 1.0, client.kind))
        for client in list(clients):
            if not client.send(now):
                client.close(log)
                clients.remove(client)
                reopen.append((now + 1.0, client.kind))
        for when, kind in list(reopen):
            if when <= now and opens < MAX_OPENS:
                reopen.remove((when, kind))
                clients.append(open_one(kind))
    for client in clients:
        client.ending = "open"
        client.close(log)
