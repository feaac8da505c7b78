#!/usr/bin/env python3
"""Stands in for the tunnel program when another daemon must reach the call through it.

Like tests/support/cloudflared_stand_in.py for a quick tunnel (`--url`, `--http-host-header`,
`--metrics`; every start appended to `<this file>.calls`), and it also carries traffic: it serves
TLS on 127.0.0.1 with the certificate named in `<this file>.tls` ({"cert", "key", "port",
"hostname"}), sets each connection's Host header to the `--http-host-header` value, as the real
tunnel does, and passes the bytes on to the `--url` address.
"""
import asyncio
import http.server
import json
import os
import ssl
import sys
import threading

here = os.path.abspath(__file__)
args = sys.argv[1:]
with open(here + ".calls", "a") as calls:
    calls.write(json.dumps({"args": args, "pid": os.getpid()}) + "\n")
with open(here + ".tls") as f:
    tls = json.load(f)

upstream = args[args.index("--url") + 1].removeprefix("http://")
up_host, up_port = upstream.rsplit(":", 1)
host_header = args[args.index("--http-host-header") + 1]
metrics_host, metrics_port = args[args.index("--metrics") + 1].rsplit(":", 1)


class Metrics(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/quicktunnel":
            body = {"hostname": tls["hostname"]}
        elif self.path == "/ready":
            body = {"readyConnections": 1}
        else:
            self.send_error(404)
            return
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *_):
        pass


async def pipe(reader, writer):
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.IncompleteReadError):
        pass
    finally:
        writer.close()


async def carry(client_reader, client_writer):
    try:
        head = await asyncio.wait_for(client_reader.readuntil(b"\r\n\r\n"), 30)
    except Exception:
        client_writer.close()
        return
    lines = head.decode("latin-1").split("\r\n")
    lines = [lines[0], "Host: " + host_header] + [l for l in lines[1:] if l and not l.lower().startswith("host:")]
    up_reader, up_writer = await asyncio.open_connection(up_host, int(up_port))
    up_writer.write(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
    await asyncio.gather(pipe(client_reader, up_writer), pipe(up_reader, client_writer))


async def main():
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(tls["cert"], tls["key"])
    server = await asyncio.start_server(carry, "127.0.0.1", int(tls["port"]), ssl=context)
    print(f"https://{tls['hostname']}", flush=True)
    async with server:
        await server.serve_forever()


metrics = http.server.ThreadingHTTPServer((metrics_host, int(metrics_port)), Metrics)
threading.Thread(target=metrics.serve_forever, daemon=True).start()
asyncio.run(main())
