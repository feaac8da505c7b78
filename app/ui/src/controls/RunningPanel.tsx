// What runs besides the proxy and DNS, by group, with a filter and Stop.
import { useCallback, useEffect, useState, type Dispatch, type RefObject, type SetStateAction } from "react";
import { useClient, useWyvel } from "../client/react";
import { megabytes } from "../client/format";
import { Button } from "./Button";
import { Lamp } from "./Lamp";
import PlacedPopover from "./PlacedPopover";
import type { RunningItem } from "./RunningNow";

const GROUPS = [["services", "Services"], ["sites", "Sites"], ["processes", "Processes"], ["sharing", "Sharing"]] as const;

export default function RunningPanel({ anchor, items, setItems, onClose }: {
  anchor: RefObject<HTMLButtonElement | null>; items: RunningItem[]; setItems: Dispatch<SetStateAction<RunningItem[]>>; onClose: () => void;
}) {
  const client = useClient();
  const state = useWyvel((s) => s);
  const [group, setGroup] = useState<string>("all");
  const [filter, setFilter] = useState("");
  const [asking, setAsking] = useState(false);

  const read = useCallback(() => client.running().then((r) => Array.isArray(r) && setItems(r as RunningItem[]), () => {}), [client, setItems]);
  useEffect(() => {
    const esc = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("keydown", esc);
    void read();
    const t = setInterval(read, 2000);
    return () => {
      clearInterval(t);
      window.removeEventListener("keydown", esc);
    };
  }, [read, onClose]);
  useEffect(() => void read(), [state, read]);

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
    <PlacedPopover anchor={anchor} label="Running now" className="dk-running-pop" onClose={onClose}>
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
  );
}
