// The Monitor's list of groups: a row of column heads, then one row per group, drawn only where it shows.
import { memo, useState, type ReactNode } from "react";
import { PercentileBands } from "../../controls/charts/TimingCharts";
import { Lamp } from "../../controls/Lamp";
import {
  agoShort, chartHours, count, exceptionParts, HOUR, fiveXX, flagFor, fourXX, groupId, isBrowser, lastHours, ms, percent, rating, runsAs, VITALS, vitalText, whereThrown,
  type GroupTab, type MonitorGroup,
} from "./format";
import { VirtualList } from "../../controls/VirtualList";
import { Badge, useDomainOf } from "./parts";

type Col = { head: string; width: number; compact?: number; right?: boolean; cell: (g: MonitorGroup, ctx: Ctx) => ReactNode };
interface Ctx { pages: Map<string, Partial<Record<"lcp" | "inp" | "cls", number>>>; maxTotal: number }

const num = (n: number, bad = false) => <span className={n === 0 ? "dk-muted" : bad ? "dk-bad" : undefined}>{count(n)}</span>;
function Spark({ g, limit }: { g: MonitorGroup; limit: number }) {
  const values = lastHours(g.hours, (h) => h.p95Ms ?? h.avgMs ?? 0, 12, true);
  const top = Math.max(1, ...values);
  return (
    <span className="dk-mspark" aria-hidden="true">
      {values.map((v, i) => <span key={i} className={`${v >= limit ? "bad" : ""}${i === values.length - 1 ? " now" : ""}`} style={{ height: v ? `${Math.min(100, Math.max(12, (100 * v) / top))}%` : 0 }} />)}
    </span>
  );
}
const p95 = (limit: number) => (g: MonitorGroup) => <span className="dk-mp95"><Spark g={g} limit={limit} /><span className={(g.p95Ms ?? 0) >= limit ? "dk-bad" : undefined}>{ms(g.p95Ms)}</span></span>;
function vital(id: "lcp" | "inp" | "cls") {
  return (g: MonitorGroup, c: Ctx) => {
    const v = c.pages.get(`${g.site}|${g.key}`)?.[id] ?? (id === "lcp" ? g.p75Ms ?? undefined : undefined);
    if (v === undefined) return <span className="dk-muted">–</span>;
    const r = rating(id, v);
    return <span className={r === "Poor" ? "dk-bad" : undefined}>{vitalText(id, v)} <span className={`dk-rating ${r === "Good" ? "" : "tinted"}`}>{r}</span></span>;
  };
}
const COLUMNS: Record<GroupTab, { name: string; cols: Col[] }> = {
  routes: { name: "Route", cols: [
    { head: "Requests", width: 68, compact: 60, right: true, cell: (g) => num(g.count) },
    { head: "4xx", width: 40, right: true, cell: (g) => num(fourXX(g)) },
    { head: "5xx", width: 52, compact: 52, right: true, cell: (g) => { const n = fiveXX(g); return <>{num(n, true)}{n > 0 && <span className="dk-muted"> {percent(g.failed / Math.max(1, g.count))}</span>}</>; } },
    { head: "Avg", width: 60, right: true, cell: (g) => ms(g.avgMs) },
    { head: "P95", width: 128, compact: 120, right: true, cell: p95(1000) },
  ] },
  pages: { name: "Page", cols: [
    { head: "Loads", width: 52, right: true, cell: (g) => num(g.count) },
    { head: "LCP", width: 84, compact: 80, right: true, cell: vital("lcp") },
    { head: "INP", width: 84, compact: 80, right: true, cell: vital("inp") },
    { head: "CLS", width: 84, compact: 80, right: true, cell: vital("cls") },
    { head: "JS errors", width: 64, right: true, cell: (g) => num(g.failed, true) },
  ] },
  queries: { name: "Query, normalized, by total time", cols: [
    { head: "Total time", width: 190, compact: 120, cell: (g, c) => <span className="dk-mshare"><span style={{ width: `${Math.max(1.5, (100 * g.avgMs * g.count) / Math.max(1e-9, c.maxTotal))}%` }} />{ms(g.avgMs * g.count)}</span> },
    { head: "Count", width: 64, compact: 56, right: true, cell: (g) => num(g.count) },
    { head: "P95", width: 60, compact: 56, right: true, cell: (g) => <span className={(g.p95Ms ?? 0) >= 100 ? "dk-bad" : undefined}>{ms(g.p95Ms)}</span> },
  ] },
  exceptions: { name: "Exception", cols: [
    { head: "First seen", width: 84, cell: (g) => <span title={new Date(g.firstMs).toLocaleString()}>{agoShort(g.firstMs)}</span> },
    { head: "Last seen", width: 84, compact: 84, cell: (g) => <span title={new Date(g.lastMs).toLocaleString()}>{agoShort(g.lastMs)}</span> },
    { head: "Count", width: 52, compact: 48, right: true, cell: (g) => <span className="dk-bad">{count(g.count)}</span> },
  ] },
  jobs: { name: "Job or command", cols: [
    { head: "Runs as", width: 84, cell: (g) => runsAs(g.detail) },
    { head: "Processed", width: 72, right: true, cell: (g) => num(g.count - g.failed) },
    { head: "Failed", width: 52, compact: 48, right: true, cell: (g) => num(g.failed, true) },
    { head: "P95", width: 124, compact: 120, right: true, cell: p95(5000) },
  ] },
  outgoing: { name: "Host", cols: [
    { head: "Calls", width: 60, right: true, cell: (g) => num(g.count) },
    { head: "Failures", width: 64, compact: 60, right: true, cell: (g) => num(g.failed, true) },
    { head: "P95", width: 124, compact: 120, right: true, cell: p95(5000) },
  ] },
};

// The name cell, also the panel's title.
export function GroupHeading({ tab, g, showSite, sharedCount, titleId }: { tab: GroupTab; g: MonitorGroup; showSite: boolean; sharedCount?: number; titleId?: string }) {
  const domainOf = useDomainOf();
  const parts = tab === "exceptions" ? exceptionParts(g.label) : { cls: g.label, message: "" };
  const flag = flagFor(tab, g);
  return (
    <span className="dk-mheading">
      <span className="dk-mtitle dk-mono" id={titleId}>{parts.cls}</span>
      {parts.message && <span className="dk-mmessage">{parts.message}</span>}
      <span className="dk-msmall">
        {showSite && <span className="dk-mono">{domainOf(g.site)}</span>}
        {tab === "exceptions" && <><span className="dk-mono">{whereThrown(g)}</span><span className="dk-tag">{isBrowser(g) ? "Browser" : "Backend"}</span></>}
        {(tab === "queries" || tab === "routes") && g.detail && <span>{g.detail}</span>}
        {!!sharedCount && <span className="dk-tag">Shared</span>}
        {(tab === "routes" || tab === "queries") && (g.extra ?? 0) > 0 && <Badge words="N+1" />}
      </span>
      {flag && <span className="dk-mflag"><Lamp tone="failed" size={6} announce={false} />{flag}</span>}
    </span>
  );
}

const Row = memo(function Row({ tab, g, ctx, compact, showSite, open, sharedCount, onOpen }: { tab: GroupTab; g: MonitorGroup; ctx: Ctx; compact: boolean; showSite: boolean; open: boolean; sharedCount?: number; onOpen: (g: MonitorGroup) => void }) {
  const cols = COLUMNS[tab].cols.filter((c) => !compact || c.compact);
  const [pointed, setPointed] = useState(false);
  const on = () => setPointed(true);
  const off = () => setPointed(false);
  return (
    <div className="dk-mrow-wrap" onMouseEnter={on} onMouseLeave={off} onFocus={on} onBlur={off}>
      <button type="button" className={`dk-mrow${open ? " open" : ""}`} aria-expanded={open} onClick={() => onOpen(g)}
        style={{ gridTemplateColumns: `minmax(0,1fr) ${cols.map((c) => `${compact ? c.compact : c.width}px`).join(" ")}` }}>
        <GroupHeading tab={tab} g={g} showSite={showSite} sharedCount={sharedCount} />
        {cols.map((c) => <span key={c.head} className={c.right ? "r" : undefined}>{c.cell(g, ctx)}</span>)}
      </button>
      {tab === "routes" && pointed && <HourCard g={g} />}
    </div>
  );
});

// A route's percentiles over the current clock hour and the 11 before it; none with fewer than two.
function HourCard({ g }: { g: MonitorGroup }) {
  const start = Math.floor(Date.now() / HOUR) * HOUR - 11 * HOUR;
  const hours = (g.hours ?? []).filter((h) => h.hourMs >= start);
  if (hours.length < 2) return null;
  return (
    <div className="dk-mrow-card" role="tooltip">
      <p className="dk-title-xs">Percentiles, last 12 hours</p>
      <PercentileBands hours={chartHours(hours)} compact height={56} />
    </div>
  );
}

export function GroupList({ tab, rows, showSite, compact, pages, shared, openKey, onOpen }: {
  tab: GroupTab; rows: MonitorGroup[]; showSite: boolean; compact: boolean; pages: Ctx["pages"]; shared?: Map<string, number>; openKey?: string; onOpen: (g: MonitorGroup) => void;
}) {
  const cols = COLUMNS[tab].cols.filter((c) => !compact || c.compact);
  const ctx: Ctx = { pages, maxTotal: Math.max(0, ...rows.map((g) => g.avgMs * g.count)) };
  return (
    <div className="dk-mgroups" data-tab={tab}>
      <div className="dk-mrow dk-mheads" aria-hidden="true" style={{ gridTemplateColumns: `minmax(0,1fr) ${cols.map((c) => `${compact ? c.compact : c.width}px`).join(" ")}` }}>
        <span>{COLUMNS[tab].name}</span>
        {cols.map((c) => <span key={c.head} className={c.right ? "r" : undefined}>{c.head}</span>)}
      </div>
      <VirtualList items={rows} itemKey={(g) => groupId(g)} estimateSize={52} role="list" label={COLUMNS[tab].name} focusable className="dk-vlist dk-mgroup-rows"
        row={(g) => <Row tab={tab} g={g} ctx={ctx} compact={compact} showSite={showSite} open={openKey === groupId(g)} sharedCount={shared?.get(groupId(g))} onOpen={onOpen} />} />
    </div>
  );
}
export { VITALS };
