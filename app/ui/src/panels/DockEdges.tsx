// The docked panels around the main window's page: three edges, the lines that resize them, side
// edges folding into strips, and the snap target while something is dragged. Drawn into the dock's
// slots, so the page between them stays as it is.
import { useEffect, useLayoutEffect, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { Icon } from "@quenlo/icons";
import { useClient, useWyvel } from "../client/react";
import { closePanel, pullOut, reportFull } from "./actions";
import { useLayout, useLayoutStore } from "./context";
import { activeDocked, DOCK_ICON, dock, EDGE_NAME, EDGES, findPanel, fits, MIN, PULL_OUT_DISTANCE, resetEdge, resizeEdge, setWeights, shiftSplit, type Edge, type Panel, type Rect } from "./layout";
import { PanelMenu } from "./PanelMenu";
import { PanelView } from "./PanelView";
import { snapTarget, type DockGeometry, type Snap } from "./snap";
import type { DockEvent } from "./store";
import { Splitter } from "./Splitter";
import { titleFor } from "./titles";
import type { DockSlots } from "./Dock";

export const STRIP = 44;
export const PAGE_HEIGHT = 160;

// Which side edges fold, right first, so the page keeps its width.
export function foldedEdges(width: number, sizes: Record<Edge, number>, has: Record<Edge, boolean>): Set<Edge> {
  let need = MIN.page + (has.left ? sizes.left + 1 : 0) + (has.right ? sizes.right + 1 : 0);
  const out = new Set<Edge>();
  for (const e of ["right", "left"] as const) {
    if (need > width && has[e]) {
      out.add(e);
      need -= sizes[e] + 1 - STRIP;
    }
  }
  return out;
}

const toRect = (r: DOMRect): Rect => ({ x: r.x, y: r.y, width: r.width, height: r.height });

export function DockEdges({ slots }: { slots: DockSlots }) {
  const store = useLayoutStore()!;
  const layout = useLayout()!;
  const client = useClient();
  const sites = useWyvel((s) => s.sites);
  const [size, setSize] = useState({ width: Infinity, height: Infinity });
  const [snap, setSnap] = useState<Snap | null>(null);
  const [lifted, setLifted] = useState<string | null>(null);
  const [dragLine, setDragLine] = useState(false);
  const [openFold, setOpenFold] = useState<Edge | null>(null);
  const [menu, setMenu] = useState<{ panel: Panel; edge: Edge; at: { x: number; y: number } } | null>(null);
  const d = activeDocked(layout);
  const has = { left: d.left.panels.length > 0, right: d.right.panels.length > 0, bottom: d.bottom.panels.length > 0 };
  const folded = foldedEdges(size.width, { left: d.left.size, right: d.right.size, bottom: d.bottom.size }, has);

  useLayoutEffect(() => {
    const el = slots.box;
    const ro = new ResizeObserver(() => setSize({ width: el.clientWidth, height: el.clientHeight }));
    ro.observe(el);
    return () => ro.disconnect();
  }, [slots.box]);

  useEffect(() => void slots.box.classList.toggle("no-motion", dragLine), [slots.box, dragLine]);

  const geometry = (): DockGeometry => {
    const el = slots.box;
    const dockRect = toRect(el.getBoundingClientRect());
    const panels = Object.fromEntries(
      EDGES.map((e) => [e, [...el.querySelectorAll(`[data-edge="${e}"] > .dk-panel-frame`)].map((p) => toRect(p.getBoundingClientRect()))]),
    ) as Record<Edge, Rect[]>;
    const l = store.get();
    return {
      dock: dockRect,
      panels,
      sizes: { left: activeDocked(l).left.size, right: activeDocked(l).right.size, bottom: activeDocked(l).bottom.size },
      fits: { left: fits(l, "left", dockRect.height), right: fits(l, "right", dockRect.height), bottom: fits(l, "bottom", dockRect.width) },
    };
  };

  // A floating window dragged near the main window.
  const hover = (e: DockEvent | null) => setSnap(e ? snapTarget(geometry(), e.pointer, e.window) ?? null : null);
  const drop = (e: DockEvent) => {
    setSnap(null);
    const target = snapTarget(geometry(), e.pointer, e.window);
    const found = findPanel(store.get(), e.id);
    if (!target || !found || !("floating" in found)) return;
    const f = found.floating;
    if (target.full) return reportFull(client, target.edge, titleFor(f.path, sites).title);
    store.update((l) => dock(l, { id: f.id, path: f.path, follow: f.follow }, target));
  };
  useEffect(() => {
    const offHover = store.host.onDockHover(hover);
    const offDrop = store.host.onDockDrop(drop);
    return () => {
      offHover();
      offDrop();
    };
  });
  // What came while this was loading.
  useEffect(() => {
    const w = slots.waiting;
    if (w.taken) return;
    w.taken = true;
    if (w.drop) drop(w.drop);
    else if (w.hover) hover(w.hover);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (!openFold) return;
    const k = (e: KeyboardEvent) => e.key === "Escape" && setOpenFold(null);
    window.addEventListener("keydown", k);
    return () => window.removeEventListener("keydown", k);
  }, [openFold]);

  const maxSize = (edge: Edge) => {
    if (edge === "bottom") return Math.max(MIN.width, size.height - PAGE_HEIGHT);
    const other = edge === "left" ? "right" : "left";
    const otherTakes = has[other] && !folded.has(other) ? d[other].size : 0;
    return Math.max(MIN.width, size.width - MIN.page - otherTakes);
  };

  const edgeLine = (edge: Edge) => {
    let start = 0;
    const sign = edge === "left" ? 1 : -1;
    const min = edge === "bottom" ? MIN.height : MIN.width;
    return (
      <Splitter key={`line-${edge}`} orientation={edge === "bottom" ? "horizontal" : "vertical"} label={`Resize the ${EDGE_NAME[edge]} panels`} value={d[edge].size}
        readout={`${d[edge].size} px`}
        onStart={() => { start = activeDocked(store.get())[edge].size; setDragLine(true); }}
        onMove={(delta) => store.update((l) => resizeEdge(l, edge, Math.min(maxSize(edge), Math.max(min, start + sign * delta))))}
        onCommit={() => setDragLine(false)}
        onReset={() => store.update((l) => resetEdge(l, edge, "size"))} />
    );
  };

  // Moving a docked panel by its grip.
  const grip = (panel: Panel) => (down: React.PointerEvent<HTMLButtonElement>) => {
    if (down.button !== 0) return;
    const el = down.currentTarget;
    el.setPointerCapture(down.pointerId);
    const own = toRect(el.closest(".dk-panel-frame")!.getBoundingClientRect());
    let target: Snap | undefined;
    let away = false;
    const move = (e: PointerEvent) => {
      const p = { x: e.clientX, y: e.clientY };
      const inOwn = p.x >= own.x && p.x < own.x + own.width && p.y >= own.y && p.y < own.y + own.height;
      target = inOwn ? undefined : snapTarget(geometry(), p);
      const dist = Math.max(own.x - p.x, p.x - (own.x + own.width), own.y - p.y, p.y - (own.y + own.height));
      away = !target && dist > PULL_OUT_DISTANCE;
      setSnap(target ?? null);
      setLifted(away ? panel.id : null);
    };
    const end = (e: PointerEvent, cancelled: boolean) => {
      el.removeEventListener("pointermove", move);
      el.removeEventListener("pointerup", up);
      el.removeEventListener("pointercancel", cancel);
      setSnap(null);
      setLifted(null);
      if (target && !target.full) {
        const from = findPanel(store.get(), panel.id);
        let index = target.index;
        if (from && "edge" in from && from.edge === target.edge && from.index < index) index -= 1;
        store.update((l) => dock(l, panel, { edge: target!.edge, index }));
      } else if (!target && away && !cancelled) {
        pullOut(store, panel, { x: e.screenX, y: e.screenY });
      }
    };
    const up = (e: PointerEvent) => end(e, false);
    const cancel = (e: PointerEvent) => end(e, true);
    el.addEventListener("pointermove", move);
    el.addEventListener("pointerup", up);
    el.addEventListener("pointercancel", cancel);
  };

  const frames = (edge: Edge) => {
    const region = d[edge];
    const total = region.panels.reduce((s, p) => s + p.weight, 0);
    const min = edge === "bottom" ? MIN.width : MIN.height;
    const out: ReactNode[] = [];
    region.panels.forEach((p, i) => {
      if (i > 0) {
        let weights: number[] = [];
        out.push(
          <Splitter key={`split-${p.id}`} orientation={edge === "bottom" ? "vertical" : "horizontal"} label="Resize between panels" value={p.weight}
            onStart={() => { weights = activeDocked(store.get())[edge].panels.map((x) => x.weight); setDragLine(true); }}
            onMove={(delta) => {
              const el = slots.box.querySelector(`[data-edge="${edge}"]`);
              const length = (edge === "bottom" ? el?.clientWidth ?? 0 : el?.clientHeight ?? 0) - (region.panels.length - 1);
              store.update((l) => setWeights(l, edge, shiftSplit(weights, i - 1, delta, length, min)));
            }}
            onCommit={() => setDragLine(false)}
            onReset={() => store.update((l) => resetEdge(l, edge, "split"))} />,
        );
      }
      const t = titleFor(p.path, sites);
      const detail = [p.follow && "Follows the open site", t.detail].filter(Boolean).join(", ");
      out.push(
        <section key={p.id} className={`dk-panel-frame${lifted === p.id ? " lifted" : ""}`} aria-label={`${t.title} panel`}
          style={{ flexGrow: p.weight / (total || 1), flexBasis: 0, [edge === "bottom" ? "minWidth" : "minHeight"]: min }}>
          <header className="dk-panel-strip" onContextMenu={(e) => { e.preventDefault(); setMenu({ panel: p, edge, at: { x: e.clientX, y: e.clientY } }); }}>
            <button type="button" className="dk-panel-grip" aria-label={`Move ${t.title} panel`} title="Drag to move or pop out" onPointerDown={grip(p)}>
              <Icon name="grip" size={14} />
            </button>
            <Icon name={t.icon} size={16} />
            <span className="dk-panel-title">{t.title}</span>
            {detail && <span className="dk-panel-detail">{detail}</span>}
            <span className="dk-panel-tools">
              <button type="button" className="dk-icon-btn" aria-label={`${t.title} panel menu`} title="Panel menu"
                onClick={(e) => setMenu({ panel: p, edge, at: { x: e.clientX, y: e.clientY + 8 } })}><Icon name="more" size={14} /></button>
              <button type="button" className="dk-icon-btn" aria-label={`Pop out ${t.title}`} title="Pop out"
                onClick={(e) => pullOut(store, p, { x: e.screenX, y: e.screenY })}><Icon name="popOut" size={14} /></button>
              <button type="button" className="dk-icon-btn" aria-label={`Close ${t.title} panel`} title="Close panel"
                onClick={() => closePanel(store, p.id)}><Icon name="close" size={14} /></button>
            </span>
          </header>
          <PanelView panel={p} floating={false} />
        </section>,
      );
    });
    return out;
  };

  const strip = (edge: Edge) => (
    <div className="dk-fold-strip" key={`strip-${edge}`}>
      {d[edge].panels.map((p) => {
        const t = titleFor(p.path, sites);
        return (
          <button key={p.id} type="button" className={`dk-fold-btn${openFold === edge ? " open" : ""}`} aria-label={`Open ${t.title} over the page`} title={t.title}
            onClick={() => setOpenFold((f) => (f === edge ? null : edge))}>
            <Icon name={t.icon} size={16} />
            <span className="dk-fold-word">{t.title}</span>
          </button>
        );
      })}
    </div>
  );

  const side = (edge: "left" | "right") => {
    if (!has[edge]) return null;
    if (folded.has(edge))
      return (
        <>
          {strip(edge)}
          {openFold === edge && (
            <div className={`dk-fold-over dk-fold-over-${edge}`} style={{ width: d[edge].size }} data-edge={edge}>{frames(edge)}</div>
          )}
        </>
      );
    const panels = <div key={`edge-${edge}`} className="dk-edge dk-edge-side" data-edge={edge} style={{ width: d[edge].size }}>{frames(edge)}</div>;
    return edge === "left" ? <>{panels}{edgeLine(edge)}</> : <>{edgeLine(edge)}{panels}</>;
  };

  return (
    <>
      {createPortal(side("left"), slots.left)}
      {createPortal(side("right"), slots.right)}
      {createPortal(
        <>
          {has.bottom && (
            <>
              {edgeLine("bottom")}
              <div className="dk-edge dk-edge-bottom" data-edge="bottom" style={{ height: d.bottom.size }}>{frames("bottom")}</div>
            </>
          )}
          {snap && <SnapGhost snap={snap} origin={slots.box.getBoundingClientRect()} title={snap.over ? titleFor(d[snap.edge].panels[snap.over.index]?.path ?? "", sites).title : undefined} />}
          {menu && <PanelMenu panel={menu.panel} edge={menu.edge} at={menu.at} onClose={() => setMenu(null)} />}
        </>,
        slots.below,
      )}
    </>
  );
}

function SnapGhost({ snap, origin, title }: { snap: Snap; origin?: DOMRect; title?: string }) {
  const ox = origin?.x ?? 0;
  const oy = origin?.y ?? 0;
  const e = EDGE_NAME[snap.edge];
  const text = snap.full
    ? `The ${e} edge is full`
    : !snap.over || !title
      ? `Dock ${e}`
      : snap.edge === "bottom"
        ? `${snap.over.before ? "Left of" : "Right of"} ${title}`
        : `${snap.over.before ? "Above" : "Under"} ${title}`;
  return (
    <div className={`dk-snap${snap.full ? " full" : ""}`} style={{ left: snap.ghost.x - ox, top: snap.ghost.y - oy, width: snap.ghost.width, height: snap.ghost.height }}>
      <span className="dk-snap-label">{snap.full && <Icon name={DOCK_ICON[snap.edge]} size={16} />}{text}</span>
    </div>
  );
}
