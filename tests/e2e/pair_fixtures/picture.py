#!/usr/bin/env python3
"""Pictures for the avatar tests.

picture.py png W H      prints the base64 of a W × H RGB PNG with a colour gradient
picture.py gif          prints the base64 of a 1 × 1 GIF
picture.py jpeg FILE    prints "W H BYTES" of a baseline or progressive JPEG file
"""
import base64
import struct
import sys
import zlib


def png(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(b"\0" + b"".join(bytes((x * 255 // width, y * 255 // height, 128)) for x in range(width))
                    for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def jpeg_size(path):
    data = open(path, "rb").read()
    i = 2
    while i < len(data):
        marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            height, width = struct.unpack(">HH", data[i + 5:i + 9])
            return width, height, len(data)
        i += 2 + length
    raise SystemExit("no frame header")


kind = sys.argv[1]
if kind == "png":
    print(base64.b64encode(png(int(sys.argv[2]), int(sys.argv[3]))).decode())
elif kind == "gif":
    print(base64.b64encode(b"GIF89a\x01\x00\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x00;").decode())
elif kind == "jpeg":
    print(*jpeg_size(sys.argv[2]))
