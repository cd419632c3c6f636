#!/usr/bin/env python3
"""A TCP-STUN test server on 127.0.0.1: answers STUN binding requests (20-byte header with a
16-byte transaction id, RFC 5389 framing) on a TCP connection.

The answer depends on the mode, read from MODE_FILE anew for each connection (a missing or empty
file means "public"):
  public         MAPPED-ADDRESS = the connection's own source address and port
  nat A.B.C.D    MAPPED-ADDRESS = A.B.C.D with the connection's source port
  silent         reads the request and never answers (the connection stays open)
  garbage        answers with bytes that are not a STUN message
  wrongid        a well-formed answer whose transaction id is not the request's
  truncated      a header that announces 12 body bytes, then only 4 of them (then silence)
  split          the public answer, one byte at a time
  close          closes the connection without an answer
Each handled connection appends "<mode> <source port>" to LOG_FILE when one is given.
The chosen port is written to PORT_FILE once the server listens.

usage: tcp_stun_server.py PORT_FILE MODE_FILE [LOG_FILE]
"""
import os
import socket
import socketserver
import struct
import sys
import time

MAPPED_ADDRESS = 0x0001
BINDING_RESPONSE = 0x0101


def answer(txid, address, port):
    attr = struct.pack("!HHBBH4s", MAPPED_ADDRESS, 8, 0, 1, port, socket.inet_aton(address))
    return struct.pack("!HH", BINDING_RESPONSE, len(attr)) + txid + attr


def read_exactly(conn, size):
    data = b""
    while len(data) < size:
        chunk = conn.recv(size - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def hold(conn):
    try:
        conn.settimeout(60)
        while conn.recv(4096):
            pass
    except OSError:
        pass


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        conn = self.request
        conn.settimeout(30)
        words = self.server.mode().split()
        mode = words[0] if words else "public"
        source, port = self.client_address
        self.server.log("%s %d" % (mode, port))
        try:
            request = read_exactly(conn, 20)
            if request is None:
                return
            length = struct.unpack("!H", request[2:4])[0]
            if length and read_exactly(conn, length) is None:
                return
            txid = request[4:20]
            if mode == "silent":
                hold(conn)
            elif mode == "close":
                return
            elif mode == "garbage":
                conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
            elif mode == "wrongid":
                other = bytes(b ^ 0x5A for b in txid)
                conn.sendall(answer(other, source, port))
            elif mode == "truncated":
                whole = answer(txid, source, port)
                conn.sendall(whole[:24])
                hold(conn)
            elif mode == "split":
                for b in answer(txid, source, port):
                    conn.sendall(bytes([b]))
                    time.sleep(0.002)
            elif mode == "nat":
                conn.sendall(answer(txid, words[1], port))
            else:
                conn.sendall(answer(txid, source, port))
            # The client closes first; an early close could reset the answer away.
            hold(conn)
        except OSError:
            pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, mode_file, log_file):
        super().__init__(("127.0.0.1", 0), Handler)
        self.mode_file = mode_file
        self.log_file = log_file

    def mode(self):
        try:
            with open(self.mode_file) as f:
                return f.read().strip()
        except OSError:
            return ""

    def log(self, line):
        if self.log_file:
            with open(self.log_file, "a") as f:
                f.write(line + "\n")


def main():
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    server = Server(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)
    tmp = sys.argv[1] + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, sys.argv[1])
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
