#!/usr/bin/env python3
"""The test relay: libjingle's relay dialect of STUN over UDP and TCP, and the HTTP session
request that hands out its ports, a user name, a password and a magic cookie. Written apart from
the project's STUN code, so that it is a second reading of the dialect (libjingle's
talk/p2p/base/relayserver.cc and relayport.cc are the reference for its behaviour).

  relay_server.py --ip IP [--udp-port 5000] [--tcp-port 5000] [--ssltcp-port PORT]
                  [--external-ip IP] [--external-port 5001] [--http-port 80]
                  [--cookie constant|session|wrong] [--token TOKEN]
                  [--session USER:PASSWORD:COOKIE]... [--fault FAULT]... [--fault-after SECONDS]
                  [--log FILE]

Clients ("internal" side) reach the relay on IP at the UDP and TCP ports (TCP carries each
message after a 16-bit length, big end first, as libjingle's TCP sockets frame them), and at
the SSL-TCP port when one is given: a TCP connection that opens with libjingle's pseudo-SSL
handshake (talk/base/socketadapters.cc: the client's fixed 72-byte SSL 2.0 CLIENT-HELLO, which
must come first and whole, else the connection is closed; the relay's fixed 79-byte TLS 1.0
SERVER-HELLO in answer), then carries framed messages as TCP does, in the clear. Peers
("external" side) reach the relayed addresses at EXTERNAL-IP:EXTERNAL-PORT (default: IP), the
address every allocation answers with.

HTTP: "GET /create_session" on IP:HTTP-PORT makes a session and answers with "key=value" lines:
username (16 characters), password, magic_cookie (only with --cookie session: 8 characters of
its own; with --cookie constant the key is left out, and a client uses libjingle's constant
cookie 72 c6 4b c6, as libjingle's relay port does when none is given and as libnice's relay
client always does; with --cookie wrong the session has a cookie of its own and the answer
names another one, so that a client that sends what it was told is refused), relay.ip,
relay.udp_port, relay.tcp_port, and relay.ssltcp_port when there is one. With --token, the request's X-Talk-Google-Relay-Auth or
X-Google-Relay-Auth header must carry TOKEN (else 403). --session makes a session at the start
with the given values (COOKIE "constant", or its bytes in hexadecimal), for tests that send
exact bytes.

The dialect, as libjingle's relay server speaks it:
- The first message from a client address must be an allocate request (0x0003) with a
  USERNAME. Unlike libjingle's server, which makes a binding for any user name, a binding is
  made only for the user name of a session, and only when the request's MAGIC-COOKIE is that
  session's cookie: otherwise the answer is an allocate error 401 "Unauthorized" (and a request
  without a user name 432 "Missing Username", one that does not parse 400 "Bad Request", one of
  another type 600 "Operation Not Supported"). Errors carry libjingle's constant cookie until a
  binding exists, then the binding's. (The same holds for an address whose binding has gone: a
  bare packet gets 400, a send request or a peer's check 600.) An error to an address without a
  binding for a message whose first attribute was a cookie other than the constant one goes out
  twice: first with that cookie (so that a client with a cookie of its own reads it), then as
  libjingle's relay words it.
- The answer (0x0103): MAGIC-COOKIE (the binding's), MAPPED-ADDRESS (the external address),
  LIFETIME (seconds: 900, or less when the request asks for less).
- Later messages of that client that carry the binding's cookie at offset 24 (the first
  attribute's value) are requests to the relay: allocate again (the keep-alive), or send
  (0x0004) with DESTINATION-ADDRESS and DATA (else 400), and OPTIONS bit 0 to lock the client
  to that destination (answered with a send response 0x0104: MAGIC-COOKIE, OPTIONS 1); a user
  name other than the binding's gets 430 "Stale Credentials". DATA goes out to the destination
  only once that peer has sent to the relayed address itself. Other messages from a locked
  client are data for its destination, sent on as they are.
- From a peer, the first message must be a STUN message whose USERNAME begins with a binding's
  user name (16 characters); later ones are taken as they come. Each goes to the binding's
  client: as it is when the client is locked to that peer, else in a data indication (0x0115,
  transaction id "0000000000000000", MAGIC-COOKIE, SOURCE-ADDRESS2, DATA).
- A binding unused for its lifetime goes away.
Messages are read and written as libjingle 0.5 does: 16-byte transaction ids, attributes
without padding, a message with an attribute it does not know does not parse.

Faults (--fault, any number), for tests of clients against a relay that misbehaves:
  silent        answers nothing to clients (TCP and SSL-TCP connections are taken, then left
                without an answer, the pseudo-SSL handshake too)
  lose-binding  forgets a binding (its connections, not its session) as its expiry or the relay's
                restart does, --fault-after seconds (default 2) after its client locked
  drop-lock     unlocks the client --fault-after seconds after it locked (libjingle's relay has
                the unlock, RelayServerConnection::Unlock, and never calls it): its bare packets
                are dropped and its peers' packets come in data indications until it asks for
                the lock again
  close-tcp     closes a client's TCP connection (not SSL-TCP) --fault-after seconds after it
                locked; the binding stays
  lifetime:N    grants at most N seconds, and only allocate requests count as use (libjingle's
                relay counts any traffic): a binding ends N seconds after its last allocation
  pad           writes every message with its attributes padded to whole words, as later
                libjingle does (an attribute's length is its value's, zero bytes follow to a
                multiple of 4, counted in the message's length); reads as before
  nolock        never locks a client (no send response): everything goes wrapped both ways
  restart       restarts once, --fault-after seconds after the first client locked: forgets
                every session and binding and closes every TCP connection, as a relay process
                that starts again does; sessions asked for afterwards are made as before, so a
                client's allocation with a session from before is refused (401)
  restart-again with restart: restarts a second time when the first allocation of a session
                made after the first restart comes, before it is answered, as a relay that
                restarts again between handing a session out and its allocation: that
                allocation, and those of every session handed out before it, are refused (401);
                sessions asked for afterwards allocate
Each of lose-binding, drop-lock and close-tcp hits a session's binding once (close-tcp where it
applies, else lose-binding, else drop-lock).

Prints "listening" once every socket is open. The log (--log) gets a line per event:
"session USER cookie constant|HEX", "allocate USER udp|tcp|ssltcp ADDRESS", "refused CODE
REASON udp|tcp|ssltcp ADDRESS", "handshake ssltcp ADDRESS ok|refused", "locked USER ADDRESS", "peer USER ADDRESS" (a peer's first message), "first data USER
to|from ADDRESS" (the first data relayed each way per peer), "keep-alive USER
udp|tcp|ssltcp ADDRESS" (an allocation on a client's existing connection), "expired USER quiet
N ms" (N: since the binding's clients last sent anything),
"fault lose-binding|drop-lock|close-tcp USER udp|tcp|ssltcp ADDRESS" (a fault that hit),
"fault restart forgot N sessions" (the restart), "fault restart again forgot N sessions" (the
second one of restart-again),
"padded USER data of N bytes from ADDRESS" (the first data indication with padding per binding).
"""
import argparse
import secrets
import select
import socket
import string
import struct
import sys
import time

CONSTANT_COOKIE = bytes([0x72, 0xC6, 0x4B, 0xC6])

BINDING_REQUEST = 0x0001
ALLOCATE_REQUEST = 0x0003
ALLOCATE_RESPONSE = 0x0103
SEND_REQUEST = 0x0004
SEND_RESPONSE = 0x0104
DATA_INDICATION = 0x0115

MAPPED_ADDRESS = 0x0001
USERNAME = 0x0006
ERROR_CODE = 0x0009
LIFETIME = 0x000D
MAGIC_COOKIE = 0x000F
DESTINATION_ADDRESS = 0x0011
SOURCE_ADDRESS2 = 0x0012
DATA = 0x0013
OPTIONS = 0x8001

ADDRESS_TYPES = {0x0001, 0x0002, 0x0004, 0x0005, 0x000B, 0x000E, 0x0011, 0x0012}
UINT32_TYPES = {0x0003, 0x000D, 0x0010, 0x8001}
MULTIPLE_OF_4_TYPES = {0x0006, 0x0007, 0x000F}

# libjingle's pseudo-SSL handshake (talk/base/socketadapters.cc), byte for byte.
SSL_CLIENT_HELLO = bytes.fromhex(
    "80 46 01 03 01 00 2d 00 00 00 10"
    "01 00 80 03 00 80 07 00 c0 06 00 40 02 00 80 04 00 80 00 00 04"
    "00 fe ff 00 00 0a 00 fe fe 00 00 09 00 00 64 00 00 62 00 00 03 00 00 06"
    "1f 17 0c a6 2f 00 78 fc 46 55 2e b1 83 39 f1 ea")
SSL_SERVER_HELLO = bytes.fromhex(
    "16 03 01 00 4a 02 00 00 46 03 01"
    "42 85 45 a7 27 a9 5d a0 b3 c5 e7 53 da 48 2b 3f c6 5a ca 89 c1 58 52 a1 78 3c 5b 17 46 00 85 3f"
    "20"
    "0e d3 06 72 5b 5b 1b 5f 15 ac 13 f9 88 53 9d 9b e8 3d 7b 0c 30 32 6e 38 4d a2 75 57 41 6c 34 5c"
    "00 04 00")
assert len(SSL_CLIENT_HELLO) == 72 and len(SSL_SERVER_HELLO) == 79

MAX_LIFETIME_MS = 15 * 60 * 1000
USERNAME_LENGTH = 16
FAULTS = {"silent", "lose-binding", "drop-lock", "close-tcp", "lifetime", "pad", "nolock",
          "restart", "restart-again"}


def parse(data):
    """(type, transaction id, [(attribute type, value)]) or None, by libjingle 0.5's rules."""
    if len(data) < 20:
        return None
    kind, length = struct.unpack("!HH", data[:4])
    if kind & 0x8000:
        return None
    txid = data[4:20]
    if length > len(data) - 20:
        return None
    end = 20 + length
    at = 20
    attributes = []
    while at < end:
        if at + 4 > end:
            return None
        atype, alen = struct.unpack("!HH", data[at : at + 4])
        at += 4
        if at + alen > end:
            return None
        if atype in ADDRESS_TYPES:
            ok = alen == 8
        elif atype in UINT32_TYPES:
            ok = alen == 4
        elif atype in MULTIPLE_OF_4_TYPES:
            ok = alen % 4 == 0
        elif atype == 0x0008:
            ok = alen == 20
        elif atype == DATA:
            ok = True
        elif atype == ERROR_CODE:
            ok = alen >= 4
        elif atype == 0x000A:
            ok = alen % 2 == 0
        elif atype == 0x000C:
            ok = alen in (4, 12)
        else:
            ok = False
        if not ok:
            return None
        attributes.append((atype, data[at : at + alen]))
        at += alen
    return kind, txid, attributes


def attribute(attributes, atype):
    for t, v in attributes:
        if t == atype:
            return v
    return None


def write(kind, txid, attributes, pad=False):
    """libjingle 0.5's form; with `pad`, later libjingle's: each attribute's length is its
    value's, zero bytes follow it up to a multiple of 4, and the message's length counts them."""
    body = b"".join(struct.pack("!HH", t, len(v)) + v + (b"\0" * (-len(v) % 4) if pad else b"")
                    for t, v in attributes)
    return struct.pack("!HH", kind, len(body)) + txid + body


def address_value(address):
    ip, port = address
    return struct.pack("!BBH", 0, 1, port) + socket.inet_aton(ip)


def read_address(value):
    if value is None or len(value) != 8 or value[1] != 1:
        return None
    (port,) = struct.unpack("!H", value[2:4])
    return socket.inet_ntoa(value[4:8]), port


def error_type(kind):
    # libjingle's error response type of a request type (others answer as binding errors).
    return {0x0002: 0x0112, ALLOCATE_REQUEST: 0x0113, SEND_REQUEST: 0x0114}.get(kind, 0x0111)


def error_message(kind, txid, code, reason, cookie, pad=False):
    value = struct.pack("!I", (code // 100) << 8 | code % 100) + reason.encode()
    return write(error_type(kind), txid, [(MAGIC_COOKIE, cookie), (ERROR_CODE, value)], pad)


class Session:
    def __init__(self, username, password, cookie, told=None):
        self.username = username
        self.password = password
        self.cookie = cookie  # bytes; CONSTANT_COOKIE for a session without a cookie of its own
        self.told = cookie if told is None else told  # the cookie its answer names
        self.fault_due = False  # a fault of --fault is scheduled or done for its binding


class Connection:
    """One address on one socket: a client's (internal) or a peer's (external)."""

    def __init__(self, binding, endpoint, remote):
        self.binding = binding
        self.endpoint = endpoint
        self.remote = remote
        self.locked = False
        self.default_destination = None
        self.first_data_logged = False
        binding.note_used()

    def send(self, data):
        self.binding.note_used()
        self.endpoint.send(data, self.remote)


class Binding:
    def __init__(self, server, session, lifetime_ms, allocations_only=False):
        self.server = server
        self.session = session
        self.lifetime_ms = lifetime_ms
        self.allocations_only = allocations_only  # only allocate requests count as use
        self.internal = []
        self.external = []
        self.padded_logged = False
        self.last_used = time.monotonic()
        self.last_heard = self.last_used  # the last message from a client of the binding

    def note_used(self):
        if not self.allocations_only:
            self.last_used = time.monotonic()

    def note_allocated(self):
        self.last_used = time.monotonic()

    def internal_for(self, peer):
        for c in self.internal:
            if c.locked and c.default_destination == peer:
                return c
        return self.internal[0] if self.internal else None

    def external_for(self, peer):
        for c in self.external:
            if c.remote == peer:
                return c
        return None


class UdpEndpoint:
    def __init__(self, sock, proto):
        self.sock = sock
        self.proto = proto

    def send(self, data, remote):
        try:
            self.sock.sendto(data, remote)
        except OSError:
            pass


class TcpEndpoint:
    """One accepted TCP connection of a client: messages framed with a 16-bit length (after the
    pseudo-SSL handshake on the SSL-TCP port)."""

    def __init__(self, sock, proto="tcp"):
        self.sock = sock
        self.proto = proto
        self.pending = b""
        self.closed = False
        self.handshaking = proto == "ssltcp"

    def send(self, data, remote):
        if self.closed:
            return
        try:
            self.sock.sendall(struct.pack("!H", len(data)) + data)
        except OSError:
            self.closed = True


class HttpClient:
    def __init__(self, sock):
        self.sock = sock
        self.pending = b""
        self.started = time.monotonic()


class Relay:
    def __init__(self, options):
        self.options = options
        self.log_file = open(options.log, "a") if options.log else None
        self.sessions = {}
        self.bindings = {}
        self.connections = {}  # (endpoint id, remote) -> Connection
        ip = options.ip
        self.external_address = (options.external_ip or ip, options.external_port)
        self.internal_udp = UdpEndpoint(self.udp(ip, options.udp_port), "udp")
        self.external_udp = UdpEndpoint(self.udp(*self.external_address), "udp")
        self.tcp_listener = self.listener(ip, options.tcp_port)
        self.ssltcp_listener = self.listener(ip, options.ssltcp_port) if options.ssltcp_port else None
        self.http_listener = self.listener(ip, options.http_port)
        self.tcp_clients = {}  # socket -> TcpEndpoint
        self.http_clients = {}  # socket -> HttpClient
        self.faults = set()
        self.max_lifetime_ms = MAX_LIFETIME_MS
        for fault in options.fault:
            name, _, value = fault.partition(":")
            if name not in FAULTS or (name == "lifetime") != bool(value):
                raise SystemExit("unknown fault: " + fault)
            if name == "lifetime":
                self.max_lifetime_ms = int(value) * 1000
            self.faults.add(name)
        self.pad = "pad" in self.faults
        self.fault_timers = []  # [due (monotonic), what, binding, connection]
        self.restart_due = False  # the one restart is scheduled or done
        self.restarts = 0
        for text in options.session:
            user, password, cookie = text.split(":", 2)
            self.add_session(Session(user, password,
                                     CONSTANT_COOKIE if cookie == "constant" else bytes.fromhex(cookie)))

    @staticmethod
    def udp(ip, port):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((ip, port))
        return s

    @staticmethod
    def listener(ip, port):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((ip, port))
        s.listen(64)
        return s

    def write(self, kind, txid, attributes):
        return write(kind, txid, attributes, self.pad)

    def log(self, line):
        if self.log_file:
            self.log_file.write(line + "\n")
            self.log_file.flush()

    def add_session(self, session):
        self.sessions[session.username] = session
        self.log("session %s cookie %s" % (
            session.username, "constant" if session.cookie == CONSTANT_COOKIE else session.cookie.hex()))

    def new_session(self):
        letters = string.ascii_letters + string.digits
        while True:
            user = "".join(secrets.choice(letters) for _ in range(USERNAME_LENGTH))
            if user not in self.sessions:
                break
        password = "".join(secrets.choice(letters) for _ in range(16))
        told = None
        if self.options.cookie in ("session", "wrong"):
            cookie = "".join(secrets.choice(letters) for _ in range(8)).encode()
            if self.options.cookie == "wrong":
                told = cookie[::-1] if cookie[::-1] != cookie else b"x" + cookie[1:]
        else:
            cookie = CONSTANT_COOKIE
        session = Session(user, password, cookie, told)
        self.add_session(session)
        return session

    # ---- the clients' side ----

    def on_internal(self, endpoint, data, remote):
        if "silent" in self.faults:
            return
        conn = self.connections.get((id(endpoint), remote))
        if conn is None:
            self.first_allocate(endpoint, data, remote)
            return
        binding = conn.binding
        binding.last_heard = time.monotonic()
        cookie = binding.session.cookie
        if data[24 : 24 + len(cookie)] == cookie and len(data) >= 24 + len(cookie):
            self.request(conn, data)
            return
        # Data for the destination the client is locked to.
        if not conn.locked:
            return
        peer = binding.external_for(conn.default_destination)
        if peer is not None and peer.locked:
            self.first_data(binding, peer, "to")
            peer.send(data)

    def refuse(self, endpoint, remote, kind, txid, code, reason, cookie=CONSTANT_COOKIE):
        self.log("refused %d %s %s %s:%d" % (code, reason, endpoint.proto, remote[0], remote[1]))
        endpoint.send(error_message(kind, txid, code, reason, cookie, self.pad), remote)

    def refuse_unbound(self, endpoint, remote, message, kind, txid, code, reason):
        """A refusal to an address without a binding: libjingle's relay words it with the
        constant cookie (SendStunError with no cookie), which a client with a session cookie
        of its own does not take for the relay's. When the message carried a cookie of its own
        first (where the dialect puts it), the same refusal goes first with that cookie."""
        attributes = message[2] if message is not None else []
        echo = attributes[0][1] if attributes and attributes[0][0] == MAGIC_COOKIE else None
        if echo is not None and echo != CONSTANT_COOKIE:
            endpoint.send(error_message(kind, txid, code, reason, echo, self.pad), remote)
        self.refuse(endpoint, remote, kind, txid, code, reason)

    def first_allocate(self, endpoint, data, remote):
        message = parse(data)
        if message is None:
            kind = struct.unpack("!H", data[:2])[0] if len(data) >= 2 else 0
            txid = data[4:20] if len(data) >= 20 else b"0" * 16
            self.refuse_unbound(endpoint, remote, None, kind, txid, 400, "Bad Request")
            return
        kind, txid, attributes = message
        user = attribute(attributes, USERNAME)
        if user is None:
            self.refuse_unbound(endpoint, remote, message, kind, txid, 432, "Missing Username")
            return
        if kind != ALLOCATE_REQUEST:
            self.refuse_unbound(endpoint, remote, message, kind, txid, 600,
                                "Operation Not Supported")
            return
        session = self.sessions.get(user.decode("latin-1"))
        if session is not None and self.restarts == 1 and "restart-again" in self.faults:
            # Every session known now was made after the first restart.
            self.restart("again ")
            session = None
        if session is None or attribute(attributes, MAGIC_COOKIE) != session.cookie:
            self.refuse_unbound(endpoint, remote, message, kind, txid, 401, "Unauthorized")
            return
        binding = self.bindings.get(session.username)
        if binding is None:
            lifetime = self.max_lifetime_ms
            asked = attribute(attributes, LIFETIME)
            if asked is not None:
                lifetime = min(lifetime, struct.unpack("!I", asked)[0] * 1000)
            binding = Binding(self, session, lifetime, "lifetime" in self.faults)
            self.bindings[session.username] = binding
        conn = Connection(binding, endpoint, remote)
        binding.internal.append(conn)
        self.connections[(id(endpoint), remote)] = conn
        self.log("allocate %s %s %s:%d" % (session.username, endpoint.proto, remote[0], remote[1]))
        self.answer_allocate(conn, txid)

    def answer_allocate(self, conn, txid):
        binding = conn.binding
        binding.note_allocated()
        conn.send(self.write(ALLOCATE_RESPONSE, txid, [
            (MAGIC_COOKIE, binding.session.cookie),
            (MAPPED_ADDRESS, address_value(self.external_address)),
            (LIFETIME, struct.pack("!I", binding.lifetime_ms // 1000)),
        ]))

    def request(self, conn, data):
        binding = conn.binding
        cookie = binding.session.cookie
        message = parse(data)
        if message is None:
            kind = struct.unpack("!H", data[:2])[0]
            self.refuse(conn.endpoint, conn.remote, kind, data[4:20], 400, "Bad Request", cookie)
            return
        kind, txid, attributes = message
        user = attribute(attributes, USERNAME)
        if user is None:
            self.refuse(conn.endpoint, conn.remote, kind, txid, 432, "Missing Username", cookie)
            return
        if user.decode("latin-1") != binding.session.username:
            self.refuse(conn.endpoint, conn.remote, kind, txid, 430, "Stale Credentials", cookie)
            return
        if kind == SEND_REQUEST:
            self.send_request(conn, txid, attributes)
        elif kind == ALLOCATE_REQUEST:
            self.log("keep-alive %s %s %s:%d" % (binding.session.username, conn.endpoint.proto,
                                                 conn.remote[0], conn.remote[1]))
            self.answer_allocate(conn, txid)
        else:
            self.refuse(conn.endpoint, conn.remote, kind, txid, 600, "Operation Not Supported", cookie)

    def send_request(self, conn, txid, attributes):
        binding = conn.binding
        cookie = binding.session.cookie
        destination = read_address(attribute(attributes, DESTINATION_ADDRESS))
        data = attribute(attributes, DATA)
        if destination is None or data is None:
            self.refuse(conn.endpoint, conn.remote, SEND_REQUEST, txid, 400, "Bad Request", cookie)
            return
        peer = binding.external_for(destination)
        if peer is None:
            peer = Connection(binding, self.external_udp, destination)
            binding.external.append(peer)
            self.connections[(id(self.external_udp), destination)] = peer
        # Only to a peer that has sent to the relayed address itself.
        if peer.locked:
            self.first_data(binding, peer, "to")
            peer.send(data)
        options = attribute(attributes, OPTIONS)
        if options is not None and struct.unpack("!I", options)[0] & 1 and "nolock" not in self.faults:
            if not conn.locked or conn.default_destination != destination:
                self.log("locked %s %s:%d" % (binding.session.username, destination[0], destination[1]))
            conn.default_destination = destination
            conn.locked = True
            self.schedule_fault(binding, conn)
            conn.send(self.write(SEND_RESPONSE, txid, [
                (MAGIC_COOKIE, cookie), (OPTIONS, struct.pack("!I", 1))]))

    # ---- the peers' side ----

    def on_external(self, data, remote):
        peer = self.connections.get((id(self.external_udp), remote))
        if peer is None:
            message = parse(data)
            if message is None:
                return
            user = attribute(message[2], USERNAME)
            if user is None:
                return
            binding = self.bindings.get(user[:USERNAME_LENGTH].decode("latin-1"))
            if binding is None:
                return
            peer = Connection(binding, self.external_udp, remote)
            binding.external.append(peer)
            self.connections[(id(self.external_udp), remote)] = peer
            self.log("peer %s %s:%d" % (binding.session.username, remote[0], remote[1]))
        peer.locked = True
        self.to_client(peer, data)

    def to_client(self, peer, data):
        binding = peer.binding
        client = binding.internal_for(peer.remote)
        if client is None:
            return
        self.first_data(binding, peer, "from")
        if client.locked and client.default_destination == peer.remote:
            client.send(data)
            return
        if self.pad and len(data) % 4 and not binding.padded_logged:
            binding.padded_logged = True
            self.log("padded %s data of %d bytes from %s:%d" % (
                binding.session.username, len(data), peer.remote[0], peer.remote[1]))
        client.send(self.write(DATA_INDICATION, b"0" * 16, [
            (MAGIC_COOKIE, binding.session.cookie),
            (SOURCE_ADDRESS2, address_value(peer.remote)),
            (DATA, data),
        ]))

    # ---- faults ----

    def schedule_fault(self, binding, conn):
        """The faults that hit a binding once, --fault-after seconds after its client locked,
        and the relay's one restart after the first lock."""
        if "restart" in self.faults and not self.restart_due:
            self.restart_due = True
            self.fault_timers.append([time.monotonic() + self.options.fault_after, "restart",
                                      binding, conn])
        if binding.session.fault_due:
            return
        if "close-tcp" in self.faults and conn.endpoint.proto == "tcp":
            what = "close-tcp"
        elif "lose-binding" in self.faults:
            what = "lose-binding"
        elif "drop-lock" in self.faults:
            what = "drop-lock"
        else:
            return
        binding.session.fault_due = True
        self.fault_timers.append([time.monotonic() + self.options.fault_after, what, binding, conn])

    def run_faults(self, now):
        for timer in [t for t in self.fault_timers if t[0] <= now]:
            self.fault_timers.remove(timer)
            _, what, binding, conn = timer
            if what == "restart":
                self.restart()
                continue
            user = binding.session.username
            where = "%s %s:%d" % (conn.endpoint.proto, conn.remote[0], conn.remote[1])
            if what == "lose-binding":
                # As an expiry does: the binding and its connections go, the session stays.
                if self.bindings.get(user) is binding:
                    self.log("fault lose-binding %s %s" % (user, where))
                    self.drop_binding(binding)
            elif what == "drop-lock":
                if conn.locked:
                    self.log("fault drop-lock %s %s" % (user, where))
                    conn.locked = False
            elif what == "close-tcp":
                if not conn.endpoint.closed:
                    self.log("fault close-tcp %s %s" % (user, where))
                    self.close_tcp(conn.endpoint)

    def restart(self, which=""):
        """As a relay process that starts again: no session, binding or client connection is
        left (the sockets it listens on stay, as a new process would open them again)."""
        self.restarts += 1
        self.log("fault restart %sforgot %d sessions" % (which, len(self.sessions)))
        self.sessions.clear()
        self.bindings.clear()
        self.connections.clear()
        for endpoint in list(self.tcp_clients.values()):
            self.close_tcp(endpoint)

    def drop_binding(self, binding):
        self.bindings.pop(binding.session.username, None)
        for conn in binding.internal + binding.external:
            self.connections.pop((id(conn.endpoint), conn.remote), None)

    def first_data(self, binding, peer, way):
        key = "logged_" + way
        if not getattr(peer, key, False):
            setattr(peer, key, True)
            self.log("first data %s %s %s:%d" % (binding.session.username, way, peer.remote[0], peer.remote[1]))

    # ---- HTTP ----

    def on_http(self, client):
        try:
            chunk = client.sock.recv(4096)
        except OSError:
            chunk = b""
        if chunk:
            client.pending += chunk
            if b"\r\n\r\n" not in client.pending and len(client.pending) < 16384:
                return
        head = client.pending.split(b"\r\n\r\n", 1)[0].decode("latin-1")
        lines = head.split("\r\n")
        words = lines[0].split(" ") if lines else []
        headers = {}
        for line in lines[1:]:
            if ":" in line:
                key, value = line.split(":", 1)
                headers[key.strip().lower()] = value.strip()
        token = self.options.token
        if len(words) < 2 or words[0] != "GET" or words[1] != "/create_session":
            answer = self.http_answer(404, "Not Found", "")
        elif token and token not in (headers.get("x-talk-google-relay-auth"),
                                     headers.get("x-google-relay-auth")):
            answer = self.http_answer(403, "Forbidden", "")
        else:
            s = self.new_session()
            body = "username=%s\npassword=%s\n" % (s.username, s.password)
            if s.told != CONSTANT_COOKIE:
                body += "magic_cookie=%s\n" % s.told.decode()
            body += "relay.ip=%s\nrelay.udp_port=%d\nrelay.tcp_port=%d\n" % (
                self.options.ip, self.options.udp_port, self.options.tcp_port)
            if self.options.ssltcp_port:
                body += "relay.ssltcp_port=%d\n" % self.options.ssltcp_port
            answer = self.http_answer(200, "OK", body)
        try:
            client.sock.sendall(answer)
        except OSError:
            pass
        self.close_http(client)

    @staticmethod
    def http_answer(code, reason, body):
        return ("HTTP/1.0 %d %s\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n"
                "Connection: close\r\n\r\n%s" % (code, reason, len(body), body)).encode()

    def close_http(self, client):
        self.http_clients.pop(client.sock, None)
        client.sock.close()

    # ---- the loop ----

    def on_tcp(self, endpoint):
        try:
            chunk = endpoint.sock.recv(65536)
        except OSError:
            chunk = b""
        if not chunk:
            self.close_tcp(endpoint)
            return
        endpoint.pending += chunk
        remote = endpoint.sock.getpeername()
        if "silent" in self.faults:
            endpoint.pending = b""
            return
        if endpoint.handshaking:
            # The client's hello first and whole; nothing else before the relay's answer.
            if len(endpoint.pending) < len(SSL_CLIENT_HELLO):
                if SSL_CLIENT_HELLO.startswith(endpoint.pending):
                    return
            if not endpoint.pending.startswith(SSL_CLIENT_HELLO) or len(endpoint.pending) > len(SSL_CLIENT_HELLO):
                self.log("handshake ssltcp %s:%d refused" % remote)
                self.close_tcp(endpoint)
                return
            self.log("handshake ssltcp %s:%d ok" % remote)
            endpoint.pending = b""
            endpoint.handshaking = False
            try:
                endpoint.sock.sendall(SSL_SERVER_HELLO)
            except OSError:
                self.close_tcp(endpoint)
            return
        while len(endpoint.pending) >= 2:
            (length,) = struct.unpack("!H", endpoint.pending[:2])
            if len(endpoint.pending) < 2 + length:
                break
            message = endpoint.pending[2 : 2 + length]
            endpoint.pending = endpoint.pending[2 + length :]
            self.on_internal(endpoint, message, remote)

    def close_tcp(self, endpoint):
        endpoint.closed = True
        self.tcp_clients.pop(endpoint.sock, None)
        for key in [k for k in self.connections if k[0] == id(endpoint)]:
            conn = self.connections.pop(key)
            if conn in conn.binding.internal:
                conn.binding.internal.remove(conn)
        endpoint.sock.close()

    def expire(self):
        now = time.monotonic()
        for user, binding in list(self.bindings.items()):
            if (now - binding.last_used) * 1000 >= binding.lifetime_ms:
                self.log("expired %s quiet %d ms" % (user, (now - binding.last_heard) * 1000))
                self.drop_binding(binding)

    def run(self):
        print("listening", flush=True)
        next_expiry = time.monotonic() + 1
        while True:
            watched = [self.internal_udp.sock, self.external_udp.sock, self.tcp_listener,
                       self.http_listener] + list(self.tcp_clients) + list(self.http_clients)
            if self.ssltcp_listener is not None:
                watched.append(self.ssltcp_listener)
            wait = 1.0
            if self.fault_timers:
                wait = max(0.0, min(wait, min(t[0] for t in self.fault_timers) - time.monotonic()))
            ready, _, _ = select.select(watched, [], [], wait)
            for sock in ready:
                if sock is self.internal_udp.sock:
                    data, remote = sock.recvfrom(65536)
                    self.on_internal(self.internal_udp, data, remote)
                elif sock is self.external_udp.sock:
                    data, remote = sock.recvfrom(65536)
                    self.on_external(data, remote)
                elif sock is self.tcp_listener:
                    accepted, _ = sock.accept()
                    self.tcp_clients[accepted] = TcpEndpoint(accepted)
                elif sock is self.ssltcp_listener:
                    accepted, _ = sock.accept()
                    self.tcp_clients[accepted] = TcpEndpoint(accepted, "ssltcp")
                elif sock is self.http_listener:
                    accepted, _ = sock.accept()
                    self.http_clients[accepted] = HttpClient(accepted)
                elif sock in self.tcp_clients:
                    self.on_tcp(self.tcp_clients[sock])
                elif sock in self.http_clients:
                    self.on_http(self.http_clients[sock])
            now = time.monotonic()
            self.run_faults(now)
            for client in [c for c in self.http_clients.values() if now - c.started > 30]:
                self.close_http(client)
            if now >= next_expiry:
                self.expire()
                next_expiry = now + 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--ip", required=True)
    parser.add_argument("--udp-port", type=int, default=5000)
    parser.add_argument("--tcp-port", type=int, default=5000)
    parser.add_argument("--ssltcp-port", type=int, default=0)
    parser.add_argument("--external-ip")
    parser.add_argument("--external-port", type=int, default=5001)
    parser.add_argument("--http-port", type=int, default=80)
    parser.add_argument("--cookie", choices=["constant", "session", "wrong"], default="constant")
    parser.add_argument("--token", default="")
    parser.add_argument("--session", action="append", default=[])
    parser.add_argument("--fault", action="append", default=[])
    parser.add_argument("--fault-after", type=float, default=2.0)
    parser.add_argument("--log")
    options = parser.parse_args()
    Relay(options).run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
