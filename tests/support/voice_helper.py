#!/usr/bin/env python3
"""A scripted voice helper on the daemon's API socket, for the daemon's side of meeting notes.

voice_helper.py SOCKET STEP... where each step is one of:
  send:JSON        send one message; "@meeting" in it stands for the meeting of the last notes start
  expect:TYPE      read until a message whose "type" is TYPE arrives (fails after 30 s)
  wait:FILE        wait until FILE exists (the test's go-ahead)
  read             read until the link closes
Every message received is printed as "< JSON", the end as "closed" or "timeout", the last step as
"done". The helper stays connected after its steps until it is killed.
"""
import asyncio
import json
import os
import sys

import websockets


async def main():
    socket, steps = sys.argv[1], sys.argv[2:]
    async with websockets.unix_connect(socket, "ws://wyveld/v1/voice/helper", max_size=None, ping_interval=None,
                                       open_timeout=30) as ws:
        print("open", flush=True)
        meeting = ""
        for step in steps:
            kind, _, rest = step.partition(":")
            if kind == "send":
                await ws.send(rest.replace("@meeting", meeting))
            elif kind == "wait":
                for _ in range(600):
                    if os.path.exists(rest):
                        break
                    await asyncio.sleep(0.1)
            elif kind in ("expect", "read"):
                try:
                    while True:
                        text = await asyncio.wait_for(ws.recv(), 30 if kind == "expect" else 300)
                        print("< " + text, flush=True)
                        message = json.loads(text)
                        if message.get("type") == "notes" and message["action"].get("kind") == "start":
                            meeting = message["action"]["meeting"]
                        if kind == "expect" and message.get("type") == rest:
                            break
                except websockets.ConnectionClosed:
                    print("closed", flush=True)
                    return
                except asyncio.TimeoutError:
                    print("timeout", flush=True)
                    return
        print("done", flush=True)
        await asyncio.sleep(600)


try:
    asyncio.run(main())
except websockets.ConnectionClosed:
    print("closed", flush=True)
