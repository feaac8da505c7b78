// The chart kit's shared hooks and controls: the measured width, the pointer-and-keyboard
// index, motion, the legend, the hover card and the empty state.
import { useEffect, useState, useSyncExternalStore, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
import { indexAt, TIP_WIDTH } from "./chartKit";
import "./charts.css";

export { useWidth as useSize } from "../useWidth";

const REDUCED = "(prefers-reduced-motion: reduce)";
const onMotion = (l: () => void) => {
  if (typeof matchMedia !== "function") return () => {};
  const q = matchMedia(REDUCED);
  q.addEventListener("change", l);
  return () => q.removeEventListener("change", l);
};
// Charts draw in only when the system allows motion; the marks' own CSS animations do the rest.
export const useChartMotion = (): boolean => useSyncExternalStore(onMotion, () => typeof matchMedia !== "function" || !matchMedia(REDUCED).matches);

// The active column or point, the same for the pointer and the keyboard.
export function useActiveIndex(n: number, points = false) {
  const [active, setActive] = useState<number | null>(null);
  useEffect(() => setActive((a) => (a === null ? null : Math.min(a, n - 1))), [n]);
  const handlers = {
    tabIndex: n > 0 ? 0 : undefined,
    onPointerMove: (e: PointerEvent<HTMLElement>) => {
      // Across the plot only: a y axis's labels sit in the left padding.
      const box = e.currentTarget.getBoundingClientRect();
      const pad = parseFloat(getComputedStyle(e.currentTarget).paddingLeft) || 0;
      if (box.width > pad) setActive(indexAt((e.clientX - box.left - pad) / (box.width - pad), n, points));
    },
    onPointerLeave: () => setActive(null),
    onFocus: () => setActive((a) => a ?? n - 1),
    onBlur: () => setActive(null),
    onKeyDown: (e: KeyboardEvent<HTMLElement>) => {
      const from = (a: number | null) => a ?? n - 1;
      const step: Record<string, (a: number | null) => number | null> = {
        ArrowRight: (a) => Math.min(n - 1, from(a) + 1),
        ArrowLeft: (a) => Math.max(0, from(a) - 1),
        Home: () => 0,
        End: () => n - 1,
        Escape: () => null,
      };
      const move = step[e.key];
      if (!move || n === 0) return;
      e.preventDefault();
      e.stopPropagation();
      setActive(move);
    },
  };
  return { active, handlers };
}

export function Swatch({ color, line = false }: { color: string; line?: boolean }) {
  return <span className={`dk-swatch${line ? " line" : ""}`} style={{ background: color }} aria-hidden="true" />;
}

export function Key({ items }: { items: { label: ReactNode; color: string; line?: boolean }[] }) {
  return (
    <ul className="dk-chart-key">
      {items.map((it, i) => <li key={i}><Swatch color={it.color} line={it.line} />{it.label}</li>)}
    </ul>
  );
}

// The hover card: never takes the pointer, sits beside its point and stays inside the chart.
export function ChartTip({ x, width, title, rows, foot }: { x: number; width: number; title: ReactNode; rows: { key: ReactNode; value: ReactNode; color?: string }[]; foot?: ReactNode }) {
  const room = width || TIP_WIDTH * 2;
  const right = x + 12 + TIP_WIDTH > room;
  const left = Math.max(0, Math.min(room - TIP_WIDTH, right ? x - 12 - TIP_WIDTH : x + 12));
  return (
    <div className="dk-chart-tip" style={{ left, width: TIP_WIDTH }} aria-live="polite">
      <div className="dk-chart-tip-title tnum">{title}</div>
      {rows.map((r, i) => (
        <div key={i} className="dk-chart-tip-row">
          <span>{r.color && <span className="dk-tip-line" style={{ background: r.color }} aria-hidden="true" />}{r.key}</span>
          <span className="tnum">{r.value}</span>
        </div>
      ))}
      {foot && <div className="dk-chart-tip-foot">{foot}</div>}
    </div>
  );
}

export function Empty({ text, height }: { text: string; height: number }) {
  return <div className="dk-chart-empty" role="img" aria-label={text} style={{ height }}>{text}</div>;
}
