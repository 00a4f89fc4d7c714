#!/usr/bin/env python3
"""Self-test of the simulated agent service (agent.py).

Starts agent.py on a free port and talks to it with a small client written
here from the wire layouts (it shares no code with agent.py): message-type
negotiation, key exchange, state, obfuscated connection data, start
parameters, commands, connect-host, closing, misbehaviours and stopping.
"""

import json
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
AGENT = os.path.join(HERE, "agent.py")
ALL_ONES = 0xFFFFFFFFFFFFFFFF


def tlv(items):
    out = b""
    for t, v in items:
        if isinstance(v, int):
            out += struct.pack(">HH", 0x8000 | t, v)
        else:
            out += struct.pack(">HH", t, len(v)) + v
    return out


def untlv(body):
    items = []
    off = 0
    while off < len(body):
        t, l = struct.unpack_from(">HH", body, off)
        if t & 0x8000:
            items.append((t & 0x7FFF, l))
            off += 4
        else:
            items.append((t, body[off + 4:off + 4 + l]))
            off += 4 + l
    assert off == len(body)
    return items


def first(items, t):
    for it, v in items:
        if it == t:
            return v
    return None


def text(s):
    return s.encode() + b"\0"


def aes(key, data, decrypt):
    args = ["openssl", "enc", "-aes-256-ecb", "-K", key.hex(),
            "-d" if decrypt else "-e"]
    return subprocess.run(args, input=data, stdout=subprocess.PIPE,
                          check=True).stdout


class Client:
    """A client end of the IPC channel, just enough to drive the peer."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.next_id = 1
        self.key = None
        self.ref = None

    def send(self, mid, mtype, body=b"", handle=0, request_id=0, peer_id=0,
             response=False):
        tb = mtype | (0x80 if response else 0)
        self.sock.sendall(b"OVLM" + struct.pack("<HHQIIBB", 26, len(body),
                                                handle, request_id, peer_id,
                                                tb, mid) + body)

    def request(self, mid, mtype, body=b""):
        rid = self.next_id
        self.next_id += 1
        self.send(mid, mtype, body, handle=ALL_ONES, request_id=rid)
        return rid

    def recv_exact(self, n):
        buf = b""
        while len(buf) < n:
            chunk = self.sock.recv(n - len(buf))
            if not chunk:
                return None
            buf += chunk
        return buf

    def recv(self):
        head = self.recv_exact(26)
        if head is None:
            return None
        magic, hl, bl, handle, rid, pid, tb, mid = struct.unpack("<4sHHQIIBB", head)
        assert magic == b"OVLM" and hl == 26, head
        body = self.recv_exact(bl) if bl else b""
        return {"id": mid, "type": tb & 0x1F, "response": bool(tb & 0x80),
                "handle": handle, "request_id": rid, "peer_id": pid,
                "items": untlv(body)}

    def recv_id(self, mid):
        while True:
            m = self.recv()
            if m is None:
                raise AssertionError("connection closed waiting for id %d" % mid)
            if m["id"] == mid:
                return m

    def negotiate(self, bitmap, name):
        self.send(0, 5, tlv([(1, struct.pack("<I", bitmap)), (2, text(name)),
                             (4, struct.pack("<i", os.getpid())),
                             (5, struct.pack("<I", 0))]))
        return self.recv_id(0)

    def key_exchange(self, workdir):
        m = self.recv_id(29)
        assert m["type"] == 12 and not m["response"] and m["handle"] != 0
        der = first(m["items"], 1)
        scope = first(m["items"], 3)
        path = os.path.join(workdir, "agent-pub-%d.der" % id(self))
        with open(path, "wb") as fh:
            fh.write(der)
        self.key = os.urandom(32)
        self.ref = struct.unpack("<I", os.urandom(4))[0] & 0x7FFFFFFF
        record = struct.pack("<I", self.ref) + self.key
        block = subprocess.run(["openssl", "pkeyutl", "-encrypt", "-pubin",
                                "-keyform", "DER", "-inkey", path],
                               input=record, stdout=subprocess.PIPE,
                               check=True).stdout
        assert len(block) == 256
        self.send(29, 12, tlv([(2, block), (3, scope)]), handle=m["handle"],
                  request_id=m["request_id"], peer_id=m["peer_id"],
                  response=True)
        return scope

    def obfuscate(self, plain):
        ct = aes(self.key, plain, False)
        cap = len(plain) + 16
        return (struct.pack("<III", self.ref, cap, len(ct)) + bytes(16) + ct
                + bytes(cap - len(ct)))

    def reveal(self, blob):
        ref, cap, length = struct.unpack_from("<III", blob)
        assert ref == self.ref and len(blob) == 28 + cap
        return aes(self.key, blob[28:28 + length], True)

    def state_request(self):
        rid = self.request(15, 4)
        m = self.recv_id(15)
        assert m["response"] and m["request_id"] == rid, m
        return struct.unpack("<I", first(m["items"], 1))[0]

    def close(self):
        self.sock.close()


class AgentProcess:
    def __init__(self, workdir, *args):
        self.log = os.path.join(workdir, "agent-%d.log" % time.monotonic_ns())
        self.proc = subprocess.Popen(
            [sys.executable, AGENT, "--port", "0", "--log", self.log,
             "--max-runtime", "60", "--connect-delay", "0.05",
             "--disconnect-delay", "0.05"] + list(args),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.proc.stdout.readline().decode()
        assert line.startswith("PORT "), line
        self.port = int(line.split()[1])

    def records(self):
        with open(self.log, encoding="utf-8") as fh:
            return [json.loads(line) for line in fh]

    def received(self, name):
        return [r for r in self.records() if r["dir"] == "in" and r["name"] == name]

    def command(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        rc = self.proc.wait(10)
        self.proc.stdout.close()
        self.proc.stdin.close()
        return rc


class AgentPeerTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.workdir = self.tmp.name
        self.agents = []
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.close()
        for a in self.agents:
            a.stop()
        self.tmp.cleanup()

    def start(self, *args):
        a = AgentProcess(self.workdir, *args)
        self.agents.append(a)
        return a

    def attach(self, agent, bitmap=5405, name="gui"):
        c = Client(agent.port)
        self.clients.append(c)
        answer = c.negotiate(bitmap, name)
        granted = struct.unpack("<I", first(answer["items"], 1))[0]
        if granted & (1 << 12):
            c.key_exchange(self.workdir)
        return c, answer, granted

    def test_full_session(self):
        agent = self.start("--sg-host", "gw.example.test", "--stat", "2:7:5=4242")
        c, answer, granted = self.attach(agent)
        self.assertEqual(granted, 5405)
        self.assertEqual(first(answer["items"], 3), 0)  # not a notification
        self.assertEqual(first(answer["items"], 2), text("undefined"))
        self.assertEqual(c.state_request(), 4)  # disconnected

        # A second full application is diminished and told who is principal.
        c2, answer2, granted2 = self.attach(agent, 5405, "cli")
        self.assertEqual(granted2, 1305)
        self.assertEqual(first(answer2["items"], 2), text("gui"))
        note = c.recv_id(0)
        self.assertEqual(first(note["items"], 3), 1)
        self.assertEqual(first(note["items"], 2), text("cli"))

        # Connection data travels obfuscated both ways.
        body = tlv([(5, c.obfuscate(text("config-cookie-secret"))),
                    (24, c.obfuscate(text("https://gw.example.test/"))),
                    (10, c.obfuscate(struct.pack("<H", 7))),
                    (1, c.obfuscate(struct.pack("<H", 1)))])
        rid = c.request(19, 1, body)
        m = c.recv_id(19)
        self.assertTrue(m["response"])
        self.assertEqual(m["request_id"], rid)
        got = {t: c.reveal(v) for t, v in m["items"]}
        self.assertEqual(struct.unpack("<q", got[2])[0], 0)
        self.assertEqual(got[24], text("https://gw.example.test/"))
        self.assertEqual(got[5], text("config-cookie-secret"))
        self.assertEqual(struct.unpack("<H", got[10])[0], 7)

        # Connect-host notification.
        rid = c.request(23, 1, tlv([(1, text("gw.example.test")),
                                    (9, b"\x00"),
                                    (22, struct.pack("<I", 0))]))
        m = c.recv_id(23)
        self.assertEqual(m["request_id"], rid)
        self.assertEqual(first(m["items"], 1), text("gw.example.test"))
        self.assertEqual(first(m["items"], 4), b"\x01")
        self.assertEqual(first(m["items"], 6), text("127.0.0.1"))
        self.assertEqual(first(m["items"], 13), text(""))

        # Start parameters: acknowledged, then Connecting and Connected.
        rid = c.request(1, 1, tlv([(13, text("profile")), (17, 1),
                                   (1, text("https://gw.example.test/")),
                                   (2, text("session-token-secret"))]))
        ack = c.recv_id(3)
        self.assertEqual((ack["type"], ack["response"], ack["request_id"],
                          ack["peer_id"]), (0, True, rid, 1))
        self.assertEqual(struct.unpack("<i", first(ack["items"], 1))[0], 0)
        states = [struct.unpack("<I", first(c.recv_id(15)["items"], 1))[0]
                  for _ in range(2)]
        self.assertEqual(states, [0, 1])
        stats = first(c.recv_id(4)["items"], 1)
        recs = {struct.unpack_from("<I", stats, i)[0]:
                struct.unpack_from("<Q", stats, i + 8)[0]
                for i in range(0, len(stats), 16)}
        self.assertEqual(recs[(2 << 24) | (7 << 16) | 5], 4242)

        # Session information on request.
        rid = c.request(16, 8)
        m = c.recv_id(16)
        self.assertEqual(m["request_id"], rid)
        self.assertEqual(first(m["items"], 4), text("gw.example.test"))

        # The diminished application also hears the state changes.
        self.assertEqual(struct.unpack("<I", first(c2.recv_id(15)["items"], 1))[0], 0)

        # Disconnect command.
        c.send(11, 6)
        states = [struct.unpack("<I", first(c.recv_id(15)["items"], 1))[0]
                  for _ in range(2)]
        self.assertEqual(states, [3, 4])

        # A single-sign-on token is answered decoded, though the log redacts it.
        rid = c.request(43, 1, tlv([(25, text("dG9rZW4tdmFsdWU=")),
                                   (22, struct.pack("<I", 0))]))
        m = c.recv_id(43)
        self.assertEqual(m["request_id"], rid)
        self.assertEqual(first(m["items"], 26), text("token-value"))

        # An unknown request is answered incapable with its id as value.
        rid = c.request(40, 12)
        m = c.recv_id(12)
        self.assertEqual((m["response"], m["request_id"]), (True, rid))
        self.assertEqual(struct.unpack("<i", first(m["items"], 1))[0], 40)

        # Closing handshake: the service closes without a closing of its own.
        c.send(13, 5)
        self.assertIsNone(c.recv())

        self.assertEqual(agent.stop(), 0)
        recs = agent.records()
        with open(agent.log, encoding="utf-8") as fh:
            text_log = fh.read()
        self.assertNotIn("session-token-secret", text_log)
        self.assertNotIn("config-cookie-secret", text_log)
        sp = agent.received("STARTPARMS")[0]
        self.assertEqual(sp["items"]["SGCookie"]["redacted"], True)
        self.assertEqual(sp["items"]["VpnType"], 1)
        cd = agent.received("CONNECTIFCDATA")[0]
        self.assertEqual(cd["items"]["PeerUrl"], "https://gw.example.test/")
        self.assertEqual(cd["items"]["ResponseType"], 7)
        kx = agent.received("KEY_EXCHANGE")[0]
        self.assertEqual(kx["items"]["KeyReference"], "0x%08x" % c.ref)
        self.assertFalse([r for r in recs if r.get("notes")], "no protocol notes")

    def test_log_secrets_and_notes(self):
        # A long connect delay keeps the Connecting report out of the way of the close.
        agent = self.start("--log-secrets", "--connect-delay", "5")
        c, _, _ = self.attach(agent)
        # Start parameters with a string lacking its NUL and a bad body.
        c.request(1, 1, tlv([(2, text("tok-123")), (1, b"https://x")]))
        c.recv_id(3)
        c.send(15, 4, b"\x00\x01\x00\x09abc", handle=ALL_ONES, request_id=99)
        c.send(13, 5)
        self.assertIsNone(c.recv())
        agent.stop()
        sp = agent.received("STARTPARMS")[0]
        self.assertEqual(sp["secrets"]["SGCookie"], "tok-123")
        self.assertIn("string without its NUL", " ".join(sp["notes"]))
        bad = agent.received("STATE")[0]
        self.assertIn("body does not parse", " ".join(bad["notes"]))

    def test_misbehaviour_on_first_connection_only(self):
        agent = self.start("--misbehave", "garbage-after-attach",
                           "--misbehave", "refuse-connect-host=9")
        c, _, _ = self.attach(agent)
        self.assertEqual(c.state_request(), 4)
        garbage = c.recv_exact(26)
        self.assertNotEqual(garbage[:4], b"OVLM")
        c.close()
        c2, _, _ = self.attach(agent)
        self.assertEqual(c2.state_request(), 4)
        c2.request(23, 1, tlv([(1, text("h"))]))
        m = c2.recv_id(23)
        self.assertEqual(first(m["items"], 4), b"\x01")

    def test_refused_connect_host_and_state_silence(self):
        agent = self.start("--misbehave", "refuse-connect-host=9",
                           "--misbehave", "no-state-answer", "--state", "connected")
        c, _, _ = self.attach(agent)
        c.request(15, 4)
        rid = c.request(23, 1, tlv([(1, text("h"))]))
        m = c.recv()  # the state request stays unanswered
        self.assertEqual((m["id"], m["request_id"]), (23, rid))
        self.assertEqual(first(m["items"], 4), b"\x00")
        self.assertEqual(struct.unpack("<I", first(m["items"], 8))[0], 9)
        self.assertIsNone(first(m["items"], 6))

    def test_requests_that_close_the_link(self):
        # (misbehaviour, request id, its body for the attached client)
        cases = [
            ("close-on-connect-host", 23, lambda c: tlv([(1, text("h"))])),
            ("close-on-connect-ifc-data", 19,
             lambda c: tlv([(24, c.obfuscate(text("https://h/"))), (1, c.obfuscate(struct.pack("<H", 1)))])),
        ]
        for misbehaviour, mid, body in cases:
            with self.subTest(misbehaviour=misbehaviour):
                agent = self.start("--misbehave", misbehaviour)
                c, _, _ = self.attach(agent)
                self.assertEqual(c.state_request(), 4)
                c.request(mid, 1, body(c))
                self.assertIsNone(c.recv())  # closed, unanswered, no closing message
                dropped = [r for r in agent.records() if r.get("event") == "misbehave"]
                self.assertEqual(dropped[0]["detail"], misbehaviour)

    def test_commands_after_attach_and_dropped_link(self):
        agent = self.start("--misbehave", "drop-link-after=3",
                           "--after-attach", "local-lan",
                           "--after-attach", "user-message 3 hello there")
        c, _, _ = self.attach(agent)
        self.assertEqual(c.state_request(), 4)  # third message: then dropped
        while c.recv() is not None:
            pass
        c2, _, _ = self.attach(agent)
        self.assertEqual(c2.state_request(), 4)
        m = c2.recv_id(7)
        self.assertEqual((m["type"], m["response"]), (12, False))
        self.assertNotEqual(m["handle"], 0)
        c2.send(7, 12, tlv([(1, 1)]), handle=m["handle"],
                request_id=m["request_id"], peer_id=m["peer_id"], response=True)
        um = c2.recv_id(5)
        self.assertEqual(first(um["items"], 2), text("hello there"))
        c2.send(7, 12, tlv([(1, 1)]), handle=m["handle"],
                request_id=m["request_id"] + 7, response=True)
        c2.send(13, 5)
        self.assertIsNone(c2.recv())
        agent.stop()
        answers = agent.received("LOCALLAN")
        self.assertEqual(answers[0]["items"]["LocalLANFlag"], 1)
        self.assertNotIn("notes", answers[0])
        self.assertIn("matches no request", " ".join(answers[1]["notes"]))
        dropped = [r for r in agent.records()
                   if r.get("event") == "misbehave" and r["conn"] == 1]
        self.assertEqual(dropped[0]["detail"], "drop-link-after=3")

    def test_stop_sends_closing(self):
        agent = self.start()
        c, _, _ = self.attach(agent, 1305, "cli")
        self.assertEqual(c.state_request(), 4)
        agent.command("stats")  # not connected: statistics still go out
        self.assertEqual(c.recv()["id"], 4)
        self.assertEqual(agent.stop(), 0)
        m = c.recv()
        self.assertEqual((m["id"], m["type"], m["items"]), (13, 5, []))
        self.assertIsNone(c.recv())


    def test_run_time_limit_ends_the_service(self):
        agent = self.start("--max-runtime", "1")
        c, _, _ = self.attach(agent, 1305, "cli")
        self.assertEqual(agent.proc.wait(5), 0)
        self.assertEqual(c.recv()["id"], 13)


if __name__ == "__main__":
    unittest.main()
