#!/usr/bin/env python3
"""A scripted guest of a pair call, on the share listener as the call's tunnel delivers it.

guest.py PORT HOST STEP... where each step is one of the below. With a socket path in place of
PORT (and "-" as HOST) it is instead the pair helper on the daemon's API socket.
  send:JSON        send one message
  expect:T         read until a message whose "t" is T arrives (fails after 30 s)
  wait:FILE        wait until FILE exists (the test's go-ahead)
  flood:N:JSON     send the message N times
  stall            stop reading and sleep, keeping the connection open
  read             read until the link closes
Every message received is printed as "< JSON", the end as "closed" or "timeout".
"""
import asyncio
import json
import os
import sys

import websockets


async def main():
    port, host, steps = sys.argv[1], sys.argv[2], sys.argv[3:]
    if port.startswith("/"):
        opening = websockets.unix_connect(port, "ws://wyveld/v1/pair/helper", max_size=None, ping_interval=None,
                                          open_timeout=30)
    else:
        # The URI names the tunnel's host (the Host header); the connection goes to the listener.
        opening = websockets.connect(f"ws://{host}/", host="127.0.0.1", port=int(port), max_size=None,
                                     ping_interval=None, open_timeout=30)
    async with opening as ws:
        print("open", flush=True)
        for step in steps:
            kind, _, rest = step.partition(":")
            if kind == "send":
                await ws.send(rest)
            elif kind == "flood":
                count, _, message = rest.partition(":")
                for _ in range(int(count)):
                    await ws.send(message)
            elif kind == "wait":
                for _ in range(600):
                    if os.path.exists(rest):
                        break
                    await asyncio.sleep(0.1)
            elif kind == "stall":
                await asyncio.sleep(120)
            elif kind in ("expect", "read"):
                try:
                    while True:
                        text = await asyncio.wait_for(ws.recv(), 30 if kind == "expect" else 120)
                        print("< " + text, flush=True)
                        if kind == "expect" and json.loads(text).get("t") == rest:
                            break
                except websockets.ConnectionClosed:
                    print("closed", flush=True)
                    return
                except asyncio.TimeoutError:
                    print("timeout", flush=True)
                    return
        print("done", flush=True)


try:
    asyncio.run(main())
except websockets.ConnectionClosed:
    print("closed", flush=True)
