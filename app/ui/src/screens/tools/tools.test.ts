import { describe, expect, it, vi } from "vitest";
import { base64Bytes, describeId, digestBytes, imageType, digestFile, encodeDigest, formatId, fromBase64, makeIds, matchDigest, readId, readUlid, toBase64, ulid, uuidv7 } from "./digests";
import { RegexRunner, runRegex } from "./regex";
import { hmacMd5Finish, hmacMd5Start } from "./md5";

const utf8 = (s: string) => new TextEncoder().encode(s);

describe("digests on the published vectors", () => {
  it.each([
    ["SHA-256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"],
    ["SHA-256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"],
    ["SHA-256", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"],
    ["SHA-1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"],
    ["MD5", "", "d41d8cd98f00b204e9800998ecf8427e"],
    ["MD5", "abc", "900150983cd24fb0d6963f7d28e17f72"],
    ["MD5", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"],
    ["MD5", "12345678901234567890123456789012345678901234567890123456789012345678901234567890", "57edf4a22be3c955ac49da2e2107b67a"],
  ] as const)("%s of %j", async (alg, text, want) => {
    expect(encodeDigest((await digestBytes(utf8(text)))[alg], "hex")).toBe(want);
  });
  it("HMAC-SHA-256 of RFC 4231's second case, and a pasted digest is recognised in either case", async () => {
    const d = await digestBytes(utf8("what do ya want for nothing?"), "Jefe");
    expect(encodeDigest(d["SHA-256"], "hex")).toBe("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    expect(matchDigest("5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843", d)).toBe("SHA-256");
    expect(matchDigest(encodeDigest(d["SHA-1"], "base64"), d)).toBe("SHA-1");
    // With spaces, and in the URL-safe alphabet without padding.
    expect(matchDigest("5BDC C146 BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843", d)).toBe("SHA-256");
    expect(matchDigest(encodeDigest(d["SHA-256"], "base64").replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, ""), d)).toBe("SHA-256");
    expect(matchDigest("00", d)).toBeUndefined();
  });
  it("HMAC-MD5 of RFC 2104's vector, with a key past 64 bytes hashed first (RFC 2202 case 6)", async () => {
    expect(encodeDigest((await digestBytes(utf8("what do ya want for nothing?"), "Jefe")).MD5, "hex")).toBe("750c783e6ab0b503eaa86e310a5db738");
    const h = hmacMd5Start(new Uint8Array(80).fill(0xaa));
    h.inner.update(utf8("Test Using Larger Than Block-Size Key - Hash Key First"));
    expect(encodeDigest(hmacMd5Finish(h), "hex")).toBe("6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd");
  });
  it("a file hashed in pieces gives the digests of its bytes, reporting its progress, and a huge one is refused", async () => {
    const bytes = new Uint8Array(9 * 1024 * 1024).map((_, i) => i % 251);
    const seen: number[] = [];
    const d = await digestFile(new Blob([bytes]), undefined, (s) => seen.push(s));
    const whole = await digestBytes(bytes);
    expect(encodeDigest(d.MD5, "hex")).toBe(encodeDigest(whole.MD5, "hex"));
    expect(encodeDigest(d["SHA-256"], "hex")).toBe(encodeDigest(whole["SHA-256"], "hex"));
    expect(seen).toEqual([4 / 9, 8 / 9, 1]);
    const huge = { size: 513 * 1024 * 1024, name: "disk.img", slice: () => new Blob() } as unknown as Blob & { name: string };
    await expect(digestFile(huge, undefined, () => {})).rejects.toThrow("disk.img is over 512 MB, too large to hash here.");
  });
});

describe("Base64 on RFC 4648's vectors", () => {
  it.each([["", ""], ["f", "Zg=="], ["fo", "Zm8="], ["foo", "Zm9v"], ["foob", "Zm9vYg=="], ["fooba", "Zm9vYmE="], ["foobar", "Zm9vYmFy"]])("%j is %j both ways", (text, b64) => {
    expect(toBase64(text, false)).toBe(b64);
    expect(fromBase64(b64)).toBe(text);
  });
  it("the URL-safe alphabet drops padding and reads back; bad input is refused", () => {
    expect(toBase64("??>", true)).toBe("Pz8-");
    expect(fromBase64("Pz8-")).toBe("??>");
    expect(fromBase64("Zm8")).toBe("fo");
    for (const bad of ["Zm9v!", "Z", "////"]) expect(() => fromBase64(bad)).toThrow();
  });
});

describe("UUIDs", () => {
  it("reads RFC 9562's version 7 example and version 4 ids", () => {
    expect(readId("017F22E2-79B0-7CC3-98C4-DC0C0C07398F")).toEqual({ version: 7, variant: "RFC 9562", ms: 0x017f22e279b0 });
    expect(readId(crypto.randomUUID())).toMatchObject({ version: 4, variant: "RFC 9562" });
    expect(readId("not an id")).toBeUndefined();
  });
  it("makes version 7 ids carrying their time, in time order", () => {
    const a = uuidv7(0x017f22e279b0, new Uint8Array(10));
    expect(a).toBe("017f22e2-79b0-7000-8000-000000000000");
    expect(readId(uuidv7(Date.now()))?.version).toBe(7);
    expect(uuidv7(2000) > uuidv7(1000)).toBe(true);
  });
});

describe("running a pattern", () => {
  it("lists matches with group positions, names and replacements", () => {
    const r = runRegex("(?<y>\\d{4})-(\\d\\d)", "g", "on 2024-05 and 2025-11", "$2/$<y>");
    expect(r.groupLabels).toEqual(["y", "Group 2"]);
    expect(r.matches.map((m) => [m.index, m.text, m.groups[0].start, m.groups[1].value])).toEqual([[3, "2024-05", 3, "05"], [15, "2025-11", 15, "11"]]);
    expect(r.replaced).toEqual({ text: "on 05/2024 and 11/2025", count: 2, spans: [[3, 10], [15, 22]] });
  });
  it.each([
    ["a bad pattern gives the engine's message", "(", "g", "x", (r: ReturnType<typeof runRegex>) => expect(r.error).toBeTruthy()],
    ["without g only the first match counts", "a", "", "aaa", (r: ReturnType<typeof runRegex>) => expect(r.matches).toHaveLength(1)],
    ["empty matches move on by one code point", "", "g", "", (r: ReturnType<typeof runRegex>) => expect(r.matches).toHaveLength(0)],
    ["an empty match between characters", "x*", "gu", "😀a", (r: ReturnType<typeof runRegex>) => expect(r.matches.map((m) => m.index)).toEqual([0, 2, 3])],
    ["the list stops at 5000", "a", "g", "a".repeat(6000), (r: ReturnType<typeof runRegex>) => expect([r.matches.length, r.capped]).toEqual([5000, true])],
  ])("%s", (_, p, f, t, check) => check(runRegex(p, f, t)));
  it.each([
    ["(a)", "g", "a", "$10", "a0"],
    ["(a)", "g", "a", "$0", "$0"],
    ["b", "g", "abc", "[$`|$&|$']", "a[a|b|c]c"],
    ["(?<=a)b", "g", "ab", "$$", "a$"],
    ["(?<x>a)", "g", "a", "$<y>.$<x", ".$<x"],
    ["(a)", "g", "a", "$<x>", "$<x>"],
    ["a", "", "aa", "b", "ba"],
  ])("%s on %s with %s", (p, f, t, template, want) => expect(runRegex(p, f, t, template).replaced?.text).toBe(want));

  it("ends a worker past the cut-off and reports the run stopped; a newer input runs on a fresh worker", () => {
    vi.useFakeTimers();
    const made: { posted: unknown[]; ended: boolean; onmessage: ((e: MessageEvent) => void) | null }[] = [];
    const outcomes: { stopped: boolean }[] = [];
    let now = 0;
    const runner = new RegexRunner(() => {
      const w = { posted: [] as unknown[], ended: false, onmessage: null, postMessage(m: unknown) { this.posted.push(m); }, terminate() { this.ended = true; } };
      made.push(w);
      return w;
    }, (o) => outcomes.push(o), 500, () => now);
    runner.run({ pattern: "(a+)+$", flags: "g", text: "a".repeat(30) + "b" });
    vi.advanceTimersByTime(500);
    expect(made[0].ended).toBe(true);
    expect(outcomes).toEqual([expect.objectContaining({ stopped: true })]);
    runner.run({ pattern: "a", flags: "g", text: "a" });
    now = 50;
    runner.run({ pattern: "b", flags: "g", text: "b" });
    made[1].onmessage?.({ data: { id: 2, result: runRegex("a", "g", "a") } } as MessageEvent);
    expect(made[1].posted).toHaveLength(2);
    made[1].onmessage?.({ data: { id: 3, result: runRegex("b", "g", "b") } } as MessageEvent);
    expect(outcomes.at(-1)).toMatchObject({ stopped: false, input: { pattern: "b" } });
    runner.dispose();
    vi.useRealTimers();
  });
});

describe("ULIDs", () => {
  it("writes the time in its first 10 characters and reads it back", () => {
    // The well-known example: 1469918176385 ms written as a ULID's time is 01ARYZ6S41.
    const id = ulid(1469918176385, new Uint8Array(16));
    expect(id).toBe("01ARYZ6S410000000000000000");
    expect(readUlid(id.toLowerCase())).toEqual({ ms: 1469918176385 });
    expect(readUlid(`8${"Z".repeat(25)}`)).toEqual({ message: "That ULID's time is past the largest a ULID can hold." });
    expect(readUlid("01ARYZ6S41000000000000000U")).toBeUndefined();
  });
  it("makes between 1 and 100, time-ordered ones sorted", () => {
    expect(makeIds("ulid", 500)).toHaveLength(100);
    expect(makeIds("v7", Number.NaN)).toHaveLength(1);
    const made = makeIds("ulid", 20);
    expect([...made].sort()).toEqual(made);
  });
});

describe("reading and writing ids", () => {
  it.each([
    ["{0f14d0ab-9605-4a62-a9e4-5ed26688389b}", { valid: true, kind: "UUID version 4", short: "UUID", randomBits: 122 }],
    ["017F22E279B07CC398C4DC0C0C07398F", { valid: true, kind: "UUID version 7", short: "UUID", time: 0x017f22e279b0, randomBits: 74 }],
    ["00000000-0000-0000-0000-000000000000", { valid: true, kind: "Nil UUID", short: "UUID", randomBits: 0 }],
    ["FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", { valid: true, kind: "Max UUID", short: "UUID", randomBits: 0 }],
    ["01ARYZ6S410000000000000000", { valid: true, kind: "ULID", short: "ULID", time: 1469918176385, randomBits: 80 }],
    [`8${"Z".repeat(25)}`, { valid: false, message: "That ULID's time is past the largest a ULID can hold." }],
    ["0f14d0ab-96054a62-a9e4-5ed26688389b", { valid: false, message: "That isn't a UUID or a ULID." }],
    ["  ", { valid: false, message: "" }],
  ])("%s", (text, want) => expect(describeId(text)).toEqual(want));
  it("writes UUIDs upper case or without hyphens, and ULIDs as they are", () => {
    expect([formatId("0f14d0ab-9605-4a62-a9e4-5ed26688389b", true, false), formatId("01ARYZ6S410000000000000000", false, false)]).toEqual(["0F14D0AB96054A62A9E45ED26688389B", "01ARYZ6S410000000000000000"]);
  });
});

describe("pictures in Base64", () => {
  const bytes = (...parts: (string | number[])[]) => new Uint8Array(parts.flatMap((p) => (typeof p === "string" ? [...p].map((c) => c.charCodeAt(0)) : p)));
  it.each([
    [bytes([0x89], "PNG\r\n"), "image/png"],
    [bytes([0xff, 0xd8, 0xff, 0xe0]), "image/jpeg"],
    [bytes("GIF89a"), "image/gif"],
    [bytes("RIFF", [0, 0, 0, 0], "WEBPVP8 "), "image/webp"],
    [bytes([0, 0, 0, 0x1c], "ftypavif"), "image/avif"],
    [bytes("BM"), "image/bmp"],
    [bytes([0, 0, 1, 0]), "image/x-icon"],
    [bytes("\n  <?xml version=\"1.0\"?><svg xmlns=\"x\"/>"), "image/svg+xml"],
    [bytes("RIFF", [0, 0, 0, 0], "WAVE"), undefined],
    [bytes("hello"), undefined],
  ])("%#", (b, want) => expect(imageType(b)).toBe(want));
  it("reads a data URI and either alphabet without needing text", () => {
    expect([...base64Bytes("DATA:image/png;base64,iVBORw==")]).toEqual([0x89, 0x50, 0x4e, 0x47]);
    expect([...base64Bytes("_-8")]).toEqual([0xff, 0xef]);
    expect(() => base64Bytes("a")).toThrow("That isn't Base64.");
  });
});

