// Counts by hour: requests as an area with server errors under it, status classes as stacked
// columns, and two counts mirrored on one time axis.
import { useId } from "react";
import {
  areaPath, areaWords, compact, endLabel, formatCount, hourLabel, HOUR, indexX, mirroredName, niceMax, plural, smoothPath, stackHeights, STATUS, statusMixName, statusWords,
  type Point, type StatusHour,
} from "./chartKit";
import { ChartTip, Empty, Key, useActiveIndex, useSize } from "./chartParts";

const span = (ms: number) => `${hourLabel(ms)} to ${hourLabel(ms + HOUR)}`;

// The first, middle and last hour under the lowest plot.
export function TimeAxis({ hourMs }: { hourMs: readonly number[] }) {
  const n = hourMs.length;
  if (!n) return null;
  const mid = Math.floor((n - 1) / 2);
  return (
    <div className="dk-chart-axis" aria-hidden="true">
      <span>{hourLabel(hourMs[0])}</span>
      {n > 2 && <span>{hourLabel(hourMs[mid])}</span>}
      {n > 1 && <span>{endLabel(hourMs[n - 1])}</span>}
    </div>
  );
}

function YAxis({ top, format }: { top: number; format: (v: number) => string }) {
  return (
    <div className="dk-chart-y" aria-hidden="true">
      <span>{format(top)}</span><span>{format(top / 2)}</span><span>{format(0)}</span>
    </div>
  );
}

const ERRORS_HEIGHT = 32;
// Room on the left for a y axis's labels.
export const Y_GUTTER = 48;

export function AreaChart({ values, hourMs, height = 120, errors }: { values: readonly number[]; hourMs: readonly number[]; height?: number; errors?: readonly number[] }) {
  const [ref, measured] = useSize<HTMLDivElement>();
  const fill = `area${useId().replace(/[^a-zA-Z0-9_-]/g, "")}`;
  const n = values.length;
  const { active, handlers } = useActiveIndex(n);
  if (!n) return <Empty text="No requests in these hours" height={height} />;
  const w = (measured || 340) - Y_GUTTER;
  const top = niceMax(Math.max(...values));
  const y = (v: number) => height - (Math.max(0, v) / top) * (height - 4);
  const pts: Point[] = [[0, y(values[0])], ...values.map((v, i): Point => [indexX(i, n) * w, y(v)]), [w, y(values[n - 1])]];
  const line = smoothPath(pts);
  const shownErrors = errors && errors.some((e) => e > 0) ? errors : undefined;
  const errTop = shownErrors ? niceMax(Math.max(1, ...shownErrors)) : 1;
  const name = [areaWords(values, hourMs), errors && areaWords(errors, hourMs, true)].filter(Boolean).join(". ");
  const x = active === null ? 0 : indexX(active, n) * w;
  return (
    <div className="dk-chart has-y" ref={ref} role="group" aria-label={name} {...handlers}>
      <div className="dk-chart-plot">
        <YAxis top={top} format={compact} />
        <svg width={w} height={height} role="img" aria-label={areaWords(values, hourMs)}>
          <defs>
            <linearGradient id={fill} x1="0" x2="0" y1="0" y2="1">
              <stop offset="0" stopColor="var(--dk-viz-q4)" stopOpacity="0.28" />
              <stop offset="1" stopColor="var(--dk-viz-q4)" stopOpacity="0" />
            </linearGradient>
          </defs>
          <line className="dk-chart-grid" x1={0} x2={w} y1={y(top / 2)} y2={y(top / 2)} />
          <g className="dk-chart-reveal">
            <path d={areaPath(line, [[w, height], [0, height]])} fill={`url(#${fill})`} />
            <path d={line} fill="none" stroke="var(--dk-viz-q4)" strokeWidth={1.5} />
          </g>
          {active !== null && <line className="dk-chart-cross" x1={x} x2={x} y1={0} y2={height} />}
        </svg>
      </div>
      {errors && !shownErrors && <p className="dk-chart-note">No server errors in these hours.</p>}
      {shownErrors && (
        <svg width={w} height={ERRORS_HEIGHT} role="img" aria-label={areaWords(shownErrors, hourMs, true)}>
          {shownErrors.map((v, i) => {
            const h = v > 0 ? Math.max(0.08, v / errTop) * ERRORS_HEIGHT : 0;
            const bw = (w / n) * 0.6;
            return <rect key={hourMs[i] ?? i} className="dk-chart-grow" style={{ animationDelay: `${i * 10}ms` }} x={indexX(i, n) * w - bw / 2} width={bw} y={ERRORS_HEIGHT - h} height={h} rx={1.5} fill="var(--dk-viz-s5)" />;
          })}
          {active !== null && <line className="dk-chart-cross" x1={x} x2={x} y1={0} y2={ERRORS_HEIGHT} />}
        </svg>
      )}
      <TimeAxis hourMs={hourMs} />
      {active !== null && (
        <ChartTip x={x + Y_GUTTER} width={w + Y_GUTTER} title={plural(values[active], "request")}
          rows={[{ key: "Hour", value: span(hourMs[active]) }, ...(errors ? [{ key: "Server errors", value: formatCount(errors[active] ?? 0), color: "var(--dk-viz-s5)" }] : [])]} />
      )}
    </div>
  );
}

const sum = (c: readonly number[]) => c.reduce((a, b) => a + b, 0);
const MIX_HEIGHT = 72;

export function StatusMix({ hours, hourMs, compact: small = false }: { hours: readonly StatusHour[]; hourMs?: readonly number[]; compact?: boolean }) {
  const [ref, measured] = useSize<HTMLDivElement>();
  const n = hours.length;
  const { active, handlers } = useActiveIndex(n);
  const totals = hours.map(sum);
  const total = sum(totals);
  if (small) {
    if (!total) return <svg className="dk-chart-empty" width={88} height={20} role="img" aria-label="No requests in these hours" />;
    return <svg width={88} height={20} role="img" aria-label={statusMixName(hours)}><Columns hours={hours} totals={totals} w={88} h={20} /></svg>;
  }
  if (!total) return <Empty text="No requests in these hours" height={MIX_HEIGHT} />;
  const w = measured || 300;
  const x = active === null ? 0 : indexX(active, n) * w;
  return (
    <div className="dk-chart" ref={ref} role="group" aria-label={statusMixName(hours)} {...handlers}>
      <Key items={STATUS.map((s) => ({ label: s.label, color: s.color }))} />
      <svg width={w} height={MIX_HEIGHT} role="img" aria-label={statusMixName(hours)}>
        <Columns hours={hours} totals={totals} w={w} h={MIX_HEIGHT} grow />
        {active !== null && <line className="dk-chart-cross" x1={x} x2={x} y1={0} y2={MIX_HEIGHT} />}
      </svg>
      {hourMs && <TimeAxis hourMs={hourMs} />}
      <p className="dk-chart-note">{statusWords(hours)}</p>
      {active !== null && (
        <ChartTip x={x} width={w} title={plural(totals[active], "request")}
          rows={[...(hourMs ? [{ key: "Hour", value: span(hourMs[active]) }] : []), ...STATUS.map((s, k) => ({ key: s.label, value: formatCount(hours[active][k]), color: s.color }))]} />
      )}
    </div>
  );
}

function Columns({ hours, totals, w, h, grow = false }: { hours: readonly StatusHour[]; totals: number[]; w: number; h: number; grow?: boolean }) {
  const tallest = Math.max(1, ...totals);
  const n = hours.length;
  const bw = (w / n) * 0.72;
  return (
    <>
      {hours.map((counts, i) => {
        const heights = stackHeights(counts, tallest);
        let base = h;
        return (
          <g key={i} className={grow ? "dk-chart-grow" : undefined} style={grow ? { animationDelay: `${i * 10}ms` } : undefined}>
            {heights.map((share, k) => {
              const sh = share * h;
              base -= sh;
              return sh > 0 ? <rect key={k} x={indexX(i, n) * w - bw / 2} width={bw} y={base} height={sh} fill={STATUS[k].color} /> : null;
            })}
          </g>
        );
      })}
    </>
  );
}

export function MirroredBars({ hours, upLabel, downLabel, height = 96 }: { hours: readonly { hourMs: number; up: number; down: number }[]; upLabel: string; downLabel: string; height?: number }) {
  const [ref, measured] = useSize<HTMLDivElement>();
  const n = hours.length;
  const { active, handlers } = useActiveIndex(n);
  const up = sum(hours.map((x) => x.up));
  const down = sum(hours.map((x) => x.down));
  if (!n || up + down === 0) return <Empty text="Nothing ran in these hours" height={height} />;
  const w = measured || 300;
  const upper = Math.round(height * 0.66);
  const lower = height - upper - 1;
  const upTop = Math.max(1, ...hours.map((x) => x.up));
  const downTop = Math.max(1, ...hours.map((x) => x.down));
  const bw = (w / n) * 0.64;
  const x = active === null ? 0 : indexX(active, n) * w;
  return (
    <div className="dk-chart" ref={ref} role="group" aria-label={mirroredName(hours, upLabel, downLabel)} {...handlers}>
      <Key items={[{ label: `${upLabel}, up: ${formatCount(up)}`, color: "var(--dk-viz-q4)" }, { label: `${downLabel}, down: ${formatCount(down)}`, color: "var(--dk-viz-s5)" }]} />
      <svg width={w} height={height} role="img" aria-label={mirroredName(hours, upLabel, downLabel)}>
        <line className="dk-chart-grid" x1={0} x2={w} y1={upper + 0.5} y2={upper + 0.5} />
        {hours.map((hr, i) => {
          const uh = hr.up > 0 ? Math.max(0.03, hr.up / upTop) * upper : 0;
          const dh = hr.down > 0 ? Math.max(0.18, hr.down / downTop) * lower : 0;
          const cx = indexX(i, n) * w - bw / 2;
          return (
            <g key={hr.hourMs}>
              {uh > 0 && <rect className="dk-chart-grow" style={{ animationDelay: `${i * 10}ms` }} x={cx} width={bw} y={upper - uh} height={uh} rx={1.5} fill="var(--dk-viz-q4)" />}
              {dh > 0 && <rect className="dk-chart-grow hang" x={cx} width={bw} y={upper + 1} height={dh} rx={1.5} fill="var(--dk-viz-s5)" />}
            </g>
          );
        })}
        {active !== null && <line className="dk-chart-cross" x1={x} x2={x} y1={0} y2={height} />}
      </svg>
      <TimeAxis hourMs={hours.map((x) => x.hourMs)} />
      {active !== null && (
        <ChartTip x={x} width={w} title={span(hours[active].hourMs)}
          rows={[{ key: upLabel, value: formatCount(hours[active].up), color: "var(--dk-viz-q4)" }, { key: downLabel, value: formatCount(hours[active].down), color: "var(--dk-viz-s5)" }]} />
      )}
    </div>
  );
}
