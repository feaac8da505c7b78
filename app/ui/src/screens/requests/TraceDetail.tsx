// One request in full: its head, where its time went, and its tabs.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../client/core";
import { SECRET } from "../../client/format";
import { useClient, useWyvel } from "../../client/react";
import { Button } from "../../controls/Button";
import { CopyButton } from "../../controls/CopyButton";
import { Lamp } from "../../controls/Lamp";
import { Waiting } from "../../controls/Waiting";
import { TimeSplitBar } from "../../controls/charts/TimingCharts";
import { monitorHref, siteHref } from "../../place";
import { useGo } from "../../placeHooks";
import { ms } from "../monitor/format";
import { Tabs } from "../../controls/Tabs";
import { traceMarkdown } from "../monitor/markdown";
import { ExplainPanel, useExplain } from "../dumps/ExplainPanel";
import { curlOf, maskedNote, whenWords, type Recorded } from "./requestRows";
import {
  bytes, canonicalParts, dumpsForQueries, eventItems, exceptionsOf, frameRows, logfmt, MASKED, queryGroups, sqlWithValues, bindingsOf, suggestFix, timeSplit, valuesLine,
  type Dump, type EventGroup, type Trace,
} from "./traceModel";
import { Timeline } from "./Timeline";
import { keepDraft, requestFromRecorded } from "../calls/drafts";

export const TRACE_TABS = ["request", "response", "timeline", "queries", "events", "exception", "canonical"] as const;
export type TraceTab = (typeof TRACE_TABS)[number];
const TAB_WORDS: Record<TraceTab, string> = { request: "Request", response: "Response", timeline: "Timeline", queries: "Queries", events: "Events", exception: "Exception", canonical: "Canonical" };
const statusClass = (s: number) => (s >= 500 ? "dk-bad" : s >= 400 ? "dk-warn-text" : undefined);

export function TraceDetail({ id, saved, tab, setTab }: { id: string; saved: boolean; tab: TraceTab; setTab: (t: TraceTab) => void }) {
  const client = useClient();
  const go = useGo();
  const [recorded, setRecorded] = useState<Recorded | null | undefined>(saved ? null : undefined);
  const [trace, setTrace] = useState<Trace | null | undefined>(undefined);
  const [note, setNote] = useState<string | undefined>();
  const masked = useRef<Promise<Trace> | null>(null);
  const readTrace = () => client.monitorTrace(id).then((t) => {
    setTrace(t as Trace);
    masked.current = client.monitorTrace(id, { masked: true }).then((m) => m as Trace);
    masked.current.catch(() => {});
  }, (e) => { setTrace((t) => t ?? null); setNote(errorText(e)); });
  useEffect(() => {
    if (!saved) void client.request(id).then((r) => setRecorded(r as Recorded), () => setRecorded(null));
    void readTrace();
    return client.onEvent((e) => { if (e.type === "trace" && String((e as { id?: unknown }).id) === id) void readTrace(); });
  }, [client, id, saved]); // eslint-disable-line react-hooks/exhaustive-deps

  if (recorded === undefined || trace === undefined) return <Waiting />;
  if (!recorded && !trace) return <p className="dk-empty">{note ?? "Quenlo no longer keeps this request."} Choose another request in the list.</p>;
  const method = recorded?.method ?? trace!.method;
  const path = recorded?.uri ?? trace!.path;
  const status = recorded?.status ?? trace!.status;
  const duration = recorded?.durationMs ?? trace!.durationMs;
  const site = recorded?.site ?? trace!.site;
  const shared = recorded ? recorded.via === "tunnel" : !!trace!.shared;
  const ip = recorded?.clientIp ?? trace?.clientIp;
  const available = TRACE_TABS.filter((t) => trace || t === "request" || t === "response");
  const shownTab = available.includes(tab) ? tab : "request";
  const queries = trace ? queryGroups(trace).reduce((a, g) => a + g.count, 0) : 0;
  const thrown = trace ? exceptionsOf(trace).length : 0;
  const came = ip ? `from ${ip}${shared ? " through the tunnel" : ""}` : "";
  return (
    <div className="dk-trace">
      <header className="dk-trace-head">
        <h2 className="dk-title-sm"><span className="dk-mono">{method} {path}</span> <span className={statusClass(status)}>{status}</span> <span className="dk-muted">in {ms(duration)}</span></h2>
        <p className="dk-muted">
          <span className="dk-mono">{site}.test</span>
          {ip && <> · From {ip}{shared ? " through the tunnel" : ""}</>}
          {" · "}{saved && trace ? `Saved ${whenWords(trace.startedMs)}` : "Live"}
          {shared && <> · <Lamp tone="shared" size={6} announce={false} /> Shared</>}
        </p>
        {trace ? <TimeSplitBar split={timeSplit(trace)} labelled /> : note && <p className="dk-muted">{note}</p>}
        <div className="dk-trace-actions">
          {recorded && <Button size="small" onClick={() => go(siteHref(recorded.site, "calls", { draft: keepDraft(recorded.site, requestFromRecorded({ method: recorded.method, path: recorded.uri, headers: recorded.requestHeaders ?? [], body: recorded.requestBody?.text })) }))}>Open as call</Button>}
          {recorded && <CopyButton words="Copy as cURL" text={curlOf(recorded)} />}
          {trace && <CopyButton words="Copy as Markdown" copiedNote="Copied as Markdown" text={() => (masked.current ?? client.monitorTrace(id, { masked: true }).then((m) => m as Trace)).then((m) => traceMarkdown(m, `${site}.test`))} />}
        </div>
      </header>
      <Tabs className="dk-mtabs" label="Request detail" value={shownTab} onChange={setTab} tabs={available.map((t) => ({
        value: t, label: TAB_WORDS[t],
        note: t === "queries" && queries > 0 ? <span className="dk-count"> {queries}</span> : t === "exception" && thrown > 0 ? <span className="dk-bad" aria-label={thrown === 1 ? ", has one" : `, has ${thrown}`}> ●</span> : undefined,
      }))} />
      <div className="dk-trace-panel" role="tabpanel">
        {shownTab === "request" || shownTab === "response" ? <HttpTab which={shownTab} recorded={recorded ?? undefined} trace={trace ?? undefined} />
          : shownTab === "timeline" ? <Timeline trace={trace!} />
          : shownTab === "queries" ? <QueriesTab trace={trace!} live={!saved} />
          : shownTab === "events" ? <EventsTab trace={trace!} came={came} />
          : shownTab === "exception" ? <ExceptionTab trace={trace!} />
          : <CanonicalTab trace={trace!} saved={saved} />}
      </div>
    </div>
  );
}

function HttpTab({ which, recorded, trace }: { which: "request" | "response"; recorded?: Recorded; trace?: Trace }) {
  const hide = useWyvel((s) => s.preferences.hideSecrets);
  const [shown, setShown] = useState<Set<number>>(new Set());
  const headers = (recorded ? (which === "request" ? recorded.requestHeaders : recorded.responseHeaders) : which === "request" ? trace?.http?.requestHeaders : trace?.http?.responseHeaders) ?? [];
  const body = recorded ? (which === "request" ? recorded.requestBody : recorded.responseBody)
    : { text: (which === "request" ? trace?.http?.requestBody : trace?.http?.responseBody) ?? undefined, size: (which === "request" ? trace?.http?.requestSize : trace?.http?.responseSize) ?? 0,
        truncated: which === "request" ? trace?.http?.requestTruncated : trace?.http?.responseTruncated };
  const masked = headers.filter(([, v]) => v === MASKED).map(([n]) => n);
  const type = headers.find(([n]) => n.toLowerCase() === "content-type")?.[1] ?? "";
  let text = body?.text;
  if (text && type.includes("json")) try { text = JSON.stringify(JSON.parse(text), null, 2); } catch { /* shown as it came */ }
  return (
    <div className="dk-http">
      <dl className="dk-headers">{headers.map(([n, v], i) => (
        <div key={i}><dt className="dk-mono">{n}</dt><dd className={`dk-mono selectable${v === MASKED ? " dk-muted" : ""}`}>
          {hide && SECRET.test(n) && v !== MASKED && !shown.has(i) ? <>•••••••••••• hidden</> : v}
          {hide && SECRET.test(n) && v !== MASKED && <Button size="small" variant="quiet" onClick={() => setShown((s) => { const x = new Set(s); if (x.has(i)) x.delete(i); else x.add(i); return x; })}>{shown.has(i) ? "Hide" : "Show"}</Button>}
        </dd></div>))}</dl>
      {masked.length > 0 && <p className="dk-note dk-muted">🔒 {maskedNote(masked)}</p>}
      <h3 className="dk-title-sm">Body{(body?.size ?? 0) > 0 && <span className="dk-muted"> ({bytes(body!.size)}{body!.truncated ? ", first 1 MB shown" : ""})</span>}</h3>
      {text ? <pre className="dk-mcode selectable">{text}</pre> : <p className="dk-muted">{(body?.size ?? 0) > 0 ? "Binary or streamed body, not shown." : "No body."}</p>}
    </div>
  );
}

function QueriesTab({ trace, live }: { trace: Trace; live: boolean }) {
  const client = useClient();
  const [dumps, setDumps] = useState<Dump[]>([]);
  useEffect(() => { if (live) void client.requestCaused(String(trace.id)).then((a) => setDumps(Array.isArray(a) ? (a as Dump[]) : []), () => setDumps([])); }, [client, trace.id, live]);
  const groups = queryGroups(trace);
  const [open, setOpen] = useState<Set<string>>(() => new Set(groups[0]?.nPlusOne ? [groups[0].key] : []));
  const explain = useExplain();
  const all = groups.flatMap((g) => g.events);
  const paired = dumpsForQueries(all, dumps);
  if (!groups.length) {
    const http = (trace.executions ?? []).some((x) => x.source !== "browser" && (x.events ?? []).some((e) => e.kind === "http"));
    return <p className="dk-empty">{http ? `No queries ran. ${trace.site}.test gets its data over HTTP; those calls are in Events.` : "No queries ran for this request."}</p>;
  }
  const runs = all.length;
  const total = groups.reduce((a, g) => a + g.totalMs, 0);
  const n1 = groups.filter((g) => g.nPlusOne).length;
  const dup = groups.filter((g) => g.duplicate).length;
  const found = [n1 ? `${n1} N+1` : "", dup ? `${dup} ${dup === 1 ? "duplicate" : "duplicates"}` : ""].filter(Boolean).join(" and ");
  return (
    <div className="dk-queries">
      <p>{runs} {runs === 1 ? "query" : "queries"} in {ms(total)}, in {groups.length} {groups.length === 1 ? "shape" : "shapes"}.{found && ` Quenlo found ${found}.`}</p>
      <ul>{groups.map((g) => {
        const isOpen = open.has(g.key);
        const dump = paired.get(g.events[0]);
        const before = g.nPlusOne?.source ? groups.find((x) => x.key === g.nPlusOne!.source)?.sql : undefined;
        const fix = g.nPlusOne ? suggestFix(trace.framework, before, g.sql) : undefined;
        const values = valuesLine(g.events);
        return (
          <li key={g.key} className={`dk-qshape${g.nPlusOne ? " n1" : ""}`}>
            <button type="button" className="dk-qtoggle" aria-expanded={isOpen} aria-label={`${g.count} ${g.count === 1 ? "run" : "runs"} of ${g.sql}, ${isOpen ? "hide" : "show"} details`}
              onClick={() => setOpen((s) => { const x = new Set(s); if (x.has(g.key)) x.delete(g.key); else x.add(g.key); return x; })}>{isOpen ? "▾" : "▸"}{g.count > 1 && ` ×${g.count}`}</button>
            <div className="dk-qmain">
              <code className="dk-mono selectable">{g.count === 1 && bindingsOf(g.events[0]) ? sqlWithValues(g.sql, bindingsOf(g.events[0])!) : g.sql}</code>
              <div className="dk-qbadges">
                {g.nPlusOne && <span className="dk-mbadge warn" data-finding="nPlusOne">N+1: {g.nPlusOne.count} queries{before ? ` after ${before}` : ""}</span>}
                {g.duplicate && <span className="dk-mbadge warn" data-finding="duplicate">Duplicate: {g.duplicate.count} more with the same values</span>}
              </div>
              <p className="dk-muted">{g.where.map((w) => <span key={w} className="dk-mono">{w} </span>)}{ms(g.totalMs)}{g.count > 1 && `, avg ${ms(g.avgMs)}, max ${ms(g.maxMs)}`}</p>
              {dump && (dump.explainable ? <Button size="small" onClick={() => explain.toggle(dump.id)}>{explain.words(dump.id)}</Button> : dump.explainNote && <span className="dk-muted">{dump.explainNote}</span>)}
              {isOpen && (
                <div className="dk-qopen">
                  {values && <p><span className="dk-strong">Values</span> <span className="dk-mono">{values}</span></p>}
                  {fix && <p>{fix.note.replace(/:$/, ".")} <code className="dk-mono">{fix.code}</code> <CopyButton words="Copy fix" text={fix.code} /></p>}
                  {!values && !g.nPlusOne && !(dump && explain.view(dump.id)) && <p className="dk-muted">No values: this query takes none.</p>}
                </div>
              )}
              {dump && <ExplainPanel view={explain.view(dump.id)} again={() => explain.ask(dump.id)} />}
            </div>
          </li>
        );
      })}</ul>
    </div>
  );
}

const FILTERS: [EventGroup | "all", string][] = [["all", "All"], ["logs", "Logs"], ["dumps", "Dumps"], ["mail", "Mail"], ["http", "Outgoing HTTP"], ["cache", "Cache"], ["jobs", "Jobs"], ["browser", "Browser"]];
function EventsTab({ trace, came }: { trace: Trace; came: string }) {
  const [filter, setFilter] = useState<EventGroup | "all">("all");
  const items = eventItems(trace, came);
  const counts = new Map<string, number>();
  for (const i of items) counts.set(i.group, (counts.get(i.group) ?? 0) + 1);
  const shown = items.filter((i) => filter === "all" || i.group === filter || i.group === "request");
  const side = (s: "server" | "browser") => shown.filter((i) => i.side === s);
  const section = (s: "server" | "browser", title: string) => {
    const list = side(s);
    if (!list.length || (filter !== "all" && !list.some((i) => i.group !== "request"))) return null;
    return <section><h3 className="dk-title-sm">{title}</h3><ul className="dk-events">{list.map((i) => (
      <li key={i.key} className={i.bad ? "bad" : undefined}><span className="dk-mono dk-muted">+{ms(i.atMs)}</span><span className="dk-tag">{i.label}</span><span className="selectable">{i.text}</span>
        {i.where && <span className="dk-mono dk-muted">{i.where}</span>}{i.durationMs !== undefined && <span className="dk-muted">{ms(i.durationMs)}</span>}</li>))}</ul></section>;
  };
  const server = section("server", "Server"), browser = section("browser", "Browser");
  return (
    <div>
      <span className="dk-segments" role="radiogroup" aria-label="Events">{FILTERS.filter(([k]) => k === "all" || counts.get(k)).map(([k, l]) => (
        <button key={k} type="button" role="radio" aria-checked={filter === k} className={`dk-chip${filter === k ? " on" : ""}`} onClick={() => setFilter(k)}>{l} <span className="dk-count">{k === "all" ? items.length : counts.get(k)}</span></button>))}</span>
      {server || browser ? <>{server}{browser}</> : <p className="dk-empty">Nothing of this kind happened.</p>}
    </div>
  );
}

function ExceptionTab({ trace }: { trace: Trace }) {
  const go = useGo();
  const list = exceptionsOf(trace);
  if (!list.length) return <p className="dk-empty">{trace.status >= 500 ? `No exception was reported, but this request answered ${trace.status}. Logs may say why.` : `No exception. This request answered ${trace.status}.`}</p>;
  return <div>{list.map((x) => (
    <section key={x.key} className="dk-thrown">
      <h3 className="dk-title-sm"><Lamp tone="failed" size={8} announce={false} /> <span className="dk-mono">{x.cls}</span></h3>
      {x.message && <p className="selectable">{x.message}</p>}
      <p className="dk-muted">{x.side === "server" ? `Backend${trace.framework ? `, ${trace.framework}` : ""}, ${ms(x.atMs)} into the request.` : `Browser, ${ms(x.atMs)} after navigation.`}</p>
      <div className="dk-trace-actions">
        {x.frames.length > 0 && <CopyButton words="Copy trace" text={[`${x.cls}: ${x.message}`, ...x.frames.map((f) => `  at ${f.function ?? ""} (${f.file}:${f.line})`)].join("\n")} />}
        {x.group && <Button size="small" onClick={() => go(monitorHref({ tab: "exceptions", group: x.group, site: trace.site }))}>See it in Monitor</Button>}
      </div>
      <ol className="dk-mframes">{frameRows(x.frames).map((r, i) => "frame" in r
        ? <li key={i} className={`app${r.first ? " first" : ""}`}><span className="dk-mono">{r.frame.file}:{r.frame.line}</span> {r.frame.function}</li>
        : <li key={r.key}><details><summary>{r.label}</summary><ol>{r.frames.map((f, j) => <li key={j} className="dk-muted"><span className="dk-mono">{f.file}:{f.line}</span> {f.function}</li>)}</ol></details></li>)}</ol>
    </section>))}</div>;
}

function CanonicalTab({ trace, saved }: { trace: Trace; saved: boolean }) {
  const go = useGo();
  const fields = trace.fields ?? {};
  if (!Object.keys(fields).length) return <p className="dk-empty">This request has no canonical line yet.</p>;
  const parts = canonicalParts(fields, saved);
  return (
    <div className="dk-canonical-tab">
      <p>The request's canonical line: one line with everything it did.</p>
      <div className="dk-trace-actions"><CopyButton words="Copy line" text={logfmt(fields)} /><CopyButton words="Copy as JSON" text={JSON.stringify(fields, null, 2)} /></div>
      <p className="dk-canonical-stream dk-mono selectable">{parts.map((p) => <span key={p.key} className={p.tone}><span className="k">{p.key}</span>=<span className="v">{p.value}</span> </span>)}</p>
      <table className="dk-ctable"><thead><tr><th>Field</th><th>Value</th></tr></thead><tbody>
        {parts.map((p) => <tr key={p.key}><td className="dk-mono">{p.key}{p.key.startsWith("app.") && <span className="dk-muted"> set by your app</span>}</td><td className={`dk-mono ${p.tone ?? ""}`}>{p.value}</td></tr>)}
      </tbody></table>
      <button type="button" className="dk-link-btn" onClick={() => go(monitorHref({ tab: "canonical" }))}>Every site's canonical log, in Monitor</button>
    </div>
  );
}
