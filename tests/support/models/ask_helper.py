#!/usr/bin/env python3
"""Drives the model helper as the daemon does: loads MODEL, sends one chat with REQUEST (JSON) and
MAX_TOKENS, and prints the events that follow the load as JSON lines, up to the chat's "done" or
"error". With --cancel-after N, cancels the chat after its Nth delta.

usage: ask_helper.py HELPER MODEL REQUEST MAX_TOKENS [--context N] [--cancel-after N]
"""
import argparse
import json
import subprocess
import sys

a = argparse.ArgumentParser()
a.add_argument("helper")
a.add_argument("model")
a.add_argument("request")
a.add_argument("max_tokens", type=int)
a.add_argument("--context", type=int, default=512)
a.add_argument("--cancel-after", type=int, default=0)
args = a.parse_args()

helper = subprocess.Popen([args.helper], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)


def send(op):
    helper.stdin.write(json.dumps(op, separators=(",", ":")) + "\n")
    helper.stdin.flush()


def events():
    for line in helper.stdout:
        yield json.loads(line)


stream = events()
send({"op": "load", "id": 1, "path": args.model, "context": args.context, "gpu": True})
for event in stream:
    if event["event"] in ("ready", "error"):
        print(json.dumps(event))
        break
send({"op": "chat", "id": 2, "request": json.loads(args.request), "maxTokens": args.max_tokens, "room": "fit",
      "sampling": {"temperature": 0.7, "topP": 0.8, "topK": 20, "seed": 1}})
deltas = 0
for event in stream:
    print(json.dumps(event))
    if event["event"] == "delta":
        deltas += 1
        if deltas == args.cancel_after:
            send({"op": "cancel", "target": 2})
    if event["event"] in ("done", "error"):
        break
helper.stdin.close()
sys.exit(0 if helper.wait(timeout=30) == 0 else 1)
