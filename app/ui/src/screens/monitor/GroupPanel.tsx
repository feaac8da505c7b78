// An open group beside the list: its numbers, what the Monitor found, its latest requests, runs or
// occurrences, and its Markdown copy.
import { useEffect, useState, type ReactNode } from "react";
import { useClient } from "../../client/react";
import { Button } from "../../controls/Button";
import { CopyButton } from "../../controls/CopyButton";
import { Lamp } from "../../controls/Lamp";
import { Histogram, PercentileBands, TimeSplitArea, TimeSplitBar, VitalGauge, WaitRunBar } from "../../controls/charts/TimingCharts";
import { MirroredBars, StatusMix } from "../../controls/charts/HourCharts";
import { DotStrip, FanOut, LatencyHeatmap } from "../../controls/charts/DetailCharts";
import type { HeatFailure } from "../../controls/charts/detailMath";
import { fitSplit } from "../../controls/charts/chartKit";
import { appExecution, whereOf, type Execution, type Trace } from "../requests/traceModel";
import {
  agoWords, averageSplit, chartHours, clockSecs, count, exceptionParts, fiveXX, ms, rangeWordsOf, rating, splitRoute, sumBuckets, upsertNewest, VITALS, vitalText, vitalValue,
  type GroupTab, type MonitorGroup, type TraceSummary,
} from "./format";
import { GroupHeading } from "./GroupList";
import { agentHandoff, exceptionMarkdown, exceptionText, jobMarkdown, mcpTool, outgoingMarkdown, pageMarkdown, queryMarkdown, routeMarkdown, tally, traceId, userOf, type Handoff, type Occurrence, type RouteNPlusOne } from "./markdown";
import { useFrameBatch } from "../../client/hooks";

export const KEEP = 6;
const MAX_FAILURES = 200;
// Failed requests, newest first, each once.
const joinFailures = (old: TraceSummary[], add: TraceSummary[]) => upsertNewest(old, add, (t) => String(t.id), MAX_FAILURES);
interface Props {
  tab: GroupTab; group: MonitorGroup; hours: number; domain: string; showSite: boolean; pageVitals: MonitorGroup[]; browserExceptions: MonitorGroup[];
  execution?: string; openTrace: (id: string | number, site?: string) => void; showGroup: (t: GroupTab, site: string, key: string) => void; close: () => void;
}
const asList = <T,>(a: unknown): T[] => (Array.isArray(a) ? (a as T[]) : []);

function Stat({ label, value, bad }: { label: string; value: ReactNode; bad?: boolean }) {
  return <div className="dk-mstat"><span className="dk-muted">{label}</span><span className={`dk-mstat-value${bad ? " dk-bad" : ""}`}>{value}</span></div>;
}
function Finding({ tone, text, handoff }: { tone: "failed" | "warn"; text: string; handoff?: Handoff }) {
  return (
    <div className={`dk-mfinding ${tone}`}>
      <Lamp tone={tone} size={8} announce={false} />
      <p>{text}</p>
      {handoff && <CopyButton words="Copy for agent" copiedNote="Copied for agent" text={() => agentHandoff(handoff)} />}
    </div>
  );
}
function Section({ title, caption, children, extra }: { title: string; caption?: string; children: ReactNode; extra?: ReactNode }) {
  return <section className="dk-msection"><h3 className="dk-title-sm">{title}{caption && <span className="dk-muted"> {caption}</span>}{extra}</h3>{children}</section>;
}
const plural = (n: number, one: string, many: string) => `${count(n)} ${n === 1 ? one : many}`;

type Frame = { file?: string; line?: number; column?: number; function?: string; inApp?: boolean };
const frameLine = (f: Frame) => <><span className="dk-mono">{f.file}:{f.line}{f.column ? `:${f.column}` : ""}</span> {f.function}</>;
// The app's own frames in ink; each run of library frames folds into one button.
function Frames({ frames }: { frames: readonly Frame[] }) {
  const [open, setOpen] = useState<ReadonlySet<number>>(new Set());
  const runs: { at: number; app: boolean; frames: Frame[] }[] = [];
  frames.forEach((f, i) => {
    const last = runs[runs.length - 1];
    if (last && !last.app && !f.inApp) last.frames.push(f);
    else runs.push({ at: i, app: !!f.inApp, frames: [f] });
  });
  const firstApp = runs.find((r) => r.app)?.at;
  const toggle = (at: number) => setOpen((o) => { const n = new Set(o); if (!n.delete(at)) n.add(at); return n; });
  return (
    <ol className="dk-mframes">
      {runs.map((r) => r.app ? <li key={r.at} className={r.at === firstApp ? "app first" : "app"}>{frameLine(r.frames[0])}</li> : (
        <li key={r.at}>
          <button type="button" className="dk-link-btn" aria-expanded={open.has(r.at)} onClick={() => toggle(r.at)}>
            {open.has(r.at) ? "Hide " : ""}{plural(r.frames.length, "library frame", "library frames")}
          </button>
          {open.has(r.at) && <ol className="dk-mframes">{r.frames.map((f, i) => <li key={i} className="dk-muted">{frameLine(f)}</li>)}</ol>}
        </li>))}
    </ol>
  );
}
// Labelled bars, each filled to its count over the largest.
function Bars({ title, items }: { title: string; items: readonly [string, number][] }) {
  const top = Math.max(1, ...items.map(([, n]) => n));
  return (
    <div className="dk-mbars"><h4 className="dk-title-xs">{title}</h4>
      <ul>{items.map(([label, n]) => <li key={label}><span className="dk-mbars-label" title={label}>{label}</span><span className="dk-mbars-track"><span style={{ width: `${(n / top) * 100}%` }} /></span><span className="tnum">{count(n)}</span></li>)}</ul>
    </div>
  );
}
// The host of an outgoing call's name: what follows `//` up to the next `/`.
const hostOf = (name = "") => /\/\/([^/\s]*)/.exec(name)?.[1] ?? "";

function LiveTag() {
  return <span className="dk-mlive"><Lamp tone="running" size={6} announce={false} /> Live</span>;
}

export function GroupPanel(p: Props) {
  const client = useClient();
  const [group, setGroup] = useState(p.group);
  const { tab, hours } = p;
  const words = rangeWordsOf(hours);
  const live = hours <= 24;
  const site = p.group.site;
  useEffect(() => {
    let on = true;
    const kind = { pages: "page", routes: "route", queries: "query", exceptions: "exception", jobs: "job", outgoing: "outgoing" }[tab];
    void client.monitorGroup(kind, site, p.group.key, hours).then((g) => on && g && typeof g === "object" && !Array.isArray(g) && "key" in (g as object) && setGroup(g as MonitorGroup), () => {});
    return () => { on = false; };
  }, [client, tab, site, p.group.key, hours]);

  // What the body reads: recent requests, a sample trace, runs, occurrences.
  const [recent, setRecent] = useState<TraceSummary[]>([]);
  const [sample, setSample] = useState<Trace | undefined>();
  const [runs, setRuns] = useState<Execution[]>([]);
  const [occurrences, setOccurrences] = useState<Occurrence[]>([]);
  const [failures, setFailures] = useState<TraceSummary[]>([]);
  const [pageErrors, setPageErrors] = useState<{ group: MonitorGroup; count: number }[]>([]);
  const { method, route } = splitRoute(group.key);
  useEffect(() => {
    let on = true;
    const fromMs = Date.now() - hours * 3_600_000;
    if (tab === "routes" || tab === "pages") {
      void client.monitorTraces({ site, route: tab === "pages" ? group.key : route, kind: tab === "pages" ? "page" : undefined, fromMs, limit: 40 })
        .then((a) => on && setRecent(asList<TraceSummary>(a).filter((t) => !method || t.method === method)), () => on && setRecent([]));
    }
    setFailures([]);
    if (tab === "routes") {
      void client.monitorTraces({ site, route, statusAtLeast: 500, fromMs, limit: 100 })
        .then((a) => on && setFailures(joinFailures([], asList<TraceSummary>(a).filter((t) => t.status >= 500 && (!method || t.method === method)))), () => {});
    }
    if (tab === "jobs") {
      const source = ["job", "command", "schedule"].includes(group.detail ?? "") ? group.detail! : "job";
      void Promise.all([client.monitorExecutions(source, site, 200).then(asList<Execution>, () => [] as Execution[]), p.execution ? client.monitorExecution(p.execution).then((x) => x as Execution, () => undefined) : Promise.resolve(undefined)])
        .then(([list, asked]) => {
          if (!on) return;
          const named = list.filter((r) => r.name === group.label && r.id !== asked?.id);
          setRuns([...(asked && asked.name === group.label ? [asked] : []), ...named].slice(0, KEEP));
        });
    }
    if (tab === "exceptions") void client.monitorOccurrences(site, group.key, hours).then((a) => on && setOccurrences(asList<Occurrence>(a)), () => on && setOccurrences([]));
    setPageErrors([]);
    if (tab === "pages") {
      const onPage = (o: Occurrence) => o.route === group.key || o.route.endsWith(` ${group.key}`);
      void Promise.all(p.browserExceptions.map((g) => client.monitorOccurrences(site, g.key, hours).then((a) => ({ group: g, count: asList<Occurrence>(a).filter(onPage).length }), () => ({ group: g, count: 0 }))))
        .then((found) => on && setPageErrors(found.filter((x) => x.count > 0).sort((a, b) => b.count - a.count)));
    }
    const sampleId = traceId(group.sample);
    if (sampleId && (tab === "queries" || tab === "exceptions" || tab === "outgoing"))
      void client.monitorTrace(String(sampleId), { masked: true }).then((t) => on && setSample(t as Trace), () => on && setSample(undefined));
    return () => { on = false; };
  }, [client, tab, site, group.key, group.label, group.detail, group.sample, hours, method, route, p.execution, p.browserExceptions]);
  useEffect(() => {
    if (tab !== "queries" || !sample) return;
    let on = true;
    void client.monitorTraces({ site, route: sample.route, fromMs: Date.now() - hours * 3_600_000, limit: KEEP }).then((a) => on && setRecent(asList<TraceSummary>(a)), () => {});
    return () => { on = false; };
  }, [client, tab, sample, site, hours]);

  // Live requests join the recent list once per frame.
  const batch = useFrameBatch<TraceSummary>((items) => setRecent((r) => upsertNewest(r, items.reverse(), (t) => String(t.id), KEEP)));
  useEffect(() => {
    if (!live || (tab !== "routes" && tab !== "pages")) return;
    return client.onEvent((e) => {
      if (e.type !== "trace") return;
      const t = e as unknown as TraceSummary;
      if (t.site !== site) return;
      if (tab === "routes" && (t.route !== route || (method && t.method !== method))) return;
      if (tab === "pages" && (t.route !== group.key || t.kind !== "page")) return;
      batch.push(t);
      if (tab === "routes" && t.status >= 500) setFailures((f) => joinFailures(f, [t]));
    });
  }, [client, live, tab, site, route, method, group.key, batch]);

  // The route's N+1, from the first matching request that has one.
  const [routeN1, setRouteN1] = useState<(RouteNPlusOne & { id: string | number }) | undefined>();
  const n1Request = tab === "routes" ? recent.find((t) => (t.nPlusOne ?? 0) > 0) : undefined;
  useEffect(() => {
    if (!n1Request) return;
    let on = true;
    void client.monitorTrace(String(n1Request.id), { masked: true }).then((x) => {
      const t = x as Trace;
      const f = t.findings?.find((f) => f.kind === "nPlusOne");
      if (!on || !f || f.kind !== "nPlusOne") return;
      const evs = appExecution(t)?.events ?? [];
      const name = (fp?: string) => (fp ? evs.find((e) => e.kind === "query" && e.fingerprint === fp)?.name : undefined);
      setRouteN1({ id: t.id, query: name(f.fingerprint) ?? "a query", before: name(f.source), count: f.count, totalMs: f.totalMs });
    }, () => {});
    return () => { on = false; };
  }, [client, n1Request?.id]); // eslint-disable-line react-hooks/exhaustive-deps

  const vitals: Partial<Record<"lcp" | "inp" | "cls", number>> = {};
  if (tab === "pages") for (const v of p.pageVitals) if (v.site === site && v.key.startsWith(`${group.key}|`) && (v.detail === "lcp" || v.detail === "inp" || v.detail === "cls")) vitals[v.detail] = vitalValue(v);

  let stats: ReactNode = null;
  let finding: ReactNode = null;
  let body: ReactNode = null;
  let copy: () => string | Promise<string>;
  const errors = fiveXX(group);
  const recentRows = (empty: string) => recent.length ? (
    <ul className="dk-mrecent">{recent.slice(0, KEEP).map((t) => (
      <li key={String(t.id)}>
        <button type="button" className="dk-mrecent-row" aria-label={`Open ${tab === "pages" ? "" : `${t.method} `}${t.path} at ${clockSecs(t.startedMs)} in Requests`} onClick={() => p.openTrace(t.id, t.site)}>
          <span className="dk-mono dk-muted">{clockSecs(t.startedMs)}</span>
          {tab === "queries" ? <span>{plural(t.queries ?? 0, "query", "queries")}</span> : <span className={t.status >= 500 ? "dk-bad" : undefined}>{t.status}</span>}
          <span className="dk-mono dk-mpath">{t.path}{tab === "routes" && <TimeSplitBar split={fitSplit(t.durationMs, t.queryMs ?? 0, 0, 0)} />}</span>
          {tab === "queries" ? <span>{ms(t.queryMs ?? 0)}</span> : <span className={t.durationMs >= 1000 ? "dk-bad" : undefined}>{ms(t.durationMs)}</span>}
        </button>
      </li>))}</ul>) : <p className="dk-empty">{empty}</p>;

  // A cell opens a request from its hour that took about as long as its bucket says.
  const openCell = async (hourMs: number, bucket: number) => {
    const edges = group.edges ?? [];
    const low = bucket === 0 ? 0 : edges[bucket - 1];
    const high = bucket < edges.length ? edges[bucket] : Infinity;
    const end = hourMs + 3_600_000;
    try {
      const list = asList<TraceSummary>(await client.monitorTraces({ site, route, fromMs: hourMs, toMs: end, limit: 200, slowerThanMs: low > 0 ? low : undefined }));
      const hit = list.find((t) => t.startedMs >= hourMs && t.startedMs < end && t.durationMs > low && t.durationMs <= high && (!method || t.method === method));
      if (hit) p.openTrace(hit.id, site);
    } catch { /* nothing to open */ }
  };

  switch (tab) {
    case "routes": {
      stats = <><Stat label="Requests" value={count(group.count)} /><Stat label="Server errors" value={count(errors)} bad={errors > 0} /><Stat label="Avg" value={ms(group.avgMs)} /><Stat label="P95" value={ms(group.p95Ms)} bad={(group.p95Ms ?? 0) >= 1000} /></>;
      if (routeN1) {
        const text = `N+1: each request runs ${routeN1.query} ${routeN1.count} times${routeN1.before ? `, right after ${routeN1.before}` : ""}, ${ms(routeN1.totalMs)} in all. Loading them together makes it one query.`;
        finding = <Finding tone="warn" text={text} handoff={{ site, said: text, facts: [["Route", group.key], ["Query", routeN1.query]], tools: [mcpTool("get_n_plus_one", { site }), mcpTool("get_trace", { id: Number(routeN1.id) })], check: "After the fix, send the request again with send_call and compare the query count." }} />;
      } else if (errors > 0) {
        const text = `${count(errors)} ${errors === 1 ? "request" : "requests"} answered 5xx in ${words}. Open one under Recent requests for its trace and the exception it threw.`;
        finding = <Finding tone="failed" text={text} handoff={{ site, said: text, facts: [["Route", group.key]], tools: [mcpTool("get_exception_groups", { site }), mcpTool("search_canonical", { site, q: `route=${route} status>=500` })] }} />;
      } else if ((group.p95Ms ?? 0) >= 1000) {
        const text = `Slow: P95 ${ms(group.p95Ms)}. The heatmap shows when; open a slow request for where its time went.`;
        const id = traceId(group.sample);
        finding = <Finding tone="failed" text={text} handoff={{ site, said: text, facts: [["Route", group.key], ["P95", ms(group.p95Ms)]], tools: [mcpTool("get_slow_routes", { site }), ...(id ? [mcpTool("get_trace", { id })] : [])] }} />;
      }
      const hrs = group.hours ?? [];
      const dots: HeatFailure[] = failures.map((t) => ({ atMs: t.startedMs, ms: t.durationMs, sample: String(t.id) }));
      body = <>
        {group.edges && group.edges.length > 0 && <Section title="Every request, by how long it took">
          <LatencyHeatmap hours={hrs} edges={group.edges} failures={dots} onPick={(hourMs, bucket) => void openCell(hourMs, bucket)} onPickFailure={(id) => p.openTrace(id, site)} />
        </Section>}
        <Section title="Percentiles over time"><PercentileBands hours={chartHours(hrs)} height={120} /></Section>
        <Section title="Where the time goes" caption="An average request, then by hour"><TimeSplitBar split={averageSplit(group)} labelled /><TimeSplitArea hours={chartHours(hrs)} height={120} /></Section>
        {hrs.some((h) => h.statuses) && <Section title="Status codes by hour"><StatusMix hours={hrs.map((h) => h.statuses ?? [0, 0, 0, 0])} hourMs={hrs.map((h) => h.hourMs)} /></Section>}
        <Section title="Recent requests" extra={live ? <LiveTag /> : undefined}>{recentRows(`No requests to it in ${words}.`)}</Section>
      </>;
      copy = () => routeMarkdown(group, p.domain, hours, { nPlusOne: routeN1, recent });
      break;
    }
    case "queries": {
      const n1 = sample?.findings?.find((f) => f.kind === "nPlusOne" && f.fingerprint === group.key);
      const dup = sample?.findings?.find((f) => f.kind === "duplicate" && f.fingerprint === group.key);
      stats = <><Stat label="Count" value={count(group.count)} /><Stat label="Total" value={ms(group.avgMs * group.count)} /><Stat label="Avg" value={ms(group.avgMs)} /><Stat label="Max" value={ms(group.maxMs)} bad={group.maxMs >= 100} /></>;
      const tools = [mcpTool("get_query_groups", { site }), mcpTool("get_n_plus_one", { site })];
      const facts: [string, string][] = [["Query", group.label], ...(sample ? [["Route", `${sample.method} ${sample.route}`] as [string, string]] : [])];
      const text = n1 && n1.kind === "nPlusOne" ? `N+1: runs ${n1.count} times in one request to ${sample!.route}, ${ms(n1.totalMs)} in all, right after the query that loaded the list. Load them together to make it one query.`
        : dup && dup.kind === "duplicate" ? `Duplicate: runs ${dup.count} times in one request with the same values, wasting ${ms(dup.wastedMs)}. Load it once and reuse the result.`
        : group.maxMs >= 100 ? `Slow: up to ${ms(group.maxMs)} in ${words}. Open a request below to see it among the request's other queries.` : undefined;
      if (text) finding = <Finding tone={n1 || dup ? "warn" : "failed"} text={text} handoff={{ site, said: text, facts, tools }} />;
      const evs = appExecution(sample ?? ({} as Trace))?.events ?? [];
      const runsOf = (fp?: string) => (fp ? evs.filter((e) => e.kind === "query" && e.fingerprint === fp) : []);
      const caller = whereOf(runsOf(group.key)[0] ?? {});
      const before = n1 && n1.kind === "nPlusOne" ? runsOf(n1.source)[0] : undefined;
      const fanOut = !!(n1 && n1.kind === "nPlusOne");
      const runs = runsOf(group.key).length;
      body = <>
        <Section title="The query" caption="Values replaced with ?"><pre className="dk-mcode selectable">{group.label}</pre><CopyButton words="Copy query" text={group.label} /></Section>
        {n1 && n1.kind === "nPlusOne" && <Section title="N+1 fan-out, in one request">
          <FanOut source={{ label: before?.name ?? "the query that loaded the list", ms: (before?.durationUs ?? 0) / 1000 }}
            repeated={{ label: group.label, count: n1.count, totalMs: n1.totalMs }} caller={caller} />
        </Section>}
        {!fanOut && caller && <Section title="Called from"><p><span className="dk-mono">{caller}</span> <span className="dk-muted">{plural(runs, "run", "runs")} in one request</span></p></Section>}
        <Section title="Time per query" caption="Percentiles by hour"><PercentileBands hours={chartHours(group.hours ?? [])} height={120} /></Section>
        <Section title="Recent requests" caption={sample ? `to ${sample.method} ${sample.route}` : undefined}>{recentRows(`No requests ran it in ${words}.`)}</Section>
      </>;
      copy = () => queryMarkdown(group, p.domain, hours, sample);
      break;
    }
    case "exceptions": {
      const samples = new Set(occurrences.map((o) => o.sample).filter(Boolean)).size;
      const browser = /\(browser\)\s*$/.test(group.detail ?? "");
      stats = <><Stat label="Count" value={count(group.count)} bad /><Stat label={browser ? "Page loads" : "Requests"} value={count(samples || group.count)} /><Stat label="First seen" value={agoWords(group.firstMs)} /><Stat label="Last seen" value={agoWords(group.lastMs)} /></>;
      const ev = (appExecution(sample ?? ({} as Trace))?.events ?? []).find((e) => e.kind === "exception" && e.fingerprint === group.key);
      const frames = Array.isArray(ev?.attrs?.trace) ? (ev!.attrs!.trace as unknown as { file?: string; line?: number; function?: string; inApp?: boolean }[]) : [];
      const latest = [...occurrences].sort((a, b) => b.atMs - a.atMs).slice(0, KEEP);
      body = <>
        <Section title="Each time it happened" caption={occurrences.length >= 2000 ? `In ${words}, showing the latest 2,000` : `In ${words}`}>
          {occurrences.length ? <>
            <DotStrip occurrences={occurrences} firstMs={group.firstMs} lastMs={group.lastMs} onPick={(sample) => traceId(sample) && p.openTrace(sample, site)} />
            <div className="dk-mbars-pair"><Bars title="Affected routes" items={tally(occurrences.map((o) => o.route))} /><Bars title="Affected users" items={tally(occurrences.map(userOf))} /></div>
          </> : <p className="dk-empty">None in {words}.</p>}
        </Section>
        <Section title={browser ? "Latest stack trace, mapped with source maps" : "Latest stack trace"}>
          {frames.length ? <Frames frames={frames} />
            : <p className="dk-empty">Its latest trace has no stack frames. Open it for the request around the error.</p>}
        </Section>
        <Section title="Recent">{latest.length ? <ul className="dk-mrecent">{latest.map((o, i) => (
          <li key={i}><button type="button" className="dk-mrecent-row" disabled={!traceId(o.sample)} aria-label={`Open ${o.route} at ${clockSecs(o.atMs)} in Requests`} onClick={() => traceId(o.sample) && p.openTrace(o.sample!, site)}>
            <span className="dk-mono dk-muted">{clockSecs(o.atMs)}</span><span className={browser ? undefined : "dk-bad"}>{browser ? "page" : "500"}</span><span className="dk-mono dk-mpath">{o.route}</span><span>{userOf(o)}</span>
          </button></li>))}</ul> : <p className="dk-empty">None in {words}.</p>}</Section>
      </>;
      copy = () => exceptionMarkdown(group, p.domain, { frames, occurrences, trace: sample });
      break;
    }
    case "jobs": {
      stats = <><Stat label="Processed" value={count(group.count - group.failed)} /><Stat label="Failed" value={count(group.failed)} bad={group.failed > 0} /><Stat label="Avg" value={ms(group.avgMs)} /><Stat label="P95" value={ms(group.p95Ms)} bad={(group.p95Ms ?? 0) >= 5000} /></>;
      if (group.failed > 0) {
        const lastFailed = runs.find((r) => r.status === "failed" || r.status === "error");
        const ex = lastFailed?.events?.find((e) => e.kind === "exception");
        const exText = ex ? exceptionText(ex.name, typeof ex.attrs?.message === "string" ? ex.attrs.message : undefined) : undefined;
        const text = `${count(group.failed)} ${group.failed === 1 ? "run" : "runs"} failed in ${words}${exText ? `, the latest with ${exText}` : ""}. Open the request that queued one to see what it was given.`;
        finding = <Finding tone="failed" text={text} handoff={{ site, said: text, facts: [["Job", group.label], ...(exText ? [["Exception", exText] as [string, string]] : [])], tools: [mcpTool("get_jobs", { site })] }} />;
      }
      const jobHours = group.hours ?? [];
      const edges = group.edges ?? [];
      body = <>
        <Section title="Processed and failed, by hour"><MirroredBars hours={jobHours.map((h) => ({ hourMs: h.hourMs, up: h.count - h.failed, down: h.failed }))} upLabel="Processed" downLabel="Failed" height={96} /></Section>
        {edges.length > 0 && <Section title="How long runs took">
          <Histogram buckets={sumBuckets(jobHours, edges.length + 1)} edges={edges} marker={group.p95Ms !== undefined && group.p95Ms !== null ? { value: group.p95Ms, label: "P95" } : undefined} height={64} />
        </Section>}
        <Section title="Recent runs" extra={live ? <LiveTag /> : undefined}>{runs.length ? <ul className="dk-mrecent">{runs.map((r) => {
        const bad = r.status === "failed" || r.status === "error";
        return <li key={r.id} aria-current={r.id === p.execution || undefined}><div className="dk-mrecent-row">
          <span className="dk-mono dk-muted">{clockSecs(r.startedMs)}</span><span className={bad ? "dk-bad" : undefined}>{bad ? "Failed" : "Done"}</span>
          <span><WaitRunBar waitMs={r.stages?.wait ?? 0} runMs={r.durationMs ?? 0} />{r.originRequest ? <button type="button" className="dk-link-btn" onClick={() => p.openTrace(r.originRequest!, site)}>Request that queued it</button> : null}</span>
          <span className={bad ? "dk-bad" : undefined}>{ms(r.durationMs ?? 0)}</span></div></li>;
      })}</ul> : <p className="dk-empty">No runs in {words}.</p>}</Section>
      </>;
      copy = () => jobMarkdown(group, p.domain, hours, runs);
      break;
    }
    case "outgoing": {
      stats = <><Stat label="Calls" value={count(group.count)} /><Stat label="Failures" value={count(group.failed)} bad={group.failed > 0} /><Stat label="Avg" value={ms(group.avgMs)} /><Stat label="P95" value={ms(group.p95Ms)} bad={(group.p95Ms ?? 0) >= 5000} /></>;
      const calls = (appExecution(sample ?? ({} as Trace))?.events ?? []).filter((e) => e.kind === "http" && hostOf(e.name) === group.key);
      if (group.failed > 0) {
        const text = `${plural(group.failed, "call", "calls")} to ${group.key} failed in ${words}. Open the request below for what it got back.`;
        finding = <Finding tone="failed" text={text} handoff={{ site, said: text, facts: [["Host", group.key]], tools: [mcpTool("get_outgoing", { site })] }} />;
      }
      const callRow = (e: (typeof calls)[number], i: number) => {
        const [verb, ...rest] = (e.name ?? "").split(" ");
        const path = rest.join(" ").replace(/^[a-z][a-z0-9+.-]*:\/\/[^/]*/i, "") || "/";
        const failedCall = !!e.status && !e.status.startsWith("2");
        return <li key={i}><button type="button" className="dk-mrecent-row" aria-label={`Open the request that called ${group.key} in Requests`} onClick={() => sample && p.openTrace(sample.id, site)}>
          <span className={e.status?.startsWith("2") ? undefined : "dk-bad"}>{e.status ?? "–"}</span><span>{verb}</span><span className="dk-mono dk-mpath">{path}</span>
          <span className={failedCall ? "dk-bad" : undefined}>{ms((e.durationUs ?? 0) / 1000)}</span></button></li>;
      };
      body = <>
        <Section title="Percentiles over time"><PercentileBands hours={chartHours(group.hours ?? [])} height={120} /></Section>
        <Section title="Recent calls" caption={sample ? `in ${sample.method} ${sample.route}` : undefined}>{sample && calls.length ? <ul className="dk-mrecent">{calls.map(callRow)}</ul>
          : <p className="dk-empty">Its latest request is no longer held. Calls appear as new requests make them.</p>}</Section>
      </>;
      copy = () => outgoingMarkdown(group, p.domain, hours, sample);
      break;
    }
    case "pages": {
      stats = <><Stat label="Page loads" value={count(group.count)} />{VITALS.map((v) => <Stat key={v.id} label={v.name} value={<VitalGauge vital={v.id} value={vitals[v.id]} />} />)}</>;
      const poor = ["cls", "inp", "lcp"].map((id) => VITALS.find((v) => v.id === id)!).find((v) => vitals[v.id] !== undefined && rating(v.id, vitals[v.id]!) === "Poor");
      if (poor) {
        const text = `${poor.name} ${vitalText(poor.id, vitals[poor.id])} is poor; good is ${vitalText(poor.id, poor.good)} or less. Open a page load below to see what was slow.`;
        const id = traceId(group.sample);
        finding = <Finding tone="failed" text={text} handoff={{ site, said: text, facts: [["Page", group.label], [poor.name, vitalText(poor.id, vitals[poor.id])]], tools: [mcpTool("get_page_errors", { site }), ...(id ? [mcpTool("get_trace", { id })] : [])] }} />;
      }
      const spreads = VITALS.flatMap((v) => {
        const g = p.pageVitals.find((x) => x.site === site && x.key.startsWith(`${group.key}|`) && x.detail === v.id);
        if (!g) return [];
        // CLS is kept ×1000, so its edges, marker and bounds are too.
        const scale = v.id === "cls" ? 1000 : 1;
        const edges = g.edges ?? [];
        const last = edges[edges.length - 1];
        const bands = [{ upTo: v.good * scale, label: "Good", tone: "good" as const }, { upTo: v.poor * scale, label: "Needs work", tone: "fair" as const },
          { upTo: Math.max(last ?? 1.5 * v.poor * scale, v.poor * scale), label: "Poor", tone: "poor" as const }];
        const value = vitalValue(g);
        return [<div key={v.id} className="dk-mspread"><p>{v.name} <span className="dk-muted">{value === undefined ? "" : rating(v.id, value)}</span></p>
          <Histogram buckets={sumBuckets(g.hours, edges.length + 1)} edges={edges} bands={bands} format={v.id === "cls" ? (x) => (x / 1000).toFixed(2) : undefined}
            marker={g.p75Ms !== undefined && g.p75Ms !== null ? { value: g.p75Ms, label: "P75" } : undefined} height={64} /></div>];
      });
      const jsErrors = pageErrors.reduce((a, x) => a + x.count, 0);
      body = <>
        <Section title="How page loads spread" caption="Shaded: good, needs work, poor">{spreads.length ? spreads : <p className="dk-empty">No timings yet. They arrive with browser capture on, after a page finishes loading.</p>}</Section>
        <Section title="JS errors" caption={jsErrors ? `${count(jsErrors)} on this page in ${words}` : undefined}>{pageErrors.length ? <ul className="dk-mrecent">{pageErrors.map(({ group: g, count: n }) => {
          const { cls, message } = exceptionParts(g.label);
          return <li key={g.key}><button type="button" className="dk-mrecent-row" aria-label={`Show ${cls} in Exceptions`} onClick={() => p.showGroup("exceptions", site, g.key)}>
            <span className={n > 1 ? "dk-bad" : undefined}>{n > 1 ? `${count(n)}×` : ""}</span><span className="dk-mono">{cls}</span><span className="dk-mpath">{message}</span><span /></button></li>;
        })}</ul> : <p className="dk-empty">No JS errors on this page in {words}.</p>}</Section>
        <Section title="Recent page loads" extra={live ? <LiveTag /> : undefined}>{recentRows(`No loads of this page in ${words}.`)}</Section>
      </>;
      copy = () => pageMarkdown(group, p.domain, hours, vitals, pageErrors);
      break;
    }
  }
  const sampleId = traceId(group.sample);
  const action = sampleId && tab !== "jobs" ? <Button size="small" onClick={() => p.openTrace(sampleId, site)}>{tab === "exceptions" ? "Open latest trace" : "Open in Requests"}</Button> : null;
  const { message } = tab === "exceptions" ? exceptionParts(group.label) : { message: "" };
  void message;
  return (
    <aside className="dk-mpanel" aria-labelledby="dk-mpanel-title">
      <header className="dk-mpanel-head">
        <GroupHeading tab={tab} g={group} showSite={p.showSite} titleId="dk-mpanel-title" />
        <Button size="small" variant="quiet" onClick={p.close}>Close</Button>
      </header>
      <div className="dk-mpanel-actions">{action}<CopyButton words="Copy as Markdown" copiedNote="Copied as Markdown" text={() => copy()} /></div>
      <div className="dk-mstats">{stats}</div>
      {finding}
      {body}
    </aside>
  );
}
