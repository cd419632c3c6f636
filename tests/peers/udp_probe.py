#!/usr/bin/env python3
"""Round trips and loss of a UDP path, for the namespace tests of the delaying link.

  udp_probe.py echo IP PORT
      answers every datagram with itself; prints "listening" once bound
  udp_probe.py probe IP PORT COUNT INTERVAL_MS
      sends COUNT numbered datagrams INTERVAL_MS apart, waits up to 2 s after the last for the
      answers, and prints one line:
      "sent N received N lost N loss P rtt_ms min A median B p95 C max D"
      (the percent lost with one decimal; round trips of the answers that came, in ms with one
      decimal; a datagram answered twice or answered with other bytes is counted and printed
      as "bad N" at the end of the line, and makes the exit status 1)
"""
import socket
import struct
import sys
import time


def echo(ip, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((ip, port))
    print("listening", flush=True)
    while True:
        data, peer = s.recvfrom(65536)
        s.sendto(data, peer)


def probe(ip, port, count, interval_ms):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setblocking(False)
    s.connect((ip, port))
    sent_at = {}
    rtts = []
    bad = 0
    padding = bytes(range(48))

    def take():
        nonlocal bad
        while True:
            try:
                data = s.recv(65536)
            except (BlockingIOError, ConnectionRefusedError):
                return
            now = time.monotonic()
            if len(data) != 8 + len(padding) or data[8:] != padding:
                bad += 1
                continue
            (number,) = struct.unpack("!Q", data[:8])
            at = sent_at.pop(number, None)
            if at is None:
                bad += 1
                continue
            rtts.append((now - at) * 1000.0)

    start = time.monotonic()
    for number in range(count):
        due = start + number * interval_ms / 1000.0
        while True:
            take()
            left = due - time.monotonic()
            if left <= 0:
                break
            time.sleep(min(left, 0.001))
        sent_at[number] = time.monotonic()
        try:
            s.send(struct.pack("!Q", number) + padding)
        except (BlockingIOError, ConnectionRefusedError):
            pass
    end = time.monotonic() + 2.0
    while sent_at and time.monotonic() < end:
        take()
        time.sleep(0.001)
    take()
    received = len(rtts)
    lost = count - received
    rtts.sort()

    def at(q):
        return rtts[min(len(rtts) - 1, int(q * len(rtts)))] if rtts else 0.0

    line = "sent %d received %d lost %d loss %.1f rtt_ms min %.1f median %.1f p95 %.1f max %.1f" % (
        count, received, lost, 100.0 * lost / count, at(0.0), at(0.5), at(0.95), at(1.0))
    if bad:
        line += " bad %d" % bad
    print(line, flush=True)
    return 1 if bad else 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "echo":
        echo(sys.argv[2], int(sys.argv[3]))
        return 0
    if len(sys.argv) == 6 and sys.argv[1] == "probe":
        return probe(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]))
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
