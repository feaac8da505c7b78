// The frame of the main window's page with slots beside and below it for the docked panels. What
// draws the panels loads after the first screen; it draws into the slots, so the page between
// them is never drawn anew when it arrives.
import { lazy, Suspense, useEffect, useRef, useState, type ReactNode } from "react";
import { useLayout, useLayoutStore } from "./context";
import { count } from "./layout";
import type { DockEvent } from "./store";

// A floating window's latest hover and its drop while the panels' code loads, so a window dropped
// on the main window at once still docks.
export interface WaitingDock { hover?: DockEvent | null; drop?: DockEvent; taken: boolean }
export interface DockSlots { box: HTMLDivElement; left: HTMLDivElement; right: HTMLDivElement; below: HTMLDivElement; waiting: WaitingDock }

const DockEdges = lazy(() => import("./DockEdges").then((m) => ({ default: m.DockEdges })));

// Without panels to draw, their code waits until the first screen has settled.
function whenIdle(run: () => void): () => void {
  if (typeof requestIdleCallback === "function") {
    const id = requestIdleCallback(run, { timeout: 2000 });
    return () => cancelIdleCallback(id);
  }
  const t = setTimeout(run, 500);
  return () => clearTimeout(t);
}

export function Dock({ children }: { children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  const left = useRef<HTMLDivElement>(null);
  const right = useRef<HTMLDivElement>(null);
  const below = useRef<HTMLDivElement>(null);
  const store = useLayoutStore()!;
  const waiting = useRef<WaitingDock>({ taken: false });
  const [slots, setSlots] = useState<DockSlots | null>(null);
  const layout = useLayout();
  const [wanted, setWanted] = useState(false);
  if (!wanted && layout && count(layout) > 0) setWanted(true);
  useEffect(() => whenIdle(() => setWanted(true)), []);
  // After the first paint: set while laying out, it would redraw the window and run every screen's
  // first effects before anything shows.
  useEffect(() => setSlots({ box: box.current!, left: left.current!, right: right.current!, below: below.current!, waiting: waiting.current }), []);
  useEffect(() => {
    const w = waiting.current;
    const offHover = store.host.onDockHover((e) => void (!w.taken && (w.hover = e)));
    const offDrop = store.host.onDockDrop((e) => void (!w.taken && (w.drop = e)));
    return () => {
      offHover();
      offDrop();
    };
  }, [store]);
  return (
    <div ref={box} className="dk-dock">
      <div className="dk-dock-row">
        <div ref={left} className="dk-dock-slot" />
        <div className="dk-dock-page">{children}</div>
        <div ref={right} className="dk-dock-slot" />
      </div>
      <div ref={below} className="dk-dock-slot" />
      {slots && wanted && <Suspense fallback={null}><DockEdges slots={slots} /></Suspense>}
    </div>
  );
}
