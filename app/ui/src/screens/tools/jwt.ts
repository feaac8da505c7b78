// A JSON Web Token read and its signature checked on this computer; nothing is sent to a server.
export interface Jwt { header: Record<string, unknown>; payload: Record<string, unknown> }

function part(text: string, which: "header" | "payload"): Record<string, unknown> {
  let words: string;
  try {
    words = new TextDecoder("utf-8", { fatal: true }).decode(base64UrlBytes(text));
  } catch {
    throw new Error(`The ${which} isn't Base64URL.`);
  }
  let value: unknown;
  try {
    value = JSON.parse(words);
  } catch {
    throw new Error(`The ${which} isn't JSON.`);
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) throw new Error(`The ${which} isn't a JSON object.`);
  return value as Record<string, unknown>;
}

export function decodeJwt(token: string): Jwt {
  const parts = token.trim().split(".");
  if (parts.length < 2) throw new Error("A JWT has three parts separated by dots");
  return { header: part(parts[0], "header"), payload: part(parts[1], "payload") };
}

export type KeyKind = "secret" | "pem";
const HASH: Record<string, string> = { "256": "SHA-256", "384": "SHA-384", "512": "SHA-512" };
export function keyKind(alg: string): KeyKind | undefined {
  if (/^HS(256|384|512)$/.test(alg)) return "secret";
  if (/^(RS|PS|ES)(256|384|512)$/.test(alg) || alg === "EdDSA") return "pem";
  return undefined;
}

// Where the header, payload and signature sit in the token as pasted, for colouring.
export function segments(token: string): { part: "header" | "payload" | "signature"; start: number; end: number }[] {
  const lead = token.length - token.trimStart().length;
  const pieces = token.trim().split(".");
  const names = ["header", "payload", "signature"] as const;
  const out: ReturnType<typeof segments> = [];
  let at = lead;
  pieces.slice(0, 3).forEach((p, i) => {
    out.push({ part: names[i], start: at, end: at + p.length });
    at += p.length + 1;
  });
  return out;
}

export function base64UrlBytes(text: string): Uint8Array {
  if (!/^[A-Za-z0-9_-]*={0,2}$/.test(text) || text.replace(/=+$/, "").length % 4 === 1) throw new Error("not Base64URL");
  const b64 = text.replace(/=+$/, "").replace(/-/g, "+").replace(/_/g, "/");
  return Uint8Array.from(atob(b64.padEnd(Math.ceil(b64.length / 4) * 4, "=")), (c) => c.charCodeAt(0));
}

export function pemBody(text: string): { label: string; body: string } | undefined {
  const m = /-----BEGIN ([A-Z0-9 ]+)-----([\s\S]*?)-----END \1-----/.exec(text);
  return m ? { label: m[1], body: m[2].replace(/\s+/g, "") } : undefined;
}

export const PEM_BEGIN = "-----BEGIN PUBLIC KEY-----";

function importParams(alg: string): { import: RsaHashedImportParams | EcKeyImportParams | Algorithm; verify: Algorithm | RsaPssParams | EcdsaParams } {
  const bits = alg.slice(2);
  if (alg.startsWith("RS")) return { import: { name: "RSASSA-PKCS1-v1_5", hash: HASH[bits] }, verify: { name: "RSASSA-PKCS1-v1_5" } };
  if (alg.startsWith("PS")) return { import: { name: "RSA-PSS", hash: HASH[bits] }, verify: { name: "RSA-PSS", saltLength: Number(bits) / 8 } as RsaPssParams };
  if (alg.startsWith("ES")) {
    const curve = { "256": "P-256", "384": "P-384", "512": "P-521" }[bits]!;
    return { import: { name: "ECDSA", namedCurve: curve }, verify: { name: "ECDSA", hash: HASH[bits] } as EcdsaParams };
  }
  return { import: { name: "Ed25519" }, verify: { name: "Ed25519" } };
}

// Checks the signature with the platform's own crypto; fails with a sentence when it can't check.
export async function verifyJwt(token: string, key: string): Promise<boolean> {
  const parts = token.trim().split(".");
  if (parts.length < 2) throw new Error("A JWT has three parts separated by dots");
  let alg: string;
  try {
    const header: unknown = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(base64UrlBytes(parts[0])));
    const a = (header as Record<string, unknown>)?.alg;
    alg = typeof a === "string" ? a : "";
  } catch {
    throw new Error("The header isn't readable, so its algorithm isn't known.");
  }
  if (alg.toLowerCase() === "none") throw new Error("This token says it isn't signed (alg none).");
  const kind = keyKind(alg);
  if (!kind) throw new Error(`Quenlo can't check ${alg || "unnamed"} signatures.`);
  if (!parts[2]) throw new Error("The token has no signature to check.");
  let cryptoKey: CryptoKey;
  const p = importParams(alg);
  if (kind === "secret") {
    if (!key) throw new Error("Enter the secret the token was signed with.");
    cryptoKey = await crypto.subtle.importKey("raw", new TextEncoder().encode(key), { name: "HMAC", hash: HASH[alg.slice(2)] }, false, ["verify"]);
  } else {
    const pem = pemBody(key);
    if (pem?.label === "RSA PUBLIC KEY") throw new Error("This is an RSA PUBLIC KEY. Paste it as a PUBLIC KEY (SPKI) instead.");
    if (pem?.label.includes("PRIVATE KEY")) throw new Error("That's a private key. Paste the public key instead.");
    if (pem?.label === "CERTIFICATE") throw new Error("That's a certificate. Paste its public key instead.");
    if (!pem || pem.label !== "PUBLIC KEY") throw new Error(`Paste the public key as PEM, starting with ${PEM_BEGIN}.`);
    try {
      const der = Uint8Array.from(atob(pem.body), (c) => c.charCodeAt(0));
      cryptoKey = await crypto.subtle.importKey("spki", der, p.import, false, ["verify"]);
    } catch {
      throw new Error(`That public key can't be read as an ${alg} key.`);
    }
  }
  let signature: Uint8Array;
  try {
    signature = base64UrlBytes(parts[2]);
  } catch {
    throw new Error("The signature isn't Base64URL.");
  }
  const signed = new TextEncoder().encode(`${parts[0]}.${parts[1]}`);
  try {
    return await crypto.subtle.verify(kind === "secret" ? { name: "HMAC" } : p.verify, cryptoKey, signature as BufferSource, signed);
  } catch {
    return false;
  }
}
