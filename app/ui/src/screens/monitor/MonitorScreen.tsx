// The Monitor: groups of like things counted over a range, each opening in a panel beside the list,
// a map of what a site talks to, and the canonical log.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useClient, useLoaded } from "../../client/react";
import { Sparkline } from "../../controls/charts/Sparkline";
import { CountUp } from "../../controls/charts/CountUp";
import { StatTiles } from "../../controls/StatTiles";
import { Waiting } from "../../controls/Waiting";
import { traceHref } from "../../place";
import { useGo, useRouteParams } from "../../placeHooks";
import {
  ALL_KINDS, GROUP_TABS, TAB_KIND, TAB_LABEL, TAB_NOUN, emptyOf, groupId, isTab, lastHours, ms, percent, rangeOf, RANGES, SLOW_MS, sharedCounts, summaryOf, visibleGroups,
  type GroupKind, type GroupTab, type MonitorGroup, type MonitorTab, type MonitorUsage, type TraceSummary,
} from "./format";
import { Tabs } from "../../controls/Tabs";
import { Chips, useDomainOf, useShownSite, Frame } from "./parts";
import { GroupList } from "./GroupList";
import { GroupPanel } from "./GroupPanel";
import { CanonicalLog } from "./CanonicalLog";
import { MapView } from "./MapView";
import "./monitor.css";

export const NOT_SAVED = "History isn't saved. Quenlo couldn't open the Monitor's database, so it keeps what it sees only until it quits.";
const REFRESH_MS = 6000;

export function MonitorScreen({ site: inSite }: { site?: string }) {
  const client = useClient();
  const loadedState = useLoaded();
  const params = useRouteParams();
  const go = useGo();
  const domainOf = useDomainOf();
  const askedTab = params.get("tab");
  const [tab, setTab] = useState<MonitorTab>(isTab(askedTab) ? askedTab : "routes");
  const [picked, setPicked] = useState(params.get("site") ?? "all");
  const { site, control } = useShownSite(inSite, picked, (s) => { setPicked(s); setOpen(null); });
  const [rangeId, setRangeId] = useState("24h");
  const range = rangeOf(rangeId);
  const [sharedOnly, setSharedOnly] = useState(false);
  const [view, setView] = useState<"list" | "map">("list");
  const [filter, setFilter] = useState("");
  const [groups, setGroups] = useState<Partial<Record<GroupKind, MonitorGroup[]>> | null>(null);
  const [usage, setUsage] = useState<MonitorUsage | undefined>();
  const [shared, setShared] = useState<Map<string, number> | undefined>();
  const [open, setOpen] = useState<{ tab: GroupTab; group: MonitorGroup } | null>(null);
  const [askedExecution, setAskedExecution] = useState(params.get("execution") ?? undefined);
  const stale = useRef(false);

  useEffect(() => { if (isTab(askedTab)) setTab(askedTab); }, [askedTab]);
  useEffect(() => { const s = params.get("site"); if (s && !inSite) setPicked(s); }, [params, inSite]);
  useEffect(() => { const x = params.get("execution"); if (x) { setAskedExecution(x); setTab("jobs"); } }, [params]);

  const read = useCallback((kinds: GroupKind[], replace: boolean) => {
    let live = true;
    void Promise.all(kinds.map((k) => client.monitorGroups(k, site, range.hours, 200).then((a) => (Array.isArray(a) ? (a as MonitorGroup[]) : []), () => [] as MonitorGroup[])))
      .then((lists) => {
        if (!live) return;
        setGroups((g) => { const next = replace ? {} : { ...(g ?? {}) }; kinds.forEach((k, i) => (next[k] = lists[i])); return next; });
      });
    return () => { live = false; };
  }, [client, site, range.hours]);

  useEffect(() => { setGroups(null); return read(ALL_KINDS, true); }, [read]);
  useEffect(() => { void client.monitorUsage().then((u) => setUsage(u as MonitorUsage), () => setUsage(undefined)); }, [client]);
  useEffect(() => client.onEvent((e) => {
    if ((e.type === "trace" || e.type === "execution") && (!site || (e as { site?: string }).site === site)) stale.current = true;
  }), [client, site]);
  const tabRef = useRef(tab); tabRef.current = tab;
  const viewRef = useRef(view); viewRef.current = view;
  useEffect(() => {
    const timer = setInterval(() => {
      if (!stale.current || range.id === "7d") return;
      stale.current = false;
      const t = tabRef.current;
      let kinds: GroupKind[] = t === "canonical" ? [] : viewRef.current === "map" ? ["dependency"] : t === "pages" ? ["page", "vital"] : [TAB_KIND[t]];
      if (inSite && !kinds.includes("route")) kinds = [...kinds, "route", "exception"];
      if (kinds.length) read(kinds, false);
    }, REFRESH_MS);
    return () => clearInterval(timer);
  }, [read, range.id, inSite]);
  useEffect(() => {
    if (!sharedOnly) { setShared(undefined); return; }
    let live = true;
    void client.monitorTraces({ site, shared: true, fromMs: Date.now() - range.hours * 3_600_000, limit: 1000 })
      .then((a) => live && setShared(sharedCounts(Array.isArray(a) ? (a as TraceSummary[]) : [])), () => live && setShared(new Map()));
    return () => { live = false; };
  }, [client, sharedOnly, site, range.hours]);

  // Links that name a group or an execution open it once the groups are in.
  const askedGroup = params.get("group");
  const askedSite = params.get("site");
  useEffect(() => {
    if (!groups || !askedGroup || !isTab(askedTab) || askedTab === "canonical") return;
    const g = groups[TAB_KIND[askedTab]]?.find((x) => x.key === askedGroup && (!askedSite || x.site === askedSite) && (!site || x.site === site));
    if (g) setOpen({ tab: askedTab, group: g });
  }, [groups, askedGroup, askedTab, askedSite, site]);
  useEffect(() => {
    if (!groups || !askedExecution) return;
    let live = true;
    void client.monitorExecution(askedExecution).then((x) => {
      const run = x as { site: string; source: string; name: string };
      const g = groups.job?.find((j) => j.site === run.site && j.key === `${run.source}:${run.name}`);
      if (live && g) { setTab("jobs"); setView("list"); setOpen({ tab: "jobs", group: g }); }
    }, () => {});
    return () => { live = false; };
  }, [groups, askedExecution, client]);

  const chooseTab = (t: MonitorTab) => { setTab(t); if (t !== "jobs") setAskedExecution(undefined); };
  const showGroup = useCallback((t: GroupTab, s: string, key: string) => {
    setTab(t); setView("list");
    const g = groups?.[TAB_KIND[t]]?.find((x) => x.site === s && x.key === key);
    setOpen(g ? { tab: t, group: g } : null);
  }, [groups]);
  const openTrace = useCallback((id: string | number, s?: string) => go(traceHref(String(id), inSite ? s ?? inSite : undefined)), [go, inSite]);

  const rowsOf = (t: GroupTab) => visibleGroups(t, groups?.[TAB_KIND[t]] ?? [], filter, domainOf, sharedOnly ? shared ?? new Map() : undefined);
  const loaded = groups !== null;
  const nothing = loaded && ALL_KINDS.every((k) => !(groups[k]?.length)) && (range.id === "7d" || !usage || usage.usage?.traces === 0);
  const where = site ? domainOf(site) : undefined;
  const routes = groups?.route ?? [];
  const exceptions = groups?.exception ?? [];
  const current = tab !== "canonical" ? rowsOf(tab) : [];
  const openHere = open && open.tab === tab ? current.find((g) => groupId(g) === groupId(open.group)) ?? open.group : null;
  const pages = useMemo(() => pageVitals(groups?.vital ?? []), [groups]);

  const total = routes.reduce((a, g) => a + g.count, 0);
  const failed = routes.reduce((a, g) => a + g.failed, 0);
  const slowest = Math.max(0, ...routes.map((g) => g.p95Ms ?? 0));
  const thrown = exceptions.reduce((a, g) => a + g.count, 0);
  const hours = (list: MonitorGroup[], pick: (h: NonNullable<MonitorGroup["hours"]>[number]) => number, hi = false) => {
    const out = new Array(12).fill(0);
    for (const g of list) lastHours(g.hours, pick, 12, hi).forEach((v, i) => (out[i] = hi ? Math.max(out[i], v) : out[i] + v));
    return out as number[];
  };
  const tiles = [
    { key: "requests", label: "Requests", value: <CountUp value={total} />, chart: <Sparkline values={hours(routes, (h) => h.count)} tone="requests" height={32} label={`Requests an hour, ${total.toLocaleString("en-US")} in all`} /> },
    { key: "errors", label: "Server errors", value: <CountUp value={failed} />, bad: failed > 0, foot: total ? `${percent(failed / total)} of requests` : undefined,
      chart: <Sparkline values={hours(routes, (h) => h.failed)} tone="errors" height={32} label={`Server errors an hour, ${failed.toLocaleString("en-US")} in all`} /> },
    { key: "slowest", label: "Slowest route, P95", value: ms(slowest), bad: slowest >= SLOW_MS, chart: <Sparkline values={hours(routes, (h) => h.p95Ms ?? 0, true)} tone="slow" height={32} label="The slowest route's P95 each hour" /> },
    { key: "exceptions", label: "Exceptions", value: <CountUp value={thrown} />, bad: thrown > 0, chart: <Sparkline values={hours(exceptions, (h) => h.count)} tone="errors" height={32} label={`Exceptions an hour, ${thrown.toLocaleString("en-US")} in all`} /> },
  ];
  const mapSites = [...new Set((groups?.dependency ?? []).map((g) => g.site))];

  return (
    <Frame inSite={inSite} name="monitor" title="Monitor"
      detail={<span className="dk-mhead">
        {control}
        <button type="button" className={`dk-chip${sharedOnly ? " on" : ""}`} aria-pressed={sharedOnly} onClick={() => setSharedOnly(!sharedOnly)}>Shared only</button>
        {tab !== "canonical" && <Chips label="View" value={view} options={[{ value: "list", label: "List" }, { value: "map", label: "Map" }]} onChange={setView} />}
        {tab !== "canonical" && <Chips label="Range" value={rangeId} options={RANGES.map((r) => ({ value: r.id, label: r.label }))} onChange={(r) => { setRangeId(r); }} />}
        {tab !== "canonical" && view === "list" && <input className="dk-field dk-search" type="search" aria-label={`Filter ${TAB_NOUN[tab]}`} placeholder={`Filter ${TAB_NOUN[tab]}`} value={filter} onChange={(e) => setFilter(e.target.value)} />}
      </span>}>
      <div className="dk-monitor">
        {loaded && !nothing && <StatTiles label={range.label} tiles={tiles} />}
        {usage && usage.saved === false && <p className="dk-note dk-warn-text" role="note">{NOT_SAVED}</p>}
        {(view === "list" || tab === "canonical") && (
          <Tabs className="dk-mtabs" label="Monitor" value={tab} onChange={chooseTab}
            tabs={[...GROUP_TABS.map((t) => ({ value: t as MonitorTab, label: TAB_LABEL[t], note: loaded ? <span className="dk-count"> {rowsOf(t).length}</span> : undefined })), { value: "canonical" as MonitorTab, label: TAB_LABEL.canonical }]} />
        )}
        {tab === "canonical" ? (
          <CanonicalLog site={site} sharedOnly={sharedOnly} openRequest={(id) => openTrace(id)} openExecution={(id) => { setAskedExecution(id); setTab("jobs"); setView("list"); }} />
        ) : !loadedState || !loaded ? (
          <Waiting words="Reading the Monitor…" />
        ) : nothing ? (
          <div className="dk-empty-screen">
            <h2 className="dk-title-sm">No requests yet</h2>
            <p>Open {inSite ? "this site" : "one of your sites"} in a browser. Each request shows here as it finishes: its route, how long it took, its queries and exceptions, and the jobs it queued.</p>
            <p className="dk-muted">Pages fill in with Web Vitals and JS errors once browser capture is on, and the canonical log adds a line for every request, job and command.</p>
          </div>
        ) : view === "map" ? (
          <MapView sites={mapSites} site={site} domainOf={domainOf} dependencies={groups.dependency ?? []} routes={routes} live={range.id !== "7d"} back={(t, s) => { setView("list"); setTab(t); if (s && !site && !inSite) setPicked(s); }} />
        ) : (
          <div className={`dk-mbody${openHere ? " with-panel" : ""}`}>
            <div className="dk-mlist">
              <p className="dk-muted dk-msummary">{current.length ? summaryOf(tab, current, range.words, where) : ""}</p>
              {current.length ? (
                <GroupList tab={tab} rows={current} showSite={!site} compact={!!openHere} pages={pages} shared={sharedOnly ? shared : undefined}
                  openKey={openHere ? groupId(openHere) : undefined} onOpen={(g) => setOpen(openHere && groupId(openHere) === groupId(g) ? null : { tab, group: g })} />
              ) : (
                <p className="dk-empty">{emptyOf(tab, range.words, filter, sharedOnly)}</p>
              )}
            </div>
            {openHere && (
              <GroupPanel key={`${tab}|${groupId(openHere)}`} tab={tab} group={openHere} hours={range.hours} domain={domainOf(openHere.site)} showSite={!site}
                pageVitals={groups.vital ?? []} browserExceptions={exceptions.filter((g) => g.site === openHere.site && /\(browser\)\s*$/.test(g.detail ?? ""))}
                execution={askedExecution} openTrace={openTrace} showGroup={showGroup} close={() => setOpen(null)} />
            )}
          </div>
        )}
      </div>
    </Frame>
  );
}

// Each page's vitals: "<site>|<page key>" to its P75 values by vital.
export function pageVitals(vitals: MonitorGroup[]): Map<string, Partial<Record<"lcp" | "inp" | "cls", number>>> {
  const m = new Map<string, Partial<Record<"lcp" | "inp" | "cls", number>>>();
  for (const g of vitals) {
    const id = `${g.site}|${g.key.split("|")[0]}`;
    const v = m.get(id) ?? {};
    if (g.p75Ms !== undefined && g.p75Ms !== null && (g.detail === "lcp" || g.detail === "inp" || g.detail === "cls")) v[g.detail] = g.detail === "cls" ? g.p75Ms / 1000 : g.p75Ms;
    m.set(id, v);
  }
  return m;
}
export { TAB_LABEL };
