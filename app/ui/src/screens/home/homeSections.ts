// What Home's lower sections show, read from the state and the daemon's answers: what runs now,
// each site's last hour, the front end's vitals and the canonical tail's fields.
import type { Site } from "../../client/state";
import type { LampTone } from "../../controls/lampTone";
import { listWords, vitalRating, type Vital } from "../../controls/charts/chartKit";
import { monitorHref, siteHref, traceHref } from "../../place";
import { shown, valueTone, lineTarget, type CanonicalFields } from "../monitor/canonical";
import { count, HOUR, type MonitorGroup } from "../monitor/format";
import { serviceTitle } from "./homeNeeds";

export interface HomeDump { id: string; atMs: number; site?: string; request?: string; kind: string; file?: string; line?: number; slow?: boolean }
export interface HomeService { id: string; kind?: string; label?: string; version?: string; port?: number; state?: string }
export interface RunningRow { key: string; tone: LampTone; title: string; detail: string; href: string; cable?: boolean; uptimeKey: string }

const live = (s?: string) => s === "running" || s === "starting";
const PROGRAM_RUNTIMES = ["php", "python"];

export function runningRows(sites: readonly Site[], services: readonly HomeService[]): RunningRow[] {
  const rows: RunningRow[] = [];
  for (const s of sites) {
    if (s.state === "failed" || s.state === "stopped") continue;
    const procs = s.processes ?? [];
    const kind = typeof s.kind === "string" ? s.kind : "";
    const shared = !!s.share && s.share.state !== "failed";
    if (!shared && s.state !== "starting" && kind !== "python" && kind !== "command" && !procs.some((p) => live(p.state))) continue;
    let detail: string;
    if (shared && s.share?.url) detail = `Shared at ${s.share.url.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "")}`;
    else {
      const rt = s.runtime && PROGRAM_RUNTIMES.includes(s.runtime.name.toLowerCase()) ? ` on ${s.runtime.name} ${s.runtime.version}` : "";
      detail = `${s.framework ?? kind}${rt}`;
      const kept = procs.filter((p) => !p.once);
      if (kind === "command") detail += ", with its dev server";
      else if (kept.length) detail += `, with ${kept.filter((p) => live(p.state)).length} of ${kept.length} ${kept.length === 1 ? "process" : "processes"}`;
    }
    rows.push({ key: `site:${s.id}`, tone: shared ? "shared" : s.state === "starting" ? "starting" : "running", title: s.domain, detail, href: siteHref(s.id), cable: shared && !!s.share?.url, uptimeKey: shared ? `share:${s.id}` : `site:${s.id}` });
  }
  for (const v of services) {
    if (!live(v.state)) continue;
    const mail = v.id === "mail" || v.kind === "mail";
    rows.push({
      key: `service:${v.id}`, tone: v.state === "starting" ? "starting" : "running", title: serviceTitle(v),
      detail: mail ? `Catching at 127.0.0.1:${v.port}` : `127.0.0.1:${v.port}`, href: mail ? "/mail" : `/services?id=${encodeURIComponent(v.id)}`, uptimeKey: `service:${v.id}`,
    });
  }
  return rows;
}

// "40 s", "12 min", "2 h 14 min", "3 days".
export function uptimeWords(secs: number): string {
  const s = Math.max(0, Math.floor(secs));
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min`;
  if (s < 86_400) { const m = Math.floor((s % 3600) / 60); return `${Math.floor(s / 3600)} h${m ? ` ${m} min` : ""}`; }
  const d = Math.floor(s / 86_400);
  return d === 1 ? "1 day" : `${d} days`;
}

// A running row's uptime: the site's own, else its share's.
export const uptimeOf = (row: RunningRow, uptimes: ReadonlyMap<string, number>): number | undefined =>
  uptimes.get(row.uptimeKey) ?? (row.key.startsWith("site:") ? uptimes.get(`share:${row.key.slice(5)}`) : undefined);

export interface SiteHour { site: string; domain: string; stats: { requestsHour: number; requests5m: number[]; errorsHour: number; errors5m: number[] } }

export const lastHourRows = (answer: unknown): SiteHour[] =>
  (Array.isArray(answer) ? (answer as SiteHour[]) : []).filter((s) => s?.stats && s.stats.requestsHour > 0).sort((a, b) => b.stats.requestsHour - a.stats.requestsHour);

// Bars are at least 6 % high so a quiet slot still shows.
export const barHeights = (values: readonly number[]): number[] => {
  const top = Math.max(1, ...values);
  return values.map((v) => (v > 0 ? Math.max(0.06, v / top) : 0.06));
};
export const requestBarsName = (values: readonly number[]): string => `Requests every 5 minutes over the last hour, highest ${count(Math.max(0, ...values))}`;
export function errorBarsName(values: readonly number[]): string {
  const n = values.length;
  const said = values.map((v, i) => ({ v, ago: (n - 1 - i) * 5 })).filter((x) => x.v > 0).map((x) => `${count(x.v)} ${x.ago === 0 ? "now" : `at ${x.ago} minutes ago`}`);
  return `Server errors every 5 minutes over the last hour, ${listWords(said)}`;
}

// The vitals of each page, keyed "<site>|<page key>|<vital>".
export function vitalsByPage(groups: unknown): Map<string, number> {
  const out = new Map<string, number>();
  for (const g of Array.isArray(groups) ? (groups as MonitorGroup[]) : []) {
    if (g.p75Ms === undefined || g.p75Ms === null || !g.detail) continue;
    const page = g.key.endsWith(`|${g.detail}`) ? g.key.slice(0, -g.detail.length - 1) : g.key;
    out.set(`${g.site}|${page}|${g.detail}`, g.detail === "cls" ? g.p75Ms / 1000 : g.p75Ms);
  }
  return out;
}

export interface PageRow { group: MonitorGroup; lcp?: number; inp?: number; cls?: number; worst: number; href: string }
const RANK = { Poor: 0, "Needs work": 1, Good: 2 } as const;
export function frontEndRows(pages: readonly MonitorGroup[], vitals: ReadonlyMap<string, number>, shownRows = 5): PageRow[] {
  return pages.map((g) => {
    const at = (v: Vital) => vitals.get(`${g.site}|${g.key}|${v}`);
    const lcp = at("lcp") ?? (g.p75Ms ?? undefined);
    const inp = at("inp");
    const cls = at("cls");
    const rank = (v: Vital, x?: number) => (x === undefined ? 2 : RANK[vitalRating(v, x)]);
    return { group: g, lcp, inp, cls, worst: Math.min(rank("lcp", lcp), rank("inp", inp), rank("cls", cls)), href: monitorHref({ tab: "pages", group: g.key, site: g.site }) };
  }).sort((a, b) => a.worst - b.worst || b.group.failed - a.group.failed).slice(0, shownRows);
}

const FIRST = ["at", "site", "kind", "http.method", "http.route", "http.status", "name", "job.name", "status", "job.status", "duration_ms", "db.queries", "db.n_plus_one", "exception.class", "exception"];
const LEFT_OUT = new Set(["id", "http.path", "framework", "memory_kb", "shared", "app.tenant"]);
export function tailParts(f: CanonicalFields): { key: string; value: string; tone?: "bad" | "warn" }[] {
  const keys = [...FIRST.filter((k) => k in f), ...Object.keys(f).filter((k) => !FIRST.includes(k) && !LEFT_OUT.has(k))];
  return keys.map((key) => ({ key, value: shown(key, f[key]), tone: valueTone(key, f[key]) })).filter((p) => p.value !== "");
}
export function tailHref(f: CanonicalFields): string {
  const t = lineTarget(f);
  const site = typeof f.site === "string" ? f.site : undefined;
  if (t && "request" in t) return traceHref(t.request, site);
  if (t) return monitorHref({ tab: "jobs", execution: t.execution, site });
  return monitorHref({ tab: "canonical" });
}

// The current hour's start and the 23 before it.
export const dayHourStarts = (now = Date.now()): number[] => {
  const top = Math.floor(now / HOUR) * HOUR;
  return Array.from({ length: 24 }, (_, i) => top - (23 - i) * HOUR);
};
