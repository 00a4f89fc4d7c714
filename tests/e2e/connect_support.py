"""Support for the end-to-end tests of "connect" and "showGroups": the
simulated gateway (tests/peers/gateway.py, aggregate authentication in
aggauth.py) on a free loopback port beside the simulated agent, a test CA
that the program trusts through the user's CA folder, a local policy that
bypasses the downloader, and readers of what the gateway logged."""

import hashlib
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

from e2e_support import INSTALL_ROOT, ProgramTest

GATEWAY = os.environ.get("VLM_E2E_GATEWAY",
                         os.path.join(os.path.dirname(__file__), "..", "peers", "gateway.py"))

USER = "e2e-user"
PASSWORD = "Pw-e2e-Connect-7d2"
TOKEN = "E2E-SESSION-TOKEN-5b1f"
SERVER_CERT_HASH = "0123456789ABCDEF0123456789ABCDEF01234567"

# What a well-behaved gateway of the tests answers (the "aggauth" section of
# gateway.py's script; the fields are listed at the top of aggauth.py).
BASE_AGGAUTH = {
    "path": "/",
    "version": "2",
    "groups": ["Staff", "Contractors"],
    "users": {USER: PASSWORD},
    "session_token": TOKEN,
    "session_id": "E2E-SID-11",
    "server_cert_hash": SERVER_CERT_HASH,
}

PROFILE_NAME = "e2e-profile.xml"

# A profile entry that reaches the gateway at the address over IPsec: the
# agent is handed the tunnel first and relays the gateway's pages.
IPSEC_HOST = "Corp IPsec"


def ipsec_profile(address):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<QuarnVpnProfile><ClientInitialization/>'
            "<ServerList><HostEntry><HostName>%s</HostName><HostAddress>%s</HostAddress>"
            "<PrimaryProtocol>IPsec<AuthMethodDuringIKENegotiation>EAP-MD5"
            "</AuthMethodDuringIKENegotiation></PrimaryProtocol></HostEntry></ServerList>"
            "</QuarnVpnProfile>\n" % (IPSEC_HOST, address))


class Certificates:
    """Test CA, server and rogue certificates, made once per test class."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="vlm-e2e-certs-")
        subprocess.run([sys.executable, GATEWAY, "--make-certs", self.folder, "--cn", "localhost"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def path(self, name):
        return os.path.join(self.folder, name)

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


# The product's signed bash scripts: fields of fixed width in the script's
# text, and behind it the code-sign TLV (items of a big-endian 16-bit type
# and length): the marker (1), the signer's certificate (2) and the SHA-256
# signature of the script text with its fields filled in (6).
CODE_SIGN_MARKER = b"com.quarn.velmora.codesign.tlv.marker.v0001"
UNSIGNED_OBJNAME = "1234567890" * 25 + "123456"
# The organisational unit the program requires of the signer of its scripts.
SIGNER_ID = "QRN7VLM0RA"


def sign_script(path, body, objname, certificate, key):
    """Writes a bash script with body, signed by the PEM certificate and key."""
    text = ("#!/bin/bash\n# BASH_BASE_SIZE=0x00000000\n# QUARN_TQ_TIMESTAMP=0x0000000000000000\n"
            "# QUARN_TQ_OBJNAME=" + UNSIGNED_OBJNAME + "\n" + body).encode("utf-8")
    signed_at = int(time.time())  # within the signer certificate's validity
    for field, value in ((b"BASH_BASE_SIZE=0x00000000", b"BASH_BASE_SIZE=0x%08x" % len(text)),
                         (b"QUARN_TQ_TIMESTAMP=0x0000000000000000",
                          b"QUARN_TQ_TIMESTAMP=0x%08x%08x" % (signed_at >> 32, signed_at & 0xFFFFFFFF)),
                         (b"QUARN_TQ_OBJNAME=" + UNSIGNED_OBJNAME.encode(),
                          b"QUARN_TQ_OBJNAME=" + objname.encode().ljust(256, b" "))):
        text = text.replace(field, value, 1)
    with open(path, "wb") as handle:
        handle.write(text)
    signature = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key, path], check=True,
                               capture_output=True).stdout
    der = subprocess.run(["openssl", "x509", "-in", certificate, "-outform", "DER"], check=True,
                         capture_output=True).stdout
    tlv = b"".join(struct.pack(">HH", kind, len(value)) + value
                   for kind, value in ((1, CODE_SIGN_MARKER), (2, der), (6, signature)))
    with open(path, "ab") as handle:
        handle.write(tlv)


def issue_code_signer(certificates, folder):
    """A code-signing certificate and key issued by the test CA (the
    gateway's own), naming the program's signer; (certificate, key)."""
    p = lambda name: os.path.join(folder, name)
    with open(p("signer.ext"), "w") as ext:
        ext.write("extendedKeyUsage=codeSigning\nkeyUsage=critical,digitalSignature\n")
    quiet = {"check": True, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    subprocess.run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-subj", "/CN=Gateway Operator Code Signing/OU=" + SIGNER_ID, "-keyout", p("signer.key"),
                    "-out", p("signer.csr")], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", p("signer.csr"), "-CA", certificates.path("ca.pem"),
                    "-CAkey", certificates.path("ca.key"), "-CAcreateserial", "-CAserial", p("ca.srl"),
                    "-days", "2", "-out", p("signer.pem"), "-extfile", p("signer.ext")], **quiet)
    return p("signer.pem"), p("signer.key")


class Gateway:
    """The simulated gateway on a free port; always stopped."""

    def __init__(self, folder, certificates, aggauth, routes=None, rogue=False):
        self.script = os.path.join(folder, "gateway-script.json")
        self.log = os.path.join(folder, "gateway.jsonl")
        with open(self.script, "w") as handle:
            json.dump({"aggauth": aggauth, "routes": routes or {}}, handle)
        name = "rogue" if rogue else "server"
        self.process = subprocess.Popen(
            [sys.executable, GATEWAY, "--cert", certificates.path(name + ".pem"),
             "--key", certificates.path(name + ".key"), "--port", "0", "--script", self.script,
             "--log", self.log, "--max-runtime", "300"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("PORT "):
            self.stop()
            raise RuntimeError("gateway did not start: %r %s" % (line, self.process.stderr.read()))
        self.port = int(line.split()[1])
        self.host = "127.0.0.1:%d" % self.port

    def requests(self):
        try:
            with open(self.log) as handle:
                return [json.loads(line) for line in handle if line.strip()]
        except FileNotFoundError:
            return []

    def stages(self):
        """The aggregate-auth stage of every request, in order."""
        return [r.get("aggauth") for r in self.requests()]

    def documents(self, doc_type):
        """The parsed bodies of the posted documents of one type."""
        found = []
        for record in self.requests():
            if record.get("aggauth") != doc_type:
                continue
            try:
                found.append(ET.fromstring(record["body"].encode("utf-8")))
            except ET.ParseError:
                pass
        return found

    def violations(self):
        return [(r["method"], r["path"], v) for r in self.requests() for v in r.get("violations") or []]

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdout, self.process.stderr):
            try:
                stream.close()
            except OSError:
                pass


class ConnectTest(ProgramTest):
    """Fixture: the program's fixture plus trust in the test CA, a local
    policy that bypasses the downloader, and a gateway started on demand."""

    certificates = None

    @classmethod
    def setUpClass(cls):
        cls.certificates = Certificates()

    @classmethod
    def tearDownClass(cls):
        if cls.certificates is not None:
            cls.certificates.remove()

    def setUp(self):
        super().setUp()
        ca_folder = os.path.join(self.home, ".quarn", "certificates", "ca")
        os.makedirs(ca_folder)
        shutil.copy(self.certificates.path("ca.pem"), os.path.join(ca_folder, "e2e-ca.pem"))
        self.policy = os.path.join(INSTALL_ROOT, "TivarelLocalPolicy.xml")
        self.write_policy(bypass_downloader=True)
        self.addCleanup(os.remove, self.policy)
        self.gateway = None
        self.root_folder = self.folder

    def write_policy(self, bypass_downloader):
        with open(self.policy, "w") as handle:
            handle.write('<?xml version="1.0" encoding="UTF-8"?>\n<TivarelLocalPolicy>'
                         "<BypassDownloader>%s</BypassDownloader></TivarelLocalPolicy>\n"
                         % ("true" if bypass_downloader else "false"))

    def new_case(self):
        """A folder of its own for the peers' logs of the next case."""
        self.case_count = getattr(self, "case_count", 0) + 1
        self.folder = os.path.join(self.root_folder, "case-%d" % self.case_count)
        os.makedirs(self.folder)

    def start_gateway(self, rogue=False, routes=None, **changes):
        aggauth = dict(BASE_AGGAUTH)
        aggauth.update(changes)
        self.gateway = Gateway(self.folder, self.certificates, aggauth, routes=routes, rogue=rogue)
        self.addCleanup(self.gateway.stop)
        return self.gateway

    def write_gateway_profile(self):
        """The local profile that the gateway's manifest names; returns its
        SHA-1 as upper-case hex."""
        text = ('<?xml version="1.0" encoding="UTF-8"?>\n<QuarnVpnProfile><ClientInitialization/>'
                "<ServerList><HostEntry><HostName>E2E Gateway</HostName><HostAddress>127.0.0.1</HostAddress>"
                "</HostEntry></ServerList></QuarnVpnProfile>\n")
        with open(os.path.join(self.vpn, "profile", PROFILE_NAME), "w") as handle:
            handle.write(text)
        return hashlib.sha1(text.encode("utf-8")).hexdigest().upper()

    def connect(self, *extra, limit=300, memory_limit_mb=None):
        return self.run_program("connect", self.gateway.host, USER, PASSWORD, *extra, limit=limit,
                                memory_limit_mb=memory_limit_mb)

    def assertGatewayClean(self):
        self.assertEqual([], self.gateway.violations())

    def submitted_credentials(self):
        """How many documents carried the password."""
        return sum(1 for r in self.gateway.requests() if PASSWORD in (r.get("body") or ""))
