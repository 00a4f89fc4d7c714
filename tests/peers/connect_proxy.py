#!/usr/bin/env python3
"""A small HTTP CONNECT proxy for the client's tests (loopback only).

    connect_proxy.py [--port 0] [--log F] [--max-runtime S]
                     [--status N] [--realm R] [--allow-port P ...]

Prints "PORT <n>" once it listens. Each request is logged as one JSON line
{"method", "target", "headers"}. With --status other than 200 every request,
a CONNECT or a plain one (GET http://host/ ...), is answered with that status
(407 adds a Basic challenge with the realm) and the connection is closed;
with 200 a CONNECT opens the tunnel to the target, which must be 127.0.0.1 or
localhost and, when --allow-port is given, one of those ports, and other
methods get 405. Stops after --max-runtime seconds.
"""

import argparse
import json
import select
import socket
import socketserver
import sys
import threading


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        cfg = self.server.cfg
        self.request.settimeout(10)
        line = self.rfile.readline(8192).decode("latin-1").rstrip("\r\n")
        headers = []
        while True:
            h = self.rfile.readline(8192).decode("latin-1").rstrip("\r\n")
            if not h:
                break
            k, _, v = h.partition(":")
            headers.append([k.strip(), v.strip()])
        parts = line.split()
        method = parts[0] if parts else ""
        target = parts[1] if len(parts) > 1 else ""
        self.server.log({"method": method, "target": target, "headers": headers})
        if cfg.status != 200:
            extra = ""
            if cfg.status == 407:
                extra = 'Proxy-Authenticate: Basic realm="%s"\r\n' % cfg.realm
            self.wfile.write(("HTTP/1.1 %d Refused\r\n%sContent-Length: 0\r\nConnection: close\r\n\r\n"
                              % (cfg.status, extra)).encode())
            return
        if method != "CONNECT":
            self.wfile.write(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        host, _, port = target.rpartition(":")
        try:
            port = int(port)
        except ValueError:
            port = -1
        if host not in ("127.0.0.1", "localhost") or (cfg.allow_port and port not in cfg.allow_port):
            self.wfile.write(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", port), timeout=10)
        except OSError:
            self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        client = self.request
        try:
            while True:
                readable, _, _ = select.select([client, upstream], [], [], 10)
                if not readable:
                    break
                for s in readable:
                    data = s.recv(65536)
                    if not data:
                        return
                    (upstream if s is client else client).sendall(data)
        except OSError:
            pass
        finally:
            upstream.close()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, cfg):
        self.cfg = cfg
        self.lock = threading.Lock()
        super().__init__(address, Handler)

    def log(self, record):
        if self.cfg.log:
            with self.lock, open(self.cfg.log, "a") as f:
                f.write(json.dumps(record) + "\n")


def main():
    ap = argparse.ArgumentParser(description="Test CONNECT proxy")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--log")
    ap.add_argument("--max-runtime", type=float, default=60.0)
    ap.add_argument("--status", type=int, default=200)
    ap.add_argument("--realm", default="testrealm")
    ap.add_argument("--allow-port", type=int, action="append", default=[])
    cfg = ap.parse_args()
    server = Server(("127.0.0.1", cfg.port), cfg)
    print("PORT %d" % server.server_address[1], flush=True)
    timer = threading.Timer(cfg.max_runtime, server.shutdown)
    timer.daemon = True
    timer.start()
    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        timer.cancel()
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
