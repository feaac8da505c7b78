// A trace read into what its detail shows: where the time went, the timeline's rows, the queries by
// shape, the events in order, the exceptions and the canonical line. Pure; reads nothing.
import { fitSplit, formatMs, type TimeSplit } from "../../controls/charts/chartKit";
import { whereOf } from "./eventPlace";

export type Json = string | number | boolean | null | Json[] | { [k: string]: Json };
export interface MonitorEvent {
  kind: string; offsetUs?: number; durationUs?: number; stage?: string; fingerprint?: string; name?: string;
  file?: string; line?: number; status?: string; attrs?: Record<string, Json>;
}
export interface Execution {
  id: string; trace?: number; originRequest?: number; site: string; source: string; name?: string; startedMs: number;
  durationMs?: number; status?: string; framework?: string; stages?: Record<string, number>; events?: MonitorEvent[];
}
export type Finding =
  | { kind: "nPlusOne"; fingerprint: string; count: number; totalMs: number; source?: string }
  | { kind: "duplicate"; fingerprint: string; count: number; wastedMs: number };
export interface TraceHttp {
  requestHeaders?: [string, string][]; responseHeaders?: [string, string][]; requestBody?: string | null; requestSize?: number;
  requestTruncated?: boolean; responseBody?: string | null; responseSize?: number; responseTruncated?: boolean;
}
export interface Trace {
  id: number | string; site: string; startedMs: number; durationMs: number; upstreamOffsetMs?: number | null; upstreamMs?: number | null;
  method: string; path: string; route: string; status: number; kind?: string; shared?: boolean; clientIp?: string | null;
  framework?: string | null; http?: TraceHttp; executions?: Execution[];
  vitals?: { ttfbMs?: number; fcpMs?: number; lcpMs?: number; cls?: number; inpMs?: number; loadMs?: number } | null;
  findings?: Finding[]; fields?: Record<string, Json>;
}
export interface StackFrame { file?: string; line?: number; column?: number; function?: string; inApp?: boolean }

export type SpanKind = "query" | "cache" | "http" | "mail" | "log" | "job" | "exception" | "dump" | "console" | "span";
export interface Span {
  key: string; kind: SpanKind; label: string; text: string; startMs: number; durationMs: number; sumMs: number; count: number;
  runs: { startMs: number; durationMs: number }[]; where?: string; status?: string; bad: boolean; finding?: "nPlusOne" | "duplicate";
  side: "server" | "browser"; event: MonitorEvent;
}
export interface Stage { name: string; startMs: number; durationMs: number }

export const COLLAPSE_AT = 5;
export const MASKED = "[masked]";
export const ms = formatMs;
const us = (v?: number) => (v ?? 0) / 1000;
const text = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);

export const appExecution = (t: Trace) => t.executions?.find((e) => e.source !== "browser");
export const browserExecution = (t: Trace) => t.executions?.find((e) => e.source === "browser");
export function appStartMs(t: Trace): number {
  if (typeof t.upstreamOffsetMs === "number") return t.upstreamOffsetMs;
  const app = appExecution(t);
  return app ? Math.max(0, app.startedMs - t.startedMs) : 0;
}
export const isJob = (e: MonitorEvent) => e.kind === "job.queued" || e.kind === "job_queued";
const events = (e?: Execution) => e?.events ?? [];

export function timeSplit(t: Trace): TimeSplit {
  const app = appExecution(t);
  const sum = (k: string) => events(app).filter((e) => e.kind === k).reduce((a, e) => a + us(e.durationUs), 0);
  const db = sum("query"), http = sum("http"), cache = sum("cache");
  const appMs = app?.durationMs ?? t.upstreamMs ?? t.durationMs;
  return { app: Math.max(0, appMs - db - http - cache), db, http, cache, other: Math.max(0, t.durationMs - appMs) };
}
export function stagesOf(t: Trace): Stage[] {
  const out: Stage[] = [];
  let at = appStartMs(t);
  for (const [name, d] of Object.entries(appExecution(t)?.stages ?? {})) {
    if (name === "wait" || !(d > 0)) continue;
    out.push({ name, startMs: at, durationMs: d });
    at += d;
  }
  return out;
}
export { whereOf };

const LABELS: Record<string, string> = { mail: "Mail", notification: "Notification", log: "Log", dump: "Dump", exception: "Exception", rejection: "Rejection", console: "Console", view: "View", resource: "Resource", span: "Span", query: "Query" };
export function labelOf(e: MonitorEvent, side: "server" | "browser"): string {
  if (e.kind === "cache") {
    const s = (e.status ?? "").toLowerCase();
    return s === "hit" ? "Cache hit" : s === "miss" ? "Cache miss" : ["put", "write", "set"].includes(s) ? "Cache put" : ["forget", "delete"].includes(s) ? "Cache forget" : "Cache";
  }
  if (e.kind === "http") return side === "browser" ? "Fetch" : "HTTP out";
  if (isJob(e)) return "Job queued";
  return LABELS[e.kind] ?? e.kind.charAt(0).toUpperCase() + e.kind.slice(1);
}
export function spanKind(e: MonitorEvent): SpanKind | undefined {
  if (isJob(e)) return "job";
  if (["query", "cache", "http", "mail", "log", "exception", "console", "span"].includes(e.kind)) return e.kind as SpanKind;
  if (e.kind === "notification") return "mail";
  if (e.kind === "rejection") return "exception";
  return undefined;
}
export function isBad(e: MonitorEvent): boolean {
  const s = (e.status ?? "").toLowerCase();
  if (e.kind === "exception" || e.kind === "rejection") return true;
  if (e.kind === "http") return /^[45]\d\d/.test(s) || s === "failed" || s === "error";
  if (e.kind === "log" || e.kind === "console") return ["error", "critical", "alert", "emergency", "fatal"].includes(s);
  return s === "failed";
}
export function textOf(e: MonitorEvent): string {
  const msg = text(e.attrs?.message);
  const name = e.name ?? "";
  switch (e.kind) {
    case "exception": case "rejection": return msg ? `${name || "Error"}: ${msg}` : name;
    case "http": return e.status ? `${name} answered ${e.status}` : name;
    case "mail": { const to = e.attrs?.to; return Array.isArray(to) && to.length ? `${name}, to ${to.join(", ")}` : name; }
    case "log": case "console": return e.status ? `${e.status}  ${name}` : name;
    case "dump": { const v = e.attrs?.values; return Array.isArray(v) ? v.map((x) => (typeof x === "string" ? x : JSON.stringify(x))).join("  ") : name; }
  }
  if (isJob(e)) { const q = text(e.attrs?.queue); return q ? `${name} on ${q}` : name; }
  return name;
}
export const shapeOf = (e: MonitorEvent): string => e.fingerprint || `${e.kind}:${e.name ?? ""}`;
function findingOf(t: Trace, e: MonitorEvent): "nPlusOne" | "duplicate" | undefined {
  if (!e.fingerprint) return undefined;
  if (t.findings?.some((f) => f.kind === "nPlusOne" && f.fingerprint === e.fingerprint)) return "nPlusOne";
  if (t.findings?.some((f) => f.kind === "duplicate" && f.fingerprint === e.fingerprint)) return "duplicate";
  return undefined;
}
const byStart = (a: Span, b: Span) => a.startMs - b.startMs;

export function serverSpans(t: Trace): Span[] {
  const app = appExecution(t);
  if (!app) return [];
  const base = appStartMs(t);
  const shapes = new Map<string, number>();
  for (const e of events(app)) if (e.kind === "query") shapes.set(shapeOf(e), (shapes.get(shapeOf(e)) ?? 0) + 1);
  const out: Span[] = [];
  const collapsed = new Map<string, Span>();
  events(app).forEach((e, i) => {
    const kind = spanKind(e);
    if (!kind) return;
    const start = base + us(e.offsetUs);
    const d = us(e.durationUs);
    if (e.kind === "query" && (shapes.get(shapeOf(e)) ?? 0) >= COLLAPSE_AT) {
      const shape = shapeOf(e);
      const row = collapsed.get(shape);
      if (!row) {
        const made: Span = { key: `q:${shape}`, kind, label: "Query ×1", text: e.name ?? "", startMs: start, durationMs: d, sumMs: d, count: 1, runs: [{ startMs: start, durationMs: d }],
          where: whereOf(e), status: e.status, bad: false, finding: findingOf(t, e), side: "server", event: e };
        collapsed.set(shape, made);
        out.push(made);
      } else {
        const end = Math.max(row.startMs + row.durationMs, start + d);
        row.startMs = Math.min(row.startMs, start);
        row.durationMs = end - row.startMs;
        row.sumMs += d;
        row.runs.push({ startMs: start, durationMs: d });
        row.count += 1;
        row.label = `Query ×${row.count}`;
      }
      return;
    }
    out.push({ key: `s:${i}`, kind, label: labelOf(e, "server"), text: textOf(e), startMs: start, durationMs: d, sumMs: d, count: 1, runs: [],
      where: whereOf(e), status: e.status, bad: isBad(e), finding: e.kind === "query" ? findingOf(t, e) : undefined, side: "server", event: e });
  });
  return out.sort(byStart);
}
export function browserSpans(t: Trace): Span[] {
  const b = browserExecution(t);
  const out: Span[] = [];
  events(b).forEach((e, i) => {
    const kind = spanKind(e);
    if (!kind || e.kind === "query") return;
    if (e.kind === "console" && !isBad(e) && (e.status ?? "").toLowerCase() !== "warn") return;
    const d = us(e.durationUs);
    out.push({ key: `b:${i}`, kind, label: labelOf(e, "browser"), text: textOf(e), startMs: us(e.offsetUs), durationMs: d, sumMs: d, count: 1, runs: [],
      where: whereOf(e), status: e.status, bad: isBad(e), side: "browser", event: e });
  });
  return out.sort(byStart);
}
export interface PageTiming { serverMs: number; ttfbMs?: number; fcpMs?: number; lcpMs?: number; loadMs?: number; totalMs: number }
export function pageTiming(t: Trace): PageTiming | undefined {
  const b = browserExecution(t);
  if (!b && !t.vitals) return undefined;
  const serverMs = b ? Math.max(0, t.startedMs - b.startedMs) : 0;
  const loadMs = t.vitals?.loadMs ?? b?.durationMs;
  const ends = browserSpans(t).map((s) => s.startMs + s.durationMs);
  const totalMs = 1.04 * Math.max(loadMs ?? 0, t.vitals?.lcpMs ?? 0, t.vitals?.fcpMs ?? 0, b?.durationMs ?? 0, serverMs + t.durationMs, ...ends);
  return { serverMs, ttfbMs: t.vitals?.ttfbMs, fcpMs: t.vitals?.fcpMs, lcpMs: t.vitals?.lcpMs, loadMs, totalMs };
}
export const serverTotalMs = (t: Trace, spans: Span[]): number => 1.04 * Math.max(t.durationMs, ...spans.map((s) => s.startMs + s.durationMs));

export interface IceBlock { key: string; label: string; startMs: number; durationMs: number; sumMs: number; kind: SpanKind | "stage"; hot: boolean }
export function icicle(t: Trace): { stages: IceBlock[]; children: IceBlock[]; path: string } {
  let stages = stagesOf(t);
  const app = appExecution(t);
  if (!stages.length && app) stages = [{ name: "app", startMs: appStartMs(t), durationMs: app.durationMs ?? t.durationMs }];
  const spans = serverSpans(t).filter((s) => s.durationMs > 0);
  let slow = -1;
  stages.forEach((s, i) => { if (slow < 0 || s.durationMs > stages[slow].durationMs) slow = i; });
  const owner = (s: Span) => { const i = stages.findIndex((st) => s.startMs >= st.startMs && s.startMs < st.startMs + st.durationMs); return i < 0 ? stages.length - 1 : i; };
  let hot: Span | undefined;
  for (const s of spans) if (owner(s) === slow && (!hot || s.sumMs > hot.sumMs)) hot = s;
  const stageBlocks = stages.map((s, i) => ({ key: `st:${s.name}`, label: s.name, startMs: s.startMs, durationMs: s.durationMs, sumMs: s.durationMs, kind: "stage" as const, hot: i === slow }));
  const children = spans.map((s) => ({ key: s.key, label: s.count > 1 ? s.label : `${s.label}: ${s.text}`, startMs: s.startMs, durationMs: s.durationMs, sumMs: s.sumMs, kind: s.kind, hot: s === hot }));
  const hotBlock = children.find((c) => c.hot);
  const path = !stages.length ? "" : hotBlock ? `${stages[slow].name} › ${hotBlock.label.toLowerCase()}, ${ms(hotBlock.sumMs)}` : `${stages[slow].name}, ${ms(stages[slow].durationMs)}`;
  return { stages: stageBlocks, children, path };
}

export interface QueryGroup {
  key: string; sql: string; count: number; totalMs: number; avgMs: number; maxMs: number; where: string[]; events: MonitorEvent[];
  nPlusOne?: Extract<Finding, { kind: "nPlusOne" }>; duplicate?: Extract<Finding, { kind: "duplicate" }>;
}
export function queryGroups(t: Trace): QueryGroup[] {
  const m = new Map<string, QueryGroup>();
  for (const e of events(appExecution(t))) {
    if (e.kind !== "query") continue;
    const k = shapeOf(e);
    let g = m.get(k);
    if (!g) {
      g = { key: k, sql: e.name ?? "", count: 0, totalMs: 0, avgMs: 0, maxMs: 0, where: [], events: [],
        nPlusOne: e.fingerprint ? (t.findings?.find((f) => f.kind === "nPlusOne" && f.fingerprint === e.fingerprint) as QueryGroup["nPlusOne"]) : undefined,
        duplicate: e.fingerprint ? (t.findings?.find((f) => f.kind === "duplicate" && f.fingerprint === e.fingerprint) as QueryGroup["duplicate"]) : undefined };
      m.set(k, g);
    }
    const d = us(e.durationUs);
    g.count++; g.totalMs += d; g.maxMs = Math.max(g.maxMs, d); g.events.push(e);
    const w = whereOf(e);
    if (w && !g.where.includes(w)) g.where.push(w);
  }
  const out = [...m.values()];
  for (const g of out) g.avgMs = g.totalMs / g.count;
  return out.map((g, i) => ({ g, i })).sort((a, b) => (a.g.nPlusOne ? 0 : 1) - (b.g.nPlusOne ? 0 : 1) || b.g.totalMs - a.g.totalMs || a.i - b.i).map((x) => x.g);
}
export const bindingsOf = (e: MonitorEvent): Json[] | undefined => (Array.isArray(e.attrs?.bindings) ? (e.attrs!.bindings as Json[]) : undefined);
export function literal(v: Json | undefined): string {
  if (v === null || v === undefined) return "null";
  if (typeof v === "number" || typeof v === "boolean") return String(v);
  if (v === MASKED) return MASKED;
  const s = typeof v === "string" ? v : JSON.stringify(v);
  return `'${s.replace(/'/g, "''")}'`;
}
export function sqlWithValues(sql: string, values: Json[]): string {
  let i = 0;
  return sql.replace(/\?/g, (q) => (i < values.length ? literal(values[i++]) : q));
}
export function valuesLine(runs: MonitorEvent[]): string {
  const lines = runs.map(bindingsOf).filter((b): b is Json[] => !!b).map((b) => b.map(literal).join(", "));
  const shown = lines.slice(0, 6).join("; ");
  return lines.length > 6 ? `${shown} and ${lines.length - 6} more` : shown;
}
export const sqlShape = (sql: string): string =>
  sql.replace(/'(?:[^']|'')*'/g, "?").replace(/\b\d+(?:\.\d+)?\b/g, "?").replace(/[`"[\]]/g, "").replace(/\s+/g, " ").trim().toLowerCase();
export interface Dump { id: string; kind: string; values: string[]; explainable?: boolean; explainNote?: string }
export function dumpsForQueries(evs: MonitorEvent[], dumps: Dump[]): Map<MonitorEvent, Dump> {
  const byShape = new Map<string, Dump[]>();
  for (const d of dumps) if (d.kind === "query") { const k = sqlShape(d.values[0] ?? ""); byShape.set(k, [...(byShape.get(k) ?? []), d]); }
  const seen = new Map<string, number>();
  const out = new Map<MonitorEvent, Dump>();
  for (const e of evs) {
    if (e.kind !== "query") continue;
    const k = sqlShape(e.name ?? "");
    const n = seen.get(k) ?? 0;
    seen.set(k, n + 1);
    const d = byShape.get(k)?.[n];
    if (d) out.set(e, d);
  }
  return out;
}
const tableOf = (sql?: string): string | undefined => {
  const m = /\bfrom\s+[`"[]?([\w.]+)[`"\]]?/i.exec(sql ?? "");
  return m ? m[1].split(".").pop() : undefined;
};
export function suggestFix(framework: string | undefined | null, sourceSql: string | undefined, repeatedSql: string): { note: string; code: string } | undefined {
  const table = tableOf(repeatedSql);
  if (!table) return undefined;
  const relation = table.endsWith("ies") ? `${table.slice(0, -3)}y` : table.replace(/s$/, "");
  const source = tableOf(sourceSql);
  const rows = source ? `the ${source}` : "the list";
  const same = `Load the ${table} with ${rows} in one query:`;
  switch ((framework ?? "").toLowerCase()) {
    case "laravel": return { note: same, code: `->with('${relation.replace(/_(\w)/g, (_, c: string) => c.toUpperCase())}')` };
    case "rails": return { note: same, code: `.includes(:${relation})` };
    case "django": return { note: same, code: `.select_related("${relation}")` };
    default: return { note: `Load the ${table} for ${rows} in one query instead of one each:`, code: `select * from ${table} where id in (…)` };
  }
}

export type EventGroup = "request" | "logs" | "dumps" | "mail" | "http" | "cache" | "jobs" | "browser";
export interface EventItem { key: string; side: "server" | "browser"; atMs: number; group: EventGroup; label: string; text: string; where?: string; durationMs?: number; bad: boolean; event?: MonitorEvent }
const groupOf = (e: MonitorEvent): EventGroup | undefined =>
  isJob(e) ? "jobs" : e.kind === "log" || e.kind === "exception" ? "logs" : e.kind === "dump" ? "dumps" : e.kind === "mail" || e.kind === "notification" ? "mail" : e.kind === "http" ? "http" : e.kind === "cache" ? "cache" : undefined;
export const lcpRating = (v: number): string => (v <= 2500 ? "good" : v <= 4000 ? "needs work" : "poor");
export function bytes(n: number): string {
  if (n < 1024) return `${n} bytes`;
  const f = (x: number) => x.toFixed(1).replace(/\.0$/, "");
  return n < 1024 * 1024 ? `${f(n / 1024)} KB` : `${f(n / (1024 * 1024))} MB`;
}
const byAt = <T extends { atMs: number }>(items: T[]) => items.map((x, i) => ({ x, i })).sort((a, b) => a.x.atMs - b.x.atMs || a.i - b.i).map((v) => v.x);
export function eventItems(t: Trace, came: string): EventItem[] {
  const base = appStartMs(t);
  const server: EventItem[] = [{ key: "request", side: "server", atMs: 0, group: "request", label: "Request", text: `${t.method} ${t.path} ${came}`.trim(), bad: false }];
  events(appExecution(t)).forEach((e, i) => {
    const group = groupOf(e);
    if (!group) return;
    server.push({ key: `e:${i}`, side: "server", atMs: base + us(e.offsetUs), group, label: labelOf(e, "server"), text: textOf(e), where: whereOf(e),
      durationMs: e.durationUs !== undefined ? us(e.durationUs) : undefined, bad: isBad(e), event: e });
  });
  const size = t.http?.responseSize;
  server.push({ key: "response", side: "server", atMs: t.durationMs, group: "request", label: "Response", text: `${t.status}${size ? `, ${bytes(size)}` : ""}`, bad: t.status >= 500 });
  const browser: EventItem[] = [];
  events(browserExecution(t)).forEach((e, i) => {
    if (!["console", "exception", "rejection", "http"].includes(e.kind)) return;
    browser.push({ key: `b:${i}`, side: "browser", atMs: us(e.offsetUs), group: "browser", label: labelOf(e, "browser"), text: textOf(e), where: whereOf(e),
      durationMs: e.durationUs !== undefined ? us(e.durationUs) : undefined, bad: isBad(e), event: e });
  });
  if (t.vitals?.loadMs !== undefined) {
    const lcp = t.vitals.lcpMs;
    browser.push({ key: "load", side: "browser", atMs: t.vitals.loadMs, group: "browser", label: "Load", text: lcp !== undefined ? `Page loaded. LCP ${ms(lcp)}, ${lcpRating(lcp)}.` : "Page loaded.", bad: false });
  }
  return [...byAt(server), ...byAt(browser)];
}

export interface Thrown { key: string; side: "server" | "browser"; cls: string; message: string; where?: string; atMs: number; group?: string; frames: StackFrame[] }
export function exceptionsOf(t: Trace): Thrown[] {
  const out: Thrown[] = [];
  const take = (ex: Execution | undefined, side: "server" | "browser", base: number) =>
    events(ex).forEach((e, i) => {
      if (e.kind !== "exception" && e.kind !== "rejection") return;
      const frames = Array.isArray(e.attrs?.trace) ? (e.attrs!.trace as unknown as StackFrame[]) : [];
      const first = frames.find((f) => f.inApp);
      out.push({ key: `${side}:${i}`, side, cls: e.name || (e.kind === "rejection" ? "Unhandled rejection" : "Error"), message: text(e.attrs?.message) ?? "",
        where: first ? whereOf(first) : whereOf(e), atMs: base + us(e.offsetUs), group: e.fingerprint, frames });
    });
  take(appExecution(t), "server", appStartMs(t));
  take(browserExecution(t), "browser", 0);
  return out;
}
export type FrameRow = { frame: StackFrame; first: boolean } | { key: string; label: string; frames: StackFrame[] };
const FRAMEWORK_PATHS = ["/framework/", "/react-dom/", "/scheduler/", "/next/", "/django/", "/rails/", "/starlette/", "/fastapi/"];
export function frameRows(frames: StackFrame[]): FrameRow[] {
  const out: FrameRow[] = [];
  let fold: StackFrame[] = [];
  let first = true;
  const close = () => {
    if (!fold.length) return;
    const fw = fold.every((f) => FRAMEWORK_PATHS.some((p) => (f.file ?? "").includes(p)));
    out.push({ key: `f:${out.length}`, label: `${fold.length} ${fw ? "framework" : "vendor"} ${fold.length === 1 ? "frame" : "frames"}`, frames: fold });
    fold = [];
  };
  for (const f of frames) {
    if (f.inApp) { close(); out.push({ frame: f, first }); first = false; } else fold.push(f);
  }
  close();
  return out;
}

const p2 = (n: number, w = 2) => String(n).padStart(w, "0");
export function atText(atMs: number, withDate = false): string {
  const d = new Date(atMs);
  const t = `${p2(d.getHours())}:${p2(d.getMinutes())}:${p2(d.getSeconds())}.${p2(d.getMilliseconds(), 3)}`;
  return withDate ? `${d.getFullYear()}-${p2(d.getMonth() + 1)}-${p2(d.getDate())}T${t}` : t;
}
export function logfmtValue(v: Json): string {
  if (v === null) return "";
  const s = typeof v === "string" ? v : typeof v === "object" ? JSON.stringify(v) : String(v);
  return s === "" || /[\s"=]/.test(s) ? JSON.stringify(s) : s;
}
export interface CanonicalPart { key: string; value: string; tone?: "bad" | "warn" }
export function canonicalParts(fields: Record<string, Json>, withDate = false): CanonicalPart[] {
  return Object.entries(fields).map(([key, v]) => {
    const value = key === "at" && typeof v === "number" ? atText(v, withDate) : logfmtValue(v);
    const num = typeof v === "number" ? v : Number(v);
    const tone = (key === "http.status" && num >= 500) || key.startsWith("exception") ? "bad" : key === "db.n_plus_one" && num > 0 ? "warn" : undefined;
    return { key, value, tone };
  });
}
export const logfmt = (fields: Record<string, Json>, withDate = true): string => canonicalParts(fields, withDate).map((p) => `${p.key}=${p.value}`).join(" ");
export { fitSplit };
