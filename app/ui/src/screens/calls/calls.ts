// What the Calls page knows without drawing: the daemon's records, the list's tree, how addresses,
// statuses, sizes and bodies read, and which environment is picked.
import type { LampTone } from "../../controls/lampTone";
import type { CallBody, CallRequest, Row } from "./drafts";

export type { CallBody, CallRequest, Row } from "./drafts";
export { keepDraft, readDraft, dropDraft, requestFromRecorded, requestFromDelivery } from "./drafts";

export const NARROW_PX = 640;
export const SAVE_AFTER_MS = 500;
export const PREVIEW_AFTER_MS = 300;

export interface Call { id: string; name: string; folder?: string; sort: number; request: CallRequest; createdMs: number; updatedMs: number }
export interface CallFolder { id: string; name: string; parent?: string; sort: number; auth?: { kind: string }; headers?: Row[]; vars?: Row[] }
export interface CallEnvVar { name: string; value?: string; secret?: boolean }
export interface CallEnvironment { id: string; name: string; vars: CallEnvVar[]; secrets: { name: string; hasValue: boolean; hint: string }[] }
export interface CallsView {
  site: string; calls: Call[]; folders: CallFolder[]; environments: CallEnvironment[]; siteUrl: string; shareUrl?: string;
  projectFolder?: string; projectChanged: string[]; projectError?: string; otherHosts: boolean; signedIn?: { email: string; atMs: number };
  tokens: { owner: string; expiresMs?: number }[]; cookies: number; captured: [string, string][]; routesFrom?: string;
}
export type CallTarget = "site" | "share";

export interface Hop { method: string; url: string; status: number; ms: number; via: "site" | "network" }
export type Outcome =
  | { kind: "response"; status: number; headers: [string, string][]; body: { text?: string; size: number; truncated?: boolean }; totalMs: number; serverMs?: number; ttfbMs?: number;
      hops: Hop[]; checks: { index: number; passed: boolean; message: string }[]; captured: [string, string][] }
  | { kind: "failed"; message: string; hops: Hop[] }
  | { kind: "stopped" };
export interface CallSent {
  id: number; call?: string; name: string; method: string; url: string; startedMs: number; requestHeaders: [string, string][];
  requestBody?: { text?: string; size: number }; requestId?: number; outcome: Outcome;
}
export type ResponseState = { kind: "idle" } | { kind: "sending"; sinceMs: number } | { kind: "siteStopped" } | { kind: "sent"; sent: CallSent };

export const emptyView = (site: string): CallsView => ({
  site, calls: [], folders: [], environments: [], siteUrl: "", projectChanged: [], otherHosts: false, tokens: [], cookies: 0, captured: [],
});
// The daemon's answer, with the members it leaves out when empty filled in.
export function readView(raw: unknown, site: string): CallsView {
  const v = (raw ?? {}) as Partial<CallsView>;
  return { ...emptyView(site), ...v, projectChanged: v.projectChanged ?? [], tokens: v.tokens ?? [], captured: v.captured ?? [] };
}

export const METHODS = ["GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"];
export const EDITOR_TABS = ["Params", "Headers", "Body", "Auth", "Checks", "Docs"] as const;
export type EditorTab = (typeof EDITOR_TABS)[number];

// A leading {{site.url}} or {{share.url}} is dropped; a full address shows as host, path and query.
export function shortUrl(url: string): string {
  const m = /^\s*\{\{\s*(site|share)\.url\s*\}\}/.exec(url);
  if (m) return url.slice(m[0].length) || "/";
  try {
    const u = new URL(url);
    if (u.protocol === "http:" || u.protocol === "https:") return `${u.host}${u.pathname}${u.search}`;
  } catch {
    // Not a full address.
  }
  return url;
}
export const nameFor = (r: { method: string; url: string }): string => `${r.method} ${shortUrl(r.url).split("?")[0]}`.slice(0, 80);

export interface FolderNode { folder: CallFolder; folders: FolderNode[]; calls: Call[]; count: number }
const bySort = <T extends { sort: number }>(a: T, b: T) => a.sort - b.sort;

// The list: top-level calls, then folders nested by parent, cycles cut, filtered by one substring.
export function callTree(view: Pick<CallsView, "calls" | "folders">, filter = ""): { calls: Call[]; folders: FolderNode[] } {
  const f = filter.trim().toLowerCase();
  const known = new Map(view.folders.map((x) => [x.id, x]));
  const shows = (c: Call) => !f || `${c.name} ${c.request.method} ${c.request.url}`.toLowerCase().includes(f);
  const callsIn = (id?: string) => view.calls.filter((c) => (c.folder && known.has(c.folder) ? c.folder : undefined) === id && shows(c)).sort(bySort);
  const build = (folder: CallFolder, path: Set<string>): FolderNode | null => {
    const seen = new Set(path).add(folder.id);
    const folders = view.folders.filter((x) => x.parent === folder.id && !seen.has(x.id)).sort(bySort)
      .map((x) => build(x, seen)).filter((x): x is FolderNode => !!x);
    const calls = callsIn(folder.id);
    const count = calls.length + folders.reduce((n, x) => n + x.count, 0);
    if (f && count === 0) return null;
    return { folder, folders, calls, count };
  };
  const tops = view.folders.filter((x) => !x.parent || !known.has(x.parent)).sort(bySort);
  return { calls: callsIn(undefined), folders: tops.map((x) => build(x, new Set())).filter((x): x is FolderNode => !!x) };
}

// The environment shown: the stored one when it still exists or is none, else the first.
export const environmentKey = (site: string) => `wyvel.calls.environment.${site}`;
export function chooseEnvironment(stored: string | null, envs: { id: string }[]): string {
  if (stored === "" || (stored !== null && envs.some((e) => e.id === stored))) return stored;
  return envs[0]?.id ?? "";
}

const STATUS_TEXT: Record<number, string> = {
  100: "Continue", 101: "Switching Protocols", 200: "OK", 201: "Created", 202: "Accepted", 204: "No Content", 301: "Moved Permanently", 302: "Found",
  303: "See Other", 304: "Not Modified", 307: "Temporary Redirect", 308: "Permanent Redirect", 400: "Bad Request", 401: "Unauthorized", 403: "Forbidden",
  404: "Not Found", 405: "Method Not Allowed", 409: "Conflict", 410: "Gone", 419: "Page Expired", 422: "Unprocessable Content", 429: "Too Many Requests",
  500: "Internal Server Error", 502: "Bad Gateway", 503: "Service Unavailable", 504: "Gateway Timeout",
};
export const statusText = (code: number): string => (STATUS_TEXT[code] ? `${code} ${STATUS_TEXT[code]}` : String(code));

export function bytes(n: number): string {
  if (n < 1000) return `${n} ${n === 1 ? "byte" : "bytes"}`;
  if (n < 1_000_000) return `${n < 10_000 ? (Math.round(n / 100) / 10).toFixed(1) : Math.round(n / 1000)} KB`;
  return `${(Math.round(n / 100_000) / 10).toFixed(1)} MB`;
}

export type BodyKind = "json" | "html" | "xml" | "text";
export function bodyKind(headers: [string, string][]): { kind: BodyKind; type?: string } {
  const raw = headers.find(([n]) => n.toLowerCase() === "content-type")?.[1];
  const t = (raw ?? "").toLowerCase();
  const kind: BodyKind = t.includes("json") ? "json" : t.includes("html") ? "html" : t.includes("xml") ? "xml" : "text";
  return { kind, type: raw?.split(";")[0].trim() || undefined };
}
// JSON pretty-printed when it parses; `parsed` says whether it did, so only then is it coloured.
export function formatted(kind: BodyKind, text: string): { text: string; parsed: boolean } {
  if (kind !== "json") return { text, parsed: false };
  try {
    return { text: JSON.stringify(JSON.parse(text), null, 2), parsed: true };
  } catch {
    return { text, parsed: false };
  }
}

export function sentTone(s: CallSent): LampTone {
  const o = s.outcome;
  if (o.kind === "stopped") return "stopped";
  if (o.kind === "failed" || o.status >= 500 || o.checks.some((c) => !c.passed)) return "failed";
  return "running";
}

export const BODY_KINDS: { id: CallBody["kind"]; label: string }[] = [
  { id: "none", label: "None" }, { id: "json", label: "JSON" }, { id: "text", label: "Text" }, { id: "xml", label: "XML" },
  { id: "form", label: "Form" }, { id: "multipart", label: "Multipart" }, { id: "file", label: "File" }, { id: "graphql", label: "GraphQL" },
];
export function contentType(kind: CallBody["kind"]): string | undefined {
  switch (kind) {
    case "json": case "graphql": return "application/json";
    case "text": return "text/plain; charset=utf-8";
    case "xml": return "application/xml";
    case "form": return "application/x-www-form-urlencoded";
    case "multipart": return "multipart/form-data";
    default: return undefined;
  }
}
// Switching kinds keeps what the new kind can hold.
export function switchBody(from: CallBody | undefined, kind: CallBody["kind"]): CallBody {
  const text = from && (from.kind === "json" || from.kind === "text" || from.kind === "xml") ? from.text : "";
  switch (kind) {
    case "json": case "text": case "xml": return { kind, text };
    case "form": return { kind, fields: from?.kind === "form" ? from.fields : [] };
    case "multipart": return { kind, parts: from?.kind === "multipart" ? from.parts : [] };
    case "file": return { kind, path: from?.kind === "file" ? from.path : "" };
    case "graphql": return { kind, query: from?.kind === "graphql" ? from.query : "", variables: "{}" };
    default: return { kind: "none" };
  }
}

export type CallAuth = { kind: string } & Record<string, unknown>;
export const AUTH_KINDS = [
  { id: "inherit", label: "From the folder" }, { id: "none", label: "None" }, { id: "basic", label: "Basic" }, { id: "bearer", label: "Bearer token" },
  { id: "apiKey", label: "API key" }, { id: "sanctum", label: "Laravel Sanctum sign-in" }, { id: "oauth2", label: "OAuth 2" },
];
export function newAuth(kind: string): CallAuth {
  switch (kind) {
    case "basic": return { kind, username: "", password: "{{password}}" };
    case "bearer": return { kind, token: "{{token}}" };
    case "apiKey": return { kind, name: "X-API-Key", value: "{{api_key}}", in: "header" };
    case "sanctum": return { kind, email: "{{email}}", password: "{{password}}" };
    case "oauth2": return { kind, grant: "authorizationCode", authUrl: "", tokenUrl: "", clientId: "", clientSecret: "{{client_secret}}", scopes: "" };
    default: return { kind };
  }
}
// The nearest folder above (from `start` up) whose auth is not inherit; a cycle ends the walk.
export function authFrom(folders: CallFolder[], start?: string): CallFolder | undefined {
  const seen = new Set<string>();
  for (let id = start; id && !seen.has(id); ) {
    seen.add(id);
    const f = folders.find((x) => x.id === id);
    if (!f) return undefined;
    if (f.auth && f.auth.kind !== "inherit") return f;
    id = f.parent;
  }
  return undefined;
}
export function authWords(a: CallAuth | undefined): string {
  switch (a?.kind) {
    case "basic": return `Basic, as ${(a.username as string) || "no user"}`;
    case "bearer": return `Bearer token ${a.token as string}`;
    case "apiKey": return `API key in the ${a.in === "query" ? "query" : "header"} ${a.name as string}`;
    case "sanctum": return `Laravel Sanctum sign-in as ${a.email as string}`;
    case "oauth2": return "OAuth 2";
    default: return "No auth";
  }
}

// The folders from the call's own up, nearest first.
export function folderChain(folders: CallFolder[], start?: string): CallFolder[] {
  const out: CallFolder[] = [];
  const seen = new Set<string>();
  for (let id = start; id && !seen.has(id); ) {
    seen.add(id);
    const f = folders.find((x) => x.id === id);
    if (!f) break;
    out.push(f);
    id = f.parent;
  }
  return out;
}

// The headers a send adds to the call's own: its folders', the auth's, the body's type and the proxy's.
export function inheritedHeaders(req: CallRequest, folders: CallFolder[], folder: string | undefined, target: CallTarget): { name: string; from: string; secret?: boolean }[] {
  const out: { name: string; from: string; secret?: boolean }[] = [];
  const taken = new Set(req.headers.map((h) => h.name.toLowerCase()));
  for (const f of folderChain(folders, folder)) {
    for (const h of f.headers ?? []) {
      if (h.enabled === false || !h.name || taken.has(h.name.toLowerCase())) continue;
      taken.add(h.name.toLowerCase());
      out.push({ name: h.name, from: `${h.value}, from the ${f.name} folder` });
    }
  }
  const own = req.auth && req.auth.kind !== "inherit" ? { auth: req.auth as CallAuth, where: "from Auth" } : (() => {
    const f = authFrom(folders, folder);
    return f ? { auth: f.auth as CallAuth, where: `from the ${f.name} folder` } : undefined;
  })();
  if (own) {
    const { auth, where } = own;
    const row = auth.kind === "basic" ? ["Authorization", `Basic ${where}`] : auth.kind === "bearer" ? ["Authorization", `Bearer ${where}`]
      : auth.kind === "oauth2" ? ["Authorization", `Bearer, the OAuth 2 token ${where}`]
      : auth.kind === "apiKey" && auth.in !== "query" ? [(auth.name as string) || "API key", `API key ${where}`]
      : auth.kind === "sanctum" ? ["Cookie", `The session from the Sanctum sign-in ${where}`] : undefined;
    if (row) out.push({ name: row[0], from: row[1], secret: true });
  }
  const type = req.body ? contentType(req.body.kind) : undefined;
  if (type && !taken.has("content-type")) out.push({ name: "Content-Type", from: `${type}, from the body` });
  if (target === "site") out.push({ name: "X-Wyvel-Request", from: "Added by Quenlo's proxy, so the dumps it caused can be found" });
  return out;
}

// How many things What it caused lists.
export interface Caused { trace?: { events?: { kind?: string }[] }; dumps: { kind: string }[]; mail: unknown[] }
const TRACE_LISTED = new Set(["query", "log", "http", "mail", "exception", "job"]);
export function causedCount(c: Caused): number {
  if (c.trace) return c.dumps.filter((d) => d.kind === "dump" || d.kind === "dd").length + (c.trace.events ?? []).filter((e) => TRACE_LISTED.has(e.kind ?? "")).length;
  return c.dumps.length + c.mail.length;
}

export const plural = (n: number, one: string, many = `${one}s`): string => `${n} ${n === 1 ? one : many}`;

// An environment row as its dialog edits it: `hint` marks a secret the daemon holds a value for.
export interface EnvRow { name: string; value: string; secret: boolean; hint?: string; changing: boolean }
// A stored secret nobody touched goes without a value, so the daemon keeps the one it has.
export const varsOf = (rows: EnvRow[]) => rows.filter((r) => r.name.trim()).map((r) =>
  r.secret && r.hint !== undefined && !r.changing ? { name: r.name.trim(), secret: true } : { name: r.name.trim(), value: r.value, secret: r.secret });

// Routes an import leaves unticked: webhooks and tools' own pages, the prefix ending at a word boundary.
const SKIPPED = /^\/(webhook|webhooks|_ignition|telescope|horizon|sanctum)\b/;
export const startsTicked = (uri: string): boolean => !SKIPPED.test(uri.startsWith("/") ? uri : `/${uri}`);

// Time left until `endMs`, from now.
export function untilText(endMs: number, now = Date.now()): string {
  const left = endMs - now;
  if (left <= 0) return "ran out";
  const minutes = Math.round(left / 60_000);
  if (minutes < 1) return "in under a minute";
  if (minutes < 60) return `in ${minutes} min`;
  if (minutes < 48 * 60) return `in ${Math.round(minutes / 60)} h`;
  return `in ${Math.round(minutes / 1440)} days`;
}
