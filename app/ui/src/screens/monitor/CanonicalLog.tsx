// The canonical log: one wide line per request, job and command, newest at the bottom, arriving live.
import { useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../../client/core";
import { useFrameBatch } from "../../client/hooks";
import { useClient } from "../../client/react";
import { Button } from "../../controls/Button";
import { CopyButton } from "../../controls/CopyButton";
import { Lamp } from "../../controls/Lamp";
import { failed, isAppField, lineTarget, lineTitle, matchesSearch, MAX_LINES, parseSearch, SEARCH_MS, searchedKeys, shown, toJsonLines, toLogfmt, valueTone, type CanonicalFields } from "./canonical";

interface Line { seq: number; fields: CanonicalFields }
let seq = 0;
const lines = (fs: CanonicalFields[]): Line[] => fs.map((fields) => ({ seq: ++seq, fields }));

export function CanonicalLog({ site, sharedOnly, openRequest, openExecution }: { site?: string; sharedOnly: boolean; openRequest: (id: string) => void; openExecution: (id: string) => void }) {
  const client = useClient();
  const [typed, setTyped] = useState("");
  const [query, setQuery] = useState("");
  const [shownLines, setLines] = useState<Line[] | null>(null);
  const [held, setHeld] = useState<CanonicalFields[]>([]);
  const [paused, setPaused] = useState(false);
  const [holding, setHolding] = useState(false);
  const stream = useRef<HTMLDivElement>(null);
  useEffect(() => { const t = setTimeout(() => setQuery(typed.trim()), SEARCH_MS); return () => clearTimeout(t); }, [typed]);
  const search = [sharedOnly ? "shared=true" : "", query].filter(Boolean).join(" ");
  const terms = useMemo(() => parseSearch(search), [search]);
  const keys = useMemo(() => searchedKeys(search), [search]);
  useEffect(() => {
    let on = true;
    setLines((l) => (l ? l.filter((x) => matchesSearch(x.fields, terms)) : l));
    void client.monitorCanonical(search, site, undefined, 200).then(
      (a) => { if (!on) return; setLines(lines((Array.isArray(a) ? (a as CanonicalFields[]) : []).slice().reverse())); setHeld([]); },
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
  useEffect(() => { if (!holding && stream.current) stream.current.scrollTop = stream.current.scrollHeight; }, [shownLines, holding]);
  const open = (f: CanonicalFields) => { const t = lineTarget(f); if (t && "request" in t) openRequest(t.request); else if (t) openExecution(t.execution); };
  const n = shownLines?.length ?? 0;
  const status = shownLines === null ? "Loading the canonical log…"
    : paused ? `Paused. ${held.length} new ${held.length === 1 ? "line is" : "lines are"} waiting.`
    : holding ? `Paused while you read, ${held.length} new ${held.length === 1 ? "line" : "lines"}. Move the pointer away to let them in.`
    : search ? `${n} ${n === 1 ? "line matches" : "lines match"}. New lines that match keep arriving.`
    : `Live, newest at the bottom. One line for each request, job and command, from ${site ? "this site" : "every site"}.`;
  return (
    <div className="dk-canonical">
      <div className="dk-canonical-tools">
        <input className="dk-field dk-search" type="search" aria-label="Search fields" placeholder="status>=500 route=/orders/{id} db.queries>20" value={typed} onChange={(e) => setTyped(e.target.value)} />
        <CopyButton words="Copy as JSON lines" text={() => toJsonLines((shownLines ?? []).map((l) => l.fields))} />
        <CopyButton words="Copy as logfmt" text={() => (shownLines ?? []).map((l) => toLogfmt(l.fields)).join("\n")} />
        <Button size="small" onClick={() => { if (paused) { setPaused(false); release(); } else setPaused(true); }}>{paused ? "Resume" : "Pause"}</Button>
      </div>
      <p className="dk-muted dk-canonical-hint">Compare fields with = != &gt; &gt;= &lt; &lt;=. status, route and method are short for http.status, http.route and http.method. Other words match anywhere.</p>
      <p className="dk-canonical-status"><Lamp tone={stop ? "stopped" : "running"} size={6} announce={false} /> {status}</p>
      <div ref={stream} className="dk-canonical-stream" role="log" aria-live="off" aria-label="Canonical log"
        onPointerEnter={() => setHolding(true)} onPointerLeave={() => { setHolding(false); if (!paused) release(); }}>
        {shownLines !== null && !shownLines.length && <p className="dk-empty">{search ? "No lines match. Check the field names in Table › Columns, or remove a condition." : "No lines yet. Each request, job and command adds one as it finishes."}</p>}
        {(shownLines ?? []).map((l) => (
          <button key={l.seq} type="button" className={`dk-canonical-line${failed(l.fields) ? " failed" : ""}`} title={`Open ${lineTitle(l.fields)}`} onClick={() => open(l.fields)}>
            {Object.entries(l.fields).filter(([, v]) => v !== null).map(([k, v]) => {
              const s = shown(k, v);
              return <span key={k} className={`${valueTone(k, v) ?? ""}${keys.has(k) ? " searched" : ""}`}><span className="k" title={isAppField(k) ? "set by your app" : undefined}>{k}</span>=<span className="v">{/\s/.test(s) ? JSON.stringify(s) : s}</span> </span>;
            })}
          </button>
        ))}
      </div>
    </div>
  );
}
