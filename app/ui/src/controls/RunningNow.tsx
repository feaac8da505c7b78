// The running count in the power rail; its "Running now" list loads when it opens.
import { lazy, Suspense, useCallback, useEffect, useRef, useState } from "react";
import { useWyvel } from "../client/react";
import { withMod } from "../shell/keys";
import { Lamp } from "./Lamp";

export interface RunningItem { id: string; group: "services" | "sites" | "processes" | "sharing"; name: string; detail: string; memory?: number; state: string; uptimeSecs: number; stopLabel: string }
export const OPEN_RUNNING = "wyvel:open-running";

const RunningPanel = lazy(() => import("./RunningPanel"));

export function RunningNow() {
  const count = useWyvel((s) => s.runningCount);
  const [open, setOpen] = useState(false);
  // Kept while the list is closed, so it opens on what it last showed while it reads again.
  const [items, setItems] = useState<RunningItem[]>([]);
  const close = useCallback(() => setOpen(false), []);
  const button = useRef<HTMLButtonElement>(null);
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
  return (
    <span className="dk-running">
      <button ref={button} type="button" className="dk-running-btn" aria-expanded={open} aria-haspopup="dialog" onClick={() => setOpen((o) => !o)}>
        <Lamp tone={count > 0 ? "running" : "stopped"} announce={false} />
        <span className="tnum">{count} running</span>
      </button>
      {open && <Suspense fallback={null}><RunningPanel anchor={button} items={items} setItems={setItems} onClose={close} /></Suspense>}
    </span>
  );
}
