#!/usr/bin/env python3
"""An HTTP/2 client for the proxy's end-to-end tests, speaking h2 with prior knowledge on the
proxy's plain port and printing one line per step as it goes.

h2_client.py PORT AUTHORITY STEP...
  open:N:PATH       opens N streams, each a GET of PATH
  until:URL:KEY:N   polls URL (JSON) until its KEY is N, at most 30 s, reading frames meanwhile
  reset             resets every stream opened and not answered
  get:PATH          one GET on this connection; prints "status N" (or "reset"/"gone")
  flood:N:PATH      N pairs of HEADERS and RST_STREAM at once, then reads until GOAWAY
  big:NAME:SIZE:N   one GET of / with N headers NAME of SIZE bytes each; prints "status N" or "reset N"
  stall:PATH        a GET whose answer is never read (window 0); reads until the stream or
                    connection ends, at most 60 s; prints "ended after S s"
  close             closes the connection
"""
import json
import socket
import sys
import time
import urllib.request

import h2.config
import h2.connection
import h2.events
import h2.settings

port, authority, steps = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
sock = socket.create_connection(("127.0.0.1", port), timeout=30)
conn = h2.connection.H2Connection(config=h2.config.H2Configuration(client_side=True, header_encoding="utf-8"))
conn.initiate_connection()
sock.sendall(conn.data_to_send())
opened, answers, resets, goaway, gone = [], {}, {}, [], [False]


def say(*words):
    print(*words, flush=True)


def pump(timeout):
    sock.settimeout(timeout)
    try:
        data = sock.recv(65536)
    except socket.timeout:
        return
    except OSError:
        data = b""
    if not data:
        gone[0] = True
        return
    for event in conn.receive_data(data):
        if isinstance(event, h2.events.ResponseReceived):
            answers[event.stream_id] = dict(event.headers)[":status"]
        elif isinstance(event, h2.events.DataReceived):
            conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
        elif isinstance(event, h2.events.StreamReset):
            resets[event.stream_id] = event.error_code
        elif isinstance(event, h2.events.ConnectionTerminated):
            goaway.append(int(event.error_code))
    out = conn.data_to_send()
    if out:
        try:
            sock.sendall(out)
        except OSError:
            gone[0] = True


def request(path, extra=()):
    stream = conn.get_next_available_stream_id()
    headers = [(":method", "GET"), (":scheme", "http"), (":authority", authority), (":path", path)] + list(extra)
    conn.send_headers(stream, headers, end_stream=True)
    sock.sendall(conn.data_to_send())
    return stream


def await_answer(stream, limit=30):
    end = time.monotonic() + limit
    while stream not in answers and stream not in resets and not gone[0] and not goaway and time.monotonic() < end:
        pump(0.2)


def json_at(url):
    try:
        with urllib.request.urlopen(url, timeout=5) as answer:
            return json.load(answer)
    except OSError:
        return {}


for step in steps:
    kind, _, rest = step.partition(":")
    if kind == "open":
        count, path = rest.split(":", 1)
        for _ in range(int(count)):
            opened.append(request(path))
        say("opened", count)
    elif kind == "until":
        url, key, want = rest.rsplit(":", 2)
        end = time.monotonic() + 30
        while json_at(url).get(key) != int(want) and time.monotonic() < end:
            pump(0.1)
        say("until", key, want, "ok" if json_at(url).get(key) == int(want) else "timed out")
    elif kind == "reset":
        for stream in opened:
            if stream not in answers:
                conn.reset_stream(stream)
        sock.sendall(conn.data_to_send())
        say("reset", len(opened))
    elif kind == "get":
        stream = request(rest)
        await_answer(stream)
        say("status", answers.get(stream, "reset" if stream in resets else "gone"))
    elif kind == "flood":
        count, path = rest.split(":", 1)
        try:
            for _ in range(int(count)):
                stream = request(path)
                conn.reset_stream(stream)
                sock.sendall(conn.data_to_send())
        except (OSError, h2.exceptions.ProtocolError):
            pass
        end = time.monotonic() + 10
        while not goaway and not gone[0] and time.monotonic() < end:
            pump(0.2)
        say("goaway", goaway[0] if goaway else "none")
    elif kind == "big":
        name, size, times = rest.split(":")
        stream = request("/", [(name, "a" * int(size))] * int(times))
        await_answer(stream)
        say("status", answers[stream]) if stream in answers else say("reset", resets.get(stream, "gone"))
    elif kind == "stall":
        conn.update_settings({h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: 0})
        sock.sendall(conn.data_to_send())
        stream = request(rest)
        started = time.monotonic()
        while stream not in resets and not gone[0] and not goaway and time.monotonic() < started + 60:
            sock.settimeout(0.5)
            try:
                data = sock.recv(65536)
            except socket.timeout:
                continue
            if not data:
                break
            for event in conn.receive_data(data):  # never acknowledged: the window stays shut
                if isinstance(event, h2.events.StreamReset):
                    resets[event.stream_id] = event.error_code
                elif isinstance(event, h2.events.ConnectionTerminated):
                    goaway.append(int(event.error_code))
            out = conn.data_to_send()
            if out:
                sock.sendall(out)
        say("ended after", round(time.monotonic() - started))
    elif kind == "close":
        sock.close()
        say("closed")
