// Home: what needs a look across the whole system, then how every site did over the last 24 hours,
// what was just caught and how much Monitor history the daemon holds.
import { lazy, Suspense, useEffect, useMemo, useRef, useState } from "react";
import { useAfterFirstFrame, usePageVisible } from "../../client/hooks";
import { useClient, useLoaded, useWyvel } from "../../client/react";
import { Button } from "../../controls/Button";
import { Lamp } from "../../controls/Lamp";
import { siteLamp } from "../../controls/sites";
import { StatTiles } from "../../controls/StatTiles";
import { Sparkline } from "../../controls/charts/Sparkline";
import { Waiting } from "../../controls/Waiting";
import { agoWords, count, ms, percent, SLOW_MS, type MonitorUsage } from "../monitor/format";
import { homeNeeds, nPlusOneFound, SHOWN, overviewOf, routeKey, sumHours, type Need, type NPlusOneFound, type SiteCheck } from "./homeNeeds";
import type { Trace } from "../requests/traceModel";
import type { TraceSummary } from "../monitor/format";
import { Icon } from "@quenlo/icons";
import { OPEN_NOTIFICATIONS } from "../../shell/notifications";
import { UpdateButton } from "../../shell/UpdateButton";
import { useUpdateStatus } from "../../shell/updates";
import type { HomeDump, HomeService } from "./homeSections";
import "./home.css";

// What lies below the tiles and needs draws after the window's first frame and loads with its charts,
// all at once, so no section pushes down another that came before it.
const HomeLower = lazy(() => import("./HomeSections").then((m) => ({ default: m.HomeLower })));

const same = <T,>(old: T | undefined, next: T): T | undefined => (JSON.stringify(old) === JSON.stringify(next) ? old : next);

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
  const later = useAfterFirstFrame();
  const loaded = useLoaded();
  const sites = useWyvel((s) => s.sites);
  const core = useWyvel((s) => s.core);
  const services = useWyvel((s) => s.services);
  const mail = useWyvel((s) => s.mail) as { id: string; subject?: string; to?: string; inbox?: string; receivedAt?: string }[];
  const overview = usePoll<unknown>(() => client.monitorOverview(), 30_000, visible);
  const usage = usePoll<MonitorUsage & { keepDays?: number }>(() => client.monitorUsage(), 60_000, visible);
  const dumps = usePoll<HomeDump[]>(() => client.dumps(undefined, 50), 30_000, visible);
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
      {later && (
        <Suspense fallback={null}>
          <HomeLower overview={o} sites={sites} services={services as unknown as HomeService[]} visible={visible} hours={hours} domainOf={domainOf}
            dumps={Array.isArray(dumps.value) ? dumps.value : []} mail={mail} unavailable={unavailable} usage={usage.value} />
        </Suspense>
      )}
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
