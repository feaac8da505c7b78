#!/usr/bin/env python3
"""Sends numbered messages through the proxy to an echo server and checks they come back in order.

Usage: websocket_client.py <host> <proxy port> <count> [<CA file>]; with a CA file it speaks TLS.
Prints "in order <count>" on success.
"""
import asyncio
import socket
import ssl
import sys

import websockets


async def main():
    host, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    tls = ssl.create_default_context(cafile=sys.argv[4]) if len(sys.argv) > 4 else None
    scheme = "wss" if tls else "ws"
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    async with websockets.connect(f"{scheme}://{host}:{port}/echo", sock=sock, ssl=tls,
                                  server_hostname=host if tls else None, open_timeout=10) as ws:
        for i in range(count):
            await ws.send(f"message {i}")
        for i in range(count):
            got = await asyncio.wait_for(ws.recv(), 10)
            if got != f"message {i}":
                print("out of order:", i, got)
                return 1
    print("in order", count)
    return 0


sys.exit(asyncio.run(main()))
