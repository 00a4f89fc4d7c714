"""End-to-end fault suite: every command of the program against what a
misbehaving agent service or gateway does to it (tables of cases).

Each run must end within the program's documented bound, say what went
wrong in exactly one line (and say nothing of the kind when nothing did),
exit with the documented status, leave the client profiles and the user's
and the global preference files byte for byte as they were, and write no
secret to its log.

The misbehaviours the state command meets alone are in test_cli.py
(Misbehaviour); this suite covers the other commands, the slow answers, the
killed agent and the gateway."""

import os
import re
import signal
import subprocess
import time
import unittest
import xml.etree.ElementTree as ET

from connect_support import IPSEC_HOST, PASSWORD, TOKEN, USER, ConnectTest, ipsec_profile
from e2e_support import (ATTACH_FAILED, ATTACH_LIMIT, DETACH_LIMIT, PROGRAM, STATE_WAIT, STATS_WAIT, DISCONNECT_WAIT,
                         Result)

SHOW_GROUPS_WAIT = 60
CONNECT_WAIT = 240
WAITS = {"state": STATE_WAIT, "stats": STATS_WAIT, "disconnect": DISCONNECT_WAIT, "showGroups": SHOW_GROUPS_WAIT,
         "connect": CONNECT_WAIT, "hosts": 0, "defaultHost": 0}
# Process start and sanitizer start-up and exit, beyond the program's bounds.
SLACK = 5
# The shortest authentication timeout a profile may set: the gateway's
# answers are waited for that long after the connection (8 s) is made.
AUTH_TIMEOUT = 10
HTTP_LIMIT = 8 + AUTH_TIMEOUT

COOKIE = "e2e-cookie-value-93ac"

# What the program says when something went wrong; one such line per
# failed run, none in a run that succeeded.
FAILURE_LINE = re.compile(r"^(Failed to contact vpn service, check log"
                          r"|No answer from the VPN service within \d+ seconds, giving up\."
                          r"|Detaching from the VPN service took longer than \d+ seconds, exiting\."
                          r"|Shutting down the VPN API took longer than \d+ seconds, exiting\."
                          r"|Untrusted server certificate from .*, not connecting\."
                          r"|The secure gateway keeps asking and did not accept the answers\."
                          r"|The VPN connection is being disconnected; nothing was started\."
                          r"|The link to the VPN service was lost before the tunnel was reported (down|up)\."
                          r"|The link to the VPN service was lost before the group list arrived\."
                          r"|Notice \(Error\): .*)$")
GAVE_UP = r"No answer from the VPN service within %d seconds, giving up\."

# Outcomes: (status, the line that says what went wrong, or the answer's
# line when the run succeeds).
OK = "ok"
ATTACH = (1, re.escape(ATTACH_FAILED.strip()))


def gave_up(command):
    return (1, GAVE_UP % WAITS[command])


# A failure the API reports ends the command at its error notice; the
# program keeps status 1 for a failed attach and a command left unanswered.
FAILED_STATUS = 0
# A disconnect whose agent leaves before the tunnel is down ends at the
# first reattach that fails, as a connect that loses the agent ends.
LINK_LOST = "The link to the VPN service was lost before the tunnel was reported down."
LINK_LOST_OUTCOME = (FAILED_STATUS, re.escape(LINK_LOST))


def failed(text):
    return (FAILED_STATUS, re.escape("Notice (Error): " + text))


GATEWAY_FAILED = failed("Connection attempt failed.  Please try again.")
TIMED_OUT = failed("Connection attempt has timed out.  Please verify Internet connectivity.")
HAS_FAILED = failed("Connection attempt has failed.")
NOT_ESTABLISHED = failed("Quarn Velmora was not able to establish a connection to the specified secure gateway. "
                         "Please try connecting again.")
UNTRUSTED = (FAILED_STATUS, r"Untrusted server certificate from 127\.0\.0\.1.*, not connecting\.")


# The answer of each agent command when it succeeds, by the tunnel's state.
ANSWERS = {
    "state": r"^Tunnel (up|down)$",
    "stats": r"^(VPN Stats:|Tunnel not up, no stats to print\.)$",
    "disconnect": r"^Current State \(4\): Disconnected$",
    "hosts": r"^Host List:$",
    "defaultHost": r"^Default host: Alpha$",
    "showGroups": r"^Group List: $",
    "connect": r"^Current State \(1\): Connected$",
}

PROFILE = ('<?xml version="1.0" encoding="UTF-8"?>\n<QuarnVpnProfile><ClientInitialization>'
           "<AuthenticationTimeout>%d</AuthenticationTimeout></ClientInitialization><ServerList>"
           "<HostEntry><HostName>Alpha</HostName><HostAddress>alpha.example.test</HostAddress></HostEntry>"
           "<HostEntry><HostName>Beta</HostName><HostAddress>beta.example.test</HostAddress></HostEntry>"
           "<HostEntry><HostName>Gateway</HostName><HostAddress>127.0.0.1</HostAddress></HostEntry>"
           "</ServerList></QuarnVpnProfile>\n" % AUTH_TIMEOUT)
USER_PREFERENCES = ('<?xml version="1.0" encoding="UTF-8"?>\n<TivarelPreferences>'
                    "<DefaultUser>%s</DefaultUser><DefaultHostName>Alpha</DefaultHostName>"
                    "<ControllablePreferences/></TivarelPreferences>\n" % USER)
GLOBAL_PREFERENCES = ('<?xml version="1.0" encoding="UTF-8"?>\n<TivarelPreferences>'
                      "<DefaultHostName>Alpha</DefaultHostName><ControllablePreferences/>"
                      "</TivarelPreferences>\n")


class FaultTest(ConnectTest):
    """Fixture: the connect fixture plus a client profile, a user and a
    global preference file whose bytes every run must leave alone, and the
    checks every run of the suite passes."""

    def setUp(self):
        super().setUp()
        self.user_preferences = os.path.join(self.home, ".vpn", ".tivarel")
        self.files = {
            os.path.join(self.vpn, "profile", "faults.xml"): PROFILE,
            self.user_preferences: USER_PREFERENCES,
            os.path.join(self.vpn, ".tivarel_global"): GLOBAL_PREFERENCES,
        }
        for path, text in self.files.items():
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as handle:
                handle.write(text)

    def case(self, *options, after=None):
        """A new case: a folder for its logs and an agent with these options."""
        self.new_case()
        self.gateway = None
        self.log_mark = len(self.log_text())
        agent = self.start_agent(*options)
        if after:
            after(agent)
        return agent

    def run_command(self, command, during=None, host=None):
        """Runs one command (connect and showGroups to host, by default the
        gateway's address); `during(process)` runs while it does."""
        bound = ATTACH_LIMIT + WAITS[command] + DETACH_LIMIT + SLACK
        host = host or (self.gateway.host if self.gateway else "127.0.0.1")
        args = {"connect": ["connect", host, USER, PASSWORD], "showGroups": ["showGroups", host]}.get(command,
                                                                                                    [command])
        if during is None:
            return self.run_program(*args, limit=bound + 30), bound
        began = time.monotonic()
        process = self.start(*args)
        try:
            during(process)
            out, err = process.communicate(timeout=bound + 30)
        except BaseException:
            process.kill()
            process.communicate()
            raise
        from e2e_support import Result
        return Result(out, err, process.returncode, time.monotonic() - began), bound

    def assertFault(self, result, command, outcome, bound, failure_line=FAILURE_LINE):
        self.assertSanitizerClean(result)
        self.assertLess(result.seconds, bound, result)
        lines = result.stdout.splitlines()
        failures = [line for line in lines if failure_line.match(line)]

        def holds(expected):
            if expected == OK:
                return (result.status == 0 and not failures and
                        any(re.match(ANSWERS[command], line) for line in lines))
            status, line = expected
            return result.status == status and len(failures) == 1 and re.match("^" + line + "$", failures[0])

        # A list: the run ends as one of them (a race that either side of
        # which the program answers rightly).
        self.assertTrue(any(holds(one) for one in (outcome if isinstance(outcome, list) else [outcome])),
                        "expected %r, failure lines %r\n%s" % (outcome, failures, result))
        for path, text in self.files.items():
            with open(path) as handle:
                after = handle.read()
            if path == self.user_preferences and command in GATEWAY_COMMANDS and after != text:
                # A connect records the user's last host here: the file
                # must stay whole, with every setting it held.
                self.assertWhole(text, after, result)
            else:
                self.assertEqual(text, after, "%s changed\n%s" % (path, result))
        log = self.log_text()[self.log_mark:]
        for secret in self.secrets():
            self.assertNotIn(secret, log, result)

    def assertWhole(self, before, after, result):
        try:
            old, new = ET.fromstring(before), ET.fromstring(after)
        except ET.ParseError as error:
            self.fail("user preferences damaged: %s\n%s\n%s" % (error, after, result))
        self.assertEqual(old.tag, new.tag, after)
        self.assertLessEqual({e.tag for e in old.iter()}, {e.tag for e in new.iter()}, after)
        self.assertEqual(old.findtext("DefaultUser"), new.findtext("DefaultUser"), after)

    def secrets(self):
        """The test's password, session token and cookie, and whatever the
        program handed the agent as a secret (keys, cookies, tokens)."""
        found = [PASSWORD, TOKEN, COOKIE]
        for record in self.agent.records() if self.agent else []:
            for value in (record.get("secrets") or {}).values():
                for text in (value if isinstance(value, list) else [value]):
                    if isinstance(text, str) and len(text) >= 6:
                        found.append(text)
        return found


def wait_for(predicate, limit=30):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return False


# ---------------------------------------------------------------- the agent

AGENT_COMMANDS = ("stats", "disconnect")
GATEWAY_COMMANDS = ("connect", "showGroups")
# The tunnel's state the agent starts with, per command: the commands that
# wait for an answer wait for one.
START_STATE = {"state": "disconnected", "stats": "connected", "disconnect": "connected"}

# (misbehaviour, agent options, {command: outcome}); commands left out of a
# row succeed (OK).
AGENT_CASES = [
    # The disconnect fails once the garbage has broken the link; sent before
    # the garbage is read, it goes through (the reattach then finds the
    # tunnel down). Which comes first is the machine's timing.
    ("garbage after the attach", ["--misbehave", "garbage-after-attach"],
     {"disconnect": [failed("VPN disconnect request failed."), OK]}),
    ("close mid-message", ["--misbehave", "close-mid-message"], {"stats": ATTACH, "disconnect": ATTACH}),
    ("no state answer", ["--misbehave", "no-state-answer"], {"stats": ATTACH, "disconnect": ATTACH}),
    ("oversized length", ["--misbehave", "oversized-length"], {"stats": ATTACH, "disconnect": ATTACH}),
    ("link dropped after 1 s", ["--misbehave", "drop-link-after=1s"], {}),
    ("link dropped after 2 messages", ["--misbehave", "drop-link-after=2"], {"stats": ATTACH, "disconnect": ATTACH}),
    ("no key exchange", ["--misbehave", "no-key-exchange"], {"stats": ATTACH, "disconnect": ATTACH}),
    ("key exchange of the other scope", ["--misbehave", "wrong-key-scope"], {"stats": ATTACH, "disconnect": ATTACH}),
    ("no close on closing", ["--misbehave", "no-close-on-closing"], {}),
    ("no session information", ["--misbehave", "no-answer=16"], {}),
    ("oversized statistics", ["--misbehave", "oversized-stats"], {}),
    ("connect-host refused", ["--misbehave", "refuse-connect-host=9"], {}),
    ("connect-host for another host", ["--misbehave", "wrong-connect-host"], {}),
    ("start parameters failed", ["--misbehave", "fail-start=0"], {}),
]

# Slow answers, at and past the program's shortest limit (10 s): the attach
# waits for the agent's first state answer. (The other waits follow an
# answer the API already holds; an agent that never carries out a
# disconnect is in test_cli.py.)
SLOW_CASES = [
    ("slow attach within the limit", ["--delay-id", "15=%d" % (ATTACH_LIMIT - 3)], ("state", "stats", "disconnect"),
     {}),
    ("slow attach past the limit", ["--delay-id", "15=%d" % (ATTACH_LIMIT + 3)], ("state", "stats", "disconnect"),
     {"state": ATTACH, "stats": ATTACH, "disconnect": ATTACH}),
]


class Agent(FaultTest):
    def run_table(self, cases):
        for name, options, commands, outcomes in cases:
            for command in commands:
                with self.subTest(misbehaviour=name, command=command):
                    self.case("--state", START_STATE[command], "--misbehave-connections", "0", "--log-secrets",
                              *options)
                    result, bound = self.run_command(command)
                    self.agent.stop()
                    if os.environ.get("VLM_E2E_OBSERVE"):
                        print("\n== %s / %s: %r" % (name, command, result))
                    self.assertFault(result, command, outcomes.get(command, OK), bound)

    def test_misbehaviours(self):
        self.run_table([(name, options, AGENT_COMMANDS, outcomes) for name, options, outcomes in AGENT_CASES])

    def test_slow_answers(self):
        self.run_table(SLOW_CASES)

    def test_profile_commands_never_contact_the_agent(self):
        # hosts and defaultHost read the profiles and preferences only:
        # whatever the agent does cannot reach them.
        for command in ("hosts", "defaultHost"):
            with self.subTest(command=command):
                self.case("--state", "connected", "--misbehave", "garbage-after-attach")
                result, bound = self.run_command(command)
                self.agent.stop()
                self.assertFault(result, command, OK, bound)
                self.assertEqual([], [r for r in self.agent.records() if r.get("event") == "accepted"])


# ---------------------------------------------------------------- the gateway

# (misbehaviour, gateway settings, {command: outcome}); commands left out of
# a row succeed. A misbehaviour "at" a stage answers that document of the
# aggregate authentication so: "init" is the first request (connect and
# showGroups), "auth-reply" the one that carries the credentials (connect
# only).
GATEWAY_CASES = [
    ("garbage", {"misbehave": {"init": "garbage"}}, {"connect": GATEWAY_FAILED, "showGroups": GATEWAY_FAILED}),
    ("close mid-message", {"misbehave": {"init": "close-mid-message"}},
     {"connect": GATEWAY_FAILED, "showGroups": GATEWAY_FAILED}),
    # The program tries once more after a time-out: 2 x 18 s.
    ("no answer", {"misbehave": {"init": "no-answer"}}, {"connect": TIMED_OUT, "showGroups": TIMED_OUT}),
    ("oversized length", {"misbehave": {"init": "oversized-length"}},
     {"connect": GATEWAY_FAILED, "showGroups": GATEWAY_FAILED}),
    ("slow answer within the limit", {"misbehave": {"init": "slow:%d" % (AUTH_TIMEOUT - 2)}}, {}),
    # No answer at all looks the same to the program, hence on the other
    # stage only.
    ("slow answer past the limit, after the credentials", {"misbehave": {"auth-reply": "slow:%d" % (HTTP_LIMIT + 4)}},
     {"connect": TIMED_OUT}),
    ("link dropped after the credentials", {"misbehave": {"auth-reply": "drop"}}, {"connect": GATEWAY_FAILED}),
    ("close mid-message after the credentials", {"misbehave": {"auth-reply": "close-mid-message"}},
     {"connect": GATEWAY_FAILED}),
    ("server error", {"misbehave": {"init": "server-error"}}, {"connect": HAS_FAILED, "showGroups": HAS_FAILED}),
    ("bad gateway", {"misbehave": {"init": "bad-gateway"}},
     {command: failed("Connection attempt has failed: Gateway/proxy received an invalid response from the host or "
                      "was unable to contact the host. Verify the host is valid.") for command in GATEWAY_COMMANDS}),
    ("server error after the credentials", {"misbehave": {"auth-reply": "server-error"}}, {"connect": HAS_FAILED}),
    ("malformed XML", {"misbehave": {"init": "malformed-xml"}}, {"connect": HAS_FAILED, "showGroups": HAS_FAILED}),
    ("malformed XML after the credentials", {"misbehave": {"auth-reply": "malformed-xml"}}, {"connect": HAS_FAILED}),
    ("redirect loop", {"misbehave": {"init": "redirect-loop"}},
     {command: failed("Connection attempt has failed due to server communication errors. Please retry the "
                      "connection.") for command in GATEWAY_COMMANDS}),
    ("untrusted certificate", {"rogue": True}, {"connect": UNTRUSTED, "showGroups": UNTRUSTED}),
]


# Bodies past the limit of a gateway document (a few MiB), as the answer to
# the first request: a gzip body of 1.25 GiB of zeros (1.2 MiB on the
# wire) and a plain body that never ends. The transfer stops at the limit:
# the run fails at once, long before the transfer's time limit, and its
# peak memory stays within a few tens of MiB of a normal run's.
BODY_CASES = [
    ("gzip bomb", {"misbehave": {"init": "gzip-bomb"}}),
    ("endless body", {"misbehave": {"init": "endless-body"}}),
]
BODY_PEAK_GROWTH_KIB = 40 * 1024

# Replies of distinct element names, which cost the XML library more with
# each new name (4 MiB held a connect for 8 s and more): refused once read,
# like a reply that is not XML, with the reason logged once; past the size
# of a gateway document the transfer stops first. (mode, outcome, reason)
NAMES_REFUSED = "XML document refused: it uses more than 4096 distinct names"
NAME_CASES = [
    ("many-names", HAS_FAILED, NAMES_REFUSED),
    ("many-names:16", GATEWAY_FAILED, "Response body larger than"),
]
# Beyond the time and log lines of a run whose reply is not XML at all. The
# reply of many names is 4 MiB that the program reads and checks under the
# sanitizers, beside other test classes on a machine of two cores: a few
# seconds of room, where reading it into the library's tree took 6 to 8 s on
# a quiet machine (the check alone is timed in the parser's unit tests).
NAMES_SECONDS = 3.0
NAMES_LOG_LINES = 5


class Bodies(FaultTest):
    def test_oversized_bodies(self):
        reference = {}
        for command in GATEWAY_COMMANDS:
            self.case("--state", "disconnected", "--connect-delay", "0")
            self.exit_report = os.path.join(self.folder, "exit-report.txt")
            self.start_gateway()
            result, bound = self.run_command(command)
            self.agent.stop()
            self.gateway.stop()
            self.assertFault(result, command, OK, bound)
            reference[command] = self.peak_memory_kib()
            self.assertIsNotNone(reference[command], result)
        for name, settings in BODY_CASES:
            for command in GATEWAY_COMMANDS:
                with self.subTest(misbehaviour=name, command=command):
                    self.case("--state", "disconnected", "--connect-delay", "0", "--log-secrets")
                    self.exit_report = os.path.join(self.folder, "exit-report.txt")
                    self.start_gateway(session_cookies={"gwsess": COOKIE}, **settings)
                    result, bound = self.run_command(command)
                    self.agent.stop()
                    self.gateway.stop()
                    peak = self.peak_memory_kib()
                    if os.environ.get("VLM_E2E_OBSERVE"):
                        print("\n== %s / %s: peak %s KiB (a normal run's %d KiB) %r"
                              % (name, command, peak, reference[command], result))
                    self.assertFault(result, command, GATEWAY_FAILED, bound)
                    self.assertLess(result.seconds, HTTP_LIMIT, result)
                    self.assertIsNotNone(peak, result)
                    self.assertLess(peak, reference[command] + BODY_PEAK_GROWTH_KIB,
                                    "peak %d KiB, a normal run's %d KiB\n%r" % (peak, reference[command], result))
                    log = self.log_text()[self.log_mark:]
                    self.assertEqual(1, log.count("Response body larger than"), result)

    def test_replies_of_many_names(self):
        for command in GATEWAY_COMMANDS:
            runs = {}
            for mode, outcome, reason in [("malformed-xml", HAS_FAILED, None)] + NAME_CASES:
                with self.subTest(misbehaviour=mode, command=command):
                    self.case("--state", "disconnected", "--connect-delay", "0", "--log-secrets")
                    self.start_gateway(session_cookies={"gwsess": COOKIE}, misbehave={"init": mode})
                    result, bound = self.run_command(command)
                    ended = time.time()
                    self.agent.stop()
                    self.gateway.stop()
                    log = self.log_text()[self.log_mark:]
                    # From the moment the gateway had its answer ready (not
                    # counting the time the peer takes to write it).
                    answered = [r["time"] for r in self.gateway.requests() if r.get("aggauth") == "init"]
                    self.assertTrue(answered, result)
                    runs[mode] = (ended - answered[-1], len(log.splitlines()))
                    if os.environ.get("VLM_E2E_OBSERVE"):
                        print("\n== %s / %s: %.1f s after the answer, %d log lines %r"
                              % (mode, command, runs[mode][0], runs[mode][1], result))
                    self.assertFault(result, command, outcome, bound)
                    if reason is None:
                        continue
                    self.assertEqual(1, log.count(reason), log[:3000])
                    seconds, lines = runs["malformed-xml"]
                    self.assertLess(runs[mode][0], seconds + NAMES_SECONDS, result)
                    self.assertLessEqual(runs[mode][1], lines + NAMES_LOG_LINES, log[:3000])


class Gateway(FaultTest):
    def test_misbehaviours(self):
        for name, settings, outcomes in GATEWAY_CASES:
            for command in GATEWAY_COMMANDS:
                with self.subTest(misbehaviour=name, command=command):
                    self.case("--state", "disconnected", "--connect-delay", "0", "--log-secrets")
                    self.start_gateway(session_cookies={"gwsess": COOKIE}, **settings)
                    result, bound = self.run_command(command)
                    self.agent.stop()
                    self.gateway.stop()
                    if os.environ.get("VLM_E2E_OBSERVE"):
                        print("\n== %s / %s: %r" % (name, command, result))
                    self.assertFault(result, command, outcomes.get(command, OK), bound)


# ---------------------------------------------------------------- pages asked again

KEEPS_ASKING = (FAILED_STATUS, re.escape("The secure gateway keeps asking and did not accept the answers."))
# A sign-on that goes well takes about a second here; a gateway that keeps
# asking is given up within a few.
ASKING_BOUND = 8

# (shape, gateway settings): what the gateway answers once the credentials
# are posted, instead of completing the sign-on.
ASKING_CASES = [
    ("the same form again, without an error", {"ask_again": "form"}),
    ("a page holding only the group list, again and again", {"ask_again": "groups"}),
    ("the form and the group page in turn", {"ask_again": "alternate"}),
    # One gateway under two host names: the credentials' post goes on to the
    # other name, which sends it back to the first.
    ("the post sent to the cluster's other host and back",
     {"misbehave": {"auth-reply": "cluster-redirect"}, "other_host": "localhost"}),
]

# (shape, gateway settings, extra connect words, outcome): pages after the
# credentials that nothing answers, neither the command line nor the client
# itself; the attempt ends at once with one line instead of waiting for an
# answer that never comes.
UNANSWERED_PAGES = [
    # The passcode pages take the password; the page that hands out a new PIN
    # holds only a message and a hidden field, and the client answers it by
    # itself only for a group the login form marks as a token group.
    ("token pages ending with a new PIN, for a group not marked as a token group",
     {"token_pages": ["next_passcode", "next_tokencode", "syspin"]}, [], HAS_FAILED),
    ("the same with a token group on the form, the other group chosen",
     {"token_groups": ["Tokens"], "token_pages": ["next_passcode", "next_tokencode", "syspin"]}, ["Staff"],
     HAS_FAILED),
]

# (road, gateway settings, extra connect words, documents answered: the
# login form and each page after it, the new PIN page answered by the
# client itself included).
ROADS = [
    ("plain form", {}, [], 1),
    ("banner", {"banner": "Authorised use only."}, [], 1),
    ("group change: the form again for the new group", {"form_per_group": True}, ["Contractors"], 2),
    ("token pages", {"token_groups": ["Tokens"], "token_pages": ["next_passcode", "next_tokencode", "syspin"]},
     ["Tokens"], 4),
    ("group change to the token group, then its token pages",
     {"form_per_group": True, "token_groups": ["Tokens"],
      "token_pages": ["next_passcode", "next_tokencode", "syspin"]}, ["Tokens"], 5),
]

# Gateway texts far beyond any real banner or message: 4 MiB, less room for
# the rest of the document (a gateway document may hold 4 MiB). The program
# prints at most 64 KiB of each, then a mark that says how much it left out.
HUGE_TEXT = (4 << 20) - (4 << 10)
TEXT_LIMIT = 64 << 10
CUT_MARK = re.compile(r" \[\.\.\. cut: \d+ more bytes\]$")
PRINTED_BOUND = 1 << 20
# (as abridged below: the line's start and end)
HUGE_ERROR = (FAILED_STATUS, r"Notice \(Error\): E+ .* E+ \[\.\.\. cut: \d+ more bytes\]")

# (shape, gateway settings, outcome, {start of the lines that carry the huge
# text: how many there are}).
HUGE_TEXTS = [
    # Six pages that differ (the program answers no more), then a seventh.
    ("six pages each with a 4 MiB message", {"ask_again": "form", "message_size": HUGE_TEXT}, KEEPS_ASKING,
     {"User Message: Please enter your username and password. [page ": 6}),
    ("a 4 MiB error text after the credentials",
     {"error": {"stage": "auth-reply", "id": "9", "text": "E" * HUGE_TEXT}}, HUGE_ERROR,
     {"User Message: E": 1, "Notice (Error): E": 1}),
]


def abridged(result):
    """The result with each long line shortened to its start and end, so that
    a failure's message stays readable."""
    lines = [line if len(line) <= 200 else "%s ...(%d characters)... %s" % (line[:80], len(line), line[-60:])
             for line in result.stdout.split("\n")]
    return Result("\n".join(lines), result.stderr, result.status, result.seconds)


class Asking(FaultTest):
    """A gateway that keeps asking after the credentials: the program answers
    no page twice, says so in one line and cancels the attempt (the gateway
    gets its logout); a page that nothing answers ends the attempt at once;
    the sign-ons that answer several pages still connect."""

    def connect_case(self, settings, *extra, limit):
        """Runs a connect against a gateway with these settings; the run is
        stopped (and the test fails) past `limit` seconds."""
        self.case("--state", "disconnected", "--connect-delay", "0", "--log-secrets")
        self.start_gateway(session_cookies={"gwsess": COOKIE}, **settings)
        bound = ATTACH_LIMIT + WAITS["connect"] + DETACH_LIMIT + SLACK
        try:
            result = self.run_program("connect", self.gateway.host, USER, PASSWORD, *extra, limit=limit)
        finally:
            self.agent.stop()
            self.gateway.stop()
        if os.environ.get("VLM_E2E_OBSERVE"):
            print("\n== %r %r" % (settings, result))
        return result, bound

    def test_gateway_that_keeps_asking(self):
        for shape, settings in ASKING_CASES:
            with self.subTest(shape=shape):
                result, bound = self.connect_case(settings, limit=ASKING_BOUND + 20)
                self.assertFault(result, "connect", KEEPS_ASKING, bound)
                self.assertLess(result.seconds, ASKING_BOUND, result)
                self.assertLessEqual(self.submitted_credentials(), 3, result)
                self.assertEqual(1, self.gateway.stages().count("logout"), result)
                self.assertEqual([], self.agent.received("STARTPARMS"), result)
                self.assertGatewayClean()

    def test_pages_nothing_answers_end_the_attempt(self):
        for shape, settings, extra, outcome in UNANSWERED_PAGES:
            with self.subTest(shape=shape):
                result, bound = self.connect_case(settings, *extra, limit=ASKING_BOUND + 20)
                self.assertFault(result, "connect", outcome, bound)
                self.assertLess(result.seconds, ASKING_BOUND, result)
                self.assertEqual([], self.agent.received("STARTPARMS"), result)
                # The page's text carries the new PIN (aggauth.py).
                self.assertNotIn("Your new PIN is", self.log_text()[self.log_mark:], result)
                self.assertGatewayClean()

    def test_sign_ons_of_several_pages_still_connect(self):
        for road, settings, extra, answered in ROADS:
            with self.subTest(road=road):
                result, bound = self.connect_case(settings, *extra, limit=ATTACH_LIMIT + WAITS["connect"] + 30)
                self.assertFault(result, "connect", OK, bound)
                self.assertEqual(answered, self.gateway.stages().count("auth-reply"), result)
                self.assertNotIn("logout", self.gateway.stages(), result)
                self.assertGatewayClean()

    def test_huge_gateway_texts_are_cut(self):
        for shape, settings, outcome, carriers in HUGE_TEXTS:
            with self.subTest(shape=shape):
                result, bound = self.connect_case(settings, limit=ATTACH_LIMIT + WAITS["connect"] + 30)
                brief = abridged(result)
                self.assertLess(len(result.stdout.encode("utf-8")), PRINTED_BOUND, brief)
                self.assertFault(brief, "connect", outcome, bound)
                lines = result.stdout.splitlines()
                for start, count in carriers.items():
                    carrying = [line for line in lines if line.startswith(start)]
                    self.assertEqual(count, len(carrying), brief)
                    for line in carrying:
                        self.assertRegex(line[-100:], CUT_MARK, brief)
                        self.assertLess(len(line), len(start) + TEXT_LIMIT + 40, brief)
                self.assertGatewayClean()


# ---------------------------------------------------------------- control characters in a peer's texts

# A text that would overwrite the line it is printed on (carriage return),
# clear the screen (C1 CSI) and set the window title (C1 OSC up to C1 ST),
# and how the program shows it: the controls as visible escapes.
CONTROL_TEXT = "Login failed.\r\u009b2J\u009d0;owned\u009cConnected."
CONTROL_SHOWN = "Login failed.\\x0D\\u009B2J\\u009D0;owned\\u009CConnected."
# The profile carries it as XML does (the carriage return as a character
# reference). The profile reader drops that carriage return (a text piece of
# its own, trimmed as white space): the C1 controls are what reach the line.
CONTROL_PROFILE = ('<?xml version="1.0" encoding="UTF-8"?>\n<QuarnVpnProfile><ClientInitialization/><ServerList>'
                   "<HostEntry><HostName>%s</HostName><HostAddress>corp.example.test</HostAddress></HostEntry>"
                   "</ServerList></QuarnVpnProfile>\n" % CONTROL_TEXT.replace("\r", "&#13;"))
CONTROL_HOST_SHOWN = CONTROL_SHOWN.replace("\\x0D", "")

# (carrier, command, gateway settings or None, what the output holds)
CONTROL_CASES = [
    ("first page's message", "connect", {"message": CONTROL_TEXT}, ["User Message: " + CONTROL_SHOWN + "\n"]),
    ("error text after the credentials", "connect",
     {"error": {"stage": "auth-reply", "id": "9", "text": CONTROL_TEXT}},
     ["Notice (Error): " + CONTROL_SHOWN + "\n", "User Message: " + CONTROL_SHOWN + "\n"]),
    ("group name", "showGroups", {"groups": ["Staff", CONTROL_TEXT]}, ["\n\t" + CONTROL_SHOWN + "\n"]),
    ("profile host name", "hosts", None, ["Host List:\n\t" + CONTROL_HOST_SHOWN + "\n\t\n"]),
    ("default host", "defaultHost", None, ["Default host: " + CONTROL_HOST_SHOWN + "\n"]),
]


def raw_controls(output):
    """The control characters but line feed and tab that the output holds as
    they are (C0, DEL, C1, and a byte 0x80-0x9F outside UTF-8), by offset."""
    text = output.decode("utf-8", errors="surrogateescape")
    found = []
    for at, char in enumerate(text):
        code = ord(char)
        if (code < 0x20 and char not in "\n\t") or 0x7F <= code <= 0x9F or 0xDC80 <= code <= 0xDC9F:
            found.append((at, "%#x" % (code & 0xFF if code >= 0xDC80 else code)))
    return found


class Controls(ConnectTest):
    """Texts of the gateway's and of a profile's choosing that hold control
    characters: the program writes none of them to the terminal as they
    are, and shows each as a visible escape."""

    def run_raw(self, *args, limit):
        """Runs the program; its output as bytes, as the terminal gets them."""
        began = time.monotonic()
        completed = subprocess.run([PROGRAM] + list(args), stdin=subprocess.DEVNULL, capture_output=True,
                                   env=self.environment(), timeout=limit)
        return Result(completed.stdout, completed.stderr.decode("utf-8", errors="replace"), completed.returncode,
                      time.monotonic() - began)

    def test_control_characters_of_peers_are_shown_as_escapes(self):
        with open(os.path.join(self.vpn, "profile", "controls.xml"), "w", encoding="utf-8") as handle:
            handle.write(CONTROL_PROFILE)
        user_preferences = os.path.join(self.home, ".vpn", ".tivarel")
        for carrier, command, settings, shown in CONTROL_CASES:
            with self.subTest(carrier=carrier):
                self.new_case()
                # No default host of the user's (a connect records its host):
                # the profile's host is the default.
                if os.path.exists(user_preferences):
                    os.remove(user_preferences)
                self.start_agent("--state", "disconnected", "--connect-delay", "0")
                self.gateway = self.start_gateway(**settings) if settings is not None else None
                host = self.gateway.host if self.gateway else ""
                args = {"connect": ["connect", host, USER, PASSWORD], "showGroups": ["showGroups", host]}.get(
                    command, [command])
                try:
                    result = self.run_raw(*args, limit=ATTACH_LIMIT + WAITS[command] + DETACH_LIMIT + SLACK + 30)
                finally:
                    self.agent.stop()
                    if self.gateway:
                        self.gateway.stop()
                if os.environ.get("VLM_E2E_OBSERVE"):
                    print("\n== %s: %r" % (carrier, result))
                self.assertSanitizerClean(result)
                self.assertEqual(0, result.status, result)
                self.assertEqual([], raw_controls(result.stdout), result)
                text = result.stdout.decode("utf-8")
                for part in shown:
                    self.assertIn(part, text, result)
                if self.gateway:
                    self.assertGatewayClean()


# ---------------------------------------------------------------- the agent going down or leaving

# A connect refused while the agent's tunnel goes down ends as a connect
# refused while one is up ("A VPN connection is already up."): status 0.
DISCONNECTING = (0, re.escape("The VPN connection is being disconnected; nothing was started."))
# A refusal comes at once; an agent that leaves during a disconnect is given
# up at the first reattach that fails, 2 s after the loss. Both well within
# a few seconds, process start and sanitizers included.
LEAVING_BOUND = 8


# What a connect or group list says when the agent's link is lost and the
# reattach fails while it is under way (status 0, as for the disconnect).
LOST_CONNECT = (FAILED_STATUS, re.escape("The link to the VPN service was lost before the tunnel was reported up."))
LOST_GROUPS = (FAILED_STATUS, re.escape("The link to the VPN service was lost before the group list arrived."))
# An agent that dies before answering the connect-host notification ends the
# request at once, with the warning that the host could not be contacted.
UNABLE = (FAILED_STATUS, re.escape("Notice (Warn): Unable to contact 127.0.0.1."))
LEAVING_LINE = re.compile(FAILURE_LINE.pattern[:-2] + r"|Notice \(Warn\): Unable to contact .*)$")
# The gateway's slow answers: the agent dies while it waits for them.
GATEWAY_DELAY = 5
# The reattach after a loss is tried 2 s later and fails at once; a few
# seconds of room for the program's start, exit and sanitizers beyond that,
# or beyond the slow answer that the request was waiting for.
AFTER_LOSS = 6

ATTACHING = ["--delay-id", "15=5"]
KILLED_ATTACHING = ("in", "STATE")

# Every command against every wait where the agent can leave (SIGKILL):
# (command, wait, agent options, gateway settings or None, when to kill it,
# outcome, most seconds or None for the command's bound, the gateway's
# requests afterwards or None). A kill is timed by a message the agent
# received ("in") or sent ("out"), or by a request the gateway received;
# "stop" after it stops the service in order instead of killing it. A
# wait named "over IPsec" connects to IPSEC_HOST. The profile commands never
# contact the agent (Agent class).
KILLED_AGENT = [
    ("state", "attach", ATTACHING, None, KILLED_ATTACHING, ATTACH, None, None),
    ("stats", "attach", ATTACHING, None, KILLED_ATTACHING, ATTACH, None, None),
    ("disconnect", "attach", ATTACHING, None, KILLED_ATTACHING, ATTACH, None, None),
    ("disconnect", "the tunnel going down", ["--disconnect-delay", "8"], None, ("in", "CMD_DISCONNECT"),
     LINK_LOST_OUTCOME, None, None),
    ("connect", "attach", ATTACHING, {}, KILLED_ATTACHING, ATTACH, None, []),
    ("connect", "the host's answer", ["--delay-id", "23=5"], {}, ("in", "NAPT_CONNECT_HOST"), UNABLE,
     AFTER_LOSS, []),
    ("connect", "the gateway's first answer", [], {"misbehave": {"init": "slow:%d" % GATEWAY_DELAY}},
     ("gateway", "init"), LOST_CONNECT, GATEWAY_DELAY + AFTER_LOSS, ["init", "logout"]),
    ("connect", "the gateway's answer to the credentials", [],
     {"misbehave": {"auth-reply": "slow:%d" % GATEWAY_DELAY}}, ("gateway", "auth-reply"), LOST_CONNECT,
     GATEWAY_DELAY + AFTER_LOSS, ["init", "auth-reply", "logout"]),
    # Told the host, the agent dies once its answer is on its way, and the
    # gateway answers at once: the sign-on may be done before the reattach
    # fails (the start parameters then fail), or not (the link's line).
    ("connect", "the sign-on, the host told", ["--connect-delay", "5"], {}, ("out", "NAPT_CONNECT_HOST"),
     [NOT_ESTABLISHED, LOST_CONNECT], None, None),
    # Handed the tunnel, it was to connect 5 s later.
    ("connect", "the tunnel", ["--connect-delay", "5"], {}, ("in", "STARTPARMS"), NOT_ESTABLISHED, None, None),
    # Over IPsec the agent holds the start parameters before any page.
    ("connect", "the pages relayed over IPsec", ["--connect-delay", "5"], {}, ("in", "STARTPARMS"), LOST_CONNECT,
     AFTER_LOSS, []),
    ("showGroups", "attach", ATTACHING, {}, KILLED_ATTACHING, ATTACH, None, []),
    ("showGroups", "the host's answer", ["--delay-id", "23=5"], {}, ("in", "NAPT_CONNECT_HOST"), UNABLE,
     AFTER_LOSS, []),
    ("showGroups", "the gateway's first answer", [], {"misbehave": {"init": "slow:%d" % GATEWAY_DELAY}},
     ("gateway", "init"), LOST_GROUPS, GATEWAY_DELAY + AFTER_LOSS, ["init", "logout"]),
    # The service stopped in order (its closing message sent) is lost alike.
    ("connect", "the gateway's first answer, the service stopped", [],
     {"misbehave": {"init": "slow:%d" % GATEWAY_DELAY}}, ("gateway", "init", "stop"), LOST_CONNECT,
     GATEWAY_DELAY + AFTER_LOSS, ["init", "logout"]),
]


class Leaving(FaultTest):
    """The agent's tunnel is going down when a connect or group list is
    asked for: one line says that nothing was started, at once, and the
    gateway is not contacted. The agent leaves (or dies) while a command
    waits on it: the command ends within a few seconds of the loss or of the
    answer it waited for, with one line that says what went wrong; a
    connect or group list under way logs the gateway's session out and hands
    nothing to an agent."""

    def assertLeft(self, result, command, outcome, bound):
        self.assertFault(result, command, outcome, bound)
        self.assertLess(result.seconds, LEAVING_BOUND, result)

    def test_connect_while_the_tunnel_goes_down(self):
        for command in GATEWAY_COMMANDS:
            with self.subTest(command=command):
                self.case("--state", "disconnecting", "--log-secrets")
                self.start_gateway(session_cookies={"gwsess": COOKIE})
                result, bound = self.run_command(command)
                self.agent.stop()
                self.gateway.stop()
                if os.environ.get("VLM_E2E_OBSERVE"):
                    print("\n== disconnecting / %s: %r" % (command, result))
                self.assertLeft(result, command, DISCONNECTING, bound)
                self.assertEqual([], self.gateway.requests(), result)
                self.assertEqual([], self.agent.received("NAPT_CONNECT_HOST"), result)

    def test_agent_leaves_during_a_disconnect(self):
        for start in ("connected", "reconnecting"):
            with self.subTest(state=start):
                self.case("--state", start, "--misbehave", "leave-on-disconnect")
                result, bound = self.run_command("disconnect")
                self.agent.stop()
                if os.environ.get("VLM_E2E_OBSERVE"):
                    print("\n== leaving / %s: %r" % (start, result))
                self.assertLeft(result, "disconnect", LINK_LOST_OUTCOME, bound)
                self.assertEqual(1, len(self.agent.received("CMD_DISCONNECT")), result)

    def test_agent_killed_at_every_wait(self):
        for command, wait, options, gateway, (where, what, *how), outcome, within, requests in KILLED_AGENT:
            with self.subTest(command=command, wait=wait):
                agent = self.case("--state", START_STATE.get(command, "disconnected"), "--log-secrets", *options)
                if gateway is not None:
                    self.start_gateway(session_cookies={"gwsess": COOKIE}, **gateway)
                host, profile = None, os.path.join(self.vpn, "profile", "ipsec.xml")
                if "over IPsec" in wait:
                    host = IPSEC_HOST
                    with open(profile, "w") as handle:
                        handle.write(ipsec_profile(self.gateway.host))

                def sign():
                    if where == "gateway":
                        return what in self.gateway.stages()
                    return [r for r in agent.records() if r.get("dir") == where and r.get("name") == what]

                def kill(process):
                    self.assertTrue(wait_for(sign, limit=60), agent.records())
                    if how == ["stop"]:
                        agent.command("stop")
                    else:
                        agent.process.send_signal(signal.SIGKILL)
                    agent.process.wait()

                try:
                    result, bound = self.run_command(command, during=kill, host=host)
                finally:
                    if host:
                        os.remove(profile)
                if self.gateway:
                    self.gateway.stop()
                if os.environ.get("VLM_E2E_OBSERVE"):
                    print("\n== killed / %s / %s: %r" % (command, wait, result))
                self.assertFault(result, command, outcome, bound, LEAVING_LINE)
                if within is not None:
                    self.assertLess(result.seconds, within, result)
                if requests is not None:
                    self.assertEqual(requests, self.gateway.stages(), result)
                    self.assertGatewayClean()
                if outcome in (LOST_CONNECT, LOST_GROUPS):
                    if not host:
                        # Over IPsec the agent held them before any page.
                        self.assertEqual([], agent.received("STARTPARMS"), result)
                    # Afterwards the state is what the agent reports.
                    self.case("--state", "disconnected")
                    after, _ = self.run_command("state")
                    self.agent.stop()
                    self.assertIn("Tunnel down", after.stdout.splitlines(), after)


if __name__ == "__main__":
    unittest.main()
