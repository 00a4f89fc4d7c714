"""End-to-end tests of "connect" and "showGroups": the program against the
simulated gateway (aggregate authentication) and the simulated agent.

Every run prints first what the attach reports (the agent link's initial
state, the service-ready notices); the tests check that part loosely and
everything from the connect's first notice ("Contacting <host>.") on
exactly."""

import json
import os
import pwd
import re
import time
import unittest

from connect_support import (IPSEC_HOST, PASSWORD, PROFILE_NAME, TOKEN, USER, ConnectTest, ipsec_profile,
                             issue_code_signer, sign_script)
from e2e_support import ATTACH_LIMIT, ATTRIBUTES_REFUSED, CALL_GRACE, DETACH_LIMIT, DOCTYPE_REFUSED, INSTALL_ROOT

# The program's bound for a connect (src/cli/CLIClientMain.cpp).
CONNECT_WAIT = 240
# How a connect that failed ends: the failure's notices, the Disconnected
# state, then the program exits with this status (1 is kept for a failed
# attach and a command left unanswered).
CONNECT_FAILED_STATUS = 0
# A failed attempt ends well within the program's own bound.
FAILURE_BOUND = 60
# Far above what a failed attempt needs, far below what an expanding entity
# in a reply would take.
FAILURE_MEMORY_LIMIT_MB = 1536
# The connection manager waits 180 s for the agent's tunnel report.
TUNNEL_WAIT = 180

ATTACH_LINE = re.compile(r"^(Current State \(\d\): .*|Notice \(Info\): (Ready to connect\.)?)$")
# Notices that the state pipeline posts with each state change (its state
# messages); they follow the state lines in whichever drain of the event
# queue they land, so the road is compared without them.
STATE_NOTICE = re.compile(r"^Notice \(Info\): (|Ready to connect\.|Establishing VPN session\.\.\.|"
                          r"Connected to .*\.|Connected to secure gateway\.|Disconnecting.*|Disconnected.*)$")
FAILED = "Connection attempt has failed."
# What the program says when a tunnel is up already and the connect is refused.
ALREADY_UP = "A VPN connection is already up."
# What showGroups says when the sign-on asked for nothing, so that there is
# no group list to show.
NO_GROUP_LIST = "The secure gateway asked for nothing and offers no group list."
# What showGroups says for a host reached over IPsec, whose pages come only
# once the tunnel is handed to the VPN service.
NO_GROUP_LIST_OVER_IPSEC = "The secure gateway offers no group list over IPsec; nothing was started."


def nobody():
    try:
        return pwd.getpwnam("nobody").pw_uid
    except KeyError:
        return 65534


# An ordinary user id to run the program as.
NOBODY = nobody()

# What is logged for a reply that would cost far more to read than its size
# (the simulated gateway's misbehaviour modes).
COSTLY_REPLY_REASONS = {
    "many-attributes": ATTRIBUTES_REFUSED,
    "undeclared-entities": "xml errorCB: Entity 'e' not defined",
}
# Such a reply is refused in a few seconds, and the whole attempt logs
# about 80 lines (a reply read to its end took 40 s and logged millions).
COSTLY_REPLY_BOUND = 10
COSTLY_REPLY_LOG_LINES = 200


def contacting(host):
    return "Notice (Info): Contacting %s." % host


class Road(ConnectTest):
    """The road from the attach to Connected."""

    def split(self, result, host):
        """(attach lines, the road: the lines from the connect's first notice
        on, without the state pipeline's notices and repeated state lines)."""
        lines = result.stdout.splitlines()
        first = contacting(host)
        self.assertIn(first, lines, result)
        at = lines.index(first)
        for line in lines[:at]:
            self.assertRegex(line, ATTACH_LINE, result)
        road = []
        for line in lines[at:]:
            if STATE_NOTICE.match(line) or (road and line == road[-1] and line.startswith("Current State")):
                continue
            road.append(line)
        return lines[:at], road

    def assertConnected(self, result, *, banner=False, message="Please enter your username and password.",
                        error=None):
        self.assertEqual(0, result.status, result)
        self.assertSanitizerClean(result)
        _, lines = self.split(result, self.gateway.host)
        expected = [contacting(self.gateway.host)]
        if error:
            expected.append("Notice (Error): " + error)
        expected.append("User Message: " + message)
        if banner:
            expected.append("Notice (Info): Please respond to banner.")
        expected += ["Current State (0): Connecting", "Current State (1): Connected"]
        self.assertEqual(expected, lines, result)

    def start_params(self):
        return self.agent.received("STARTPARMS")

    def assertFailed(self, result, notices, bound=FAILURE_BOUND, start_params=0, disconnected=True):
        """The notices after "Contacting", in order; the Disconnected state
        (its place among them depends on the drains of the event queue).
        With disconnected=False the command ends at something else and the
        state may come after the program has ended: it is not required."""
        self.assertSanitizerClean(result)
        self.assertEqual(CONNECT_FAILED_STATUS, result.status, result)
        self.assertLess(result.seconds, bound, result)
        _, lines = self.split(result, self.gateway.host)
        shown = [line for line in lines if line.startswith("Notice (")]
        self.assertEqual([contacting(self.gateway.host)] + notices, shown, result)
        # The failure's Disconnected state: after the attach's own report
        # (its last notice is "Ready to connect."); the drain that delivers
        # it may print it before "Contacting", states going first.
        everything = result.stdout.splitlines()
        ready = "Notice (Info): Ready to connect."
        after_attach = everything[everything.index(ready) + 1:] if ready in everything else everything
        if disconnected:
            self.assertIn("Current State (4): Disconnected", after_attach, result)
        self.assertNotIn("No answer from the VPN service", result.stdout, result)
        self.assertEqual(start_params, len(self.start_params()), result)


class Connect(Road):
    """Connects that reach Connected, one gateway and agent per case."""

    # (case, gateway script changes, extra connect words, banner shown,
    #  first prompt message, group expected in the auth-reply)
    CASES = [
        ("plain", {}, [], False, "Please enter your username and password.", "Staff"),
        ("banner accepted", {"banner": "Authorised use only."}, [], True,
         "Please enter your username and password.", "Staff"),
        ("group given by its label, chosen by its value",
         {"group_values": {"Staff": "staff-tg", "Contractors": "contractors-tg"}}, ["Contractors"], False,
         "Please enter your username and password.", "contractors-tg"),
        ("group given by its name", {}, ["Contractors"], False, "Please enter your username and password.",
         "Contractors"),
        ("gateway error in the form, shown and answered",
         {"error": {"stage": "init", "id": "13", "text": "Your session has expired."}}, [], False,
         "Your session has expired.", "Staff"),
    ]

    def test_connects(self):
        for case, changes, extra, banner, message, group in self.CASES:
            with self.subTest(case=case):
                self.new_case()
                self.start_agent("--state", "disconnected", "--connect-delay", "0")
                self.start_gateway(**changes)
                result = self.connect(*extra)
                self.agent.stop()
                self.gateway.stop()
                error = changes.get("error", {}).get("text")
                self.assertConnected(result, banner=banner, message=message, error=error)
                self.assertGatewayClean()
                stages = self.gateway.stages()
                self.assertEqual(["init", "auth-reply"], stages[:2], result)
                self.assertNotIn("auth-reply", stages[2:], result)
                reply = self.gateway.documents("auth-reply")[0]
                self.assertEqual(USER, reply.findtext("auth/username"))
                self.assertEqual(PASSWORD, reply.findtext("auth/password"))
                self.assertEqual(group, reply.findtext("group-select"))
                # The agent is told the host before the gateway is
                # contacted, and is handed the tunnel with the session.
                self.assertGreaterEqual(len(self.agent.received("NAPT_CONNECT_HOST")), 1, result)
                self.assertEqual(1, len(self.start_params()), result)
                log = self.log_text()
                for secret in (PASSWORD, TOKEN):
                    self.assertNotIn(secret, log)

    def test_profile_hash_compares_without_regard_to_case(self):
        digest = self.write_gateway_profile()
        self.start_agent("--state", "disconnected", "--connect-delay", "0")
        self.start_gateway(profile={"uri": "/profiles/" + PROFILE_NAME, "hash": digest.lower()})
        result = self.connect()
        self.assertConnected(result)
        self.assertEqual(1, len(self.start_params()), result)


class ShowGroups(Road):
    def test_prints_the_group_list_and_sends_no_credentials(self):
        self.start_agent("--state", "disconnected")
        self.start_gateway(groups=["Staff", "Contractors", "Auditors"])
        result = self.run_program("showGroups", self.gateway.host, limit=120)
        self.assertEqual(0, result.status, result)
        self.assertSanitizerClean(result)
        _, lines = self.split(result, self.gateway.host)
        # The options are kept in a map ordered by their labels.
        self.assertEqual([contacting(self.gateway.host), "Group List: ", "\tAuditors", "\tContractors", "\tStaff"],
                         lines, result)
        self.assertEqual(["init"], self.gateway.stages(), result)
        for record in self.gateway.requests():
            self.assertNotIn("<password", record["body"])
            self.assertNotIn("<username", record["body"])
        self.assertEqual([], self.start_params())

    def test_sign_on_that_asks_for_nothing_starts_no_tunnel(self):
        # The gateway's first reply is already the success (a group signed
        # on by its certificate alone): there is no list to show, and the
        # session is not used for a tunnel.
        self.start_agent("--state", "disconnected", "--connect-delay", "0")
        self.start_gateway(complete_at_init=True)
        result = self.run_program("showGroups", self.gateway.host, limit=120)
        self.assertEqual(0, result.status, result)
        self.assertSanitizerClean(result)
        self.assertLess(result.seconds, ATTACH_LIMIT + DETACH_LIMIT, result)
        self.assertNotIn("No answer from the VPN service", result.stdout, result)
        _, lines = self.split(result, self.gateway.host)
        self.assertEqual([contacting(self.gateway.host), NO_GROUP_LIST],
                         [line for line in lines if not line.startswith("Current State")], result)
        self.assertEqual({"Current State (4): Disconnected"},
                         {line for line in lines if line.startswith("Current State")}, result)
        self.assertEqual([], self.start_params(), result)
        # The agent, told of the connect, learns that it is over.
        self.assertEqual(1, len(self.agent.received("NAPT_CONNECT_CANCELED")), result)
        # The session the gateway opened is logged out, as a cancel does.
        self.assertEqual(["init", "logout"], self.gateway.stages(), result)
        self.assertGatewayClean()
        state = self.run_program("state")
        self.assertEqual("Tunnel down", state.stdout.splitlines()[0], state)

    def test_ipsec_host_starts_nothing(self):
        # The profile's entry reaches the gateway over IPsec: the VPN service
        # would run the exchange, so asking it for the groups would start the
        # tunnel. Nothing is asked of the service or the gateway.
        self.start_agent("--state", "disconnected", "--connect-delay", "0")
        self.start_gateway()
        with open(os.path.join(self.vpn, "profile", PROFILE_NAME), "w") as handle:
            handle.write(ipsec_profile(self.gateway.host))
        result = self.run_program("showGroups", IPSEC_HOST, limit=120)
        self.assertEqual(0, result.status, result)
        self.assertSanitizerClean(result)
        self.assertLess(result.seconds, ATTACH_LIMIT + DETACH_LIMIT, result)
        lines = result.stdout.splitlines()
        # The attach's lines and the request's Disconnected, then the one
        # line: nobody was contacted, no tunnel was on its way.
        self.assertEqual(NO_GROUP_LIST_OVER_IPSEC, lines[-1], result)
        for line in lines[:-1]:
            self.assertRegex(line, ATTACH_LINE, result)
        self.assertLessEqual({line for line in lines if line.startswith("Current State")},
                             {"Current State (4): Unknown", "Current State (4): Disconnected"}, result)
        self.assertEqual([], self.agent.received("NAPT_CONNECT_HOST"), result)
        self.assertEqual([], self.start_params(), result)
        self.assertEqual([], self.gateway.requests(), result)
        state = self.run_program("state")
        self.assertEqual("Tunnel down", state.stdout.splitlines()[0], state)

    # (case, agent options, host asked for: None for the gateway's, the lines
    # that say why nothing was done)
    REFUSED = [
        ("a tunnel is up", ["--state", "connected", "--sg-host", "vpn.example.test"], None, [ALREADY_UP]),
        ("no host given", ["--state", "disconnected"], "",
         ["Notice (Unknown): Please enter a secure gateway to connect to."]),
    ]

    def test_refused_request_ends_at_once_and_contacts_nobody(self):
        for case, options, host, why in self.REFUSED:
            with self.subTest(case=case):
                self.new_case()
                self.start_agent(*options)
                self.start_gateway()
                host = self.gateway.host if host is None else host
                result = self.run_program("showGroups", host, limit=120)
                self.agent.stop()
                self.gateway.stop()
                # As a refused connect ends.
                self.assertEqual(CONNECT_FAILED_STATUS, result.status, result)
                self.assertSanitizerClean(result)
                self.assertLess(result.seconds, ATTACH_LIMIT + DETACH_LIMIT, result)
                self.assertNotIn("No answer from the VPN service", result.stdout, result)
                lines = result.stdout.splitlines()
                for line in why:
                    self.assertEqual(1, lines.count(line), result)
                self.assertEqual([], [line for line in lines if line.startswith("Group List")], result)
                self.assertEqual([], [line for line in lines if self.gateway.host in line], result)
                self.assertEqual([], self.gateway.requests(), result)
                self.assertEqual([], self.agent.received("NAPT_CONNECT_HOST"), result)
                self.assertEqual([], self.start_params(), result)


class Failures(Road):
    """Attempts that fail: the program shows the failure and ends, within
    a bound and without submitting anything more."""

    # (case, gateway script changes, notices after "Contacting", stages
    # logged; the transport sends a request again on 500 and 502 answers,
    # hence "init+": one init or more and nothing else)
    GATEWAY_CASES = [
        ("server error", {"misbehave": {"init": "server-error"}}, ["Notice (Error): " + FAILED], "init+"),
        ("bad gateway", {"misbehave": {"init": "bad-gateway"}},
         ["Notice (Error): Connection attempt has failed: Gateway/proxy received an invalid response from the "
          "host or was unable to contact the host. Verify the host is valid."], "init+"),
        # A reply that cannot be read: the warning of the reply handling,
        # then the attempt's error.
        ("unreadable reply", {"misbehave": {"init": "malformed-xml"}},
         ["Notice (Warn): " + FAILED, "Notice (Error): " + FAILED], ["init"]),
        # A document type declaration: refused like any unreadable reply,
        # before an entity declared in it could expand.
        ("declared entity", {"misbehave": {"init": "declared-entity"}},
         ["Notice (Warn): " + FAILED, "Notice (Error): " + FAILED], ["init"]),
        ("entity blow-up", {"misbehave": {"init": "entity-blowup"}},
         ["Notice (Warn): " + FAILED, "Notice (Error): " + FAILED], ["init"]),
        # Replies that are cheap to send and were dear to read: refused at
        # once, with a few log lines.
        ("many attributes", {"misbehave": {"init": "many-attributes"}},
         ["Notice (Warn): " + FAILED, "Notice (Error): " + FAILED], ["init"]),
        ("undeclared entities", {"misbehave": {"init": "undeclared-entities"}},
         ["Notice (Warn): " + FAILED, "Notice (Error): " + FAILED], ["init"]),
        ("redirect loop", {"misbehave": {"init": "redirects:15"}},
         ["Notice (Error): Connection attempt has failed due to server communication errors. Please retry the "
          "connection."], ["init"] + ["redirect"] * 10),
        ("captive portal", {"misbehave": {"init": "captive-portal"}}, ["Notice (Error): " + FAILED], ["init"]),
        ("server error after the credentials", {"misbehave": {"auth-reply": "server-error"}},
         ["Notice (Error): " + FAILED], "init auth-reply+"),
    ]

    def test_gateway_failures(self):
        for case, changes, notices, stages in self.GATEWAY_CASES:
            with self.subTest(case=case):
                self.new_case()
                self.start_agent("--state", "disconnected")
                self.start_gateway(**changes)
                logged_before = len(self.log_text())
                result = self.connect(memory_limit_mb=FAILURE_MEMORY_LIMIT_MB)
                self.agent.stop()
                self.gateway.stop()
                self.assertFailed(result, notices)
                mode = changes.get("misbehave", {}).get("init")
                if mode in ("declared-entity", "entity-blowup"):
                    self.assertIn(DOCTYPE_REFUSED, self.log_text())
                if mode in COSTLY_REPLY_REASONS:
                    log = self.log_text()[logged_before:]
                    self.assertIn(COSTLY_REPLY_REASONS[mode], log)
                    self.assertLess(result.seconds, COSTLY_REPLY_BOUND, result)
                    self.assertLessEqual(log.count("xml errorCB"), 6, log[:3000])
                    self.assertLessEqual(len(log.splitlines()), COSTLY_REPLY_LOG_LINES, log[:3000])
                logged = self.gateway.stages()
                if stages == "init+":
                    self.assertEqual({"init"}, set(logged), result)
                elif stages == "init auth-reply+":
                    self.assertEqual("init", logged[0], result)
                    self.assertEqual({"auth-reply"}, set(logged[1:]), result)
                else:
                    self.assertEqual(stages, logged, result)

    def test_bad_credentials_are_submitted_once(self):
        self.start_agent("--state", "disconnected")
        self.start_gateway(users={USER: "another password"})
        result = self.connect()
        # The refusal of the stored credentials ends the command once the
        # attempt is over, without waiting for its Disconnected report.
        self.assertFailed(result, ["Notice (Error): Login failed."], disconnected=False)
        _, lines = self.split(result, self.gateway.host)
        self.assertEqual(["User Message: Please enter your username and password.", "User Message: Login failed."],
                         [line for line in lines if line.startswith("User Message")], result)
        self.assertEqual(1, self.submitted_credentials(), result)
        self.assertEqual(["init", "auth-reply"], self.gateway.stages(), result)

    # (page the gateway asks for after the login, what the program says it
    # cannot give)
    FURTHER_PAGES = [
        ("new password of at least 8 characters", "password_new", "New Password, Verify Password"),
        ("new PIN with its rules", "userpin", "New PIN, Verify PIN"),
        ("second form page", "challenge", "Answer"),
    ]

    def test_pages_the_command_line_cannot_fill_cancel_the_attempt(self):
        for case, page, asked in self.FURTHER_PAGES:
            with self.subTest(case=case):
                self.new_case()
                self.start_agent("--state", "disconnected")
                self.start_gateway(pages=[page])
                try:
                    result = self.connect(limit=FAILURE_BOUND + 30)
                finally:
                    self.agent.stop()
                    self.gateway.stop()
                self.assertSanitizerClean(result)
                self.assertEqual(CONNECT_FAILED_STATUS, result.status, result)
                self.assertLess(result.seconds, ATTACH_LIMIT + 10, result)
                lines = result.stdout.splitlines()
                why = "The secure gateway asks for %s, which the command line cannot give." % asked
                self.assertEqual(1, lines.count(why), result)
                self.assertNotIn("No answer from the VPN service", result.stdout, result)
                self.assertEqual([], [line for line in lines if line.startswith("Notice (Error)")], result)
                # The page is never answered; the attempt is cancelled as a
                # user's cancel does, with the gateway told.
                self.assertEqual(["init", "auth-reply", "logout"], self.gateway.stages(), result)
                self.assertEqual(1, self.submitted_credentials(), result)
                self.assertGatewayClean()

    def test_untrusted_gateway_certificate_is_declined(self):
        self.start_agent("--state", "disconnected")
        self.start_gateway(rogue=True)
        result = self.connect()
        # The user declined: nothing more to tell.
        self.assertFailed(result, [])
        # The TLS handshake is the only thing the gateway saw.
        self.assertEqual([], self.gateway.requests(), result)

    def test_downloader_signed_by_the_gateway_ca_is_not_run(self):
        # The gateway's own CA, trusted for the gateway's TLS through the
        # user's CA folder, signed the gateway's downloader script under the
        # program's signer name: that vouches for no code.
        certificate, key = issue_code_signer(self.certificates, self.folder)
        ran = os.path.join(self.folder, "downloader-ran")
        script = os.path.join(self.folder, "vlmdownloader.sh")
        sign_script(script, "touch '%s'\nexit 0\n" % ran, "vlmdownloader.sh", certificate, key)
        self.write_policy(bypass_downloader=False)
        self.start_agent("--state", "disconnected")
        self.start_gateway(package={"base": "/CACHE/stc", "slots": [1], "version": "5.1",
                                    "downloader_file": script})
        result = self.connect()
        fetched = [r["path"] for r in self.gateway.requests() if r["path"].endswith("/binaries/vlmdownloader.sh")]
        self.assertEqual(1, len(fetched), result)
        self.assertFalse(os.path.exists(ran), "the gateway's script ran")
        self.assertIn("An unrecoverable error has been encountered with the code signing certificate",
                      self.log_text(), result)
        self.assertFailed(result, [
            "Notice (Info): " + FAILED,
            "Notice (Error): Quarn Velmora was not able to establish a connection to the specified secure gateway. "
            "Please try connecting again."])
        self.assertGatewayClean()

    def test_profile_differs_from_the_gateway_manifest(self):
        self.write_gateway_profile()
        self.start_agent("--state", "disconnected")
        self.start_gateway(profile={"uri": "/profiles/" + PROFILE_NAME, "hash": "00" * 20})
        result = self.connect()
        self.assertFailed(result, [
            "Notice (Info): " + FAILED,
            "Notice (Error): Automatic profile updates are disabled and the local VPN profile does not match the "
            "secure gateway VPN profile. Contact your system administrator."])


class Agent(Road):
    """What the agent does to a connect."""

    def test_agent_refuses_the_connect_host(self):
        self.start_agent("--state", "disconnected", "--misbehave", "refuse-connect-host=9",
                         "--misbehave-connections", "0")
        self.start_gateway()
        result = self.connect()
        # The notice names the host without its port (the record's host).
        self.assertFailed(result, [
            "Notice (Warn): Unable to contact 127.0.0.1.",
            "Notice (Error): Could not connect to server.  Please verify Internet connectivity and server address."])
        self.assertEqual([], self.gateway.requests(), result)

    def test_agent_silent_after_the_start_parameters(self):
        self.start_agent("--state", "disconnected", "--misbehave", "fail-start=0", "--misbehave-connections", "0")
        self.start_gateway()
        result = self.connect(limit=CONNECT_WAIT + CALL_GRACE + DETACH_LIMIT + 30)
        self.assertGreaterEqual(result.seconds, TUNNEL_WAIT, result)
        self.assertFailed(result, [
            "Notice (Info): " + FAILED,
            "Notice (Error): Quarn Velmora was not able to establish a connection to the specified secure gateway. "
            "Please try connecting again."], bound=TUNNEL_WAIT + ATTACH_LIMIT + DETACH_LIMIT + 20, start_params=1)


# The log components of the debug-log configuration (debuglogconfig.json in
# the install root), as the program lists them.
COMPONENT_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "common",
                                "CAppLogCustomConfig.cpp")


def log_components():
    with open(COMPONENT_SOURCE) as handle:
        return re.findall(r'\{"([a-z0-9_]+)", \d+, \d+\}', handle.read())


class Session(Road):
    def test_every_log_component_at_level_3_logs_no_secret(self):
        # libcurl's own trace (vpn_curl at level 2 and up) names every
        # cookie it stores; their values never reach the log.
        cookie = "e2e-gwsess-cookie-61d0"
        components = log_components()
        self.assertIn("vpn_curl", components)
        config = os.path.join(INSTALL_ROOT, "debuglogconfig.json")
        with open(config, "w") as handle:
            json.dump({name: 3 for name in components}, handle)
        os.chmod(config, 0o600)
        self.addCleanup(os.remove, config)
        self.start_agent("--state", "disconnected", "--connect-delay", "0", "--disconnect-delay", "0",
                         "--log-secrets")
        self.start_gateway(session_cookies={"gwsess": cookie})
        self.assertConnected(self.connect())
        result = self.run_program("disconnect")
        self.assertEqual(0, result.status, result)
        self.assertSanitizerClean(result)
        self.assertEqual(1, len(self.agent.received("CMD_DISCONNECT")), result)
        log = self.log_text()
        self.assertIn('Added cookie gwsess="', log, "libcurl's trace is not in the log")
        secrets = [PASSWORD, TOKEN, cookie]
        for record in self.agent.records():
            for value in (record.get("secrets") or {}).values():
                secrets += [t for t in (value if isinstance(value, list) else [value])
                            if isinstance(t, str) and len(t) >= 6]
        for secret in secrets:
            self.assertEqual([], [line for line in log.splitlines() if secret in line], secret)

    def test_connect_while_connected_contacts_nobody(self):
        self.start_agent("--state", "connected", "--sg-host", "vpn.example.test", "--disconnect-delay", "0.5")
        self.start_gateway()
        began = time.monotonic()
        result = self.connect()
        self.assertEqual(0, result.status, result)
        self.assertSanitizerClean(result)
        self.assertLess(time.monotonic() - began, ATTACH_LIMIT + DETACH_LIMIT, result)
        lines = result.stdout.splitlines()
        # The refusal leaves the tunnel's state as it is: the last state
        # shown is the true one, and one line says why nothing was done.
        states = [line for line in lines if line.startswith("Current State")]
        self.assertEqual("Current State (1): Connected", states[-1], result)
        self.assertNotIn("Current State (4): Disconnected", lines, result)
        self.assertEqual(1, lines.count(ALREADY_UP), result)
        # Nor is the tunnel said to go to the refused host.
        self.assertEqual([], [line for line in lines if self.gateway.host in line], result)
        self.assertEqual([], self.gateway.requests(), result)
        self.assertEqual([], self.start_params(), result)
        self.assertEqual("Tunnel up", self.run_program("state").stdout.splitlines()[0])
        # The tunnel is taken down as usual afterwards, Disconnecting first.
        result = self.run_program("disconnect")
        self.assertEqual(0, result.status, result)
        states = [line for line in result.stdout.splitlines() if line.startswith("Current State")]
        self.assertEqual(["Current State (3): Disconnecting", "Current State (4): Disconnected"], states[-2:], result)

    def test_program_holding_the_password_cannot_be_dumped(self):
        # A process that is not dumpable has its /proc entries owned by
        # root, not by its user. Root's own processes are root's either way:
        # run as root, the test runs the program as an ordinary user.
        user = NOBODY if os.geteuid() == 0 else None
        self.start_agent("--state", "disconnected", "--connect-delay", "0")
        self.start_gateway(misbehave={"auth-reply": "slow:60"})
        process = self.start("connect", self.gateway.host, USER, PASSWORD, user=user)
        try:
            # The gateway holds back its answer to the credentials.
            deadline = time.monotonic() + 60
            while (time.monotonic() < deadline and process.poll() is None and
                   "auth-reply" not in self.gateway.stages()):
                time.sleep(0.05)
            self.assertIn("auth-reply", self.gateway.stages())
            self.assertIsNone(process.poll())
            owner = os.stat("/proc/%d/status" % process.pid).st_uid
        finally:
            process.kill()
            process.communicate()
        self.assertNotEqual(user if user is not None else os.getuid(), owner, "the program is dumpable")
        self.assertEqual(0, owner)

    def test_connect_then_disconnect(self):
        self.start_agent("--state", "disconnected", "--connect-delay", "0", "--disconnect-delay", "0")
        self.start_gateway()
        self.assertConnected(self.connect())
        result = self.run_program("disconnect")
        self.assertEqual(0, result.status, result)
        self.assertSanitizerClean(result)
        states = [line for line in result.stdout.splitlines() if line.startswith("Current State")]
        self.assertEqual("Current State (4): Disconnected", states[-1], result)
        self.assertEqual(1, len(self.agent.received("CMD_DISCONNECT")), result)
        state = self.run_program("state")
        self.assertEqual("Tunnel down", state.stdout.splitlines()[0], state)


if __name__ == "__main__":
    unittest.main()
