#!/usr/bin/env python3
"""Whole-command benchmark of "velmora state" against the simulated agent
service, beside a floor: bench/cli_floor_client, a minimal C++ client that
sends the agent the same bytes the program sent (message-type negotiation,
key-exchange answer, state request, closing) and reads as many answers.

Builds both in release mode (build folder build-bench-cli, install root a
folder inside it), starts tests/peers/agent.py on the agent port 29754 with
its own pauses (tunnel-step and answer delays) set to zero,
records the program's bytes once with strace, then runs the two commands in
turn RUNS times and prints the median wall time of each, the median of the
pair-by-pair ratios, and each command's peak resident set size.

Usage: bench/cli_state.py [RUNS]   (default 30; needs strace)
"""

import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
BUILD = os.path.join(ROOT, "build-bench-cli")
PORT = 29754
HEADER = 26


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DVLM_BUILD_TESTS=OFF", "-DVLM_BUILD_BENCH=ON",
                    "-DVLM_INSTALL_ROOT=" + os.path.join(BUILD, "bench-root")],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "-j", os.environ.get("JOBS", "4"), "--target", "velmora",
                    "cli_floor_client"], check=True, stdout=subprocess.DEVNULL)
    return (os.path.join(BUILD, "src", "cli", "velmora"), os.path.join(BUILD, "bench", "cli_floor_client"))


def unescape(text):
    return bytes(int(h, 16) for h in re.findall(r"\\x([0-9a-f]{2})", text))


def frames(buffer):
    """Splits whole framed messages off the front: (messages, rest)."""
    out = []
    while len(buffer) >= HEADER:
        length = HEADER + (buffer[6] | (buffer[7] << 8))
        if len(buffer) < length:
            break
        out.append(buffer[:length])
        buffer = buffer[length:]
    return out, buffer


def trace_calls(trace):
    """The text of every traced call of an strace -f file, unfinished ones
    joined."""
    pending = {}
    calls = []
    with open(trace) as handle:
        for line in handle:
            # strace pads the process id: split on runs of white space.
            pid, rest = line.split(None, 1)
            # strace ends the first half with " <unfinished ...>" after
            # what it printed: "read(3, " joins '"...", 65536) = 2'.
            if rest.rstrip().endswith(" <unfinished ...>"):
                pending[pid] = rest.rstrip()[:-len(" <unfinished ...>")]
                continue
            resumed = re.match(r"<\.\.\. \w+ resumed>(.*)", rest)
            if resumed and pid in pending:
                rest = pending.pop(pid) + resumed.group(1)
            calls.append(rest.strip())
    return calls


def record(program, folder, env):
    """The program's socket traffic with the agent, as a replay transcript."""
    trace = os.path.join(folder, "trace.txt")
    subprocess.run(["strace", "-f", "-qq", "-xx", "-s", "70000", "-o", trace, "-e",
                    "trace=connect,read,write,recvfrom,sendto,close", program, "state"],
                   check=True, stdout=subprocess.DEVNULL, env=env)
    calls = trace_calls(trace)
    fd = None
    steps = []
    inbound = b""
    outbound = b""
    received = 0
    for call in calls:
        m = re.match(r"connect\((\d+), \{sa_family=AF_INET, sin_port=htons\(%d\)" % PORT, call)
        if m:
            fd = m.group(1)
            continue
        if fd is None:
            continue
        m = re.match(r"(read|write|recvfrom|sendto)\(%s, \"(.*)\", .*\) = (\d+)" % fd, call)
        if not m:
            if re.match(r"close\(%s\)" % fd, call):
                break
            continue
        data = unescape(m.group(2))[: int(m.group(3))]
        if m.group(1) in ("read", "recvfrom"):
            got, inbound = frames(inbound + data)
            received += len(got)
        else:
            if received:
                steps.append("in %d" % received)
                received = 0
            sent, outbound = frames(outbound + data)
            steps.extend("out " + message.hex() for message in sent)
    if received:
        steps.append("in %d" % received)
    if not any(s.startswith("out") for s in steps):
        raise SystemExit("no traffic with the agent recorded")
    return steps


def timed(command, env):
    began = time.monotonic()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return time.monotonic() - began, usage.ru_maxrss, process.returncode


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 30
    if shutil.which("strace") is None:
        raise SystemExit("strace is needed: apt-get install -y strace")
    program, floor = build()
    folder = tempfile.mkdtemp(prefix="vlm-bench-")
    env = dict(os.environ, HOME=folder)
    agent = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests", "peers", "agent.py"), "--port", str(PORT),
                              "--max-runtime", "1200", "--state", "disconnected",
                              # The peer's own pauses (tunnel steps, answers) are zero for
                              # both commands, so that only the clients' time differs.
                              "--connect-delay", "0", "--disconnect-delay", "0", "--delay", "0"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        if not agent.stdout.readline().startswith("PORT "):
            raise SystemExit("the simulated agent did not start")
        steps = record(program, folder, env)
        transcript = os.path.join(folder, "transcript.txt")
        with open(transcript, "w") as handle:
            handle.write("\n".join(steps) + "\n")
        print("transcript: %d messages sent, %d read" % (
            sum(1 for s in steps if s.startswith("out")),
            sum(int(s.split()[1]) for s in steps if s.startswith("in"))))
        velmora = [program, "state"]
        minimal = [floor, transcript, str(PORT)]
        for command in (velmora, minimal):  # warm-up
            timed(command, env)
        a, b, ratios, peak_a, peak_b = [], [], [], [], []
        for _ in range(runs):
            wall_a, rss_a, rc_a = timed(velmora, env)
            wall_b, rss_b, rc_b = timed(minimal, env)
            if rc_a != 0 or rc_b != 0:
                raise SystemExit("a run failed: velmora %d, floor %d" % (rc_a, rc_b))
            a.append(wall_a)
            b.append(wall_b)
            ratios.append(wall_a / wall_b)
            peak_a.append(rss_a)
            peak_b.append(rss_b)
        print("runs: %d pairs" % runs)
        print("velmora state   wall median %.4f s (min %.4f, max %.4f), peak RSS median %d KiB (max %d)" % (
            statistics.median(a), min(a), max(a), statistics.median(peak_a), max(peak_a)))
        print("floor client    wall median %.4f s (min %.4f, max %.4f), peak RSS median %d KiB (max %d)" % (
            statistics.median(b), min(b), max(b), statistics.median(peak_b), max(peak_b)))
        print("ratio velmora/floor: median of pairs %.1f" % statistics.median(ratios))
    finally:
        agent.send_signal(signal.SIGTERM)
        try:
            agent.wait(10)
        except subprocess.TimeoutExpired:
            agent.kill()
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(os.path.join(BUILD, "bench-root"), ignore_errors=True)


if __name__ == "__main__":
    main()
