#!/usr/bin/env python3
"""Simulated SCEP certificate authority for tests.

Plain HTTP on 127.0.0.1. Python's standard library plus the `openssl`
program: keys, certificates, envelope decryption and signatures are made by
openssl; the SCEP signed attributes are read and written here from their DER
layout (RFC 8894), because the openssl program cannot add them.

Prints "PORT <n>" and "CAFP <sha1 of the CA certificate, upper-case hex>",
then serves until killed.

Misbehaviours (--mode): issue (default), pending (PENDING for --pending
polls, then issued), fail (FAILURE with --fail-info), wrongkey (reply signed
by a key the CA never certified, its certificate in the reply), badnonce
(recipientNonce not ours), hang (accept, read, never answer), slow (answer
after --delay seconds).
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

OID_DATA = "1.2.840.113549.1.7.1"
OID_SIGNED = "1.2.840.113549.1.7.2"
OID_SHA256 = "2.16.840.1.101.3.4.2.1"
OID_RSA = "1.2.840.113549.1.1.1"
OID_CONTENT_TYPE = "1.2.840.113549.1.9.3"
OID_MESSAGE_DIGEST = "1.2.840.113549.1.9.4"
OID_MESSAGE_TYPE = "2.16.840.1.113733.1.9.2"
OID_PKI_STATUS = "2.16.840.1.113733.1.9.3"
OID_FAIL_INFO = "2.16.840.1.113733.1.9.4"
OID_SENDER_NONCE = "2.16.840.1.113733.1.9.5"
OID_RECIPIENT_NONCE = "2.16.840.1.113733.1.9.6"
OID_TRANS_ID = "2.16.840.1.113733.1.9.7"


# --- DER -------------------------------------------------------------------

def der_len(n):
    if n < 0x80:
        return bytes([n])
    out = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(out)]) + out


def tlv(tag, content):
    return bytes([tag]) + der_len(len(content)) + content


def oid(dotted):
    parts = [int(p) for p in dotted.split(".")]
    body = bytes([parts[0] * 40 + parts[1]])
    for p in parts[2:]:
        chunk = [p & 0x7F]
        p >>= 7
        while p:
            chunk.insert(0, 0x80 | (p & 0x7F))
            p >>= 7
        body += bytes(chunk)
    return tlv(0x06, body)


def seq(*items):
    return tlv(0x30, b"".join(items))


def der_set(*items):
    return tlv(0x31, b"".join(sorted(items)))


def read_tlv(data, pos):
    """(tag, content start, content end, next position) of the element at pos."""
    tag = data[pos]
    length = data[pos + 1]
    pos += 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    if pos + length > len(data):
        raise ValueError("truncated DER")
    return tag, pos, pos + length, pos + length


def children(data, start, end):
    out = []
    pos = start
    while pos < end:
        tag, cs, ce, nxt = read_tlv(data, pos)
        out.append((tag, cs, ce, pos))
        pos = nxt
    return out


def signed_attributes(msg):
    """Signed attributes of the first signer: {oid der content: value bytes}."""
    _, cs, ce, _ = read_tlv(msg, 0)
    info = children(msg, cs, ce)
    _, ecs, ece, _ = info[1]                    # [0] EXPLICIT
    _, scs, sce, _ = read_tlv(msg, ecs)         # SignedData
    parts = children(msg, scs, sce)
    signer_infos = parts[-1]
    first = children(msg, signer_infos[1], signer_infos[2])[0]
    fields = children(msg, first[1], first[2])
    attrs = {}
    for tag, acs, ace, _ in fields:
        if tag != 0xA0:
            continue
        for _, a1, a2, _ in children(msg, acs, ace):
            kids = children(msg, a1, a2)
            key = msg[kids[0][3]:kids[0][2]]
            values = children(msg, kids[1][1], kids[1][2])
            attrs[key] = msg[values[0][1]:values[0][2]]
    return attrs


def issuer_and_serial(cert_der):
    _, cs, ce, _ = read_tlv(cert_der, 0)
    tbs = children(cert_der, cs, ce)[0]
    fields = children(cert_der, tbs[1], tbs[2])
    if fields[0][0] == 0xA0:
        fields = fields[1:]
    serial, issuer = fields[0], fields[2]
    return cert_der[issuer[3]:issuer[2]], cert_der[serial[3]:serial[2]]


# --- openssl ---------------------------------------------------------------

def run(*args, data=None):
    result = subprocess.run(["openssl"] + list(args), input=data, capture_output=True, timeout=60)
    if result.returncode != 0:
        raise RuntimeError("openssl %s: %s" % (args[0], result.stderr.decode(errors="replace")))
    return result.stdout


class Authority:
    def __init__(self, folder, args):
        self.dir = folder
        self.args = args
        self.lock = threading.Lock()
        self.serial = 100
        self.pending = {}   # transId -> polls answered
        self.issued = {}    # transId -> issued certificate PEM path
        p = self.path
        self.write_config("ca.cnf", "basicConstraints=critical,CA:TRUE\n"
                          "keyUsage=critical,keyCertSign,cRLSign,digitalSignature,keyEncipherment\n"
                          "subjectKeyIdentifier=hash\n")
        run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p("ca.key"), "-out", p("ca.pem"),
            "-subj", "/CN=Test SCEP CA", "-days", "2", "-config", p("ca.cnf"))
        self.ca_der = run("x509", "-in", p("ca.pem"), "-outform", "DER")
        self.signer_pem, self.signer_key = p("ca.pem"), p("ca.key")
        if args.chain:
            with open(p("ra.ext"), "w") as f:
                f.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n")
            self.write_config("plain.cnf", "")
            run("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", p("ra.key"), "-out", p("ra.csr"),
                "-subj", "/CN=Test SCEP RA", "-config", p("plain.cnf"))
            run("x509", "-req", "-in", p("ra.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
                "-set_serial", "2", "-days", "2", "-extfile", p("ra.ext"), "-out", p("ra.pem"))
            self.signer_pem, self.signer_key = p("ra.pem"), p("ra.key")
        if args.mode == "wrongkey":
            self.write_config("rogue.cnf", "keyUsage=digitalSignature,keyEncipherment\n")
            run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p("rogue.key"), "-out", p("rogue.pem"),
                "-subj", "/CN=Test SCEP CA", "-days", "2", "-config", p("rogue.cnf"))

    def write_config(self, name, extensions):
        with open(self.path(name), "w") as f:
            f.write("[req]\ndistinguished_name = dn\nprompt = no\n")
            if extensions:
                f.write("x509_extensions = v3\n")
            f.write("[dn]\nCN = unused\n")
            if extensions:
                f.write("[v3]\n" + extensions)

    def path(self, name):
        return os.path.join(self.dir, name)

    def fingerprint(self):
        return hashlib.sha1(self.ca_der).hexdigest().upper()

    def cacert_reply(self):
        if not self.args.chain:
            return "application/x-x509-ca-cert", self.ca_der
        der = run("crl2pkcs7", "-nocrl", "-certfile", self.path("ca.pem"), "-certfile", self.path("ra.pem"),
                  "-outform", "DER")
        return "application/x-x509-ca-ra-cert", der

    def caps_reply(self):
        return "text/plain", self.args.caps.replace(",", "\n").encode() + b"\n"

    # One PKIOperation: verify, decrypt, decide, answer.
    def pki_operation(self, msg):
        work = tempfile.mkdtemp(dir=self.dir)
        w = lambda name: os.path.join(work, name)
        with open(w("msg.der"), "wb") as f:
            f.write(msg)
        run("smime", "-verify", "-noverify", "-binary", "-inform", "DER", "-in", w("msg.der"),
            "-signer", w("requester.pem"), "-out", w("envelope.der"))
        run("smime", "-decrypt", "-binary", "-inform", "DER", "-in", w("envelope.der"),
            "-recip", self.signer_pem, "-inkey", self.signer_key, "-out", w("payload.der"))
        attrs = signed_attributes(msg)
        trans_id = attrs[oid(OID_TRANS_ID)].decode()
        msg_type = int(attrs[oid(OID_MESSAGE_TYPE)].decode())
        nonce = attrs[oid(OID_SENDER_NONCE)]
        entry = {"op": "PKIOperation", "messageType": msg_type, "transId": trans_id}

        status, fail_info, content = 0, None, None
        mode = self.args.mode
        if mode == "fail":
            status, fail_info = 2, self.args.fail_info
        else:
            with self.lock:
                if msg_type == 19 and trans_id not in self.issued:
                    self.serial += 1
                    run("x509", "-req", "-inform", "DER", "-in", w("payload.der"), "-CA", self.path("ca.pem"),
                        "-CAkey", self.path("ca.key"), "-set_serial", str(self.serial), "-days", "1",
                        "-out", self.path("issued-%d.pem" % self.serial))
                    self.issued[trans_id] = self.path("issued-%d.pem" % self.serial)
                    self.pending[trans_id] = 0
                if trans_id not in self.issued:
                    status, fail_info = 2, 4
                elif mode == "pending" and self.pending[trans_id] < self.args.pending:
                    self.pending[trans_id] += 1
                    status = 3
            if status == 0:
                degenerate = run("crl2pkcs7", "-nocrl", "-certfile", self.issued[trans_id], "-outform", "DER")
                with open(w("degenerate.der"), "wb") as f:
                    f.write(degenerate)
                content = run("smime", "-encrypt", "-des3", "-binary", "-outform", "DER",
                              "-in", w("degenerate.der"), w("requester.pem"))
        recipient_nonce = os.urandom(16) if mode == "badnonce" else nonce
        entry["status"] = status
        reply = self.cert_rep(trans_id, status, fail_info, recipient_nonce, content or b"")
        return entry, reply

    def cert_rep(self, trans_id, status, fail_info, recipient_nonce, content):
        signer_pem, signer_key = self.signer_pem, self.signer_key
        if self.args.mode == "wrongkey":
            signer_pem, signer_key = self.path("rogue.pem"), self.path("rogue.key")
        signer_der = run("x509", "-in", signer_pem, "-outform", "DER")
        issuer, serial = issuer_and_serial(signer_der)
        printable = lambda text: tlv(0x13, text.encode())
        attr = lambda o, value: seq(oid(o), der_set(value))
        attrs = [
            attr(OID_CONTENT_TYPE, oid(OID_DATA)),
            attr(OID_MESSAGE_DIGEST, tlv(0x04, hashlib.sha256(content).digest())),
            attr(OID_TRANS_ID, printable(trans_id)),
            attr(OID_MESSAGE_TYPE, printable("3")),
            attr(OID_PKI_STATUS, printable(str(status))),
            attr(OID_SENDER_NONCE, tlv(0x04, os.urandom(16))),
            attr(OID_RECIPIENT_NONCE, tlv(0x04, recipient_nonce)),
        ]
        if fail_info is not None:
            attrs.append(attr(OID_FAIL_INFO, printable(str(fail_info))))
        signed = der_set(*attrs)
        signature = run("dgst", "-sha256", "-sign", signer_key, data=signed)
        sha256 = seq(oid(OID_SHA256), tlv(0x05, b""))
        signer_info = seq(tlv(0x02, b"\x01"), seq(issuer, serial), sha256,
                          tlv(0xA0, b"".join(sorted(attrs))),
                          seq(oid(OID_RSA), tlv(0x05, b"")), tlv(0x04, signature))
        signed_data = seq(tlv(0x02, b"\x01"), der_set(sha256),
                          seq(oid(OID_DATA), tlv(0xA0, tlv(0x04, content))),
                          tlv(0xA0, signer_der), der_set(signer_info))
        return seq(oid(OID_SIGNED), tlv(0xA0, signed_data))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, fmt, *args):
        pass

    def record(self, entry):
        if self.server.log_path:
            with self.server.log_lock, open(self.server.log_path, "a") as f:
                f.write(json.dumps(entry) + "\n")

    def answer(self, content_type, body, code=200):
        args = self.server.authority.args
        if args.mode == "hang":
            time.sleep(args.delay)
            return
        if args.mode == "slow":
            time.sleep(args.delay)
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_operation(self, operation, message, raw):
        authority = self.server.authority
        try:
            if operation == "GetCACaps":
                self.record({"op": operation, "message": message})
                self.answer(*authority.caps_reply())
            elif operation == "GetCACert":
                self.record({"op": operation, "message": message})
                self.answer(*authority.cacert_reply())
            elif operation == "PKIOperation":
                msg = raw if raw is not None else base64.b64decode(message)
                entry, reply = authority.pki_operation(msg)
                self.record(entry)
                self.answer("application/x-pki-message", reply)
            else:
                self.record({"op": operation, "error": "unknown operation"})
                self.answer("text/plain", b"unknown operation", 400)
        except Exception as error:  # a malformed request is answered, never fatal
            self.record({"op": operation, "error": str(error)})
            self.answer("text/plain", str(error).encode(), 500)

    def do_GET(self):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query, keep_blank_values=True)
        self.handle_operation(query.get("operation", [""])[0], query.get("message", [""])[0], None)

    def do_POST(self):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query, keep_blank_values=True)
        length = int(self.headers.get("Content-Length", "0"))
        self.handle_operation(query.get("operation", [""])[0], "", self.rfile.read(length))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--mode", default="issue",
                        choices=["issue", "pending", "fail", "wrongkey", "badnonce", "hang", "slow"])
    parser.add_argument("--chain", action="store_true", help="GetCACert answers CA and RA; the RA signs")
    parser.add_argument("--pending", type=int, default=1, help="PENDING answers before the certificate")
    parser.add_argument("--fail-info", type=int, default=2)
    parser.add_argument("--delay", type=float, default=30.0)
    parser.add_argument("--caps", default="POSTPKIOperation,SHA-256,DES3")
    parser.add_argument("--log", help="one JSON line per request")
    parser.add_argument("--run-seconds", type=float, default=300.0, help="stop by itself after this long")
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="scep_ca_")
    authority = Authority(folder, args)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.authority = authority
    server.log_path = args.log
    server.log_lock = threading.Lock()
    print("PORT %d" % server.server_address[1], flush=True)
    print("CAFP %s" % authority.fingerprint(), flush=True)
    def stop(*_):
        raise SystemExit(0)
    signal.signal(signal.SIGTERM, stop)
    timer = threading.Timer(args.run_seconds, server.shutdown)
    timer.daemon = True
    timer.start()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        subprocess.run(["rm", "-rf", folder])
    return 0


if __name__ == "__main__":
    sys.exit(main())
