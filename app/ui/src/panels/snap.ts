// Where a dragged window or panel would dock.
import { EDGE_REACH, EDGES, SNAP_DISTANCE, type DockTarget, type Edge, type Rect } from "./layout";

export interface DockGeometry {
  dock: Rect;
  panels: Record<Edge, Rect[]>;
  sizes: Record<Edge, number>;
  fits: Record<Edge, boolean>;
}
export interface Snap extends DockTarget {
  ghost: Rect;
  full: boolean;
  over?: { index: number; before: boolean };
}
interface Point { x: number; y: number }

const inside = (p: Point, r: Rect) => p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;

export function snapTarget(g: DockGeometry, pointer: Point, win?: Rect): Snap | undefined {
  // Over a docked panel: before or after it, by the half the pointer is in.
  for (const edge of EDGES) {
    const rects = g.panels[edge];
    for (let i = 0; i < rects.length; i++) {
      const r = rects[i];
      if (!inside(pointer, r)) continue;
      const full = !g.fits[edge];
      if (edge === "bottom") {
        const before = pointer.x < r.x + r.width / 2;
        const ghost = { x: before ? r.x : r.x + r.width / 2, y: r.y, width: r.width / 2, height: r.height };
        return { edge, index: before ? i : i + 1, ghost, full, over: { index: i, before } };
      }
      const before = pointer.y < r.y + r.height / 2;
      const ghost = { x: r.x, y: before ? r.y : r.y + r.height / 2, width: r.width, height: r.height / 2 };
      return { edge, index: before ? i : i + 1, ghost, full, over: { index: i, before } };
    }
  }
  const d = g.dock;
  const right = d.x + d.width;
  const bottom = d.y + d.height;
  const isIn = inside(pointer, d);
  const overlapsV = win !== undefined && win.y < bottom && win.y + win.height > d.y;
  const overlapsH = win !== undefined && win.x < right && win.x + win.width > d.x;
  const near = (a: number, b: number) => Math.abs(a - b) <= SNAP_DISTANCE;
  let edge: Edge | undefined;
  if (isIn ? pointer.x >= right - EDGE_REACH : win !== undefined && overlapsV && near(win.x, right)) edge = "right";
  else if (isIn ? pointer.x <= d.x + EDGE_REACH : win !== undefined && overlapsV && near(win.x + win.width, d.x)) edge = "left";
  else if (isIn ? pointer.y >= bottom - EDGE_REACH : win !== undefined && overlapsH && near(win.y, bottom)) edge = "bottom";
  if (!edge) return undefined;
  const full = !g.fits[edge];
  const rects = g.panels[edge];
  if (rects.length) {
    const r = rects[rects.length - 1];
    const ghost = edge === "bottom" ? { x: r.x + r.width / 2, y: r.y, width: r.width / 2, height: r.height } : { x: r.x, y: r.y + r.height / 2, width: r.width, height: r.height / 2 };
    return { edge, index: rects.length, ghost, full, over: { index: rects.length - 1, before: false } };
  }
  if (edge === "bottom") {
    const size = Math.min(g.sizes.bottom, d.height / 2);
    return { edge, index: 0, ghost: { x: d.x, y: bottom - size, width: d.width, height: size }, full };
  }
  const size = Math.min(g.sizes[edge], d.width / 2);
  const foot = g.panels.bottom.length ? g.panels.bottom[0].y : bottom;
  const x = edge === "left" ? d.x : right - size;
  return { edge, index: 0, ghost: { x, y: d.y, width: size, height: foot - d.y }, full };
}
