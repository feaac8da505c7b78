#!/usr/bin/env python3
"""A scripted pair helper on the daemon's API socket.

helper.py SOCKET STEP... where a step is "send:JSON" or "read" (read until the link closes).
Every message received is printed as "< JSON", the end as "closed".
"""
import asyncio
import sys

import websockets


async def main():
    socket, steps = sys.argv[1], sys.argv[2:]
    async with websockets.unix_connect(socket, "ws://wyveld/v1/pair/helper", open_timeout=30,
                                       ping_interval=None) as ws:
        for step in steps:
            kind, _, rest = step.partition(":")
            if kind == "send":
                await ws.send(rest)
            elif kind == "read":
                try:
                    while True:
                        print("< " + await asyncio.wait_for(ws.recv(), 60), flush=True)
                except websockets.ConnectionClosed:
                    print("closed", flush=True)
                    return
                except asyncio.TimeoutError:
                    print("timeout", flush=True)
                    return
        print("done", flush=True)


asyncio.run(main())
