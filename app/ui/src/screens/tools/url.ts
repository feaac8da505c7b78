// A URL split into its parts with its query as rows, and the three kinds of percent-encoding.
export interface UrlParts { scheme: string; user: string; host: string; port: string; path: string; fragment: string; query: [string, string][] }
export type Encoding = "component" | "whole" | "form";

const decoded = (s: string) => { try { return decodeURIComponent(s); } catch { return s; } };

export function urlParts(text: string): UrlParts | undefined {
  const t = text.trim();
  if (!/^[A-Za-z][A-Za-z0-9+.-]*:/.test(t)) return undefined;
  let u: URL;
  try { u = new URL(t); } catch { return undefined; }
  // The password is never shown, only that there is one.
  const user = u.username ? `${decoded(u.username)}${u.password ? ":•••" : ""}` : "";
  return {
    scheme: u.protocol.replace(/:$/, ""), user, host: u.hostname, port: u.port, path: u.pathname,
    fragment: decoded(u.hash.replace(/^#/, "")), query: [...u.searchParams.entries()],
  };
}

export function withQuery(text: string, rows: [string, string][]): string {
  const t = text.trim();
  const hash = t.indexOf("#");
  const fragment = hash < 0 ? "" : t.slice(hash);
  const rest = hash < 0 ? t : t.slice(0, hash);
  const q = rest.indexOf("?");
  const base = q < 0 ? rest : rest.slice(0, q);
  const query = rows.filter(([k]) => k !== "").map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(v)}`).join("&");
  return `${base}${query ? `?${query}` : ""}${fragment}`;
}

// The standard functions keep exactly the sets asked for: unreserved marks, plus the reserved ones for a whole URL.
export function encodeText(text: string, how: Encoding): string {
  if (how === "whole") return encodeURI(text);
  const c = encodeURIComponent(text);
  return how === "form" ? c.replace(/%20/g, "+") : c;
}

export function decodeText(text: string, how: Encoding): string | undefined {
  try {
    if (how === "whole") return decodeURI(text);
    return decodeURIComponent(how === "form" ? text.replace(/\+/g, " ") : text);
  } catch {
    return undefined;
  }
}

export type UrlMark = { kind: "punct" | "host" | "port" | "path" | "key" | "value"; start: number; end: number };

// Stretches of a URL by kind, for colouring; text that doesn't start with a scheme and :// gets none.
export function urlMarks(text: string): UrlMark[] {
  const head = /^\s*[A-Za-z][A-Za-z0-9+.-]*:\/\/([^/?#@\s]*@)?/.exec(text);
  if (!head) return [];
  const out: UrlMark[] = [];
  const mark = (kind: UrlMark["kind"], start: number, end: number) => { if (end > start) out.push({ kind, start, end }); };
  let i = head[0].length;
  const lead = text.length - text.trimStart().length;
  mark("punct", lead, i);
  const host = /^(\[[^\]]*\]|[^/?#:\s]*)/.exec(text.slice(i))![0];
  mark("host", i, i + host.length);
  i += host.length;
  const port = /^:\d*/.exec(text.slice(i));
  if (port) { mark("punct", i, i + 1); mark("port", i + 1, i + port[0].length); i += port[0].length; }
  const path = /^[^?#\s]*/.exec(text.slice(i))![0];
  mark("path", i, i + path.length);
  i += path.length;
  if (text[i] === "?") {
    mark("punct", i, i + 1);
    i += 1;
    const query = /^[^#\s]*/.exec(text.slice(i))![0];
    let at = i;
    query.split("&").forEach((pair, n) => {
      if (n > 0) { mark("punct", at, at + 1); at += 1; }
      const eq = pair.indexOf("=");
      if (eq < 0) mark("key", at, at + pair.length);
      else { mark("key", at, at + eq); mark("punct", at + eq, at + eq + 1); mark("value", at + eq + 1, at + pair.length); }
      at += pair.length;
    });
    i += query.length;
  }
  if (text[i] === "#") {
    const frag = /^#[^\s]*/.exec(text.slice(i))![0];
    mark("punct", i, i + frag.length);
  }
  return out;
}
