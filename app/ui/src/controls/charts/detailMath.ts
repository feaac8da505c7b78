// The maths and words of the Monitor's detail charts: a route's latency heatmap, an exception's
// occurrence strip and an N+1 fan-out.
import { formatCount, formatMs, HOUR, hourLabel, plural } from "./chartKit";

export const NARROW = 440;
export const HEAT_COLUMNS = 24;
export const HEAT_COLUMNS_NARROW = 12;
export const CELL_HEIGHT = 14;
export const CELL_GAP = 2;

export interface HeatHour { hourMs: number; count: number; p95Ms?: number | null; buckets?: number[] }
export interface HeatFailure { atMs: number; ms: number; sample?: string }

export const heatColumnCount = (span: number | undefined, width: number): number => span ?? (width > 0 && width < NARROW ? HEAT_COLUMNS_NARROW : HEAT_COLUMNS);

// The columns' hour starts, the latest hour last; an hour without an entry is empty.
export function heatColumns(hours: readonly HeatHour[], cols: number): { hourMs: number; hour?: HeatHour }[] {
  if (!hours.length) return [];
  const last = Math.max(...hours.map((h) => h.hourMs));
  const byHour = new Map(hours.map((h) => [h.hourMs, h]));
  return Array.from({ length: cols }, (_, i) => {
    const hourMs = last - (cols - 1 - i) * HOUR;
    return { hourMs, hour: byHour.get(hourMs) };
  });
}

// One of 8 steps; the curve lifts sparse cells so a single request still shows.
export function shadeStep(count: number, max: number): number {
  if (count <= 0) return 0;
  return Math.min(7, 1 + Math.floor((count / Math.max(1, max)) ** 0.6 * 6.99));
}

// Which bucket a duration falls in: the first edge at or above it, past the last edge the top one.
export const bucketOf = (edges: readonly number[], value: number): number => {
  const b = edges.findIndex((e) => e >= value);
  return b < 0 ? edges.length : b;
};

// Where a duration sits vertically, in buckets from the bottom, logarithmic inside its bucket.
export function rowsUp(edges: readonly number[], value: number): number {
  const n = edges.length;
  if (!n) return 0;
  const b = bucketOf(edges, value);
  const lo = Math.max(0.1, b === 0 ? edges[0] / 2.5 : edges[b - 1]);
  const hi = b < n ? edges[b] : edges[n - 1] * 2.5;
  const v = Math.max(value, 0.1);
  const frac = hi > lo ? Math.log(v / lo) / Math.log(hi / lo) : 0;
  return b + Math.min(1, Math.max(0, frac));
}

const trim = (s: string) => (s.includes(".") ? s.replace(/0+$/, "").replace(/\.$/, "") : s);
const unitOf = (v: number) => (v >= 1000 ? "s" : "ms");
const numberOf = (v: number) => (v >= 1000 ? trim(String(Math.round(v / 10) / 100)) : trim(String(Math.round(v * 10) / 10)));
const withUnit = (v: number) => `${numberOf(v)} ${unitOf(v)}`;

// "under 50 ms", "100 to 250 ms", "500 ms to 1 s", "over 10 s"; the short forms label the rows.
export function bucketWords(edges: readonly number[], bucket: number, short = false): string {
  const n = edges.length;
  if (!n) return "";
  if (bucket <= 0) return short ? `<${withUnit(edges[0])}` : `under ${withUnit(edges[0])}`;
  if (bucket >= n) return short ? `>${withUnit(edges[n - 1])}` : `over ${withUnit(edges[n - 1])}`;
  const lo = edges[bucket - 1];
  const hi = edges[bucket];
  const same = unitOf(lo) === unitOf(hi);
  if (short) return same ? `${numberOf(lo)}–${numberOf(hi)} ${unitOf(hi)}` : `${withUnit(lo)}–${withUnit(hi)}`;
  return same ? `${numberOf(lo)} to ${numberOf(hi)} ${unitOf(hi)}` : `${withUnit(lo)} to ${withUnit(hi)}`;
}

export const requestsWord = (n: number): string => plural(n, "request");

// The fullest cell: the most requests in one hour and bucket.
export function fullestCell(cols: readonly { hour?: HeatHour }[]): { col: number; bucket: number; count: number } {
  let best = { col: -1, bucket: 0, count: 0 };
  cols.forEach((c, i) => (c.hour?.buckets ?? []).forEach((v, b) => { if (v > best.count) best = { col: i, bucket: b, count: v }; }));
  return best;
}

export function heatmapName(cols: readonly { hourMs: number; hour?: HeatHour }[], edges: readonly number[], failures: number): string {
  const total = cols.reduce((a, c) => a + (c.hour?.count ?? 0), 0);
  const full = fullestCell(cols);
  const latest = [...cols].reverse().find((c) => c.hour && c.hour.count > 0 && c.hour.p95Ms != null);
  let name = `Latency heatmap, ${cols.length} hours: ${requestsWord(total)}`;
  if (full.count > 0) name += `, most took ${bucketWords(edges, full.bucket)}`;
  if (latest) name += `, P95 ${formatMs(latest.hour!.p95Ms!)} in the latest hour`;
  if (failures) name += `, ${formatCount(failures)} failed ${failures === 1 ? "request" : "requests"}`;
  return name;
}

// Which columns carry a time tick.
export const heatTicks = (cols: number): number[] => (cols === 24 ? [0, 6, 12, 18] : cols === 12 ? [0, 4, 8] : [0]);

// A failure's column, or -1 when it lies outside the columns.
export function failureColumn(cols: readonly { hourMs: number }[], atMs: number): number {
  return cols.findIndex((c) => atMs >= c.hourMs && atMs < c.hourMs + HOUR);
}

export const failureName = (f: HeatFailure): string => `Failed request at ${hourLabel(f.atMs)}, ${formatMs(f.ms)}`;

// --- Occurrence strip ---

export interface StripOccurrence { atMs: number; route: string; userId?: string; sample?: string }
const DAY = 24 * HOUR;
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const two = (n: number) => String(n).padStart(2, "0");
export const moment = (t: number): string => { const d = new Date(t); return `${MONTHS[d.getMonth()]} ${d.getDate()}, ${two(d.getHours())}:${two(d.getMinutes())}`; };

// The track covers at least the last 24 hours, and reaches back to the earliest occurrence.
export function stripSpan(occ: readonly StripOccurrence[], firstMs: number, lastMs: number): { startMs: number; endMs: number } {
  const times = occ.map((o) => o.atMs);
  const endMs = Math.max(lastMs, ...times);
  const startMs = Math.min(firstMs, endMs - DAY, ...times);
  return { startMs, endMs };
}
export const stripShare = (span: { startMs: number; endMs: number }, t: number): number =>
  span.endMs > span.startMs ? Math.min(1, Math.max(0, (t - span.startMs) / (span.endMs - span.startMs))) : 1;

// Routes, most occurrences first (ties keep first-seen order).
export function stripRows(occ: readonly StripOccurrence[]): { route: string; items: StripOccurrence[] }[] {
  const rows = new Map<string, StripOccurrence[]>();
  for (const o of occ) rows.set(o.route, [...(rows.get(o.route) ?? []), o]);
  return [...rows].map(([route, items]) => ({ route, items })).sort((a, b) => b.items.length - a.items.length);
}

// The First and Last markers share a label when closer than 84 px; past 60 % it sits to the left.
export function stripMarkers(firstShare: number, lastShare: number, trackPx: number): { shared: boolean; leftOfMarker: boolean } {
  const shared = Math.abs(lastShare - firstShare) * trackPx < 84;
  return { shared, leftOfMarker: shared && lastShare > 0.6 };
}

export function stripName(occ: readonly StripOccurrence[], firstMs: number, lastMs: number): string {
  const rows = stripRows(occ);
  const parts = rows.map((r) => `${r.route} ${formatCount(r.items.length)}`).join(", ");
  return `${plural(occ.length, "occurrence")} on ${plural(rows.length, "route")}, first ${moment(firstMs)}, last ${moment(lastMs)}: ${parts}`;
}

export const dotName = (o: StripOccurrence): string => `Open the request: ${o.route} at ${moment(o.atMs)}${o.userId ? `, user ${o.userId}` : ""}`;

// --- N+1 fan-out ---

export const MAX_LINES = 40;
export const STACK_WIDTH = 440;

export const fanLineCount = (count: number): number => Math.max(1, Math.min(MAX_LINES, Math.round(count)));

// Each line leaves the source's middle, spreads to its own height halfway and gathers at the
// repeated query: two cubic curves at the size shown.
export function fanPaths(count: number, width: number, height: number): string[] {
  const n = fanLineCount(count);
  const mid = height / 2;
  const half = width / 2;
  const r = (v: number) => Math.round(v * 100) / 100;
  return Array.from({ length: n }, (_, i) => {
    const y = n === 1 ? mid : 6 + (i * (height - 12)) / (n - 1);
    const q = half / 2;
    return `M0,${r(mid)}C${r(q)},${r(mid)} ${r(q)},${r(y)} ${r(half)},${r(y)}C${r(half + q)},${r(y)} ${r(half + q)},${r(mid)} ${r(width)},${r(mid)}`;
  });
}

export const fanName = (source: { label: string; ms: number }, repeated: { label: string; count: number; totalMs: number }): string =>
  `${source.label} runs once, ${formatMs(source.ms)}, then ${repeated.label} runs ${formatCount(repeated.count)} ${repeated.count === 1 ? "time" : "times"}, ${formatMs(repeated.totalMs)} in total`;
