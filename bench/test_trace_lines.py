#!/usr/bin/env python3
"""The strace readers of the command benchmarks (cli_connect.py,
cli_state.py) on traces as strace -f writes them: process ids padded to
five columns, so that ids of different widths are followed by different
runs of spaces, and calls of one process split around another's."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_connect  # noqa: E402
import cli_state  # noqa: E402

# (pid, time, call) lines; the pid is padded as strace pads it.
STAMPED = [
    ("812", "1797242112.417350", 'connect(3, {sa_family=AF_INET, sin_port=htons(29754)}, 16) = 0'),
    ("812", "1797242112.417400", 'read(3,  <unfinished ...>'),
    ("104233", "1797242112.417500", 'write(5, "\\x01", 1) = 1'),
    ("812", "1797242112.417600", '<... read resumed>"\\x02\\x03", 65536) = 2'),
    ("7", "1797242112.417700", "exit_group(0) = ?"),
]


def write_trace(lines):
    handle = tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False)
    with handle:
        handle.write("".join(lines))
    return handle.name


class TraceLines(unittest.TestCase):
    def trace(self, stamped):
        lines = ["%-5s %s%s\n" % (pid, stamp + " " if stamped else "", call) for pid, stamp, call in STAMPED]
        path = write_trace(lines)
        self.addCleanup(os.remove, path)
        return path

    def test_connect_reader_takes_time_pid_and_joined_calls(self):
        calls = cli_connect.trace_calls(self.trace(stamped=True))
        self.assertEqual([
            (1797242112.417350, "812", STAMPED[0][2]),
            (1797242112.417500, "104233", STAMPED[2][2]),
            (1797242112.417400, "812", 'read(3, "\\x02\\x03", 65536) = 2'),
            (1797242112.417700, "7", STAMPED[4][2]),
        ], calls)

    def test_state_reader_joins_calls_whatever_the_pid_width(self):
        calls = cli_state.trace_calls(self.trace(stamped=False))
        self.assertEqual([STAMPED[0][2], STAMPED[2][2], 'read(3, "\\x02\\x03", 65536) = 2', STAMPED[4][2]],
                         calls)


if __name__ == "__main__":
    unittest.main()
