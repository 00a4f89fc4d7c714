"""Runs a command in the network and mount namespaces that `unshare --net
--mount` made for it: brings the loopback interface up (a new network
namespace starts with it down) and mounts an empty private folder over the
test install root, then runs the command in place of itself.

So every end-to-end test class has the fixed agent port and the install
root to itself, and the classes run side by side instead of one after
another. Nothing of it is seen outside the namespaces, and it all goes
when the command ends.

usage: unshare --net --mount -- python3 isolated.py <install-root> -- <command> [args...]
"""

import fcntl
import os
import socket
import struct
import subprocess
import sys

SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1


def loopback_up():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        request = struct.pack("16sH14s", b"lo", 0, b"")
        flags = struct.unpack("16sH14s", fcntl.ioctl(sock, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(sock, SIOCSIFFLAGS, struct.pack("16sH14s", b"lo", flags | IFF_UP, b""))


def main(argv):
    if len(argv) < 4 or argv[2] != "--":
        sys.stderr.write("usage: isolated.py <install-root> -- <command> [args...]\n")
        return 2
    root, command = argv[1], argv[3:]
    os.makedirs(root, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755,size=64m", "vlm-e2e-root", root], check=True)
    loopback_up()
    os.execvp(command[0], command)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
