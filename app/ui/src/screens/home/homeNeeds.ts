// What Home puts under "Needs a look", and its site rows, from the state and the Monitor's overview.
import type { CoreService, PortProblem, Site } from "../../client/state";
import { monitorHref, traceHref } from "../../place";
import { whereOf } from "../requests/eventPlace";
import type { Trace } from "../requests/traceModel";
import { agoWords, clock, count, exceptionParts, isBrowser, ms, splitRoute, type MonitorGroup, type TraceSummary } from "../monitor/format";

// Rows a Home list shows before its "Show more".
export const SHOWN = 5;

export interface SiteDayStats { site: string; count: number; failed: number; p95Ms?: number; hours: number[]; failedHours?: number[]; statusHours?: [number, number, number, number][]; slowestRoute?: [string, number] }
export interface Execution { id: string; site: string; source: string; name: string; startedMs: number; events?: { kind: string; name?: string; attrs?: Record<string, unknown> }[] }
export interface MonitorOverview {
  sites: SiteDayStats[]; newExceptions: MonitorGroup[]; failed: Execution[]; slower: { group: MonitorGroup; beforeP95Ms: number }[];
  nPlusOne: TraceSummary[]; slowest: MonitorGroup[]; pages: MonitorGroup[];
}
// The daemon's answer with every list present, so a partial answer shows what it has.
export function overviewOf(a: unknown): MonitorOverview | undefined {
  if (!a || typeof a !== "object") return undefined;
  const o = a as Partial<Record<keyof MonitorOverview, unknown>>;
  const list = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
  return { sites: list(o.sites), newExceptions: list(o.newExceptions), failed: list(o.failed), slower: list(o.slower), nPlusOne: list(o.nPlusOne), slowest: list(o.slowest), pages: list(o.pages) };
}
export interface Need { key: string; tone: "failed" | "warn" | "update"; text: string; note?: string; href?: string; linkWords?: string; atMs?: number; sites?: { domain: string; atMs?: number; href?: string; detail?: string }[]; action?: { words: string; run: () => unknown }; update?: boolean }
export interface Actions { retryCore: (id: string) => unknown; startSite: (id: string) => unknown; startService: (id: string) => unknown }

const sentence = (s: string): string => (/[.!?)]$/.test(s) ? s : `${s}.`);
const times = (n: number): string => (n === 1 ? "once" : `${count(n)} times`);

export function portProblemText(name: string, p: PortProblem): { text: string; note?: string } {
  if (!p.holder || p.holder.wyvel || p.holder.own) return { text: p.message ?? `${name} can't use port ${p.port}.` };
  return { text: `${name} can't use port ${p.port}. ${p.holder.name} (PID ${p.holder.pid}) holds it, and it isn't part of Quenlo.`, note: `Close or stop ${p.holder.name}, then try again.` };
}

export function serviceTitle(s: { label?: string; name?: string; id?: string; version?: string; kind?: string }): string {
  const label = s.label ?? s.name ?? s.id ?? "";
  if (s.id === "mail" || s.kind === "mail" || !s.version) return label;
  return `${label} ${s.version.split(".").slice(0, 2).join(".")}`;
}

// "<class>, <message>." with the message's placeholders read as "…".
export function exceptionWhat(label: string): string {
  const { cls, message } = exceptionParts(label);
  const m = message.replace(/\{(n|s|id)\}/g, "…");
  return m ? `${cls}, ${sentence(m)}` : `${cls}.`;
}

function exceptionNeeds(groups: MonitorGroup[], domainOf: (s: string) => string, now: number): Need[] {
  const sorted = [...groups].sort((a, b) => Number(isBrowser(a)) - Number(isBrowser(b)) || b.lastMs - a.lastMs);
  const joined = new Map<string, MonitorGroup[]>();
  for (const g of sorted) {
    const k = `${isBrowser(g) ? "browser" : "backend"}|${g.label}`;
    joined.set(k, [...(joined.get(k) ?? []), g]);
  }
  const open = (g: MonitorGroup) => (g.sample && /^\d+$/.test(g.sample) ? { href: traceHref(g.sample, g.site), linkWords: "Open trace" } : { href: monitorHref({ tab: "exceptions", group: g.key, site: g.site }), linkWords: "Open in Monitor" });
  return [...joined].map(([key, gs]) => {
    const g = gs[0];
    const side = isBrowser(g) ? "Browser" : "Backend";
    const what = exceptionWhat(g.label);
    if (gs.length === 1) {
      const note = g.count > 1 ? `${side}, ${times(g.count)} since ${clock(g.firstMs)}. First seen ${agoWords(g.firstMs, now)}.` : `${side}, first seen ${agoWords(g.firstMs, now)}.`;
      return { key: `ex|${key}`, tone: "failed", text: `${domainOf(g.site)} ${isBrowser(g) ? "New browser exception" : "New exception"}: ${what}`, note, atMs: g.lastMs, ...open(g) };
    }
    const total = gs.reduce((a, x) => a + x.count, 0);
    const first = Math.min(...gs.map((x) => x.firstMs));
    return {
      key: `ex|${key}`, tone: "failed", text: `New exception on ${gs.length} sites: ${what}`, note: `${side}, ${times(total)} in all since ${clock(first)}. First seen ${agoWords(first, now)}.`,
      atMs: Math.max(...gs.map((x) => x.lastMs)), href: monitorHref({ tab: "exceptions" }), linkWords: "Open in Monitor",
      sites: gs.map((x) => ({ domain: domainOf(x.site), atMs: x.lastMs, href: open(x).href })),
    } satisfies Need;
  });
}

function jobNeeds(runs: Execution[], domainOf: (s: string) => string, now: number): Need[] {
  const joined = new Map<string, Execution[]>();
  for (const r of [...runs].sort((a, b) => b.startedMs - a.startedMs)) joined.set(`${r.source}|${r.name}`, [...(joined.get(`${r.source}|${r.name}`) ?? []), r]);
  const reasonOf = (rs: Execution[]) => {
    for (const r of rs) {
      const e = r.events?.find((x) => x.kind === "exception");
      if (e) return String(e.attrs?.message ?? e.name ?? "");
    }
    return "";
  };
  return [...joined].map(([key, rs]) => {
    const bySite = new Map<string, Execution[]>();
    for (const r of rs) bySite.set(r.site, [...(bySite.get(r.site) ?? []), r]);
    const last = rs[0];
    const lastNote = `The last one failed ${agoWords(last.startedMs, now)}.`;
    const href = (r: Execution) => monitorHref({ tab: "jobs", execution: r.id, site: r.site });
    if (bySite.size === 1) {
      const reason = reasonOf(rs);
      const failed = rs.length > 1 ? `failed ${rs.length} times today` : "failed today";
      return { key: `job|${key}`, tone: "failed", text: reason ? `${domainOf(last.site)} ${last.name} ${failed}: ${sentence(reason)}` : `${domainOf(last.site)} ${last.name} ${failed}.`, note: lastNote, atMs: last.startedMs, href: href(last), linkWords: "Open in Monitor" };
    }
    const reasons = new Set([...bySite.values()].map(reasonOf));
    const reason = reasons.size === 1 ? [...reasons][0] : "";
    const each = rs.length === bySite.size ? "Once on each." : `${rs.length} times in all.`;
    return {
      key: `job|${key}`, tone: "failed", text: reason ? `${last.name} failed on ${bySite.size} sites today: ${sentence(reason)}` : `${last.name} failed on ${bySite.size} sites today.`,
      note: `${each} ${lastNote}`, atMs: last.startedMs, href: href(last), linkWords: "Open in Monitor",
      sites: [...bySite.values()].map((x) => ({ domain: domainOf(x[0].site), atMs: x[0].startedMs, href: href(x[0]) })),
    } satisfies Need;
  });
}

export function slowerNeed(s: { group: MonitorGroup; beforeP95Ms: number }, domainOf: (s: string) => string): Need {
  const now = s.group.p95Ms ?? 0;
  const { route } = splitRoute(s.group.label);
  return {
    key: `slow|${s.group.site}|${s.group.key}`, tone: "warn", text: `${domainOf(s.group.site)} ${route} got slower: P95 ${ms(now)} today, against ${ms(s.beforeP95Ms)} over the last 7 days.`,
    note: `${(now / Math.max(1, s.beforeP95Ms)).toFixed(1)} times slower, ${ms(now - s.beforeP95Ms)} more.`, href: monitorHref({ tab: "routes", group: s.group.key, site: s.group.site }), linkWords: "Open in Monitor",
  };
}

// What one of a route's requests says about its N+1: the repeated SQL, how often, and where from.
export interface NPlusOneFound { sql: string; count: number; where?: string }
export function nPlusOneFound(t: Trace): NPlusOneFound | undefined {
  const f = t.findings?.find((x) => x.kind === "nPlusOne");
  if (!f || f.kind !== "nPlusOne") return undefined;
  const ev = (t.executions ?? []).filter((e) => e.source !== "browser").flatMap((e) => e.events ?? []).find((e) => e.kind === "query" && e.fingerprint === f.fingerprint);
  const sql = typeof ev?.attrs?.sql === "string" ? ev.attrs.sql : ev?.name;
  return sql ? { sql, count: f.count, where: ev ? whereOf(ev) : undefined } : undefined;
}
export const routeKey = (t: Pick<TraceSummary, "site" | "method" | "route">) => `${t.site}|${t.method} ${t.route}`;
const cut = (s: string, n = 64) => (s.length > n ? `${s.slice(0, n)}…` : s);

function nPlusOneNeeds(list: TraceSummary[], domainOf: (s: string) => string, found?: ReadonlyMap<string, NPlusOneFound>): Need[] {
  const byRoute = new Map<string, TraceSummary[]>();
  for (const t of list) byRoute.set(routeKey(t), [...(byRoute.get(routeKey(t)) ?? []), t]);
  return [...byRoute].map(([key, ts]) => {
    const f = found?.get(key);
    const where = `${domainOf(ts[0].site)} N+1 found today in ${ts[0].method} ${ts[0].route}`;
    return {
      key: `n1|${key}`, tone: "warn", text: f ? `${where}: ${cut(f.sql)} runs ${count(f.count)} times a request.` : `${where}.`,
      note: f?.where ? `From ${f.where}.` : `In ${ts.length === 1 ? "1 request" : `${count(ts.length)} requests`} today.`,
      atMs: ts[0].startedMs, href: traceHref(String(ts[0].id), ts[0].site), linkWords: "Open trace",
    };
  });
}

export interface SiteCheck { id: string; text: string }

// The first check of each site, in the state's order, one row per check text.
export function checkNeeds(sites: readonly Site[], checks: ReadonlyMap<string, readonly SiteCheck[]>): Need[] {
  const byText = new Map<string, { site: Site; more: number }[]>();
  for (const s of sites) {
    const list = checks.get(s.id) ?? [];
    if (!list.length) continue;
    byText.set(list[0].text, [...(byText.get(list[0].text) ?? []), { site: s, more: list.length - 1 }]);
  }
  return [...byText].map(([text, on]): Need => {
    if (on.length === 1) {
      const { site, more } = on[0];
      return { key: `check|${text}`, tone: "warn", text: `${site.domain}: ${text}`, note: more ? `And ${count(more)} more on its Overview.` : undefined, href: `/site/${encodeURIComponent(site.id)}/overview`, linkWords: "Open overview" };
    }
    return {
      key: `check|${text}`, tone: "warn", text: `On ${on.length} sites: ${text}`, note: "Each site's Overview says what to do.",
      sites: on.map(({ site, more }) => ({ domain: site.domain, href: `/site/${encodeURIComponent(site.id)}/overview`, detail: more ? `And ${count(more)} more` : undefined })),
    };
  });
}

export function updateNeed(status?: { current: string; available?: string }): Need[] {
  if (!status?.available) return [];
  return [{ key: "update", tone: "update", text: `Quenlo ${status.available} is ready.`, note: `You have ${status.current}. What's new is in Settings › About.`, href: "/settings?section=about", linkWords: "What's new", update: true }];
}

export function homeNeeds(p: { core: CoreService[]; sites: Site[]; services: Record<string, unknown>[]; overview?: MonitorOverview; domainOf: (s: string) => string; actions: Actions; now?: number;
  checks?: ReadonlyMap<string, readonly SiteCheck[]>; update?: { current: string; available?: string }; nPlusOne?: ReadonlyMap<string, NPlusOneFound> }): Need[] {
  const now = p.now ?? Date.now();
  const out: Need[] = [];
  for (const c of p.core) {
    if (c.state !== "failed") continue;
    const port = c.problem ? portProblemText(c.label, c.problem) : { text: `${c.label} stopped.` };
    out.push({ key: `core|${c.id}`, tone: "failed", ...port, action: { words: "Try again", run: () => p.actions.retryCore(c.id) } });
  }
  for (const s of p.sites) {
    if (s.state !== "failed") continue;
    out.push({ key: `site|${s.id}`, tone: "failed", text: `${s.domain} couldn't start.${s.error ? ` ${s.error}` : ""}`, note: "Its log says why.", href: `/site/${encodeURIComponent(s.id)}/logs`, linkWords: "Open log", action: { words: "Start", run: () => p.actions.startSite(s.id) } });
  }
  for (const raw of p.services) {
    const s = raw as { id: string; state?: string; problem?: PortProblem; detail?: string; error?: string; label?: string; version?: string };
    if (s.state !== "failed") continue;
    const title = serviceTitle(s);
    const port = s.problem ? portProblemText(title, s.problem) : { text: `${title} couldn't start.${s.detail || s.error ? ` ${s.detail || s.error}` : ""}` };
    out.push({ key: `service|${s.id}`, tone: "failed", ...port, href: `/services?id=${encodeURIComponent(s.id)}`, linkWords: "Open in Services", action: { words: "Try again", run: () => p.actions.startService(s.id) } });
  }
  const o = p.overview;
  if (o) out.push(...exceptionNeeds(o.newExceptions ?? [], p.domainOf, now), ...jobNeeds(o.failed ?? [], p.domainOf, now));
  if (p.checks) out.push(...checkNeeds(p.sites, p.checks));
  if (o) out.push(...(o.slower ?? []).map((s) => slowerNeed(s, p.domainOf)), ...nPlusOneNeeds(o.nPlusOne ?? [], p.domainOf, p.nPlusOne));
  out.push(...updateNeed(p.update));
  return out;
}

// A site's row under "Across your sites": its mark and why.
export function siteWhy(site: string, o: MonitorOverview): { tone: "failed" | "warn" | "running"; why: string } {
  const parts: string[] = [];
  const ex = o.newExceptions.filter((g) => g.site === site);
  if (ex.length) {
    const browser = ex.every(isBrowser) ? "browser " : "";
    parts.push(ex.length === 1 ? `1 new ${browser}exception` : `${ex.length} new ${browser}exceptions`);
  }
  const jobs = o.failed.filter((r) => r.site === site).length;
  if (jobs) parts.push(jobs === 1 ? "1 failed job" : `${jobs} failed jobs`);
  const lastHour = o.sites.find((s) => s.site === site)?.failedHours?.at(-1) ?? 0;
  if (lastHour) parts.push(`${lastHour} server ${lastHour === 1 ? "error" : "errors"} in the last hour`);
  const failed = parts.length > 0;
  for (const s of o.slower.filter((x) => x.group.site === site)) parts.push(`${splitRoute(s.group.label).route} got slower`);
  const n1 = new Set(o.nPlusOne.filter((t) => t.site === site).map((t) => `${t.method} ${t.route}`)).size;
  if (n1) parts.push(n1 === 1 ? "an N+1" : `${n1} N+1s`);
  const tone = failed ? "failed" : parts.length ? "warn" : "running";
  if (!parts.length) return { tone, why: "Nothing new" };
  const joined = parts.length === 1 ? parts[0] : `${parts.slice(0, -1).join(", ")} and ${parts.at(-1)}`;
  return { tone, why: joined[0].toUpperCase() + joined.slice(1) };
}

// Hourly counts summed slot by slot.
export const sumHours = (rows: readonly (readonly number[] | undefined)[]): number[] => {
  const out = new Array<number>(24).fill(0);
  for (const r of rows) (r ?? []).slice(-24).forEach((v, i, a) => (out[24 - a.length + i] += v));
  return out;
};
