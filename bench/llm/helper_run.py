#!/usr/bin/env python3
"""Times the model helper on MODEL: load time, prompt speed, answer speed and peak memory, as one
JSON line.

usage: helper_run.py HELPER MODEL MAX_TOKENS CONTEXT PROMPT_FILE
"""
import json
import subprocess
import sys
import time

helper, model, max_tokens, context, prompt_file = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
proc = subprocess.Popen([helper], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
sampling = {"temperature": 0.7, "topP": 0.8, "topK": 20, "seed": 1}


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
send({"op": "load", "id": 1, "path": model, "context": context, "gpu": False})
if until(("ready", "error"))["event"] != "ready":
    sys.exit("the model didn't load")
load_ms = (time.monotonic() - started) * 1000

# Prompt speed: a one-token answer to a long message is nearly all prompt processing.
with open(prompt_file, encoding="utf-8") as f:
    long_prompt = f.read()
reading = time.monotonic()
send({"op": "chat", "id": 2, "request": {"messages": [{"role": "user", "content": long_prompt}]},
      "maxTokens": 1, "room": "fit", "sampling": sampling})
read = until(("done", "error"))
prompt_ms = (time.monotonic() - reading) * 1000
if read["event"] != "done":
    sys.exit("the long prompt failed: " + read["message"])
prompt_tokens = read["usage"]["promptTokens"] - read["usage"]["cachedTokens"]

send({"op": "chat", "id": 3, "request": {"messages": [{"role": "user", "content": "Say hello."}]},
      "maxTokens": max_tokens, "room": "fit", "sampling": sampling})
done = until(("done", "error"))
with open(f"/proc/{proc.pid}/status") as f:
    peak = next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
proc.stdin.close()
proc.wait(timeout=30)
print(json.dumps({"loadMs": round(load_ms), "promptTokens": prompt_tokens, "promptPerS": round(prompt_tokens / prompt_ms * 1000, 1),
                  "tokens": done["usage"]["generatedTokens"], "tokensPerS": round(done["usage"]["tokensPerS"], 1),
                  "rssMb": round(peak / 1024)}))
