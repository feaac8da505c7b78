#!/usr/bin/env python3
"""Times the model helper on MODEL: load time, answer speed and peak memory, as one JSON line.

usage: helper_run.py HELPER MODEL [MAX_TOKENS]
"""
import json
import subprocess
import sys
import time

helper, model = sys.argv[1], sys.argv[2]
max_tokens = int(sys.argv[3]) if len(sys.argv) > 3 else 64
proc = subprocess.Popen([helper], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)


def send(op):
    proc.stdin.write(json.dumps(op) + "\n")
    proc.stdin.flush()


def until(kinds):
    for line in proc.stdout:
        event = json.loads(line)
        if event["event"] in kinds:
            return event
    sys.exit("the helper ended early")


started = time.monotonic()
send({"op": "load", "id": 1, "path": model, "context": 512, "gpu": False})
if until(("ready", "error"))["event"] != "ready":
    sys.exit("the model didn't load")
load_ms = (time.monotonic() - started) * 1000
send({"op": "chat", "id": 2, "request": {"messages": [{"role": "user", "content": "Say hello."}]},
      "maxTokens": max_tokens, "room": "fit", "sampling": {"temperature": 0.7, "topP": 0.8, "topK": 20, "seed": 1}})
done = until(("done", "error"))
with open(f"/proc/{proc.pid}/status") as f:
    peak = next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
proc.stdin.close()
proc.wait(timeout=30)
print(json.dumps({"loadMs": round(load_ms), "tokens": done["usage"]["generatedTokens"],
                  "tokensPerS": round(done["usage"]["tokensPerS"], 1), "rssMb": round(peak / 1024)}))
