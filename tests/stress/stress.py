#!/usr/bin/env python3
"""Load runs of the program (not part of CI; run through scripts/stress).

state: many `velmora state` runs at once against one simulated agent.
cycles: connect/disconnect cycles in a row against one simulated gateway
and agent.
Every run must succeed; each process reports at its end (through the test
preload library) the threads still alive and the descriptors still open, and
its peak memory (VmHWM) comes with that report. Prints one line of figures per load and
exits non-zero on any failure or leak."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
import e2e_support  # noqa: E402
import connect_support  # noqa: E402


class Run:
    def __init__(self, folder, label):
        self.folder = folder
        self.label = label
        self.home = os.path.join(folder, "home")
        os.makedirs(self.home, exist_ok=True)
        self.report = os.path.join(folder, "exit-report.txt")
        self.syslog = os.path.join(folder, "syslog.txt")

    def environment(self, index):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "LANG": "C",
            "VLM_E2E_SYSLOG_FILE": "%s.%d" % (self.syslog, index),
            "VLM_E2E_EXIT_REPORT": self.report,
            "LD_PRELOAD": e2e_support.PRELOAD,
        }
        asan = os.environ.get("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1")
        env["ASAN_OPTIONS"] = asan + ":verify_asan_link_order=0"
        env["UBSAN_OPTIONS"] = os.environ.get("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")
        return env

    def start(self, index, *args):
        return subprocess.Popen([e2e_support.PROGRAM] + list(args), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.environment(index))


def finish(processes, limit):
    """Waits for every process; returns (status, stdout, stderr, pid) each."""
    deadline = time.monotonic() + limit
    results = {}
    pending = {p.pid: p for p in processes}
    outputs = {p.pid: (p.stdout, p.stderr) for p in processes}
    while pending and time.monotonic() < deadline:
        pid, status, usage = os.wait4(-1, os.WNOHANG)
        if pid == 0:
            time.sleep(0.02)
            continue
        if pid in pending:
            del pending[pid]
            results[pid] = (os.waitstatus_to_exitcode(status), pid)
    for p in pending.values():
        p.kill()
        os.wait4(p.pid, 0)
        results[p.pid] = ("timeout", p.pid)
    out = []
    for p in processes:
        stdout, stderr = outputs[p.pid]
        out.append((results[p.pid][0], stdout.read().decode(errors="replace"),
                    stderr.read().decode(errors="replace"), results[p.pid][1]))
        stdout.close()
        stderr.close()
    return out


def read_reports(run):
    try:
        with open(run.report) as handle:
            lines = [line.split() for line in handle if line.strip()]
    except FileNotFoundError:
        return []
    return [dict(item.split("=", 1) for item in line) for line in lines]


def check_reports(run, expected, problems):
    reports = read_reports(run)
    if len(reports) != expected:
        problems.append("%s: %d exit reports for %d runs" % (run.label, len(reports), expected))
    for report in reports:
        if report.get("threads") != "1" or report.get("fds") != "0":
            problems.append("%s: leaked at exit: %s" % (run.label, report))
    return reports


def peaks(reports):
    """Peak resident memory (KiB) per process id, from the exit reports."""
    return {int(r["pid"]): int(r.get("hwm", -1)) for r in reports}


def state_load(folder, count, problems):
    run = Run(os.path.join(folder, "state"), "state x%d" % count)
    agent = e2e_support.Agent(run.folder)
    try:
        # One run first: the agent makes its key pair at start-up, and the
        # load is meant for a ready service.
        warm = finish([run.start(count, "state")], 60)[0]
        if warm[0] != 0:
            problems.append("%s: the warm-up run failed: %s\n%s" % (run.label, warm[0], warm[1]))
            return
        os.remove(run.report)
        began = time.monotonic()
        processes = [run.start(i, "state") for i in range(count)]
        results = finish(processes, 300)
        seconds = time.monotonic() - began
    finally:
        agent.stop()
    failed = [(i, r) for i, r in enumerate(results) if r[0] != 0 or "Current State" not in r[1]]
    for index, (status, stdout, stderr, _) in failed[:3]:
        problems.append("%s: run %d: status %s (log %s.%d)\n%s%s" % (run.label, index, status, run.syslog, index,
                                                                  stdout, stderr[-2000:]))
    if failed:
        problems.append("%s: %d of %d runs failed" % (run.label, len(failed), count))
    memory = peaks(check_reports(run, count, problems))
    rss = sorted(memory.get(r[3], -1) for r in results)
    print("state x%d in parallel: %.1f s wall, %d failed, peak RSS min/median/max %d/%d/%d KiB"
          % (count, seconds, len(failed), rss[0], rss[len(rss) // 2], rss[-1]))


def connect_cycles(folder, count, problems):
    run = Run(os.path.join(folder, "cycles"), "connect/disconnect x%d" % count)
    ca_folder = os.path.join(run.home, ".quarn", "certificates", "ca")
    os.makedirs(ca_folder)
    certificates = connect_support.Certificates()
    policy = os.path.join(e2e_support.INSTALL_ROOT, "TivarelLocalPolicy.xml")
    with open(policy, "w") as handle:
        handle.write('<?xml version="1.0" encoding="UTF-8"?>\n<TivarelLocalPolicy>'
                     "<BypassDownloader>true</BypassDownloader></TivarelLocalPolicy>\n")
    shutil.copy(certificates.path("ca.pem"), os.path.join(ca_folder, "stress-ca.pem"))
    agent = e2e_support.Agent(run.folder, "--state", "disconnected", "--connect-delay", "0",
                              "--disconnect-delay", "0")
    gateway = connect_support.Gateway(run.folder, certificates, dict(connect_support.BASE_AGGAUTH))
    rss = {"connect": [], "disconnect": []}
    failed = 0
    began = time.monotonic()
    try:
        for cycle in range(count):
            for index, args in ((2 * cycle, ["connect", gateway.host, connect_support.USER,
                                              connect_support.PASSWORD]),
                                (2 * cycle + 1, ["disconnect"])):
                status, stdout, stderr, pid = finish([run.start(index, *args)], 300)[0]
                rss[args[0]].append(pid)
                expected = "Current State (1)" if args[0] == "connect" else "Current State (4)"
                if status != 0 or expected not in stdout:
                    failed += 1
                    if failed <= 3:
                        problems.append("%s: cycle %d %s: status %s (log %s.%d)\n%s%s"
                                        % (run.label, cycle, args[0], status, run.syslog, index, stdout,
                                           stderr[-2000:]))
    finally:
        seconds = time.monotonic() - began
        agent.stop()
        gateway.stop()
        certificates.remove()
        os.remove(policy)
    if failed:
        problems.append("%s: %d runs failed" % (run.label, failed))
    memory = peaks(check_reports(run, 2 * count, problems))
    rss = {command: [memory.get(pid, -1) for pid in pids] for command, pids in rss.items()}
    log = ""
    for index in range(2 * count):
        try:
            with open("%s.%d" % (run.syslog, index), errors="replace") as handle:
                log += handle.read()
        except FileNotFoundError:
            pass
    for secret in (connect_support.PASSWORD, connect_support.TOKEN):
        if secret in log:
            problems.append("%s: a secret reached the log" % run.label)
    figures = []
    for command, values in rss.items():
        tenth = max(1, len(values) // 10)
        first = sorted(values[:tenth])[tenth // 2]
        last = sorted(values[-tenth:])[tenth // 2]
        figures.append("%s peak RSS first/last tenth %d/%d KiB" % (command, first, last))
        if last > first * 1.1 + 1024:
            problems.append("%s: %s memory grew from %d to %d KiB" % (run.label, command, first, last))
    print("connect/disconnect x%d in a row: %.1f s wall, %d failed, %s"
          % (count, seconds, failed, "; ".join(figures)))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--state-runs", type=int, default=200)
    parser.add_argument("--cycles", type=int, default=50)
    parser.add_argument("--keep", action="store_true", help="keep the run folders (logs) and print where")
    args = parser.parse_args()
    reason = e2e_support.configured()
    if reason:
        print("stress: " + reason, file=sys.stderr)
        return 2
    folder = tempfile.mkdtemp(prefix="vlm-stress-")
    vpn = os.path.join(e2e_support.INSTALL_ROOT, "vpn")
    shutil.rmtree(vpn, ignore_errors=True)
    os.makedirs(os.path.join(vpn, "profile"))
    problems = []
    try:
        if args.state_runs:
            state_load(folder, args.state_runs, problems)
        if args.cycles:
            connect_cycles(folder, args.cycles, problems)
    finally:
        if args.keep:
            print("run folders kept in " + folder)
        else:
            shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(vpn, ignore_errors=True)
    for problem in problems:
        print("FAIL: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
