// Dumps: the dump() and dd() calls of PHP sites, and with Laravel details their queries, jobs,
// views, outgoing calls and logs, as they happen.
import { useEffect, useMemo, useState } from "react";
import { useFrameBatch } from "../../client/hooks";
import { time } from "../../client/format";
import { useClient, useWyvel } from "../../client/react";
import { Button } from "../../controls/Button";
import { Switch } from "../../controls/Toggles";
import { Waiting } from "../../controls/Waiting";
import { useRouteParams } from "../../placeHooks";
import { VirtualList } from "../../controls/VirtualList";
import { Chips, useDomainOf, useShownSite, Frame } from "../monitor/parts";
import { ExplainPanel, ExplainUnavailable, useExplain } from "./ExplainPanel";
import "../monitor/monitor.css";

export interface Dump { id: string; atMs: number; site: string; request: string; kind: string; file: string; line: number; values: string[]; meta?: string; slow?: boolean; explainable?: boolean; explainNote?: string }
export const PER_KIND = 500;
export const TABS = [
  { id: "dumps", label: "Dumps", kinds: ["dump", "dd"], noun: "dumps", placeholder: "Filter values, requests or files" },
  { id: "queries", label: "Queries", kinds: ["query"], noun: "queries", placeholder: "Filter SQL, requests or files" },
  { id: "jobs", label: "Jobs", kinds: ["job"], noun: "jobs", placeholder: "Filter jobs, requests or files" },
  { id: "views", label: "Views", kinds: ["view"], noun: "views", placeholder: "Filter views, data or files" },
  { id: "http", label: "HTTP", kinds: ["http"], noun: "HTTP calls", placeholder: "Filter URLs, requests or files" },
  { id: "logs", label: "Logs", kinds: ["log"], noun: "log entries", placeholder: "Filter messages, requests or files" },
];
export function keepPerKind(list: Dump[]): Dump[] {
  const n = new Map<string, number>();
  return list.filter((d) => { const c = (n.get(d.kind) ?? 0) + 1; n.set(d.kind, c); return c <= PER_KIND; });
}
export const queryMs = (d: Dump): number => { const m = /([\d.]+)\s*ms/.exec(d.meta ?? ""); return m ? Number(m[1]) : 0; };
const placeOf = (d: Dump) => (d.file ? (d.line ? `${d.file}:${d.line}` : d.file) : "");
export function filterDumps(list: Dump[], search: string): Dump[] {
  const q = search.trim().toLowerCase();
  if (!q) return list;
  return list.filter((d) => [...d.values, d.request, placeOf(d), d.meta ?? "", d.site].some((s) => s.toLowerCase().includes(q)));
}
const whereFrom = (d: Dump) => (/tinker/.test(d.request) && (!d.file || d.file === "artisan" || d.file.startsWith("vendor/")) ? "Typed in Tinker" : !d.file ? "From the framework" : placeOf(d));

export function DumpsScreen({ site: inSite }: { site?: string }) {
  const client = useClient();
  const params = useRouteParams();
  const domainOf = useDomainOf();
  const capturing = useWyvel((s) => s.dumpsCapturing);
  const laravel = useWyvel((s) => (s as unknown as { laravelDetails?: boolean }).laravelDetails ?? false);
  const [picked, setPicked] = useState("all");
  const { site, control } = useShownSite(inSite, picked, setPicked);
  const [list, setList] = useState<Dump[] | null>(null);
  const [tab, setTab] = useState(TABS.some((t) => t.id === params.get("tab")) ? params.get("tab")! : "dumps");
  const [search, setSearch] = useState("");
  const [threshold, setThreshold] = useState(0);
  const [slowest, setSlowest] = useState(false);
  const explain = useExplain();
  const linked = params.get("id");
  const batch = useFrameBatch<Dump>((items) => setList((l) => keepPerKind([...items.reverse(), ...(l ?? [])])));
  useEffect(() => {
    batch.cancel(); setList(null);
    let on = true;
    void client.dumps(site, PER_KIND).then((a) => on && setList(Array.isArray(a) ? (a as Dump[]) : []), () => on && setList([]));
    const off = client.onEvent((e) => { if (e.type === "dump" && (!site || (e as unknown as Dump).site === site)) batch.push(e as unknown as Dump); });
    return () => { on = false; off(); };
  }, [client, site, batch]);
  useEffect(() => {
    const d = linked ? list?.find((x) => x.id === linked) : undefined;
    if (d) { setTab(TABS.find((t) => t.kinds.includes(d.kind))?.id ?? "dumps"); setSearch(""); setThreshold(0); }
  }, [linked, !!list?.find((x) => x.id === linked)]); // eslint-disable-line react-hooks/exhaustive-deps
  const current = TABS.find((t) => t.id === tab)!;
  const counts = useMemo(() => { const m = new Map<string, number>(); for (const d of list ?? []) for (const t of TABS) if (t.kinds.includes(d.kind)) m.set(t.id, (m.get(t.id) ?? 0) + 1); return m; }, [list]);
  const ofTab = (list ?? []).filter((d) => current.kinds.includes(d.kind));
  let shown = filterDumps(ofTab, search);
  if (tab === "queries") { shown = shown.filter((d) => queryMs(d) >= threshold); if (slowest) shown = [...shown].sort((a, b) => queryMs(b) - queryMs(a)); }
  const clear = async () => { try { await client.clearDumps(site); batch.cancel(); setList([]); explain.clear(); } catch { /* toasted */ } };

  return (
    <Frame inSite={inSite} name="dumps" title="Dumps"
      detail={<span className="dk-mhead">
        <Switch checked={capturing} label={capturing ? "Capturing" : "Paused"} onChange={(on) => void client.setDumpsCapturing(on).catch(() => {})} />
        <Switch checked={laravel} label="Laravel details" onChange={(on) => void client.setLaravelDetails(on).catch(() => {})} />
        {control}
        <Button size="small" disabled={!list?.length} onClick={() => void clear()}>Clear</Button>
      </span>}>
      <div className="dk-dumps">
        <Chips label="Kind" value={tab} onChange={setTab} options={TABS.map((t) => ({ value: t.id, label: t.label, count: counts.get(t.id) ?? 0 }))} />
        <div className="dk-rfilters">
          <input className="dk-field dk-search" type="search" aria-label={current.placeholder} placeholder={current.placeholder} value={search} onChange={(e) => setSearch(e.target.value)} />
          {tab === "queries" && <>
            <Chips label="Slower than" value={String(threshold)} onChange={(v) => setThreshold(Number(v))} options={[0, 10, 50, 100].map((t) => ({ value: String(t), label: t ? `${t} ms` : "Any", count: ofTab.filter((d) => queryMs(d) >= t).length }))} />
            <button type="button" className={`dk-chip${slowest ? " on" : ""}`} aria-pressed={slowest} onClick={() => setSlowest(!slowest)}>Slowest first</button>
          </>}
        </div>
        {list === null ? <Waiting /> : !shown.length ? (
          ofTab.length ? <p className="dk-empty">{tab === "queries" ? "No queries match. Try a lower threshold or another search." : `No ${current.noun} match “${search.trim()}”.`}</p>
          : tab === "dumps" ? <div className="dk-empty"><p>Call dump() or dd() anywhere in a PHP site, an Artisan command or a queue worker run by Quenlo and it shows up here, with the file and line it came from.</p><p className="dk-muted">Dumps still appear in the page as usual. Quenlo's PHP adds this through php.ini, so nothing is installed in your projects.</p></div>
          : <div className="dk-empty">{laravel ? <><p>No {current.noun} caught yet.</p><p>{current.label} from your Laravel sites, Artisan commands and workers show up here as they happen.</p></> : <p>Turn on Laravel details to see queries, jobs, views, HTTP calls and logs from Laravel sites.</p>}
            <p className="dk-muted">Quenlo adds a small provider through php.ini; nothing changes in your projects.</p></div>
        ) : (
          <VirtualList items={shown} itemKey={(d) => d.id} estimateSize={96} role="list" label={current.label} focusable className="dk-vlist dk-dump-list" row={(d) => (
            <article className={`dk-dump${d.id === linked ? " linked" : ""}`}>
              <p className="dk-dump-meta dk-muted">
                {d.id === linked && <span className="dk-tag">Linked</span>}
                <span className="dk-mono">{time(d.atMs)}</span> <span className="dk-mono">{domainOf(d.site)}</span> <span>{/^[A-Z]+ \//.test(d.request) ? "Web" : "Command"}</span>{" "}
                <span className="dk-mono" title={d.request}>{/^[A-Z]+ \//.test(d.request) ? d.request : `php ${d.request}`}</span>
              </p>
              <p className="dk-dump-what">
                <span className={d.kind === "dd" || d.slow ? "dk-bad" : undefined}>{d.kind === "dd" ? "dd(), stopped the request" : d.kind === "dump" ? "dump()" : d.slow ? `Slow: ${d.meta}` : d.meta}</span>{" "}
                <span className="dk-mono dk-muted">{whereFrom(d)}</span>{" "}
                {d.kind === "query" && (d.explainable ? <Button size="small" onClick={() => explain.toggle(d.id)}>{explain.words(d.id)}</Button> : d.explainNote && <ExplainUnavailable note={d.explainNote} />)}
              </p>
              {d.values.map((v, i) => <pre key={i} className="dk-mcode selectable">{v}</pre>)}
              <ExplainPanel view={explain.view(d.id)} again={() => explain.ask(d.id)} />
            </article>
          )} />
        )}
      </div>
    </Frame>
  );
}
