// A query's plan, asked of its own database: waiting, the plan, or why it couldn't be had.
import { useCallback, useRef, useState } from "react";
import { errorText } from "../../client/core";
import { useClient } from "../../client/react";
import { Button } from "../../controls/Button";
import { CopyButton } from "../../controls/CopyButton";
import { Lamp } from "../../controls/Lamp";

export interface Explanation { engine?: string; database?: string; findings?: { level: string; text: string; code?: string }[]; steps?: { table: string; read: string; fullScan?: boolean; rows?: number; index?: string; notes?: string[] }[]; plan?: string }
export interface ExplainView { show: "waiting" | "plan" | "error" | "nothing"; plan?: Explanation; error?: string }
const MARK: Record<string, string> = { problem: "Problem", warning: "Worth a look", suggestion: "Suggestion", fine: "Fine" };

export function useExplain() {
  const client = useClient();
  const [views, setViews] = useState<Record<string, ExplainView>>({});
  const ref = useRef(views); ref.current = views;
  const ask = useCallback((id: string) => {
    setViews((v) => ({ ...v, [id]: { show: "waiting", plan: v[id]?.plan } }));
    void client.explainQuery(id).then((p) => setViews((v) => ({ ...v, [id]: { show: "plan", plan: p as Explanation } })),
      (e) => setViews((v) => ({ ...v, [id]: { show: "error", plan: v[id]?.plan, error: errorText(e) } })));
  }, [client]);
  const toggle = useCallback((id: string) => {
    const v = ref.current[id];
    if (v?.show === "waiting") return;
    if (v?.show === "plan") setViews((x) => ({ ...x, [id]: { ...v, show: "nothing" } }));
    else ask(id);
  }, [ask]);
  const words = (id: string) => { const s = views[id]?.show; return s === "waiting" ? "Explaining…" : s === "plan" ? "Hide plan" : "Explain"; };
  return { view: (id: string) => (views[id] && views[id].show !== "nothing" ? views[id] : undefined), ask, toggle, words, clear: () => setViews({}) };
}

export function ExplainUnavailable({ note }: { note: string }) {
  return <span className="dk-muted">{note}</span>;
}

export function ExplainPanel({ view, again }: { view?: ExplainView; again: () => void }) {
  if (!view) return null;
  if (view.show === "waiting") return <div className="dk-explain"><Lamp tone="starting" size={6} announce={false} /> Asking {view.plan?.engine ?? "the database"} for the plan…</div>;
  if (view.show === "error") return <div className="dk-explain"><p role="alert" className="dk-fault-text">{view.error}</p><Button size="small" onClick={again}>Explain again</Button></div>;
  const p = view.plan ?? {};
  return (
    <div className="dk-explain">
      <p><span className="dk-strong">Plan from {p.engine}, database {p.database}</span> <span className="dk-muted">Quenlo ran EXPLAIN, not the query.</span></p>
      <ul>{(p.findings ?? []).map((f, i) => <li key={i}><span className={`dk-tag ${f.level}`}>{MARK[f.level] ?? f.level}</span> {f.text}{f.code && <> <code className="dk-mono">{f.code}</code> <CopyButton text={f.code} /></>}</li>)}</ul>
      <table className="dk-ctable"><thead><tr><th>Table</th><th>How it's read</th><th>Rows</th><th>Index</th><th>Extra</th></tr></thead><tbody>
        {(p.steps ?? []).map((s, i) => <tr key={i}><td className="dk-mono">{s.table}</td><td className={s.fullScan ? "dk-bad" : undefined}>{s.read}</td><td>{s.rows !== undefined ? s.rows.toLocaleString("en-US") : ""}</td><td>{s.index ?? "None"}</td><td>{(s.notes ?? []).join(", ")}</td></tr>)}
      </tbody></table>
      <div className="dk-trace-actions"><CopyButton words="Copy plan" text={p.plan ?? ""} /><Button size="small" onClick={again}>Explain again</Button></div>
    </div>
  );
}
