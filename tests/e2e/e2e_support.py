"""Support for the end-to-end tests: runs the program `velmora` as a child
process against the simulated agent service (tests/peers/agent.py) on the
fixed agent port, with HOME pointed at a temporary folder, the test install
root of the build, and the program's syslog entries captured into a file
(see e2e_preload.c)."""

import functools
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

AGENT_PORT = 29754

PROGRAM = os.environ.get("VLM_E2E_PROGRAM", "")
PRELOAD = os.environ.get("VLM_E2E_PRELOAD", "")
INSTALL_ROOT = os.environ.get("VLM_E2E_INSTALL_ROOT", "")
AGENT = os.environ.get("VLM_E2E_AGENT",
                       os.path.join(os.path.dirname(__file__), "..", "peers", "agent.py"))

# Bounds of the program (src/cli/CLIClientMain.cpp), in seconds.
ATTACH_LIMIT = 10
STATE_WAIT = 10
STATS_WAIT = 10
DISCONNECT_WAIT = 30
DETACH_LIMIT = 15
CALL_GRACE = 10

USAGE = ("usage: example [connect <host> <username> <pswd>, disconnect, stats, state, hosts, "
         "defaultHost, showGroups <host>]\n")
ATTACH_FAILED = "Failed to contact vpn service, check log\n"
# What is logged for an XML document refused before it is read.
DOCTYPE_REFUSED = "document type declarations (DOCTYPE) are not accepted"
ATTRIBUTES_REFUSED = "XML document refused: an element carries more than 256 attributes"


def configured():
    """Why the tests cannot run here, or None."""
    if not PROGRAM or not os.access(PROGRAM, os.X_OK):
        return "the program is not built (VLM_E2E_PROGRAM)"
    root = os.path.realpath(INSTALL_ROOT) if INSTALL_ROOT else ""
    if not root or root.startswith("/opt/"):
        return "no test install root (VLM_E2E_INSTALL_ROOT must be inside the build folder)"
    return None


@functools.lru_cache(maxsize=None)
def program_sanitizer():
    """"asan" or "tsan" when the program under test carries AddressSanitizer
    or ThreadSanitizer, else None."""
    try:
        with open(PROGRAM, "rb") as handle:
            image = handle.read()
    except OSError:
        return None
    if b"__asan_init" in image:
        return "asan"
    if b"__tsan_init" in image:
        return "tsan"
    return None


def program_is_sanitized():
    """True when the program under test carries AddressSanitizer."""
    return program_sanitizer() == "asan"


class Result:
    def __init__(self, stdout, stderr, status, seconds):
        self.stdout = stdout
        self.stderr = stderr
        self.status = status
        self.seconds = seconds

    def __repr__(self):
        return "status %s after %.1f s\nstdout:\n%s\nstderr:\n%s" % (
            self.status, self.seconds, self.stdout, self.stderr)


class Agent:
    """The simulated agent service on the fixed port; always stopped."""

    def __init__(self, folder, *options):
        self.log = os.path.join(folder, "agent.jsonl")
        self.process = subprocess.Popen(
            [sys.executable, AGENT, "--port", str(AGENT_PORT), "--log", self.log,
             "--max-runtime", "240"] + list(options),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("PORT "):
            self.stop()
            raise RuntimeError("agent did not start: %r %s" % (line, self.process.stderr.read()))

    def command(self, text):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()

    def records(self):
        try:
            with open(self.log) as handle:
                return [json.loads(line) for line in handle if line.strip()]
        except FileNotFoundError:
            return []

    def received(self, name):
        return [r for r in self.records() if r.get("dir") == "in" and r.get("name") == name]

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            try:
                stream.close()
            except OSError:
                pass


class ProgramTest(unittest.TestCase):
    """Fixture: temporary HOME and syslog capture, a clean vpn folder in the
    test install root, and helpers to run the program and the agent."""

    def setUp(self):
        reason = configured()
        if reason:
            self.skipTest(reason)
        self.folder = tempfile.mkdtemp(prefix="vlm-e2e-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.home = os.path.join(self.folder, "home")
        os.makedirs(self.home)
        self.syslog = os.path.join(self.folder, "syslog.txt")
        self.vpn = os.path.join(INSTALL_ROOT, "vpn")
        shutil.rmtree(self.vpn, ignore_errors=True)
        os.makedirs(os.path.join(self.vpn, "profile"))
        self.addCleanup(shutil.rmtree, self.vpn, ignore_errors=True)
        self.agent = None

    def start_agent(self, *options):
        self.agent = Agent(self.folder, *options)
        self.addCleanup(self.agent.stop)
        return self.agent

    def environment(self):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "LANG": "C",
            "VLM_E2E_SYSLOG_FILE": self.syslog,
            "LD_PRELOAD": PRELOAD,
        }
        # The capture library is loaded before the sanitizer runtime.
        asan = os.environ.get("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1")
        env["ASAN_OPTIONS"] = asan + ":verify_asan_link_order=0"
        env["UBSAN_OPTIONS"] = os.environ.get("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")
        if getattr(self, "exit_report", None):
            env["VLM_E2E_EXIT_REPORT"] = self.exit_report
        return env

    def peak_memory_kib(self):
        """The peak resident memory (KiB) of the last run that wrote an exit
        report (set self.exit_report to a path before the run), or None
        when it ended without one (e.g. killed or aborted)."""
        try:
            with open(self.exit_report) as handle:
                lines = handle.read().split()
        except (OSError, TypeError):
            return None
        fields = dict(item.split("=", 1) for item in lines if "=" in item)
        return int(fields["hwm"]) if "hwm" in fields else None

    def start(self, *args, user=None, memory_limit_mb=None):
        """The program with the arguments; as the user id given (the test's
        own when None), which then owns the test's folder and home folder."""
        env = self.environment()
        ids = {}
        if user is not None:
            for folder in (self.folder, self.home):
                os.chown(folder, user, user)
            ids = {"user": user, "group": user}
        limit_address_space = None
        sanitizer = program_sanitizer() if memory_limit_mb else None
        if sanitizer == "tsan":
            # ThreadSanitizer maps far more than any limit worth setting;
            # the memory bound is checked by the other builds.
            pass
        elif memory_limit_mb and sanitizer == "asan":
            # The sanitizer runtime reserves far more address space than the
            # program uses: the bound is on resident memory, kept by the
            # runtime itself.
            env["ASAN_OPTIONS"] += ":hard_rss_limit_mb=%d" % memory_limit_mb
        elif memory_limit_mb:
            def limit_address_space():
                size = memory_limit_mb * 1024 * 1024
                resource.setrlimit(resource.RLIMIT_AS, (size, size))
        return subprocess.Popen([PROGRAM] + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, env=env, preexec_fn=limit_address_space, **ids)

    def run_program(self, *args, limit=120, memory_limit_mb=None):
        """Runs the program to its end; memory_limit_mb bounds its resident
        memory where the sanitizer runtime is linked in."""
        began = time.monotonic()
        process = self.start(*args, memory_limit_mb=memory_limit_mb)
        try:
            out, err = process.communicate(timeout=limit)
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = process.communicate()
            self.fail("velmora %s did not end within %d s\n%s" % (" ".join(args), limit, out))
        return Result(out, err, process.returncode, time.monotonic() - began)

    def assertRun(self, result, stdout, status=0):
        self.assertEqual(stdout, result.stdout, result)
        self.assertEqual(status, result.status, result)
        self.assertSanitizerClean(result)

    def assertSanitizerClean(self, result):
        for marker in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"):
            self.assertNotIn(marker, result.stderr, result)

    def log_text(self):
        try:
            with open(self.syslog, errors="replace") as handle:
                return handle.read()
        except FileNotFoundError:
            return ""

    def write_profile(self, name, *hosts):
        entries = "".join("<HostEntry><HostName>%s</HostName><HostAddress>%s.example.test</HostAddress>"
                          "</HostEntry>" % (h, h.lower()) for h in hosts)
        with open(os.path.join(self.vpn, "profile", name), "w") as handle:
            handle.write('<?xml version="1.0" encoding="UTF-8"?>\n<QuarnVpnProfile><ClientInitialization/>'
                         "<ServerList>%s</ServerList></QuarnVpnProfile>\n" % entries)

    def write_user_preferences(self, default_host):
        folder = os.path.join(self.home, ".vpn")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, ".tivarel"), "w") as handle:
            handle.write('<?xml version="1.0" encoding="UTF-8"?>\n<TivarelPreferences>'
                         "<DefaultHostName>%s</DefaultHostName></TivarelPreferences>\n" % default_host)
