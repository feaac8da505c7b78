// A small area without axes, edge to edge, in its tone's hue; it reveals left to right.
import { useId } from "react";
import { areaPath, smoothPath, type Point } from "./chartKit";
import "./charts.css";

const TONES = { requests: "var(--dk-viz-q4)", errors: "var(--dk-viz-s5)", slow: "var(--dk-viz-s4)" } as const;

export function Sparkline({ values, label, tone = "requests", height = 28 }: { values: readonly number[]; label: string; tone?: keyof typeof TONES; height?: number }) {
  const fill = `spark${useId().replace(/[^a-zA-Z0-9_-]/g, "")}`;
  const top = Math.max(1, ...values);
  const y = (v: number) => height - 4 - (Math.max(0, v) / top) * (height - 12);
  const pts: Point[] = values.length === 1 ? [[0, y(values[0])], [100, y(values[0])]] : values.map((v, i) => [(i / Math.max(1, values.length - 1)) * 100, y(v)]);
  const line = pts.length ? smoothPath(pts) : "";
  const color = TONES[tone];
  return (
    <svg className="dk-spark dk-chart-reveal" role="img" aria-label={label} viewBox={`0 0 100 ${height}`} preserveAspectRatio="none" width="100%" height={height}>
      <defs>
        <linearGradient id={fill} x1="0" x2="0" y1="0" y2="1">
          <stop offset="0" stopColor={color} stopOpacity="0.3" />
          <stop offset="1" stopColor={color} stopOpacity="0" />
        </linearGradient>
      </defs>
      {line && <path d={areaPath(line, [[100, height], [0, height]])} fill={`url(#${fill})`} stroke="none" />}
      {line && <path d={line} fill="none" stroke={color} strokeWidth={1.5} vectorEffect="non-scaling-stroke" strokeLinejoin="round" />}
    </svg>
  );
}
