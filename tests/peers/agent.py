#!/usr/bin/env python3
"""Simulated VPN agent service for tests.

Listens on 127.0.0.1 and speaks the agent's side of the local IPC channel:
26-byte "OVLM" headers (host byte order) with big-endian TLV bodies. It
negotiates message types with each client (one principal and one management
application at a time), runs the obfuscation key exchange (its own 2048-bit
RSA key, made with the `openssl` program at start-up; the client's AES-256
session key is deciphered from the returned key record), answers state,
session-information, connect-host, connection-data, start-parameter,
preference-update and token requests, carries out disconnect and
statistics-reset commands, sends state changes and statistics, and takes part
in the closing handshake. Python standard library only; RSA and AES go
through the `openssl` program.

Start-up: prints "PORT <n>" (flushed) on stdout once it listens; with
`--port 0` the system picks a free port. The RSA key (or the one kept in
the file VLM_AGENT_KEY_CACHE names, made there at the first start) is made
in the background and is ready before any client can have finished its
negotiation.

Options (see --help for defaults):
  --port N                 TCP port on 127.0.0.1 (0: a free port)
  --log FILE               JSON-lines log of every message (appended)
  --log-secrets            also log cookies, passwords and tokens, in a
                           separate "secrets" field of the record
  --max-runtime SEC        exit by itself after SEC seconds (default 300)
  --state NAME|N           initial tunnel state: connecting, connected,
                           reconnecting, disconnecting, disconnected, pausing,
                           paused, authenticating, ssopolling, undefined
  --substate N             initial sub-state bits
  --net-env N --net-ctrl N --net-type N   network states in state messages
  --active-client-policy N policy bits in the negotiation answer
                           (bit 0 trusted network, 1 FIPS, 2 always-on)
  --sg-host, --sg-address, --friendly-name, --client-ipv4, --client-ipv6,
  --profile-name, --invoked-by, --tunneling-mode N, --vpn-protocol N,
  --client-operating-mode N, --quarantine N, --always-on N,
  --secure-route CIDR (repeatable)        session information contents
  --stat CAT:SUB:TYPE=VALUE (repeatable)  statistics counters; defaults are
                           bytes sent/received 1000/2000 and packets 10/20
                           (category 2, sub-category 7, types 5 to 8); the
                           time connected (1:7:21) follows the tunnel unless
                           given
  --stats-interval SEC     send statistics every SEC seconds while connected
                           (0: only on entering Connected and on command)
  --primary-address A      primary address in the connect-host answer
  --secondary-address A    secondary address in the connect-host answer
  --proxy-string S         proxy string in the connect-host answer
  --connect-data-result N  result (item 2) of the connection-data answer
  --connect-delay SEC      pause between the start-parameters
                           acknowledgement, Connecting and Connected
  --disconnect-delay SEC   pause between Disconnecting and Disconnected
  --delay SEC              delay before every answer
  --delay-id ID=SEC        delay before answers to message id ID (repeatable)
  --misbehave NAME[=ARG]   (repeatable) see below
  --misbehave-connections N  misbehave on the first N connections only
                           (default 1; 0: on every connection)
  --after-attach COMMAND   (repeatable) run COMMAND for each connection once
                           its first state request is answered, in order
  --after-key-exchange COMMAND  (repeatable) run COMMAND for each connection
                           as soon as its key exchange is answered, before
                           its next message is read
  --at SEC=COMMAND         (repeatable) run COMMAND SEC seconds after start
  --after-start COMMAND    (repeatable) run COMMAND for a connection each time
                           it has sent start parameters (after the answer)

Misbehaviours:
  garbage-after-attach     after the first state answer, send 26 bytes that
                           are not an IPC header
  close-mid-message        send half of the first state answer, then close
  no-state-answer          never answer state requests
  oversized-length         instead of the first state answer send a header
                           announcing 26 + 65510 bytes, then nothing more
  refuse-connect-host=R    answer connect-host notifications with
                           connect-continue 0 and stop reason R
  wrong-connect-host       answer connect-host notifications for another host
  close-on-connect-host    drop the connection (no closing message, no
                           answer) when a connect-host notification arrives
  close-on-connect-ifc-data  the same when a connection-data request arrives
  drop-link-after=Ns       drop the connection (no closing message) N seconds
                           after it was accepted
  drop-link-after=N        drop it after N received messages
  no-key-exchange          never send the key exchange
  wrong-key-scope          send the key exchange with the other tunnel scope
  no-close-on-closing      keep the socket open after the client's closing
  leave-on-disconnect      when a disconnect command arrives, report
                           Disconnecting, then drop every connection (no
                           closing message, no Disconnected) and stop
                           listening: the service leaves before the tunnel
                           is down
  fail-start=V             acknowledge start parameters with value V and do
                           not connect
  no-answer=ID             never answer message id ID
  oversized-stats          send 65 statistics records (1040 bytes)

Control while running: SIGUSR1 sends statistics now; SIGUSR2 drops the
tunnel (Disconnecting, then Disconnected). Commands come one per line on
stdin (when it is not a terminal), from --after-attach and from --at:
  state NAME [SUBSTATE]    report a tunnel state
  connect | disconnect     Connecting then Connected | Disconnecting then
                           Disconnected
  stats | session-info     send statistics | session information
  user-message TYPE TEXT   user message (TYPE 1 to 10)
  terminate REASON [DELAY] terminate message (delay limit in ms)
  connect-failure REASON   connect-failure message
  event CODE               event notification
  local-lan                local-LAN request (answer logged)
  proxy-auth SERVER [REALM [SCHEME]]  proxy-credentials request
  host-selection           host-selection request
  initiate-connect         ask the client to connect
  cert-expiry THUMBPRINT   certificate-expiry warning
  user-auth-eap MSG ID PW VERIFY  EAP credentials request (values %-escaped,
                           "-" for empty); the answer is logged
  user-auth-aggauth FILE   aggregate-auth request relaying the document in FILE
  sleep SEC                pause before the next command of the same list
  drop | close             drop every connection | close it with the
                           closing message
  stop                     stop the service
Messages go to the connections whose negotiated types include theirs.
SIGTERM, SIGINT, "stop" and the run-time limit close every connection with
the closing message and exit with status 0.

Log format: one JSON object per line, fields
  ts          seconds since start (float)
  conn        connection number (from 1; 0 for the service itself)
  dir         "in" (received message), "out" (sent message) or "event"
  for "in" and "out":
    id, name  IPC message id and its name, e.g. 15 and "STATE"
    type      IPC message type (low 5 bits of the type byte)
    response  whether the response flag (bit 7) is set
    handle    response handle as "0x%016x"; request_id; peer_id
  for "in" also:
    body_length
    items     decoded attributes by name (repeated ones as lists); numbers
              as numbers, strings as text, bytes as {"length", "hex"};
              secrets as {"redacted": true, "length": n}; unknown
              attributes as "attr_<n>"
    secrets   only with --log-secrets: the redacted values in clear
    notes     only when something broke the protocol: list of texts
  for "event": event ("listening", "accepted", "negotiated", "key-exchanged",
    "closed", "protocol-error", "misbehave", "command", "stopping") and
    detail.
"""

import argparse
import base64
import ipaddress
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

# ---------------------------------------------------------------------------
# Wire constants

MAGIC = b"OVLM"
HEADER = struct.Struct("<4sHHQIIBB")  # 26 bytes, host (little-endian) order
HEADER_LEN = 26
MESSAGE_LIMIT = 65536  # header + body must stay below this
ALL_ONES = 0xFFFFFFFFFFFFFFFF
RESPONSE_BIT = 0x80

MSG_NAMES = [
    "MESSAGE_TYPE_BITMAP", "STARTPARMS", "LAUNCH_CLIENT_APP",
    "ACK_AGENT_PRETUNNEL_RESULT", "STATISTICS", "USER_MESSAGE", "PROXYAUTH",
    "LOCALLAN", "BAD_VPN_CONFIG", "ACK_DOWNLOADERRESULT", "CMD_RESETSTATS",
    "CMD_DISCONNECT", "ACK_DEPOT_INCAPABLE", "IPC_CLOSING", "CERTIFICATE_AUTH",
    "STATE", "SESSION_INFO", "PREFERENCE_UPDATE", "ACK_AGENT_PREFUPDT_RESULT",
    "CONNECTIFCDATA", "API_CMD_INITIATE_CONNECT", "NAPT_CONNECT_FAILURE",
    "API_CMD_HOST_SELECTION", "NAPT_CONNECT_HOST", "USER_AUTHENTICATION",
    "REQUEST_DNLDR_ARGS", "DOWNLOADER_ARGS", "SCEP", "REDIRECT",
    "KEY_EXCHANGE", "CONNECT_FAILURE", "NAAT_SCEP_INITIATE",
    "NAPT_CONNECT_CANCELED", "DOWNLOADER_PROGRESS", "API_CMD_WARN_CERT_EXPIRY",
    "RETIRED_001", "RETIRED_002", "NAPT_LOCAL_POLICY_UPDATE",
    "REQUEST_DNLDR_ARGS_MGMT", "DOWNLOADER_PROMPT",
    "DOWNLOADER_PROMPT_RESPONSE", "MINOR_DOWNLOADER_OP_REQUEST",
    "MINOR_DOWNLOADER_OP_RESPONSE", "NAPT_EXTERNAL_SSO_TOKEN",
    "NAPT_SERVER_CERT_ACCEPTABLE", "EVENT_NOTIFICATION",
]

ID_BITMAP = 0
ID_STARTPARMS = 1
ID_ACK_PRETUNNEL = 3
ID_STATISTICS = 4
ID_USER_MESSAGE = 5
ID_PROXYAUTH = 6
ID_LOCALLAN = 7
ID_TERMINATE = 8
ID_RESETSTATS = 10
ID_DISCONNECT = 11
ID_INCAPABLE = 12
ID_CLOSING = 13
ID_STATE = 15
ID_SESSION_INFO = 16
ID_PREF_UPDATE = 17
ID_ACK_PREFUPDT = 18
ID_CONNECTIFCDATA = 19
ID_HOST_SELECTION = 22
ID_CONNECT_HOST = 23
ID_KEY_EXCHANGE = 29
ID_CONNECT_FAILURE = 30
ID_SSO_TOKEN = 43

# The routing type each message id travels under.
ID_TYPES = {
    0: 5, 1: 1, 3: 0, 4: 8, 5: 3, 6: 12, 7: 12, 8: 3, 9: 0, 10: 6, 11: 6,
    12: 0, 13: 5, 15: 4, 16: 8, 17: 7, 18: 0, 19: 1, 20: 12, 21: 1, 22: 12,
    23: 1, 24: 12, 26: 9, 27: 12, 28: 12, 29: 12, 30: 3, 31: 7, 32: 1,
    34: 12, 37: 1, 43: 1, 44: 1, 45: 10,
}

STATES = {
    "connecting": 0, "connected": 1, "reconnecting": 2, "disconnecting": 3,
    "disconnected": 4, "pausing": 5, "paused": 6, "authenticating": 7,
    "ssopolling": 8, "undefined": 9,
}
STATE_NAMES = {v: k for k, v in STATES.items()}

BIT_PRINCIPAL = 1 << 2
BIT_MGMT = 1 << 11
FULL_SET = (1 << 3) | (1 << 4) | (1 << 12)

# ---------------------------------------------------------------------------
# Attribute schemas of the messages the client sends (and a few we send).
# kind: u32 i32 u64 i64 flag (1 byte) str bytes basic record

PRETUNNEL = {
    1: ("HostAddress", "str"), 2: ("HostProtocol", "str"),
    3: ("UIProcessPID", "i32"), 4: ("ConnectContinue", "flag"),
    5: ("ProfileName", "str"), 6: ("PrimaryHostIPAddress", "str"),
    7: ("SecondaryHostIPAddress", "str"), 8: ("ConnectStopReason", "u32"),
    9: ("DetermineProxy", "flag"), 13: ("ProxyString", "str"),
    14: ("HostRequiresProxyWithAlwaysOn", "flag"),
    15: ("HostMightRequireProxyWithAlwaysOn", "flag"),
    16: ("DeviceUniqueID", "str"), 17: ("PlatformVersion", "str"),
    18: ("DeviceType", "str"), 19: ("MacAddresses", "str"),
    20: ("DeviceName", "str"), 21: ("DeviceGlobalUniqueID", "str"),
    22: ("VpnTunnelScope", "u32"), 23: ("StrapPublicKey", "str"),
    24: ("StrapDHPublicKey", "str"), 25: ("EncodedSSOToken", "str"),
    26: ("DecodedSSOToken", "str"),
}

SCHEMAS = {
    0: {1: ("MessageTypeBitmap", "u32"), 2: ("ApplicationName", "str"),
        3: ("NotificationFlag", "basic"), 4: ("PID", "i32"),
        5: ("AppOperatingMode", "u32"), 6: ("ActiveClientPolicy", "u32"),
        7: ("NumSameAppRegistration", "u32"), 8: ("Token", "str")},
    1: {1: ("SGURL", "str"), 2: ("SGCookie", "str"),
        3: ("InitiatorPID", "i32"), 4: ("GUIFilePath", "str"),
        5: ("GUICmdLine", "str"), 6: ("GUIDesktop", "str"),
        7: ("PrimarySGIPAddr", "str"), 8: ("CfgProtocol", "str"),
        9: ("CfgModules", "str"), 10: ("CfgClientCertTp", "str"),
        11: ("CfgServerCertTp", "str"), 12: ("InvokedByNumber", "u32"),
        13: ("ProfileName", "str"), 14: ("WaitForGUI", "basic"),
        15: ("InvokedByCode", "str"), 16: ("GUIEnv", "str"),
        17: ("VpnType", "basic"), 18: ("AuthMethod", "basic"),
        19: ("IkeIdentity", "str"), 20: ("DetermineProxy", "basic"),
        21: ("ProxyString", "str"), 22: ("ProxyHost", "str"),
        23: ("ProxyPort", "str"), 24: ("ProxyType", "basic"),
        25: ("ProxyRealm", "str"), 26: ("ProxyMessage", "str"),
        27: ("ProxyUser", "str"), 28: ("ProxyPswd", "str"),
        29: ("ProxyAuthority", "str"), 30: ("ProxyEnUser", "bytes"),
        31: ("ProxyEnPswd", "bytes"), 32: ("ProxyEnAuthority", "bytes"),
        33: ("UsingSmartcard", "basic"), 34: ("SecondarySGIPAddr", "str"),
        35: ("CertificateInfo", "record"),
        36: ("AggAuthCertificateInfo", "record"),
        37: ("SGFriendlyHostName", "str"),
        38: ("ExternalSSOLogoutUrl", "str")},
    3: {1: ("AckValue", "i32"), 2: ("SystemErrorValue", "u32")},
    6: {1: ("ServerName", "str"), 2: ("Realm", "str"), 3: ("Scheme", "str"),
        4: ("EnPrincipal", "bytes"), 5: ("EnPassword", "bytes"),
        6: ("EnAuthority", "bytes"), 7: ("ErrorMessage", "str"),
        8: ("SGDomainName", "str")},
    7: {1: ("LocalLANFlag", "basic")},
    13: {1: ("ExitStatus", "i32")},
    15: {1: ("SessionState", "u32"), 2: ("TunnelCount", "u32"),
         3: ("ActiveTunnelIndex", "u32"), 4: ("TunnelState", "u32"),
         5: ("TunnelProtocolVersion", "u32"),
         6: ("TunnelProtocolCipher", "u32"),
         7: ("TunnelComprAlgorithm", "u32"),
         8: ("AggregateTunnelState", "u32"), 9: ("NetEnvState", "u32"),
         10: ("NetCtrlState", "u32"), 11: ("NetType", "u32"),
         12: ("ZELStatus", "u32"), 13: ("ZELHostAddr", "str"),
         14: ("SessionSubState", "u32"), 15: ("MgmtTunSessionState", "u32"),
         16: ("MgmtTunSessionSubState", "u32"),
         17: ("UserTunnelStateOnly", "flag"),
         18: ("MgmtTunSGHostName", "str"),
         19: ("TQBrowserForCPRemediation", "flag")},
    17: {1: ("PreferenceCount", "u32"), 2: ("PreferenceId", "u32"),
         3: ("PreferenceValue", "str"), 4: ("AutoPreferenceCount", "u32"),
         5: ("AutoPreferenceId", "u32"), 6: ("AutoPreferenceValue", "str"),
         7: ("ProfileName", "str")},
    19: {1: ("ConnectMessageType", "basic"),
         2: ("ConnectMessageResult", "i64"), 3: ("PID", "i32"),
         4: ("LastConnectError", "str"), 5: ("ConfigCookie", "str"),
         6: ("AuthCookie", "str"), 7: ("ResponseString", "str"),
         8: ("CertMatchPattern", "str"), 9: ("EnrollmentCAHref", "str"),
         10: ("ResponseType", "basic"), 11: ("OpCode", "basic"),
         12: ("ServerCertThumbprint", "str"),
         15: ("ClientCertThumbprint", "str"), 16: ("ProxyHost", "str"),
         17: ("ProxyPort", "str"), 18: ("ProxyRealm", "str"),
         19: ("ProxyMessage", "str"), 20: ("ProxyType", "basic"),
         21: ("ProxyEnPrincipal", "bytes"), 22: ("ProxyEnPassword", "bytes"),
         23: ("ProxyEnAuthority", "bytes"), 24: ("PeerUrl", "str"),
         25: ("OrigPeerUrl", "str"), 26: ("CredentialsName", "str"),
         27: ("CredentialsValue", "str"), 28: ("CredentialsCount", "basic"),
         29: ("ContentType", "basic"), 30: ("DataBlobBuffer", "bytes"),
         31: ("DestFilePath", "str"), 32: ("PXDToken", "str"),
         33: ("PXDTicket", "str"), 34: ("PXDStubUrl", "str"),
         35: ("PXDStartUrl", "str"), 36: ("PXDTokenVerified", "i32"),
         37: ("ProcessedPXDData", "i32"), 38: ("PXDEventFired", "i32"),
         39: ("VerifyPXDTokenOnly", "i32"), 42: ("GroupURLCookie", "str"),
         43: ("ProtocolType", "basic"), 44: ("IKEAuthMethod", "basic"),
         45: ("IKEIdentity", "str"), 46: ("AggAuthRequest", "str"),
         47: ("AggAuthFlag", "str"), 48: ("ProxyString", "str"),
         49: ("IsSBL", "flag"), 50: ("PeerPrimaryIPAddress", "str"),
         51: ("PeerSecondaryIPAddress", "str"),
         52: ("ClientAuthCertNeeded", "flag"),
         53: ("UsePeerPrimaryIPAddress", "flag"),
         54: ("ProtocolVersion", "basic"), 55: ("VpnTunnelScope", "basic"),
         56: ("ClientCertStoreType", "u32"), 57: ("StrapPubKey", "str"),
         58: ("StrapDHPubKey", "str"), 59: ("SGFriendlyHostName", "str")},
    20: {1: ("StringParam", "str")},
    22: {1: ("StringParam", "str")},
    34: {1: ("StringParam", "str")},
    29: {1: ("PublicKey", "bytes"), 2: ("EncryptedKey", "bytes"),
         3: ("VpnTunnelScope", "basic")},
    45: {1: ("EventCode", "basic"), 2: ("SystemRestartReason", "basic")},
}
for _id in (21, 23, 32, 37, 43, 44):
    SCHEMAS[_id] = PRETUNNEL

# Attributes kept out of the default log. Values marked "blob" are
# themselves enciphered records (in-memory data encryption) and are shown
# deciphered in the secrets field.
SECRETS = {
    1: {2: "text", 28: "text", 30: "blob", 31: "blob", 32: "blob"},
    6: {4: "blob", 5: "blob", 6: "blob"},
    19: {5: "text", 6: "text", 7: "text", 27: "text", 32: "text", 33: "text",
         42: "text", 21: "blob", 22: "blob", 23: "blob", 30: "length"},
    29: {2: "length"},
    43: {25: "text", 26: "text"},
}

OBFUSCATED_IDS = {ID_CONNECTIFCDATA, 24}

# The downloader's arguments: the client's answer to a downloader-arguments
# request (session token and id only with --log-secrets).
SCHEMAS[26] = {
    1: ("ConfigXml", "str"), 2: ("SessionToken", "str"), 3: ("SessionID", "str"),
    4: ("GatewayURL", "str"), 5: ("BaseURI", "str"), 6: ("ServerCertHash", "str"),
    8: ("OptionalModules", "str"), 9: ("ProfileURI", "str"), 10: ("ProfileHash", "str"),
    11: ("L10nURI", "str"), 13: ("ConnectionType", "u32"), 14: ("TunnelState", "u32"),
    15: ("OperatingMode", "u32"), 17: ("DetermineProxy", "basic"), 18: ("ProxyString", "str"),
    28: ("GatewayPrimaryIPAddress", "str"), 29: ("GatewaySecondaryIPAddress", "str"),
    32: ("SGFriendlyHostName", "str"), 33: ("ExternalSSOLogoutUrl", "str"),
    34: ("AlternativeProfileName", "str"),
}
SECRETS[26] = {2: "text", 3: "text"}

# Messages only the service sends.
OUT_SCHEMAS = {
    4: {1: ("StatisticsInfo", "bytes")},
    5: {1: ("MessageType", "basic"), 2: ("MessageText", "str"),
        3: ("MessageArg", "str"), 4: ("ArgumentCount", "basic"),
        5: ("Message", "str"), 6: ("Translate", "basic"),
        7: ("MessageCount", "basic")},
    8: {1: ("ReasonCode", "basic"), 2: ("DelayLimit", "u64")},
    12: {1: ("AckValue", "i32"), 2: ("SystemErrorValue", "u32")},
    16: {1: ("ClientIPv4Addr", "str"), 2: ("ClientIPv6Addr", "str"),
         3: ("SGAddr", "str"), 4: ("SGHostName", "str"),
         5: ("ProxyIPAddr", "str"), 6: ("ProxyHostName", "str"),
         7: ("ProxyPort", "basic"), 8: ("TunnelingModeV4", "basic"),
         9: ("TunnelingModeV6", "basic"), 10: ("SecureRouteV4", "bytes"),
         11: ("SecureRouteV6", "bytes"), 24: ("ClientOperatingMode", "u32"),
         25: ("InvokedByCode", "str"), 26: ("QuarantineState", "basic"),
         27: ("AlwaysOnVPN", "basic"), 30: ("VpnProtocol", "basic"),
         32: ("ProfileName", "str"), 35: ("SessionInfoScope", "basic"),
         36: ("SGFriendlyHostName", "str")},
    18: {1: ("AckValue", "i32"), 2: ("SystemErrorValue", "u32")},
    30: {1: ("FailureReason", "u32")},
}


# ---------------------------------------------------------------------------
# User authentication (id 24): the requests the service sends while it runs
# an IKEv2 connection and the client's answers. Every value travels as an
# obfuscated record; basic items as 2-byte values.

ID_USER_AUTH = 24
USER_AUTH_KINDS = {"aggauth": 1, "eap": 2, "cert-thumbprint": 3,
                   "cert-signing": 4, "auth-complete": 5, "server-cert": 6,
                   "aggauth-cert-thumbprint": 7}


def add_user_auth_schema():
    SCHEMAS[ID_USER_AUTH] = {
        0: ("UserAuthType", "basic"), 1: ("AggAuthMessage", "str"),
        2: ("CredentialsMessage", "str"), 3: ("CredentialsIdentity", "str"),
        4: ("CredentialsPassword", "str"),
        5: ("CredentialsVerifyPassword", "str"), 7: ("CertStoreType", "u32"),
        8: ("HashAlg", "u32"), 9: ("HashData", "bytes"),
        10: ("AuthToken", "str"), 11: ("AuthID", "str"),
        12: ("AuthData", "bytes"), 13: ("ProfileURI", "str"),
        14: ("ProfileHash", "str"), 15: ("CertDER", "bytes"),
        17: ("StatusCode", "i64"), 18: ("UserAcceptedBanner", "flag"),
        19: ("PrimarySGIPAddress", "str"), 20: ("SecondarySGIPAddress", "str"),
        21: ("CertServerAddress", "str"), 22: ("CertificateInfo", "bytes"),
        23: ("Banner", "str"), 24: ("CertType", "basic"),
        25: ("AggAuthCertificateInfo", "bytes")}
    # Reply documents carry the user's answers; tokens and passwords too.
    SECRETS[ID_USER_AUTH] = {1: "text", 4: "text", 5: "text", 10: "text"}


add_user_auth_schema()


def user_auth_request_items(words):
    """Plain (type, bytes) items of a user-authentication request command:
      user-auth-eap MESSAGE IDENTITY PASSWORD VERIFY  (%-escaped, "-" empty)
      user-auth-aggauth FILE                           (the relayed document)
    """
    from urllib.parse import unquote

    def text(word):
        value = "" if word == "-" else unquote(word)
        return value.encode("utf-8") + b"\x00"

    kind = words[0][len("user-auth-"):]
    items = [(0, struct.pack("<H", USER_AUTH_KINDS[kind]))]
    if kind == "eap":
        for t, word in zip((2, 3, 4, 5), words[1:5]):
            items.append((t, text(word)))
        if len(words) < 5:
            raise ValueError("user-auth-eap needs four values")
    elif kind == "aggauth":
        with open(words[1], "rb") as f:
            items.append((1, f.read() + b"\x00"))
    else:
        raise ValueError("no request form for %s" % kind)
    return items


def run_after_start(conn):
    """The --after-start commands, for the connection that sent the start
    parameters (an IKEv2 connection asks for user authentication then)."""
    if conn.agent.args.after_start:
        conn.agent.run_commands(conn.agent.args.after_start, [conn])


def send_user_auth_request(conn, items):
    """Sends one request on a connection whose session key is known."""
    if conn.key is None:
        conn.agent.log.event(conn.cid, "protocol-error",
                             "user-authentication request before the key exchange")
        return
    blobs = obfuscate_many(conn.key, conn.key_ref, [p for _, p in items])
    body = Body()
    for (t, _), blob in zip(items, blobs):
        body.raw(t, blob)
    conn.request(ID_USER_AUTH, body.encode())


def msg_name(mid):
    return MSG_NAMES[mid] if mid < len(MSG_NAMES) else "UNKNOWN"


# ---------------------------------------------------------------------------
# TLV bodies

class ProtocolError(Exception):
    pass


def parse_items(body):
    """Splits a body into (type, basic, value) items; the whole body or none."""
    items = []
    off = 0
    n = len(body)
    while off < n:
        if n - off < 4:
            raise ProtocolError("%d stray bytes after the last item at offset %d"
                                % (n - off, off))
        first, second = struct.unpack_from(">HH", body, off)
        if first & 0x8000:
            items.append((first & 0x7FFF, True, second))
            off += 4
        else:
            if n - off - 4 < second:
                raise ProtocolError("item type %d at offset %d declares %d bytes,"
                                    " %d present" % (first, off, second, n - off - 4))
            items.append((first, False, bytes(body[off + 4:off + 4 + second])))
            off += 4 + second
    return items


class Body:
    """Builds a TLV body; numbers inside values in host (little-endian) order."""

    def __init__(self):
        self.items = []  # (type, basic, value)

    def basic(self, t, v):
        self.items.append((t, True, int(v) & 0xFFFF))
        return self

    def raw(self, t, data):
        self.items.append((t, False, bytes(data)))
        return self

    def u32(self, t, v):
        return self.raw(t, struct.pack("<I", int(v) & 0xFFFFFFFF))

    def i32(self, t, v):
        return self.raw(t, struct.pack("<i", int(v)))

    def i64(self, t, v):
        return self.raw(t, struct.pack("<q", int(v)))

    def flag(self, t, v):
        return self.raw(t, b"\x01" if v else b"\x00")

    def string(self, t, s):
        data = s.encode("utf-8") if isinstance(s, str) else bytes(s)
        return self.raw(t, data + b"\x00")

    def encode(self):
        out = bytearray()
        for t, basic, v in self.items:
            if basic:
                out += struct.pack(">HH", t | 0x8000, v)
            else:
                out += struct.pack(">HH", t, len(v)) + v
        return bytes(out)


def decode_value(kind, value, basic):
    """Returns (json value, note or None) for one attribute."""
    if kind == "basic":
        if basic:
            return value, None
        if len(value) == 2:  # obfuscated basic values travel as 2 bytes
            return struct.unpack("<H", value)[0], None
        return {"hex": value.hex()}, "basic attribute sent as a %d-byte value" % len(value)
    if basic:
        return value, "expected a %s value item, got a basic item" % kind
    if kind in ("u32", "i32", "u64", "i64", "flag"):
        fmt, width = {"u32": ("<I", 4), "i32": ("<i", 4), "u64": ("<Q", 8),
                      "i64": ("<q", 8), "flag": ("<B", 1)}[kind]
        if len(value) != width:
            return {"hex": value.hex()}, "%s attribute of %d bytes" % (kind, len(value))
        v = struct.unpack(fmt, value)[0]
        if kind == "flag":
            return bool(v), (None if v in (0, 1) else "flag byte %d" % v)
        return v, None
    if kind == "str":
        note = None
        if not value.endswith(b"\x00"):
            note = "string without its NUL"
            text = value
        else:
            text = value[:value.index(b"\x00")]
        return text.decode("utf-8", "replace"), note
    return bytes_json(value), None


def describe(mid, body):
    """Decoded attributes of a message the service sends (for the log)."""
    if mid in OBFUSCATED_IDS:
        return {"obfuscated": True}
    schema = OUT_SCHEMAS.get(mid, SCHEMAS.get(mid, {}))
    out = {}
    for t, basic, v in parse_items(body):
        name, kind = schema.get(t, ("attr_%d" % t, "bytes"))
        value, _ = decode_value(kind, v, basic)
        out.setdefault(name, []).append(value)
    return {k: (v[0] if len(v) == 1 else v) for k, v in out.items()}


def bytes_json(value):
    d = {"length": len(value)}
    if len(value) <= 512:
        d["hex"] = value.hex()
    return d


# ---------------------------------------------------------------------------
# Crypto through the openssl program

class Crypto:
    """The service's RSA key pair and AES-256-ECB through `openssl`."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.key_path = os.path.join(workdir, "agent-key.pem")
        self.public_der = None
        self.error = None
        self._ready = threading.Event()
        threading.Thread(target=self._generate, daemon=True).start()

    def _generate(self):
        try:
            self._make_key()
            res = subprocess.run(["openssl", "rsa", "-in", self.key_path,
                                  "-RSAPublicKey_out", "-outform", "DER"],
                                 check=True, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL)
            self.public_der = res.stdout
            self._private = self._read_private_numbers()
        except (OSError, subprocess.CalledProcessError) as exc:
            self.error = str(exc)
        self._ready.set()

    def _make_key(self):
        """A new key, or the one kept in the file that VLM_AGENT_KEY_CACHE
        names: a test suite that starts the service hundreds of times makes
        its key once (a 2048-bit key costs a good part of a second)."""
        cache = os.environ.get("VLM_AGENT_KEY_CACHE", "")
        if cache and os.path.isfile(cache):
            # Only read: used where it is.
            self.key_path = cache
            return
        subprocess.run(["openssl", "genrsa", "-out", self.key_path, "2048"],
                       check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        os.chmod(self.key_path, 0o600)
        if cache:
            # Whole or not at all: services starting side by side may find
            # the file at any moment.
            partial = "%s.%d" % (cache, os.getpid())
            with open(self.key_path, "rb") as key, \
                    os.fdopen(os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "wb") as out:
                out.write(key.read())
            os.replace(partial, cache)

    def _read_private_numbers(self):
        """The key's numbers for deciphering in this process, which spares a
        run of the openssl program on every key exchange; None (the program
        is used then) when its text form cannot be read."""
        res = subprocess.run(["openssl", "rsa", "-in", self.key_path, "-text", "-noout"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if res.returncode != 0:
            return None
        numbers, name = {}, None
        for line in res.stdout.decode("ascii", "replace").splitlines():
            if line and not line[0].isspace():
                name = line.split(":")[0].strip()
                numbers[name] = ""
            elif name is not None:
                numbers[name] += line.strip().replace(":", "")
        try:
            n, d, p, q, dp, dq, qinv = (int(numbers[k], 16) for k in (
                "modulus", "privateExponent", "prime1", "prime2",
                "exponent1", "exponent2", "coefficient"))
        except (KeyError, ValueError):
            return None
        if p * q != n:
            return None
        return n, d, p, q, dp, dq, qinv

    def wait(self, timeout=30):
        self._ready.wait(timeout)
        return self.public_der

    def rsa_decrypt(self, block):
        numbers = getattr(self, "_private", None)
        if numbers is not None:
            return self._rsa_decrypt_here(numbers, block)
        res = subprocess.run(["openssl", "pkeyutl", "-decrypt", "-inkey",
                              self.key_path, "-pkeyopt",
                              "rsa_padding_mode:pkcs1"],
                             input=block, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        if res.returncode != 0:
            raise ProtocolError("RSA deciphering of the key record failed: %s"
                                % res.stderr.decode("utf-8", "replace").strip())
        return res.stdout

    @staticmethod
    def _rsa_decrypt_here(numbers, block):
        """RSA with PKCS #1 v1.5 padding, as `openssl pkeyutl -decrypt`."""
        n, _, p, q, dp, dq, qinv = numbers
        size = (n.bit_length() + 7) // 8
        c = int.from_bytes(block, "big")
        if len(block) != size or c >= n:
            raise ProtocolError("RSA deciphering of the key record failed: "
                                "block of %d bytes for a %d-byte key" % (len(block), size))
        m1, m2 = pow(c, dp, p), pow(c, dq, q)
        m = m2 + q * ((qinv * (m1 - m2)) % p)
        em = m.to_bytes(size, "big")
        end = em.find(b"\0", 2)
        if em[0] != 0 or em[1] != 2 or end < 10:
            raise ProtocolError("RSA deciphering of the key record failed: bad padding")
        return em[end + 1:]

    @staticmethod
    def aes_ecb(key, data, decrypt):
        # Unpadded ECB: several values travel through one call, padding is
        # ours. The key is handed over as hex on the command line (loopback
        # test key, lives as long as the test run).
        if not data:
            return b""
        args = ["openssl", "enc", "-aes-256-ecb", "-nopad", "-K", key.hex()]
        args.append("-d" if decrypt else "-e")
        res = subprocess.run(args, input=data, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        if res.returncode != 0 or len(res.stdout) != len(data):
            raise ProtocolError("AES failed: %s"
                                % res.stderr.decode("utf-8", "replace").strip())
        return res.stdout


def pkcs7_pad(data):
    n = 16 - len(data) % 16
    return data + bytes([n]) * n


def pkcs7_unpad(data):
    if not data or len(data) % 16:
        raise ProtocolError("ciphertext length %d is not a whole number of blocks"
                            % len(data))
    n = data[-1]
    if n < 1 or n > 16 or data[-n:] != bytes([n]) * n:
        raise ProtocolError("bad block padding")
    return data[:-n]


class SessionKeys:
    """Session keys by reference, shared by every connection."""

    def __init__(self):
        self.lock = threading.Lock()
        self.keys = {}

    def add(self, ref, key):
        with self.lock:
            self.keys[ref] = key

    def get(self, ref):
        with self.lock:
            return self.keys.get(ref)


def split_record(blob):
    """Header fields of a serialised obfuscated record; checks its sizes."""
    if len(blob) < 28:
        raise ProtocolError("obfuscated record of %d bytes (header is 28)" % len(blob))
    ref, capacity, length = struct.unpack_from("<III", blob, 0)
    if 28 + capacity > len(blob):
        raise ProtocolError("obfuscated record announces capacity %d, %d bytes present"
                            % (capacity, len(blob) - 28))
    if length > capacity:
        raise ProtocolError("obfuscated record data length %d above capacity %d"
                            % (length, capacity))
    if length == 0 or length % 16:
        raise ProtocolError("obfuscated record data length %d" % length)
    notes = []
    if len(blob) != 28 + capacity:
        notes.append("obfuscated record of %d bytes, header says %d"
                     % (len(blob), 28 + capacity))
    if blob[12:28] != bytes(16):
        notes.append("IV field not zero for AES-256-ECB")
    return ref, capacity, blob[28:28 + length], notes


def reveal_many(keys, blobs):
    """Deciphers records; returns a list of (plaintext or None, notes)."""
    results = [None] * len(blobs)
    by_ref = {}
    for i, blob in enumerate(blobs):
        try:
            ref, capacity, ct, notes = split_record(blob)
        except ProtocolError as exc:
            results[i] = (None, [str(exc)])
            continue
        key = keys.get(ref)
        if key is None:
            results[i] = (None, ["no session key with reference 0x%08x" % ref])
            continue
        by_ref.setdefault(ref, []).append((i, capacity, ct, notes))
    for ref, entries in by_ref.items():
        key = keys.get(ref)
        try:
            plain = Crypto.aes_ecb(key, b"".join(e[2] for e in entries), True)
        except ProtocolError as exc:
            for i, _, _, notes in entries:
                results[i] = (None, notes + [str(exc)])
            continue
        off = 0
        for i, capacity, ct, notes in entries:
            chunk = plain[off:off + len(ct)]
            off += len(ct)
            try:
                pt = pkcs7_unpad(chunk)
                if capacity != len(pt) + 16:
                    notes = notes + ["record capacity %d for %d plaintext bytes"
                                     % (capacity, len(pt))]
                results[i] = (pt, notes)
            except ProtocolError as exc:
                results[i] = (None, notes + [str(exc)])
    return results


def obfuscate_many(key, ref, plaintexts):
    """Enciphers values into serialised records under one session key."""
    padded = [pkcs7_pad(p) for p in plaintexts]
    ct = Crypto.aes_ecb(key, b"".join(padded), False)
    out = []
    off = 0
    for p, pad in zip(plaintexts, padded):
        chunk = ct[off:off + len(pad)]
        off += len(pad)
        capacity = len(p) + 16
        rec = struct.pack("<III", ref, capacity, len(chunk)) + bytes(16) + chunk
        rec += bytes(capacity - len(chunk))
        out.append(rec)
    return out


# ---------------------------------------------------------------------------
# Log

class Log:
    def __init__(self, path, start):
        self.start = start
        self.lock = threading.Lock()
        self.fh = open(path, "a", encoding="utf-8") if path else None

    def write(self, record):
        if not self.fh:
            return
        rec = {"ts": round(time.monotonic() - self.start, 4)}
        rec.update(record)
        line = json.dumps(rec, sort_keys=False)
        with self.lock:
            self.fh.write(line + "\n")
            self.fh.flush()

    def event(self, conn, event, detail=None):
        rec = {"conn": conn, "dir": "event", "event": event}
        if detail is not None:
            rec["detail"] = detail
        self.write(rec)

    def close(self):
        with self.lock:
            if self.fh:
                self.fh.close()
                self.fh = None


# ---------------------------------------------------------------------------
# One client connection

class Message:
    def __init__(self, header, body):
        (self.magic, self.header_len, self.body_len, self.handle,
         self.request_id, self.peer_id, type_byte, self.id) = header
        self.type = type_byte & 0x1F
        self.type_byte = type_byte
        self.response = bool(type_byte & RESPONSE_BIT)
        self.body = body
        self.items = []
        self.decoded = {}
        self.plain = {}   # obfuscated messages: index -> plaintext
        self.notes = []
        self.secrets = {}
        self.reply_peer_id = self.peer_id

    def first(self, name, default=None):
        v = self.decoded.get(name, default)
        if isinstance(v, list):
            return v[0] if v else default
        return v

    def secret(self, name, default=None):
        """The clear value of an attribute the log redacts."""
        v = self.secrets.get(name, default)
        if isinstance(v, list):
            v = v[0] if v else default
        return v if isinstance(v, str) else default


class Connection:
    def __init__(self, agent, sock, cid):
        self.agent = agent
        self.sock = sock
        self.cid = cid
        self.write_lock = threading.Lock()
        self.granted = 0
        self.app_name = ""
        self.negotiated = False
        self.alive = True
        self.peer_closing = False
        self.received = 0
        self.key_ref = None
        self.key = None
        self.pending = {}  # (handle, request id) -> message id of our request
        self.next_request_id = 1
        self.state_answers = 0
        self.misbehave = agent.misbehave_for(cid)
        self.no_answer = set(self.misbehave.get("no-answer", ()))

    # -- writing ------------------------------------------------------------

    def frame(self, mid, mtype, body=b"", response=False, handle=0,
              request_id=0, peer_id=0):
        type_byte = (mtype & 0x1F) | (RESPONSE_BIT if response else 0)
        return HEADER.pack(MAGIC, HEADER_LEN, len(body), handle, request_id,
                           peer_id, type_byte, mid) + body

    def send_raw(self, data, what=None):
        with self.write_lock:
            if not self.alive:
                return False
            try:
                self.sock.sendall(data)
            except OSError as exc:
                self.agent.log.event(self.cid, "protocol-error",
                                     "write failed: %s" % exc)
                return False
        if what:
            self.agent.log.write(dict(conn=self.cid, dir="out", **what))
        return True

    def send(self, mid, body=b"", reply_to=None, handle=0, request_id=0):
        mtype = ID_TYPES.get(mid, 0)
        response = reply_to is not None
        peer_id = 0
        if response:
            handle, request_id, peer_id = (reply_to.handle, reply_to.request_id,
                                           reply_to.reply_peer_id)
        data = self.frame(mid, mtype, body, response, handle, request_id, peer_id)
        return self.send_raw(data, {
            "id": mid, "name": msg_name(mid), "type": mtype,
            "response": response, "handle": "0x%016x" % handle,
            "request_id": request_id, "peer_id": peer_id,
            "items": describe(mid, body)})

    def request(self, mid, body=b""):
        handle = 0x00007A6E00000000 | self.cid
        with self.write_lock:
            rid = self.next_request_id
            self.next_request_id = rid + 1 if rid < 0xFFFFFFFF else 1
            self.pending[(handle, rid)] = mid
        return self.send(mid, body, handle=handle, request_id=rid)

    def drop(self, why):
        """Closes the socket without a closing message."""
        with self.write_lock:
            if not self.alive:
                return
            self.alive = False
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.sock.close()
        self.agent.log.event(self.cid, "closed", why)

    def close(self, why, send_closing=True):
        """The service's side of the closing handshake: IPC_CLOSING unless the
        client sent its own, then the socket is closed."""
        if send_closing and not self.peer_closing and self.alive:
            self.send(ID_CLOSING)
        self.drop(why)

    def later(self, delay, fn, *args):
        if delay <= 0:
            fn(*args)
            return
        t = threading.Timer(delay, self._guarded, (fn,) + args)
        t.daemon = True
        t.start()

    def _guarded(self, fn, *args):
        if self.alive:
            fn(*args)

    def answer_delay(self, mid):
        return self.agent.args_delay_ids.get(mid, self.agent.args.delay)

    # -- reading ------------------------------------------------------------

    def recv_exact(self, n):
        buf = bytearray()
        while len(buf) < n:
            try:
                chunk = self.sock.recv(n - len(buf))
            except OSError:
                return None
            if not chunk:
                return None if not buf else bytes(buf)
            buf += chunk
        return bytes(buf)

    def run(self):
        log = self.agent.log
        log.event(self.cid, "accepted")
        drop_after = self.misbehave.get("drop-link-after")
        if drop_after and drop_after.endswith("s"):
            secs = float(drop_after[:-1])
            self.later(secs, self._misbehave_drop, "drop-link-after=%s" % drop_after)
        try:
            while self.alive:
                head = self.recv_exact(HEADER_LEN)
                if head is None:
                    break
                if len(head) < HEADER_LEN:
                    log.event(self.cid, "protocol-error",
                              "connection ended inside a header (%d bytes)" % len(head))
                    break
                fields = HEADER.unpack(head)
                if fields[0] != MAGIC:
                    log.event(self.cid, "protocol-error",
                              "bad magic %r" % fields[0])
                    break
                hlen, blen = fields[1], fields[2]
                if hlen + blen >= MESSAGE_LIMIT:
                    log.event(self.cid, "protocol-error",
                              "message of %d bytes announced" % (hlen + blen))
                    break
                if hlen != HEADER_LEN:
                    log.event(self.cid, "protocol-error",
                              "header length field %d" % hlen)
                    break
                body = self.recv_exact(blen) if blen else b""
                if body is None or len(body) < blen:
                    log.event(self.cid, "protocol-error",
                              "connection ended inside a body (%d of %d bytes)"
                              % (0 if body is None else len(body), blen))
                    break
                self.received += 1
                self.handle(Message(fields, body))
                if (drop_after and not drop_after.endswith("s")
                        and self.received >= int(drop_after) and self.alive):
                    self._misbehave_drop("drop-link-after=%s" % drop_after)
        finally:
            self.agent.connection_gone(self)
            self.drop("peer closed" if not self.peer_closing else "closing handshake")

    def _misbehave_drop(self, what):
        self.agent.log.event(self.cid, "misbehave", what)
        self.drop(what)

    # -- decoding -----------------------------------------------------------

    def decode(self, msg):
        try:
            msg.items = parse_items(msg.body)
        except ProtocolError as exc:
            msg.notes.append("body does not parse: %s" % exc)
            return False
        schema = SCHEMAS.get(msg.id, {})
        secrets = SECRETS.get(msg.id, {})
        values = [(t, basic, v) for t, basic, v in msg.items]
        if msg.id in OBFUSCATED_IDS:
            blobs = [v for _, basic, v in values if not basic]
            if len(blobs) != len(values):
                msg.notes.append("basic item in a message with obfuscated values")
            revealed = iter(reveal_many(self.agent.keys, blobs))
            plain_values = []
            for t, basic, v in values:
                if basic:
                    plain_values.append((t, True, v))
                    continue
                pt, notes = next(revealed)
                for n in notes:
                    msg.notes.append("attribute %d: %s" % (t, n))
                plain_values.append((t, False, pt))
            values = plain_values
        for idx, (t, basic, v) in enumerate(values):
            name, kind = schema.get(t, ("attr_%d" % t, "bytes"))
            if v is None:
                value = {"undecipherable": True}
            else:
                if msg.id in OBFUSCATED_IDS and not basic:
                    msg.plain[idx] = v
                secret = secrets.get(t)
                if secret and not basic:
                    value = {"redacted": True, "length": len(v)}
                    if secret == "text":
                        shown, _ = decode_value("str", v, False)
                        msg.secrets.setdefault(name, []).append(shown)
                    elif secret == "blob":
                        pt, notes = reveal_many(self.agent.keys, [v])[0]
                        if pt is None:
                            msg.secrets.setdefault(name, []).append(
                                {"undecipherable": notes})
                        else:
                            shown, _ = decode_value("str", pt, False)
                            msg.secrets.setdefault(name, []).append(shown)
                else:
                    value, note = decode_value(kind, v, basic)
                    if note:
                        msg.notes.append("attribute %d (%s): %s" % (t, name, note))
            msg.decoded.setdefault(name, []).append(value)
        for table in (msg.decoded, msg.secrets):
            for name, vals in list(table.items()):
                if len(vals) == 1:
                    table[name] = vals[0]
        return True

    def log_in(self, msg):
        rec = {"conn": self.cid, "dir": "in", "id": msg.id,
               "name": msg_name(msg.id), "type": msg.type,
               "response": msg.response, "handle": "0x%016x" % msg.handle,
               "request_id": msg.request_id, "peer_id": msg.peer_id,
               "body_length": msg.body_len, "items": msg.decoded}
        if msg.secrets and self.agent.args.log_secrets:
            rec["secrets"] = msg.secrets
        if msg.notes:
            rec["notes"] = msg.notes
        self.agent.log.write(rec)

    # -- dispatch -----------------------------------------------------------

    def handle(self, msg):
        expected = ID_TYPES.get(msg.id)
        if expected is not None and msg.type != expected:
            msg.notes.append("type %d for id %d (expected %d)"
                             % (msg.type, msg.id, expected))
        if msg.type_byte & 0x60:
            msg.notes.append("type byte 0x%02x has bits 5-6 set" % msg.type_byte)
        parsed = self.decode(msg)
        if not msg.response and msg.handle != 0:
            # As the depot does: answers name the connection the request
            # came in on.
            msg.reply_peer_id = self.cid
        if msg.id != ID_BITMAP and not self.negotiated:
            msg.notes.append("message before the message-type negotiation")
        if msg.response:
            self.on_response(msg)
            self.log_in(msg)
            return
        handler = {
            ID_BITMAP: self.on_negotiation,
            ID_STARTPARMS: self.on_start_params,
            ID_RESETSTATS: self.on_reset_stats,
            ID_DISCONNECT: self.on_disconnect,
            ID_CLOSING: self.on_closing,
            ID_STATE: self.on_state_request,
            ID_SESSION_INFO: self.on_session_info_request,
            ID_PREF_UPDATE: self.on_pref_update,
            ID_CONNECTIFCDATA: self.on_connect_data,
            ID_CONNECT_HOST: self.on_connect_host,
            ID_SSO_TOKEN: self.on_sso_token,
            21: self.on_notice, 32: self.on_notice, 37: self.on_notice,
            44: self.on_notice,
        }.get(msg.id)
        if msg.id in self.no_answer and handler not in (
                None, self.on_closing, self.on_negotiation):
            self.log_in(msg)
            self.agent.log.event(self.cid, "misbehave", "no-answer=%d" % msg.id)
            return
        if handler is None or not parsed:
            self.log_in(msg)
            if handler is None and msg.handle != 0:
                self.send_incapable(msg)
            return
        # Log before answering so that the log keeps the order of the wire.
        self.validate(msg)
        self.log_in(msg)
        handler(msg)

    def validate(self, msg):
        """Notes what the client got wrong in a request the service handles."""
        d = msg.decoded
        if msg.id == ID_BITMAP:
            for name in ("MessageTypeBitmap", "ApplicationName", "PID",
                         "AppOperatingMode"):
                if name not in d:
                    msg.notes.append("negotiation request without %s" % name)
        if msg.id in (ID_STARTPARMS, ID_CONNECT_HOST, ID_CONNECTIFCDATA,
                      ID_SSO_TOKEN, ID_PREF_UPDATE, ID_STATE, ID_SESSION_INFO):
            if msg.handle == 0:
                msg.notes.append("request without a response handle")
        elif msg.id in (21, 32, 44, ID_DISCONNECT, ID_RESETSTATS, ID_CLOSING):
            if msg.handle != 0:
                msg.notes.append("notification sent with a response handle")
        if msg.id == ID_STARTPARMS and ("InvokedByCode" in d or "InvokedByNumber" in d):
            want = {"ie": 1, "ff": 2, "sa": 3, "gc": 4, "tc": 5,
                    "vg": 6}.get(d.get("InvokedByCode"), 0)
            if d.get("InvokedByNumber") != want:
                msg.notes.append("invoked-by number %r for code %r"
                                 % (d.get("InvokedByNumber"), d.get("InvokedByCode")))
        if msg.id == ID_CONNECT_HOST and "HostAddress" not in d:
            msg.notes.append("connect-host notification without a host")
        if msg.id == ID_CONNECTIFCDATA and self.key is None:
            msg.notes.append("connection data before the key exchange")
        if msg.id in (21, 23, 32, 43, 44) and "VpnTunnelScope" not in d:
            msg.notes.append("pre-tunnel notification without its tunnel scope")

    def send_incapable(self, msg):
        body = Body().i32(1, msg.id).encode()
        self.send(ID_INCAPABLE, body, reply_to=msg)

    def on_response(self, msg):
        key = (msg.handle, msg.request_id)
        mid = self.pending.pop(key, None)
        if mid is None:
            msg.notes.append("response matches no request of the service "
                             "(handle 0x%016x, request id %d)"
                             % (msg.handle, msg.request_id))
            return
        if mid != msg.id:
            msg.notes.append("response id %d answers request id %d" % (msg.id, mid))
        if msg.id == ID_KEY_EXCHANGE:
            self.on_key_exchange_answer(msg)

    # Negotiation ------------------------------------------------------------

    def on_negotiation(self, msg):
        bitmap = msg.first("MessageTypeBitmap")
        if not isinstance(bitmap, int):
            self.agent.log.event(self.cid, "protocol-error", "negotiation without a bitmap")
            self.drop("bad negotiation")
            return
        name = msg.first("ApplicationName", "") or ""
        granted = self.agent.negotiate(self, bitmap, name)
        if granted is None:
            self.drop("management application already registered")
            return
        principal, same = self.agent.principal_and_count(self, name)
        body = (Body().u32(1, granted).basic(3, 0).string(2, principal)
                .u32(6, self.agent.args.active_client_policy).u32(7, same))
        self.send(ID_BITMAP, body.encode())
        self.agent.log.event(self.cid, "negotiated",
                             {"application": name, "requested": bitmap,
                              "granted": granted, "principal": principal,
                              "same_application": same})
        self.agent.notify_others(self, granted, name)
        if granted & (1 << 12) and "no-key-exchange" not in self.misbehave:
            self.start_key_exchange()
        elif "no-key-exchange" in self.misbehave:
            self.agent.log.event(self.cid, "misbehave", "no-key-exchange")

    def start_key_exchange(self):
        der = self.agent.crypto.wait()
        if der is None:
            self.agent.log.event(self.cid, "protocol-error",
                                 "no RSA key: %s" % self.agent.crypto.error)
            return
        scope = 1 if self.granted & BIT_MGMT else 0
        if "wrong-key-scope" in self.misbehave:
            scope ^= 1
            self.agent.log.event(self.cid, "misbehave", "wrong-key-scope")
        self.key_scope = scope
        self.request(ID_KEY_EXCHANGE, Body().raw(1, der).basic(3, scope).encode())

    def on_key_exchange_answer(self, msg):
        scope = msg.decoded.get("VpnTunnelScope")
        if scope != getattr(self, "key_scope", None):
            msg.notes.append("key exchange answer with scope %r, asked %r"
                             % (scope, getattr(self, "key_scope", None)))
        block = None
        for t, basic, v in msg.items:
            if t == 2 and not basic:
                block = v
        if block is None:
            msg.notes.append("key exchange answer without the enciphered key")
            return
        if len(block) != 256:
            msg.notes.append("enciphered key record of %d bytes (RSA size 256)"
                             % len(block))
        try:
            record = self.agent.crypto.rsa_decrypt(block)
        except ProtocolError as exc:
            msg.notes.append(str(exc))
            return
        if len(record) != 36:
            msg.notes.append("key record of %d bytes (expected 36)" % len(record))
            if len(record) < 36:
                return
        ref = struct.unpack_from("<I", record, 0)[0]
        if ref == 0xFFFFFFFF:
            msg.notes.append("key record with reference 0xffffffff")
        self.key_ref = ref
        self.key = record[4:36]
        self.agent.keys.add(ref, self.key)
        msg.decoded["KeyReference"] = "0x%08x" % ref
        self.agent.log.event(self.cid, "key-exchanged", {"reference": "0x%08x" % ref})
        # In this connection's own thread, before its next message is read:
        # what these commands send comes before any later answer.
        for line in self.agent.args.after_key_exchange:
            self.agent.command(line, [self])

    # State ------------------------------------------------------------------

    def on_state_request(self, msg):
        if "no-state-answer" in self.misbehave:
            self.agent.log.event(self.cid, "misbehave", "no-state-answer")
            return
        self.later(self.answer_delay(msg.id), self.answer_state, msg)

    def answer_state(self, msg):
        body = self.agent.state_body()
        reply = msg if msg.handle != 0 else None
        first = self.state_answers == 0
        self.state_answers += 1
        if first and "close-mid-message" in self.misbehave:
            data = self.frame(ID_STATE, ID_TYPES[ID_STATE], body, reply is not None,
                              msg.handle, msg.request_id, msg.peer_id)
            self.agent.log.event(self.cid, "misbehave", "close-mid-message")
            self.send_raw(data[:HEADER_LEN + len(body) // 2])
            self.drop("close-mid-message")
            return
        if first and "oversized-length" in self.misbehave:
            head = HEADER.pack(MAGIC, HEADER_LEN, MESSAGE_LIMIT - HEADER_LEN,
                               msg.handle, msg.request_id, msg.peer_id,
                               ID_TYPES[ID_STATE] | RESPONSE_BIT, ID_STATE)
            self.agent.log.event(self.cid, "misbehave", "oversized-length")
            self.send_raw(head)
            return
        self.send(ID_STATE, body, reply_to=reply)
        if first and "garbage-after-attach" in self.misbehave:
            self.agent.log.event(self.cid, "misbehave", "garbage-after-attach")
            self.send_raw(b"GARBAGE!" + bytes(range(18)))
        if first and self.agent.args.after_attach:
            self.agent.run_commands(self.agent.args.after_attach, [self])

    def on_session_info_request(self, msg):
        self.later(self.answer_delay(msg.id), self.send, ID_SESSION_INFO,
                   self.agent.session_info_body(),
                   msg if msg.handle != 0 else None)

    # Commands ---------------------------------------------------------------

    def on_disconnect(self, msg):
        if "leave-on-disconnect" in self.misbehave:
            self.agent.log.event(self.cid, "misbehave", "leave-on-disconnect")
            self.agent.leave()
            return
        self.agent.disconnect_tunnel()

    def on_reset_stats(self, msg):
        self.agent.reset_stats()

    def on_closing(self, msg):
        self.peer_closing = True
        if "no-close-on-closing" in self.misbehave:
            self.agent.log.event(self.cid, "misbehave", "no-close-on-closing")
            return
        self.drop("closing handshake")

    def on_notice(self, msg):
        pass

    # Start parameters -------------------------------------------------------

    def on_start_params(self, msg):
        fail = self.misbehave.get("fail-start")
        value = int(fail, 0) if fail is not None else 0

        def answer():
            if msg.handle != 0:
                self.send(ID_ACK_PRETUNNEL, Body().i32(1, value).encode(), reply_to=msg)
            run_after_start(self)
            if fail is not None:
                self.agent.log.event(self.cid, "misbehave", "fail-start=%s" % fail)
                return
            self.agent.connect_tunnel()
        self.later(self.answer_delay(msg.id), answer)

    def on_pref_update(self, msg):
        if msg.handle != 0:
            self.later(self.answer_delay(msg.id), self.send, ID_ACK_PREFUPDT,
                       Body().i32(1, 0).encode(), msg)

    # Pre-tunnel -------------------------------------------------------------

    def on_connect_host(self, msg):
        args = self.agent.args
        host = msg.first("HostAddress") or ""
        if msg.handle == 0:
            return
        if "close-on-connect-host" in self.misbehave:
            self._misbehave_drop("close-on-connect-host")
            return
        if "wrong-connect-host" in self.misbehave:
            host = "other." + host
            self.agent.log.event(self.cid, "misbehave", "wrong-connect-host")
        refuse = self.misbehave.get("refuse-connect-host")
        body = (Body().string(1, host).string(13, args.proxy_string)
                .flag(14, False).flag(15, False).flag(4, refuse is None)
                .string(17, "velmora-test 1.0").string(18, "test-device")
                .string(16, "TESTDEVICEUNIQUEID").string(21, "TESTDEVICEGLOBALID")
                .string(20, "test-host").string(19, "02:00:00:00:00:01$true$"))
        if refuse is None:
            body.string(6, args.primary_address)
            if args.secondary_address:
                body.string(7, args.secondary_address)
        else:
            body.u32(8, int(refuse, 0))
            self.agent.log.event(self.cid, "misbehave", "refuse-connect-host=%s" % refuse)
        self.later(self.answer_delay(msg.id), self.send, ID_CONNECT_HOST,
                   body.encode(), msg)

    def on_sso_token(self, msg):
        token = msg.secret("EncodedSSOToken") or ""
        try:
            decoded = base64.b64decode(token, validate=True).decode("utf-8")
        except (ValueError, UnicodeDecodeError):
            decoded = token
        if msg.handle != 0:
            self.later(self.answer_delay(msg.id), self.send, ID_SSO_TOKEN,
                       Body().string(26, decoded).encode(), msg)

    def on_connect_data(self, msg):
        if msg.handle == 0 or self.key is None:
            return
        if "close-on-connect-ifc-data" in self.misbehave:
            self._misbehave_drop("close-on-connect-ifc-data")
            return
        # Echo the record back with the configured result.
        out_items = []
        for idx, (t, basic, v) in enumerate(msg.items):
            if t in (1, 2):
                continue
            if basic:
                plain = struct.pack("<H", v)
            else:
                plain = msg.plain.get(idx)
                if plain is None:
                    continue
            out_items.append((t, plain))
        out_items.insert(0, (2, struct.pack("<q", self.agent.args.connect_data_result)))
        blobs = obfuscate_many(self.key, self.key_ref, [p for _, p in out_items])
        body = Body()
        for (t, _), blob in zip(out_items, blobs):
            body.raw(t, blob)
        self.later(self.answer_delay(msg.id), self.send, ID_CONNECTIFCDATA,
                   body.encode(), msg)


# ---------------------------------------------------------------------------
# The service

class Agent:
    def __init__(self, args):
        self.args = args
        self.start = time.monotonic()
        self.log = Log(args.log, self.start)
        self.workdir = tempfile.mkdtemp(prefix="agentpeer-")
        self.crypto = Crypto(self.workdir)
        self.keys = SessionKeys()
        self.lock = threading.RLock()
        self.conns = []
        self.next_cid = 1
        self.stop_event = threading.Event()
        self.state = args.state
        self.substate = args.substate
        self.connected_since = time.monotonic() if self.state == 1 else None
        self.stats = {}
        self.explicit_stats = {}
        self.args_delay_ids = {}
        for item in args.delay_id:
            mid, _, secs = item.partition("=")
            self.args_delay_ids[int(mid, 0)] = float(secs)
        self.misbehave = args.misbehave
        self.init_stats()

    def misbehave_for(self, cid):
        n = self.args.misbehave_connections
        if n == 0 or cid <= n:
            return dict(self.misbehave)
        return {}

    # -- negotiation --------------------------------------------------------

    def live(self):
        with self.lock:
            return [c for c in self.conns if c.alive]

    def negotiate(self, conn, bitmap, name):
        with self.lock:
            request = bitmap
            for other in self.live():
                if other is conn or not other.negotiated:
                    continue
                if other.granted & BIT_PRINCIPAL:
                    if request & BIT_PRINCIPAL:
                        request &= ~(1 << 12)
                    request &= ~BIT_PRINCIPAL
                if other.granted & BIT_MGMT and request & BIT_MGMT:
                    self.log.event(conn.cid, "protocol-error",
                                   "a management application is already registered")
                    return None
            if (request & FULL_SET) != FULL_SET:
                request &= ~(BIT_PRINCIPAL | BIT_MGMT)
            conn.granted = request
            conn.app_name = conn.app_name or name
            conn.negotiated = True
            return request

    def principal_and_count(self, conn, name):
        with self.lock:
            principal = "undefined"
            same = 0
            for other in self.live():
                if other is conn or not other.negotiated:
                    continue
                if other.granted & BIT_PRINCIPAL:
                    principal = other.app_name
                if other.app_name == name:
                    same += 1
            return principal, same

    def notify_others(self, conn, bitmap, name):
        body = (Body().u32(1, bitmap & 0xFFFFFFFF).basic(3, 1).string(2, name)
                .u32(6, 0).u32(7, 0)).encode()
        for other in self.live():
            if other is not conn and other.negotiated and other.granted:
                other.send(ID_BITMAP, body)

    def connection_gone(self, conn):
        with self.lock:
            if conn not in self.conns:
                return
            self.conns.remove(conn)
        if conn.negotiated and conn.granted:
            bitmap = 0xFFFFFFFF if conn.granted & BIT_PRINCIPAL else 0
            self.notify_others(conn, bitmap, conn.app_name)

    def broadcast(self, mid, body):
        bit = 1 << ID_TYPES[mid]
        for conn in self.live():
            if conn.negotiated and conn.granted & bit:
                conn.send(mid, body)

    # -- tunnel -------------------------------------------------------------

    def set_state(self, state, substate=0):
        with self.lock:
            self.state = state
            self.substate = substate
            if state == 1 and self.connected_since is None:
                self.connected_since = time.monotonic()
            if state in (3, 4):
                self.connected_since = None
        self.broadcast(ID_STATE, self.state_body())
        if state == 1:
            self.broadcast(ID_STATISTICS, self.stats_body())

    def connect_tunnel(self):
        delay = self.args.connect_delay
        with self.lock:
            steps = [1] if self.state == 1 else [0, 1]

        def step(states):
            if self.stop_event.is_set() or not states:
                return
            self.set_state(states[0])
            if len(states) > 1:
                t = threading.Timer(delay, step, (states[1:],))
                t.daemon = True
                t.start()
        t = threading.Timer(delay, step, (steps,))
        t.daemon = True
        t.start()

    def disconnect_tunnel(self):
        with self.lock:
            state = self.state
        if state == 4:
            self.set_state(4)
            return
        self.set_state(3)
        t = threading.Timer(self.args.disconnect_delay, self.set_state, (4,))
        t.daemon = True
        t.start()

    def leave(self):
        """The service goes away while the tunnel goes down: Disconnecting,
        then every connection dropped before the listener closes, so that
        none gets the closing message."""
        self.set_state(3)
        for conn in self.live():
            conn.drop("service leaving")
        self.stop_event.set()

    def state_body(self):
        a = self.args
        with self.lock:
            state, sub = self.state, self.substate
        b = Body().u32(1, state).u32(14, sub)
        if state in (1, 2, 5, 6):
            b.u32(2, 1).u32(3, 0).u32(4, state).u32(5, 7).u32(6, 44).u32(7, 0)
        else:
            b.u32(2, 0)
        b.u32(8, state).u32(9, a.net_env).u32(10, a.net_ctrl).u32(11, a.net_type)
        b.u32(15, 4).u32(16, 0).flag(19, False)
        return b.encode()

    def session_info_body(self):
        a = self.args
        b = Body().string(1, a.client_ipv4)
        if a.client_ipv6:
            b.string(2, a.client_ipv6)
        b.string(3, a.sg_address).string(4, a.sg_host)
        b.basic(8, a.tunneling_mode)
        for cidr in a.secure_route:
            net = ipaddress.ip_network(cidr, strict=False)
            addr = net.network_address.packed.ljust(16, b"\x00")
            rec = addr + bytes([1 if net.version == 6 else 0, net.prefixlen])
            b.raw(11 if net.version == 6 else 10, rec)
        b.u32(24, a.client_operating_mode).string(25, a.invoked_by)
        b.basic(26, a.quarantine).basic(27, a.always_on).basic(30, a.vpn_protocol)
        if a.profile_name:
            b.string(32, a.profile_name)
        b.basic(35, 0).string(36, a.friendly_name or a.sg_host)
        return b.encode()

    # -- statistics ---------------------------------------------------------

    def init_stats(self):
        self.stats = {(2, 7, 5): 1000, (2, 7, 6): 2000, (2, 7, 7): 10,
                      (2, 7, 8): 20}
        for item in self.args.stat:
            key, _, value = item.partition("=")
            cat, sub, typ = (int(x, 0) for x in key.split(":"))
            self.explicit_stats[(cat, sub, typ)] = int(value, 0)
        self.stats.update(self.explicit_stats)

    def reset_stats(self):
        with self.lock:
            for k in self.stats:
                self.stats[k] = 0
        self.broadcast(ID_STATISTICS, self.stats_body())

    def stats_body(self):
        with self.lock:
            stats = dict(self.stats)
            if (1, 7, 21) not in self.explicit_stats and self.connected_since:
                stats[(1, 7, 21)] = int(time.monotonic() - self.connected_since)
        if "oversized-stats" in self.misbehave:
            for t in range(100, 200):
                if len(stats) >= 65:
                    break
                stats[(0, 1, t)] = t
        recs = b""
        for (cat, sub, typ), value in sorted(stats.items(),
                                             key=lambda kv: (kv[0][0] << 24)
                                             | (kv[0][1] << 16) | kv[0][2]):
            key = (cat << 24) | (sub << 16) | typ
            recs += struct.pack("<IIQ", key, 0, value & 0xFFFFFFFFFFFFFFFF)
        return Body().raw(1, recs).encode()

    def send_stats(self):
        self.broadcast(ID_STATISTICS, self.stats_body())

    # -- commands -----------------------------------------------------------

    def command(self, line, conns=None):
        """Runs one control command; `conns` limits the messages to those
        connections (default: every negotiated connection)."""
        words = line.split()
        if not words:
            return
        self.log.event(0, "command", line)
        try:
            self._command(line, words, conns)
        except (ValueError, IndexError) as exc:
            self.log.event(0, "protocol-error", "bad command %r: %s" % (line, exc))

    def _command(self, line, words, conns):
        cmd = words[0]

        def send(mid, body, request=False):
            bit = 1 << ID_TYPES[mid]
            for conn in (conns if conns is not None else self.live()):
                if conn.alive and conn.negotiated and conn.granted & bit:
                    if request:
                        conn.request(mid, body)
                    else:
                        conn.send(mid, body)

        if cmd == "state":
            self.set_state(parse_state(words[1]),
                           int(words[2], 0) if len(words) > 2 else 0)
        elif cmd == "connect":
            self.connect_tunnel()
        elif cmd == "disconnect":
            self.disconnect_tunnel()
        elif cmd == "stats":
            send(ID_STATISTICS, self.stats_body())
        elif cmd == "session-info":
            send(ID_SESSION_INFO, self.session_info_body())
        elif cmd == "user-message":
            text = line.split(None, 2)[2] if len(words) > 2 else ""
            send(ID_USER_MESSAGE, Body().basic(1, int(words[1], 0))
                 .string(2, text).encode())
        elif cmd == "terminate":
            body = Body().basic(1, int(words[1], 0))
            if len(words) > 2:
                body.raw(2, struct.pack("<Q", int(words[2], 0)))
            send(ID_TERMINATE, body.encode())
        elif cmd == "connect-failure":
            send(ID_CONNECT_FAILURE, Body().u32(1, int(words[1], 0)).encode())
        elif cmd == "event":
            send(45, Body().basic(1, int(words[1], 0)).encode())
        elif cmd == "local-lan":
            send(ID_LOCALLAN, b"", request=True)
        elif cmd == "proxy-auth":
            body = Body().string(1, words[1])
            body.string(2, words[2] if len(words) > 2 else "")
            body.string(3, words[3] if len(words) > 3 else "Basic")
            body.string(8, self.args.sg_host)
            send(ID_PROXYAUTH, body.encode(), request=True)
        elif cmd == "host-selection":
            send(ID_HOST_SELECTION, b"", request=True)
        elif cmd == "initiate-connect":
            send(20, b"")
        elif cmd == "cert-expiry":
            send(34, Body().string(1, words[1]).encode())
        elif cmd == "sleep":
            time.sleep(float(words[1]))
        elif cmd == "drop":
            for conn in (conns if conns is not None else self.live()):
                conn.drop("drop command")
        elif cmd == "close":
            for conn in (conns if conns is not None else self.live()):
                conn.close("close command")
        elif cmd == "stop":
            self.stop_event.set()
        elif cmd.startswith("user-auth-"):
            items = user_auth_request_items(words)
            bit = 1 << ID_TYPES[ID_USER_AUTH]
            for conn in (conns if conns is not None else self.live()):
                if conn.alive and conn.negotiated and conn.granted & bit:
                    send_user_auth_request(conn, items)
        else:
            raise ValueError("unknown command")

    def run_commands(self, lines, conns=None, delay=0):
        def run():
            if delay:
                time.sleep(delay)
            for line in lines:
                if self.stop_event.is_set():
                    return
                self.command(line, conns)
        threading.Thread(target=run, daemon=True).start()

    def stdin_loop(self):
        try:
            for line in sys.stdin:
                self.command(line.strip())
        except (OSError, ValueError):
            pass

    def stats_loop(self):
        interval = self.args.stats_interval
        while not self.stop_event.wait(interval):
            with self.lock:
                connected = self.state == 1
            if connected:
                self.send_stats()

    # -- main loop ----------------------------------------------------------

    def serve(self):
        lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            lsock.bind(("127.0.0.1", self.args.port))
            lsock.listen(5)  # the service listens with a backlog of 5
        except OSError as exc:
            sys.stderr.write("agent.py: cannot listen on 127.0.0.1:%d: %s\n"
                             % (self.args.port, exc))
            lsock.close()
            shutil.rmtree(self.workdir, ignore_errors=True)
            return 2
        lsock.settimeout(0.1)
        port = lsock.getsockname()[1]
        sys.stdout.write("PORT %d\n" % port)
        sys.stdout.flush()
        self.log.event(0, "listening", {"port": port, "pid": os.getpid()})
        if self.args.stats_interval > 0:
            threading.Thread(target=self.stats_loop, daemon=True).start()
        if sys.stdin is not None and not sys.stdin.isatty():
            threading.Thread(target=self.stdin_loop, daemon=True).start()
        for item in self.args.at:
            secs, _, line = item.partition("=")
            self.run_commands([line], None, float(secs))
        deadline = self.start + self.args.max_runtime
        try:
            while not self.stop_event.is_set():
                if time.monotonic() >= deadline:
                    self.log.event(0, "stopping", "run-time limit")
                    break
                try:
                    sock, _ = lsock.accept()
                except socket.timeout:
                    continue
                except OSError:
                    if self.stop_event.is_set():
                        break
                    raise
                sock.settimeout(None)
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                with self.lock:
                    conn = Connection(self, sock, self.next_cid)
                    self.next_cid += 1
                    self.conns.append(conn)
                threading.Thread(target=conn.run, daemon=True).start()
        finally:
            lsock.close()
            self.log.event(0, "stopping", "closing connections")
            for conn in self.live():
                conn.close("service stopping")
            self.log.close()
            shutil.rmtree(self.workdir, ignore_errors=True)


def parse_state(text):
    text = text.lower()
    if text in STATES:
        return STATES[text]
    return int(text, 0)


def parse_args(argv):
    p = argparse.ArgumentParser(
        description="Simulated VPN agent service for tests.",
        epilog=__doc__[__doc__.index("Options (see"):],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--port", type=int, default=29754)
    p.add_argument("--log")
    p.add_argument("--log-secrets", action="store_true")
    p.add_argument("--max-runtime", type=float, default=300)
    p.add_argument("--state", type=parse_state, default=4)
    p.add_argument("--substate", type=int, default=0)
    p.add_argument("--net-env", type=int, default=32)
    p.add_argument("--net-ctrl", type=int, default=2)
    p.add_argument("--net-type", type=int, default=2)
    p.add_argument("--active-client-policy", type=int, default=0)
    p.add_argument("--sg-host", default="gateway.test")
    p.add_argument("--sg-address", default="127.0.0.1")
    p.add_argument("--friendly-name", default="")
    p.add_argument("--client-ipv4", default="10.10.0.2")
    p.add_argument("--client-ipv6", default="")
    p.add_argument("--profile-name", default="")
    p.add_argument("--invoked-by", default="sa")
    p.add_argument("--tunneling-mode", type=int, default=0)
    p.add_argument("--vpn-protocol", type=int, default=1)
    p.add_argument("--client-operating-mode", type=int, default=0)
    p.add_argument("--quarantine", type=int, default=0)
    p.add_argument("--always-on", type=int, default=0)
    p.add_argument("--secure-route", action="append", default=[])
    p.add_argument("--stat", action="append", default=[])
    p.add_argument("--stats-interval", type=float, default=0)
    p.add_argument("--primary-address", default="127.0.0.1")
    p.add_argument("--secondary-address", default="")
    p.add_argument("--proxy-string", default="")
    p.add_argument("--connect-data-result", type=int, default=0)
    p.add_argument("--connect-delay", type=float, default=0.1)
    p.add_argument("--disconnect-delay", type=float, default=0.1)
    p.add_argument("--delay", type=float, default=0)
    p.add_argument("--delay-id", action="append", default=[])
    p.add_argument("--misbehave", action="append", default=[])
    p.add_argument("--misbehave-connections", type=int, default=1)
    p.add_argument("--after-attach", action="append", default=[])
    p.add_argument("--after-key-exchange", action="append", default=[])
    p.add_argument("--after-start", action="append", default=[])
    p.add_argument("--at", action="append", default=[])
    args = p.parse_args(argv)
    for item in args.at:
        secs, sep, line = item.partition("=")
        try:
            float(secs)
        except ValueError:
            sep = ""
        if not sep or not line:
            p.error("--at takes SECONDS=COMMAND, not %r" % item)
    args.misbehave = parse_misbehaviours(p, args.misbehave)
    for item in args.delay_id:
        mid, sep, secs = item.partition("=")
        try:
            int(mid, 0), float(secs)
        except ValueError:
            p.error("--delay-id takes ID=SECONDS, not %r" % item)
    for item in args.stat:
        key, sep, value = item.partition("=")
        parts = key.split(":")
        try:
            if len(parts) != 3 or not sep:
                raise ValueError
            [int(x, 0) for x in parts], int(value, 0)
        except ValueError:
            p.error("--stat takes CAT:SUB:TYPE=VALUE, not %r" % item)
    return args


# Misbehaviours: name -> kind of argument (None: no argument).
MISBEHAVIOURS = {
    "garbage-after-attach": None, "close-mid-message": None,
    "no-state-answer": None, "oversized-length": None,
    "refuse-connect-host": "int", "wrong-connect-host": None,
    "close-on-connect-host": None, "close-on-connect-ifc-data": None,
    "drop-link-after": "count-or-seconds", "no-key-exchange": None,
    "wrong-key-scope": None, "no-close-on-closing": None,
    "leave-on-disconnect": None,
    "fail-start": "int", "no-answer": "ids", "oversized-stats": None,
}


def parse_misbehaviours(parser, items):
    out = {}
    for item in items:
        name, sep, arg = item.partition("=")
        if name not in MISBEHAVIOURS:
            parser.error("unknown misbehaviour %r" % name)
        kind = MISBEHAVIOURS[name]
        if kind is None:
            if sep:
                parser.error("misbehaviour %s takes no argument" % name)
            out[name] = True
            continue
        try:
            if kind == "int":
                int(arg, 0)
                out[name] = arg
            elif kind == "count-or-seconds":
                float(arg[:-1]) if arg.endswith("s") else int(arg, 0)
                out[name] = arg
            else:
                out.setdefault(name, set()).update(int(x, 0) for x in arg.split(","))
        except ValueError:
            parser.error("misbehaviour %s needs a valid argument, not %r" % (name, arg))
    return out


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    agent = Agent(args)

    def on_stop(signum, frame):
        agent.stop_event.set()

    signal.signal(signal.SIGTERM, on_stop)
    signal.signal(signal.SIGINT, on_stop)
    signal.signal(signal.SIGUSR1, lambda s, f: threading.Thread(
        target=agent.send_stats, daemon=True).start())
    signal.signal(signal.SIGUSR2, lambda s, f: threading.Thread(
        target=agent.disconnect_tunnel, daemon=True).start())
    return agent.serve() or 0


if __name__ == "__main__":
    sys.exit(main())
