#!/usr/bin/env python3
"""Sends bytes exactly as given to the proxy, over plain TCP or TLS, and prints every byte that
comes back until the proxy closes the connection (at most 20 s for the first byte, then 2 s of
quiet), then "[closed]" or "[open]".

With STALL, reads nothing for STALL seconds first, then reads until the proxy closes the
connection or stays quiet for 10 s, and prints only how many bytes came back.

raw_exchange.py PORT SERVERNAME|- BYTES [STALL]   (SERVERNAME: TLS with that name; "-": plain TCP)
"""
import socket
import ssl
import sys
import time

port, name, data = int(sys.argv[1]), sys.argv[2], sys.argv[3].encode("latin-1")
stall = float(sys.argv[4]) if len(sys.argv) > 4 else None
sock = socket.create_connection(("127.0.0.1", port), timeout=20)
if stall is not None:
    # A small window, so the proxy's writes stall soon.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
if name != "-":
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_alpn_protocols(["http/1.1"])
    sock = context.wrap_socket(sock, server_hostname=name)
sock.sendall(data)
got, received, closed, end = b"", 0, False, time.monotonic() + 20
last = time.monotonic() + 40
if stall is not None:
    time.sleep(stall)
    end = last = time.monotonic() + 10
while time.monotonic() < end:
    sock.settimeout(max(0.1, end - time.monotonic()))
    try:
        piece = sock.recv(1 << 20)
    except socket.timeout:
        break
    except (ConnectionError, ssl.SSLError):
        closed = True
        break
    if not piece:
        closed = True
        break
    if stall is None:
        got += piece
        end = min(last, time.monotonic() + 2)
    else:
        received += len(piece)
        end = time.monotonic() + 10
if stall is not None:
    print(received, "[closed]" if closed else "[open]")
else:
    sys.stdout.write(got.decode("latin-1"))
    sys.stdout.write("\n[closed]\n" if closed else "\n[open]\n")
