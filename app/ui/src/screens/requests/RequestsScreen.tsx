// Requests: every request the site proxy handled, live or from saved history, beside the chosen one's detail.
import { memo, useEffect, useMemo, useRef, useState } from "react";
import { useFrameBatch } from "../../client/hooks";
import { useClient } from "../../client/react";
import { time } from "../../client/format";
import { Button } from "../../controls/Button";
import { Lamp } from "../../controls/Lamp";
import { Waiting } from "../../controls/Waiting";
import { useGo, useRouteParams } from "../../placeHooks";
import { ms, type TraceSummary } from "../monitor/format";
import { VirtualList } from "../../controls/VirtualList";
import { Chips, useDomainOf, useShownSite, Frame } from "../monitor/parts";
import { DURATIONS, filterRows, HISTORY_PAGE, KINDS, liveRow, MAX_REQUESTS, NO_FILTERS, savedRow, savedTime, type Filters, type RequestSummary, type Row } from "./requestRows";
import { TraceDetail, TRACE_TABS, type TraceTab } from "./TraceDetail";
import "../monitor/monitor.css";

export const NO_HISTORY = "The Monitor hasn't saved any requests yet. They're saved as your sites answer them.";
const asList = <T,>(a: unknown): T[] => (Array.isArray(a) ? (a as T[]) : []);
const statusClass = (s: number) => (s >= 500 ? "dk-bad" : s >= 400 ? "dk-warn-text" : s >= 300 ? "dk-muted" : undefined);

const RequestRow = memo(function RequestRow({ r, saved, showSite, chosen, onChoose }: { r: Row; saved: boolean; showSite: boolean; chosen: boolean; onChoose: (id: string) => void }) {
  return (
    <button type="button" className={`dk-rrow${chosen ? " on" : ""}${saved ? " saved" : ""}`} aria-current={chosen || undefined} onClick={() => onChoose(r.id)}>
      <span className="dk-mono dk-muted">{saved ? savedTime(r.atMs) : time(r.atMs)}</span>
      <span className="dk-rreq"><span className="dk-mono"><span className="dk-strong">{r.method}</span> {r.path}</span>{showSite && <span className="dk-muted dk-mono">{r.site}.test</span>}</span>
      <span className={statusClass(r.status)}>{r.status}</span>
      <span className={r.durationMs >= 1000 ? "dk-bad" : undefined}>{ms(r.durationMs)}{r.shared && <span title="Came through the public tunnel" aria-label="Came through the public tunnel"> ◍</span>}</span>
    </button>
  );
});

export function RequestsScreen({ site: inSite }: { site?: string }) {
  const client = useClient();
  const params = useRouteParams();
  const go = useGo();
  const domainOf = useDomainOf();
  const [picked, setPicked] = useState("all");
  const { site, control } = useShownSite(inSite, picked, setPicked);
  const [source, setSource] = useState<"live" | "history">("live");
  const [paused, setPaused] = useState(false);
  const [live, setLive] = useState<Row[] | null>(null);
  const [saved, setSaved] = useState<Row[] | null>(null);
  const [more, setMore] = useState(false);
  const [loadingMore, setLoadingMore] = useState(false);
  const [keepDays, setKeepDays] = useState<number | undefined>();
  const askedStatus = params.get("status");
  const [f, setF] = useState<Filters>({ ...NO_FILTERS, status: askedStatus && /^[2-5]$/.test(askedStatus) ? askedStatus : "any" });
  const asked = params.get("trace") ?? params.get("id");
  const [chosen, setChosen] = useState<string | null>(asked);
  const askedTab = params.get("tab") as TraceTab | null;
  const [tab, setTab] = useState<TraceTab>(askedTab && TRACE_TABS.includes(askedTab) ? askedTab : "timeline");
  useEffect(() => { if (asked) setChosen(asked); }, [asked]);
  useEffect(() => { if (askedTab && TRACE_TABS.includes(askedTab)) setTab(askedTab); }, [askedTab]);

  const batch = useFrameBatch<Row>((items) => setLive((l) => [...items.reverse(), ...(l ?? [])].slice(0, MAX_REQUESTS)));
  useEffect(() => {
    batch.cancel();
    setLive(null);
    let on = true;
    void client.requests(site, MAX_REQUESTS).then((a) => on && setLive(asList<RequestSummary>(a).map(liveRow)), () => on && setLive([]));
    return () => { on = false; };
  }, [client, site, batch]);
  const pausedRef = useRef(paused); pausedRef.current = paused;
  useEffect(() => client.onEvent((e) => {
    if (e.type !== "request" || pausedRef.current) return;
    const r = e as unknown as RequestSummary;
    if (site && r.site !== site) return;
    batch.push(liveRow(r));
  }), [client, site, batch]);

  const daemonFilter = { statusAtLeast: f.status !== "any" ? Number(f.status) * 100 : undefined, shared: f.shared || undefined, kind: f.kind === "document" ? "page" : f.kind === "fetch" ? "api" : undefined, slowerThanMs: f.slower || undefined };
  const filterKey = JSON.stringify(daemonFilter);
  useEffect(() => {
    if (source !== "history") return;
    setSaved(null);
    let on = true;
    void client.monitorTraces({ source: "history", site, ...daemonFilter, limit: HISTORY_PAGE }).then(
      (a) => { if (!on) return; const rows = asList<TraceSummary>(a); setSaved(rows.map(savedRow)); setMore(rows.length === HISTORY_PAGE); },
      () => { if (on) { setSaved([]); setMore(false); } });
    void client.monitorSettings().then((s) => on && setKeepDays((s as { keepDays?: number }).keepDays), () => {});
    return () => { on = false; };
  }, [client, source, site, filterKey]); // eslint-disable-line react-hooks/exhaustive-deps
  const older = async () => {
    if (!saved?.length) return;
    setLoadingMore(true);
    try {
      const rows = asList<TraceSummary>(await client.monitorTraces({ source: "history", site, ...daemonFilter, before: saved[saved.length - 1].id, limit: HISTORY_PAGE }));
      setSaved((s) => { const have = new Set((s ?? []).map((r) => r.id)); return [...(s ?? []), ...rows.map(savedRow).filter((r) => !have.has(r.id))]; });
      setMore(rows.length === HISTORY_PAGE);
    } catch { /* the list stays */ } finally { setLoadingMore(false); }
  };
  const clear = async () => {
    try { await client.clearRequests(site); batch.cancel(); setLive([]); setChosen(null); } catch { /* the client has said why */ }
  };

  const rows = source === "live" ? live : saved;
  const shownRows = useMemo(() => filterRows(rows ?? [], f), [rows, f]);
  const kindCounts = useMemo(() => { const m = new Map<string, number>(); for (const r of rows ?? []) m.set(r.kind, (m.get(r.kind) ?? 0) + 1); return m; }, [rows]);
  const methods = useMemo(() => [...new Set((rows ?? []).map((r) => r.method))].sort(), [rows]);
  const filtered = source === "history" && (f.status !== "any" || f.shared || f.kind !== "all" || f.slower > 0);
  const empty = rows !== null && rows.length === 0 && (source === "live" || !filtered);
  const emptyText = source === "history" ? NO_HISTORY : site ? `Requests to ${domainOf(site)} appear here as they happen, including ones that come through a shared address.` : "Requests to your sites appear here as they happen, including ones that come through a shared address.";
  const set = (patch: Partial<Filters>) => setF((x) => ({ ...x, ...patch }));
  const choose = (id: string) => setChosen(id);
  void go;

  return (
    <Frame inSite={inSite} name="requests" title="Requests"
      detail={<span className="dk-mhead">
        {control}
        <span className="dk-segments" role="radiogroup" aria-label="Source">
          <button type="button" role="radio" aria-checked={source === "live"} className={`dk-chip${source === "live" ? " on" : ""}`} onClick={() => setSource("live")}><Lamp tone={paused ? "stopped" : "running"} size={6} announce={false} /> Live</button>
          <button type="button" role="radio" aria-checked={source === "history"} className={`dk-chip${source === "history" ? " on" : ""}`} onClick={() => setSource("history")}>History</button>
        </span>
        {source === "live" && <Button size="small" onClick={() => setPaused(!paused)}>{paused ? "Resume" : "Pause"}</Button>}
        {!!rows?.length && <input className="dk-field dk-search" type="search" aria-label="Filter paths and sites" placeholder="Filter paths and sites" value={f.search} onChange={(e) => set({ search: e.target.value })} />}
        {source === "live" && <Button size="small" disabled={!live?.length} onClick={() => void clear()}>Clear</Button>}
      </span>}>
      <div className="dk-requests">
        {rows !== null && !empty && (
          <div className="dk-rfilters">
            <Chips label="Type" value={f.kind} onChange={(kind) => set({ kind })} options={KINDS.filter(([k]) => k === "all" || k === f.kind || kindCounts.get(k)).map(([k, l]) => ({ value: k, label: l, count: k === "all" ? rows.length : kindCounts.get(k) ?? 0 }))} />
            <Chips label="Status" value={f.status} onChange={(status) => set({ status })} options={[["any", "Any status"], ["2", "2xx"], ["3", "3xx"], ["4", "4xx"], ["5", "5xx"]].map(([v, l]) => ({ value: v, label: l }))} />
            <select className="dk-field" aria-label="Method" value={f.method} onChange={(e) => set({ method: e.target.value })}><option value="any">Any method</option>{methods.map((m) => <option key={m} value={m}>{m}</option>)}</select>
            <select className="dk-field" aria-label="Duration" value={f.slower} onChange={(e) => set({ slower: Number(e.target.value) })}>{DURATIONS.map(([v, l]) => <option key={v} value={v}>{l}</option>)}</select>
            <button type="button" className={`dk-chip${f.shared ? " on" : ""}`} aria-pressed={f.shared} onClick={() => set({ shared: !f.shared })}>Shared only</button>
          </div>
        )}
        {source === "history" && <p className="dk-note dk-muted">🔒 Saved history{keepDays ? ` from the last ${keepDays} days` : ""}. Tokens, cookies and passwords were replaced with [masked] before saving. <a className="dk-link" href="#/settings?section=monitor">Monitor settings</a></p>}
        <div className={`dk-rbody${source === "history" ? " saved" : ""}`}>
          <div className="dk-rlist">
            {rows === null ? <Waiting /> : empty ? <p className="dk-empty">{emptyText}</p> : (
              <>
                <div className="dk-rrow dk-rheads" aria-hidden="true"><span>Time</span><span>Request</span><span>Status</span><span>Duration</span></div>
                {shownRows.length ? <VirtualList items={shownRows} itemKey={(r) => r.id} estimateSize={46} role="list" label="Requests" focusable className="dk-vlist dk-rrows"
                  row={(r) => <RequestRow r={r} saved={source === "history"} showSite={!site} chosen={chosen === r.id} onChoose={choose} />} /> : <p className="dk-empty">No requests match these filters.</p>}
                {source === "history" && more && <Button size="small" disabled={loadingMore} onClick={() => void older()}>{loadingMore ? "Loading…" : "Show older"}</Button>}
              </>
            )}
          </div>
          <div className="dk-rdetail">
            {chosen ? <TraceDetail key={`${source}:${chosen}`} id={chosen} saved={source === "history"} tab={tab} setTab={setTab} />
              : <p className="dk-empty">Choose a request to see its headers, body and trace.</p>}
          </div>
        </div>
      </div>
    </Frame>
  );
}
