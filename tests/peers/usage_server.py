#!/usr/bin/env python3
"""A recording HTTP server for the usage upload's tests, on 127.0.0.1 only.

Every request is saved whole (head and body, as received) to DIR/request-NNN.bin. The answer
comes from DIR/reply.txt, read anew for each request: its first line is a status code
("200", "404" ...) followed by the body (the rest of the file, byte for byte), or "silent"
(the connection is held open without an answer until the client gives up).
The chosen port is written to PORT_FILE once the server listens.

usage: usage_server.py DIR PORT_FILE
"""
import os
import socket
import socketserver
import sys
import threading

MAX_HEAD = 64 * 1024
MAX_BODY = 32 * 1024 * 1024


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        conn = self.request
        conn.settimeout(30)
        data = b""
        try:
            while b"\r\n\r\n" not in data and len(data) < MAX_HEAD:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                data += chunk
            head, _, body = data.partition(b"\r\n\r\n")
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = min(int(value.strip() or b"0"), MAX_BODY)
            while len(body) < length:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                body += chunk
        except (OSError, ValueError):
            return
        self.server.record(head + b"\r\n\r\n" + body)
        script = self.server.script()
        first, _, rest = script.partition(b"\n")
        if first.strip() == b"silent":
            try:
                conn.settimeout(60)
                while conn.recv(4096):
                    pass
            except OSError:
                pass
            return
        status = int(first.strip() or b"200")
        reason = {200: b"OK", 404: b"Not Found"}.get(status, b"Status")
        answer = (b"HTTP/1.1 %d %s\r\nContent-Length: %d\r\nConnection: close\r\n"
                  b"Content-Type: text/html\r\n\r\n" % (status, reason, len(rest))) + rest
        try:
            conn.sendall(answer)
        except OSError:
            pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, folder):
        super().__init__(("127.0.0.1", 0), Handler)
        self.folder = folder
        self.lock = threading.Lock()
        self.count = 0

    def record(self, raw):
        with self.lock:
            self.count += 1
            name = os.path.join(self.folder, "request-%03d.bin" % self.count)
        with open(name + ".tmp", "wb") as out:
            out.write(raw)
        os.replace(name + ".tmp", name)

    def script(self):
        try:
            with open(os.path.join(self.folder, "reply.txt"), "rb") as f:
                return f.read()
        except OSError:
            return b"200\n1"


def main():
    folder, port_file = sys.argv[1], sys.argv[2]
    server = Server(folder)
    with open(port_file + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    os.replace(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
