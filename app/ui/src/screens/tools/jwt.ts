// A JSON Web Token's header and payload read on this computer; nothing is checked against a server.
export interface Jwt { header: Record<string, unknown>; payload: Record<string, unknown> }

function part(text: string, which: "header" | "payload"): Record<string, unknown> {
  let words: string;
  try {
    if (!/^[A-Za-z0-9_-]*={0,2}$/.test(text) || text.replace(/=+$/, "").length % 4 === 1) throw new Error();
    const b64 = text.replace(/=+$/, "").replace(/-/g, "+").replace(/_/g, "/");
    const bytes = Uint8Array.from(atob(b64.padEnd(Math.ceil(b64.length / 4) * 4, "=")), (c) => c.charCodeAt(0));
    words = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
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
