import { describe, expect, it } from "vitest";
import { ancestors, evalPath, formatPath, jsonTokens, parsePath, treeRows } from "./jsonTree";
import { segments, verifyJwt } from "./jwt";

const order = { id: 7, items: [{ sku: "A-1", qty: 2 }, { sku: "B-2", qty: 1 }], "first name": "Ada", meta: {} };

describe("JSON paths", () => {
  it.each([
    ["items[].sku", [".items[0].sku", ".items[1].sku"]],
    ['$["first name"]', ['["first name"]']],
    [".items.1.qty", [".items[1].qty"]],
    [".items[*]", [".items[0]", ".items[1]"]],
    ['.["id"]', [".id"]],
    [".missing", []],
    ["$", ["."]],
  ])("%s", (path, want) => {
    const steps = parsePath(path);
    expect(Array.isArray(steps)).toBe(true);
    expect(evalPath(order, steps as never).map((f) => formatPath(f.at))).toEqual(want);
  });
  it.each([
    [".a.", "A key is missing after a dot"],
    ['["a', "A quoted key is never closed"],
    ["[1", "A [ is never closed"],
    ["[x]", 'Use [0] for an item, [] for every item, or ["key"] for a key'],
    [".a]", 'Unexpected "]": start a key with a dot'],
  ])("%s is refused", (path, error) => expect(parsePath(path)).toEqual({ error }));
  it("a formatted path reads back to the same position", () => {
    for (const at of [["a-b", 0], ["1x"], ["with space", "q\"uote"]]) {
      expect(evalPath({ "a-b": [1], "1x": 2, "with space": { "q\"uote": 3 } }, parsePath(formatPath(at)) as never)[0].at).toEqual(at);
    }
  });
});

describe("the JSON tree", () => {
  it("lists rows depth first, leaves out folded children and stops at the limit", () => {
    const rows = treeRows(order, new Set([".items[1]"]), 100);
    expect(rows.map((r) => [r.path, r.depth, r.summary || r.text])).toEqual([
      [".id", 0, "7"], [".items", 0, "array, 2 items"], [".items[0]", 1, "object, 2 keys"], [".items[0].sku", 2, '"A-1"'], [".items[0].qty", 2, "2"],
      [".items[1]", 1, "object, 2 keys"], ['["first name"]', 0, '"Ada"'], [".meta", 0, "object, 0 keys"],
    ]);
    expect(rows[5].folded).toBe(true);
    expect(treeRows(order, new Set(), 3)).toHaveLength(3);
    expect(treeRows(5, new Set(), 10)).toMatchObject([{ label: "(value)", path: ".", kind: "number" }]);
  });
  it("opens the containers above a match", () => {
    expect([...ancestors([["items", 1, "sku"]])]).toEqual([".items", ".items[1]"]);
  });
  it("colours keys apart from string values and gives the text back", () => {
    const text = '{"a" : "b", "n": -1.5e3, "t": true}';
    const tokens = jsonTokens(text);
    expect(tokens.map((t) => t.text).join("")).toBe(text);
    expect(tokens.filter((t) => t.kind !== "space" && t.kind !== "punct").map((t) => `${t.kind}:${t.text}`)).toEqual(['key:"a"', 'string:"b"', 'key:"n"', "number:-1.5e3", 'key:"t"', "literal:true"]);
  });
});

const b64url = (bytes: ArrayBuffer | Uint8Array) => btoa(String.fromCharCode(...new Uint8Array(bytes))).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
const part = (v: unknown) => b64url(new TextEncoder().encode(JSON.stringify(v)));
const pem = (der: ArrayBuffer, label = "PUBLIC KEY") => `-----BEGIN ${label}-----\n${btoa(String.fromCharCode(...new Uint8Array(der))).replace(/(.{64})/g, "$1\n")}\n-----END ${label}-----`;
async function signed(alg: string, algo: Algorithm | RsaPssParams | EcdsaParams, key: CryptoKey) {
  const head = `${part({ alg, typ: "JWT" })}.${part({ sub: "ada" })}`;
  return `${head}.${b64url(await crypto.subtle.sign(algo, key, new TextEncoder().encode(head)))}`;
}

describe("JWT signatures", () => {
  it("checks an HMAC token with the secret's bytes", async () => {
    // The widely published HS256 example token and its secret.
    const example = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiaWF0IjoxNTE2MjM5MDIyfQ.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";
    expect(await verifyJwt(example, "your-256-bit-secret")).toBe(true);
    expect(await verifyJwt(example, "your-256-bit-secreT")).toBe(false);
    const key = await crypto.subtle.importKey("raw", new TextEncoder().encode("s3cret"), { name: "HMAC", hash: "SHA-384" }, false, ["sign"]);
    expect(await verifyJwt(await signed("HS384", { name: "HMAC" }, key), "s3cret")).toBe(true);
  });
  it.each([
    ["RS256", { name: "RSASSA-PKCS1-v1_5", modulusLength: 2048, publicExponent: new Uint8Array([1, 0, 1]), hash: "SHA-256" }, { name: "RSASSA-PKCS1-v1_5" }],
    ["PS384", { name: "RSA-PSS", modulusLength: 2048, publicExponent: new Uint8Array([1, 0, 1]), hash: "SHA-384" }, { name: "RSA-PSS", saltLength: 48 }],
    ["ES256", { name: "ECDSA", namedCurve: "P-256" }, { name: "ECDSA", hash: "SHA-256" }],
    ["ES512", { name: "ECDSA", namedCurve: "P-521" }, { name: "ECDSA", hash: "SHA-512" }],
    ["EdDSA", { name: "Ed25519" }, { name: "Ed25519" }],
  ])("checks %s with a public key and refuses another key", async (alg, gen, sign) => {
    const pair = (await crypto.subtle.generateKey(gen as never, true, ["sign", "verify"])) as CryptoKeyPair;
    const other = (await crypto.subtle.generateKey(gen as never, true, ["sign", "verify"])) as CryptoKeyPair;
    const token = await signed(alg, sign as never, pair.privateKey);
    expect(await verifyJwt(token, pem(await crypto.subtle.exportKey("spki", pair.publicKey)))).toBe(true);
    expect(await verifyJwt(token, pem(await crypto.subtle.exportKey("spki", other.publicKey)))).toBe(false);
  });
  it.each([
    [`${part({ alg: "None" })}.${part({})}.x`, "", "This token says it isn't signed (alg none)."],
    [`${part({ alg: "HS999" })}.${part({})}.x`, "k", "Quenlo can't check HS999 signatures."],
    [`${part({})}.${part({})}.x`, "k", "Quenlo can't check unnamed signatures."],
    [`${part({ alg: "HS256" })}.${part({})}`, "k", "The token has no signature to check."],
    [`${part({ alg: "HS256" })}.${part({})}.x`, "", "Enter the secret the token was signed with."],
    [`${part({ alg: "RS256" })}.${part({})}.x`, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----", "That's a private key. Paste the public key instead."],
    [`${part({ alg: "RS256" })}.${part({})}.x`, "-----BEGIN RSA PUBLIC KEY-----\nAAAA\n-----END RSA PUBLIC KEY-----", "This is an RSA PUBLIC KEY. Paste it as a PUBLIC KEY (SPKI) instead."],
    [`${part({ alg: "RS256" })}.${part({})}.x`, "just text", "Paste the public key as PEM, starting with -----BEGIN PUBLIC KEY-----."],
    [`${part({ alg: "ES256" })}.${part({})}.x`, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----", "That public key can't be read as an ES256 key."],
    [`${part({ alg: "HS256" })}.${part({})}.*!`, "k", "The signature isn't Base64URL."],
    ["!!.e30.x", "k", "The header isn't readable, so its algorithm isn't known."],
  ])("%s refuses in words", async (token, key, sentence) => {
    await expect(verifyJwt(token, key)).rejects.toThrow(sentence);
  });
  it("finds the three parts where they were pasted", () => {
    expect(segments("  aa.bbb.c.d")).toEqual([{ part: "header", start: 2, end: 4 }, { part: "payload", start: 5, end: 8 }, { part: "signature", start: 9, end: 10 }]);
  });
});
