"""End-to-end tests of the command-line program: each command's output and
exit status, and that every command ends within the program's bounds
whatever the agent service does."""

import os
import re
import time
import unittest

from e2e_support import (ATTACH_FAILED, ATTACH_LIMIT, ATTRIBUTES_REFUSED, CALL_GRACE, DETACH_LIMIT,
                         DISCONNECT_WAIT, DOCTYPE_REFUSED, STATE_WAIT, USAGE, ProgramTest)


# Far above what a profile command needs, far below what an expanding
# entity would take.
PROFILE_MEMORY_LIMIT_MB = 1024
# Far above what a profile command logs when one profile is refused.
PROFILE_LOG_LINES = 60
# What is logged for a document of too many distinct names, and for an XML
# file larger than any document the program reads.
NAMES_REFUSED = "XML document refused: it uses more than 4096 distinct names"
FILE_SIZE_REFUSED = "XML document refused: its file is larger than 4 MiB"

# Command lines that name no command the program runs: the usage text and
# status 0, whether or not the agent service runs.
NO_COMMAND = [["--help"], [], ["frobnicate"], ["connect", "host.example.test", "user"], ["showGroups"]]


class Usage(ProgramTest):
    def test_no_arguments_prints_usage_without_attaching(self):
        self.assertRun(self.run_program(), USAGE)

    def test_no_command_prints_usage_with_or_without_the_agent(self):
        for agent in (False, True):
            if agent:
                self.start_agent("--state", "disconnected")
            for args in NO_COMMAND:
                with self.subTest(agent=agent, args=args):
                    self.assertRun(self.run_program(*args), USAGE)

    def test_wrong_words_attach_then_print_usage(self):
        self.start_agent("--state", "disconnected")
        for args in (["frobnicate"], ["connect", "host.example.test", "user"], ["showGroups"],
                     ["showGroups", "a", "b"]):
            with self.subTest(args=args):
                self.assertRun(self.run_program(*args), USAGE)
        self.assertGreaterEqual(len([r for r in self.agent.records() if r.get("event") == "negotiated"]), 4)


class Hosts(ProgramTest):
    def test_host_list_by_profile_count(self):
        cases = [
            ([], "Host List:\n\t\n"),
            ([("one.xml", ["Alpha"])], "Host List:\n\tAlpha\n\t\n"),
            ([("a.xml", ["Alpha"]), ("b.xml", ["Beta"])], "Host List:\n\tAlpha\n\tBeta\n\t\n"),
        ]
        for profiles, expected in cases:
            with self.subTest(profiles=profiles):
                for name in os.listdir(os.path.join(self.vpn, "profile")):
                    os.remove(os.path.join(self.vpn, "profile", name))
                for name, hosts in profiles:
                    self.write_profile(name, *hosts)
                result = self.run_program("hosts", "ignored", "words")
                # The merged host list of several profiles has no fixed
                # order across files: compare the lines as a set there.
                if len(profiles) > 1:
                    self.assertEqual(sorted(expected.split("\n")), sorted(result.stdout.split("\n")), result)
                    self.assertTrue(result.stdout.startswith("Host List:\n\t"), result)
                    self.assertTrue(result.stdout.endswith("\n\t\n"), result)
                    self.assertEqual(0, result.status, result)
                else:
                    self.assertRun(result, expected)

    def test_default_host(self):
        self.assertRun(self.run_program("defaultHost"), "Default host: \n")
        self.write_profile("a.xml", "Alpha", "Beta")
        self.assertRun(self.run_program("defaultHost"), "Default host: Alpha\n")
        self.write_user_preferences("Beta")
        self.assertRun(self.run_program("defaultHost"), "Default host: Beta\n")

    def list_hosts_beside_refused(self, name, declaration, entry, host):
        """Lists the hosts of a good profile and of one (name) that is
        refused: its host entry (opened by entry) under the declaration.
        Returns the run and what it logged."""
        for old in os.listdir(os.path.join(self.vpn, "profile")):
            os.remove(os.path.join(self.vpn, "profile", old))
        open(self.syslog, "w").close()
        self.write_profile("good.xml", "Alpha")
        path = os.path.join(self.vpn, "profile", name)
        with open(path, "w") as handle:
            handle.write('<?xml version="1.0" encoding="UTF-8"?>\n%s'
                         "<QuarnVpnProfile><ClientInitialization/><ServerList>%s"
                         "<HostName>%s</HostName><HostAddress>corp.example.test</HostAddress>"
                         "</HostEntry></ServerList></QuarnVpnProfile>\n" % (declaration, entry, host))
        result = self.run_program("hosts", memory_limit_mb=PROFILE_MEMORY_LIMIT_MB)
        self.assertRun(result, "Host List:\n\tAlpha\n\t\n")
        log = self.log_text()
        self.assertIn("Unable to parse the profile (%s)" % path, log)
        return result, log

    def test_profile_declaring_a_document_type_is_refused(self):
        # A declared entity would be replayed into the host name, and one of
        # 50,000 characters referenced 50,000 times (a 200 KB file) would
        # grow to gigabytes; either profile is refused and the others listed.
        cases = [
            ("entity.xml", '[<!ENTITY in "INTERNAL">]', "Corp &in;"),
            ("blow-up.xml", '[<!ENTITY w "%s">]' % ("x" * 50000), "&w;" * 50000),
            ("external.xml", 'SYSTEM "profile.dtd"', "External"),
        ]
        for name, declaration, host in cases:
            with self.subTest(profile=name):
                result, log = self.list_hosts_beside_refused(
                    name, "<!DOCTYPE QuarnVpnProfile %s>\n" % declaration, "<HostEntry>", host)
                self.assertLess(result.seconds, 30, result)
                self.assertIn(DOCTYPE_REFUSED, log)

    def test_costly_profile_is_refused_quickly_with_a_few_log_lines(self):
        # 150,000 attributes on one element would hold the parse for half a
        # minute; 1 MiB of undeclared entity references would write a few
        # hundred thousand log lines on every run.
        cases = [
            ("attributes.xml", "<HostEntry%s>" % "".join(' a%d="%d"' % (i, i) for i in range(150000)),
             "Corp", ATTRIBUTES_REFUSED),
            ("entities.xml", "<HostEntry>", "Corp" + "&e;" * 350000, "xml errorCB: Entity 'e' not defined"),
        ]
        for name, entry, host, reason in cases:
            with self.subTest(profile=name):
                result, log = self.list_hosts_beside_refused(name, "", entry, host)
                self.assertLess(result.seconds, 10, result)
                self.assertIn(reason, log)
                self.assertLessEqual(log.count("xml errorCB"), 6, log[:3000])
                self.assertLessEqual(len(log.splitlines()), PROFILE_LOG_LINES, log[:3000])

    def test_profiles_of_many_names_are_refused_quickly(self):
        # Distinct element names cost the XML library more with each new
        # one: a profile of 4 MiB of them held every hosts command for
        # seconds, one of 16 MiB for more than a minute. Each is refused
        # about as fast as a profile refused at its first line, with as many
        # log lines give or take a few. The bound is twice that run's time
        # and two seconds: beside the other test classes on two cores, one
        # run of the same work takes up to twice as long as another.
        def names(size):
            out, length, count = [], 0, 0
            while length < size:
                out.append("<n%d/>" % count)
                length += len(out[-1])
                count += 1
            return "".join(out)

        reference, reference_log = self.list_hosts_beside_refused(
            "doctype.xml", "<!DOCTYPE QuarnVpnProfile>\n", "<HostEntry>", "Corp")
        cases = [
            ("4 MiB", names((4 << 20) - 4096), NAMES_REFUSED),
            ("16 MiB", names(16 << 20), FILE_SIZE_REFUSED),
        ]
        for size, filler, reason in cases:
            with self.subTest(size=size):
                result, log = self.list_hosts_beside_refused("names.xml", "", filler + "<HostEntry>", "Corp")
                self.assertEqual(1, log.count(reason), log[:3000])
                self.assertLess(result.seconds, 2 * reference.seconds + 2,
                                "%r\nreference: %r" % (result, reference))
                self.assertLessEqual(len(log.splitlines()), len(reference_log.splitlines()) + 5, log[:3000])

    def test_profile_commands_need_no_agent(self):
        self.write_profile("a.xml", "Alpha")
        self.assertRun(self.run_program("hosts"), "Host List:\n\tAlpha\n\t\n")


STATE_LINE = re.compile(r"^Current State \((\d)\): (.*)$")
NOTICE_LINE = re.compile(r"^Notice \((Error|Warn|Info|Unknown)\): (.*)$")


class Commands(ProgramTest):
    """The commands that attach, against an agent whose tunnel is down or up.
    Besides the command's own lines the program prints every state and
    notice callback that the API delivers while it waits."""

    def callback_lines(self, result, lines):
        states = []
        for line in lines:
            match = STATE_LINE.match(line)
            if match:
                states.append((int(match.group(1)), match.group(2)))
            else:
                self.assertRegex(line, NOTICE_LINE, result)
        return states

    def test_state(self):
        cases = [
            (["--state", "disconnected"], "Tunnel down", (4, "Disconnected")),
            (["--state", "connected", "--sg-host", "vpn.example.test"], "Tunnel up", (1, "Connected")),
        ]
        for options, first, last_state in cases:
            with self.subTest(first=first):
                agent = self.start_agent(*options)
                result = self.run_program("state")
                agent.stop()
                self.assertEqual(0, result.status, result)
                self.assertSanitizerClean(result)
                lines = result.stdout.splitlines()
                self.assertEqual(first, lines[0], result)
                states = self.callback_lines(result, lines[1:])
                self.assertTrue(states, result)
                self.assertEqual(last_state, states[-1], result)

    def test_state_beside_a_program_holding_the_principal_role(self):
        # A first program keeps the agent's principal role (its disconnect
        # is never carried out); a second one is granted the diminished
        # message set, which still serves state, and must not report the
        # service as unreachable.
        agent = self.start_agent("--state", "connected", "--sg-host", "vpn.example.test",
                                 "--misbehave", "no-answer=11", "--misbehave-connections", "0")
        holder = self.start("disconnect")
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        deadline = time.monotonic() + ATTACH_LIMIT
        while time.monotonic() < deadline and not any(
                r.get("event") == "negotiated" for r in agent.records()):
            time.sleep(0.05)
        result = self.run_program("state")
        self.assertEqual(0, result.status, result)
        self.assertSanitizerClean(result)
        self.assertEqual("Tunnel up", result.stdout.splitlines()[0], result)
        granted = [r["detail"]["granted"] for r in agent.records() if r.get("event") == "negotiated"]
        self.assertEqual([5405, 1305], granted[:2])

    def test_stats_with_the_tunnel_down(self):
        self.start_agent("--state", "disconnected")
        self.assertRun(self.run_program("stats"), "Tunnel not up, no stats to print.\n")

    def test_stats_with_the_tunnel_up(self):
        # Statistics and session information reach the API before the agent
        # answers the state request, so that the first statistics callback
        # carries them: sent right after the key exchange, ahead of that
        # answer. (The session information the program asks for on seeing
        # Connected can come after the command reads its statistics.)
        self.start_agent("--state", "connected", "--sg-host", "vpn.example.test", "--tunneling-mode", "0",
                         "--stats-interval", "0.2", "--delay-id", "15=0.6",
                         "--after-key-exchange", "stats", "--after-key-exchange", "session-info")
        result = self.run_program("stats")
        self.assertEqual(0, result.status, result)
        self.assertSanitizerClean(result)
        before, marker, stats = result.stdout.partition("VPN Stats:")
        self.assertEqual("VPN Stats:", marker, result)
        self.callback_lines(result, before.splitlines())
        self.assertTrue(stats.endswith("\n"), result)
        fields = stats[:-1].split("\n\t")
        self.assertEqual("", fields[0], result)
        expected = [("Connection State: ", "Connected"),
                    ("Connection Mode (IPv4):", "Tunnel All Traffic"),
                    ("Time Connected: ", r"\d\d:\d\d:\d\d"),
                    ("Bytes Sent: ", "1000"),
                    ("Bytes Received: ", "2000"),
                    ("Protocol Cipher: ", r"\S+"),
                    ("Protocol: ", r"\S+"),
                    ("Protocol Compression: ", r"\S+")]
        self.assertEqual(len(expected), len(fields) - 1, result)
        for (label, value), field in zip(expected, fields[1:]):
            with self.subTest(label=label):
                self.assertTrue(field.startswith(label), field)
                self.assertRegex(field[len(label):], "^" + value + "$")

    def test_disconnect_from_connected(self):
        self.start_agent("--state", "connected", "--sg-host", "vpn.example.test")
        result = self.run_program("disconnect")
        self.assertEqual(0, result.status, result)
        self.assertSanitizerClean(result)
        states = self.callback_lines(result, result.stdout.splitlines())
        self.assertIn(3, [s for s, _ in states], result)
        self.assertEqual((4, "Disconnected"), states[-1], result)
        self.assertEqual(1, len(self.agent.received("CMD_DISCONNECT")), result)

    def test_disconnect_with_the_tunnel_down_ends_at_once(self):
        self.start_agent("--state", "disconnected")
        result = self.run_program("disconnect")
        self.assertEqual(0, result.status, result)
        self.assertSanitizerClean(result)
        states = self.callback_lines(result, result.stdout.splitlines())
        self.assertEqual((4, "Disconnected"), states[-1], result)
        # Well below the program's disconnect wait: the margin is for a
        # sanitized start-up on a loaded machine.
        self.assertLess(result.seconds, DISCONNECT_WAIT * 2 / 3, result)


class Unreachable(ProgramTest):
    def test_no_agent_is_reported_with_status_1(self):
        for command in ("state", "stats", "disconnect"):
            with self.subTest(command=command):
                result = self.run_program(command)
                self.assertRun(result, ATTACH_FAILED, status=1)
                self.assertLess(result.seconds, ATTACH_LIMIT + DETACH_LIMIT, result)


# Every misbehaviour of the simulated agent: the "state" command still ends
# within the program's bounds, with one of the answers it may give.
MISBEHAVIOURS = [
    "garbage-after-attach",
    "close-mid-message",
    "no-state-answer",
    "oversized-length",
    "drop-link-after=1s",
    "drop-link-after=2",
    "no-key-exchange",
    "wrong-key-scope",
    "no-close-on-closing",
    "no-answer=15",
    "oversized-stats",
]
BOUND = ATTACH_LIMIT + STATE_WAIT + CALL_GRACE + DETACH_LIMIT + 5
GAVE_UP = re.compile(r"No answer from the VPN service within \d+ seconds, giving up\.\n$")


class Misbehaviour(ProgramTest):
    def test_state_ends_whatever_the_agent_does(self):
        for misbehaviour in MISBEHAVIOURS:
            with self.subTest(misbehave=misbehaviour):
                agent = self.start_agent("--state", "disconnected", "--misbehave", misbehaviour,
                                         "--misbehave-connections", "0")
                result = self.run_program("state", limit=BOUND + 30)
                agent.stop()
                self.assertLess(result.seconds, BOUND, result)
                self.assertSanitizerClean(result)
                out = result.stdout
                if result.status == 0:
                    # Answered: the tunnel line, then at least one state callback.
                    self.assertRegex(out, r"^Tunnel (up|down)\n", result)
                    self.assertRegex(out, r"(?m)^Current State \(\d\): ", result)
                else:
                    self.assertEqual(1, result.status, result)
                    self.assertTrue(out.endswith(ATTACH_FAILED) or GAVE_UP.search(out), result)

    def test_disconnect_ignored_by_the_agent_gives_up_after_its_bound(self):
        # The agent never carries out the disconnect command: the states
        # queued before the request (the attach's initial one among them)
        # must not end the wait; the program gives up and says so.
        self.start_agent("--state", "connected", "--misbehave", "no-answer=11", "--misbehave-connections", "0")
        result = self.run_program("disconnect", limit=DISCONNECT_WAIT + BOUND)
        self.assertSanitizerClean(result)
        self.assertEqual(1, result.status, result)
        self.assertRegex(result.stdout, GAVE_UP, result)
        self.assertGreaterEqual(result.seconds, DISCONNECT_WAIT, result)
        self.assertLess(result.seconds, DISCONNECT_WAIT + CALL_GRACE + DETACH_LIMIT, result)

    def test_stats_when_the_agent_drops_statistics(self):
        self.start_agent("--state", "connected", "--misbehave", "no-answer=4", "--misbehave-connections", "0")
        result = self.run_program("stats", limit=BOUND + 30)
        self.assertSanitizerClean(result)
        self.assertLess(result.seconds, BOUND, result)
        if result.status == 0:
            self.assertIn("VPN Stats:", result.stdout, result)
        else:
            self.assertEqual(1, result.status, result)
            self.assertTrue(result.stdout.endswith(ATTACH_FAILED) or GAVE_UP.search(result.stdout), result)


SECRET = "Pw-e2e-4f7c1d"


class Secrets(ProgramTest):
    def test_password_leaves_the_arguments_and_the_log(self):
        agent = self.start_agent("--state", "disconnected", "--log-secrets")
        process = self.start("connect", "127.0.0.1", "e2e-user", SECRET, "Staff")
        try:
            # The API logs its start once main runs, after the password has
            # left the arguments (until then they are the exec's).
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and process.poll() is None and "Initializing internals of zevoze" not in self.log_text():
                time.sleep(0.05)
            self.assertIn("Initializing internals of zevoze", self.log_text())
            with open("/proc/%d/cmdline" % process.pid, "rb") as handle:
                arguments = handle.read()
            self.assertIn(b"e2e-user", arguments)
            self.assertNotIn(SECRET.encode(), arguments)
        finally:
            process.kill()
            process.communicate()
        agent.stop()
        log = self.log_text()
        self.assertTrue(log, "the program logged nothing")
        self.assertNotIn(SECRET, log)
        # Whatever the client sent the agent as a secret (cookies, tokens,
        # keys) is never in the program's own log.
        for record in agent.records():
            for value in (record.get("secrets") or {}).values():
                for text in (value if isinstance(value, list) else [value]):
                    if isinstance(text, str) and len(text) >= 6:
                        self.assertNotIn(text, log)

    def test_state_run_logs_no_key_material(self):
        agent = self.start_agent("--state", "connected", "--log-secrets")
        result = self.run_program("stats")
        self.assertEqual(0, result.status, result)
        log = self.log_text()
        self.assertTrue(log, "the program logged nothing")
        for record in agent.records():
            for value in (record.get("secrets") or {}).values():
                for text in (value if isinstance(value, list) else [value]):
                    if isinstance(text, str) and len(text) >= 6:
                        self.assertNotIn(text, log)


if __name__ == "__main__":
    unittest.main()
