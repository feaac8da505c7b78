#!/usr/bin/env python3
"""Stands in for the tunnel program when another daemon must reach the call through it.

The program `<this file>-metrics` (a copy of tests/support/cloudflared_stand_in.py, with its
`.hostname` file naming the address) runs beside it for the address and the record of calls.
This one carries the traffic: it serves TLS on 127.0.0.1 with the certificate named in
`<this file>.tls` ({"cert", "key", "port"}), sets each connection's Host header to the
`--http-host-header` value, as the real tunnel does, and passes the bytes on to `--url`.
"""
import asyncio
import json
import os
import ssl
import subprocess
import sys

here = os.path.abspath(__file__)
args = sys.argv[1:]
with open(here + ".tls") as f:
    tls = json.load(f)
metrics = subprocess.Popen([here + "-metrics"] + args)

upstream = args[args.index("--url") + 1].removeprefix("http://")
up_host, up_port = upstream.rsplit(":", 1)
host_header = args[args.index("--http-host-header") + 1]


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
    # Only a connection's first head is rewritten here, so each plain request gets a connection
    # of its own; an upgrade keeps its own.
    if not any(l.lower().startswith("upgrade:") for l in lines):
        lines = [l for l in lines if not l.lower().startswith("connection:")] + ["Connection: close"]
    up_reader, up_writer = await asyncio.open_connection(up_host, int(up_port))
    up_writer.write(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
    await asyncio.gather(pipe(client_reader, up_writer), pipe(up_reader, client_writer))


async def main():
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(tls["cert"], tls["key"])
    server = await asyncio.start_server(carry, "127.0.0.1", int(tls["port"]), ssl=context)
    async with server:
        await server.serve_forever()


try:
    asyncio.run(main())
finally:
    metrics.kill()
