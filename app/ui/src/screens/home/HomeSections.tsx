// Home's sections below the site table: every site's day as one chart, what runs now, each site's
// last hour, the front end's vitals and the live tail of the canonical log.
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
import { count, type MonitorGroup } from "../monitor/format";
import {
  barHeights, dayHourStarts, vitalsByPage, errorBarsName, frontEndRows, lastHourRows, requestBarsName, runningRows, tailHref, tailParts, uptimeOf, uptimeWords,
  type HomeService,
} from "./homeSections";

export const SiteStatusMix = ({ hours }: { hours: StatusHour[] }) => <StatusMix hours={hours} compact />;

function Head({ id, title, extra, links }: { id: string; title: string; extra?: ReactNode; links?: ReactNode }) {
  return <header className="dk-home-head"><h2 id={id} className="dk-title-sm">{title}</h2>{extra && <span className="dk-muted">{extra}</span>}{links}</header>;
}

export function AllSitesDay({ hours, errors }: { hours: number[]; errors: number[] }) {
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

export function RunningNowSection({ sites, services, visible }: { sites: Site[]; services: HomeService[]; visible: boolean }) {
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

export function LastHour({ visible }: { visible: boolean }) {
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

export function FrontEnd({ pages, visible, domainOf }: { pages: MonitorGroup[]; visible: boolean; domainOf: (s: string) => string }) {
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

export function CanonicalTail({ visible }: { visible: boolean }) {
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
