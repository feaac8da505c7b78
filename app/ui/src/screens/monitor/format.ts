// The Monitor's vocabulary: tabs, ranges, number and time formats, Web Vitals and row warnings,
// shared by the Monitor, Requests and Home.
import { fitSplit, formatMs, VITAL_LIMITS, vitalRating, type TimeSplit, type Vital } from "../../controls/charts/chartKit";
export { HOUR } from "../../controls/charts/chartKit";
import { HOUR } from "../../controls/charts/chartKit";
import { dateFormatter } from "../../client/format";

export type GroupKind = "route" | "page" | "vital" | "query" | "exception" | "job" | "outgoing" | "dependency";
export interface GroupHour {
  hourMs: number; count: number; failed: number; avgMs?: number; p50Ms?: number; p75Ms?: number; p95Ms?: number; p99Ms?: number;
  statuses?: [number, number, number, number]; dbMs?: number; httpMs?: number; cacheMs?: number; buckets?: number[];
}
export interface MonitorGroup {
  site: string; kind: GroupKind; key: string; label: string; detail?: string; firstMs: number; lastMs: number;
  count: number; failed: number; avgMs: number; p95Ms?: number; p75Ms?: number; maxMs: number; extra?: number;
  sample?: string; hours?: GroupHour[]; edges?: number[];
}
export interface MonitorUsage { saved: boolean; dropped?: number; maxBytes?: number; usage?: { bytes?: number; sharedBytes?: number; oldestMs?: number; traces?: number; executions?: number } }
export interface TraceSummary {
  id: number | string; site: string; startedMs: number; durationMs: number; method: string; path: string; route: string; status: number;
  kind: string; shared?: boolean; queries?: number; queryMs?: number; nPlusOne?: number; exceptions?: number; exceptionGroup?: string; pageId?: number;
}

export type MonitorTab = "pages" | "routes" | "queries" | "exceptions" | "jobs" | "outgoing" | "canonical";
export type GroupTab = Exclude<MonitorTab, "canonical">;
export const TABS: MonitorTab[] = ["pages", "routes", "queries", "exceptions", "jobs", "outgoing", "canonical"];
export const GROUP_TABS = TABS.filter((t) => t !== "canonical") as GroupTab[];
export const TAB_LABEL: Record<MonitorTab, string> = { pages: "Pages", routes: "Routes", queries: "Queries", exceptions: "Exceptions", jobs: "Jobs", outgoing: "Outgoing", canonical: "Canonical log" };
export const TAB_KIND: Record<GroupTab, GroupKind> = { pages: "page", routes: "route", queries: "query", exceptions: "exception", jobs: "job", outgoing: "outgoing" };
export const TAB_NOUN: Record<GroupTab, string> = { pages: "pages", routes: "routes", queries: "query shapes", exceptions: "exceptions", jobs: "jobs and commands", outgoing: "hosts" };
export const isTab = (s: string | null | undefined): s is MonitorTab => (TABS as string[]).includes(s ?? "");
export const ALL_KINDS: GroupKind[] = ["route", "page", "vital", "query", "exception", "job", "outgoing", "dependency"];

export type RangeId = "1h" | "24h" | "7d";
export interface Range { id: string; label: string; hours: number; words: string }
export const RANGES: Range[] = [
  { id: "1h", label: "Last hour", hours: 1, words: "the last hour" },
  { id: "24h", label: "24 hours", hours: 24, words: "the last 24 hours" },
  { id: "7d", label: "7 days", hours: 168, words: "the last 7 days" },
];
export const rangeOf = (id: string): Range => RANGES.find((r) => r.id === id) ?? { ...RANGES[1], id, label: id };
export const rangeWordsOf = (hours: number): string => (hours <= 1 ? "the last hour" : hours <= 24 ? "the last 24 hours" : "the last 7 days");

export const SLOW_MS = 1000;
export const SLOW_QUERY_MS = 100;

export const count = (n: number): string => Math.round(n).toLocaleString("en-US");
export const ms = (v: number | undefined | null): string => (v === undefined || v === null || !Number.isFinite(v) ? "–" : formatMs(v));
export function percent(share: number): string {
  if (!(share > 0)) return "0%";
  const p = share * 100;
  return p < 10 ? `${String(Number(p.toFixed(1)))}%` : `${Math.round(p)}%`;
}
const two = (n: number) => String(n).padStart(2, "0");
export const clock = (t: number): string => { const d = new Date(t); return `${two(d.getHours())}:${two(d.getMinutes())}`; };
export const clockSecs = (t: number): string => `${clock(t)}:${two(new Date(t).getSeconds())}`;
const dateFmt = dateFormatter("en-US", { month: "long", day: "numeric" });
const timeFmt = dateFormatter("en-US", { hour: "numeric", minute: "2-digit", hour12: true });
export const dateWords = (t: number): string => `${dateFmt().format(t)} at ${timeFmt().format(t)}`.replace(/[\u202f\u00a0]/g, " ");
export function agoWords(t: number, now = Date.now()): string {
  const d = Math.max(0, now - t);
  if (d < 60_000) return "just now";
  if (d < HOUR) return `${Math.floor(d / 60_000)} min ago`;
  if (d < 24 * HOUR) return `${Math.floor(d / HOUR)} h ago`;
  const days = Math.floor(d / (24 * HOUR));
  return days === 1 ? "1 day ago" : `${days} days ago`;
}
// The list's shorter relative time ("3 d ago").
export function agoShort(t: number, now = Date.now()): string {
  const d = Math.max(0, now - t);
  return d < 24 * HOUR ? agoWords(t, now) : `${Math.floor(d / (24 * HOUR))} d ago`;
}
export function splitRoute(key: string): { method?: string; route: string } {
  const m = /^([A-Z]+) (.*)$/s.exec(key);
  return m ? { method: m[1], route: m[2] } : { route: key };
}
export const isBrowser = (g: { detail?: string }): boolean => /\(browser\)\s*$/.test(g.detail ?? "");
export const whereThrown = (g: { detail?: string }): string => (g.detail ?? "").replace(/\s*\(browser\)\s*$/, "");
export function exceptionParts(label: string): { cls: string; message: string } {
  const i = label.indexOf(": ");
  return i < 0 ? { cls: label, message: "" } : { cls: label.slice(0, i), message: label.slice(i + 2) };
}

export const VITALS: { id: Vital; name: string; good: number; poor: number }[] = [
  { id: "lcp", name: "LCP", ...VITAL_LIMITS.lcp },
  { id: "inp", name: "INP", ...VITAL_LIMITS.inp },
  { id: "cls", name: "CLS", ...VITAL_LIMITS.cls },
];
export const rating = vitalRating;
export const vitalText = (vital: Vital, value?: number): string => (value === undefined ? "–" : vital === "cls" ? value.toFixed(2) : ms(value));
export function vitalValue(g?: MonitorGroup): number | undefined {
  if (!g || g.p75Ms === undefined || g.p75Ms === null) return undefined;
  return g.detail === "cls" ? g.p75Ms / 1000 : g.p75Ms;
}

export const groupId = (g: { site: string; key: string }): string => `${g.site}|${g.key}`;

// The hourly values of the last n clock hours, oldest first.
export function lastHours(hours: readonly GroupHour[] | undefined, pick: (h: GroupHour) => number, n = 12, highest = false, now = Date.now()): number[] {
  const out = new Array<number>(n).fill(0);
  const start = Math.floor(now / HOUR) * HOUR - (n - 1) * HOUR;
  for (const h of hours ?? []) {
    const slot = Math.floor((h.hourMs - start) / HOUR);
    if (slot < 0 || slot >= n) continue;
    const v = pick(h) || 0;
    out[slot] = highest ? Math.max(out[slot], v) : out[slot] + v;
  }
  return out;
}
export function sumBuckets(hours: readonly GroupHour[] | undefined, size: number): number[] {
  const out = new Array<number>(size).fill(0);
  for (const h of hours ?? []) (h.buckets ?? []).forEach((c, i) => { if (i < size) out[i] += c; });
  return out;
}
// An average request's split: each hour's parts weighted by its requests, fitted into the average.
export function averageSplit(g: MonitorGroup): TimeSplit {
  const hours = g.hours ?? [];
  const total = hours.reduce((a, h) => a + h.count, 0) || 1;
  const part = (pick: (h: GroupHour) => number | undefined) => hours.reduce((a, h) => a + (pick(h) ?? 0) * h.count, 0) / total;
  return fitSplit(g.avgMs, part((h) => h.dbMs), part((h) => h.httpMs), part((h) => h.cacheMs));
}
// A group's hours as the timing charts take them.
export const chartHours = (hrs: readonly GroupHour[]) => hrs.map((h) => ({ hourMs: h.hourMs, requests: h.count, avgMs: h.avgMs ?? 0, p50Ms: h.p50Ms, p75Ms: h.p75Ms, p95Ms: h.p95Ms, p99Ms: h.p99Ms, dbMs: h.dbMs, httpMs: h.httpMs, cacheMs: h.cacheMs }));
export const failureRate = (g: { failed: number; count: number }): number => (g.count > 0 ? g.failed / g.count : 0);
export const isFailing = (g: { failed: number; count: number }): boolean => g.failed > 1 && failureRate(g) >= 0.01;
export const fiveXX = (g: MonitorGroup): number => {
  const s = (g.hours ?? []).reduce((a, h) => a + (h.statuses?.[3] ?? 0), 0);
  return s || g.failed;
};
export const fourXX = (g: MonitorGroup): number => (g.hours ?? []).reduce((a, h) => a + (h.statuses?.[2] ?? 0), 0);

export const runsAs = (detail?: string): string =>
  detail === "command" ? "Command" : detail === "schedule" ? "Scheduled" : detail === "job" ? "Queued" : detail ?? "";

export function flagFor(tab: MonitorTab, g: MonitorGroup): string | undefined {
  switch (tab) {
    case "routes":
      if (isFailing(g)) return `${count(g.failed)} answered 5xx, ${percent(failureRate(g))} of requests`;
      if ((g.p95Ms ?? 0) >= SLOW_MS) return `Slow: P95 ${ms(g.p95Ms)}`;
      return undefined;
    case "queries":
      return g.maxMs >= SLOW_QUERY_MS ? `Slow: up to ${ms(g.maxMs)}` : undefined;
    case "jobs":
      if (g.failed > 0) return `${count(g.failed)} failed`;
      if ((g.p95Ms ?? 0) >= 5 * SLOW_MS) return `Slow: P95 ${ms(g.p95Ms)}`;
      return undefined;
    case "outgoing":
      return isFailing(g) ? `${count(g.failed)} failed` : undefined;
    default:
      return undefined;
  }
}

const n = (k: number, one: string, many = `${one}s`) => `${k === 1 ? one : many}`;
export function summaryOf(tab: GroupTab, rows: MonitorGroup[], words: string, where?: string): string {
  const sum = count(rows.reduce((a, g) => a + g.count, 0));
  const total = rows.reduce((a, g) => a + g.count, 0);
  const sites = new Set(rows.map((g) => g.site)).size;
  const place = where ?? (sites === 1 ? "1 site" : `${sites} sites`);
  switch (tab) {
    case "routes": return `${sum} ${n(total, "request")} to ${rows.length} ${n(rows.length, "route")} on ${place} in ${words}.`;
    case "pages": return `${sum} page loads with browser capture on, in ${words}. Ratings use the 75th percentile.`;
    case "queries": return `${sum} queries in ${rows.length} ${n(rows.length, "shape")}, values replaced with ?, in ${words}.`;
    case "exceptions": return `${sum} exceptions of ${rows.length} ${n(rows.length, "kind")}, from servers and browsers, in ${words}.`;
    case "jobs": return `${sum} runs of queued jobs and scheduled commands in ${words}.`;
    case "outgoing": return `${sum} calls ${where ? "this site" : "your sites"} made to ${rows.length} ${n(rows.length, "host")} in ${words}.`;
  }
}
export function emptyOf(tab: GroupTab, words: string, filter: string, sharedOnly: boolean): string {
  if (filter.trim()) return `Nothing matches “${filter.trim()}”.`;
  if (sharedOnly) return `No shared traffic for these ${TAB_NOUN[tab]} in ${words}.`;
  switch (tab) {
    case "pages": return `No page loads in ${words}. Pages fill in with Web Vitals and JS errors once a site has browser capture on and a page loads in a browser.`;
    case "routes": return `No requests in ${words}.`;
    case "queries": return `No queries in ${words}.`;
    case "exceptions": return `No exceptions in ${words}.`;
    case "jobs": return `No jobs or commands ran in ${words}.`;
    case "outgoing": return `No outgoing calls in ${words}.`;
  }
}

// The rows of a tab: its kind's groups, query shapes by total time, filtered.
export function visibleGroups(tab: GroupTab, groups: MonitorGroup[], filter: string, domainOf: (site: string) => string, shared?: Map<string, number>): MonitorGroup[] {
  let rows = groups;
  if (tab === "queries") rows = [...rows].sort((a, b) => b.avgMs * b.count - a.avgMs * a.count);
  const f = filter.trim().toLowerCase();
  if (f) rows = rows.filter((g) => `${g.label} ${g.detail ?? ""} ${domainOf(g.site)}`.toLowerCase().includes(f));
  if (shared) rows = rows.filter((g) => (shared.get(groupId(g)) ?? 0) > 0 || (!!g.sample && (shared.get(`sample:${g.sample}`) ?? 0) > 0));
  return rows;
}
export function sharedCounts(traces: TraceSummary[]): Map<string, number> {
  const m = new Map<string, number>();
  const add = (k: string) => m.set(k, (m.get(k) ?? 0) + 1);
  for (const t of traces) {
    add(`${t.site}|${t.method} ${t.route}`);
    if (t.kind === "page") add(`${t.site}|${t.route}`);
    add(`sample:${t.id}`);
  }
  return m;
}

// New items (newest first) in front; later copies of a taken id dropped; at most cap kept.
export function upsertNewest<T>(list: readonly T[], items: readonly T[], id: (t: T) => string, cap: number): T[] {
  const seen = new Set<string>();
  const out: T[] = [];
  for (const t of [...items, ...list]) {
    const k = id(t);
    if (seen.has(k)) continue;
    seen.add(k);
    out.push(t);
    if (out.length >= cap) break;
  }
  return out;
}
