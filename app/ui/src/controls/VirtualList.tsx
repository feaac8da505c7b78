// A long list that draws only the rows in view and eight more on each side; spacers stand in for
// the rest. `followEnd` keeps the newest row in view until the reader scrolls away.
import { forwardRef, useCallback, useEffect, useImperativeHandle, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";

export const OVERSCAN = 8;

export interface VirtualListHandle {
  scrollToIndex(index: number, align?: "start" | "center" | "end" | "auto"): void;
  rowSizes(): number[];
  scroller(): HTMLElement | null;
}

interface Props<T> {
  items: T[];
  itemKey: (item: T, index: number) => string;
  estimateSize: number;
  row: (item: T, index: number) => ReactNode;
  rowProps?: (item: T, index: number) => { className?: string; style?: CSSProperties; current?: boolean; onClick?: () => void };
  className?: string;
  followEnd?: boolean;
  empty?: ReactNode;
  keepIndex?: number;
}

// Which rows to draw for a scroll position, from the rows' sizes.
export function visibleRange(sizes: number[], top: number, height: number, overscan = OVERSCAN): [number, number] {
  let y = 0;
  let first = sizes.length;
  let last = -1;
  for (let i = 0; i < sizes.length; i++) {
    if (y + sizes[i] > top && first === sizes.length) first = i;
    if (y < top + height) last = i;
    y += sizes[i];
  }
  if (first === sizes.length) first = Math.max(0, sizes.length - 1);
  return [Math.max(0, first - overscan), Math.min(sizes.length - 1, last + overscan)];
}

function VirtualListInner<T>({ items, itemKey, estimateSize, row, rowProps, className, followEnd, empty, keepIndex }: Props<T>, ref: React.Ref<VirtualListHandle>) {
  const list = useRef<HTMLDivElement>(null);
  const measured = useRef(new Map<string, number>());
  const [gap, setGap] = useState(0);
  const [view, setView] = useState({ top: 0, height: 0 });
  const following = useRef(!!followEnd);
  const [, redraw] = useState(0);

  const sizes = items.map((it, i) => (measured.current.get(itemKey(it, i)) ?? estimateSize) + gap);
  const [first, last] = view.height ? visibleRange(sizes, view.top, view.height) : [0, Math.min(items.length - 1, OVERSCAN * 2)];
  const sum = (a: number, b: number) => sizes.slice(a, b).reduce((s, x) => s + x, 0);

  const read = useCallback(() => {
    const el = list.current;
    if (el) setView({ top: el.scrollTop, height: el.clientHeight });
  }, []);
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    const g = parseFloat(getComputedStyle(el).rowGap) || 0;
    if (Math.abs(g - gap) >= 0.5) setGap(g);
    let changed = false;
    el.querySelectorAll<HTMLElement>("[data-vkey]").forEach((node) => {
      const cs = getComputedStyle(node);
      const h = node.offsetHeight + (parseFloat(cs.marginTop) || 0) + (parseFloat(cs.marginBottom) || 0);
      const key = node.dataset.vkey!;
      if (Math.abs((measured.current.get(key) ?? -1) - h) >= 0.5) {
        measured.current.set(key, h);
        changed = true;
      }
    });
    if (changed) redraw((n) => n + 1);
    if (following.current) el.scrollTop = el.scrollHeight;
  });
  useEffect(() => {
    const el = list.current;
    if (!el) return;
    read();
    const ro = new ResizeObserver(read);
    ro.observe(el);
    // Only the reader's own action lets go of the end; scrolling back to it follows again.
    const letGo = () => (following.current = false);
    const onScroll = () => {
      if (followEnd && el.scrollHeight - el.scrollTop - el.clientHeight <= 1) following.current = true;
      read();
    };
    el.addEventListener("wheel", letGo, { passive: true });
    el.addEventListener("touchmove", letGo, { passive: true });
    el.addEventListener("keydown", letGo);
    el.addEventListener("scroll", onScroll, { passive: true });
    return () => {
      ro.disconnect();
      el.removeEventListener("wheel", letGo);
      el.removeEventListener("touchmove", letGo);
      el.removeEventListener("keydown", letGo);
      el.removeEventListener("scroll", onScroll);
    };
  }, [read, followEnd]);
  useEffect(() => {
    if (followEnd) following.current = true;
  }, [followEnd]);

  useImperativeHandle(ref, () => ({
    scrollToIndex(index, align = "auto") {
      const el = list.current;
      if (!el) return;
      const top = sum(0, index);
      const size = sizes[index] ?? estimateSize;
      if (align === "start" || (align === "auto" && top < el.scrollTop)) el.scrollTop = top;
      else if (align === "end" || (align === "auto" && top + size > el.scrollTop + el.clientHeight)) el.scrollTop = top + size - el.clientHeight;
      else if (align === "center") el.scrollTop = top + size / 2 - el.clientHeight / 2;
    },
    rowSizes: () => sizes,
    scroller: () => list.current,
  }));

  if (!items.length) return <div ref={list} className={className}>{empty}</div>;
  const drawn: number[] = [];
  if (keepIndex !== undefined && keepIndex < first) drawn.push(keepIndex);
  for (let i = first; i <= last; i++) drawn.push(i);
  if (keepIndex !== undefined && keepIndex > last && keepIndex < items.length) drawn.push(keepIndex);
  const out: ReactNode[] = [];
  let at = 0;
  for (const i of drawn) {
    if (i > at) out.push(<div key={`gap-${at}`} aria-hidden="true" style={{ height: Math.max(0, sum(at, i) - gap), flex: "none" }} />);
    const it = items[i];
    const p = rowProps?.(it, i) ?? {};
    out.push(
      <div key={itemKey(it, i)} data-vkey={itemKey(it, i)} className={p.className} style={p.style} aria-current={p.current || undefined} onClick={p.onClick}>
        {row(it, i)}
      </div>,
    );
    at = i + 1;
  }
  if (at < items.length) out.push(<div key="gap-end" aria-hidden="true" style={{ height: Math.max(0, sum(at, items.length) - gap), flex: "none" }} />);
  return <div ref={list} className={className} style={{ overflowY: "auto" }}>{out}</div>;
}

export const VirtualList = forwardRef(VirtualListInner) as <T>(p: Props<T> & { ref?: React.Ref<VirtualListHandle> }) => ReactNode;
