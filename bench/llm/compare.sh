#!/bin/sh
# wyvel_llm beside the npm package's llama.cpp addon on one generated model of about 100 MB, in
# the same run and with the same thread count. usage: bench/llm/compare.sh BUILD_DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../..
build=${1:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$root/tests/support/models/make_tiny_gguf.py" "$work/model.gguf" --embd 512 --layers 8 --ff 1536
ls -l "$work/model.gguf" | awk '{printf "model: %.0f MB\n", $5 / 1e6}'
helper=$(WYVEL_LLM_THREADS=2 python3 "$here/helper_run.py" "$build/bin/wyvel_llm" "$work/model.gguf" 64)
cp "$here/addon_run.mjs" "$root/llm/engine/addon_run.mjs"
addon=$(cd "$root/llm/engine" && node addon_run.mjs "$work/model.gguf" 64 2; rm -f addon_run.mjs)
echo "wyvel_llm: $helper"
echo "addon:     $addon"
python3 - "$helper" "$addon" <<'P'
import json, sys
h, a = json.loads(sys.argv[1]), json.loads(sys.argv[2])
print("ratio (wyvel_llm / addon): load %.2f, tokens/s %.2f, RSS %.2f" % (
    h["loadMs"] / a["loadMs"], h["tokensPerS"] / a["tokensPerS"], h["rssMb"] / a["rssMb"]))
P
