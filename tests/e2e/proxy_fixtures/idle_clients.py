#!/usr/bin/env python3
"""Opens COUNT keep-alive connections to the proxy, sends one request on each and reads its
answer, then leaves them all open and idle. Prints "holding N" (N: connections answered) and
stays until killed.

idle_clients.py PORT HOST COUNT
"""
import socket
import sys
import time

port, host, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
held = []
for _ in range(count):
    try:
        sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        sock.sendall(b"GET /headers HTTP/1.1\r\nHost: " + host.encode() + b"\r\n\r\n")
        answer = b""
        while b"\r\n\r\n" not in answer:
            piece = sock.recv(65536)
            if not piece:
                break
            answer += piece
        if answer.startswith(b"HTTP/1.1 200"):
            held.append(sock)
    except OSError:
        pass
print("holding", len(held), flush=True)
while True:
    time.sleep(3600)
