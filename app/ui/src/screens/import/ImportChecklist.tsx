// The checklist of what an import from another tool would add: the daemon plans it, the user
// unticks what they don't want, and only the ticked items are sent, each with the digest it was
// shown with so the daemon refuses an item whose files changed since.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../client/core";
import { useClient } from "../../client/react";
import { Button } from "../../controls/Button";
import { Lamp } from "../../controls/Lamp";
import { Checkbox } from "../../controls/Toggles";
import { Waiting } from "../../controls/Waiting";
import {
  GROUPS, SOURCE_LABELS, clause, importedText, installingLine, phpLeftOut, visibleText,
  type ImportItem, type ImportPlan, type ImportReport, type ImportSource,
} from "./importPlan";

type Read = { state: "reading" } | { state: "failed"; reason: string } | { state: "plan"; plan: ImportPlan };

function Folded({ title, rows }: { title: string; rows: string[] }) {
  if (!rows.length) return null;
  return (
    <details className="dk-import-folded">
      <summary><span className="dk-strong">{title}</span> <span className="dk-count">{rows.length}</span></summary>
      <ul>{rows.map((r, i) => <li key={i} className="selectable">{r}</li>)}</ul>
    </details>
  );
}

function Row({ item, items, ticked, onTick }: { item: ImportItem; items: ImportItem[]; ticked: Set<string>; onTick: (on: boolean) => void }) {
  const detail = visibleText(item.detail);
  const asPath = item.kind === "link" && detail && !detail.startsWith("Answers at ");
  const warning = phpLeftOut(item, items, ticked);
  return (
    <li className="dk-import-item">
      <Checkbox checked={ticked.has(item.id)} label={`Import ${visibleText(item.title)}`} onChange={onTick} />
      <span className="dk-import-item-main">
        <span className="dk-strong selectable">{visibleText(item.title)}</span>
        {detail && <span className={asPath ? "dk-mono dk-muted selectable" : "dk-muted"}>{detail}</span>}
        {item.notes.map((n, i) => <span key={i} className="dk-muted">{visibleText(n)}</span>)}
        {warning && <span className="dk-warn">{warning}</span>}
      </span>
    </li>
  );
}

// `onImported` hears of every import that went through; `after` adds buttons beside the report's.
export function ImportChecklist({ source, onImported, onCancel, after }: {
  source: ImportSource; onImported?: (report: ImportReport) => void; onCancel: () => void; after?: React.ReactNode;
}) {
  const client = useClient();
  const label = SOURCE_LABELS[source];
  const [read, setRead] = useState<Read>({ state: "reading" });
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const [importing, setImporting] = useState(false);
  const [failed, setFailed] = useState("");
  const [report, setReport] = useState<ImportReport | null>(null);
  // Only the latest plan counts, and nothing lands once the checklist is gone.
  const latest = useRef(0);
  const gone = useRef(false);
  const busy = useRef(false);
  useEffect(() => {
    gone.current = false;
    return () => { gone.current = true; };
  }, []);

  const plan = async () => {
    const mine = ++latest.current;
    setRead({ state: "reading" });
    setReport(null);
    setFailed("");
    try {
      const p = (await client.importPlan(source)) as ImportPlan;
      if (gone.current || mine !== latest.current) return;
      setTicked(new Set(p.items.filter((i) => i.checked).map((i) => i.id)));
      setRead({ state: "plan", plan: p });
    } catch (e) {
      if (!gone.current && mine === latest.current) setRead({ state: "failed", reason: clause(visibleText(errorText(e))) });
    }
  };
  useEffect(() => void plan(), [source]);

  const start = async (items: ImportItem[]) => {
    if (busy.current) return;
    busy.current = true;
    setImporting(true);
    setFailed("");
    try {
      const chosen = items.filter((i) => ticked.has(i.id)).map((i) => ({ id: i.id, digest: i.digest }));
      const r = (await client.importApply(source, chosen)) as ImportReport;
      client.reportNotice(importedText(r));
      if (gone.current) return;
      setReport(r);
      onImported?.(r);
    } catch (e) {
      if (!gone.current) setFailed(clause(visibleText(errorText(e))));
    } finally {
      busy.current = false;
      if (!gone.current) setImporting(false);
    }
  };

  if (report)
    return (
      <div className="dk-import" role="region" aria-label="What was imported">
        <p className="dk-strong">{importedText(report)}</p>
        {report.installingPhp.length > 0 && <p className="dk-muted">{installingLine(report.installingPhp)}</p>}
        {report.failed.length > 0 && (
          <ul className="dk-import-failed">
            {report.failed.map((f) => (
              <li key={f.id}><Lamp tone="failed" /><span>Couldn't import {visibleText(f.title)}: {visibleText(f.error)}</span></li>
            ))}
          </ul>
        )}
        <div className="dk-onboard-foot">
          <Button onClick={() => void plan()}>Review again</Button>
          {after}
        </div>
      </div>
    );

  if (read.state === "reading")
    return (
      <div className="dk-import">
        <Waiting words={source === "projects" ? "Reading your sites' project files…" : `Reading ${label}'s settings…`} />
        <div className="dk-onboard-foot"><Button onClick={onCancel}>Cancel</Button></div>
      </div>
    );

  if (read.state === "failed")
    return (
      <div className="dk-import">
        <p role="alert" className="dk-row-gap"><Lamp tone="failed" />
          {source === "projects" ? `Quenlo couldn't read your sites' project files: ${read.reason}. Try again in a moment.`
            : `Quenlo couldn't read ${label}'s settings: ${read.reason}. Check that ${label}'s settings folder is there, then try again.`}
        </p>
        <div className="dk-onboard-foot">
          <Button variant="primary" onClick={() => void plan()}>Try again</Button>
          <Button onClick={onCancel}>Cancel</Button>
        </div>
      </div>
    );

  const { plan: p } = read;
  const tick = (id: string, on: boolean) => setTicked((t) => {
    const next = new Set(t);
    if (on) next.add(id);
    else next.delete(id);
    return next;
  });
  const anyTicked = p.items.some((i) => ticked.has(i.id));
  return (
    <div className="dk-import">
      {p.root && <p className="dk-muted">Read from <span className="dk-mono selectable">{visibleText(p.root)}</span></p>}
      {p.notes.map((n, i) => <p key={i} className="dk-muted">{visibleText(n)}</p>)}
      {p.items.length === 0 && <p>Nothing new to import. Quenlo already has everything it could read.</p>}
      {GROUPS.map(([kind, heading]) => {
        const items = p.items.filter((i) => i.kind === kind);
        if (!items.length) return null;
        return (
          <section key={kind} aria-label={heading}>
            <h2 className="dk-group-head">{heading}</h2>
            <ul className="dk-import-items">
              {items.map((i) => <Row key={i.id} item={i} items={p.items} ticked={ticked} onTick={(on) => tick(i.id, on)} />)}
            </ul>
          </section>
        );
      })}
      <Folded title="Already in Quenlo" rows={p.already.map(visibleText)} />
      <Folded title="Couldn't read" rows={p.unread.map((u) => `${visibleText(u.path)}: ${visibleText(u.reason)}`)} />
      {failed && <p role="alert" className="dk-fault">The import didn't finish: {failed}. Review it again to see what Quenlo has now.</p>}
      <div className="dk-onboard-foot">
        {failed ? <Button variant="primary" onClick={() => void plan()}>Review again</Button>
          : <Button variant="primary" disabled={importing || !anyTicked} onClick={() => void start(p.items)}>{importing ? "Importing…" : "Import"}</Button>}
        <Button disabled={importing} onClick={onCancel}>Cancel</Button>
      </div>
    </div>
  );
}
