#!/bin/sh
# wyvel_llm, alone and behind the daemon's model endpoint, beside the npm package's llama.cpp addon
# on one generated model of about 110 MB, in the same run and with the same thread count, in
# alternating rounds (the machine is shared, so one round says little).
# usage: bench/llm/compare.sh [BUILD_DIR] [ROUNDS] [BEFORE_BUILD_DIR]
# With BEFORE_BUILD_DIR, that build's wyvel_llm and this one's also run with their own thread
# counts, as the daemon runs them, for a before and after.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../..
build=${1:-$root/build}
rounds=${2:-5}
before=${3:-}
threads=2
context=2048
work=$(mktemp -d)
trap 'rm -rf "$work" "$root/llm/engine/addon_run.mjs"' EXIT
shape="--embd 512 --layers 8 --ff 1536 --word-pieces"
python3 "$root/tests/support/models/make_tiny_gguf.py" "$work/model.gguf" $shape --context $context
ls -l "$work/model.gguf" | awk '{printf "model: %.0f MB\n", $5 / 1e6}'
# About 1,200 tokens: a prompt a coding assistant sends, well past one batch.
python3 -c 'import random; r = random.Random(3); w = "the a is and hello world yes no true false to of it".split(); print(" ".join(r.choice(w) for _ in range(1200)))' > "$work/prompt.txt"
cp "$here/addon_run.mjs" "$root/llm/engine/addon_run.mjs"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
: > "$work/runs"
i=0
while [ $i -lt "$rounds" ]; do
    h=$(WYVEL_LLM_THREADS=$threads python3 "$here/helper_run.py" "$build/bin/wyvel_llm" "$work/model.gguf" 64 $context "$work/prompt.txt")
    a=$(cd "$root/llm/engine" && node addon_run.mjs "$work/model.gguf" 64 $threads $context "$work/prompt.txt")
    # The endpoint loads the model with the context its catalogue entry gives.
    e=$(WYVEL_LLM_THREADS=$threads "$build/bin/llm_endpoint_bench" "$shape" "$work/prompt.txt" 1 2>/dev/null)
    b='{}' o='{}'
    if [ -n "$before" ]; then
        b=$(python3 "$here/helper_run.py" "$before/bin/wyvel_llm" "$work/model.gguf" 64 $context "$work/prompt.txt")
        o=$(python3 "$here/helper_run.py" "$build/bin/wyvel_llm" "$work/model.gguf" 64 $context "$work/prompt.txt")
        echo "round $((i + 1)): own threads, before $b"
        echo "round $((i + 1)): own threads, after  $o"
    fi
    echo "round $((i + 1)): wyvel_llm $h"
    echo "round $((i + 1)): addon     $a"
    echo "round $((i + 1)): endpoint  $e"
    printf '%s\t%s\t%s\t%s\t%s\n' "$h" "$a" "$e" "$b" "$o" >> "$work/runs"
    i=$((i + 1))
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$work/runs" <<'P'
import json, statistics, sys
runs = [tuple(json.loads(part) for part in line.split("\t")) for line in open(sys.argv[1])]
def med(side, key):
    return statistics.median(r[side][key] for r in runs)
def ratios(key, a=0, b=1):
    return sorted(r[a][key] / r[b][key] for r in runs)
def line(label, r):
    print("ratio %-44s median %.2f (%.2f-%.2f)" % (label, statistics.median(r), r[0], r[-1]))
print("medians of %d rounds:" % len(runs))
for name, side in (("wyvel_llm", 0), ("addon", 1)):
    print("  %-9s load %.0f ms, prompt %.1f tokens/s (%d tokens), answer %.1f tokens/s, RSS %.0f MB" % (
        name, med(side, "loadMs"), med(side, "promptPerS"), med(side, "promptTokens"), med(side, "tokensPerS"), med(side, "rssMb")))
print("  %-9s prompt %.1f tokens/s (%d tokens)" % ("endpoint", med(2, "promptPerS"), med(2, "promptTokens")))
for key, label in (("loadMs", "load"), ("promptPerS", "prompt tokens/s"), ("tokensPerS", "answer tokens/s"), ("rssMb", "RSS")):
    line("(wyvel_llm / addon) " + label, ratios(key))
line("(endpoint / addon) prompt tokens/s", ratios("promptPerS", 2, 1))
line("(endpoint / wyvel_llm) prompt tokens/s", ratios("promptPerS", 2, 0))
if runs[0][3]:
    for name, side in (("before", 3), ("after", 4)):
        print("  own threads, %-6s prompt %.1f tokens/s, answer %.1f tokens/s" % (name, med(side, "promptPerS"), med(side, "tokensPerS")))
    line("(after / before, own threads) prompt tokens/s", ratios("promptPerS", 4, 3))
    line("(after / before, own threads) answer tokens/s", ratios("tokensPerS", 4, 3))
P
