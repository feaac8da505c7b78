#!/usr/bin/env python3
"""A site's own HTTP server for the proxy's end-to-end tests.

GET /headers     the request's headers as JSON
GET /page        an HTML page whose head tag arrives split over two chunks
POST /upload     reads the body as it streams and answers with its length
GET /hang        never answers: holds the connection until the proxy closes it
GET /big         2 MB of "x"
GET /numbered    16 MiB of numbered lines, "0000000\n" "0000001\n" ...: past what the kernel's buffers hold
GET /open        how many /hang requests are held now, as JSON {"hanging": n}
GET /connection  which connection it came on, as JSON {"connection": the client's port}; the
                 connection stays open for the next request
Prints "listening <port>" once it accepts connections.
"""
import asyncio
import json
import sys

hanging = 0


async def read_body(reader, headers):
    total = 0
    if headers.get("transfer-encoding", [""])[0].lower() == "chunked":
        while True:
            size = int((await reader.readline()).split(b";")[0], 16)
            if size == 0:
                await reader.readline()
                return total
            left = size
            while left:
                piece = await reader.read(min(left, 1 << 20))
                if not piece:
                    raise ConnectionError("body cut short")
                left -= len(piece)
            total += size
            await reader.readline()
    left = int(headers.get("content-length", ["0"])[0])
    while left:
        piece = await reader.read(min(left, 1 << 20))
        if not piece:
            raise ConnectionError("body cut short")
        left -= len(piece)
        total += len(piece)
    return total


async def serve(reader, writer):
    global hanging
    try:
        head = await reader.readuntil(b"\r\n\r\n")
        while head.startswith(b"GET /connection "):
            body = json.dumps({"connection": writer.get_extra_info("peername")[1]}).encode()
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s"
                         % (len(body), body))
            await writer.drain()
            head = await reader.readuntil(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        method, target, _ = lines[0].split(" ", 2)
        headers = {}
        for line in lines[1:]:
            if line:
                name, value = line.split(":", 1)
                headers.setdefault(name.strip().lower(), []).append(value.strip())
        if target == "/hang":
            hanging += 1
            try:
                while await reader.read(65536):
                    pass
            finally:
                hanging -= 1
            return
        if target in ("/big", "/numbered"):
            body = b"x" * (2 << 20) if target == "/big" else b"".join(b"%07d\n" % i for i in range(2 << 20))
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(body), body))
            await writer.drain()
            return
        if target == "/page":
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                         b"Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n")
            for piece in (b"<html><he", b"ad><title>t</title></head><body>hi</body></html>"):
                writer.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                await writer.drain()
                await asyncio.sleep(0.05)
            writer.write(b"0\r\n\r\n")
        else:
            answer = {"target": target, "headers": headers}
            if target == "/open":
                answer = {"hanging": hanging}
            if method == "POST":
                answer["bytes"] = await read_body(reader, headers)
            body = json.dumps(answer).encode()
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                         b"Connection: close\r\n\r\n%s" % (len(body), body))
        await writer.drain()
    except (ConnectionError, asyncio.IncompleteReadError):
        pass
    finally:
        writer.close()


async def main():
    server = await asyncio.start_server(serve, "127.0.0.1", int(sys.argv[1]))
    print("listening", sys.argv[1], flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())
