#!/usr/bin/env python3
"""Writes a llama-architecture GGUF v3 model with random F32 weights and a small SPM vocabulary
(the 256 byte tokens, a few words, ChatML's markers and template), so the model helper loads, streams,
follows grammars and hits context limits for real. The answers are noise; the machinery is not.

usage: make_tiny_gguf.py OUT [--embd N] [--layers N] [--ff N] [--context N] [--seed N] [--name TEXT] [--word-pieces]
                         [--chat-template FILE]

--word-pieces also lists every prefix of the words, so that the tokenizer's merges reach each word and
a text of them takes about a token a word instead of one a byte. --chat-template writes FILE's template
in place of ChatML's.
"""
import argparse
import random
import struct

GGUF_MAGIC = 0x46554747
T_UINT32, T_FLOAT32, T_STRING, T_ARRAY = 4, 6, 8, 9
T_INT32 = 5
ALIGN = 32
CHATML = ("{% for message in messages %}{{'<|im_start|>' + message['role'] + '\\n' + message['content'] + "
          "'<|im_end|>' + '\\n'}}{% endfor %}{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}{% endif %}")
WORDS = ["\u2581", "\u2581the", "\u2581a", "\u2581is", "\u2581and", "\u2581hello", "\u2581world", "\u2581yes",
         "\u2581no", "\u2581true", "\u2581false", "{", "}", "\"", ":", ",", "[", "]", "\u2581\"", "er", "in",
         "on", "at", "an", "re", "ed", "ing", "\u2581to", "\u2581of", "\u2581it"] + list("abcdefghijklmnopqrstuvwxyz0123456789")


def gstr(text):
    raw = text.encode("utf-8")
    return struct.pack("<Q", len(raw)) + raw


def kv(key, kind, value):
    out = gstr(key) + struct.pack("<I", kind)
    if kind == T_UINT32:
        out += struct.pack("<I", value)
    elif kind == T_INT32:
        out += struct.pack("<i", value)
    elif kind == T_FLOAT32:
        out += struct.pack("<f", value)
    elif kind == T_STRING:
        out += gstr(value)
    return out


def kv_array(key, kind, values):
    out = gstr(key) + struct.pack("<I", T_ARRAY) + struct.pack("<IQ", kind, len(values))
    for v in values:
        if kind == T_STRING:
            out += gstr(v)
        elif kind == T_FLOAT32:
            out += struct.pack("<f", v)
        elif kind == T_INT32:
            out += struct.pack("<i", v)
    return out


def vocabulary(word_pieces):
    tokens, scores, types = ["<unk>", "<s>", "</s>"], [0.0, 0.0, 0.0], [2, 3, 3]
    for b in range(256):
        tokens.append("<0x%02X>" % b)
        scores.append(0.0)
        types.append(6)
    words = list(WORDS)
    if word_pieces:
        for piece in (w[:n] for w in WORDS for n in range(2, len(w))):
            if piece not in words:
                words.append(piece)
    for i, w in enumerate(words):
        tokens.append(w)
        scores.append(-1.0 - i * 0.01)
        types.append(1)
    for marker in ("<|im_start|>", "<|im_end|>"):
        tokens.append(marker)
        scores.append(0.0)
        types.append(3)
    return tokens, scores, types


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--embd", type=int, default=64)
    p.add_argument("--layers", type=int, default=2)
    p.add_argument("--ff", type=int, default=128)
    p.add_argument("--heads", type=int, default=4)
    p.add_argument("--context", type=int, default=512)
    p.add_argument("--seed", type=int, default=7)
    p.add_argument("--name", default="Tiny Random")
    p.add_argument("--word-pieces", action="store_true")
    p.add_argument("--chat-template")
    a = p.parse_args()
    template = CHATML
    if a.chat_template:
        with open(a.chat_template, encoding="utf-8") as f:
            template = f.read()
    rng = random.Random(a.seed)
    tokens, scores, types = vocabulary(a.word_pieces)
    n_vocab, n_embd, n_ff = len(tokens), a.embd, a.ff
    im_end = tokens.index("<|im_end|>")

    tensors = [("token_embd.weight", [n_embd, n_vocab], 0.5), ("output_norm.weight", [n_embd], None),
               ("output.weight", [n_embd, n_vocab], 0.5)]
    for i in range(a.layers):
        b = "blk.%d." % i
        tensors += [(b + "attn_norm.weight", [n_embd], None), (b + "attn_q.weight", [n_embd, n_embd], 0.1),
                    (b + "attn_k.weight", [n_embd, n_embd], 0.1), (b + "attn_v.weight", [n_embd, n_embd], 0.1),
                    (b + "attn_output.weight", [n_embd, n_embd], 0.1), (b + "ffn_norm.weight", [n_embd], None),
                    (b + "ffn_gate.weight", [n_embd, n_ff], 0.1), (b + "ffn_up.weight", [n_embd, n_ff], 0.1),
                    (b + "ffn_down.weight", [n_ff, n_embd], 0.1)]

    meta = [kv("general.architecture", T_STRING, "llama"), kv("general.name", T_STRING, a.name),
            kv("general.alignment", T_UINT32, ALIGN),
            kv("llama.context_length", T_UINT32, a.context), kv("llama.embedding_length", T_UINT32, n_embd),
            kv("llama.block_count", T_UINT32, a.layers), kv("llama.feed_forward_length", T_UINT32, n_ff),
            kv("llama.attention.head_count", T_UINT32, a.heads), kv("llama.attention.head_count_kv", T_UINT32, a.heads),
            kv("llama.rope.dimension_count", T_UINT32, n_embd // a.heads),
            kv("llama.attention.layer_norm_rms_epsilon", T_FLOAT32, 1e-5), kv("llama.vocab_size", T_UINT32, n_vocab),
            kv("tokenizer.ggml.model", T_STRING, "llama"), kv_array("tokenizer.ggml.tokens", T_STRING, tokens),
            kv_array("tokenizer.ggml.scores", T_FLOAT32, scores), kv_array("tokenizer.ggml.token_type", T_INT32, types),
            kv("tokenizer.ggml.bos_token_id", T_UINT32, 1), kv("tokenizer.ggml.eos_token_id", T_UINT32, im_end),
            kv("tokenizer.ggml.unknown_token_id", T_UINT32, 0), kv("tokenizer.chat_template", T_STRING, template)]

    infos, offset = [], 0
    for name, dims, _ in tensors:
        count = 1
        for d in dims:
            count *= d
        infos.append(gstr(name) + struct.pack("<I", len(dims)) + b"".join(struct.pack("<Q", d) for d in dims)
                     + struct.pack("<IQ", 0, offset))
        offset += (count * 4 + ALIGN - 1) // ALIGN * ALIGN

    head = struct.pack("<IIQQ", GGUF_MAGIC, 3, len(tensors), len(meta)) + b"".join(meta) + b"".join(infos)
    with open(a.out, "wb") as f:
        f.write(head)
        f.write(b"\0" * ((-len(head)) % ALIGN))
        for name, dims, scale in tensors:
            count = 1
            for d in dims:
                count *= d
            if scale is None:
                data = struct.pack("<%df" % count, *([1.0] * count))
            else:
                data = struct.pack("<%df" % count, *(rng.uniform(-scale, scale) for _ in range(count)))
            f.write(data)
            f.write(b"\0" * ((-len(data)) % ALIGN))


if __name__ == "__main__":
    main()
