#!/usr/bin/env python3
"""Feeds an MP3 file to an icecast2 mount at a fixed byte rate, as a source client (HTTP PUT).
Arguments: host port mount file bytes_per_second. The user and password come from the
environment (ZENTAVO_TEST_ICECAST_USER, ZENTAVO_TEST_ICECAST_PASSWORD), never the command line.
Prints "streaming" once the server has accepted the source, then sends the file in a loop."""
import base64
import os
import socket
import sys
import time


def main():
    host, port, mount, path, rate = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5])
    user = os.environ.get("ZENTAVO_TEST_ICECAST_USER", "source")
    password = os.environ["ZENTAVO_TEST_ICECAST_PASSWORD"]
    with open(path, "rb") as f:
        data = f.read()
    auth = base64.b64encode(f"{user}:{password}".encode()).decode()
    sock = socket.create_connection((host, port), timeout=10)
    sock.sendall((f"PUT {mount} HTTP/1.1\r\nHost: {host}:{port}\r\nAuthorization: Basic {auth}\r\n"
                  "Content-Type: audio/mpeg\r\nIce-Public: 0\r\nIce-Name: zentavo test\r\n"
                  "Expect: 100-continue\r\n\r\n").encode())
    reply = sock.recv(4096).decode(errors="replace")
    if " 100 " not in reply.split("\r\n", 1)[0] and " 200 " not in reply.split("\r\n", 1)[0]:
        print("refused: " + reply.split("\r\n", 1)[0], flush=True)
        return 1
    print("streaming", flush=True)
    piece = max(rate // 20, 1)
    start = time.monotonic()
    sent = 0
    while True:
        offset = sent % len(data)
        sock.sendall(data[offset:offset + piece])
        sent += min(piece, len(data) - offset)
        delay = start + sent / rate - time.monotonic()
        if delay > 0:
            time.sleep(delay)


if __name__ == "__main__":
    sys.exit(main())
