#!/usr/bin/env python3
"""Holds keep-alive connections to the proxy as a browser tab does: one GET of / on each,
answered, then idle until the proxy closes it. Prints "answered N" once all N answers are in
(each status 200), then "closed" once the proxy has closed every connection.

keep_alive_client.py PORT HOST PROTOCOL COUNT   (PROTOCOL: h1, h2, h1-tls or h2-tls)
"""
import socket
import ssl
import sys

import h2.config
import h2.connection
import h2.events

port, host, protocol, count = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
tls, http2 = protocol.endswith("-tls"), protocol.startswith("h2")


def connect():
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    if tls:
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        context.set_alpn_protocols(["h2" if http2 else "http/1.1"])
        sock = context.wrap_socket(sock, server_hostname=host)
    return sock


def get_h1(sock):
    sock.sendall(b"GET / HTTP/1.1\r\nHost: " + host.encode() + b"\r\n\r\n")
    answer = b""
    while b"\r\n\r\n" not in answer:
        piece = sock.recv(65536)
        if not piece:
            return 0
        answer += piece
    head, _, body = answer.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        piece = sock.recv(65536)
        if not piece:
            return 0
        body += piece
    return int(head.split(b" ")[1])


def get_h2(sock):
    conn = h2.connection.H2Connection(config=h2.config.H2Configuration(client_side=True, header_encoding="utf-8"))
    conn.initiate_connection()
    stream = conn.get_next_available_stream_id()
    conn.send_headers(stream, [(":method", "GET"), (":scheme", "https" if tls else "http"), (":authority", host),
                               (":path", "/")], end_stream=True)
    sock.sendall(conn.data_to_send())
    status = 0
    while True:
        data = sock.recv(65536)
        if not data:
            return 0
        for event in conn.receive_data(data):
            if isinstance(event, h2.events.ResponseReceived):
                status = int(dict(event.headers)[":status"])
            elif isinstance(event, h2.events.DataReceived):
                conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
            elif isinstance(event, (h2.events.StreamEnded, h2.events.StreamReset)):
                sock.sendall(conn.data_to_send())
                return status
        sock.sendall(conn.data_to_send())


held = []
for _ in range(count):
    sock = connect()
    status = get_h2(sock) if http2 else get_h1(sock)
    if status != 200:
        print("status", status, flush=True)
        sys.exit(1)
    held.append(sock)
print("answered", len(held), flush=True)
for sock in held:
    sock.settimeout(None)
    try:
        while sock.recv(65536):
            pass
    except (ConnectionError, ssl.SSLError):
        pass
print("closed", flush=True)
