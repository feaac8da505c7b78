// The Monitor's detail charts: every request of a route by hour and duration, each time an
// exception happened, and an N+1 fanning out of the query before it.
import { useState, type KeyboardEvent } from "react";
import { endLabel, formatCount, formatMs, HOUR, hourLabel } from "./chartKit";
import { ChartTip, Empty, Key, useChartMotion, useSize } from "./chartParts";
import {
  bucketWords, CELL_GAP, CELL_HEIGHT, dotName, fanName, fanPaths, failureColumn, failureName, fullestCell, heatColumnCount, heatColumns, heatmapName, heatTicks, moment,
  NARROW, requestsWord, rowsUp, shadeStep, STACK_WIDTH, stripMarkers, stripName, stripRows, stripShare, stripSpan,
  type HeatFailure, type HeatHour, type StripOccurrence,
} from "./detailMath";
import "./detail.css";

const LABEL_W = 64;
const ROW = CELL_HEIGHT + CELL_GAP;
const span = (ms: number) => `${hourLabel(ms)} to ${hourLabel(ms + HOUR)}`;

export function LatencyHeatmap({ hours, edges, failures = [], span: fixed, onPick, onPickFailure }: {
  hours: readonly HeatHour[]; edges: readonly number[]; failures?: readonly HeatFailure[]; span?: number;
  onPick?: (hourMs: number, bucket: number) => void; onPickFailure?: (sample: string) => void;
}) {
  const [ref, width] = useSize<HTMLDivElement>();
  const motion = useChartMotion();
  const [active, setActive] = useState<{ col: number; bucket: number } | null>(null);
  const [hoverDot, setHoverDot] = useState<number | null>(null);
  const cols = heatColumns(hours, heatColumnCount(fixed, width));
  const rows = edges.length + 1;
  if (!cols.length) return <Empty text="No requests in these hours" height={rows * 16} />;
  const w = Math.max(60, (width || 480) - LABEL_W);
  const cw = w / cols.length;
  const h = rows * ROW - CELL_GAP;
  const max = Math.max(1, fullestCell(cols).count);
  const cellCount = (c: number, b: number) => cols[c]?.hour?.buckets?.[b] ?? 0;
  const yOf = (ms: number) => h - (rowsUp(edges, ms) / rows) * h;
  const shown = failures.map((f) => ({ f, col: failureColumn(cols, f.atMs) })).filter((x) => x.col >= 0);
  const p95 = cols.map((c, i) => (c.hour && c.hour.count > 0 && c.hour.p95Ms != null ? [(i + 0.5) * cw, yOf(c.hour.p95Ms)] as const : null));
  const p95Path = p95.reduce((d, pt, i) => (pt ? `${d}${i > 0 && p95[i - 1] ? "L" : "M"}${pt[0].toFixed(1)},${pt[1].toFixed(1)}` : d), "");
  const start = () => { const f = fullestCell(cols); return { col: cols.length - 1, bucket: f.count ? f.bucket : 0 }; };
  const open = (a: { col: number; bucket: number }) => { if (onPick && cellCount(a.col, a.bucket) > 0) onPick(cols[a.col].hourMs, a.bucket); };
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const a = active ?? start();
    const moves: Record<string, () => { col: number; bucket: number } | null> = {
      ArrowRight: () => ({ ...a, col: Math.min(cols.length - 1, a.col + 1) }),
      ArrowLeft: () => ({ ...a, col: Math.max(0, a.col - 1) }),
      ArrowUp: () => ({ ...a, bucket: Math.min(rows - 1, a.bucket + 1) }),
      ArrowDown: () => ({ ...a, bucket: Math.max(0, a.bucket - 1) }),
      Escape: () => null,
    };
    if (e.key === "Enter" || e.key === " ") { e.preventDefault(); if (active) open(active); return; }
    const move = moves[e.key];
    if (!move) return;
    e.preventDefault();
    e.stopPropagation();
    setActive(move());
  };
  const onPointer = (x: number, y: number) => {
    const col = Math.floor(x / cw);
    const bucket = rows - 1 - Math.floor(y / ROW);
    setActive(col >= 0 && col < cols.length && bucket >= 0 && bucket < rows ? { col, bucket } : null);
  };
  const activeCount = active ? cellCount(active.col, active.bucket) : 0;
  const dot = hoverDot !== null ? shown[hoverDot] : undefined;
  return (
    <div className="dk-chart dk-heat" ref={ref}>
      <div className="dk-heat-plot" style={{ paddingLeft: LABEL_W }}>
        <div className="dk-heat-labels" aria-hidden="true" style={{ width: LABEL_W - 6, height: h }}>
          {Array.from({ length: rows }, (_, b) => b).filter((b) => b % 2 === 0).map((b) => (
            <span key={b} style={{ top: h - (b + 1) * ROW + CELL_GAP }}>{bucketWords(edges, b, true)}</span>
          ))}
        </div>
        <div role="group" tabIndex={0} aria-label={heatmapName(cols, edges, shown.length)} className="dk-heat-grid" style={{ width: w, height: h }}
          onKeyDown={onKey} onFocus={() => setActive((a) => a ?? start())} onBlur={() => setActive(null)} onPointerLeave={() => setActive(null)}
          onPointerMove={(e) => { const box = e.currentTarget.getBoundingClientRect(); onPointer(e.clientX - box.left, e.clientY - box.top); }}
          onClick={() => active && open(active)}>
          <svg width={w} height={h} aria-hidden="true">
            {cols.map((_, i) => Array.from({ length: rows }, (_, b) => (
              <rect key={`${i}-${b}`} className="dk-chart-cell" style={motion ? { animationDelay: `${i * 12}ms` } : undefined}
                x={i * cw + 1} width={Math.max(1, cw - 2)} y={h - (b + 1) * ROW + CELL_GAP} height={CELL_HEIGHT} rx={2}
                fill={`var(--dk-viz-q${shadeStep(cellCount(i, b), max)})`} data-step={shadeStep(cellCount(i, b), max)} data-col={i} data-bucket={b} />
            )))}
            {p95Path && <><path d={p95Path} className="dk-heat-halo" /><path d={p95Path} className="dk-heat-p95" /></>}
            {active && <rect className="dk-heat-active" x={active.col * cw + 0.5} width={Math.max(1, cw - 1)} y={h - (active.bucket + 1) * ROW + CELL_GAP - 0.5} height={CELL_HEIGHT + 1} rx={2} />}
          </svg>
          {shown.map(({ f, col }, i) => {
            const style = { left: (col + 0.5) * cw, top: yOf(f.ms) };
            return onPickFailure && f.sample ? (
              <button key={i} type="button" className="dk-heat-dot" style={style} aria-label={failureName(f)}
                onPointerEnter={() => setHoverDot(i)} onPointerLeave={() => setHoverDot(null)}
                onClick={(e) => { e.stopPropagation(); onPickFailure(f.sample!); }} />
            ) : <span key={i} className="dk-heat-dot" style={style} aria-hidden="true" />;
          })}
        </div>
      </div>
      <div className="dk-chart-axis placed" aria-hidden="true" style={{ marginLeft: LABEL_W, width: w }}>
        {heatTicks(cols.length).map((i) => <span key={i} style={{ left: i * cw }}>{hourLabel(cols[i].hourMs)}</span>)}
        <span style={{ right: 0 }}>{endLabel(cols[cols.length - 1].hourMs)}</span>
      </div>
      <Key items={[
        { label: <span className="dk-heat-ramp"><span>Fewer</span>{[1, 2, 3, 4, 5, 6, 7].map((s) => <span key={s} className="dk-swatch" style={{ background: `var(--dk-viz-q${s})` }} />)}<span>more requests</span></span>, color: "transparent" },
        { label: "P95", color: "var(--dk-ink-strong)", line: true },
        ...(shown.length ? [{ label: "Failed", color: "var(--dk-fault)" }] : []),
      ]} />
      <p className="sr-only" aria-live="polite">{active ? `${hourLabel(cols[active.col].hourMs)}, ${bucketWords(edges, active.bucket)}: ${requestsWord(activeCount)}` : ""}</p>
      {dot ? (
        <ChartTip x={LABEL_W + (dot.col + 0.5) * cw} width={w + LABEL_W} title="Failed request"
          rows={[{ key: "Hour", value: hourLabel(dot.f.atMs) }, { key: "Took", value: formatMs(dot.f.ms) }]} foot={onPickFailure && dot.f.sample ? "Click to open it" : undefined} />
      ) : active && (
        <ChartTip x={LABEL_W + (active.col + 0.5) * cw} width={w + LABEL_W} title={requestsWord(activeCount)}
          rows={[{ key: "Hour", value: span(cols[active.col].hourMs) }, { key: "Took", value: bucketWords(edges, active.bucket) }]}
          foot={onPick && activeCount > 0 ? "Click to open an example" : undefined} />
      )}
    </div>
  );
}

const ROUTE_W = 160;
const ROUTE_W_NARROW = 120;
const COUNT_W = 38;
// Places on the track as shares, so a late resize never pushes a dot past its end.
const pct = (share: number) => `${(share * 100).toFixed(2)}%`;

export function DotStrip({ occurrences, firstMs, lastMs, onPick }: { occurrences: readonly StripOccurrence[]; firstMs: number; lastMs: number; onPick?: (sample: string) => void }) {
  const [ref, width] = useSize<HTMLDivElement>();
  const motion = useChartMotion();
  const [hover, setHover] = useState<StripOccurrence | null>(null);
  if (!occurrences.length) return <Empty text="No occurrences in these hours" height={48} />;
  const span = stripSpan(occurrences, firstMs, lastMs);
  const rows = stripRows(occurrences);
  const routeW = width && width < NARROW ? ROUTE_W_NARROW : ROUTE_W;
  const track = Math.max(40, (width || 480) - routeW - COUNT_W);
  const times = occurrences.map((o) => o.atMs);
  const first = Math.min(...times);
  const last = Math.max(...times);
  const fx = stripShare(span, first);
  const lx = stripShare(span, last);
  const marks = stripMarkers(fx, lx, track);
  let n = 0;
  return (
    <div className="dk-chart dk-strip" ref={ref} role="group" aria-label={stripName(occurrences, first, last)}>
      <div className="dk-strip-marks" aria-hidden="true" style={{ marginLeft: routeW, marginRight: COUNT_W }}>
        {marks.shared ? (
          <span className={`dk-strip-mark${marks.leftOfMarker ? " left" : ""}`} style={{ left: pct(lx) }}>First and last</span>
        ) : <>
          <span className="dk-strip-mark" style={{ left: pct(fx) }}>First</span>
          <span className="dk-strip-mark" style={{ left: pct(lx) }}>Last</span>
        </>}
      </div>
      {rows.map((r) => (
        <div key={r.route} className="dk-strip-row">
          <span className="dk-mono dk-strip-route" style={{ width: routeW }} title={r.route}>{r.route}</span>
          <span className="dk-strip-track">
            {r.items.map((o, i) => {
              const style = { left: pct(stripShare(span, o.atMs)), animationDelay: motion ? `${n++ * 18}ms` : undefined };
              const hoverOn = { onPointerEnter: () => setHover(o), onPointerLeave: () => setHover(null), onFocus: () => setHover(o), onBlur: () => setHover(null) };
              return onPick && o.sample
                ? <button key={i} type="button" className="dk-strip-dot dk-chart-dot" style={style} aria-label={dotName(o)} onClick={() => onPick(o.sample!)} {...hoverOn} />
                : <span key={i} className="dk-strip-dot dk-chart-dot" style={style} {...hoverOn} />;
            })}
          </span>
          <span className="tnum dk-strip-count" style={{ width: COUNT_W }}>{formatCount(r.items.length)}</span>
        </div>
      ))}
      <p className="dk-chart-note">First seen {moment(first)}. Last seen {moment(last)}.</p>
      {hover && (
        <ChartTip x={routeW + stripShare(span, hover.atMs) * track} width={routeW + track + COUNT_W} title={moment(hover.atMs)}
          rows={[{ key: "Route", value: hover.route }, ...(hover.userId ? [{ key: "User", value: hover.userId }] : [])]}
          foot={onPick && hover.sample ? "Click to open its request" : undefined} />
      )}
    </div>
  );
}

export function FanOut({ source, repeated, caller, fix }: {
  source: { label: string; ms: number }; repeated: { label: string; count: number; totalMs: number }; caller?: string; fix?: string;
}) {
  const [ref, width] = useSize<HTMLDivElement>();
  const stack = width > 0 && width < STACK_WIDTH;
  const height = stack ? 60 : 100;
  const lineW = stack ? Math.max(40, width) : Math.max(60, (width || 560) * 0.34);
  const paths = fanPaths(repeated.count, lineW, height);
  return (
    <div className="dk-chart dk-fan" ref={ref} role="group" aria-label={fanName(source, repeated)}>
      <div className={`dk-fan-body${stack ? " stack" : ""}`}>
        <div className="dk-fan-box"><code className="dk-mono">{source.label}</code><span className="dk-muted tnum">× 1, {formatMs(source.ms)}</span></div>
        <svg width={lineW} height={height} aria-hidden="true" className="dk-fan-lines">
          {paths.map((d, i) => <path key={i} d={d} pathLength={1} className="dk-fan-line" />)}
        </svg>
        <div className="dk-fan-box repeated"><code className="dk-mono">{repeated.label}</code>
          <span className="tnum"><strong>× {formatCount(repeated.count)}</strong> <span className="dk-muted">{formatMs(repeated.totalMs)} in total</span></span></div>
      </div>
      {caller && <p className="dk-chart-note">Runs from <span className="dk-mono">{caller}</span></p>}
      {fix && <div className="dk-fan-fix"><span className="dk-muted">Fix</span><pre className="dk-mono selectable">{fix}</pre></div>}
    </div>
  );
}

