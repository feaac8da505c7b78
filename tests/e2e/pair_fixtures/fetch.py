#!/usr/bin/env python3
"""One HTTPS request through the tunnel stand-in, as a browser at the call's address makes it.

fetch.py PORT HOSTNAME CA PATH [COOKIE] prints {"status", "headers": [[name, value]...], "body"}.
"""
import json
import socket
import ssl
import sys

port, hostname, ca, path = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
cookie = sys.argv[5] if len(sys.argv) > 5 else None
context = ssl.create_default_context(cafile=ca)
with socket.create_connection(("127.0.0.1", int(port)), timeout=30) as raw:
    with context.wrap_socket(raw, server_hostname=hostname) as tls:
        lines = [f"GET {path} HTTP/1.1", f"Host: {hostname}", "Connection: close"]
        if cookie:
            lines.append("Cookie: " + cookie)
        tls.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        data = b""
        while chunk := tls.recv(65536):
            data += chunk
head, _, body = data.partition(b"\r\n\r\n")
first, *rest = head.decode("latin-1").split("\r\n")
headers = [[n.strip().lower(), v.strip()] for n, _, v in (line.partition(":") for line in rest)]
print(json.dumps({"status": int(first.split()[1]), "headers": headers, "body": body.decode("utf-8", "replace")}))
