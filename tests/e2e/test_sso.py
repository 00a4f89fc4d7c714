"""End-to-end browser sign-on: `velmora connect` against the simulated
gateway (tests/peers/gateway.py) offering browser sign-on, beside the
simulated agent. The program opens the sign-on page in the default browser,
played by sso_browser.py (e2e_browser_preload.c runs it in place of
xdg-open), and polls the gateway until the browser has signed on."""

import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from e2e_support import INSTALL_ROOT, PRELOAD, ProgramTest

GATEWAY = os.environ.get("VLM_E2E_GATEWAY",
                         os.path.join(os.path.dirname(__file__), "..", "peers", "gateway.py"))
BROWSER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sso_browser.py")
BROWSER_PRELOAD = os.environ.get("VLM_E2E_BROWSER_PRELOAD", "")

TOKEN = "E2E-SSO-TOKEN-3a9e"


class SignOn(ProgramTest):
    certificates = None

    @classmethod
    def setUpClass(cls):
        cls.certificates = tempfile.mkdtemp(prefix="vlm-e2e-sso-certs-")
        subprocess.run([sys.executable, GATEWAY, "--make-certs", cls.certificates, "--cn", "localhost"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.certificates, ignore_errors=True)

    def setUp(self):
        super().setUp()
        if not BROWSER_PRELOAD or not os.path.exists(BROWSER_PRELOAD):
            self.skipTest("the browser preload library is not built (VLM_E2E_BROWSER_PRELOAD)")
        # The program trusts the test CA through the user's CA folder.
        ca_folder = os.path.join(self.home, ".quarn", "certificates", "ca")
        os.makedirs(ca_folder)
        shutil.copy(self.ca(), os.path.join(ca_folder, "e2e-ca.pem"))
        policy = os.path.join(INSTALL_ROOT, "TivarelLocalPolicy.xml")
        with open(policy, "w") as handle:
            handle.write('<?xml version="1.0" encoding="UTF-8"?>\n<TivarelLocalPolicy>'
                         "<BypassDownloader>true</BypassDownloader></TivarelLocalPolicy>\n")
        self.addCleanup(os.remove, policy)
        self.browser_log = os.path.join(self.folder, "browser.log")
        self.gateway_log = os.path.join(self.folder, "gateway.jsonl")

    def ca(self):
        return os.path.join(self.certificates, "ca.pem")

    def start_gateway(self, completes):
        script = os.path.join(self.folder, "gateway-script.json")
        with open(script, "w") as handle:
            json.dump({"aggauth": {"path": "/", "version": "2", "session_token": TOKEN,
                                   "session_id": "E2E-SSO-SID", "server_cert_hash": "00",
                                   "sso": {"hash": "sha256", "complete": completes}}}, handle)
        process = subprocess.Popen(
            [sys.executable, GATEWAY, "--cert", os.path.join(self.certificates, "server.pem"),
             "--key", os.path.join(self.certificates, "server.key"), "--port", "0", "--script", script,
             "--log", self.gateway_log, "--max-runtime", "300"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

        def stop():
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            process.stdout.close()

        self.addCleanup(stop)
        line = process.stdout.readline()
        if not line.startswith("PORT "):
            self.fail("gateway did not start: %r" % line)
        return int(line.split()[1])

    def environment(self):
        env = super().environment()
        env["LD_PRELOAD"] = PRELOAD + ":" + BROWSER_PRELOAD
        env["VLM_E2E_BROWSER"] = BROWSER
        env["VLM_E2E_BROWSER_CA"] = self.ca()
        env["VLM_E2E_BROWSER_LOG"] = self.browser_log
        return env

    def gateway_requests(self):
        try:
            with open(self.gateway_log) as handle:
                return [json.loads(line) for line in handle if line.strip()]
        except FileNotFoundError:
            return []

    def opened(self):
        try:
            with open(self.browser_log) as handle:
                return [line.strip() for line in handle if line.strip()]
        except FileNotFoundError:
            return []

    def test_sign_on_completes(self):
        self.start_agent()
        port = self.start_gateway(True)
        host = "127.0.0.1:%d" % port
        result = self.run_program("connect", host, "e2e-user", "unused-password", limit=150)
        self.assertSanitizerClean(result)

        opened = self.opened()
        self.assertEqual(1, len(opened), result)
        self.assertTrue(opened[0].startswith("https://%s/sso/login?s=" % host), opened)
        requests = self.gateway_requests()
        stages = [r.get("aggauth") for r in requests]
        self.assertEqual("init", stages[0], stages)
        self.assertIn("sso-browser", stages)
        self.assertIn("auth-poll", stages)
        self.assertEqual([], [(r["path"], r["violations"]) for r in requests if r.get("violations")])
        log = self.log_text()
        self.assertIn("Authentication succeeded", log)

        # The session id of the polls reached neither the browser nor the log.
        for record in requests:
            if record.get("aggauth") != "auth-poll":
                continue
            body = record["body"]
            encoded = body.split("<sso-session>", 1)[1].split("</sso-session>", 1)[0]
            session = base64.b64decode(encoded).decode("ascii")
            self.assertEqual(64, len(session))
            for secret in (session, encoded):
                self.assertNotIn(secret, opened[0])
                self.assertNotIn(secret, log)
                self.assertNotIn(secret, result.stdout)


if __name__ == "__main__":
    unittest.main()
