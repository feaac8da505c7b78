// A site's terminals: shells kept by Quenlo that outlive the window, and its processes' output
// as read-only terminals.
import { useEffect, useRef, useState } from "react";
import { base64ToBytes, textToBase64 } from "../../client/base64";
import { useClient } from "../../client/react";
import { usePageVisible } from "../../client/hooks";
import type { Site } from "../../client/state";
import { Button } from "../../controls/Button";
import { InlineRename } from "../../controls/InlineRename";
import type { LampTone } from "../../controls/lampTone";
import { Xterm, type XtermHandle } from "../../controls/Xterm";
import { siteHref } from "../../place";
import { useGo, useRouteParams } from "../../placeHooks";
import { useSiteTerminals } from "../../shell/siteData";
import { SideTabs, matches, type SideItem } from "./SideTabs";
import {
  DEFAULT_SIZE, InputQueue, OutputGate, afterReplay, processLine, processNote, shownItem, stoppedStrip, terminalNote,
  type LogLine, type ProcessInfo, type TerminalInfo,
} from "./terminals";
import "./work.css";

const procLamp = (state?: string): LampTone => (state === "running" ? "running" : state === "starting" ? "starting" : state === "failed" ? "failed" : "stopped");

export function SiteTerminalsPage({ site }: { site: Site }) {
  const client = useClient();
  const list = useSiteTerminals(site.id) as TerminalInfo[] | undefined;
  const processes = (site.processes ?? []) as ProcessInfo[];
  const params = useRouteParams();
  const go = useGo();
  const [filter, setFilter] = useState("");
  const [renaming, setRenaming] = useState(false);
  const making = useRef(false);
  const newDone = useRef(false);
  const size = useRef(DEFAULT_SIZE);
  const shown = shownItem(list ?? [], processes, params.get("id"), params.get("proc"));
  const terminal = shown?.kind === "terminal" ? list?.find((t) => t.id === shown.id) : undefined;
  const process = shown?.kind === "process" ? processes.find((p) => p.id === shown.id) : undefined;
  useEffect(() => setRenaming(false), [terminal?.id]);

  const make = async () => {
    if (making.current) return;
    making.current = true;
    try {
      const made = (await client.createTerminal(site.id, size.current.cols, size.current.rows)) as TerminalInfo;
      go(siteHref(site.id, "terminals", { id: made.id }));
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

  const items: SideItem[] = [
    ...(list ?? []).filter((t) => matches(filter, t.title, terminalNote(t))).map((t) => ({
      key: `t:${t.id}`, title: t.title, note: terminalNote(t), lamp: (t.running ? "running" : "stopped") as LampTone, badge: !!t.attention,
    })),
    ...processes.filter((p) => matches(filter, p.name)).map((p) => ({ key: `p:${p.id}`, title: p.name, note: processNote(p), lamp: procLamp(p.state), group: "Processes" })),
  ];
  const pick = (key: string) => go(siteHref(site.id, "terminals", key.startsWith("t:") ? { id: key.slice(2) } : { proc: key.slice(2) }));
  const nothing = !!list && !shown;

  return (
    <div className="dk-work" data-page="terminals">
      <header className="dk-work-head">
        <div>
          <p className="dk-muted">Shells open in the project, with this site's runtimes.</p>
        </div>
        <div className="dk-work-actions">
          {terminal && (renaming
            ? <InlineRename name={terminal.title} save={(title) => client.renameTerminal(terminal.id, title)} done={() => setRenaming(false)} />
            : <Button size="small" onClick={() => setRenaming(true)}>Rename</Button>)}
          {site.path && <Button size="small" icon="terminal" onClick={() => void client.openFolder(site.path!, "terminal")}>Open in Terminal app</Button>}
          {terminal && <Button size="small" onClick={() => void client.closeTerminal(terminal.id).catch(() => {})}>Close</Button>}
        </div>
      </header>
      {
        <div className="dk-work-split">
          <SideTabs label="Terminals" items={items} current={shown ? `${shown.kind === "terminal" ? "t" : "p"}:${shown.id}` : undefined} known={!!list}
            newLabel="New terminal" onNew={make} onPick={pick} filter={filter} setFilter={setFilter} />
          {terminal ? <TerminalPane key={terminal.id} t={terminal} onSize={(cols, rows) => (size.current = { cols, rows })} />
            : process ? <ProcessPane key={process.id} p={process} site={site} />
            : nothing && (
              <div className="dk-empty-screen dk-work-empty">
                <p>Open a shell in {String(site.displayPath ?? site.path ?? site.domain)} with this site's runtimes first on the PATH. It keeps running when the window closes.</p>
                <Button variant="primary" icon="plus" onClick={make}>New terminal</Button>
              </div>
            )}
        </div>
      }
    </div>
  );
}

// Which view of a terminal in this window last took the keyboard, and the size last sent, so a
// terminal shown twice takes the size of the view last used.
const owners = new Map<string, symbol>();
const sentSizes = new Map<string, string>();

function useWindowFocused(): boolean {
  const [focused, setFocused] = useState(() => document.hasFocus());
  useEffect(() => {
    const on = () => setFocused(true);
    const off = () => setFocused(false);
    window.addEventListener("focus", on);
    window.addEventListener("blur", off);
    return () => {
      window.removeEventListener("focus", on);
      window.removeEventListener("blur", off);
    };
  }, []);
  return focused;
}

function TerminalPane({ t, onSize }: { t: TerminalInfo; onSize: (cols: number, rows: number) => void }) {
  const client = useClient();
  const view = useRef<XtermHandle>(null);
  const me = useRef(Symbol(t.id));
  const cells = useRef<{ cols: number; rows: number } | null>(null);
  const running = useRef(t.running);
  running.current = t.running;
  const [shownSize, setShownSize] = useState<{ cols: number; rows: number } | null>(null);
  const [ready, setReady] = useState(false);
  const visible = usePageVisible();
  const focused = useWindowFocused();
  const input = useRef(new InputQueue((text) => client.terminalInput(t.id, textToBase64(text))));

  // Listen first, then read the kept output; the gate joins them.
  useEffect(() => {
    const gate = new OutputGate((data) => view.current?.write(base64ToBytes(data)));
    const off = client.onEvent((e) => {
      if (e.type === "terminalOutput" && e.id === t.id) gate.live(Number(e.seq), String(e.data ?? ""));
    });
    client.terminalOutput(t.id).then(
      (r) => gate.replay(Number((r as { seq?: number }).seq ?? 0), String((r as { data?: string }).data ?? "")),
      () => gate.replay(0, ""),
    );
    return off;
  }, [client, t.id]);

  const sendSize = () => {
    const c = cells.current;
    if (!c || !running.current || !document.hasFocus()) return;
    const owner = owners.get(t.id);
    if (owner && owner !== me.current) return;
    const key = `${c.cols}x${c.rows}`;
    if (sentSizes.get(t.id) === key) return;
    sentSizes.set(t.id, key);
    void client.resizeTerminal(t.id, c.cols, c.rows).catch(() => sentSizes.delete(t.id));
  };
  useEffect(() => {
    if (focused) sendSize();
  }, [focused, t.running]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => () => {
    if (owners.get(t.id) === me.current) owners.delete(t.id);
  }, [t.id]);

  // A shell that waits for the user is seen once the window is in front.
  useEffect(() => {
    if (t.attention && visible && focused) void client.terminalSeen(t.id).catch(() => {});
  }, [client, t.id, t.attention, visible, focused]);
  useEffect(() => {
    if (ready && t.running) view.current?.focus();
  }, [ready, t.running]);

  const where = t.cwd;
  return (
    <section className="dk-term-pane" aria-label={t.title}>
      <div className="dk-pad-bar">
        <span className="dk-mono dk-muted" title={where}>{where}</span>
        <span className="dk-strong">{t.title}</span>
        {shownSize && <span className="dk-mono dk-muted">{shownSize.cols} × {shownSize.rows}</span>}
        <span className="dk-muted">{t.running ? "Keeps running when the window closes" : "Stopped"}</span>
        <span className="dk-spacer" />
        <Button size="small" onClick={() => view.current?.clear()}>Clear</Button>
      </div>
      {!t.running && (
        <div className="dk-note dk-term-strip" role="status">
          <span>{stoppedStrip(t)}</span>
          <Button size="small" icon="restart" onClick={() => void client.restartTerminal(t.id).catch(() => {})}>Start again</Button>
        </div>
      )}
      <Xterm ref={view} label={`${t.title} in ${where}`} dim={!t.running}
        onReady={() => setReady(true)}
        onData={(text) => running.current && input.current.type(text)}
        onFocus={() => {
          owners.set(t.id, me.current);
          sendSize();
        }}
        onResize={(cols, rows) => {
          cells.current = { cols, rows };
          setShownSize({ cols, rows });
          onSize(cols, rows);
          sendSize();
        }} />
    </section>
  );
}

function ProcessPane({ p, site }: { p: ProcessInfo; site: Site }) {
  const client = useClient();
  const go = useGo();
  const view = useRef<XtermHandle>(null);
  const [shownSize, setShownSize] = useState<{ cols: number; rows: number } | null>(null);
  const source = p.logSource;
  useEffect(() => {
    if (!source) return;
    let replayed: LogLine[] | null = null;
    const arrived: LogLine[] = [];
    const write = (l: LogLine) => view.current?.write(processLine(l));
    const off = client.onEvent((e) => {
      if (e.type !== "log" || e.source !== source) return;
      const line = { atMs: Number(e.atMs ?? 0), text: String(e.text ?? ""), stream: String(e.stream ?? "") };
      if (replayed === null) {
        if (arrived.length < 2000) arrived.push(line);
      } else write(line);
    });
    const done = (lines: LogLine[]) => {
      replayed = lines;
      lines.forEach(write);
      afterReplay(lines, arrived).forEach(write);
    };
    client.logs(source, 2000).then((a) => {
      const raw = Array.isArray(a) ? a : Array.isArray((a as { lines?: unknown[] })?.lines) ? (a as { lines: unknown[] }).lines : [];
      done((raw as Record<string, unknown>[]).map((l) => ({ atMs: Number(l.atMs ?? 0), text: String(l.text ?? ""), stream: String(l.stream ?? "") })));
    }, () => done([]));
    return off;
  }, [client, source]);
  return (
    <section className="dk-term-pane" aria-label={p.name}>
      <div className="dk-pad-bar">
        <span className="dk-mono dk-muted">{p.command}</span>
        <span className="dk-muted">Output, read-only</span>
        {shownSize && <span className="dk-mono dk-muted">{shownSize.cols} × {shownSize.rows}</span>}
        <span className="dk-spacer" />
        {source && <Button size="small" icon="logs" onClick={() => go(siteHref(site.id, "logs", { source }))}>Logs</Button>}
      </div>
      <Xterm ref={view} readOnly label={`Output of ${p.name} for ${site.domain}, read-only`} onResize={(cols, rows) => setShownSize({ cols, rows })} />
    </section>
  );
}
