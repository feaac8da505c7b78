// Home: what needs a look across the whole system, then how every site did over the last 24 hours,
// what was just caught and how much Monitor history the daemon holds.
import { lazy, Suspense, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { usePageVisible } from "../../client/hooks";
import { useClient, useLoaded, useWyvel } from "../../client/react";
import { Button } from "../../controls/Button";
import { Lamp } from "../../controls/Lamp";
import { siteLamp } from "../../controls/sites";
import { StatTiles } from "../../controls/StatTiles";
import { Sparkline } from "../../controls/charts/Sparkline";
import { Waiting } from "../../controls/Waiting";
import { monitorHref } from "../../place";
import { agoWords, count, ms, percent, SLOW_MS, type MonitorGroup, type MonitorUsage } from "../monitor/format";
import { backTo, holdsHistory, sizeLabel, usedMb } from "../settings/monitorSizes";
import { daysLabel } from "../../client/format";
import { homeNeeds, nPlusOneFound, overviewOf, routeKey, siteWhy, sumHours, type MonitorOverview, type Need, type NPlusOneFound, type SiteCheck } from "./homeNeeds";
import type { Trace } from "../requests/traceModel";
import type { TraceSummary } from "../monitor/format";
import { Icon } from "@quenlo/icons";
import { OPEN_NOTIFICATIONS } from "../../shell/notifications";
import { UpdateButton } from "../../shell/UpdateButton";
import { useUpdateStatus } from "../../shell/updates";
// The sections under the tiles and needs load after the first draw, with their charts.
const sections = () => import("./HomeSections");
const AllSitesDay = lazy(() => sections().then((m) => ({ default: m.AllSitesDay })));
const CanonicalTail = lazy(() => sections().then((m) => ({ default: m.CanonicalTail })));
const FrontEnd = lazy(() => sections().then((m) => ({ default: m.FrontEnd })));
const LastHour = lazy(() => sections().then((m) => ({ default: m.LastHour })));
const RunningNowSection = lazy(() => sections().then((m) => ({ default: m.RunningNowSection })));
const SiteStatusMix = lazy(() => sections().then((m) => ({ default: m.SiteStatusMix })));
const Later = ({ children }: { children: ReactNode }) => <Suspense fallback={null}>{children}</Suspense>;
import type { HomeService } from "./homeSections";
import "./home.css";

const SHOWN = 5;
const same = <T,>(old: T | undefined, next: T): T | undefined => (JSON.stringify(old) === JSON.stringify(next) ? old : next);
interface Dump { id: string; atMs: number; site?: string; request?: string; kind: string; file?: string; line?: number; slow?: boolean }

// The daemon's answer to `ask`, now and every `everyMs` while the window shows; equal answers keep the old object.
function usePoll<T>(ask: () => Promise<unknown>, everyMs: number, on: boolean): { value?: T; failed: boolean } {
  const [value, setValue] = useState<T | undefined>();
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    if (!on) return;
    let live = true;
    const read = () => void ask().then((a) => { if (live) { setValue((old) => same(old, a as T)); setFailed(false); } }, () => live && setFailed(true));
    read();
    const t = setInterval(read, everyMs);
    return () => { live = false; clearInterval(t); };
  }, [on]); // eslint-disable-line react-hooks/exhaustive-deps
  return { value, failed };
}

// Each site's checks as its Overview last found them, asked one site at a time so many sites never
// send every ask at once; the set changes only when a check does.
function useSiteChecks(sites: readonly { id: string }[], on: boolean): Map<string, SiteCheck[]> {
  const client = useClient();
  const [checks, setChecks] = useState<Map<string, SiteCheck[]>>(new Map());
  const ids = sites.map((s) => s.id).join("\n");
  useEffect(() => {
    if (!on || !ids) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout>;
    const round = async () => {
      const found = new Map<string, SiteCheck[]>();
      for (const id of ids.split("\n")) {
        if (!live) return;
        const o = await client.siteOverview(id, { quick: true }).catch(() => undefined) as { checks?: SiteCheck[] } | undefined;
        if (o && Array.isArray(o.checks)) found.set(id, o.checks);
      }
      if (!live) return;
      setChecks((old) => (JSON.stringify([...old]) === JSON.stringify([...found]) ? old : found));
      timer = setTimeout(round, 60_000);
    };
    void round();
    return () => { live = false; clearTimeout(timer); };
  }, [client, ids, on]);
  return checks;
}

// The SQL and caller of the first three N+1 routes, each request's trace read once for the screen's life.
function useNPlusOneFound(list: readonly TraceSummary[] | undefined, on: boolean): Map<string, NPlusOneFound> {
  const client = useClient();
  const read = useRef(new Map<string, Promise<NPlusOneFound | undefined>>());
  const [found, setFound] = useState<Map<string, NPlusOneFound>>(new Map());
  const newest = new Map<string, TraceSummary>();
  for (const t of list ?? []) if (!newest.has(routeKey(t))) newest.set(routeKey(t), t);
  const asked = [...newest].slice(0, 3).map(([key, t]) => `${key}\n${t.id}`).join("\n\n");
  useEffect(() => {
    if (!on || !asked) return;
    let live = true;
    void Promise.all(asked.split("\n\n").map(async (pair) => {
      const [key, id] = pair.split("\n");
      if (!read.current.has(id)) read.current.set(id, client.monitorTrace(id, { masked: true }).then((t) => nPlusOneFound(t as Trace), () => undefined));
      return [key, await read.current.get(id)!] as const;
    })).then((all) => {
      if (!live) return;
      const next = new Map(all.filter((x): x is readonly [string, NPlusOneFound] => !!x[1]));
      setFound((old) => (JSON.stringify([...old]) === JSON.stringify([...next]) ? old : next));
    });
    return () => { live = false; };
  }, [client, asked, on]);
  return found;
}

export function HomeScreen() {
  const client = useClient();
  const visible = usePageVisible();
  const loaded = useLoaded();
  const sites = useWyvel((s) => s.sites);
  const core = useWyvel((s) => s.core);
  const services = useWyvel((s) => s.services);
  const mail = useWyvel((s) => s.mail) as { id: string; subject?: string; to?: string; inbox?: string; receivedAt?: string }[];
  const overview = usePoll<unknown>(() => client.monitorOverview(), 30_000, visible);
  const usage = usePoll<MonitorUsage & { keepDays?: number }>(() => client.monitorUsage(), 60_000, visible);
  const dumps = usePoll<Dump[]>(() => client.dumps(undefined, 50), 30_000, visible);
  const domainOf = (id: string) => sites.find((s) => s.id === id)?.domain ?? `${id}.test`;
  const o = useMemo(() => overviewOf(overview.value), [overview.value]);
  // Unavailable only when the overview failed before any answer came.
  const unavailable = overview.failed && overview.value === undefined;
  const firstRun = !!o && !o.sites.length && !o.newExceptions.length && !o.failed.length && !o.slower.length && !o.nPlusOne.length && !o.slowest.length && !o.pages.length;
  const checks = useSiteChecks(sites, visible);
  const nPlusOne = useNPlusOneFound(o?.nPlusOne, visible);
  const update = useUpdateStatus();
  const needs = homeNeeds({
    core, sites, services, overview: o, domainOf, checks, update, nPlusOne,
    actions: { retryCore: (id) => client.retryCore(id), startSite: (id) => client.startSite(id), startService: (id) => client.setServiceRunning(id, true) },
  });

  const serving = sites.filter((s) => s.state === "running").length;
  const failedSites = sites.filter((s) => s.state === "failed").length;
  const hours = sumHours((o?.sites ?? []).map((s) => s.hours));
  const requests = hours.reduce((a, b) => a + b, 0);
  const errors = sumHours((o?.sites ?? []).map((s) => s.failedHours)).reduce((a, b) => a + b, 0);
  const slowest = [...(o?.sites ?? [])].filter((s) => s.p95Ms !== undefined).sort((a, b) => (b.p95Ms ?? 0) - (a.p95Ms ?? 0))[0];
  const tiles = [
    { key: "serving", label: "Sites serving", value: <>{serving} <span className="dk-tile-of">of {sites.length}</span></>, bad: failedSites > 0, href: "/sites",
      foot: !sites.length ? "No sites yet" : failedSites ? `${failedSites} failed` : serving < sites.length ? `${sites.length - serving} not serving` : "All running",
      chart: <span className="dk-home-lamps">{sites.slice(0, 16).map((s) => <Lamp key={s.id} tone={siteLamp(s)} size={6} announce={false} />)}</span> },
    ...(o && !firstRun ? [
      { key: "requests", label: "Requests, 24 hours", value: count(requests), foot: `Busiest hour ${count(Math.max(0, ...hours))}`, href: "/monitor" },
      { key: "errors", label: "Server errors, 24 hours", value: count(errors), bad: errors > 0, foot: requests ? `${percent(errors / requests)} of requests` : "No requests yet" },
      { key: "p95", label: "Slowest P95", value: ms(slowest?.p95Ms), bad: (slowest?.p95Ms ?? 0) >= SLOW_MS, foot: slowest ? domainOf(slowest.site) : "No timings yet",
        chart: slowest && <Sparkline values={slowest.hours} label={`Requests an hour on ${domainOf(slowest.site)}`} height={24} /> },
    ] : []),
  ];

  if (!loaded) return <div className="dk-home"><Waiting /></div>;
  return (
    <div className="dk-home">
      <StatTiles label="At a glance" tiles={tiles} />
      <NeedsALook needs={needs} sites={sites.length} firstRun={firstRun} answered={!!o || overview.failed} />
      {firstRun && <p className="dk-note">Monitor has nothing yet. Once your sites get requests, Home shows each site's traffic and errors, the slowest routes, pages with poor Web Vitals and a live canonical log.</p>}
      {o && o.sites.length > 0 && sites.length > 0 && <Later><AllSitesDay hours={hours} errors={sumHours(o.sites.map((s) => s.failedHours))} /></Later>}
      {o && o.sites.length > 0 && <AcrossSites overview={o} domainOf={domainOf} />}
      <div className="dk-home-columns">
        <div className="dk-home-column">
          <Later><RunningNowSection sites={sites} services={services as unknown as HomeService[]} visible={visible} /></Later>
          {o && o.slowest.length > 0 && <SlowestNow groups={o.slowest} domainOf={domainOf} />}
        </div>
        <div className="dk-home-column">
          <Later><LastHour visible={visible} /></Later>
          <JustCaught dumps={Array.isArray(dumps.value) ? dumps.value : []} mail={mail} domainOf={domainOf} />
          {o && o.pages.length > 0 && <Later><FrontEnd pages={o.pages} visible={visible} domainOf={domainOf} /></Later>}
        </div>
      </div>
      {unavailable ? null : <Later><CanonicalTail visible={visible} /></Later>}
      {!unavailable && typeof usage.value?.saved === "boolean" && <HistoryLine usage={usage.value} />}
    </div>
  );
}

function NeedsALook({ needs, sites, firstRun, answered }: { needs: Need[]; sites: number; firstRun: boolean; answered: boolean }) {
  // Rows there when the Monitor first answered stay put; later ones slide in.
  const settled = useRef<Set<string> | null>(null);
  if (answered && !settled.current) settled.current = new Set(needs.map((n) => n.key));
  const [more, setMore] = useState(false);
  const [opened, setOpened] = useState<string | null>(null);
  // An action stays pressed until its call ends; a refusal is the client's toast.
  const [pressed, setPressed] = useState<ReadonlySet<string>>(new Set());
  const press = (key: string, run: () => unknown) => {
    setPressed((p) => new Set(p).add(key));
    void Promise.resolve().then(run).catch(() => {}).finally(() => setPressed((p) => { const n = new Set(p); n.delete(key); return n; }));
  };
  const shown = more ? needs : needs.slice(0, SHOWN);
  // Back to five or fewer, the list folds for the next time it grows.
  useEffect(() => { if (needs.length <= SHOWN) setMore(false); }, [needs.length]);
  return (
    <section className="dk-home-section" aria-labelledby="home-needs">
      <header className="dk-home-head"><h2 id="home-needs" className="dk-title-sm">Needs a look {needs.length > 0 && <span className="dk-count">{needs.length}</span>}</h2>
        <button type="button" className="dk-link-btn dk-home-headlink" onClick={() => window.dispatchEvent(new Event(OPEN_NOTIFICATIONS))}>Notifications</button></header>
      {!needs.length ? (
        <p className="dk-empty">{firstRun ? "Nothing needs a look. Failures, new exceptions, slower routes and updates show here first." : `Nothing needs a look across ${sites} ${sites === 1 ? "site" : "sites"}. Failures, new exceptions, slower routes and updates show here first.`}</p>
      ) : (
        <ul className="dk-needs">
          {shown.map((n) => {
            const open = opened === n.key;
            const more = !!(n.note || n.sites?.length || n.href);
            return (
              <li key={n.key} className={`dk-need${open ? " open" : ""}${settled.current && !settled.current.has(n.key) ? " fresh" : ""}`}>
                <div className="dk-need-row">
                  {n.tone === "update" ? <Icon name="download" size={14} /> : <Lamp tone={n.tone} size={7} />}
                  {n.href ? <a className="dk-need-text" href={`#${n.href}`}>{n.text}</a> : <span className="dk-need-text">{n.text}</span>}
                  {n.atMs !== undefined && <span className="dk-muted dk-need-age">{agoWords(n.atMs)}</span>}
                  {n.action && <Button size="small" disabled={pressed.has(n.key)} onClick={() => press(n.key, n.action!.run)}>{n.action.words}</Button>}
                  {n.update && <UpdateButton />}
                  {more && (
                    <button type="button" className="dk-icon-btn dk-need-chev" aria-expanded={open} onClick={() => setOpened(open ? null : n.key)}
                      aria-label={n.sites?.length ? `${open ? "Hide" : "Show"} the ${n.sites.length} sites` : open ? "Hide details" : "Show details"}>{open ? "▴" : "▾"}</button>
                  )}
                </div>
                {open && (
                  <div className="dk-need-more">
                    {n.sites && <ul>{n.sites.map((s) => <li key={s.domain}><a className="dk-mono" href={s.href ? `#${s.href}` : undefined}>{s.domain}</a>{s.atMs !== undefined && <span className="dk-muted"> {agoWords(s.atMs)}</span>}{s.detail && <span className="dk-muted"> {s.detail}</span>}</li>)}</ul>}
                    {n.note && <p className="dk-muted">{n.note}</p>}
                    {n.href && n.linkWords && <a className="dk-link" href={`#${n.href}`}>{n.linkWords}</a>}
                  </div>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {needs.length > SHOWN && <button type="button" className="dk-link-btn" onClick={() => setMore(!more)}>{more ? "Show fewer" : `Show ${needs.length - SHOWN} more`}</button>}
    </section>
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
              <td>{s.statusHours?.length ? <Later><SiteStatusMix hours={s.statusHours} /></Later> : "–"}</td>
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

function JustCaught({ dumps, mail, domainOf }: { dumps: Dump[]; mail: { id: string; subject?: string; to?: string; inbox?: string; receivedAt?: string }[]; domainOf: (s: string) => string }) {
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
