#!/usr/bin/env python3
"""A stand-in for a desktop's sound server (PulseAudio, PipeWire): a socket in the user's
runtime folder that records the sound it receives.

  sound_socket.py serve SOCKET FILE   listens at SOCKET; what a connection sends is written to
                                      FILE (each connection that sends anything starts it anew)
  sound_socket.py send SOCKET         sends its standard input to SOCKET: the command ALSA's file
                                      plugin pipes a program's sound into, in a user's ALSA
                                      settings that reach the server this way

"serve" prints "ready" once it listens and runs until it is ended.
"""
import os
import socket
import sys
import threading


def serve(path, file):
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    os.chmod(path, 0o600)
    server.listen(8)
    print("ready", flush=True)
    lock = threading.Lock()

    def record(connection):
        out = None
        with connection:
            while True:
                data = connection.recv(65536)
                if not data:
                    break
                with lock:
                    if out is None:
                        out = open(file, "wb")
                    out.write(data)
                    out.flush()
        if out is not None:
            out.close()

    while True:
        connection, _ = server.accept()
        threading.Thread(target=record, args=(connection,), daemon=True).start()


def send(path):
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        connection.connect(path)
    except OSError as error:
        print("sound_socket: cannot reach %s: %s" % (path, error.strerror), file=sys.stderr)
        return 1
    while True:
        data = sys.stdin.buffer.read1(65536)
        if not data:
            return 0
        connection.sendall(data)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "serve":
        serve(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "send":
        sys.exit(send(sys.argv[2]))
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
