// Timings: where a request's time went, its share by hour, percentile bands, a histogram of
// durations, a job's wait and run, and a Web Vital's gauge.
import { useState } from "react";
import {
  areaPath, bucketRange, endLabel, formatCount, formatMs, formatVital, histogramName, histX, hourLabel, indexX, niceMax, PARTS, partLabelFits, percentileHours, percentileName,
  smoothPath, splitAreaName, splitName, splitParts, splitShares, VITAL_LIMITS, vitalName, vitalRating, waitRunName, type GroupHour, type HistBand, type Point, type TimeSplit, type Vital,
} from "./chartKit";
import { ChartTip, Empty, Key, useActiveIndex, useSize } from "./chartParts";
import { TimeAxis, Y_GUTTER } from "./HourCharts";

const pct = (share: number) => `${Math.round(share * 100)}%`;
const partOf = (key: keyof TimeSplit) => PARTS.find((p) => p.key === key)!;

export function TimeSplitBar({ split, labelled = false }: { split: TimeSplit; labelled?: boolean }) {
  const [ref, measured] = useSize<HTMLDivElement>();
  const [pointed, setPointed] = useState<number | null>(null);
  const parts = splitParts(split);
  const name = splitName(split);
  const height = labelled ? 22 : 8;
  if (!parts.length) return <div className="dk-split-bar" role="img" aria-label={name} style={{ height }} />;
  const total = parts.reduce((a, p) => a + p.ms, 0);
  let left = 0;
  const spans = parts.map((p) => {
    const at = left;
    left += p.share;
    return { ...p, at };
  });
  const tip = pointed === null ? null : spans[pointed];
  return (
    <div className="dk-chart" ref={ref}>
      <div className="dk-split-bar" role="img" aria-label={name} style={{ height }} onPointerLeave={() => setPointed(null)}>
        {spans.map((p, i) => (
          <span key={p.key} className={p.dark ? "dark" : undefined} style={{ width: pct(p.share), background: p.color }} onPointerEnter={() => setPointed(i)} aria-hidden="true">
            {labelled && partLabelFits(p, measured || undefined) && `${p.label} ${pct(p.share)}`}
          </span>
        ))}
      </div>
      {labelled && <Key items={parts.map((p) => ({ label: `${p.label} ${formatMs(p.ms)}`, color: p.color }))} />}
      {tip && (
        <ChartTip x={Math.max(0, (tip.at + tip.share / 2) * (measured || 0) - 118)} width={measured} title={formatMs(tip.ms)}
          rows={[{ key: tip.label, value: pct(tip.share), color: tip.color }, { key: "Whole request", value: formatMs(total) }]} />
      )}
    </div>
  );
}

export function TimeSplitArea({ hours, height = 120 }: { hours: readonly GroupHour[]; height?: number }) {
  const [ref, measured] = useSize<HTMLDivElement>();
  const shares = splitShares(hours);
  const n = shares.hours.length;
  const { active, handlers } = useActiveIndex(n, true);
  if (!n) return <Empty text="No requests in these hours" height={height} />;
  const w = (measured || 340) - Y_GUTTER;
  const xs = n === 1 ? [0, w] : shares.hours.map((_, i) => indexX(i, n, true) * w);
  const rows = n === 1 ? [shares.hours[0], shares.hours[0]] : shares.hours;
  // Stacked from the bottom: each part's band lies between the running sums below and above it.
  const below = rows.map(() => 0);
  const bands = shares.keys.map((key) => {
    const lo = [...below];
    rows.forEach((h, i) => (below[i] += h.parts.find((x) => x.key === key)?.share ?? 0));
    const top: Point[] = rows.map((_, i) => [xs[i], height - below[i] * height]);
    const bottom: Point[] = rows.map((_, i): Point => [xs[i], height - lo[i] * height]).reverse();
    return { key, d: areaPath(smoothPath(top), bottom) };
  });
  const x = active === null ? 0 : xs[n === 1 ? 0 : active];
  const hour = active === null ? null : shares.hours[active];
  return (
    <div className="dk-chart has-y" ref={ref} role="group" aria-label={splitAreaName(hours)} {...handlers}>
      <Key items={shares.keys.map((k) => ({ label: partOf(k).label, color: partOf(k).color }))} />
      <div className="dk-chart-plot">
        <div className="dk-chart-y" aria-hidden="true"><span>100%</span><span>50%</span><span>0</span></div>
        <svg width={w} height={height} role="img" aria-label={splitAreaName(hours)}>
          <g className="dk-chart-reveal">{bands.map((b) => <path key={b.key} d={b.d} fill={partOf(b.key).color} />)}</g>
          {active !== null && <line className="dk-chart-cross" x1={x} x2={x} y1={0} y2={height} />}
        </svg>
      </div>
      <TimeAxis hourMs={shares.hours.map((h) => h.hourMs)} />
      {hour && (
        <ChartTip x={x + Y_GUTTER} width={w + Y_GUTTER} title={`${hourLabel(hour.hourMs)}, ${formatMs(hour.avgMs)} on average`}
          rows={hour.parts.map((p) => ({ key: partOf(p.key).label, value: `${pct(p.share)}, ${formatMs(p.ms)}`, color: partOf(p.key).color }))} />
      )}
    </div>
  );
}

const BANDS = [
  { key: "p99", label: "P99", color: "var(--dk-viz-b99)" },
  { key: "p95", label: "P95", color: "var(--dk-viz-b95)" },
  { key: "p75", label: "P75", color: "var(--dk-viz-b75)" },
  { key: "p50", label: "P50", color: "var(--dk-viz-b50)" },
] as const;

export function PercentileBands({ hours, height, compact = false }: { hours: readonly GroupHour[]; height?: number; compact?: boolean }) {
  const [ref, measured] = useSize<HTMLDivElement>();
  const bands = percentileHours(hours);
  const n = bands.length;
  const { active, handlers } = useActiveIndex(n, true);
  const h = height ?? (compact ? 56 : 120);
  if (!n) return <Empty text="No requests in these hours" height={h} />;
  const w = (measured || 340) - (compact ? 0 : Y_GUTTER);
  const top = niceMax(Math.max(...bands.map((b) => Math.max(b.p99, b.avg))));
  const y = (v: number) => h - (v / top) * (h - 2);
  const xs = n === 1 ? [0, w] : bands.map((_, i) => indexX(i, n, true) * w);
  const rows = n === 1 ? [bands[0], bands[0]] : bands;
  const line = (k: "p50" | "p75" | "p95" | "p99" | "avg") => smoothPath(rows.map((b, i): Point => [xs[i], y(b[k])]));
  const last = bands[n - 1];
  const latest = (
    <p className="dk-chart-note tnum">
      {endLabel(last.hourMs) === "Now" ? "Now" : `At ${hourLabel(last.hourMs)}`}: {BANDS.map((b) => `${b.label} ${formatMs(last[b.key])}`).join(", ")}, Average {formatMs(last.avg)}
    </p>
  );
  const plot = (
    <svg width={w} height={h} role="img" aria-label={percentileName(bands)}>
      {!compact && <line className="dk-chart-grid" x1={0} x2={w} y1={y(top / 2)} y2={y(top / 2)} />}
      <g className="dk-chart-reveal">{BANDS.map((b) => <path key={b.key} d={areaPath(line(b.key), [[w, h], [0, h]])} fill={b.color} />)}</g>
      <g className="dk-chart-reveal late">
        <path d={line("avg")} fill="none" stroke="var(--dk-viz-surface)" strokeWidth={4} />
        <path d={line("avg")} fill="none" stroke="var(--dk-viz-line)" strokeWidth={1.5} />
      </g>
      {!compact && active !== null && <line className="dk-chart-cross" x1={xs[n === 1 ? 0 : active]} x2={xs[n === 1 ? 0 : active]} y1={0} y2={h} />}
    </svg>
  );
  if (compact) return <div className="dk-chart" ref={ref}>{plot}{latest}</div>;
  const b = active === null ? null : bands[active];
  return (
    <div className="dk-chart has-y" ref={ref} role="group" aria-label={percentileName(bands)} {...handlers}>
      <Key items={[...[...BANDS].reverse().map((x) => ({ label: x.label, color: x.color })), { label: "Average", color: "var(--dk-viz-line)", line: true }]} />
      <div className="dk-chart-plot">
        <div className="dk-chart-y" aria-hidden="true"><span>{formatMs(top)}</span><span>{formatMs(top / 2)}</span><span>0</span></div>
        {plot}
      </div>
      <TimeAxis hourMs={bands.map((x) => x.hourMs)} />
      {latest}
      {b && (
        <ChartTip x={xs[n === 1 ? 0 : active!] + Y_GUTTER} width={w + Y_GUTTER} title={hourLabel(b.hourMs)}
          rows={[...BANDS.map((x) => ({ key: x.label, value: formatMs(b[x.key]), color: x.color })), { key: "Average", value: formatMs(b.avg), color: "var(--dk-viz-line)" }]} />
      )}
    </div>
  );
}

const BAND_FILL = { good: "var(--dk-viz-band-good)", fair: "var(--dk-viz-band-fair)", poor: "var(--dk-viz-band-poor)" } as const;

export function Histogram({ buckets, edges, format = formatMs, marker, bands, height = 64 }: {
  buckets: readonly number[]; edges: readonly number[]; format?: (v: number) => string; marker?: { value: number; label: string }; bands?: readonly HistBand[]; height?: number;
}) {
  const [ref, measured] = useSize<HTMLDivElement>();
  const n = buckets.length;
  const { active, handlers } = useActiveIndex(n);
  const total = buckets.reduce((a, b) => a + b, 0);
  const name = histogramName(buckets, edges, { format, marker, bands });
  if (!n || total <= 0) return <Empty text="Nothing recorded in these hours" height={height} />;
  const w = measured || 300;
  const top = Math.max(1, ...buckets);
  const cw = w / n;
  const markX = marker ? histX(edges, marker.value) : undefined;
  let from = 0;
  const shaded = (bands ?? []).map((b, i, all) => {
    const to = i === all.length - 1 ? 1 : histX(edges, b.upTo);
    const r = { ...b, from, to };
    from = to;
    return r;
  });
  const mid = edges[Math.floor((edges.length - 1) / 2)];
  const end = edges[edges.length - 1];
  const axis: [number, string][] = bands
    ? [[0, "0"], ...bands.slice(0, -1).map((b): [number, string] => [histX(edges, b.upTo), format(b.upTo)])]
    : [[0, "0"], [histX(edges, mid), format(mid)], [histX(edges, end), `${format(end)}+`]];
  return (
    <div className="dk-chart" ref={ref} role="group" aria-label={name} {...handlers}>
      {bands && <Key items={shaded.map((b) => ({ label: b.label, color: BAND_FILL[b.tone] }))} />}
      <svg width={w} height={height} role="img" aria-label={name}>
        {shaded.map((b) => <rect key={b.label} x={b.from * w} width={(b.to - b.from) * w} y={0} height={height} fill={BAND_FILL[b.tone]} />)}
        {buckets.map((c, i) => {
          const ch = c > 0 ? Math.max(0.03, c / top) * height : 0;
          const tail = !bands && markX !== undefined && (i + 0.5) / n > markX;
          return ch > 0 ? <rect key={i} className="dk-chart-grow" style={{ animationDelay: `${i * 14}ms` }} x={i * cw + 1} width={Math.max(1, cw - 2)} y={height - ch} height={ch} rx={1.5} fill={tail ? "var(--dk-viz-q6)" : "var(--dk-viz-q4)"} /> : null;
        })}
        {markX !== undefined && marker && (
          <g>
            <line x1={markX * w} x2={markX * w} y1={0} y2={height} stroke="var(--dk-ink-strong)" strokeWidth={1} />
            <text x={markX * w + (markX > 0.7 ? -4 : 4)} y={10} textAnchor={markX > 0.7 ? "end" : "start"} fill="var(--dk-ink-strong)" fontSize={11}>{marker.label} {format(marker.value)}</text>
          </g>
        )}
      </svg>
      <div className="dk-chart-axis placed" aria-hidden="true">
        {axis.map(([at, text], i) => <span key={i} style={{ left: `${at * 100}%`, transform: i ? "translateX(-50%)" : undefined }}>{text}</span>)}
      </div>
      {active !== null && <ChartTip x={(active + 0.5) * cw} width={w} title={formatCount(buckets[active])} rows={[{ key: "Took", value: bucketRange(edges, active, format) }]} />}
    </div>
  );
}

export function WaitRunBar({ waitMs, runMs }: { waitMs: number; runMs: number }) {
  const wait = Math.max(0, waitMs);
  const run = Math.max(0, runMs);
  const total = wait + run;
  return (
    <div className="dk-chart">
      <div className="dk-split-bar" role="img" aria-label={waitRunName(wait, run)} style={{ height: 8 }}>
        {total > 0 && <span style={{ width: pct(wait / total), background: "var(--dk-viz-s3)" }} />}
        {total > 0 && <span style={{ width: pct(run / total), background: "var(--dk-viz-q4)" }} />}
      </div>
      <Key items={[{ label: `Waited ${formatMs(wait)}`, color: "var(--dk-viz-s3)" }, { label: `Ran ${formatMs(run)}`, color: "var(--dk-viz-q4)" }]} />
    </div>
  );
}

const RATING_COLOUR = { Good: "var(--dk-ink-strong)", "Needs work": "var(--dk-viz-s4)", Poor: "var(--dk-viz-s5)" } as const;
const ARC = Math.PI * 10;

export function VitalGauge({ vital, value }: { vital: Vital; value?: number }) {
  const known = value !== undefined && Number.isFinite(value);
  const rating = known ? vitalRating(vital, value) : undefined;
  const fill = known ? Math.min(1, Math.max(0, value / (1.25 * VITAL_LIMITS[vital].poor))) : 0;
  return (
    <span className="dk-vital" role="img" aria-label={vitalName(vital, value)}>
      <svg width={24} height={14} viewBox="0 0 24 14" aria-hidden="true">
        <path d="M2,12 A10,10 0 0 1 22,12" fill="none" stroke="var(--dk-viz-q0)" strokeWidth={3} strokeLinecap="round" />
        {known && <path className="dk-vital-arc" d="M2,12 A10,10 0 0 1 22,12" fill="none" stroke={RATING_COLOUR[rating!]} strokeWidth={3} strokeLinecap="round" strokeDasharray={ARC} strokeDashoffset={ARC * (1 - fill)} />}
      </svg>
      <span className="tnum">{known ? formatVital(vital, value) : "–"}</span>
      <span className="dk-muted">{rating ?? "Not measured"}</span>
    </span>
  );
}
