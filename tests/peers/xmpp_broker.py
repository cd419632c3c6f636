#!/usr/bin/env python3
"""A stand-in for the service's XMPP brokers, for the tests (127.0.0.1 inside the test's network
namespace only). It speaks the parts of XMPP the client's login and registration use, with the
service's own additions that a plain XMPP server does not speak:

  - STARTTLS with the given certificate (required before anything else is answered);
  - SASL PLAIN against its accounts; the identification element that the client sends right after
    its SASL request is recorded;
  - a server list sent during binding (before the bind answer); which hosts it names depends on the
    account (see LISTS);
  - in-band registration: the form, then 409 for a name it has already, 410 for an e-mail address
    in use, success otherwise (the new account can log in at once).

Every element it receives is written to the transcript, one line each:
  "<connection number> <phase> <element as XML>"
with the phase "plain", "tls" (before authentication) or "authed". The transcript is the test's
evidence of what the client sent and in which order.

Usage: xmpp_broker.py --port N --cert FILE --key FILE --domain D --transcript FILE
                      [--account user:password ...]
It prints "ready" once it listens.
"""

import argparse
import base64
import socket
import ssl
import threading
import xml.etree.ElementTree as ET
import xml.parsers.expat

STREAM_NS = "http://etherx.jabber.org/streams"
TLS_NS = "urn:ietf:params:xml:ns:xmpp-tls"
SASL_NS = "urn:ietf:params:xml:ns:xmpp-sasl"

# The server list each account gets during binding. The default names this broker's own host
# (the first of the built-in brokers) among others; "offlist" gets a list without it.
LISTS = {
    "offlist": ["xmpp3.corvane.net", "xmpp4.corvane.net"],
}
DEFAULT_LIST = ["xmpp3.corvane.net", "xmpp1.corvane.net"]


def xml_escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace("'", "&apos;").replace('"', "&quot;"))


class Broker:
    def __init__(self, args):
        self.args = args
        self.accounts = {}
        self.emails = set()
        for a in args.account or []:
            user, _, password = a.partition(":")
            self.accounts[user] = password
        self.lock = threading.Lock()
        self.transcript = open(args.transcript, "a", encoding="utf-8")
        self.connections = 0
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(args.cert, args.key)

    def record(self, number, phase, text):
        with self.lock:
            self.transcript.write("%d %s %s\n" % (number, phase, text.replace("\n", " ")))
            self.transcript.flush()

    def serve(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", self.args.port))
        listener.listen(16)
        print("ready", flush=True)
        while True:
            conn, _ = listener.accept()
            with self.lock:
                self.connections += 1
                number = self.connections
            threading.Thread(target=Connection(self, conn, number).run, daemon=True).start()


class Connection:
    def __init__(self, broker, sock, number):
        self.broker = broker
        self.sock = sock
        self.number = number
        self.phase = "plain"
        self.user = None
        self.restart = False
        self.next_phase = None
        self.closed = False
        self.new_parser()

    def new_parser(self):
        self.parser = xml.parsers.expat.ParserCreate()
        self.parser.StartElementHandler = self.on_start
        self.parser.EndElementHandler = self.on_end
        self.parser.CharacterDataHandler = self.on_text
        self.depth = 0
        self.stack = []

    def send(self, text):
        self.sock.sendall(text.encode("utf-8"))

    def run(self):
        try:
            while not self.closed:
                data = self.sock.recv(4096)
                if not data:
                    break
                self.feed(data)
        except (OSError, ssl.SSLError, xml.parsers.expat.ExpatError) as e:
            self.broker.record(self.number, self.phase, "connection ended: %s" % e)
        finally:
            try:
                self.sock.close()
            except OSError:
                pass

    def feed(self, data):
        # A stream restart (after TLS or SASL) takes effect after the bytes at hand: the client
        # sends its identification right behind its SASL request, in the old stream.
        self.parser.Parse(data, False)
        if self.restart:
            self.restart = False
            self.phase = self.next_phase or self.phase
            self.next_phase = None
            self.new_parser()

    # ---- parsing: depth 1 elements are stanzas ----
    def on_start(self, name, attrs):
        self.depth += 1
        if self.depth == 1:
            self.on_stream_header(name, attrs)
            return
        element = ET.Element(name, attrs)
        if self.stack:
            self.stack[-1].append(element)
        self.stack.append(element)

    def on_text(self, text):
        if self.stack:
            top = self.stack[-1]
            if len(top):
                top[-1].tail = (top[-1].tail or "") + text
            else:
                top.text = (top.text or "") + text

    def on_end(self, name):
        self.depth -= 1
        if self.depth == 0:
            self.broker.record(self.number, self.phase, "</stream:stream>")
            self.send("</stream:stream>")
            self.closed = True
            return
        element = self.stack.pop()
        if not self.stack:
            shown = element
            if element.tag == "auth":  # the credentials stay out of the transcript
                shown = ET.Element("auth", dict(element.attrib))
                shown.text = "(%d bytes)" % len(element.text or "")
            self.broker.record(self.number, self.phase, ET.tostring(shown, "unicode"))
            self.on_stanza(element)

    # ---- the protocol ----
    def on_stream_header(self, name, attrs):
        self.broker.record(self.number, self.phase, "<%s to=%s>" % (name, attrs.get("to", "")))
        domain = self.broker.args.domain
        self.send("<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                  "xmlns:stream='%s' id='b%d' from='%s' version='1.0'>"
                  % (STREAM_NS, self.number, domain))
        if self.phase == "plain":
            features = "<starttls xmlns='%s'><required/></starttls>" % TLS_NS
        elif self.phase == "tls":
            features = ("<mechanisms xmlns='%s'><mechanism>PLAIN</mechanism></mechanisms>"
                        "<register xmlns='http://jabber.org/features/iq-register'/>" % SASL_NS)
        else:
            features = ("<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                        "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/>")
        self.send("<stream:features>%s</stream:features>" % features)

    def on_stanza(self, e):
        tag = e.tag
        if self.phase == "plain":
            if tag == "starttls":
                self.send("<proceed xmlns='%s'/>" % TLS_NS)
                self.sock = self.broker.tls.wrap_socket(self.sock, server_side=True)
                self.phase = "tls"
                self.restart = True
            else:
                self.stream_error("policy-violation")
            return
        if tag == "auth" and self.phase == "tls":
            self.on_auth(e)
        elif tag == "iq":
            self.on_iq(e)
        # The identification element, presences and anything else: recorded only.

    def stream_error(self, condition):
        self.send("<stream:error><%s xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
                  "</stream:error></stream:stream>" % condition)
        self.closed = True

    def on_auth(self, e):
        user = password = None
        if e.get("mechanism") == "PLAIN":
            try:
                parts = base64.b64decode(e.text or "").decode("utf-8").split("\0")
                if len(parts) == 3:
                    user, password = parts[1], parts[2]
            except (ValueError, UnicodeDecodeError):
                pass
        with self.broker.lock:
            known = user is not None and self.broker.accounts.get(user) == password
        if not known:
            self.send("<failure xmlns='%s'><not-authorized/></failure>" % SASL_NS)
            return
        self.user = user
        self.send("<success xmlns='%s'/>" % SASL_NS)
        self.next_phase = "authed"
        self.restart = True

    def on_iq(self, e):
        kind = e.get("type")
        iq_id = xml_escape(e.get("id", ""))
        child = e[0] if len(e) else None
        child_tag = child.tag if child is not None else ""
        child_ns = child.get("xmlns", "") if child is not None else ""
        if kind not in ("get", "set"):
            return
        if child_ns == "jabber:iq:register" and self.phase == "tls":
            self.on_register(e, kind, iq_id, child)
        elif self.phase != "authed":
            self.send("<iq type='error' id='%s'><error type='auth'><not-authorized "
                      "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>" % iq_id)
        elif child_tag == "bind":
            hosts = LISTS.get(self.user, DEFAULT_LIST)
            self.send("<serverlist>%s</serverlist>"
                      % "".join("<s ip='%s'/>" % xml_escape(h) for h in hosts))
            resource = child.findtext("resource") or "broker"
            self.send("<iq type='result' id='%s'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                      "<jid>%s@%s/%s</jid></bind></iq>"
                      % (iq_id, xml_escape(self.user), self.broker.args.domain,
                         xml_escape(resource)))
        elif child_ns == "jabber:iq:roster" and kind == "get":
            self.send("<iq type='result' id='%s'><query xmlns='jabber:iq:roster'/></iq>" % iq_id)
        elif child_tag in ("session", "ping"):
            self.send("<iq type='result' id='%s'/>" % iq_id)
        else:
            self.send("<iq type='error' id='%s'><error type='cancel'><service-unavailable "
                      "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>" % iq_id)

    def on_register(self, e, kind, iq_id, query):
        if kind == "get":
            self.send("<iq type='result' id='%s'><query xmlns='jabber:iq:register'>"
                      "<instructions>Choose a name and a password.</instructions>"
                      "<username/><password/><email/></query></iq>" % iq_id)
            return
        fields = {}
        for field in query.iter("field"):
            fields[field.get("var")] = field.findtext("value") or ""
        user = fields.get("username", "")
        email = fields.get("email", "")
        with self.broker.lock:
            if not user or user in self.broker.accounts:
                code = "409"
            elif email and email in self.broker.emails:
                code = "410"
            else:
                code = None
                self.broker.accounts[user] = fields.get("password", "")
                if email:
                    self.broker.emails.add(email)
        if code is None:
            self.send("<iq type='result' id='%s'/>" % iq_id)
        else:
            self.send("<iq type='error' id='%s'><error code='%s' type='cancel'/></iq>"
                      % (iq_id, code))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--domain", required=True)
    parser.add_argument("--transcript", required=True)
    parser.add_argument("--account", action="append")
    Broker(parser.parse_args()).serve()


if __name__ == "__main__":
    main()
