// The Requests list's rows from either source, its filters and the cURL copy.
import type { TraceSummary } from "../monitor/format";

export const MAX_REQUESTS = 300;
export const HISTORY_PAGE = 100;
export interface RequestSummary { id: number | string; site: string; startedAtMs: number; method: string; uri: string; status: number; durationMs: number; via?: string; kind?: string }
export interface Row { id: string; atMs: number; method: string; path: string; site: string; status: number; durationMs: number; shared: boolean; kind: string }
export const KINDS: [string, string][] = [["all", "All"], ["document", "Pages"], ["fetch", "Fetch/XHR"], ["script", "JS"], ["style", "CSS"], ["image", "Images"], ["font", "Fonts"], ["media", "Media"], ["websocket", "WebSocket"], ["other", "Other"]];
export const DURATIONS: [number, string][] = [[0, "Any time"], [100, "Slower than 100 ms"], [500, "Slower than 500 ms"], [1000, "Slower than 1 s"]];

export const liveRow = (r: RequestSummary): Row => ({ id: String(r.id), atMs: r.startedAtMs, method: r.method, path: r.uri, site: r.site, status: r.status, durationMs: r.durationMs, shared: r.via === "tunnel", kind: r.kind ?? "other" });
export const savedRow = (t: TraceSummary): Row => ({ id: String(t.id), atMs: t.startedMs, method: t.method, path: t.path, site: t.site, status: t.status, durationMs: t.durationMs, shared: !!t.shared,
  kind: t.kind === "page" ? "document" : t.kind === "api" ? "fetch" : "other" });

export interface Filters { kind: string; status: string; method: string; shared: boolean; slower: number; search: string }
export const NO_FILTERS: Filters = { kind: "all", status: "any", method: "any", shared: false, slower: 0, search: "" };
export function filterRows(rows: Row[], f: Filters): Row[] {
  const q = f.search.trim().toLowerCase();
  return rows.filter((r) => (f.kind === "all" || r.kind === f.kind) && (f.status === "any" || String(r.status).startsWith(f.status)) && (f.method === "any" || r.method === f.method)
    && (!f.shared || r.shared) && r.durationMs >= f.slower && (!q || `${r.path} ${r.site}`.toLowerCase().includes(q)));
}

const two = (n: number) => String(n).padStart(2, "0");
const hm = (t: number) => `${two(new Date(t).getHours())}:${two(new Date(t).getMinutes())}`;
const day = (t: number) => { const d = new Date(t); d.setHours(0, 0, 0, 0); return d.getTime(); };
const short = new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric" });
export function savedTime(t: number, now = Date.now()): string {
  const days = Math.round((day(now) - day(t)) / 86_400_000);
  return days === 0 ? `Today ${hm(t)}` : days === 1 ? `Yesterday ${hm(t)}` : `${short.format(t)} ${hm(t)}`;
}
export function whenWords(t: number, now = Date.now()): string {
  const days = Math.round((day(now) - day(t)) / 86_400_000);
  return days === 0 ? `today ${hm(t)}` : days === 1 ? `yesterday ${hm(t)}` : `on ${short.format(t)} at ${hm(t)}`;
}

export interface Recorded {
  id: number | string; site: string; startedAtMs: number; method: string; uri: string; scheme?: string; status: number; durationMs: number; via?: string; clientIp?: string;
  requestHeaders?: [string, string][]; responseHeaders?: [string, string][]; requestBody?: { text?: string; size: number; truncated?: boolean }; responseBody?: { text?: string; size: number; truncated?: boolean };
}
const q = (s: string) => s.replace(/'/g, "'\\''");
export function curlOf(r: Recorded): string {
  const host = r.requestHeaders?.find(([n]) => n.toLowerCase() === "host")?.[1] ?? `${r.site}.test`;
  const parts = [`curl -X ${r.method} '${r.scheme ?? "http"}://${host}${r.uri}'`];
  for (const [n, v] of r.requestHeaders ?? []) if (!["host", "content-length"].includes(n.toLowerCase())) parts.push(`-H '${n}: ${q(v)}'`);
  if (r.requestBody?.text) parts.push(`--data-raw '${q(r.requestBody.text)}'`);
  return parts.join(" \\\n  ");
}
const title = (n: string) => n.split("-").map((w) => w.charAt(0).toUpperCase() + w.slice(1)).join("-");
export function maskedNote(names: string[]): string {
  const t = names.map(title);
  const list = t.length === 1 ? t[0] : `${t.slice(0, -1).join(", ")} and ${t[t.length - 1]}`;
  return `${list} ${t.length === 1 ? "was" : "were"} masked when this request was saved, so ${t.length === 1 ? "it" : "they"} can't be shown.`;
}
