// Digests, Base64 both ways and ids, all computed on this computer.
import { base64ToBytes, bytesToBase64 } from "../../client/base64";
import { hmacMd5Finish, hmacMd5Start, Md5 } from "./md5";

export const ALGORITHMS = ["MD5", "SHA-1", "SHA-256", "SHA-512"] as const;
export type Algorithm = (typeof ALGORITHMS)[number];
export type Digests = Record<Algorithm, Uint8Array>;
const FILE_MAX = 512 * 1024 * 1024;
const PIECE = 4 * 1024 * 1024;

const md5Start = (key?: string) => {
  if (!key) { const m = new Md5(); return { update: (b: Uint8Array) => void m.update(b), digest: () => m.digest() }; }
  const h = hmacMd5Start(new TextEncoder().encode(key));
  return { update: (b: Uint8Array) => void h.inner.update(b), digest: () => hmacMd5Finish(h) };
};

export async function digestBytes(bytes: Uint8Array, key?: string, md5Done?: Uint8Array): Promise<Digests> {
  const out = {} as Digests;
  for (const a of ALGORITHMS) {
    if (a === "MD5") {
      if (md5Done) out[a] = md5Done;
      else { const m = md5Start(key); m.update(bytes); out[a] = m.digest(); }
    } else if (key) {
      const k = await crypto.subtle.importKey("raw", new TextEncoder().encode(key), { name: "HMAC", hash: a }, false, ["sign"]);
      out[a] = new Uint8Array(await crypto.subtle.sign("HMAC", k, bytes as BufferSource));
    } else out[a] = new Uint8Array(await crypto.subtle.digest(a, bytes as BufferSource));
  }
  return out;
}

// A file read in 4 MiB pieces, MD5 fed piece by piece and the page given a turn between them.
export async function digestFile(file: Blob & { name?: string }, key: string | undefined, progress: (share: number) => void): Promise<Digests> {
  if (file.size > FILE_MAX) throw new Error(`${file.name ?? "This file"} is over 512 MB, too large to hash here.`);
  const m = md5Start(key);
  const pieces: Uint8Array[] = [];
  if (file.size === 0) progress(1);
  for (let at = 0; at < file.size; at += PIECE) {
    const piece = new Uint8Array(await file.slice(at, at + PIECE).arrayBuffer());
    m.update(piece);
    pieces.push(piece);
    progress(Math.min(1, (at + piece.length) / file.size));
    await new Promise((r) => setTimeout(r, 0));
  }
  const whole = new Uint8Array(file.size);
  let at = 0;
  for (const p of pieces) { whole.set(p, at); at += p.length; }
  return digestBytes(whole, key, m.digest());
}

export const encodeDigest = (bytes: Uint8Array, as: "hex" | "base64"): string =>
  as === "base64" ? bytesToBase64(bytes) : [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");

// Which digest a pasted value is: hex in either case, or Base64 in either alphabet, padded or not.
export function matchDigest(pasted: string, d: Digests): Algorithm | undefined {
  const v = pasted.replace(/\s+/g, "");
  if (!v) return undefined;
  const hex = v.length % 2 === 0 && /^[0-9a-f]+$/i.test(v) ? v.toLowerCase() : undefined;
  const b64 = v.replace(/-/g, "+").replace(/_/g, "/").replace(/=+$/, "");
  return ALGORITHMS.find((a) => encodeDigest(d[a], "hex") === hex || encodeDigest(d[a], "base64").replace(/=+$/, "") === b64);
}

export function toBase64(text: string, urlSafe: boolean): string {
  const b = bytesToBase64(new TextEncoder().encode(text));
  return urlSafe ? b.replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "") : b;
}

// Either alphabet, padding optional, spaces ignored; anything else is refused.
export function fromBase64(text: string): string {
  const s = text.replace(/\s+/g, "").replace(/-/g, "+").replace(/_/g, "/");
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(s) || s.replace(/=+$/, "").length % 4 === 1) throw new Error("That isn't Base64.");
  const padded = s.replace(/=+$/, "").padEnd(Math.ceil(s.replace(/=+$/, "").length / 4) * 4, "=");
  return new TextDecoder("utf-8", { fatal: true }).decode(base64ToBytes(padded));
}

const hex = (bytes: Uint8Array) => [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
const dashed = (h: string) => `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;

// A version 7 UUID: 48 bits of Unix ms, then random bits with the version and variant set.
export function uuidv7(now = Date.now(), random: Uint8Array = crypto.getRandomValues(new Uint8Array(10))): string {
  const b = new Uint8Array(16);
  for (let i = 0; i < 6; i++) b[i] = Math.floor(now / 2 ** (8 * (5 - i))) & 0xff;
  b.set(random, 6);
  b[6] = (b[6] & 0x0f) | 0x70;
  b[8] = (b[8] & 0x3f) | 0x80;
  return dashed(hex(b));
}

export interface ReadId { version: number; variant: "RFC 9562" | "other"; ms?: number }
export function readId(text: string): ReadId | undefined {
  const h = text.trim().toLowerCase().replace(/^urn:uuid:/, "").replace(/[{}]/g, "");
  if (!/^[0-9a-f]{8}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{12}$/.test(h)) return undefined;
  const flat = h.replace(/-/g, "");
  const version = parseInt(flat[12], 16);
  const variant = (parseInt(flat[16], 16) & 0xc) === 0x8 ? "RFC 9562" : "other";
  return { version, variant, ...(version === 7 && { ms: parseInt(flat.slice(0, 12), 16) }) };
}

const CROCKFORD = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// 10 characters of Unix ms, most significant first, then 16 random ones.
export function ulid(now = Date.now(), random: Uint8Array = crypto.getRandomValues(new Uint8Array(16))): string {
  let time = "";
  for (let i = 9, t = now; i >= 0; i--, t = Math.floor(t / 32)) time = CROCKFORD[t % 32] + time;
  return time + [...random].map((b) => CROCKFORD[b % 32]).join("");
}

export type UlidRead = { ms: number } | { message: string } | undefined;
export function readUlid(text: string): UlidRead {
  const t = text.trim().toUpperCase();
  if (t.length !== 26 || [...t].some((c) => !CROCKFORD.includes(c))) return undefined;
  if (CROCKFORD.indexOf(t[0]) > 7) return { message: "That ULID's time is past the largest a ULID can hold." };
  return { ms: [...t.slice(0, 10)].reduce((a, c) => a * 32 + CROCKFORD.indexOf(c), 0) };
}

// Time-ordered ids made in one millisecond still come out in order.
export function makeIds(kind: "v4" | "v7" | "ulid", count: number): string[] {
  const n = Number.isFinite(count) ? Math.max(1, Math.min(Math.floor(count), 100)) : 1;
  const ids = Array.from({ length: n }, () => (kind === "v4" ? crypto.randomUUID() : kind === "ulid" ? ulid() : uuidv7()));
  return kind === "v4" ? ids : ids.sort();
}

export type IdReading = { valid: true; kind: string; short: "UUID" | "ULID"; time?: number; randomBits?: number } | { valid: false; message: string };

// What a pasted id is, in the words the reader shows.
export function describeId(text: string): IdReading {
  const t = text.trim().replace(/^\{/, "").replace(/\}$/, "");
  if (!t) return { valid: false, message: "" };
  const flat = t.toLowerCase().replace(/-/g, "");
  if (/^[0-9a-f]{32}$/.test(flat) && (t.length === 32 || /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i.test(t))) {
    if (/^0+$/.test(flat)) return { valid: true, kind: "Nil UUID", short: "UUID", randomBits: 0 };
    if (/^f+$/.test(flat)) return { valid: true, kind: "Max UUID", short: "UUID", randomBits: 0 };
    const u = readId(flat)!;
    const bits = u.version === 4 ? 122 : u.version === 7 ? 74 : undefined;
    return { valid: true, kind: `UUID version ${u.version}`, short: "UUID", ...(u.ms !== undefined && { time: u.ms }), ...(bits !== undefined && { randomBits: bits }) };
  }
  const ul = readUlid(t);
  if (ul && "message" in ul) return { valid: false, message: ul.message };
  if (ul) return { valid: true, kind: "ULID", short: "ULID", time: ul.ms, randomBits: 80 };
  return { valid: false, message: "That isn't a UUID or a ULID." };
}

export const formatId = (id: string, upper: boolean, hyphens: boolean): string =>
  !id.includes("-") ? id : (hyphens ? id : id.replace(/-/g, ""))[upper ? "toUpperCase" : "toLowerCase"]();

// Base64 or a data URI to bytes, in either alphabet; the bytes need not be text.
export function base64Bytes(text: string): Uint8Array {
  const body = text.trim().replace(/^data:[^,]*;base64,/i, "");
  const s = body.replace(/\s+/g, "").replace(/-/g, "+").replace(/_/g, "/");
  const bare = s.replace(/=+$/, "");
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(s) || bare.length % 4 === 1) throw new Error("That isn't Base64.");
  return base64ToBytes(bare.padEnd(Math.ceil(bare.length / 4) * 4, "="));
}

const starts = (b: Uint8Array, at: number, text: string) => [...text].every((c, i) => b[at + i] === c.charCodeAt(0));
// A picture's type from its first bytes.
export function imageType(b: Uint8Array): string | undefined {
  if (b[0] === 0x89 && starts(b, 1, "PNG")) return "image/png";
  if (b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return "image/jpeg";
  if (starts(b, 0, "GIF8")) return "image/gif";
  if (starts(b, 0, "RIFF") && starts(b, 8, "WEBP")) return "image/webp";
  if (starts(b, 4, "ftyp") && (starts(b, 8, "avif") || starts(b, 8, "avis"))) return "image/avif";
  if (starts(b, 0, "BM")) return "image/bmp";
  if (b[0] === 0 && b[1] === 0 && b[2] === 1 && b[3] === 0) return "image/x-icon";
  const head = String.fromCharCode(...b.slice(0, 256)).trimStart().toLowerCase();
  if (head.startsWith("<svg") || (head.startsWith("<?xml") && head.includes("<svg"))) return "image/svg+xml";
  return undefined;
}
