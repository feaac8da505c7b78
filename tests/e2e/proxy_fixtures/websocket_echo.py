#!/usr/bin/env python3
"""A websocket echo server on [::1] only, for the proxy's end-to-end tests."""
import asyncio
import sys

import websockets


async def echo(socket, _path=None):
    async for message in socket:
        await socket.send(message)


async def main():
    async with websockets.serve(echo, "::1", int(sys.argv[1])):
        print("listening", sys.argv[1], flush=True)
        await asyncio.Future()


asyncio.run(main())
