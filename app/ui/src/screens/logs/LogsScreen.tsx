// Logs: the output of every process the daemon runs, followed live, and a site's own log files.
import { ONE_COLUMN_PX, useWidthOf } from "../../controls/useWidth";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useFrameBatch } from "../../client/hooks";
import { time } from "../../client/format";
import { useClient, useWyvel } from "../../client/react";
import { errorText } from "../../client/core";
import { Button } from "../../controls/Button";
import { CopyButton } from "../../controls/CopyButton";
import { Lamp } from "../../controls/Lamp";
import { Switch } from "../../controls/Toggles";
import { Waiting } from "../../controls/Waiting";
import { useSiteScope } from "../../controls/SiteControls";
import { shortcut, withMod } from "../../shell/keys";
import { useRouteParams } from "../../placeHooks";
import { clock } from "../monitor/format";
import { VirtualList, type VirtualListHandle } from "../../controls/VirtualList";
import { Frame } from "../monitor/parts";
import { countMatches, logHandoff, matchesLabel, searchPattern, splitMatches, type LogLine } from "./logSearch";
import "../monitor/monitor.css";

export const MAX_LINES = 2000;
const FIRST_LINES = 1000;
const AIMED_LINES = 2000;
const SEARCH_KEY = shortcut("F");
interface SourceInfo { id: string; live?: boolean; tunnel?: boolean; firstAtMs?: number; lastAtMs?: number }
interface LogFile { source: string; path: string; size?: number; modifiedMs?: number }
interface Chunk { lines: LogLine[]; cursor?: unknown; more?: boolean; reset?: boolean }
const isSiteSource = (id: string, site: string) => { const [kind, name] = id.split(":"); return ["site", "proc", "share", "file"].includes(kind) && name === site; };
let rowKey = 0;
const keyed = (ls: LogLine[]) => ls.map((l) => ({ ...l, key: ++rowKey }));
type Shown = LogLine & { key: number };

export function LogsScreen({ site: inSite }: { site?: string }) {
  const client = useClient();
  const params = useRouteParams();
  const services = useWyvel((s) => s.services) as { id?: string; name?: string; label?: string; version?: string }[];
  const sites = useWyvel((s) => s.sites) as { id: string; processes?: { id: string; name?: string }[] }[];
  const scope = useSiteScope(inSite);
  const site = scope.site;
  const [sources, setSources] = useState<SourceInfo[] | null>(null);
  const [files, setFiles] = useState<LogFile[]>([]);
  const [tunnels, setTunnels] = useState(() => { try { return localStorage.getItem("wyvel.logs.tunnels") === "1"; } catch { return false; } });
  const linked = params.get("source");
  const linkedLine = Number(params.get("line") ?? NaN);
  const [chosen, setChosen] = useState<string | null>(linked);
  // The line a link points at, in the source it names, and whether the first read still had it.
  const [aim, setAim] = useState<{ source: string; seq: number } | null>(() => (linked && Number.isInteger(linkedLine) ? { source: linked, seq: linkedLine } : null));
  const [landing, setLanding] = useState<"found" | "gone" | undefined>();
  const [centre, setCentre] = useState<number | undefined>();
  const [lines, setLines] = useState<Shown[] | null>(null);
  const [fault, setFault] = useState<string | undefined>();
  const [typed, setTyped] = useState("");
  const [search, setSearch] = useState("");
  const [matchCase, setMatchCase] = useState(false);
  const [regex, setRegex] = useState(false);
  const [follow, setFollow] = useState(true);
  const [marked, setMarked] = useState<number | undefined>();
  useEffect(() => {
    if (!linked) return;
    setChosen(linked);
    setAim(Number.isInteger(linkedLine) ? { source: linked, seq: linkedLine } : null);
  }, [linked, linkedLine]);
  useEffect(() => { const t = setTimeout(() => setSearch(typed), 120); return () => clearTimeout(t); }, [typed]);

  useEffect(() => {
    let on = true;
    const read = () => {
      void client.logSourcesDetail().then((a) => on && Array.isArray(a) && setSources((old) => (JSON.stringify(old) === JSON.stringify(a) ? old : (a as SourceInfo[]))), () => on && setSources((o) => o ?? []));
      if (inSite) void client.logFiles(inSite).then((a) => on && Array.isArray(a) && setFiles((old) => (JSON.stringify(old.map((f) => f.source)) === JSON.stringify((a as LogFile[]).map((f) => f.source)) ? old : (a as LogFile[]))), () => {});
    };
    read();
    const t = setInterval(read, 5000);
    return () => { on = false; clearInterval(t); };
  }, [client, inSite]);
  const listed = (sources ?? []).filter((s) => (site ? isSiteSource(s.id, site) : !s.tunnel || tunnels || s.id === linked));
  const all = [...listed.map((s) => s.id), ...(site ? files.map((f) => f.source) : [])];
  if (!site && linked && chosen === linked && !all.includes(linked)) all.unshift(linked);
  useEffect(() => {
    if (sources === null) return;
    if (!chosen || !all.includes(chosen)) setChosen(all[0] ?? null);
  }, [sources, files, site, tunnels]); // eslint-disable-line react-hooks/exhaustive-deps

  const nameOf = (id: string): string => {
    const [kind, a, ...rest] = id.split(":");
    if (kind === "site") return `${a}.test`;
    if (kind === "php") return `PHP ${a}`;
    if (kind === "proc") {
      const process = rest.join(":");
      return `${sites.find((x) => x.id === a)?.processes?.find((x) => x.id === process)?.name ?? process} for ${a}.test`;
    }
    if (kind === "pair") { const at = sources?.find((x) => x.id === id)?.firstAtMs; return at ? `Rova tunnel, ${clock(at)}` : id; }
    if (kind === "service") { const s = services.find((x) => x.id === a || x.name === a); return s ? `${s.label ?? s.name} ${s.version ?? ""}`.trim() : a; }
    if (kind === "share") return `Sharing ${a}.test`;
    if (kind === "file") return rest.join(":").split("/").pop() ?? id;
    return id;
  };

  // A process source: its last lines, then live lines once per frame.
  const batch = useFrameBatch<LogLine>((items) => setLines((l) => (l ? [...l, ...keyed(items)].slice(-MAX_LINES) : l)));
  const isFile = !!chosen?.startsWith("file:");
  const aimed = aim && aim.source === chosen ? aim.seq : undefined;
  // The first answer tells whether the aimed-at line is still kept: marked and held still, or gone.
  const land = (first: LogLine[]) => {
    if (aimed === undefined) return;
    const at = first.findIndex((l) => l.seq === aimed);
    setLanding(at >= 0 ? "found" : "gone");
    if (at >= 0) { setMarked(aimed); setFollow(false); }
  };
  useEffect(() => {
    batch.cancel();
    setLines(null); setFault(undefined); setMarked(undefined); setFollow(true); setLanding(undefined); setCentre(undefined);
    if (!chosen) return;
    let on = true;
    const first = aimed === undefined ? FIRST_LINES : AIMED_LINES;
    if (!isFile) {
      void client.logs(chosen, first).then((a) => {
        if (!on) return;
        const got = Array.isArray(a) ? (a as LogLine[]) : [];
        setLines(keyed(got));
        land(got);
      }, () => on && setLines([]));
      const off = client.onEvent((e) => { if (e.type === "log" && (e as unknown as LogLine).source === chosen && on) batch.push(e as unknown as LogLine); });
      return () => { on = false; off(); };
    }
    let cursor: unknown;
    let busy = false;
    const tick = async () => {
      if (busy) return;
      busy = true;
      try {
        for (let burst = 0; burst < 3 && on; burst++) {
          const c = (await client.logFileChunk(chosen, cursor as { offset: number; head?: boolean } | undefined, cursor ? undefined : first)) as Chunk;
          if (!on) return;
          const opening = cursor === undefined;
          cursor = c.cursor;
          setFault(undefined);
          setLines((l) => (opening || c.reset || !l ? keyed(c.lines ?? []) : [...l, ...keyed(c.lines ?? [])].slice(-MAX_LINES)));
          if (opening) land(c.lines ?? []);
          if (!c.more) break;
        }
      } catch (e) {
        if (on) { setFault(errorText(e)); setLines((l) => l ?? []); }
      } finally { busy = false; }
    };
    void tick();
    const t = setInterval(() => void tick(), 1000);
    return () => { on = false; clearInterval(t); };
  }, [client, chosen, isFile, batch, aimed]); // eslint-disable-line react-hooks/exhaustive-deps

  const pattern = useMemo(() => searchPattern(search, regex, matchCase), [search, regex, matchCase]);
  const shown = useMemo(() => (pattern && pattern !== "invalid" ? (lines ?? []).filter((l) => countMatches(l.text, pattern) > 0) : lines ?? []), [lines, pattern]);
  const total = useMemo(() => (pattern && pattern !== "invalid" ? shown.reduce((a, l) => a + countMatches(l.text, pattern), 0) : 0), [shown, pattern]);
  const info = sources?.find((s) => s.id === chosen);
  const ended = info && info.live === false;
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => { const el = list.current?.querySelector(".dk-vlist"); if (follow && el) el.scrollTop = el.scrollHeight; }, [shown, follow]);
  const file = files.find((f) => f.source === chosen);
  // The line a link found comes to the middle of the view once it is among the shown lines.
  useEffect(() => {
    if (landing !== "found" || centre !== undefined) return;
    const at = shown.findIndex((l) => l.seq === aimed);
    if (at >= 0) setCentre(at);
  }, [landing, shown, aimed, centre]);
  const shownList = useRef<VirtualListHandle>(null);
  useEffect(() => { if (centre !== undefined && centre >= 0) shownList.current?.scrollToIndex(centre, "center"); }, [centre]);
  const choose = (id: string) => { setAim(null); setChosen(id); };

  // Ctrl+F: the view holding the focus takes it; with the focus in no Logs view, the first one does.
  const root = useRef<HTMLDivElement | null>(null);
  // In a docked panel the sources go above the lines, not beside them.
  const [measured, width] = useWidthOf<HTMLDivElement>();
  const rootRef = useCallback((el: HTMLDivElement | null) => { root.current = el; measured(el); }, [measured]);
  const searchBox = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.shiftKey || e.altKey || !withMod(e) || e.key.toLowerCase() !== "f") return;
      const views = [...document.querySelectorAll(".dk-logs")];
      const holder = views.find((v) => v.contains(document.activeElement)) ?? views[0];
      if (holder !== root.current) return;
      e.preventDefault();
      searchBox.current?.focus();
      searchBox.current?.select();
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, []);

  return (
    <Frame inSite={inSite} name="logs" title="Logs">
      <div ref={rootRef} className={width > 0 && width < ONE_COLUMN_PX ? "dk-logs narrow" : "dk-logs"}>
        <nav className="dk-log-sources" aria-label="Log sources">
          {scope.pill}
          {sources === null ? <Waiting /> : !listed.length && !files.length ? <p className="dk-empty">{site ? `${site}.test and its processes appear here once they start.` : "Processes appear here once a site or service starts."}</p> : (
            <ul>{all.filter((id) => !id.startsWith("file:")).map((id) => { const s = sources.find((x) => x.id === id); const gone = s?.live === false; return (
              <li key={id}><button type="button" aria-current={id === chosen || undefined} aria-label={gone && s?.lastAtMs ? `${nameOf(id)}, ended at ${clock(s.lastAtMs)}` : undefined} onClick={() => choose(id)}>
                <Lamp tone={gone ? "stopped" : "running"} size={6} announce={false} /> {nameOf(id)}{gone && <span className="dk-muted"> Ended</span>}</button></li>); })}</ul>
          )}
          {site && files.length > 0 && <><h3 className="dk-title-sm">Log files</h3><ul>{files.map((f) => (
            <li key={f.source}><button type="button" aria-current={f.source === chosen || undefined} onClick={() => choose(f.source)}>{f.path.split("/").pop()} <span className="dk-muted dk-mono">{f.path}</span></button></li>))}</ul></>}
          {!site && <div className="dk-switch-row"><Switch checked={tunnels} label="Show tunnel logs" onChange={(on) => { setTunnels(on); try { localStorage.setItem("wyvel.logs.tunnels", on ? "1" : "0"); } catch { /* kept for this view */ } }} /><span className="dk-muted">Rova calls and shared sites.</span></div>}
        </nav>
        <div className="dk-log-main">
          <div className="dk-log-tools">
            <span className="dk-strong dk-mono">{file ? file.path : chosen ? nameOf(chosen) : ""}</span>
            {ended && info?.lastAtMs && <span className="dk-muted">Ended {clock(info.lastAtMs)}</span>}
            <input ref={searchBox} className="dk-field dk-search" type="search" aria-label="Search this log" placeholder="Search this log" value={typed}
              onChange={(e) => setTyped(e.target.value)} onKeyDown={(e) => { if (e.key === "Escape" && typed) { setTyped(""); setSearch(""); e.stopPropagation(); } }} />
            <span className="dk-muted" aria-live="polite">{pattern === "invalid" ? "Not a valid pattern" : pattern ? matchesLabel(total) : <kbd className="dk-kbd">{SEARCH_KEY}</kbd>}</span>
            <button type="button" className={`dk-chip${matchCase ? " on" : ""}`} aria-pressed={matchCase} aria-label="Match case" onClick={() => setMatchCase(!matchCase)}>Aa</button>
            <button type="button" className={`dk-chip${regex ? " on" : ""}`} aria-pressed={regex} aria-label="Regular expression" onClick={() => setRegex(!regex)}>.*</button>
            <Button size="small" disabled={!!ended} onClick={() => setFollow(!follow)}>{ended ? "Ended" : follow ? "Following" : "Paused"}</Button>
            <CopyButton words="Copy for agent" text={() => logHandoff(chosen ? nameOf(chosen) : "", chosen ?? "", shown, marked)} />
          </div>
          {landing === "gone" && <p className="dk-note" role="status">This line is no longer in memory.</p>}
          {fault && <p role="alert" className="dk-fault-text">{fault} Quenlo tries again every second.</p>}
          <div ref={list} className="dk-log-lines">
            {lines === null ? (chosen ? <Waiting /> : null) : (
              <VirtualList ref={shownList} items={shown} itemKey={(l) => String(l.key)} estimateSize={24} role="list" label="Log lines" focusable className="dk-vlist" row={(l) => (
                <div className={`dk-log-line ${l.stream ?? "stdout"}${marked !== undefined && l.seq === marked ? " marked" : ""}`}
                  onClick={() => { if (l.seq === undefined || window.getSelection()?.toString()) return; setMarked(marked === l.seq ? undefined : l.seq); setFollow(false); }}>
                  <span className="dk-muted dk-mono">{l.atMs ? time(l.atMs) : ""}</span>
                  <span className="dk-mono selectable">{pattern && pattern !== "invalid" ? splitMatches(l.text, pattern).map((p, i) => (p.match ? <mark key={i}>{p.text}</mark> : <span key={i}>{p.text}</span>)) : l.text}</span>
                </div>
              )} />
            )}
          </div>
        </div>
      </div>
    </Frame>
  );
}
