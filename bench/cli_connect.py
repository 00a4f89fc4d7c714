#!/usr/bin/env python3
"""Whole-command benchmark of "velmora connect" against the simulated
gateway and agent, beside a floor: bench/connect_floor_client, a minimal C++
client that sends the agent the same messages and the gateway the same
HTTPS requests, in the same order, as the program did.

Builds both in release mode (build folder build-bench-cli, install root a
folder inside it, with a local policy that bypasses the downloader), starts
tests/peers/gateway.py (test CA trusted through the run's home folder) and
tests/peers/agent.py on the agent port 29754 with their pauses set to zero,
records the program's agent traffic once with strace and its gateway
requests from the gateway's log, then runs the two commands in turn RUNS
times (the agent is taken back to Disconnected between runs) and prints the
median wall time of each, the median of the pair-by-pair ratios, each
command's peak resident set size, and where the program's time went in the
recorded run (phases taken from the trace's timestamps).

Usage: bench/cli_connect.py [RUNS]   (default 20; needs strace)
"""

import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_state import frames, timed, unescape  # noqa: E402

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
BUILD = os.path.join(ROOT, "build-bench-cli")
INSTALL_ROOT = os.path.join(BUILD, "bench-root")
PEERS = os.path.join(ROOT, "tests", "peers")
PORT = 29754
USER, PASSWORD = "bench-user", "bench-password"


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DVLM_BUILD_TESTS=OFF", "-DVLM_BUILD_BENCH=ON", "-DVLM_INSTALL_ROOT=" + INSTALL_ROOT],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "-j", os.environ.get("JOBS", "4"), "--target", "velmora",
                    "connect_floor_client"], check=True, stdout=subprocess.DEVNULL)
    return (os.path.join(BUILD, "src", "cli", "velmora"), os.path.join(BUILD, "bench", "connect_floor_client"))


def start(command, what):
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    line = process.stdout.readline()
    if not line.startswith("PORT "):
        raise SystemExit("the simulated %s did not start" % what)
    return process, int(line.split()[1])


def stop(process):
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()


def trace_calls(trace):
    """(time, pid, call text) of every traced call, unfinished ones joined."""
    pending = {}
    calls = []
    with open(trace) as handle:
        for line in handle:
            # strace pads the process id: split on runs of white space.
            pid, stamp, rest = line.split(None, 2)
            rest = rest.rstrip()
            # strace ends the first half with " <unfinished ...>" after
            # what it printed: "read(3, " joins '"...", 65536) = 2'.
            if rest.endswith(" <unfinished ...>"):
                pending[pid] = (stamp, rest[:-len(" <unfinished ...>")])
                continue
            resumed = re.match(r"<\.\.\. \w+ resumed>(.*)", rest)
            if resumed and pid in pending:
                stamp, head = pending.pop(pid)
                rest = head + resumed.group(1)
            calls.append((float(stamp), pid, rest))
    return calls


def record(program, folder, env, gateway_log, host):
    """Replay transcript of one program run: agent messages and gateway
    requests in time order; and the phases of that run."""
    trace = os.path.join(folder, "trace.txt")
    began = time.time()
    subprocess.run(["strace", "-f", "-qq", "-ttt", "-xx", "-s", "70000", "-o", trace, "-e",
                    "trace=connect,read,write,recvfrom,sendto,close,exit_group", program, "connect", host, USER,
                    PASSWORD], check=True, stdout=subprocess.DEVNULL, env=env)
    calls = trace_calls(trace)
    events = []  # (time, kind, value)
    fd = None
    inbound = b""
    outbound = b""
    phases = {"start": calls[0][0] if calls else began}
    for stamp, _, call in calls:
        if call.startswith("exit_group"):
            phases["exit"] = stamp
        m = re.match(r"connect\((\d+), \{sa_family=AF_INET, sin_port=htons\(%d\)" % PORT, call)
        if m:
            fd = m.group(1)
            phases.setdefault("agent link", stamp)
            continue
        if fd is None:
            continue
        m = re.match(r"(read|write|recvfrom|sendto)\(%s, \"(.*)\", .*\) = (\d+)" % fd, call)
        if not m:
            if re.match(r"close\(%s\)" % fd, call):
                phases["agent link closed"] = stamp
                fd = None
            continue
        data = unescape(m.group(2))[: int(m.group(3))]
        if m.group(1) in ("read", "recvfrom"):
            got, inbound = frames(inbound + data)
            for message in got:
                events.append((stamp, "in", message))
        else:
            sent, outbound = frames(outbound + data)
            for message in sent:
                events.append((stamp, "out", message))
    with open(gateway_log) as handle:
        for line in handle:
            request = json.loads(line)
            if request["time"] < began:
                continue
            url = "https://%s%s" % (host, request["path"])
            if request["method"] == "POST":
                events.append((request["time"], "post", (url, request["body"].encode("utf-8"))))
            else:
                events.append((request["time"], "get", url))
    events.sort(key=lambda e: e[0])
    steps = []
    received = 0
    for stamp, kind, value in events:
        if kind == "in":
            received += 1
            mid = value[25]
            if mid == 15 and value[26:]:  # a state report
                phases.setdefault("first state", stamp)
            continue
        if received:
            steps.append("in %d" % received)
            received = 0
        if kind == "out":
            mid = value[25]
            if mid == 23:
                phases.setdefault("connect-host sent", stamp)
            if mid == 1:
                phases.setdefault("start parameters sent", stamp)
            steps.append("out " + value.hex())
        elif kind == "post":
            phases.setdefault("first gateway request", stamp)
            phases["last gateway request"] = stamp
            steps.append("post %s %s" % (value[0], value[1].hex()))
        else:
            steps.append("get %s" % value)
    if received:
        steps.append("in %d" % received)
    if not any(s.startswith("post") for s in steps):
        raise SystemExit("no gateway request recorded: did the program connect?")
    return steps, phases


def print_phases(phases):
    order = sorted(phases.items(), key=lambda item: item[1])
    print("where the recorded run's time went (under strace, so slower than the timed runs):")
    for (name, stamp), (after, _) in zip(order[1:], order):
        print("  %-24s -> %-24s %7.1f ms" % (after, name, (stamp - phases[after]) * 1000))


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    if shutil.which("strace") is None:
        raise SystemExit("strace is needed: apt-get install -y strace")
    program, floor = build()
    folder = tempfile.mkdtemp(prefix="vlm-bench-connect-")
    os.makedirs(INSTALL_ROOT, exist_ok=True)
    policy = os.path.join(INSTALL_ROOT, "TivarelLocalPolicy.xml")
    with open(policy, "w") as handle:
        handle.write('<?xml version="1.0" encoding="UTF-8"?>\n<TivarelLocalPolicy>'
                     "<BypassDownloader>true</BypassDownloader></TivarelLocalPolicy>\n")
    certs = os.path.join(folder, "certs")
    subprocess.run([sys.executable, os.path.join(PEERS, "gateway.py"), "--make-certs", certs], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    home = os.path.join(folder, "home")
    os.makedirs(os.path.join(home, ".quarn", "certificates", "ca"))
    shutil.copy(os.path.join(certs, "ca.pem"), os.path.join(home, ".quarn", "certificates", "ca", "bench-ca.pem"))
    script = os.path.join(folder, "gateway.json")
    with open(script, "w") as handle:
        json.dump({"aggauth": {"path": "/", "version": "2", "groups": ["Staff", "Contractors"],
                               "users": {USER: PASSWORD}, "session_token": "BENCH-TOKEN",
                               "session_id": "BENCH-SID", "server_cert_hash": "AB" * 20}}, handle)
    gateway_log = os.path.join(folder, "gateway.jsonl")
    env = dict(os.environ, HOME=home)
    gateway = agent = None
    try:
        gateway, gateway_port = start([sys.executable, os.path.join(PEERS, "gateway.py"), "--cert",
                                       os.path.join(certs, "server.pem"), "--key", os.path.join(certs, "server.key"),
                                       "--port", "0", "--script", script, "--log", gateway_log,
                                       "--max-runtime", "3600"], "gateway")
        # The peers' own pauses (tunnel steps, answers) are zero for both
        # commands, so that only the clients' time differs.
        agent, _ = start([sys.executable, os.path.join(PEERS, "agent.py"), "--port", str(PORT), "--max-runtime",
                          "3600", "--state", "disconnected", "--connect-delay", "0", "--disconnect-delay", "0",
                          "--delay", "0"], "agent")
        host = "127.0.0.1:%d" % gateway_port

        def reset():
            # Back to Disconnected before the next run.
            agent.stdin.write("disconnect\n")
            agent.stdin.flush()
            time.sleep(0.05)

        steps, phases = record(program, folder, env, gateway_log, host)
        reset()
        transcript = os.path.join(folder, "transcript.txt")
        with open(transcript, "w") as handle:
            handle.write("\n".join(steps) + "\n")
        print("transcript: %d agent messages sent, %d read, %d gateway requests" % (
            sum(1 for s in steps if s.startswith("out")), sum(int(s.split()[1]) for s in steps if s.startswith("in")),
            sum(1 for s in steps if s.startswith(("post", "get")))))
        velmora = [program, "connect", host, USER, PASSWORD]
        minimal = [floor, transcript, str(PORT), os.path.join(certs, "ca.pem")]
        for command in (velmora, minimal):  # warm-up
            timed(command, env)
            reset()
        a, b, ratios, peak_a, peak_b = [], [], [], [], []
        for _ in range(runs):
            wall_a, rss_a, rc_a = timed(velmora, env)
            reset()
            wall_b, rss_b, rc_b = timed(minimal, env)
            reset()
            if rc_a != 0 or rc_b != 0:
                raise SystemExit("a run failed: velmora %d, floor %d" % (rc_a, rc_b))
            a.append(wall_a)
            b.append(wall_b)
            ratios.append(wall_a / wall_b)
            peak_a.append(rss_a)
            peak_b.append(rss_b)
        print("runs: %d pairs" % runs)
        print("velmora connect wall median %.4f s (min %.4f, max %.4f), peak RSS median %d KiB (max %d)" % (
            statistics.median(a), min(a), max(a), statistics.median(peak_a), max(peak_a)))
        print("floor client    wall median %.4f s (min %.4f, max %.4f), peak RSS median %d KiB (max %d)" % (
            statistics.median(b), min(b), max(b), statistics.median(peak_b), max(peak_b)))
        print("ratio velmora/floor: median of pairs %.2f (goal 1.5)" % statistics.median(ratios))
        print_phases(phases)
    finally:
        stop(agent)
        stop(gateway)
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(INSTALL_ROOT, ignore_errors=True)


if __name__ == "__main__":
    main()
