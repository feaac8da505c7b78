// A site's scratchpads: code run inside the site with its app booted, and what came back.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../client/core";
import { useClient } from "../../client/react";
import type { Site } from "../../client/state";
import { Button } from "../../controls/Button";
import { CodeEditor, type CodeEditorHandle } from "../../controls/CodeEditor";
import { scratchEditorLanguage } from "../../controls/editorMarks";
import { InlineRename } from "../../controls/InlineRename";
import { Lamp } from "../../controls/Lamp";
import { QueryPlan } from "../../controls/QueryPlan";
import { Waiting } from "../../controls/Waiting";
import { duration } from "../../client/format";
import { siteHref } from "../../place";
import { useGo, useRouteParams } from "../../placeHooks";
import { shortcut } from "../../shell/keys";
import { useScratchpadRun, useSiteScratchpads } from "../../shell/siteData";
import type { RunReplay } from "../../shell/scratchpadRun";
import { SideTabs, matches } from "./SideTabs";
import {
  DUMP_TITLES, SAVE_AFTER_MS, completable, firstLine, historyWhen, ms, queryTotal, runDid, runParts, scratchLamp, scratchNote,
  type DriverInfo, type HistoryItem, type ScratchpadInfo,
} from "./scratchpads";
import "./work.css";

const RUN_KEY = shortcut("↩");
const STOP_KEY = shortcut(".");

export function SiteScratchpadsPage({ site }: { site: Site }) {
  const client = useClient();
  const list = useSiteScratchpads(site.id) as ScratchpadInfo[] | undefined;
  const params = useRouteParams();
  const go = useGo();
  const [driver, setDriver] = useState<DriverInfo | null>(null);
  const [filter, setFilter] = useState("");
  const [renaming, setRenaming] = useState(false);
  const making = useRef(false);
  const newDone = useRef(false);
  const chosen = params.get("id");
  const shown = list?.find((p) => p.id === chosen) ?? list?.[0];

  useEffect(() => {
    client.scratchpadDriver(site.id).then((d) => setDriver(d as DriverInfo), () => setDriver(null));
  }, [client, site.id]);
  useEffect(() => setRenaming(false), [shown?.id]);

  const make = async () => {
    if (making.current) return;
    making.current = true;
    try {
      const made = (await client.createScratchpad(site.id, {})) as ScratchpadInfo;
      go(siteHref(site.id, "scratchpads", { id: made.id }));
    } catch {
      // The client has said why.
    } finally {
      making.current = false;
    }
  };
  const wantsNew = params.get("new") === "1";
  useEffect(() => {
    if (!wantsNew) newDone.current = false;
    else if (list && !newDone.current) {
      newDone.current = true;
      void make();
    }
  }, [wantsNew, list]); // eslint-disable-line react-hooks/exhaustive-deps

  const boots = driver?.boots !== false;
  const items = (list ?? []).filter((p) => matches(filter, p.title, scratchNote(p))).map((p) => ({ key: p.id, title: p.title, note: scratchNote(p), lamp: scratchLamp(p) as "running" }));

  return (
    <div className="dk-work" data-page="scratchpads">
      <header className="dk-work-head">
        <div>
          <p className="dk-muted">Run code inside {site.domain}{boots ? ", with the app booted." : ", in the project."}</p>
        </div>
        {shown && (
          <div className="dk-work-actions">
            {renaming ? (
              <InlineRename name={shown.title} save={(title) => client.updateScratchpad(shown.id, { title })} done={() => setRenaming(false)} />
            ) : (
              <Button size="small" onClick={() => setRenaming(true)}>Rename</Button>
            )}
            <Button size="small" onClick={() => void client.closeScratchpad(shown.id).catch(() => {})}>Close</Button>
          </div>
        )}
      </header>
      {list && list.length === 0 ? (
        <EmptyScratchpads site={site} driver={driver} onNew={make} />
      ) : (
        <div className="dk-work-split">
          <SideTabs label="Scratchpads" items={items} current={shown?.id} known={!!list} newLabel="New scratchpad" onNew={make}
            onPick={(id) => go(siteHref(site.id, "scratchpads", { id }))} filter={filter} setFilter={setFilter} />
          {shown && <ScratchpadView key={shown.id} pad={shown} driver={driver} />}
        </div>
      )}
    </div>
  );
}

function EmptyScratchpads({ site, driver, onNew }: { site: Site; driver: DriverInfo | null; onNew: () => void }) {
  const boots = driver?.boots !== false;
  return (
    <div className="dk-empty-screen dk-work-empty">
      <h3 className="dk-title-sm">Try code against this site</h3>
      <p>
        {boots
          ? `A scratchpad boots ${site.domain} the way its own commands do, runs your code once and shows what came back: the value, anything it dumped or printed, and every query.`
          : `A scratchpad runs code in ${site.domain}, runs your code once and shows what came back: the value, anything it dumped or printed, and every query.`}
      </p>
      {driver && (
        <ul className="dk-checklist">
          <li>Ready to use: {(driver.ready ?? []).join(", ")}</li>
          <li>The site's own {driver.runtime} and environment</li>
          <li>Your latest code on every run</li>
        </ul>
      )}
      <Button variant="primary" icon="plus" onClick={onNew}>New scratchpad</Button>
      <p className="dk-muted">Scratchpads are kept by Quenlo, not written into your project. Their output is cleared when Quenlo restarts.</p>
    </div>
  );
}

function useTicking(on: boolean, everyMs: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!on) return;
    setNow(Date.now());
    const t = setInterval(() => setNow(Date.now()), everyMs);
    return () => clearInterval(t);
  }, [on, everyMs]);
  return now;
}

function ScratchpadView({ pad, driver }: { pad: ScratchpadInfo; driver: DriverInfo | null }) {
  const client = useClient();
  const run = useScratchpadRun(pad.id);
  const [code, setCode] = useState(pad.code);
  const [history, setHistory] = useState<HistoryItem[] | null | undefined>(null);
  const pending = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pendingCode = useRef<string | null>(null);
  const editor = useRef<CodeEditorHandle>(null);
  const running = pad.running || run?.status === "running";

  const save = () => {
    if (pending.current) clearTimeout(pending.current);
    pending.current = null;
    const c = pendingCode.current;
    pendingCode.current = null;
    if (c !== null) void client.updateScratchpad(pad.id, { code: c }).catch(() => {});
  };
  const edit = (text: string) => {
    setCode(text);
    pendingCode.current = text;
    if (pending.current) clearTimeout(pending.current);
    pending.current = setTimeout(save, SAVE_AFTER_MS);
  };
  // Leaving the view saves what waits.
  useEffect(() => save, []); // eslint-disable-line react-hooks/exhaustive-deps
  // Code changed elsewhere replaces the copy only while nothing waits to be saved.
  useEffect(() => {
    if (pendingCode.current === null) setCode(pad.code);
  }, [pad.code]);

  const start = () => {
    if (running) return;
    if (pending.current) clearTimeout(pending.current);
    pending.current = null;
    pendingCode.current = null;
    void client.runScratchpad(pad.id, code).catch(() => {});
  };
  const stop = () => void client.stopScratchpad(pad.id).catch(() => {});
  const openHistory = () => {
    setHistory(undefined);
    client.scratchpadHistory(pad.id).then((h) => setHistory(Array.isArray(h) ? (h as HistoryItem[]) : []), () => setHistory([]));
  };

  const parts = runParts(run?.events ?? []);
  const now = useTicking(running, 1000);
  const version = parts.context?.version ?? driver?.name ?? "…";
  return (
    <section className="dk-pad" aria-label={pad.title}>
      <div className="dk-pad-bar">
        <span className="dk-mono">{version}</span>
        {driver?.runtime && <span className="dk-muted">{driver.runtime}</span>}
        {running && run && <span className="dk-pad-state"><Lamp tone="running" />Running for {duration((now - run.startedMs) / 1000)}</span>}
        {!running && run && run.status === "failed" && <span className="dk-pad-state">Failed after {ms(run.durationMs)}</span>}
        {!running && run && run.status === "done" && (
          <span className="dk-pad-state">Ran in {ms(run.durationMs)}{parts.timing?.bootMs !== undefined && <span className="dk-muted"> · Booted in {ms(parts.timing.bootMs)}</span>}</span>
        )}
        <span className="dk-spacer" />
        <Button size="small" icon="history" onClick={openHistory}>History</Button>
        {running ? (
          <Button size="small" icon="stop" title={`Stop (${STOP_KEY})`} onClick={stop}>Stop</Button>
        ) : (
          <Button size="small" variant="primary" icon="play" title={`Run (${RUN_KEY})`} onClick={start}>Run</Button>
        )}
      </div>
      {history !== null && (
        <HistoryPopover items={history} onClose={() => setHistory(null)} onRestore={(c) => (edit(c), setHistory(null))} />
      )}
      <CodeEditor ref={editor} label={`Code of ${pad.title}`} value={code} onChange={edit} language={scratchEditorLanguage(driver?.language)} rows={10}
        names={completable(driver?.ready ?? [])} errorLine={running ? null : parts.error?.codeLine} onRun={start} onStop={stop} />
      {driver && (
        <div className="dk-pad-ready" title={driver.note}>
          <span className="dk-muted">Ready:</span>
          {(driver.ready ?? []).map((n) => <span key={n} className="dk-chip dk-mono">{n}</span>)}
          <span className="dk-muted">Each run starts fresh, with your latest code.</span>
        </div>
      )}
      <RunOutput pad={pad} run={run} running={running} onLine={(n) => editor.current?.goToLine(n)} />
    </section>
  );
}

function HistoryPopover({ items, onClose, onRestore }: { items: HistoryItem[] | undefined; onClose: () => void; onRestore: (code: string) => void }) {
  return (
    <div className="dk-popover dk-pad-history" role="dialog" aria-label="Runs" onKeyDown={(e) => e.key === "Escape" && onClose()}>
      <div className="dk-pop-head"><span className="dk-strong">Runs</span><span className="dk-muted">The last 50 are kept</span>
        <Button size="small" variant="quiet" icon="close" label="Close" onClick={onClose} autoFocus /></div>
      {items === undefined ? <Waiting /> : items.length === 0 ? (
        <p className="dk-muted">No runs yet. Run the code with {RUN_KEY}.</p>
      ) : (
        <ul className="dk-pad-runs">
          {items.map((h) => (
            <li key={h.run}>
              <Lamp tone={h.status === "running" ? "running" : h.status === "done" ? "stopped" : "failed"} />
              <span className="dk-mono">{historyWhen(h.startedMs)}</span>
              <span>{runDid(h)}</span>
              <span className="dk-mono dk-muted dk-pad-line">{firstLine(h.code)}</span>
              <Button size="small" onClick={() => onRestore(h.code)}>Restore</Button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function RunOutput({ pad, run, running, onLine }: { pad: ScratchpadInfo; run: RunReplay | null | undefined; running: boolean; onLine: (n: number) => void }) {
  if (run === undefined) return <Waiting />;
  const events = run?.events ?? [];
  if (!running && events.length === 0)
    return (
      <p className="dk-muted dk-pad-empty">
        {pad.last ? "This run's output isn't kept any more: Quenlo keeps the last 20 runs' output until it restarts. Run it again to see it." : "Run the code to see what comes back here."}
      </p>
    );
  const p = runParts(events);
  const total = queryTotal(p.queries as { meta?: string }[]);
  return (
    <div className="dk-pad-out" aria-live="polite">
      {p.error && (
        <article className="dk-card dk-card-fault" role="alert">
          <header className="dk-card-head">
            <span className="dk-strong dk-mono">{p.error.class}</span>
            {p.error.file === "Scratchpad" ? (
              <Button size="small" tone="link" variant="quiet" onClick={() => onLine(p.error?.codeLine ?? p.error?.line ?? 1)}>Scratchpad, line {p.error.codeLine ?? p.error.line}</Button>
            ) : p.error.file ? <span className="dk-mono dk-muted">{p.error.file}:{p.error.line}</span> : null}
          </header>
          <p>{p.error.message}</p>
          {p.booting ? <p className="dk-muted">This happened while booting the app, before your code ran.</p>
            : p.error.codeLine ? <p className="dk-muted">It came from line {p.error.codeLine} of your code. Fix it and run again.</p> : null}
          {(p.error.trace?.length ?? 0) > 0 && (
            <details><summary>Trace, {p.error.trace!.length} {p.error.trace!.length === 1 ? "frame" : "frames"}</summary>
              <pre className="dk-log selectable">{p.error.trace!.join("\n")}</pre></details>
          )}
        </article>
      )}
      {p.result && <ResultCard result={p.result} />}
      {(p.output.length > 0 || running) && (
        <article className="dk-card">
          <header className="dk-card-head"><span className="dk-strong">Output</span>{running && <span className="dk-muted"><Lamp tone="running" /> As it prints</span>}</header>
          {p.output.length === 0 && !p.result ? <p className="dk-muted">Running. What it prints shows here as it comes.</p> : (
            <pre className="dk-log selectable">{p.output.map((o, i) => <span key={i} className={o.stream === "stderr" ? "dk-fault" : undefined}>{o.text}</span>)}</pre>
          )}
        </article>
      )}
      {p.dumps.map((d, i) => (
        <article key={String(d.id ?? i)} className="dk-card">
          <header className="dk-card-head"><span className="dk-strong">{DUMP_TITLES[String(d.kind)] ?? "Dump"}</span>
            {typeof d.meta === "string" && <span className="dk-muted">{d.meta}</span>}
            {typeof d.file === "string" && d.file && <span className="dk-mono dk-muted">{d.file}:{String(d.line ?? "")}</span>}</header>
          {((d.values as string[]) ?? []).map((v, j) => <pre key={j} className="dk-log selectable">{v}</pre>)}
        </article>
      ))}
      {p.queries.length > 0 && (
        <article className="dk-card">
          <header className="dk-card-head"><span className="dk-strong">Queries</span>
            <span className="dk-muted">{p.queries.length}{total > 0 ? `, ${total.toFixed(1)} ms in all` : ""}</span></header>
          <ul className="dk-pad-queries">{p.queries.map((q, i) => <QueryRow key={String(q.id ?? i)} pad={pad.id} q={q} />)}</ul>
        </article>
      )}
      {p.notes.map((n, i) => <p key={i} className="dk-muted">{n}</p>)}
    </div>
  );
}

function ResultCard({ result }: { result: { label?: string; class?: string; text?: string; table?: { columns: string[]; rows: unknown[][] }; json?: unknown } }) {
  const [view, setView] = useState<"table" | "inspect">("table");
  const json = typeof result.json === "string" ? result.json : result.json !== undefined ? JSON.stringify(result.json) : undefined;
  return (
    <article className="dk-card">
      <header className="dk-card-head">
        <span className="dk-strong">Result</span>
        {result.label && <span className="dk-mono">{result.label}</span>}
        {result.class && <span className="dk-mono dk-muted">{result.class}</span>}
        {result.table && (
          <span className="dk-pills" role="group" aria-label="Show the result as">
            <button type="button" className={`dk-pill${view === "table" ? " on" : ""}`} aria-pressed={view === "table"} onClick={() => setView("table")}>Table</button>
            <button type="button" className={`dk-pill${view === "inspect" ? " on" : ""}`} aria-pressed={view === "inspect"} onClick={() => setView("inspect")}>Inspect</button>
          </span>
        )}
        {json !== undefined && <Button size="small" variant="quiet" icon="copy" onClick={() => void navigator.clipboard?.writeText(json).catch(() => {})}>Copy as JSON</Button>}
      </header>
      {result.table && view === "table" ? (
        <div className="dk-table-wrap"><table className="dk-table">
          <thead><tr>{result.table.columns.map((c) => <th key={c} scope="col">{c}</th>)}</tr></thead>
          <tbody>{result.table.rows.map((r, i) => <tr key={i}>{r.map((v, j) => <td key={j} className="dk-mono">{String(v)}</td>)}</tr>)}</tbody>
        </table></div>
      ) : <pre className="dk-log selectable">{result.text}</pre>}
    </article>
  );
}

function QueryRow({ pad, q }: { pad: string; q: Record<string, unknown> }) {
  const client = useClient();
  const [plan, setPlan] = useState<{ busy: boolean; answer?: unknown; error?: string } | null>(null);
  const explain = () => {
    setPlan({ busy: true });
    client.explainScratchpadQuery(pad, String(q.id)).then((answer) => setPlan({ busy: false, answer }), (e) => setPlan({ busy: false, error: errorText(e).replace(/^Error: /, "") }));
  };
  const sql = (q.query as { sql?: string } | undefined)?.sql ?? ((q.values as string[]) ?? [])[0] ?? "";
  return (
    <li>
      {typeof q.meta === "string" && <span className="dk-muted">{q.meta}</span>}
      <pre className="dk-log selectable">{sql}</pre>
      {q.explainable ? (
        plan && !plan.busy && (plan.answer || plan.error) ? <Button size="small" onClick={() => setPlan(null)}>Hide plan</Button>
          : <Button size="small" disabled={plan?.busy} onClick={explain}>{plan?.busy ? "Explaining…" : "Explain"}</Button>
      ) : typeof q.explainNote === "string" ? <span className="dk-muted">{q.explainNote}</span> : null}
      {plan && (plan.answer || plan.error) && <QueryPlan answer={plan.answer} error={plan.error} onRetry={explain} />}
    </li>
  );
}
