#!/usr/bin/env python3
"""Stands in for the tunnel provider's program, which can't run here.

A quick tunnel (`tunnel --no-autoupdate --url U --http-host-header H --metrics A:P`) serves
/quicktunnel and /ready on its metrics address and prints its address in a bordered box, as the
real program does. A named tunnel (`tunnel --no-autoupdate run`) just stays up. Every start is
appended to `<this file>.calls` as one JSON line (arguments, the TUNNEL_TOKEN it was given, pid),
so tests can check what the daemon ran. A file `<this file>.silent` keeps quick tunnels from ever
getting an address; a file `<this file>.hostname` gives them that address.
"""
import http.server
import json
import os
import secrets
import sys
import threading
import time

here = os.path.abspath(__file__)
args = sys.argv[1:]
with open(here + ".calls", "a") as calls:
    calls.write(json.dumps({"args": args, "token": os.environ.get("TUNNEL_TOKEN"), "pid": os.getpid()}) + "\n")

if "run" in args:
    while True:
        time.sleep(60)

metrics = args[args.index("--metrics") + 1]
host, port = metrics.rsplit(":", 1)
silent = os.path.exists(here + ".silent")
name = "" if silent else secrets.token_hex(4) + "-quick-stand-in.trycloudflare.com"
# A file `<this file>.hostname` names the address every quick tunnel gets instead.
if not silent and os.path.exists(here + ".hostname"):
    with open(here + ".hostname") as fixed:
        name = fixed.read().strip()


class Metrics(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/quicktunnel":
            body = {"hostname": name}
        elif self.path == "/ready":
            body = {"readyConnections": 0 if silent else 1}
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


server = http.server.ThreadingHTTPServer((host, int(port)), Metrics)
threading.Thread(target=server.serve_forever, daemon=True).start()
if not silent:
    print("+" + "-" * 60 + "+", file=sys.stderr, flush=True)
    print("|  https://" + name + "  |", file=sys.stderr, flush=True)
    print("+" + "-" * 60 + "+", file=sys.stderr, flush=True)
while True:
    time.sleep(60)
