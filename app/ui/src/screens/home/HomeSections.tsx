// Home below its tiles and needs: every site's day as one chart and its table, what runs now and the
// slowest routes, each site's last hour, what was just caught, the front end's vitals, the live tail
// of the canonical log and the Monitor's history.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useFrameBatch } from "../../client/hooks";
import { useClient, useWyvel } from "../../client/react";
import type { Site } from "../../client/state";
import { AreaChart, StatusMix } from "../../controls/charts/HourCharts";
import type { StatusHour } from "../../controls/charts/chartKit";
import { Key } from "../../controls/charts/chartParts";
import { VitalGauge } from "../../controls/charts/TimingCharts";
import { Lamp } from "../../controls/Lamp";
import { OPEN_RUNNING } from "../../controls/RunningNow";
import { monitorHref } from "../../place";
import { lineTitle, type CanonicalFields } from "../monitor/canonical";
import { agoWords, count, ms, percent, SLOW_MS, type MonitorGroup, type MonitorUsage } from "../monitor/format";
import { backTo, holdsHistory, sizeLabel, usedMb } from "../settings/monitorSizes";
import { daysLabel } from "../../client/format";
import { Sparkline } from "../../controls/charts/Sparkline";
import { SHOWN, siteWhy, sumHours, type MonitorOverview } from "./homeNeeds";
import {
  barHeights, dayHourStarts, vitalsByPage, errorBarsName, frontEndRows, lastHourRows, requestBarsName, runningRows, tailHref, tailParts, uptimeOf, uptimeWords,
  type HomeDump, type HomeService,
} from "./homeSections";

const SiteStatusMix = ({ hours }: { hours: StatusHour[] }) => <StatusMix hours={hours} compact />;

function Head({ id, title, extra, links }: { id: string; title: string; extra?: ReactNode; links?: ReactNode }) {
  return <header className="dk-home-head"><h2 id={id} className="dk-title-sm">{title}</h2>{extra && <span className="dk-muted">{extra}</span>}{links}</header>;
}

function AllSitesDay({ hours, errors }: { hours: number[]; errors: number[] }) {
  const requests = hours.reduce((a, b) => a + b, 0);
  const failed = errors.reduce((a, b) => a + b, 0);
  const some = failed > 0;
  return (
    <section className="dk-home-section" aria-labelledby="home-all">
      <Head id="home-all" title="All sites, last 24 hours"
        extra={`${count(requests)} ${requests === 1 ? "request" : "requests"} and ${count(failed)} ${failed === 1 ? "server error" : "server errors"}`}
        links={<a className="dk-link" href={`#${monitorHref({})}`}>Monitor</a>} />
      <AreaChart values={hours} hourMs={dayHourStarts()} height={96} errors={some ? errors : undefined} />
      <Key items={[{ label: "Requests an hour", color: "var(--dk-viz-q4)" }, ...(some ? [{ label: "Server errors an hour, on their own scale below", color: "var(--dk-viz-s5)" }] : [])]} />
    </section>
  );
}

function RunningNowSection({ sites, services, visible }: { sites: Site[]; services: HomeService[]; visible: boolean }) {
  const client = useClient();
  const runningCount = useWyvel((s) => s.runningCount);
  const [uptimes, setUptimes] = useState<Map<string, number>>(new Map());
  useEffect(() => {
    if (!visible) return;
    let on = true;
    const read = () => void client.running().then((a) => {
      if (!on || !Array.isArray(a)) return;
      setUptimes(new Map((a as { id: string; uptimeSecs: number }[]).map((r) => [r.id, r.uptimeSecs])));
    }, () => {});
    read();
    const t = setInterval(read, 60_000);
    return () => { on = false; clearInterval(t); };
  }, [client, visible, runningCount]);
  const rows = runningRows(sites, services);
  return (
    <section className="dk-home-section" aria-labelledby="home-running">
      <Head id="home-running" title="Running now"
        links={<button type="button" className="dk-link-btn dk-home-headlink" onClick={() => window.dispatchEvent(new Event(OPEN_RUNNING))}>Everything running</button>} />
      {!rows.length ? <p className="dk-empty">Nothing is shared or running a server right now. Every site still answers at its .test address.</p> : (
        <ul className="dk-home-list">
          {rows.map((r) => {
            const up = uptimeOf(r, uptimes);
            return (
              <li key={r.key}><a href={`#${r.href}`}>
                <Lamp tone={r.tone} size={7} />
                <span className="dk-home-list-main"><span className="dk-mono dk-strong">{r.title}</span>
                  <span className="dk-muted">{r.cable && <svg className="dk-home-cable" width={16} height={8} viewBox="0 0 16 8" aria-hidden="true"><path d="M1 4h4c2 0 2-3 4-3s2 3 4 3h2" fill="none" stroke="currentColor" strokeWidth={1.3} strokeLinecap="round" /></svg>}{r.detail}</span></span>
                {up !== undefined && <span className="dk-muted tnum">{uptimeWords(up)}</span>}
              </a></li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

function Bars({ values, label, lit }: { values: number[]; label?: string; lit?: (v: number) => boolean }) {
  const h = barHeights(values);
  return (
    <span className="dk-home-bars" role={label ? "img" : undefined} aria-label={label} aria-hidden={label ? undefined : true}>
      {h.map((x, i) => <span key={i} className={lit ? (lit(values[i]) ? "bad" : "off") : undefined} style={{ height: `${x * 100}%` }} />)}
    </span>
  );
}

function LastHour({ visible }: { visible: boolean }) {
  const client = useClient();
  const [answer, setAnswer] = useState<unknown>();
  useEffect(() => {
    if (!visible) return;
    let on = true;
    const read = () => void client.sitesHour().then((a) => on && setAnswer((old: unknown) => (JSON.stringify(old) === JSON.stringify(a) ? old : a)), () => {});
    read();
    const t = setInterval(read, 30_000);
    return () => { on = false; clearInterval(t); };
  }, [client, visible]);
  const rows = lastHourRows(answer);
  if (!rows.length) return null;
  return (
    <section className="dk-home-section" aria-labelledby="home-hour">
      <Head id="home-hour" title="Last hour" links={<a className="dk-link" href="#/requests">Requests</a>} />
      <ul className="dk-home-list">
        {rows.map(({ site, domain, stats }) => (
          <li key={site}><a href={`#/site/${encodeURIComponent(site)}/requests`}>
            <span className="dk-mono dk-strong dk-home-list-main">{domain}</span>
            <span className="dk-home-hour-cell"><span className="tnum">{count(stats.requestsHour)} {stats.requestsHour === 1 ? "request" : "requests"}</span><Bars values={stats.requests5m} label={requestBarsName(stats.requests5m)} /></span>
            <span className="dk-home-hour-cell">
              {stats.errorsHour > 0 ? <span className="tnum dk-home-errs"><Lamp tone="failed" size={6} announce={false} />{count(stats.errorsHour)} {stats.errorsHour === 1 ? "error" : "errors"}</span> : <span className="dk-muted">No errors</span>}
              <Bars values={stats.errors5m} label={stats.errorsHour > 0 ? errorBarsName(stats.errors5m) : undefined} lit={(v) => v > 0} />
            </span>
          </a></li>
        ))}
      </ul>
      <p className="dk-muted dk-home-foot">Sites with no requests in the last hour aren't listed.</p>
    </section>
  );
}

function FrontEnd({ pages, visible, domainOf }: { pages: MonitorGroup[]; visible: boolean; domainOf: (s: string) => string }) {
  const client = useClient();
  const [vitals, setVitals] = useState<Map<string, number>>(new Map());
  // Read again with each overview that changes its pages.
  useEffect(() => {
    if (!visible) return;
    let on = true;
    void client.monitorGroups("vital", undefined, 24, 500).then((a) => on && setVitals(vitalsByPage(a)), () => {});
    return () => { on = false; };
  }, [client, visible, pages]);
  const rows = frontEndRows(pages, vitals);
  if (!rows.length) return null;
  return (
    <section className="dk-home-section" aria-labelledby="home-front">
      <Head id="home-front" title="Front end" extra="Today, P75" links={<a className="dk-link" href={`#${monitorHref({ tab: "pages" })}`}>Pages</a>} />
      <table className="dk-home-vitals">
        <thead><tr><th scope="col">Page</th><th scope="col">LCP</th><th scope="col">INP</th><th scope="col">CLS</th><th scope="col">JS errors</th></tr></thead>
        <tbody>
          {rows.map((r) => (
            <tr key={`${r.group.site}|${r.group.key}`}>
              <td><a className="dk-home-site" href={`#${r.href}`}><span className="dk-mono dk-strong">{r.group.label}</span><span className="dk-muted">{domainOf(r.group.site)}</span></a></td>
              <td><VitalGauge vital="lcp" value={r.lcp} /></td>
              <td><VitalGauge vital="inp" value={r.inp} /></td>
              <td><VitalGauge vital="cls" value={r.cls} /></td>
              <td className={`tnum${r.group.failed > 0 ? " dk-bad" : ""}`}>{count(r.group.failed)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}

const TAIL = 5;
interface TailLine { seq: number; fields: CanonicalFields; fresh: boolean }
let tailSeq = 0;

function CanonicalTail({ visible }: { visible: boolean }) {
  const client = useClient();
  const [lines, setLines] = useState<TailLine[]>([]);
  const answered = useRef(false);
  const early = useRef<CanonicalFields[]>([]);
  // Lines that came before the first answer join it without animation; later ones stream in.
  const batch = useFrameBatch<CanonicalFields>((items) => setLines((l) => [...l, ...items.map((fields) => ({ seq: ++tailSeq, fields, fresh: true }))].slice(-TAIL)));
  useEffect(() => {
    if (!visible) return;
    let on = true;
    answered.current = false;
    early.current = [];
    void client.monitorCanonical("", undefined, undefined, TAIL).then((a) => {
      if (!on) return;
      const got = (Array.isArray(a) ? (a as CanonicalFields[]) : []).slice().reverse();
      setLines([...got, ...early.current].slice(-TAIL).map((fields) => ({ seq: ++tailSeq, fields, fresh: false })));
      answered.current = true;
    }, () => { answered.current = true; });
    const off = client.onEvent((e) => {
      if (e.type !== "canonical") return;
      const f = (e as unknown as { fields?: CanonicalFields }).fields;
      if (!f) return;
      if (answered.current) batch.push(f); else early.current.push(f);
    });
    return () => { on = false; off(); };
  }, [client, visible, batch]);
  if (!lines.length) return null;
  return (
    <section className="dk-home-section" aria-labelledby="home-tail">
      <Head id="home-tail" title="Canonical log" extra={<span className="dk-home-live"><Lamp tone="running" size={6} announce={false} /> Live</span>}
        links={<a className="dk-link" href={`#${monitorHref({ tab: "canonical" })}`}>Open canonical log</a>} />
      <ol className="dk-home-tail">
        {lines.map((l) => (
          <li key={l.seq} className={l.fresh ? "fresh" : undefined}><a href={`#${tailHref(l.fields)}`} title={`Open ${lineTitle(l.fields)}`} className="dk-mono">
            {tailParts(l.fields).map((p) => <span key={p.key} className={p.tone ? `dk-tail-${p.tone}` : undefined}><span className="dk-muted">{p.key}=</span>{p.value} </span>)}
          </a></li>
        ))}
      </ol>
    </section>
  );
}

type Mail = { id: string; subject?: string; to?: string; inbox?: string; receivedAt?: string };
interface LowerProps {
  overview?: MonitorOverview; sites: Site[]; services: HomeService[]; visible: boolean; hours: number[]; domainOf: (s: string) => string;
  dumps: HomeDump[]; mail: Mail[]; unavailable: boolean; usage?: MonitorUsage & { keepDays?: number };
}

export function HomeLower({ overview: o, sites, services, visible, hours, domainOf, dumps, mail, unavailable, usage }: LowerProps) {
  return (
    <>
      {o && o.sites.length > 0 && sites.length > 0 && <AllSitesDay hours={hours} errors={sumHours(o.sites.map((s) => s.failedHours))} />}
      {o && o.sites.length > 0 && <AcrossSites overview={o} domainOf={domainOf} />}
      <div className="dk-home-columns">
        <div className="dk-home-column">
          <RunningNowSection sites={sites} services={services} visible={visible} />
          {o && o.slowest.length > 0 && <SlowestNow groups={o.slowest} domainOf={domainOf} />}
        </div>
        <div className="dk-home-column">
          <LastHour visible={visible} />
          <JustCaught dumps={dumps} mail={mail} domainOf={domainOf} />
          {o && o.pages.length > 0 && <FrontEnd pages={o.pages} visible={visible} domainOf={domainOf} />}
        </div>
      </div>
      {unavailable ? null : <CanonicalTail visible={visible} />}
      {!unavailable && typeof usage?.saved === "boolean" && <HistoryLine usage={usage} />}
    </>
  );
}

function AcrossSites({ overview, domainOf }: { overview: MonitorOverview; domainOf: (s: string) => string }) {
  const order = { failed: 0, warn: 1, running: 2 } as const;
  const rows = overview.sites.map((s) => ({ s, ...siteWhy(s.site, overview) })).sort((a, b) => order[a.tone] - order[b.tone] || b.s.count - a.s.count);
  return (
    <section className="dk-home-section" aria-labelledby="home-across">
      <header className="dk-home-head"><h2 id="home-across" className="dk-title-sm">Across your sites</h2><span className="dk-muted">Last 24 hours, what needs attention first</span><a className="dk-link" href={`#${monitorHref({})}`}>Monitor</a></header>
      <table className="dk-home-table">
        <thead><tr><th scope="col">Site</th><th scope="col">Requests</th><th scope="col">P95</th><th scope="col">Errors</th><th scope="col">Status mix</th><th scope="col">24 hours</th><th scope="col">Slowest route</th></tr></thead>
        <tbody>
          {rows.map(({ s, tone, why }) => (
            <tr key={s.site}>
              <td><a className="dk-home-site" href={`#/site/${encodeURIComponent(s.site)}/monitor`}><Lamp tone={tone} size={7} /><span><span className="dk-mono dk-strong">{domainOf(s.site)}</span><span className="dk-muted"> {why}</span></span></a></td>
              <td className="tnum">{count(s.count)}</td>
              <td className={`tnum${(s.p95Ms ?? 0) >= SLOW_MS ? " dk-bad" : ""}`}>{ms(s.p95Ms)}</td>
              <td className={`tnum${s.failed > 0 ? " dk-bad" : ""}`}>{s.count ? percent(s.failed / s.count) : "–"}</td>
              <td>{s.statusHours?.length ? <SiteStatusMix hours={s.statusHours} /> : "–"}</td>
              <td><Sparkline values={s.hours} label={`Requests an hour on ${domainOf(s.site)}`} height={26} /></td>
              <td className="dk-mono">{s.slowestRoute ? <>{s.slowestRoute[0]} <span className="dk-muted">{ms(s.slowestRoute[1])}</span></> : "–"}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}

const DUMP_TITLE: Record<string, string> = { dd: "dd()", dump: "dump()", query: "Slow query" };

function JustCaught({ dumps, mail, domainOf }: { dumps: HomeDump[]; mail: { id: string; subject?: string; to?: string; inbox?: string; receivedAt?: string }[]; domainOf: (s: string) => string }) {
  const items = [
    ...dumps.filter((d) => d.kind !== "query" || d.slow).map((d) => ({ key: `d${d.id}`, atMs: d.atMs, title: DUMP_TITLE[d.kind] ?? "Dump", detail: d.file ? `${d.file}:${d.line ?? 0} in ${domainOf(d.site ?? "")}` : `${d.request ?? ""} on ${domainOf(d.site ?? "")}`, href: `/dumps?id=${encodeURIComponent(d.id)}` })),
    ...mail.map((m) => ({ key: `m${m.id}`, atMs: m.receivedAt ? Date.parse(m.receivedAt) : 0, title: m.subject || "(no subject)", detail: `To ${m.to ?? ""}${m.inbox ? ` from ${domainOf(m.inbox)}` : ""}`, href: m.inbox ? `/site/${encodeURIComponent(m.inbox)}/mail?id=${encodeURIComponent(m.id)}` : `/mail?id=${encodeURIComponent(m.id)}` })),
  ].sort((a, b) => b.atMs - a.atMs).slice(0, 4);
  const seen = useRef(new Set<string>());
  if (!items.length) return null;
  return (
    <section className="dk-home-section" aria-labelledby="home-caught">
      <header className="dk-home-head"><h2 id="home-caught" className="dk-title-sm">Just caught</h2><a className="dk-link" href="#/mail">Mail</a><a className="dk-link" href="#/dumps">Dumps</a></header>
      <ul className="dk-caught">
        {items.map((i) => { const fresh = !seen.current.has(i.key); seen.current.add(i.key); return (
          <li key={i.key} className={fresh ? "fresh" : undefined}><a href={`#${i.href}`}><span className="dk-strong">{i.title}</span><span className="dk-muted dk-mono">{i.detail}</span><span className="dk-muted">{i.atMs ? agoWords(i.atMs) : ""}</span></a></li>
        ); })}
      </ul>
    </section>
  );
}

// The last hour's slowest routes, each bar against the largest value shown: its P95, or its slowest
// request when too few came for one.
function SlowestNow({ groups, domainOf }: { groups: MonitorGroup[]; domainOf: (s: string) => string }) {
  const shown = groups.slice(0, SHOWN);
  const valueOf = (g: MonitorGroup) => g.p95Ms ?? g.maxMs;
  const most = Math.max(1, ...shown.map(valueOf));
  const someMax = shown.some((g) => g.p95Ms === undefined);
  return (
    <section className="dk-home-section" aria-labelledby="home-slowest">
      <header className="dk-home-head"><h2 id="home-slowest" className="dk-title-sm">Slowest right now</h2>
        <span className="dk-muted">{someMax ? "Last hour, by P95, or the slowest where too few for one" : "Last hour, by P95"}</span>
        <a className="dk-link" href={`#${monitorHref({ tab: "routes" })}`}>Routes</a></header>
      <ul className="dk-slowest">
        {shown.map((g) => (
          <li key={`${g.site}|${g.key}`}>
            <a href={`#${monitorHref({ tab: "routes", group: g.key, site: g.site })}`}>
              <span className="dk-mono">{g.label}</span> <span className="dk-muted">{domainOf(g.site)} · {count(g.count)} {g.count === 1 ? "request" : "requests"}</span>
              <span className="dk-slowest-bars" aria-hidden="true">
                <span className="dk-slowest-p95" style={{ width: `${(valueOf(g) / most) * 100}%` }} />
                <span className="dk-slowest-avg" style={{ width: `${Math.min(1, g.avgMs / most) * 100}%` }} />
              </span>
              <span className={valueOf(g) >= 1000 ? "dk-bad" : undefined} title={g.p95Ms === undefined ? "The slowest request; too few for a P95" : undefined}>{ms(valueOf(g))}</span>
            </a>
          </li>
        ))}
      </ul>
      <p className="dk-muted dk-slowest-key"><span className="dk-swatch dk-slowest-avg" /> Average <span className="dk-swatch dk-slowest-p95" /> P95, against the slowest of these.</p>
    </section>
  );
}

function HistoryLine({ usage }: { usage: MonitorUsage & { keepDays?: number } }) {
  const max = sizeLabel(usage.maxBytes ? Math.round(usage.maxBytes / 1_048_576) : 1024);
  const words = !usage.saved ? "Monitor history isn't being saved. It keeps what it sees while Quenlo runs; Settings › Monitor says why."
    : holdsHistory(usage) ? `Monitor history ${usedMb(usage.usage?.bytes)} MB of ${max}, back to ${backTo(usage.usage!.oldestMs!)}.`
    : `Monitor history is empty. It keeps up to ${daysLabel(usage.keepDays ?? 7)} or ${max}; Settings › Monitor changes that.`;
  return <p className="dk-home-history"><a className="dk-link" href="#/settings?section=monitor">{words}</a></p>;
}
