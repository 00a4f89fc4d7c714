"""Aggregate-authentication protocol of the simulated secure gateway.

gateway.py hands every request to respond(); when the run's script has an
"aggauth" section and the request is one of the conversation's, respond()
returns the answer (a RESPONSE of gateway.py's script format); otherwise None
and gateway.py answers from its routes. Every request, answered here or
not, is checked for the protocol rules below; what broke them is returned
and logged with the request ("violations").

Script fields (all optional; the section is "aggauth" at the top level):
  "path": "/"                    where the init and auth-reply documents go
  "version": "2"                 aggregate-auth-version of the replies
  "groups": ["Staff", ...]       the group list of the login form
  "message": "text"              the login form's message (default "Please
                                 enter your username and password.")
  "group_values": {"Staff": "staff-tg"}   options that carry a value
                                 attribute besides their label text; the
                                 auth-reply then names the group by value
  "token_groups": ["Tokens"]     groups whose option carries auth-type="sdi"
  "users": {"name": "password"}  accepted credentials (any when absent)
  "session_token": "TOKEN", "session_id": "ID"
  "banner": "text"               post-authentication banner of "complete"
  "server_cert_hash": "HEX"      in the configuration of "complete"
  "profile": {"uri": "/p.xml", "hash": "HEX"}   profile manifest (optional)
  "session_cookies": {"gwsess": "v", "gwsessc": "v"}  Set-Cookie on complete
  "token_pages": ["next_passcode", "next_tokencode", "userpin", "syspin"]
                                 token pages answered one by one after the
                                 login, each with one "password" answer
  "pages": ["password_new", "userpin", "challenge"]
                                 further pages asked one by one after the
                                 login: a new password with its verification
                                 (hidden "password_min" 8), a new PIN with its
                                 verification (hidden "pin_min" 4, "pin_max" 8,
                                 "pin_type" 0: digits only), an answer to a
                                 challenge; a page whose "password" answer
                                 breaks its rule is asked again
  "ask_again": "form"|"groups"|"alternate"
                                 after the login's credentials are accepted the
                                 gateway never completes: it shows the login
                                 form again (no error text), a page holding
                                 only the group list, or the two in turn
                                 (group list first), whatever the answer
  "message_size": N              every page's message (the login form, the
                                 token and further pages) padded to N
                                 characters: its text, the page's number in
                                 the run ("[page 3]"), then "x"s; a page shown
                                 again so differs from the one before
  "complete_at_init": true       "init" is answered with "complete" at once
                                 (a sign-on that asks for nothing: a group
                                 signed on by its certificate alone)
  "form_per_group": true         an auth-reply whose group-select names another
                                 group than the form it answers was shown for
                                 gets the login form of that group (that group
                                 selected) instead of a check of its answers
  "error": {"stage": "init"|"auth-reply", "id": "9", "text": "...",
            "critical": false}   an error element instead of the normal
                                 answer (critical: at the root, else in the
                                 form); once, unless "repeat": true
  "misbehave": {"init"|"auth-reply": MODE}  on every such document; MODE is
      "server-error" (500), "bad-gateway" (502), "malformed-xml",
      "declared-entity" (the login form under a document type declaration
      whose entity the message references), "entity-blowup" (the same with
      one 50,000-character entity referenced 50,000 times),
      "many-attributes" (the login form with 150,000 attributes on its
      form element, 1.7 MB), "undeclared-entities" (the login form whose
      message holds 1,300,000 references to an undeclared entity, 3.9 MB),
      "many-names" (the login form followed by empty elements of distinct
      names, <n0/><n1/>..., to just under 4 MiB: 430,000 names),
      "many-names:MIB" (the same to MIB MiB),
      "wrong-content-type", "no-aggauth-header" (neither product header),
      "captive-portal" (302 to plain HTTP), "cluster-redirect" (a redirect
      to the same path on the gateway's other host name: a request by
      "127.0.0.1" goes to "other_host", one by any other name back to
      "127.0.0.1"), "hello" (a "hello" document,
      which asks for an init, where a form is due), "redirects:N" (N redirects on
      the same host before the answer), "cookie-redirect" (a fresh gwsess
      cookie with a redirect to "other_host"), or one of the transport
      faults: "garbage" (bytes that are not HTTP, then close),
      "close-mid-message" (half of the normal answer, then close),
      "no-answer" (nothing for 90 s, then close), "drop" (close at once,
      without an answer), "oversized-length" (the
      normal answer announcing 10^12 bytes, then close), "slow:SEC" (the
      normal answer after SEC seconds), "redirect-loop" (a redirect that
      leads back to itself, for ever), "gzip-bomb" (the normal header with
      a gzip body of 1.25 GiB of zeros, about 1.2 MiB on the wire),
      "endless-body" (the normal header with a plain body that never ends)
  "other_host": "127.0.0.1"     host name of the cookie-redirect target and
                                 the cluster-redirect's second host name
  "otp_values": ["246801"]       one-time passwords that must never appear in
                                 a URL (checked like the passwords)
  "mca": {"hash_algorithms": ["sha256", "sha512"], "cert_store": "1U"}
                                 multiple-certificate authentication instead of
                                 the login form (see its block below)
  "sso": {"hash": "sha256", "login_path": "/sso/login", "logout_path": "/sso/logout",
          "complete": true}      browser sign-on instead of the login form (see
                                 the browser sign-on block below)
  "logout": {"config_cookie": "C"}  GET <any>/logout needs Cookie gwsessc=C
  "posture": {"token": "T", "stub_url": "/CACHE/pxdweb/install/binaries/stub.bin",
              "version": "4.3", "modules": "text", "stub": "bytes",
              "pending_polls": 2, "verified_location": "/",
              "stub_fault": MODE}   (MODE: a transport fault of "misbehave"
                                     for the posture library's download)
  "package": {"base": "/CACHE/stc", "slots": [1], "version": "5.1",
              "downloader": "script text",   (or "downloader_file": PATH)
              "downloader_fault": MODE}      (the same for the downloader)
                                 the package folders; "complete" names the
                                 first slot's folder ("/CACHE/stc/1") as its
                                 base-package-uri

Rules checked on every request: no credential, one-time password, token or
cookie value in the URL; each of the aggregate-auth headers at most once.
Documents posted at "path": POST, "X-Aggregate-Auth: 1" and
"X-Kelvaro-Version: 1" exactly once each, a "Tivarel " user agent, a
config-auth root with client="vpn", a version element with who="vpn" and a
device-id; "init" first; an "auth-reply" carries session-token, session-id,
the opaque element sent with the form and an auth element with the answers.
"""

import base64
import hashlib
import os
import re
import subprocess
import tempfile
import urllib.parse
import xml.etree.ElementTree as ET

AGG_HEADERS = ("x-aggregate-auth", "x-kelvaro-version", "x-tivarel-strap-pubkey", "x-tivarel-strap-dh-pubkey")
SECRET_WORDS = ("password", "passcode", "session-token", "gwsess", "pxdtoken", "pxdweb", "answer=", "pin=")

XML_HEAD = '<?xml version="1.0" encoding="UTF-8"?>\n'


def _header_values(headers, name):
    return [v for k, v in headers if k.lower() == name]


def _secrets(script):
    agg = script.get("aggauth") or {}
    values = []
    for password in (agg.get("users") or {}).values():
        values.append(password)
    for key in ("session_token", "session_id"):
        if agg.get(key):
            values.append(agg[key])
    for value in (agg.get("session_cookies") or {}).values():
        values.append(value)
    posture = agg.get("posture") or {}
    if posture.get("token"):
        values.append(posture["token"])
    if (agg.get("logout") or {}).get("config_cookie"):
        values.append(agg["logout"]["config_cookie"])
    for value in agg.get("otp_values", []):
        values.append(value)
    return [v for v in values if v]


def common_checks(script, method, raw_path, headers):
    problems = []
    if "?" in raw_path:
        query = raw_path.split("?", 1)[1]
        lowered = query.lower()
        for word in SECRET_WORDS:
            if word in lowered:
                problems.append("secret-looking field '%s' in the query" % word.rstrip("="))
        for secret in _secrets(script):
            if secret in query:
                problems.append("a secret value in the query")
                break
    for name in AGG_HEADERS:
        count = len(_header_values(headers, name))
        if count > 1:
            problems.append("header %s sent %d times" % (name, count))
    return problems


def _document(doc_type, version, inner):
    attrs = 'client="vpn" type="%s"' % doc_type
    if version == "2":
        attrs += ' aggregate-auth-version="2"'
    return XML_HEAD + "<config-auth %s>\n%s</config-auth>\n" % (attrs, inner)


def _xml_response(body, agg_header=True, status=200, content_type="text/xml; charset=utf-8", cookies=()):
    headers = [["Content-Type", content_type]]
    if agg_header:
        headers += [["X-Aggregate-Auth", "1"], ["X-Kelvaro-Version", "1"]]
    for cookie in cookies:
        headers.append(["Set-Cookie", cookie])
    return {"status": status, "headers": headers, "body": body}


def _esc(text):
    """The text as XML character data or attribute value. A carriage return
    goes as a character reference: a reader turns a bare one into a line
    feed."""
    return ((text or "").replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
            .replace("\r", "&#13;"))


class Conversation:
    """State of the one conversation of a run (one client at a time)."""

    def __init__(self):
        self.stage = "none"          # none, form, token, complete
        self.token_index = 0
        self.group = ""
        self.used = set()            # misbehaviours and errors already given
        self.redirects_left = 0
        self.pending = None          # the answer after a redirect chain
        self.polls = 0
        self.pages_padded = 0        # pages given a "message_size" message


def _login_form(agg, error=None, selected=None, credentials=True):
    """The login form (the first group selected unless `selected` names
    one); without credentials, a page holding only the group list."""
    groups = agg.get("groups") or []
    token_groups = agg.get("token_groups") or []
    options = ""
    values = agg.get("group_values") or {}
    for i, group in enumerate(groups + [g for g in token_groups if g not in groups]):
        attrs = ' selected="true"' if (group == selected if selected else i == 0) else ""
        if group in values:
            attrs = ' value="%s"' % _esc(values[group])
        if group in token_groups:
            attrs += ' auth-type="sdi"'
        options += "<option%s>%s</option>\n" % (attrs, _esc(group))
    select = '<select name="group_list" label="GROUP:">\n%s</select>\n' % options if options else ""
    err = ""
    if error:
        err = '<error id="%s">%s</error>\n' % (_esc(error.get("id", "")), _esc(error.get("text", "")))
    tunnel_group = selected or (groups[0] if groups else "DefaultGroup")
    message, inputs = _esc(agg.get("message", "Please enter your username and password.")), LOGIN_INPUTS
    if not credentials:
        message, inputs = "Choose a group.", ""
    return ('<opaque is-for="sg">\n<tunnel-group>%s</tunnel-group>\n<auth-method>single-sign-on-v2</auth-method>\n'
            '</opaque>\n<auth id="main">\n<title>Login</title>\n'
            '<message>%s</message>\n%s'
            '<form>\n%s%s</form>\n</auth>\n'
            % (_esc(tunnel_group), message, err, inputs, select))


LOGIN_INPUTS = ('<input type="text" name="username" label="Username:"></input>\n'
                '<input type="password" name="password" label="Password:"></input>\n')


def _asked_again(agg, conv):
    """The next page of "ask_again" (conv.token_index counts them)."""
    mode = agg["ask_again"]
    form = mode == "form" or (mode == "alternate" and conv.token_index % 2 == 1)
    return _login_form(agg, credentials=form)


def _group_label(agg, group):
    """The label of a group named in an auth-reply by its label or value."""
    by_value = {v: k for k, v in (agg.get("group_values") or {}).items()}
    return by_value.get(group, group)


TOKEN_MESSAGES = {
    "next_passcode": "Wait for the token code to change, then enter the new passcode.",
    "next_tokencode": "Enter the next token code.",
    "userpin": "Enter a new PIN of 4 to 8 digits.",
    "syspin": "Your new PIN is 1234. Remember it.",
    "pin": "Do you want to create your own PIN?",
}


def _token_page(page):
    inputs = '<input type="password" name="password" label="Passcode:"></input>\n'
    if page == "userpin":
        inputs = ('<input type="password" name="pin" label="New PIN:"></input>\n'
                  '<input type="password" name="verify_pin" label="Verify PIN:"></input>\n')
    if page == "syspin":
        inputs = '<input type="hidden" name="syspin" value="1234"></input>\n'
    return ('<opaque is-for="sg">\n<tunnel-group>Tokens</tunnel-group>\n</opaque>\n<auth id="%s">\n'
            '<message>%s</message>\n<form>\n%s</form>\n</auth>\n' % (page, _esc(TOKEN_MESSAGES.get(page, "")), inputs))


# Further pages after the login ("pages"): (message, inputs, rule of the one
# "password" answer the auth-reply carries for them: new_password, pin and
# answer are all written as "password"; the verification and the hidden
# rules are not sent back).
FURTHER_PAGES = {
    "password_new": ("Your password has expired. Enter a new password of at least 8 characters.",
                     '<input type="password" name="new_password" label="New Password:"></input>\n'
                     '<input type="password" name="verify_password" label="Verify Password:"></input>\n'
                     '<input type="hidden" name="password_min" value="8"></input>\n',
                     lambda answer: len(answer) >= 8),
    "userpin": ("Create a new PIN of 4 to 8 digits.",
                '<input type="password" name="pin" label="New PIN:"></input>\n'
                '<input type="password" name="verify_pin" label="Verify PIN:"></input>\n'
                '<input type="hidden" name="pin_min" value="4"></input>\n'
                '<input type="hidden" name="pin_max" value="8"></input>\n'
                '<input type="hidden" name="pin_type" value="0"></input>\n',
                lambda answer: 4 <= len(answer) <= 8 and answer.isdigit()),
    "challenge": ("Enter the code sent to your phone.",
                  '<input type="text" name="answer" label="Answer:"></input>\n',
                  lambda answer: answer != ""),
}


def _further_page(page):
    message, inputs, _ = FURTHER_PAGES[page]
    return ('<opaque is-for="sg">\n<tunnel-group>Staff</tunnel-group>\n</opaque>\n<auth id="%s">\n'
            '<message>%s</message>\n<form>\n%s</form>\n</auth>\n' % (page, _esc(message), inputs))


def _complete(agg):
    token = agg.get("session_token", "")
    sid = agg.get("session_id", "")
    profile = ""
    if agg.get("profile"):
        p = agg["profile"]
        profile = ('<vpn-profile-manifest>\n<vpn rev="1.0">\n<file type="profile" service-type="user">\n'
                   '<uri>%s</uri>\n<hash type="sha1">%s</hash>\n</file>\n</vpn>\n</vpn-profile-manifest>\n'
                   % (_esc(p.get("uri", "")), _esc(p.get("hash", ""))))
    banner = "<banner>%s</banner>\n" % _esc(agg["banner"]) if agg.get("banner") else ""
    package = ""
    if agg.get("package"):
        p = agg["package"]
        package = "<base-package-uri>%s/%s</base-package-uri>\n" % (
            _esc(p.get("base", "/CACHE/stc").rstrip("/")), _esc(str(p.get("slots", [1])[0])))
    return ('<session-id>%s</session-id>\n<session-token>%s</session-token>\n<auth id="success">\n%s</auth>\n'
            '<config client="vpn" type="private">\n<vpn-base-config>\n<server-cert-hash>%s</server-cert-hash>\n'
            '%s</vpn-base-config>\n<opaque is-for="vpn-client">\n<custom-attr>\n</custom-attr>\n</opaque>\n%s'
            '</config>\n' % (_esc(sid), _esc(token), banner, _esc(agg.get("server_cert_hash", "")), package,
                              profile))


def _complete_answer(agg, conv, version):
    """The "complete" document that ends the sign-on, with its session cookies."""
    conv.stage = "complete"
    cookies = ["%s=%s; path=/; secure" % (k, v) for k, v in (agg.get("session_cookies") or {}).items()]
    return _xml_response(_document("complete", version, _complete(agg)), cookies=cookies)


def _check_document(headers, method, body, expected_types):
    problems = []
    if method != "POST":
        problems.append("aggregate-auth document not posted (%s)" % method)
    for name, value in (("x-aggregate-auth", "1"), ("x-kelvaro-version", "1")):
        values = _header_values(headers, name)
        if len(values) != 1:
            problems.append("header %s present %d times, expected once" % (name, len(values)))
        elif values[0] != value:
            problems.append("header %s is '%s'" % (name, values[0]))
    agent = _header_values(headers, "user-agent")
    if not agent or not agent[0].startswith("Tivarel "):
        problems.append("user agent is not the client's")
    root = None
    try:
        root = ET.fromstring(body.encode("utf-8"))
    except ET.ParseError as error:
        problems.append("body is not XML: %s" % error)
        return problems, None
    if root.tag != "config-auth" or root.get("client") != "vpn":
        problems.append("root is not config-auth client=vpn")
    if root.get("type") not in expected_types:
        problems.append("document type '%s', expected %s" % (root.get("type"), "/".join(expected_types)))
    version = root.find("version")
    if version is None or version.get("who") != "vpn":
        problems.append("no version element of who=vpn")
    if root.find("device-id") is None:
        problems.append("no device-id element")
    return problems, root


def _misbehave(agg, conv, stage, gateway_port):
    mode = (agg.get("misbehave") or {}).get(stage)
    if not mode:
        return None
    if mode == "server-error":
        return {"status": 500, "body": "internal error"}
    if mode == "bad-gateway":
        return {"status": 502, "body": "bad gateway"}
    if mode == "malformed-xml":
        return _xml_response(_document("auth-request", agg.get("version", "2"), "<auth id=\"main\"><form>"))
    if mode in ("declared-entity", "entity-blowup"):
        if mode == "declared-entity":
            subset, reference = '<!ENTITY in "INTERNAL">', "&in;"
        else:
            subset, reference = '<!ENTITY w "%s">' % ("x" * 50000), "&w;" * 50000
        body = _document("auth-request", agg.get("version", "2"), _login_form(agg))
        body = body.replace(XML_HEAD, XML_HEAD + "<!DOCTYPE config-auth [%s]>\n" % subset, 1)
        body = body.replace("<message>Please enter your username and password.",
                            "<message>Please enter your username and password. " + reference, 1)
        return _xml_response(body)
    if mode in ("many-attributes", "undeclared-entities"):
        body = _document("auth-request", agg.get("version", "2"), _login_form(agg))
        if mode == "many-attributes":
            body = body.replace("<form>", "<form%s>" % "".join(' a%d="%d"' % (i, i) for i in range(150000)), 1)
        else:
            body = body.replace("<message>Please enter your username and password.",
                                "<message>Please enter your username and password. " + "&e;" * 1300000, 1)
        return _xml_response(body)
    if mode == "many-names" or mode.startswith("many-names:"):
        size = int(mode.split(":", 1)[1]) << 20 if ":" in mode else (4 << 20) - 4096
        body = _document("auth-request", agg.get("version", "2"), _login_form(agg))
        names, length, count = [], len(body), 0
        while length < size:
            name = "<n%d/>" % count
            names.append(name)
            length += len(name)
            count += 1
        return _xml_response(body.replace("</config-auth>", "".join(names) + "</config-auth>", 1))
    if mode == "wrong-content-type":
        return _xml_response(_document("auth-request", agg.get("version", "2"), _login_form(agg)),
                             content_type="application/octet-stream")
    if mode == "no-aggauth-header":
        return _xml_response("<html><body>Welcome</body></html>", agg_header=False, content_type="text/html")
    if mode == "hello":
        return _xml_response(_document("hello", agg.get("version", "2"), ""))
    if mode == "captive-portal":
        return {"status": 302, "redirect": "http://portal.example.invalid/login?from=vpn", "body": ""}
    if mode == "cluster-redirect":
        here = conv.request_host.rsplit(":", 1)[0]
        there = agg.get("other_host", "127.0.0.1") if here == "127.0.0.1" else "127.0.0.1"
        return {"status": 302, "redirect": "https://%s:%d%s" % (there, gateway_port, agg.get("path", "/")),
                "headers": [["X-Aggregate-Auth", "1"], ["X-Kelvaro-Version", "1"]], "body": ""}
    if mode == "cookie-redirect":
        host = agg.get("other_host", "127.0.0.1")
        cookie = "gwsess=%s; path=/; secure" % (agg.get("session_token") or "fresh-session")
        return {"status": 302, "redirect": "https://%s:%d%s" % (host, gateway_port, agg.get("path", "/")),
                "headers": [["Set-Cookie", cookie], ["X-Aggregate-Auth", "1"], ["X-Kelvaro-Version", "1"]],
                "body": ""}
    if mode.startswith("redirects:"):
        return "redirects:%d" % int(mode.split(":", 1)[1])
    if mode in TRANSPORT_FAULTS or mode.startswith("slow:"):
        return "fault:" + mode
    return None


def _error_answer(agg, conv, stage):
    error = agg.get("error")
    if not error or error.get("stage", "init") != stage:
        return None
    key = "error:" + stage
    if key in conv.used and not error.get("repeat"):
        return None
    conv.used.add(key)
    version = agg.get("version", "2")
    if error.get("critical"):
        inner = '<error id="%s">%s</error>\n' % (_esc(error.get("id", "")), _esc(error.get("text", "")))
        return _xml_response(_document("auth-request", version, inner + _login_form(agg)))
    return _xml_response(_document("auth-request", version, _login_form(agg, error)))


def _aggauth_answer(agg, conv, method, headers, body, gateway_port):
    """The answer to a document at the conversation's path, and its problems."""
    version = agg.get("version", "2")
    conv.request_host = (_header_values(headers, "host") or [""])[0]
    if method == "GET":
        # A redirect on the same host turns the request into a GET.
        return _xml_response(_document("auth-request", version, _login_form(agg))), "get", []
    problems, root = _check_document(headers, method, body, ("init", "auth-reply", "logout", "auth-poll", "ack"))
    doc_type = root.get("type") if root is not None else "unknown"
    sso = _sso_document_answer(agg, conv, doc_type, root, headers, version, gateway_port)
    if sso is not None:
        answer, more = sso
        return answer, doc_type, problems + more
    mca = _mca_document_answer(agg, conv, doc_type, root, version)
    if mca is not None:
        answer, more = mca
        return answer, doc_type, problems + more
    if doc_type == "init":
        conv.stage = "form"
        conv.token_index = 0
        group = root.find("group-select")
        conv.group = group.text if group is not None and group.text else ""
        conv.shown_group = None
        bad = _misbehave(agg, conv, "init", gateway_port)
        if bad is not None:
            return bad, doc_type, problems
        err = _error_answer(agg, conv, "init")
        if err is not None:
            return err, doc_type, problems
        if agg.get("complete_at_init"):
            return _complete_answer(agg, conv, version), doc_type, problems
        return _xml_response(_document("auth-request", version, _login_form(agg))), doc_type, problems
    if doc_type == "logout":
        conv.stage = "none"
        if root.find("logout-reason") is None:
            problems.append("logout without logout-reason")
        return _xml_response(_document("complete", version, "")), doc_type, problems
    if doc_type != "auth-reply":
        return _xml_response(_document("complete", version, "")), doc_type, problems
    # auth-reply
    if conv.stage not in ("form", "token", "pages", "again"):
        problems.append("auth-reply before init")
    for name in ("session-token", "session-id", "opaque"):
        if root.find(name) is None:
            problems.append("auth-reply without %s" % name)
    auth = root.find("auth")
    if auth is None:
        problems.append("auth-reply without auth")
        return _xml_response(_document("auth-request", version, _login_form(agg))), doc_type, problems
    group = root.find("group-select")
    if group is not None and group.text:
        conv.group = group.text
        values = agg.get("group_values") or {}
        known = [values.get(g, g) for g in (agg.get("groups") or []) + (agg.get("token_groups") or [])]
        if known and group.text not in known:
            problems.append("unknown group '%s'" % group.text)
    bad = _misbehave(agg, conv, "auth-reply", gateway_port)
    if bad is not None:
        return bad, doc_type, problems
    err = _error_answer(agg, conv, "auth-reply")
    if err is not None:
        return err, doc_type, problems
    pages = agg.get("token_pages") or []
    if conv.stage == "form" and agg.get("form_per_group") and conv.group:
        shown = getattr(conv, "shown_group", None) or ((agg.get("groups") or [""])[0])
        if _group_label(agg, conv.group) != shown:
            conv.shown_group = _group_label(agg, conv.group)
            return (_xml_response(_document("auth-request", version, _login_form(agg, selected=conv.shown_group))),
                    doc_type, problems)
    if conv.stage == "form":
        user = auth.find("username")
        password = auth.find("password")
        users = agg.get("users")
        if user is None or password is None:
            problems.append("auth-reply without username or password")
        if users is not None:
            name = user.text if user is not None else None
            if name not in users or users[name] != (password.text if password is not None else None):
                error = {"id": "9", "text": "Login failed."}
                return _xml_response(_document("auth-request", version, _login_form(agg, error))), doc_type, problems
        if pages:
            conv.stage = "token"
            conv.token_index = 0
            return _xml_response(_document("auth-request", version, _token_page(pages[0]))), doc_type, problems
        if agg.get("ask_again"):
            conv.stage = "again"
            conv.token_index = 0
            return _xml_response(_document("auth-request", version, _asked_again(agg, conv))), doc_type, problems
        if agg.get("pages"):
            conv.stage = "pages"
            conv.token_index = 0
            return _xml_response(_document("auth-request", version, _further_page(agg["pages"][0]))), doc_type, problems
    elif conv.stage == "again":
        conv.token_index += 1
        return _xml_response(_document("auth-request", version, _asked_again(agg, conv))), doc_type, problems
    elif conv.stage == "pages":
        further = agg["pages"]
        answer = auth.find("password")
        if FURTHER_PAGES[further[conv.token_index]][2]((answer.text or "") if answer is not None else ""):
            conv.token_index += 1
        if conv.token_index < len(further):
            return (_xml_response(_document("auth-request", version, _further_page(further[conv.token_index]))),
                    doc_type, problems)
    elif conv.stage == "token":
        answers = [e for e in auth if e.tag == "password"]
        if not answers or not (answers[0].text or "").strip():
            problems.append("token page '%s' answered without a password" % pages[conv.token_index])
        conv.token_index += 1
        if conv.token_index < len(pages):
            return (_xml_response(_document("auth-request", version, _token_page(pages[conv.token_index]))),
                    doc_type, problems)
    return _complete_answer(agg, conv, version), doc_type, problems


def _cookie_values(headers):
    found = {}
    for value in _header_values(headers, "cookie"):
        for part in value.split(";"):
            if "=" in part:
                k, v = part.strip().split("=", 1)
                found[k] = v
    return found


def _posture_answer(agg, conv, method, path, headers, body):
    posture = agg.get("posture")
    if not posture:
        return None, []
    problems = []
    stub_url = posture.get("stub_url", "/CACHE/pxdweb/install/binaries/stub.bin")
    stub_dir = stub_url.rsplit("/", 1)[0]
    paths = ("/+QRNXE+/pxdweb/wait.html", stub_dir + "/update.txt", "/CACHE/pxdweb/paths.txt", stub_url,
             "/+QRNXE+/pxdweb/scan.xml")
    if path not in paths:
        return None, []
    if _cookie_values(headers).get("pxdweb") != posture.get("token"):
        problems.append("posture request without the pxdweb cookie")
    if path == paths[0]:
        if method != "GET":
            problems.append("token poll is a %s" % method)
        if body:
            problems.append("token poll carries a body (%d bytes)" % len(body))
        conv.polls += 1
        if conv.polls > int(posture.get("pending_polls", 0)):
            return {"status": 302, "redirect": posture.get("verified_location", "/"), "body": ""}, problems
        return {"status": 200, "headers": [["Content-Type", "text/html"]], "body": "<html>wait</html>"}, problems
    if path == paths[1]:
        return {"status": 200, "headers": [["Content-Type", "text/plain"]],
                "body": posture.get("version", "4.3.0")}, problems
    if path == paths[2]:
        if "modules" not in posture:
            return {"status": 404, "body": "no modules"}, problems
        return {"status": 200, "headers": [["Content-Type", "text/plain"]], "body": posture["modules"]}, problems
    if path == paths[3]:
        return _transport_fault(posture.get("stub_fault"),
                                {"status": 200, "headers": [["Content-Type", "application/octet-stream"]],
                                 "body": posture.get("stub", "STUB")}), problems
    if method != "POST":
        problems.append("posture bypass is a %s" % method)
    return {"status": 200, "headers": [["Content-Type", "text/xml"]], "body": "<scan>bypassed</scan>"}, problems


def _package_answer(agg, method, path, headers):
    package = agg.get("package")
    if not package:
        return None, []
    base = package.get("base", "/CACHE/stc").rstrip("/")
    if not path.startswith(base + "/"):
        return None, []
    problems = []
    # The client appends to a base that ends with "/": empty segments go.
    parts = [part for part in path[len(base) + 1:].split("/") if part]
    slots = [str(s) for s in package.get("slots", [1])]
    if parts[-1] == "index.html":
        if "gwsess" not in _cookie_values(headers):
            problems.append("package index without the session cookie")
        return {"status": 200, "headers": [["Content-Type", "text/html"]], "body": "<html>pkg</html>"}, problems
    if parts[-1] == "Darwin_i386":
        if len(parts) == 2 and parts[0] in slots:
            return {"status": 200, "headers": [["Content-Type", "text/plain"]], "body": "platform"}, problems
        return {"status": 404, "body": "no such slot"}, problems
    if len(parts) == 3 and parts[0] in slots and parts[1] == "binaries":
        if parts[2] == "update.txt":
            return {"status": 200, "headers": [["Content-Type", "text/plain"]],
                    "body": package.get("version", "5.1.0")}, problems
        if "downloader" in package:
            return _transport_fault(package.get("downloader_fault"),
                                    {"status": 200, "headers": [["Content-Type", "application/octet-stream"]],
                                     "body": package["downloader"]}), problems
        if "downloader_file" in package:
            # A signed script, served byte for byte (see "file" in gateway.py).
            return _transport_fault(package.get("downloader_fault"),
                                    {"status": 200, "headers": [["Content-Type", "application/octet-stream"]],
                                     "file": package["downloader_file"]}), problems
    return {"status": 404, "body": "not found"}, problems


# ---------------------------------------------------------------- transport faults
# What a broken gateway or network does to an answer of the conversation
# (misbehave modes "garbage", "close-mid-message", "no-answer", "drop",
# "oversized-length", "slow:SEC", "redirect-loop", "gzip-bomb",
# "endless-body").

TRANSPORT_FAULTS = ("garbage", "close-mid-message", "no-answer", "drop", "oversized-length", "redirect-loop",
                    "gzip-bomb", "endless-body")
# 1.25 GiB of zeros: about 1.2 MiB once compressed.
GZIP_BOMB_BYTES = 1280 << 20
LOOP_PATH = "/aggauth-loop"
GARBAGE = "\x16\x03\x01\x00\x00 not an HTTP answer \xff\xfe\r\n\r\n"


def _transport_fault(mode, normal):
    """The response for a transport fault; `normal` is what the conversation
    would have answered (and the answer without a fault)."""
    if not mode:
        return normal
    if mode == "gzip-bomb":
        return dict(normal, gzip_bomb=GZIP_BOMB_BYTES)
    if mode == "endless-body":
        return dict(normal, endless=True)
    if mode == "garbage":
        return {"raw": GARBAGE}
    if mode == "close-mid-message":
        return dict(normal, truncate=len(normal.get("body", "")) // 2)
    if mode == "no-answer":
        return {"delay": 90, "drop": True}
    if mode == "drop":
        return {"drop": True}
    if mode == "oversized-length":
        headers = [h for h in normal.get("headers", []) if h[0].lower() != "content-length"]
        return dict(normal, headers=headers + [["Content-Length", str(10 ** 12)]],
                    truncate=len(normal.get("body", "")))
    if mode.startswith("slow:"):
        return dict(normal, delay=float(mode.split(":", 1)[1]))
    if mode == "redirect-loop":
        return _loop_redirect()
    return normal


def _padded_messages(agg, conv, answer):
    """The answer with its page's message padded to "message_size"."""
    size = agg.get("message_size")
    if not size or not isinstance(answer, dict) or "<message>" not in answer.get("body", ""):
        return answer
    conv.pages_padded += 1
    head, rest = answer["body"].split("<message>", 1)
    text, tail = rest.split("</message>", 1)
    text += " [page %d] " % conv.pages_padded
    text += "x" * max(0, size - len(text))
    return dict(answer, body=head + "<message>" + text + "</message>" + tail)


def _loop_redirect():
    return {"status": 302, "redirect": LOOP_PATH,
            "headers": [["X-Aggregate-Auth", "1"], ["X-Kelvaro-Version", "1"]], "body": ""}


def respond(script, state, method, raw_path, headers, body, port):
    """(response or None, stage text or None, list of problems)."""
    problems = common_checks(script, method, raw_path, headers)
    agg = script.get("aggauth")
    if not isinstance(agg, dict):
        return None, None, problems
    conv = state.setdefault("aggauth", Conversation())
    path = raw_path.split("?", 1)[0]

    if conv.redirects_left > 0 and path.startswith("/aggauth-redirect/"):
        conv.redirects_left -= 1
        if conv.redirects_left > 0:
            return {"status": 302, "redirect": "/aggauth-redirect/%d" % conv.redirects_left,
                    "headers": [["X-Aggregate-Auth", "1"], ["X-Kelvaro-Version", "1"]], "body": ""}, "redirect", problems
        answer, conv.pending = conv.pending, None
        return answer, "redirect-end", problems

    if path.endswith("/logout") and method == "GET":
        expected = (agg.get("logout") or {}).get("config_cookie")
        if expected is not None and _cookie_values(headers).get("gwsessc") != expected:
            problems.append("logout without the configuration cookie")
        return {"status": 200, "headers": [["Content-Type", "text/html"]], "body": "<html>bye</html>"}, "logout", problems

    answer, more = _sso_browser_answer(agg, conv, method, raw_path)
    if answer is not None:
        return answer, "sso-browser", problems + more
    answer, more = _posture_answer(agg, conv, method, path, headers, body)
    if answer is not None:
        return answer, "posture", problems + more
    answer, more = _package_answer(agg, method, path, headers)
    if answer is not None:
        return answer, "package", problems + more

    if path == LOOP_PATH:
        return _loop_redirect(), "redirect", problems

    if path != agg.get("path", "/"):
        return None, None, problems
    answer, stage, more = _aggauth_answer(agg, conv, method, headers, body, port)
    answer = _padded_messages(agg, conv, answer)
    problems += more
    if isinstance(answer, str) and answer.startswith("fault:"):
        again = dict(agg)
        again["misbehave"] = {}
        normal, _, _ = _aggauth_answer(again, conv, method, headers, body, port)
        return _transport_fault(answer[len("fault:"):], normal), stage, problems
    if isinstance(answer, str) and answer.startswith("redirects:"):
        count = int(answer.split(":", 1)[1])
        # Answer the document normally, but only after the chain.
        again = dict(agg)
        again["misbehave"] = {}
        pending, _, _ = _aggauth_answer(again, conv, method, headers, body, port)
        conv.pending = pending
        conv.redirects_left = count
        return {"status": 302, "redirect": "/aggauth-redirect/%d" % count,
                "headers": [["X-Aggregate-Auth", "1"], ["X-Kelvaro-Version", "1"]], "body": ""}, stage, problems
    return answer, stage, problems


# ---- Browser sign-on -------------------------------------------------------
# With "sso" in the script, "init" is answered with the sign-on form: an auth
# element holding "sso-login" (the login page, "{session}" where the client
# puts the digest of its session id), "sso-logout" and "sso-hash-algorithm".
# GET <login_path>?s=<digest in Base64> plays the identity provider: it marks
# that digest as signed in (unless "complete" is false: the sign-on never
# completes). An "auth-poll" carries the session id in Base64 (64 upper-case
# hexadecimal characters), its digest in Base64 and the hash method; it is
# answered "complete" once its digest was signed in, else "auth-pending".
# Checked: the poll's digest is the hash of its session id by the offered
# method; the browser never sees the session id itself.

SSO_HASHES = ("sha256", "sha384", "sha512")


def _sso_state(conv):
    if not hasattr(conv, "sso_signed_in"):
        conv.sso_signed_in = set()
        conv.sso_sessions = set()
        conv.sso_polls = 0
        conv.sso_browser_paths = []
    return conv


def _sso_form(sso, headers, gateway_port):
    host = (_header_values(headers, "host") or ["127.0.0.1:%d" % gateway_port])[0]
    base = "https://" + host
    return ('<opaque is-for="sg">\n<tunnel-group>SSO</tunnel-group>\n<auth-method>single-sign-on</auth-method>\n'
            '</opaque>\n<auth id="main">\n<title>Sign on</title>\n'
            '<message>Continue the sign-on in your web browser.</message>\n'
            '<sso-login>%s%s?s={session}</sso-login>\n<sso-logout>%s%s?s={session}</sso-logout>\n'
            '<sso-hash-algorithm>%s</sso-hash-algorithm>\n</auth>\n'
            % (base, _esc(sso.get("login_path", "/sso/login")), base, _esc(sso.get("logout_path", "/sso/logout")),
               _esc(sso.get("hash", "sha256"))))


def _sso_document_answer(agg, conv, doc_type, root, headers, version, gateway_port):
    """(answer, problems) for the sign-on documents, None for others."""
    sso = agg.get("sso")
    if not isinstance(sso, dict) or root is None or doc_type not in ("init", "auth-poll"):
        return None
    _sso_state(conv)
    if doc_type == "init":
        conv.stage = "sso"
        return _xml_response(_document("auth-request", version, _sso_form(sso, headers, gateway_port))), []
    problems = []
    conv.sso_polls += 1
    if conv.stage != "sso":
        problems.append("auth-poll before the sign-on form")
    for name in ("session-token", "session-id", "opaque"):
        if root.find(name) is None:
            problems.append("auth-poll without %s" % name)
    auth = root.find("auth")
    text = lambda tag: ((auth.find(tag).text or "") if auth is not None and auth.find(tag) is not None else "")
    session_b64, hash_b64, method = text("sso-session"), text("sso-session-hash"), text("sso-hash-method")
    if method.lower() != sso.get("hash", "sha256").lower() or method.lower() not in SSO_HASHES:
        problems.append("auth-poll hash method '%s'" % method)
        method = sso.get("hash", "sha256")
    try:
        session = base64.b64decode(session_b64, validate=True).decode("ascii")
    except (ValueError, UnicodeDecodeError):
        session = ""
    if not re.fullmatch(r"[0-9A-F]{64}", session):
        problems.append("sso-session is not 64 upper-case hexadecimal characters in Base64")
    digest = hashlib.new(method.lower(), session.encode("ascii")).hexdigest().upper()
    expected = base64.b64encode(digest.encode("ascii")).decode("ascii")
    if hash_b64 != expected:
        problems.append("sso-session-hash is not the digest of sso-session")
    conv.sso_sessions.update((session, session_b64))
    for seen in conv.sso_browser_paths:
        if (session and session in seen) or (session_b64 and session_b64 in seen):
            problems.append("the browser was given the session id")
    if sso.get("complete", True) and hash_b64 in conv.sso_signed_in and not problems:
        return _complete_answer(agg, conv, version), problems
    return _xml_response(_document("auth-pending", version, "")), problems


def _sso_browser_answer(agg, conv, method, raw_path):
    """The identity provider's pages, played for the test's browser."""
    sso = agg.get("sso")
    if not isinstance(sso, dict):
        return None, []
    path, _, query = raw_path.partition("?")
    if path not in (sso.get("login_path", "/sso/login"), sso.get("logout_path", "/sso/logout")):
        return None, []
    _sso_state(conv)
    problems = []
    if method != "GET":
        problems.append("sign-on page requested with %s" % method)
    # Base64 may hold "+", "/" and "=": the value is taken as sent, or
    # percent-decoded, never with "+" read as a blank.
    values = [v for k, v in (p.partition("=")[::2] for p in query.split("&")) if k == "s"]
    digest = values[0] if values else ""
    conv.sso_browser_paths.append(raw_path)
    for known in conv.sso_sessions:
        if known and known in raw_path:
            problems.append("the browser was given the session id")
    if path == sso.get("logout_path", "/sso/logout"):
        return {"status": 200, "headers": [["Content-Type", "text/html"]], "body": "<html>signed out</html>"}, problems
    if not digest:
        problems.append("sign-on page without the session digest")
    elif sso.get("complete", True):
        conv.sso_signed_in.update((digest, urllib.parse.unquote(digest)))
    return {"status": 200, "headers": [["Content-Type", "text/html"]], "body": "<html>signed on</html>"}, problems


# ---- Multiple-certificate authentication ------------------------------------
# With "mca" in the script, "init" is answered with an auth-request holding
# "multiple-client-cert-request" (cert-store attribute, one "hash-algorithm"
# child per offered algorithm) and "cert-authenticated" (the certificate of
# the TLS handshake was accepted). The "auth-reply" must carry, inside "auth",
# a "client-cert-chain" with "client-cert-sent-via-protocol" (the handshake's
# certificate) and one with "client-cert" (PKCS#7 in Base64, cert-format
# "pkcs7") and "client-cert-auth-signature" (hash-algorithm-chosen, Base64):
# a signature, by that certificate's key, of the whole auth-request document
# as sent. A verified reply gets "complete", anything else the request again.


def _openssl_verify_signature(pkcs7_der, signature, algorithm, data):
    """Whether one certificate of the PKCS#7 bundle verifies the signature."""
    with tempfile.TemporaryDirectory() as folder:
        p = lambda name: os.path.join(folder, name)
        for name, content in (("chain.der", pkcs7_der), ("sig.bin", signature), ("data.bin", data)):
            with open(p(name), "wb") as f:
                f.write(content)
        listed = subprocess.run(["openssl", "pkcs7", "-inform", "DER", "-in", p("chain.der"), "-print_certs"],
                                capture_output=True)
        if listed.returncode != 0:
            return False
        text = listed.stdout.decode("ascii", "replace")
        certs = re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", text, re.S)
        for i, cert in enumerate(certs):
            with open(p("cert%d.pem" % i), "w") as f:
                f.write(cert + "\n")
            key = subprocess.run(["openssl", "x509", "-pubkey", "-noout", "-in", p("cert%d.pem" % i)],
                                 capture_output=True)
            if key.returncode != 0:
                continue
            with open(p("key%d.pem" % i), "wb") as f:
                f.write(key.stdout)
            checked = subprocess.run(["openssl", "dgst", "-" + algorithm, "-verify", p("key%d.pem" % i),
                                      "-signature", p("sig.bin"), p("data.bin")], capture_output=True)
            if checked.returncode == 0:
                return True
    return False


def _mca_request(mca, version):
    offered = "".join("<hash-algorithm>%s</hash-algorithm>\n" % _esc(a)
                      for a in mca.get("hash_algorithms", ["sha256"]))
    inner = ('<opaque is-for="sg">\n<tunnel-group>Certificates</tunnel-group>\n</opaque>\n'
             '<multiple-client-cert-request cert-store="%s">\n%s</multiple-client-cert-request>\n'
             '<cert-authenticated></cert-authenticated>\n'
             % (_esc(mca.get("cert_store", "1U")), offered))
    return _document("auth-request", version, inner)


def _mca_document_answer(agg, conv, doc_type, root, version):
    """(answer, problems) for the multiple-certificate documents, None for others."""
    mca = agg.get("mca")
    if not isinstance(mca, dict) or root is None or doc_type not in ("init", "auth-reply"):
        return None
    if doc_type == "init":
        conv.stage = "mca"
        conv.mca_request = _mca_request(mca, version)
        return _xml_response(conv.mca_request), []
    problems = []
    request = getattr(conv, "mca_request", None)
    if conv.stage != "mca" or request is None:
        problems.append("certificate reply before the multiple-certificate request")
        request = _mca_request(mca, version)
    auth = root.find("auth")
    chains = auth.findall("client-cert-chain") if auth is not None else []
    via_protocol = [c for c in chains if c.find("client-cert-sent-via-protocol") is not None]
    signed = [c for c in chains if c.find("client-cert") is not None]
    if len(chains) != 2 or len(via_protocol) != 1 or len(signed) != 1:
        problems.append("expected one handshake certificate and one signed certificate, got %d chains" % len(chains))
    verified = False
    if signed:
        chain = signed[0]
        cert, signature = chain.find("client-cert"), chain.find("client-cert-auth-signature")
        if cert is None or cert.get("cert-format") != "pkcs7":
            problems.append("second certificate is not in PKCS#7 form")
        if signature is None:
            problems.append("second certificate without signature")
        else:
            algorithm = (signature.get("hash-algorithm-chosen") or "").lower()
            offered = [a.lower() for a in mca.get("hash_algorithms", ["sha256"])]
            strongest = max(offered, key=lambda a: SSO_HASHES.index(a) if a in SSO_HASHES else -1)
            if algorithm != strongest:
                problems.append("signature by '%s', not the strongest offered '%s'" % (algorithm, strongest))
            try:
                der = base64.b64decode("".join((cert.text or "").split()))
                sig = base64.b64decode("".join((signature.text or "").split()))
            except ValueError:
                der, sig = b"", b""
                problems.append("certificate or signature is not Base64")
            if algorithm in SSO_HASHES and der and sig:
                verified = _openssl_verify_signature(der, sig, algorithm, request.encode("utf-8"))
            if not verified:
                problems.append("signature does not verify over the multiple-certificate request")
    if verified and not problems:
        conv.stage = "complete"
        return _xml_response(_document("complete", version, _complete(agg))), problems
    return _xml_response(request), problems
