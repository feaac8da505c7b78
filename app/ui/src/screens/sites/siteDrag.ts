// Moving a site in the list by its grip: with the pointer (the row follows it, the others open the
// slot, the list scrolls near its edges, a folded group held over opens), or one slot at a time
// with Alt and an arrow key; and the glide of rows after a change.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type KeyboardEvent, type PointerEvent } from "react";
import { slotByStep, slotFor, type SiteListItem, type Slot } from "./siteLayout";

export const LIFT_MS = 160;
export const SETTLE_MS = 260;
export const OPEN_AFTER_MS = 600;
export const EDGE_PX = 48;
export const EDGE_SPEED = 900;
export const CLICK_PX = 3;

export const reducedMotion = () => typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;

interface Drag {
  key: string; pointer: number; grip: HTMLElement;
  x0: number; y0: number; x: number; y: number; scroll0: number; top0: number; height: number;
  moved: boolean; lifted: boolean; settling: boolean; slot: Slot | null; visualTop: number;
  openFor?: string; openTimer?: ReturnType<typeof setTimeout>; liftTimer?: ReturnType<typeof setTimeout>;
  frame?: number; lastFrame?: number; settleTimer?: ReturnType<typeof setTimeout>;
  off?: () => void;
}

export type DropHow = "pointer" | "key";

const topOf = (sizes: number[], i: number) => { let y = 0; for (let k = 0; k < i; k++) y += sizes[k] ?? 0; return y; };

// How fast the list scrolls, in px a second (negative: up), for a pointer at y.
export function edgeSpeed(y: number, top: number, bottom: number): number {
  if (y < top + EDGE_PX) return -(Math.min(EDGE_PX, top + EDGE_PX - y) / EDGE_PX) * EDGE_SPEED;
  if (y > bottom - EDGE_PX) return (Math.min(EDGE_PX, y - (bottom - EDGE_PX)) / EDGE_PX) * EDGE_SPEED;
  return 0;
}

export function useSiteDrag({ items, sizes, scroller, on, drop, opened, setOpened }: {
  items: SiteListItem[];
  sizes: () => number[];
  scroller: () => HTMLElement | null;
  on: boolean;
  drop: (item: SiteListItem & { kind: "site" }, slot: Slot, how: DropHow) => void;
  // Folded groups this drag has shown open, by group id.
  opened: Set<string>;
  setOpened: (ids: Set<string>) => void;
}) {
  const drag = useRef<Drag | null>(null);
  const [, redraw] = useState(0);
  const [still, setStill] = useState(false);
  const now = useRef({ items, sizes, scroller, drop, opened, setOpened, on });
  now.current = { items, sizes, scroller, drop, opened, setOpened, on };

  const fromOf = (d: Drag) => now.current.items.findIndex((it) => it.key === d.key);

  const update = () => {
    const d = drag.current;
    const el = now.current.scroller();
    if (!d || !el || d.settling) return;
    const from = fromOf(d);
    if (from < 0) return;
    d.visualTop = d.top0 + (d.y - d.y0) + (el.scrollTop - d.scroll0);
    d.slot = slotFor(now.current.items, now.current.sizes(), from, d.visualTop + d.height / 2);
    const group = d.slot.section.group;
    if (group?.collapsed && !now.current.opened.has(group.id)) {
      if (d.openFor !== group.id) {
        clearTimeout(d.openTimer);
        d.openFor = group.id;
        d.openTimer = setTimeout(() => now.current.setOpened(new Set([...now.current.opened, group.id])), OPEN_AFTER_MS);
      }
    } else if (d.openFor) {
      clearTimeout(d.openTimer);
      d.openFor = undefined;
    }
    redraw((n) => n + 1);
  };

  const frame = (t: number) => {
    const d = drag.current;
    const el = now.current.scroller();
    if (!d || !el || d.settling) return;
    const dt = Math.min(64, d.lastFrame === undefined ? 16 : t - d.lastFrame) / 1000;
    d.lastFrame = t;
    const r = el.getBoundingClientRect();
    const speed = d.moved ? edgeSpeed(d.y, r.top, r.bottom) : 0;
    if (speed) {
      const before = el.scrollTop;
      el.scrollTop = before + speed * dt;
      if (el.scrollTop !== before) update();
    }
    d.frame = requestAnimationFrame(frame);
  };

  const finish = (commit: boolean) => {
    const d = drag.current;
    if (!d) return;
    drag.current = null;
    clearTimeout(d.openTimer);
    clearTimeout(d.liftTimer);
    clearTimeout(d.settleTimer);
    if (d.frame !== undefined) cancelAnimationFrame(d.frame);
    d.off?.();
    try { d.grip.releasePointerCapture(d.pointer); } catch { /* already released */ }
    const item = now.current.items.find((it) => it.key === d.key);
    // Rows land where they already are: no transition for two frames.
    setStill(true);
    requestAnimationFrame(() => requestAnimationFrame(() => setStill(false)));
    if (commit && d.slot && item?.kind === "site") now.current.drop(item, d.slot, "pointer");
    if (now.current.opened.size) now.current.setOpened(new Set());
    redraw((n) => n + 1);
  };

  function onMove(e: globalThis.PointerEvent) {
    const d = drag.current;
    if (!d || e.pointerId !== d.pointer) return;
    d.x = e.clientX;
    d.y = e.clientY;
    if (!d.moved && Math.hypot(d.x - d.x0, d.y - d.y0) > CLICK_PX) {
      d.moved = true;
      d.liftTimer = setTimeout(() => { if (drag.current === d) { d.lifted = true; redraw((n) => n + 1); } }, LIFT_MS);
    }
    if (d.moved) update();
  }
  function onUp(e: globalThis.PointerEvent) {
    const d = drag.current;
    if (!d || e.pointerId !== d.pointer) return;
    if (!d.moved || !d.slot) return finish(false);
    if (reducedMotion()) return finish(true);
    d.settling = true;
    d.settleTimer = setTimeout(() => finish(true), SETTLE_MS);
    redraw((n) => n + 1);
  }
  function onCancel(e: globalThis.PointerEvent) {
    if (drag.current && e.pointerId === drag.current.pointer) finish(false);
  }
  function onKey(e: globalThis.KeyboardEvent) {
    if (e.key !== "Escape" || !drag.current || drag.current.settling) return;
    e.preventDefault();
    e.stopPropagation();
    finish(false);
  }

  // A screen that goes away while a row settles still sends its placement.
  useEffect(() => () => { if (drag.current?.settling) finish(true); else finish(false); }, []); // eslint-disable-line react-hooks/exhaustive-deps
  // Rows that came or went under a held row (a group it opened, a state change) move its slot.
  useEffect(() => { if (drag.current?.moved) update(); }, [items]); // eslint-disable-line react-hooks/exhaustive-deps
  // A scroll of the list (the wheel, or the edge) moves the slot under a held row.
  useEffect(() => {
    const el = scroller();
    if (!el) return;
    const onScroll = () => drag.current?.moved && update();
    el.addEventListener("scroll", onScroll, { passive: true });
    return () => el.removeEventListener("scroll", onScroll);
  });

  // A stable way to reach the latest handlers, so rows that didn't change needn't draw again.
  const gripNow = useRef<(index: number) => GripHandlers>(() => ({}) as GripHandlers);
  const grip = useRef((index: number): GripHandlers => ({
    onPointerDown: (e) => gripNow.current(index).onPointerDown(e),
    onKeyDown: (e) => gripNow.current(index).onKeyDown(e),
  })).current;

  gripNow.current = (index: number): GripHandlers => ({
    onPointerDown: (e: PointerEvent<HTMLElement>) => {
      const item = now.current.items[index];
      const el = now.current.scroller();
      if (!now.current.on || drag.current || e.button !== 0 || item?.kind !== "site" || !item.lead || item.fixed || !el) return;
      e.preventDefault();
      const grip = e.currentTarget;
      try { grip.setPointerCapture(e.pointerId); } catch { /* a synthetic pointer has nothing to capture */ }
      const sz = now.current.sizes();
      drag.current = { key: item.key, pointer: e.pointerId, grip, x0: e.clientX, y0: e.clientY, x: e.clientX, y: e.clientY, scroll0: el.scrollTop,
        top0: topOf(sz, index), height: sz[index] ?? 0, moved: false, lifted: false, settling: false, slot: null, visualTop: topOf(sz, index) };
      window.addEventListener("pointermove", onMove);
      window.addEventListener("pointerup", onUp);
      window.addEventListener("pointercancel", onCancel);
      window.addEventListener("keydown", onKey, true);
      drag.current.off = () => {
        window.removeEventListener("pointermove", onMove);
        window.removeEventListener("pointerup", onUp);
        window.removeEventListener("pointercancel", onCancel);
        window.removeEventListener("keydown", onKey, true);
      };
      drag.current.frame = requestAnimationFrame(frame);
    },
    onKeyDown: (e: KeyboardEvent<HTMLElement>) => {
      if (!now.current.on || !e.altKey || (e.key !== "ArrowUp" && e.key !== "ArrowDown") || drag.current) return;
      e.preventDefault();
      const item = now.current.items[index];
      if (item?.kind !== "site" || !item.lead || item.fixed) return;
      const slot = slotByStep(now.current.items, now.current.sizes(), index, e.key === "ArrowUp" ? -1 : 1);
      if (slot) now.current.drop(item, slot, "key");
    },
  });

  const d = drag.current;
  const from = d ? fromOf(d) : -1;
  const active = !!d && d.moved && from >= 0;
  const reduced = reducedMotion();

  return {
    keepIndex: from >= 0 ? from : undefined,
    still,
    slot: active ? d!.slot : null,
    dragging: active ? d!.key : undefined,
    rowStyle(index: number): CSSProperties | undefined {
      if (!active || !d!.slot) return still ? { transition: "none" } : undefined;
      const sz = sizes();
      if (index === from) {
        const layoutTop = topOf(sz, from);
        const y = (d!.settling ? d!.slot.top : d!.visualTop) - layoutTop;
        const scale = d!.lifted && !d!.settling && !reduced ? " scale(1.02)" : "";
        return { transform: `translateY(${y}px)${scale}`, transition: d!.settling ? `transform ${SETTLE_MS}ms ease-out` : "none", position: "relative", zIndex: 3 };
      }
      const h = sz[from] ?? 0;
      const r = index < from ? index : index - 1;
      const at = d!.slot.at;
      const shift = index < from && r >= at ? h : index > from && r < at ? -h : 0;
      return { transform: shift ? `translateY(${shift}px)` : undefined, transition: reduced ? "none" : "transform 150ms ease-out" };
    },
    lifted: active && d!.lifted,
    grip,
  };
}

export interface GripHandlers { onPointerDown: (e: PointerEvent<HTMLElement>) => void; onKeyDown: (e: KeyboardEvent<HTMLElement>) => void }

const sectionOf = (row: HTMLElement) => (row.firstElementChild as HTMLElement | null)?.dataset.section;

export type Glide = "keyboard" | "sort" | "change";
const GLIDES: Record<Glide, { duration: number; easing: string }> = {
  keyboard: { duration: 200, easing: "cubic-bezier(0.34, 1.56, 0.64, 1)" },
  sort: { duration: 280, easing: "ease-out" },
  change: { duration: 220, easing: "ease-out" },
};

// Call capture(glide) just before a change: after it, each row that moved glides from its old
// place, and a row that came from another section fades and rises in.
export function useListGlide(container: () => HTMLElement | null) {
  const before = useRef<{ glide: Glide; rows: Map<string, { top: number; section?: string }> } | null>(null);
  useLayoutEffect(() => {
    const was = before.current;
    const el = container();
    if (!was || !el) return;
    before.current = null;
    const reduced = reducedMotion();
    const { duration, easing } = GLIDES[was.glide];
    el.querySelectorAll<HTMLElement>("[data-vkey]").forEach((row) => {
      const old = was.rows.get(row.dataset.vkey!);
      const top = row.getBoundingClientRect().top;
      const arriving = !old || old.section !== sectionOf(row);
      if (arriving) {
        row.animate(reduced ? [{ opacity: 0 }, { opacity: 1 }] : [{ opacity: 0, transform: "translateY(8px)" }, { opacity: 1, transform: "none" }],
          { duration: reduced ? 120 : 220, easing: "ease-out" });
      } else if (!reduced && Math.abs(old.top - top) >= 1) {
        row.animate([{ transform: `translateY(${old.top - top}px)` }, { transform: "none" }], { duration, easing });
      }
    });
  });
  return {
    capture(glide: Glide) {
      const el = container();
      if (!el) return;
      const rows = new Map<string, { top: number; section?: string }>();
      el.querySelectorAll<HTMLElement>("[data-vkey]").forEach((row) => rows.set(row.dataset.vkey!, { top: row.getBoundingClientRect().top, section: sectionOf(row) }));
      before.current = { glide, rows };
    },
  };
}
