"""End-to-end tests of the command-line program: each command's output and
exit status, and that every command ends within the program's bounds
whatever the agent service does."""

import os
import re
import time
import unittest

from e2e_support import (ATTACH_FAILED, ATTACH_LIMIT, CALL_GRACE, DETACH_LIMIT, STATE_WAIT, USAGE,
                         ProgramTest)


class Usage(ProgramTest):
    def test_no_arguments_prints_usage_without_attaching(self):
        self.assertRun(self.run_program(), USAGE)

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
                self.assertRun(self.run_program("hosts", "ignored", "words"), expected)

    def test_default_host(self):
        self.assertRun(self.run_program("defaultHost"), "Default host: \n")
        self.write_profile("a.xml", "Alpha", "Beta")
        self.assertRun(self.run_program("defaultHost"), "Default host: Alpha\n")
        self.write_user_preferences("Beta")
        self.assertRun(self.run_program("defaultHost"), "Default host: Beta\n")

    def test_profile_commands_need_no_agent(self):
        self.write_profile("a.xml", "Alpha")
        self.assertRun(self.run_program("hosts"), "Host List:\n\tAlpha\n\t\n")


class Commands(ProgramTest):
    def test_state_with_the_tunnel_down(self):
        self.start_agent("--state", "disconnected")
        result = self.run_program("state")
        self.assertRun(result, "Tunnel down\nCurrent State (4): Disconnected\n")

    def test_state_with_the_tunnel_up(self):
        self.start_agent("--state", "connected", "--sg-host", "vpn.example.test")
        result = self.run_program("state")
        self.assertEqual(0, result.status, result)
        lines = result.stdout.splitlines()
        self.assertEqual("Tunnel up", lines[0], result)
        self.assertRegex(lines[1], r"^Current State \(1\): Connected", result)
        self.assertEqual(2, len(lines), result)

    def test_stats_with_the_tunnel_down(self):
        self.start_agent("--state", "disconnected")
        self.assertRun(self.run_program("stats"), "Tunnel not up, no stats to print.\n")
        self.assertEqual([], self.agent.received("STATISTICS"))

    def test_stats_with_the_tunnel_up(self):
        self.start_agent("--state", "connected", "--sg-host", "vpn.example.test", "--tunneling-mode", "0")
        result = self.run_program("stats")
        self.assertEqual(0, result.status, result)
        self.assertSanitizerClean(result)
        self.assertTrue(result.stdout.startswith("VPN Stats:\n\t"), result)
        fields = result.stdout[len("VPN Stats:"):].rstrip("\n").split("\n\t")
        self.assertEqual("", fields[0], result)
        fields = fields[1:]
        labels = [("Connection State: ", r"Connected"),
                  ("Connection Mode (IPv4):", r".+"),
                  ("Time Connected: ", r"\d+:\d\d:\d\d"),
                  ("Bytes Sent: ", r"1000"),
                  ("Bytes Received: ", r"2000")]
        self.assertGreaterEqual(len(fields), len(labels), result)
        for (label, value), field in zip(labels, fields):
            with self.subTest(label=label):
                self.assertTrue(field.startswith(label), field)
                self.assertRegex(field[len(label):], "^" + value + "$")
        for field in fields[len(labels):]:
            self.assertRegex(field, r"^(Protocol Cipher: |Protocol: |Protocol Compression: )")

    def test_disconnect_from_connected(self):
        self.start_agent("--state", "connected", "--sg-host", "vpn.example.test")
        result = self.run_program("disconnect")
        self.assertEqual(0, result.status, result)
        self.assertSanitizerClean(result)
        states = re.findall(r"^Current State \((\d)\): ", result.stdout, re.M)
        self.assertEqual("4", states[-1], result)
        self.assertTrue(result.stdout.endswith("Current State (4): Disconnected\n"), result)
        self.assertTrue(self.agent.received("CMD_DISCONNECT"), [r.get("name") for r in self.agent.records()])


class Unreachable(ProgramTest):
    def test_no_agent_is_reported_with_status_1(self):
        for command in ("state", "stats", "disconnect", "frobnicate"):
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
                answered = re.fullmatch(r"Tunnel down\n(Notice \(\w+\): .*\n)*Current State \(\d\): .*\n", out)
                refused = out.endswith(ATTACH_FAILED)
                gave_up = GAVE_UP.search(out) is not None
                self.assertTrue(answered or refused or gave_up, result)
                self.assertEqual(0 if answered else 1, result.status, result)

    def test_stats_and_disconnect_end_when_the_agent_goes_quiet(self):
        for command, options in (("stats", ["--state", "connected", "--misbehave", "no-answer=4"]),
                                 ("disconnect", ["--state", "connected", "--misbehave", "no-answer=11"])):
            with self.subTest(command=command):
                agent = self.start_agent(*options, "--misbehave-connections", "0")
                result = self.run_program(command, limit=BOUND + 60)
                agent.stop()
                self.assertSanitizerClean(result)
                self.assertIn(result.status, (0, 1), result)
                if result.status == 1:
                    self.assertTrue(GAVE_UP.search(result.stdout) or result.stdout.endswith(ATTACH_FAILED),
                                    result)


SECRET = "Pw-e2e-4f7c1d"


class Secrets(ProgramTest):
    def test_password_leaves_the_arguments_and_the_log(self):
        agent = self.start_agent("--state", "disconnected", "--log-secrets")
        process = self.start("connect", "127.0.0.1", "e2e-user", SECRET, "Staff")
        try:
            arguments = b""
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and process.poll() is None:
                try:
                    with open("/proc/%d/cmdline" % process.pid, "rb") as handle:
                        arguments = handle.read()
                except FileNotFoundError:
                    break
                if b"e2e-user" in arguments:
                    break
                time.sleep(0.05)
            time.sleep(1)
            try:
                with open("/proc/%d/cmdline" % process.pid, "rb") as handle:
                    arguments = handle.read()
            except FileNotFoundError:
                pass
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
