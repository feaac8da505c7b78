// The canonical log: one wide line per request, job and command, newest at the bottom, arriving live,
// shown as pairs or as a table of chosen columns.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { errorText } from "../../client/core";
import { useFrameBatch } from "../../client/hooks";
import { useClient } from "../../client/react";
import { Button } from "../../controls/Button";
import { CopyButton } from "../../controls/CopyButton";
import { Lamp } from "../../controls/Lamp";
import PlacedPopover from "../../controls/PlacedPopover";
import { Checkbox } from "../../controls/Toggles";
import {
  DEFAULT_COLUMNS, failed, fieldsSeen, isAppField, lineTarget, lineTitle, matchesSearch, MAX_LINES, parseSearch, pickColumn,
  SEARCH_MS, searchedKeys, shown, toJsonLines, toLogfmt, valueTone, type CanonicalFields,
} from "./canonical";

interface Line { seq: number; fields: CanonicalFields }
let seq = 0;
const lines = (fs: CanonicalFields[]): Line[] => fs.map((fields) => ({ seq: ++seq, fields }));
const COPY_FAILED = "Couldn't copy to the clipboard. Select the lines and copy them yourself.";
const HINT = "Compare fields with = != > >= < <=. status, route and method are short for http.status, http.route and http.method. Other words match anywhere.";

export function CanonicalLog({ site, sharedOnly, openRequest, openExecution }: { site?: string; sharedOnly: boolean; openRequest: (id: string) => void; openExecution: (id: string) => void }) {
  const client = useClient();
  const [typed, setTyped] = useState("");
  const [query, setQuery] = useState("");
  const [shownLines, setLines] = useState<Line[] | null>(null);
  const [held, setHeld] = useState<CanonicalFields[]>([]);
  const [paused, setPaused] = useState(false);
  const [holding, setHolding] = useState(false);
  const [view, setView] = useState<"lines" | "table">("lines");
  const [columns, setColumns] = useState(DEFAULT_COLUMNS);
  const [picking, setPicking] = useState(false);
  const [said, setSaid] = useState("");
  const [current, setCurrent] = useState<number | null>(null);
  const stream = useRef<HTMLDivElement>(null);
  const searchBox = useRef<HTMLInputElement>(null);
  const columnsButton = useRef<HTMLButtonElement>(null);
  useEffect(() => { const t = setTimeout(() => setQuery(typed.trim()), SEARCH_MS); return () => clearTimeout(t); }, [typed]);
  const search = [sharedOnly ? "shared=true" : "", query].filter(Boolean).join(" ");
  const terms = useMemo(() => parseSearch(search), [search]);
  const keys = useMemo(() => searchedKeys(search), [search]);
  useEffect(() => {
    let on = true;
    setLines((l) => (l ? l.filter((x) => matchesSearch(x.fields, terms)) : l));
    void client.monitorCanonical(search, site, undefined, 200).then(
      (a) => {
        if (!on) return;
        const got = Array.isArray(a) ? (a as CanonicalFields[]) : [];
        setLines(lines(got.slice().reverse()));
        setHeld([]);
        if (search) setSaid(`Search found ${got.length} ${got.length === 1 ? "line" : "lines"}.`);
      },
      (e) => { if (!on) return; setLines([]); client.reportError(`Couldn't search the canonical log: ${errorText(e)}`); },
    );
    return () => { on = false; };
  }, [client, search, site, terms]);
  const stop = paused || holding;
  const stopRef = useRef(stop); stopRef.current = stop;
  const batch = useFrameBatch<CanonicalFields>((items) => {
    if (stopRef.current) setHeld((h) => [...h, ...items].slice(-MAX_LINES));
    else setLines((l) => [...(l ?? []), ...lines(items.slice(-MAX_LINES))].slice(-MAX_LINES));
  });
  useEffect(() => client.onEvent((e) => {
    if (e.type !== "canonical") return;
    const f = (e as unknown as { fields?: CanonicalFields }).fields;
    if (!f || (site && f.site !== site) || !matchesSearch(f, terms)) return;
    batch.push(f);
  }), [client, site, terms, batch]);
  const release = () => { setLines((l) => [...(l ?? []), ...lines(held)].slice(-MAX_LINES)); setHeld([]); };
  useEffect(() => { if (!holding && stream.current) stream.current.scrollTop = stream.current.scrollHeight; }, [shownLines, holding, view]);
  const open = (f: CanonicalFields) => { const t = lineTarget(f); if (t && "request" in t) openRequest(t.request); else if (t) openExecution(t.execution); };
  const pause = () => {
    if (paused) {
      setPaused(false);
      release();
      setSaid("Resumed.");
    } else {
      setPaused(true);
      setSaid("Paused. New lines wait until you resume.");
    }
  };
  const clearSearch = () => {
    setTyped("");
    setQuery("");
    searchBox.current?.focus();
  };

  const all = shownLines ?? [];
  const n = all.length;
  // One line is in the tab order: the one last focused while it's shown, else the newest.
  const tabbed = current !== null && all.some((l) => l.seq === current) ? current : all[n - 1]?.seq;
  const move = (e: KeyboardEvent<HTMLButtonElement>, at: number) => {
    const to = e.key === "ArrowUp" ? at - 1 : e.key === "ArrowDown" ? at + 1 : e.key === "Home" ? 0 : e.key === "End" ? n - 1 : null;
    if (to === null) return;
    e.preventDefault();
    const line = all[Math.max(0, Math.min(n - 1, to))];
    if (!line) return;
    setCurrent(line.seq);
    stream.current?.querySelector<HTMLButtonElement>(`[data-seq="${line.seq}"]`)?.focus();
  };
  const seen = useMemo(() => (view === "table" ? fieldsSeen(all.map((l) => l.fields)) : []), [view, all]);

  const status = shownLines === null ? "Loading the canonical log…"
    : paused ? `Paused. ${held.length} new ${held.length === 1 ? "line is" : "lines are"} waiting.`
    : holding ? `Paused while you read, ${held.length} new ${held.length === 1 ? "line" : "lines"}. Move the pointer away to let them in.`
    : search ? `${n} ${n === 1 ? "line matches" : "lines match"}. New lines that match keep arriving.`
    : `Live, newest at the bottom. One line for each request, job and command, from ${site ? "this site" : "every site"}.`;
  return (
    <div className="dk-canonical">
      <div className="dk-canonical-tools">
        <span className="dk-canonical-search">
          <input ref={searchBox} className="dk-field dk-search" type="search" aria-label="Search fields" placeholder="status>=500 route=/orders/{id} db.queries>20" value={typed} onChange={(e) => setTyped(e.target.value)} />
          {typed && <Button size="small" variant="quiet" icon="close" label="Clear search" onClick={clearSearch} />}
        </span>
        <span className="dk-seg" role="group" aria-label="Show as">
          <button type="button" aria-pressed={view === "lines"} onClick={() => setView("lines")}>Lines</button>
          <button type="button" aria-pressed={view === "table"} onClick={() => setView("table")}>Table</button>
        </span>
        {view === "table" && <Button ref={columnsButton} size="small" aria-expanded={picking} onClick={() => setPicking((p) => !p)}>Columns</Button>}
        <CopyButton words="Copy as JSON lines" copiedWords={`Copied ${n} lines`} copiedNote={`Copied ${n} lines`} failure={() => COPY_FAILED} text={() => toJsonLines(all.map((l) => l.fields))} />
        <CopyButton words="Copy as logfmt" copiedWords={`Copied ${n} lines`} copiedNote={`Copied ${n} lines`} failure={() => COPY_FAILED} text={() => all.map((l) => toLogfmt(l.fields)).join("\n")} />
        <Button size="small" onClick={pause}><Lamp tone={paused ? "stopped" : "running"} size={6} announce={false} /> {paused ? "Resume" : "Pause"}</Button>
      </div>
      {picking && view === "table" && (
        <PlacedPopover anchor={columnsButton} label="Columns" className="dk-canonical-columns" onClose={() => setPicking(false)}>
          <p className="dk-strong" id="canonical-seen">Seen in the lines shown</p>
          {seen.length === 0 ? <p className="dk-muted">No lines yet.</p> : (
            <ul aria-labelledby="canonical-seen">
              {seen.map(({ key, share }) => (
                <li key={key}>
                  <Checkbox checked={columns.includes(key)} label={key} onChange={(on) => setColumns((c) => pickColumn(c, seen.map((s) => s.key), key, on))} />
                  <span className="dk-mono">{key}</span>
                  <span className="dk-muted">{isAppField(key) ? "set by your app, " : ""}in {share}%</span>
                </li>
              ))}
            </ul>
          )}
        </PlacedPopover>
      )}
      <p className="dk-muted dk-canonical-hint">{HINT}</p>
      <p className="dk-canonical-status"><Lamp tone={stop ? "stopped" : "running"} size={6} announce={false} /> {status}</p>
      <span className="sr-only" aria-live="polite">{said}</span>
      <div ref={stream} className="dk-canonical-stream" role="log" aria-live="off" aria-label="Canonical log"
        onPointerEnter={() => setHolding(true)} onPointerLeave={() => { setHolding(false); if (!paused) release(); }}>
        {shownLines !== null && !n && <p className="dk-empty">{search ? "No lines match. Check the field names in Table › Columns, or remove a condition." : "No lines yet. Each request, job and command adds one as it finishes."}</p>}
        {view === "lines" ? all.map((l, i) => (
          <button key={l.seq} type="button" data-seq={l.seq} tabIndex={l.seq === tabbed ? 0 : -1} className={`dk-canonical-line${failed(l.fields) ? " failed" : ""}`}
            title={`Open ${lineTitle(l.fields)}`} onClick={() => open(l.fields)} onFocus={() => setCurrent(l.seq)} onKeyDown={(e) => move(e, i)}>
            {Object.entries(l.fields).filter(([, v]) => v !== null).map(([k, v]) => {
              const s = shown(k, v);
              return <span key={k} className={`${valueTone(k, v) ?? ""}${keys.has(k) ? " searched" : ""}`}><span className="k" title={isAppField(k) ? "set by your app" : undefined}>{k}</span>=<span className="v">{/\s/.test(s) ? JSON.stringify(s) : s}</span> </span>;
            })}
          </button>
        )) : n > 0 && (
          <table className="dk-canonical-table">
            <thead><tr>{columns.map((c) => <th key={c} scope="col" title={isAppField(c) ? "Set by your app" : undefined}>{c}</th>)}</tr></thead>
            <tbody>
              {all.map((l) => (
                <tr key={l.seq} className={failed(l.fields) ? "failed" : undefined}>
                  {columns.map((c) => {
                    const v = l.fields[c] ?? null;
                    return <td key={c} className={`${valueTone(c, v) ?? ""}${keys.has(c) ? " searched" : ""}`}>{shown(c, v)}</td>;
                  })}
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </div>
    </div>
  );
}
