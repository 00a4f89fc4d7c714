#!/usr/bin/env python3
"""Simulated secure gateway for the client's tests (HTTPS on loopback).

Standard library only; certificates are made with the `openssl` program.

Make a test CA and server certificates (then exit):
    gateway.py --make-certs DIR [--cn localhost]
  writes DIR/ca.pem, DIR/ca.key (the test trust anchor), DIR/server.pem and
  DIR/server.key (issued by that CA for the name and 127.0.0.1), and
  DIR/rogue.pem, DIR/rogue.key (a self-signed certificate for the same name,
  trusted by nobody), and client certificates issued by the CA:
  DIR/client.pem/.key (RSA) and DIR/client-ec.pem/.key (EC P-256).

Serve:
    gateway.py --cert F --key F [--port 0] [--script F] [--log F]
               [--max-runtime S] [--accept-delay S] [--plain] [--client-ca F]
               [--tls-min V] [--tls-max V]
  --port 0 picks a free port; the port is printed as "PORT <n>" on standard
  output once the socket listens. --plain serves HTTP without TLS.
  --accept-delay waits that many seconds after accepting each connection,
  before the TLS handshake (a slow gateway for the selection tests).
  --client-ca requires a client certificate issued by that CA.
  --tls-min and --tls-max bound the TLS versions the server accepts, each one
  of 1.0, 1.1, 1.2, 1.3 (default: 1.2 up to the newest the library has). A
  range reaching below 1.2 lowers OpenSSL's security level to 0, which the
  old versions need; other ranges keep the library's defaults.
  The server stops by itself after --max-runtime seconds (default 60).

Script (JSON, read again for every request so a test may rewrite it):
  {
    "routes": {
      "METHOD /path": RESPONSE or [RESPONSE, ...],
      "* /path": ...            (any method)
    },
    "default": RESPONSE        (when no route matches; 404 otherwise)
  }
  A list is consumed one response per request; its last entry then repeats.
  The path matched is the request path without its query.
  RESPONSE fields (all optional):
    "status": 200,
    "headers": [["Name", "value"], ...]   (repeats allowed, e.g. Set-Cookie)
    "body": "text",
    "delay": seconds to wait before answering,
    "redirect": "URL"   (status 302 unless given, Location header),
    "drop": true        (close the connection without answering),
    "truncate": n       (announce the whole body, send only n bytes, close)
    "file": "PATH"      (the bytes of that file instead of "body": posture
                         modules, signatures and downloader scripts)
    "raw": "text"       (send these bytes instead of an HTTP answer, close)
    "gzip_bomb": n      (a body of n zero bytes sent gzip-compressed, with
                         "Content-Encoding: gzip" and no length, compressed
                         as it goes out: about 1 KiB per MiB; it ends with
                         the connection)
    "endless": true     (a plain body without a length that never ends:
                         bytes until the client closes or the run ends)
  Unknown fields are ignored, so later documents can add their own.

Log: one JSON object per request and line:
  {"time": t, "port": n, "method": m, "path": p, "headers": [[k, v], ...],
   "body": text, "tls": version or null, "client_cert": subject CN or null,
   "aggauth": stage or null, "violations": [text, ...]}
  The aggregate-authentication conversation (script section "aggauth") and
  the protocol checks are in aggauth.py.
"""

import argparse
import http.server
import json
import os
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import threading
import time
import warnings
import zlib

import aggauth


def run_openssl(args):
    subprocess.run(["openssl"] + args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


TLS_VERSIONS = {
    "1.0": ssl.TLSVersion.TLSv1,
    "1.1": ssl.TLSVersion.TLSv1_1,
    "1.2": ssl.TLSVersion.TLSv1_2,
    "1.3": ssl.TLSVersion.TLSv1_3,
}


def set_tls_range(context, tls_min, tls_max):
    """The accepted TLS versions: --tls-min (default 1.2) to --tls-max."""
    with warnings.catch_warnings():
        # Naming TLS 1.0 or 1.1 is deprecated; here it is the point.
        warnings.simplefilter("ignore", DeprecationWarning)
        context.minimum_version = TLS_VERSIONS[tls_min]
        if tls_max:
            context.maximum_version = TLS_VERSIONS[tls_max]
    if context.minimum_version < ssl.TLSVersion.TLSv1_2:
        # TLS 1.0 and 1.1 have no cipher suite left at the default level.
        context.set_ciphers("DEFAULT:@SECLEVEL=0")


def make_certs(folder, cn):
    os.makedirs(folder, exist_ok=True)
    p = lambda name: os.path.join(folder, name)
    run_openssl(["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                 "-subj", "/CN=Velmora Test CA", "-keyout", p("ca.key"), "-out", p("ca.pem"),
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    run_openssl(["req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + cn,
                 "-keyout", p("server.key"), "-out", p("server.csr")])
    with open(p("server.ext"), "w") as ext:
        ext.write("subjectAltName=DNS:%s,IP:127.0.0.1\n" % cn)
        ext.write("extendedKeyUsage=serverAuth\n")
        ext.write("keyUsage=critical,digitalSignature,keyEncipherment\n")
    run_openssl(["x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
                 "-CAcreateserial", "-days", "2", "-out", p("server.pem"), "-extfile", p("server.ext")])
    run_openssl(["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + cn,
                 "-keyout", p("rogue.key"), "-out", p("rogue.pem"),
                 "-addext", "subjectAltName=DNS:%s,IP:127.0.0.1" % cn])
    with open(p("client.ext"), "w") as ext:
        ext.write("extendedKeyUsage=clientAuth\nkeyUsage=critical,digitalSignature\n")
    for name, key in (("client", ["-newkey", "rsa:2048"]),
                      ("client-ec", ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"])):
        run_openssl(["req"] + key + ["-nodes", "-subj", "/CN=Test User " + name,
                                     "-keyout", p(name + ".key"), "-out", p(name + ".csr")])
        run_openssl(["x509", "-req", "-in", p(name + ".csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
                     "-CAcreateserial", "-days", "2", "-out", p(name + ".pem"), "-extfile", p("client.ext")])


class Gateway:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.counters = {}
        self.port = 0
        self.protocol_state = {}
        self.deadline = time.monotonic() + args.max_runtime

    def load_script(self):
        if not self.args.script:
            return {}
        try:
            with open(self.args.script) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def pick(self, method, path):
        script = self.load_script()
        routes = script.get("routes", {})
        for key in ("%s %s" % (method, path), "* %s" % path):
            if key in routes:
                entry = routes[key]
                if isinstance(entry, list):
                    with self.lock:
                        n = self.counters.get(key, 0)
                        self.counters[key] = n + 1
                    if not entry:
                        break
                    return entry[min(n, len(entry) - 1)]
                return entry
        return script.get("default", {"status": 404, "body": "not found"})

    def log(self, record):
        if not self.args.log:
            return
        line = json.dumps(record) + "\n"
        with self.lock:
            with open(self.args.log, "a") as f:
                f.write(line)


def file_payload(resp, payload):
    """The body of a response that names a file: its bytes as they are."""
    if resp.get("file"):
        with open(resp["file"], "rb") as f:
            return f.read()
    return payload


STREAM_PIECE = 1 << 20


def gzip_zeros(total):
    """A gzip stream of `total` zero bytes, piece by piece. Each MiB of zeros
    compresses, after a full flush, to the same bytes: one compressed piece
    is sent again and again instead of compressing a GiB."""
    zeros = bytes(STREAM_PIECE)
    yield b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff"
    deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
    piece = deflate.compress(zeros) + deflate.flush(zlib.Z_FULL_FLUSH)
    crc = 0
    whole, rest = divmod(total, STREAM_PIECE)
    for _ in range(whole):
        crc = zlib.crc32(zeros, crc)
        yield piece
    tail = deflate.compress(zeros[:rest]) + deflate.flush()
    crc = zlib.crc32(zeros[:rest], crc)
    yield tail + struct.pack("<II", crc, total & 0xFFFFFFFF)


def endless_bytes(deadline):
    """Plain body bytes until the deadline."""
    piece = b"x" * 65536
    while time.monotonic() < deadline:
        yield piece


def make_handler(gateway):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "SimGateway/1.0"

        def log_message(self, fmt, *args):
            pass

        def handle_any(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length > 0 else b""
            path = self.path.split("?", 1)[0]
            tls = None
            client = None
            if isinstance(self.connection, ssl.SSLSocket):
                tls = self.connection.version()
                peer = self.connection.getpeercert()
                if peer:
                    for rdn in peer.get("subject", ()):
                        for k, v in rdn:
                            if k == "commonName":
                                client = v
            headers = [[k, v] for k, v in self.headers.items()]
            text = body.decode("utf-8", "replace")
            with gateway.lock:
                resp, stage, violations = aggauth.respond(gateway.load_script(), gateway.protocol_state,
                                                          self.command, self.path, headers, text, gateway.port)
            gateway.log({"time": time.time(), "port": gateway.port, "method": self.command,
                         "path": self.path, "headers": headers, "body": text, "tls": tls,
                         "client_cert": client, "aggauth": stage, "violations": violations})
            if resp is None:
                resp = gateway.pick(self.command, path)
            if resp.get("delay"):
                time.sleep(float(resp["delay"]))
            if resp.get("drop"):
                self.close_connection = True
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                return
            # A transport fault: bytes that are not an HTTP answer.
            if resp.get("raw") is not None:
                self.close_connection = True
                self.wfile.write(resp["raw"].encode("latin-1"))
                self.wfile.flush()
                return
            status = int(resp.get("status", 302 if resp.get("redirect") else 200))
            if resp.get("gzip_bomb") or resp.get("endless"):
                self.send_stream(status, resp)
                return
            payload = file_payload(resp, resp.get("body", "").encode("utf-8"))
            self.send_response(status)
            headers = resp.get("headers", [])
            if isinstance(headers, dict):
                headers = list(headers.items())
            names = set()
            for k, v in headers:
                self.send_header(k, v)
                names.add(k.lower())
            if resp.get("redirect"):
                self.send_header("Location", resp["redirect"])
            if "content-length" not in names:
                self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            if "truncate" in resp:
                self.wfile.write(payload[:int(resp["truncate"])])
                self.wfile.flush()
                self.close_connection = True
                return
            if self.command != "HEAD":
                self.wfile.write(payload)

        def send_stream(self, status, resp):
            """A body without a length, streamed until it ends, the client
            closes or the run ends."""
            self.close_connection = True
            self.send_response(status)
            headers = resp.get("headers", [])
            if isinstance(headers, dict):
                headers = list(headers.items())
            for k, v in headers:
                if k.lower() not in ("content-length", "content-encoding", "transfer-encoding", "connection"):
                    self.send_header(k, v)
            if resp.get("gzip_bomb"):
                self.send_header("Content-Encoding", "gzip")
                pieces = gzip_zeros(int(resp["gzip_bomb"]))
            else:
                pieces = endless_bytes(gateway.deadline)
            self.send_header("Connection", "close")
            self.end_headers()
            if self.command == "HEAD":
                return
            try:
                for piece in pieces:
                    self.wfile.write(piece)
                self.wfile.flush()
            except (OSError, ValueError):
                pass  # the client gave up

        do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_any

    return Handler


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, context, accept_delay):
        self.context = context
        self.accept_delay = accept_delay
        super().__init__(address, handler)

    def finish_request(self, request, client_address):
        # Runs on the request's own thread: the delay and the handshake do
        # not hold up other connections.
        if self.accept_delay:
            time.sleep(self.accept_delay)
        try:
            # Header and body go out as written, without waiting for an ACK.
            request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            pass
        if self.context is not None:
            try:
                request.settimeout(10)
                request = self.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        try:
            super().finish_request(request, client_address)
        finally:
            try:
                request.close()
            except OSError:
                pass


def main():
    ap = argparse.ArgumentParser(description="Simulated secure gateway")
    ap.add_argument("--make-certs", metavar="DIR")
    ap.add_argument("--cn", default="localhost")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--bind", default="127.0.0.1")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--plain", action="store_true")
    ap.add_argument("--script")
    ap.add_argument("--log")
    ap.add_argument("--max-runtime", type=float, default=60.0)
    ap.add_argument("--accept-delay", type=float, default=0.0)
    ap.add_argument("--client-ca")
    ap.add_argument("--tls-min", choices=sorted(TLS_VERSIONS), default="1.2")
    ap.add_argument("--tls-max", choices=sorted(TLS_VERSIONS))
    args = ap.parse_args()

    if args.make_certs:
        make_certs(args.make_certs, args.cn)
        return 0

    context = None
    if not args.plain:
        if not args.cert or not args.key:
            ap.error("--cert and --key are needed unless --plain is given")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        set_tls_range(context, args.tls_min, args.tls_max)
        context.load_cert_chain(args.cert, args.key)
        if args.client_ca:
            context.verify_mode = ssl.CERT_REQUIRED
            context.load_verify_locations(args.client_ca)

    gateway = Gateway(args)
    server = Server((args.bind, args.port), make_handler(gateway), context, args.accept_delay)
    gateway.port = server.server_address[1]
    print("PORT %d" % gateway.port, flush=True)

    timer = threading.Timer(args.max_runtime, server.shutdown)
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
