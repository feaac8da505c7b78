// The running count and its "Running now" list.
import { lazy, Suspense, useCallback, useEffect, useRef, useState } from "react";
import { useClient, useWyvel } from "../client/react";
import { megabytes } from "../client/format";
import { withMod } from "../shell/keys";
import { Button } from "./Button";
import { Lamp } from "./Lamp";

export interface RunningItem { id: string; group: "services" | "sites" | "processes" | "sharing"; name: string; detail: string; memory?: number; state: string; uptimeSecs: number; stopLabel: string }
const GROUPS = [["services", "Services"], ["sites", "Sites"], ["processes", "Processes"], ["sharing", "Sharing"]] as const;
export const OPEN_RUNNING = "wyvel:open-running";

const PlacedPopover = lazy(() => import("./PlacedPopover"));

export function RunningNow() {
  const client = useClient();
  const count = useWyvel((s) => s.runningCount);
  const state = useWyvel((s) => s);
  const [open, setOpen] = useState(false);
  const [items, setItems] = useState<RunningItem[]>([]);
  const [group, setGroup] = useState<string>("all");
  const [filter, setFilter] = useState("");
  const [asking, setAsking] = useState(false);
  const button = useRef<HTMLButtonElement>(null);

  const read = useCallback(() => client.running().then((r) => Array.isArray(r) && setItems(r as RunningItem[]), () => {}), [client]);
  useEffect(() => {
    const toggle = () => setOpen((o) => !o);
    const key = (e: KeyboardEvent) => withMod(e) && e.shiftKey && e.key.toLowerCase() === "r" && (e.preventDefault(), toggle());
    const show = () => setOpen(true);
    window.addEventListener(OPEN_RUNNING, show);
    window.addEventListener("keydown", key);
    return () => {
      window.removeEventListener(OPEN_RUNNING, show);
      window.removeEventListener("keydown", key);
    };
  }, []);
  useEffect(() => {
    if (!open) return setAsking(false);
    const esc = (e: KeyboardEvent) => e.key === "Escape" && setOpen(false);
    window.addEventListener("keydown", esc);
    void read();
    const t = setInterval(read, 2000);
    return () => {
      clearInterval(t);
      window.removeEventListener("keydown", esc);
    };
  }, [open, read]);
  useEffect(() => {
    if (open) void read();
  }, [state, open, read]);

  const q = filter.trim().toLowerCase();
  const inGroup = items.filter((i) => group === "all" || i.group === group);
  const shown = inGroup.filter((i) => !q || `${i.name} ${i.detail} ${i.id}`.toLowerCase().includes(q));
  const filtered = shown.length !== items.length;
  const total = items.reduce((s, i) => s + (i.memory ?? 0), 0);
  const stopShown = async () => {
    const ids = shown.map((i) => i.id);
    setItems((list) => list.filter((i) => !ids.includes(i.id)));
    setAsking(false);
    if (!filtered) return void client.stopAllRunning().catch(() => {});
    for (const id of ids) await client.stopRunning(id).catch(() => {});
  };

  return (
    <span className="dk-running">
      <button ref={button} type="button" className="dk-running-btn" aria-expanded={open} aria-haspopup="dialog" onClick={() => setOpen((o) => !o)}>
        <Lamp tone={count > 0 ? "running" : "stopped"} announce={false} />
        <span className="tnum">{count} running</span>
      </button>
      {open && (
        <Suspense fallback={null}>
        <PlacedPopover anchor={button} label="Running now" className="dk-running-pop" onClose={() => setOpen(false)}>
          <header className="dk-pop-head">
            <h2 className="dk-title-sm">Running now</h2>
            {items.length > 0 && <span className="dk-muted">{items.length} {items.length === 1 ? "process" : "processes"}{total > 0 && ` using ${megabytes(total).replace(" MB", "")} MB`}</span>}
          </header>
          <div className="dk-pills">
            {[["all", "All"] as const, ...GROUPS].map(([g, label]) => {
              const n = g === "all" ? items.length : items.filter((i) => i.group === g).length;
              if (n === 0 && g !== group && g !== "all") return null;
              return <button key={g} type="button" className={`dk-pill${group === g ? " on" : ""}`} onClick={() => setGroup(g)}>{label} <span className="tnum">{n}</span></button>;
            })}
          </div>
          <input className="dk-field" placeholder="Filter" aria-label="Filter what's running" value={filter} onChange={(e) => setFilter(e.target.value)} />
          <div className="dk-running-list">
            {GROUPS.map(([g, label]) => {
              const rows = shown.filter((i) => i.group === g);
              if (!rows.length) return null;
              return (
                <div key={g}>
                  <div className="dk-group-head">{label} <span className="tnum">{rows.length}</span></div>
                  {rows.map((i) => (
                    <div key={i.id} className="dk-running-row">
                      <Lamp tone={g === "sharing" ? "shared" : i.state === "running" ? "running" : "starting"} />
                      <span className="dk-strong">{i.name}</span>
                      <span className={`dk-muted${i.state === "restarting" ? " warn" : ""}${g === "sharing" ? " link" : ""}`}>{i.detail}</span>
                      {i.memory !== undefined && <span className="dk-muted tnum">{megabytes(i.memory)}</span>}
                      <Button size="small" variant="quiet" onClick={() => { setItems((l) => l.filter((x) => x.id !== i.id)); void client.stopRunning(i.id).catch(() => {}); }}>{i.stopLabel}</Button>
                    </div>
                  ))}
                </div>
              );
            })}
            {items.length > 0 && shown.length === 0 && <p className="dk-empty">Nothing running matches this filter.</p>}
            {items.length === 0 && <p className="dk-empty">Nothing is running besides the proxy and DNS. Sites start again on their next request.</p>}
          </div>
          <footer className="dk-pop-foot">
            {asking ? (
              <div className="dk-confirm">
                <strong>Stop {shown.length} {shown.length === 1 ? "thing" : "things"}{filtered ? " shown" : ""}?</strong>
                <p className="dk-muted">Shares end and their addresses stop working. Sites start again on their next request; services and kept processes start again with Quenlo.</p>
                <Button size="small" onClick={() => setAsking(false)}>Cancel</Button>
                <Button size="small" tone="danger" variant="primary" onClick={stopShown}>{filtered ? "Stop these" : "Stop all"}</Button>
              </div>
            ) : (
              <>
                <span className="dk-muted">Proxy and DNS keep running while Quenlo is open.</span>
                <Button size="small" disabled={shown.length === 0} onClick={() => setAsking(true)}>{filtered ? `Stop ${shown.length} shown…` : "Stop all…"}</Button>
              </>
            )}
          </footer>
        </PlacedPopover>
        </Suspense>
      )}
    </span>
  );
}
