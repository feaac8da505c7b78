// A query's plan as the daemon explains it: each step of the plan, and what it found.
import { Button } from "./Button";

interface Step { table?: string; read?: string; fullScan?: boolean; rows?: number | null; index?: string | null; notes?: string[] }
interface Explanation { engine?: string; database?: string; steps?: Step[]; findings?: { level: string; text: string }[]; plan?: string }

export function QueryPlan({ answer, error, onRetry }: { answer?: unknown; error?: string; onRetry: () => void }) {
  if (error)
    return (
      <div className="dk-plan" role="alert">
        <p className="dk-fault">{error.replace(/^Error: /, "")}</p>
        <Button size="small" onClick={onRetry}>Try again</Button>
      </div>
    );
  const e = (answer ?? {}) as Explanation;
  return (
    <div className="dk-plan">
      {(e.findings ?? []).map((f, i) => <p key={i} className={f.level === "bad" || f.level === "warn" ? "dk-warn-text" : "dk-muted"}>{f.text}</p>)}
      {(e.steps?.length ?? 0) > 0 && (
        <table className="dk-table">
          <thead><tr><th scope="col">Table</th><th scope="col">Read</th><th scope="col">Rows</th><th scope="col">Index</th></tr></thead>
          <tbody>{e.steps!.map((s, i) => (
            <tr key={i} className={s.fullScan ? "dk-fault" : undefined}>
              <td className="dk-mono">{s.table}</td><td>{s.read}</td><td className="dk-mono">{s.rows ?? "—"}</td><td className="dk-mono">{s.index ?? "—"}</td>
            </tr>
          ))}</tbody>
        </table>
      )}
      {e.plan && <pre className="dk-log selectable">{e.plan}</pre>}
    </div>
  );
}
