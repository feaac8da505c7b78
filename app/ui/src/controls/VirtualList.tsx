// A long list that draws only the rows in view and eight more on each side, on TanStack Virtual.
// The rows stay in the list's own flow, so its classes, gaps and padding apply; spacers stand in
// for the rest. `followEnd` keeps the newest row in view until the reader scrolls away.
import { forwardRef, useEffect, useImperativeHandle, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { defaultRangeExtractor, useVirtualizer } from "@tanstack/react-virtual";

export const OVERSCAN = 8;

export interface VirtualListHandle {
  scrollToIndex(index: number, align?: "start" | "center" | "end" | "auto"): void;
  rowSizes(): number[];
  scroller(): HTMLElement | null;
}

interface Props<T> {
  items: readonly T[];
  itemKey: (item: T, index: number) => string;
  estimateSize: number;
  row: (item: T, index: number) => ReactNode;
  rowProps?: (item: T, index: number) => { className?: string; style?: CSSProperties; current?: boolean; onClick?: () => void };
  className?: string;
  followEnd?: boolean;
  empty?: ReactNode;
  keepIndex?: number;
  // A list of plain rows is read as a list, named by the label; it takes focus so the keys scroll it.
  role?: "list";
  label?: string;
  focusable?: boolean;
}

// A row's height with its margins, so rows of any height line up.
function rowHeight(el: Element): number {
  const cs = getComputedStyle(el);
  return (el as HTMLElement).offsetHeight + (parseFloat(cs.marginTop) || 0) + (parseFloat(cs.marginBottom) || 0);
}

const moved = (a: number, b: number) => Math.abs(a - b) >= 0.5;

function VirtualListInner<T>({ items, itemKey, estimateSize, row, rowProps, className, followEnd, empty, keepIndex, role, label, focusable }: Props<T>, ref: React.Ref<VirtualListHandle>) {
  const list = useRef<HTMLDivElement>(null);
  const [layout, setLayout] = useState({ gap: 0, start: 0 });
  const following = useRef(!!followEnd);
  const v = useVirtualizer({
    count: items.length,
    getScrollElement: () => list.current,
    estimateSize: () => estimateSize,
    getItemKey: (i) => itemKey(items[i], i),
    overscan: OVERSCAN,
    gap: layout.gap,
    paddingStart: layout.start,
    measureElement: rowHeight,
    rangeExtractor: (range) => {
      const drawn = defaultRangeExtractor(range);
      if (keepIndex === undefined || keepIndex < 0 || keepIndex >= items.length || drawn.includes(keepIndex)) return drawn;
      return [...drawn, keepIndex].sort((a, b) => a - b);
    },
  });

  // The gap and start offset come from the page; re-read on every draw, taken only when they move.
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    const cs = getComputedStyle(el);
    const gap = parseFloat(cs.rowGap) || 0;
    const start = parseFloat(cs.paddingTop) || 0;
    if (moved(gap, layout.gap) || moved(start, layout.start)) setLayout({ gap, start });
    if (following.current && items.length) el.scrollTop = el.scrollHeight;
  });
  useEffect(() => {
    following.current = !!followEnd;
  }, [followEnd]);
  useEffect(() => {
    const el = list.current;
    if (!el || !followEnd) return;
    // Only the reader's own action lets go of the end; scrolling back to it follows again.
    const letGo = () => (following.current = false);
    const onWheel = (e: WheelEvent) => e.deltaY < 0 && letGo();
    const onScroll = () => {
      if (el.scrollHeight - el.scrollTop - el.clientHeight <= 1) following.current = true;
    };
    el.addEventListener("wheel", onWheel, { passive: true });
    el.addEventListener("touchmove", letGo, { passive: true });
    el.addEventListener("keydown", letGo);
    el.addEventListener("pointerdown", letGo);
    el.addEventListener("scroll", onScroll, { passive: true });
    return () => {
      el.removeEventListener("wheel", onWheel);
      el.removeEventListener("touchmove", letGo);
      el.removeEventListener("keydown", letGo);
      el.removeEventListener("pointerdown", letGo);
      el.removeEventListener("scroll", onScroll);
    };
  }, [followEnd, items.length > 0]); // eslint-disable-line react-hooks/exhaustive-deps

  useImperativeHandle(ref, () => ({
    scrollToIndex: (index, align = "auto") => v.scrollToIndex(index, { align }),
    rowSizes: () => v.measurementsCache.slice(0, items.length).map((m) => m.size + layout.gap),
    scroller: () => list.current,
  }));

  const common = { ref: list, className, role, "aria-label": label, tabIndex: focusable ? 0 : undefined, "data-rows": items.length };
  if (!items.length) return <div {...common}>{empty}</div>;
  const drawn = v.getVirtualItems();
  const out: ReactNode[] = [];
  // A spacer stands for the rows between two drawn ones, less the gap the list puts after it.
  const spacer = (key: string, height: number) => out.push(<div key={key} aria-hidden="true" style={{ height: Math.max(0, height), flex: "none" }} />);
  let end = layout.start;
  let last = -1;
  for (const it of drawn) {
    if (it.index > last + 1) spacer(`gap-${it.index}`, it.start - end - (last < 0 ? 1 : 2) * layout.gap);
    const item = items[it.index];
    const p = rowProps?.(item, it.index) ?? {};
    out.push(
      <div key={it.key} data-index={it.index} data-vkey={it.key} ref={v.measureElement} role={role ? "listitem" : undefined} className={p.className} style={p.style}
        aria-current={p.current || undefined} onClick={p.onClick}>
        {row(item, it.index)}
      </div>,
    );
    end = it.end;
    last = it.index;
  }
  if (last < items.length - 1) spacer("gap-end", v.getTotalSize() - end - layout.gap);
  return <div {...common} style={{ overflowY: "auto" }}>{out}</div>;
}

export const VirtualList = forwardRef(VirtualListInner) as <T>(p: Props<T> & { ref?: React.Ref<VirtualListHandle> }) => ReactNode;
