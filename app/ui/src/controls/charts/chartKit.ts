// The chart kit's pure half: formats, scales, paths, the rules that shape stacks and splits, and
// the words every chart is named with, so a chart's numbers are also said in text.
export const HOUR = 3_600_000;
export const TIP_WIDTH = 236;
export const chartEase = "cubic-bezier(0.22, 1, 0.36, 1)";

const trim = (s: string) => (s.includes(".") ? s.replace(/0+$/, "").replace(/\.$/, "") : s);

export function formatMs(ms: number): string {
  if (!Number.isFinite(ms)) return "–";
  if (ms >= 1000) {
    const s = ms / 1000;
    return `${trim(s.toFixed(s >= 10 ? 1 : 2))} s`;
  }
  if (ms < 10) return `${trim(ms.toFixed(1))} ms`;
  return `${Math.round(ms)} ms`;
}

export const formatCount = (n: number): string => Math.round(n).toLocaleString("en-US");

const two = (n: number) => String(n).padStart(2, "0");
// Hours are whole UTC hours, so a zone with a half-hour offset keeps its minutes.
export const hourLabel = (ms: number): string => `${two(new Date(ms).getHours())}:${two(new Date(ms).getMinutes())}`;
export const endLabel = (ms: number, now = Date.now()): string => (ms <= now && now - ms < HOUR ? "Now" : hourLabel(ms));

export const plural = (n: number, one: string, many = `${one}s`): string => `${formatCount(n)} ${n === 1 ? one : many}`;

const STEPS = [1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 8, 10];
export function niceMax(v: number): number {
  if (!(v > 0)) return 1;
  const p = 10 ** Math.floor(Math.log10(v));
  for (const s of STEPS) if (s * p >= v * (1 - 1e-7)) return s * p;
  return 10 * p;
}

export function compact(n: number): string {
  if (n >= 10_000) return `${Math.round(n / 1000)}K`;
  if (n >= 1000) return `${trim((n / 1000).toFixed(1))}K`;
  if (n < 10 && !Number.isInteger(n)) return trim(n.toFixed(1));
  return String(Math.round(n));
}

export function listWords(items: readonly string[]): string {
  if (items.length <= 1) return items.join("");
  return `${items.slice(0, -1).join(", ")} and ${items[items.length - 1]}`;
}

export type Point = readonly [number, number];
const f2 = (n: number) => String(Math.round(n * 100) / 100);
const xy = ([x, y]: Point) => `${f2(x)},${f2(y)}`;

export const linePath = (points: readonly Point[]): string => points.map((p, i) => `${i ? "L" : "M"}${xy(p)}`).join("");

// Monotone cubic (Fritsch–Carlson): never overshoots, so a flat run stays flat and zero never dips.
export function smoothPath(input: readonly Point[]): string {
  const pts = [...input].sort((a, b) => a[0] - b[0]);
  if (pts.length < 3) return linePath(pts);
  const n = pts.length;
  const secant = pts.slice(1).map((p, i) => (p[1] - pts[i][1]) / (p[0] - pts[i][0] || 1));
  const tangent = pts.map((_, i) => {
    if (i === 0) return secant[0];
    if (i === n - 1) return secant[n - 2];
    const a = secant[i - 1];
    const b = secant[i];
    return a === 0 || b === 0 || Math.sign(a) !== Math.sign(b) ? 0 : (2 * a * b) / (a + b);
  });
  let d = `M${xy(pts[0])}`;
  for (let i = 0; i < n - 1; i++) {
    const [x0, y0] = pts[i];
    const [x1, y1] = pts[i + 1];
    const third = (x1 - x0) / 3;
    d += `C${xy([x0 + third, y0 + tangent[i] * third])} ${xy([x1 - third, y1 - tangent[i + 1] * third])} ${xy([x1, y1])}`;
  }
  return d;
}

// A top edge closed back along a bottom edge.
export const areaPath = (top: string, bottom: readonly Point[]): string => `${top}${bottom.map((p) => `L${xy(p)}`).join("")}Z`;

// Where index i of n sits across the width, as a share.
export const indexX = (i: number, n: number, points = false): number => (n <= 1 ? 0.5 : points ? i / (n - 1) : (i + 0.5) / n);

// The index under a pointer at `share` of the width.
export const indexAt = (share: number, n: number, points = false): number =>
  points ? Math.max(0, Math.min(n - 1, Math.round(share * (n - 1)))) : Math.max(0, Math.min(n - 1, Math.floor(share * n)));

// The first peak: index and value of the first hour holding the largest value.
function peak(values: readonly number[]): { i: number; v: number } {
  let i = 0;
  values.forEach((v, j) => v > values[i] && (i = j));
  return { i, v: values[i] ?? 0 };
}
const hourCount = (n: number) => plural(n, "hour");
const sum = (values: readonly number[]) => values.reduce((a, b) => a + b, 0);

export function areaWords(values: readonly number[], hourMs: readonly number[], errors = false): string {
  const p = peak(values);
  const peakPart = p.v > 0 ? `, ${errors ? "most" : "busiest"} ${formatCount(p.v)} at ${hourLabel(hourMs[p.i])}` : "";
  return `${errors ? "Server errors" : "Requests"} an hour over ${hourCount(values.length)}: ${formatCount(sum(values))} in all${peakPart}`;
}

// Status classes by hour: 2xx, 3xx, 4xx, 5xx.
export type StatusHour = readonly [number, number, number, number];
export const STATUS = [
  { label: "2xx", color: "var(--dk-viz-s2)" },
  { label: "3xx", color: "var(--dk-viz-s3)" },
  { label: "4xx", color: "var(--dk-viz-s4)" },
  { label: "5xx, failed", color: "var(--dk-viz-s5)" },
] as const;

const classTotals = (hours: readonly StatusHour[]) => [0, 1, 2, 3].map((k) => sum(hours.map((h) => h[k])));
export function statusWords(hours: readonly StatusHour[]): string {
  const [, , c4, c5] = classTotals(hours);
  const total = sum(hours.map((h) => sum(h)));
  return `${formatCount(c5)} answered 5xx, failed, and ${formatCount(c4)} answered 4xx, of ${plural(total, "request")}.`;
}
export function statusMixName(hours: readonly StatusHour[]): string {
  const [a, b, c, d] = classTotals(hours).map(formatCount);
  return `Status codes by hour, ${plural(hours.length, "hour")}: ${formatCount(sum(hours.map((h) => sum(h))))} requests, ${a} 2xx, ${b} 3xx, ${c} 4xx and ${d} 5xx`;
}

// Segment heights (shares of the tallest column) for one column: every non-zero count shows at
// least `floor`, and the column never passes its own total or 100 %.
export function stackHeights(counts: readonly number[], tallest: number, floor = 0.03): number[] {
  const top = Math.max(1, tallest);
  const raw = counts.map((c) => Math.max(0, c) / top);
  const lifted = raw.map((r, i) => (counts[i] > 0 ? Math.max(r, floor) : 0));
  const target = Math.min(1, Math.max(sum(raw), floor * counts.filter((c) => c > 0).length));
  const excess = sum(lifted) - target;
  if (excess <= 1e-12) return lifted;
  const room = sum(lifted.map((h) => Math.max(0, h - floor)));
  if (room >= excess) return lifted.map((h) => (h > floor ? h - ((h - floor) / room) * excess : h));
  const scale = target / sum(lifted);
  return lifted.map((h) => h * scale);
}

// Where a request's time went.
export interface TimeSplit { app: number; db: number; http: number; cache: number; other: number }
export const PARTS = [
  { key: "app", label: "App code", color: "var(--dk-viz-app)", dark: true },
  { key: "db", label: "Database", color: "var(--dk-viz-db)", dark: false },
  { key: "http", label: "Outgoing HTTP", color: "var(--dk-viz-http)", dark: true },
  { key: "cache", label: "Cache", color: "var(--dk-viz-cache)", dark: false },
  { key: "other", label: "Other", color: "var(--dk-viz-other)", dark: false },
] as const satisfies readonly { key: keyof TimeSplit; label: string; color: string; dark: boolean }[];

// Measured parts that overlap are scaled down so they never pass the whole; the rest is app code.
export function fitSplit(total: number, db: number, http: number, cache: number): TimeSplit {
  const t = Math.max(0, total);
  let [d, h, c] = [db, http, cache].map((v) => Math.max(0, v));
  const measured = d + h + c;
  if (measured > t && measured > 0) [d, h, c] = [d, h, c].map((v) => (v * t) / measured);
  return { app: Math.max(0, t - d - h - c), db: d, http: h, cache: c, other: 0 };
}

export interface SplitPart { key: keyof TimeSplit; label: string; color: string; dark: boolean; ms: number; share: number }
export function splitParts(split: TimeSplit): SplitPart[] {
  const total = sum(PARTS.map((p) => Math.max(0, split[p.key])));
  if (total <= 0) return [];
  return PARTS.filter((p) => split[p.key] > 0).map((p) => ({ ...p, ms: split[p.key], share: split[p.key] / total }));
}
const pct = (share: number) => `${Math.round(share * 100)}%`;
export function splitName(split: TimeSplit): string {
  const parts = splitParts(split);
  if (!parts.length) return "Where the time went: nothing recorded";
  const total = sum(parts.map((p) => p.ms));
  return `Where the time went, ${formatMs(total)} in all: ${parts.map((p) => `${p.label} ${formatMs(p.ms)} (${pct(p.share)})`).join(", ")}`;
}
// Whether "{label} {share}%" fits inside its part of a bar `width` px wide (unmeasured: 22 %).
export const partLabelFits = (p: SplitPart, width?: number): boolean =>
  width ? p.share * width >= `${p.label} ${pct(p.share)}`.length * 6.4 + 14 : p.share >= 0.22;

export interface GroupHour { hourMs: number; requests: number; avgMs: number; dbMs?: number; httpMs?: number; cacheMs?: number; p50Ms?: number; p75Ms?: number; p95Ms?: number; p99Ms?: number }

// Each qualifying hour's parts as shares of that hour; parts with no time in any hour drop out.
export function splitShares(hours: readonly GroupHour[]): { hours: { hourMs: number; avgMs: number; parts: { key: keyof TimeSplit; ms: number; share: number }[] }[]; keys: (keyof TimeSplit)[] } {
  const kept = hours.filter((h) => h.requests > 0 && h.avgMs > 0).map((h) => {
    const s = fitSplit(h.avgMs, h.dbMs ?? 0, h.httpMs ?? 0, h.cacheMs ?? 0);
    const all = sum(PARTS.map((p) => s[p.key]));
    return { hourMs: h.hourMs, avgMs: h.avgMs, parts: PARTS.map((p) => ({ key: p.key, ms: s[p.key], share: all > 0 ? s[p.key] / all : 0 })) };
  });
  const keys = PARTS.map((p) => p.key).filter((k) => kept.some((h) => h.parts.some((x) => x.key === k && x.ms > 0)));
  return { hours: kept.map((h) => ({ ...h, parts: h.parts.filter((x) => keys.includes(x.key)) })), keys };
}
export function splitAreaName(hours: readonly GroupHour[]): string {
  const s = splitShares(hours);
  const avg = (k: keyof TimeSplit) => sum(s.hours.map((h) => h.parts.find((x) => x.key === k)?.share ?? 0)) / Math.max(1, s.hours.length);
  const parts = s.keys.map((k) => `${PARTS.find((p) => p.key === k)!.label} ${pct(avg(k))}`);
  return `Share of time by kind over ${hourCount(s.hours.length)}, on average: ${parts.join(", ")}`;
}

// Percentiles, each at least the one below; the latest hour leads the name.
export interface Bands { hourMs: number; p50: number; p75: number; p95: number; p99: number; avg: number }
export function percentileHours(hours: readonly GroupHour[]): Bands[] {
  return hours.filter((h) => h.requests > 0 && h.p99Ms !== undefined).map((h) => {
    const p50 = h.p50Ms ?? h.avgMs;
    const p75 = Math.max(p50, h.p75Ms ?? p50);
    const p95 = Math.max(p75, h.p95Ms ?? p75);
    const p99 = Math.max(p95, h.p99Ms ?? p95);
    return { hourMs: h.hourMs, p50, p75, p95, p99, avg: h.avgMs };
  });
}
export function percentileName(bands: readonly Bands[], now = Date.now()): string {
  const last = bands[bands.length - 1];
  if (!last) return "No requests in these hours";
  const at = endLabel(last.hourMs, now) === "Now" ? "Now" : `At ${hourLabel(last.hourMs)}`;
  return `Percentiles over ${hourCount(bands.length)}. ${at}: P99 ${formatMs(last.p99)}, P95 ${formatMs(last.p95)}, P75 ${formatMs(last.p75)}, P50 ${formatMs(last.p50)}, Average ${formatMs(last.avg)}`;
}

// Where `value` lies across a histogram's axis, as a share. There is one bucket more than edges:
// the last holds everything past the last edge and is drawn as wide as the gap before it.
export function histX(edges: readonly number[], value: number): number {
  const n = edges.length;
  if (!n) return 0;
  let b = edges.findIndex((e) => e >= value);
  if (b < 0) b = n;
  const lo = b === 0 ? 0 : edges[b - 1];
  const hi = b < n ? edges[b] : edges[n - 1] + (n > 1 ? edges[n - 1] - edges[n - 2] : 0);
  const frac = hi > lo ? Math.min(1, (value - lo) / (hi - lo)) : 0;
  return (b + Math.max(0, frac)) / (n + 1);
}
export function bucketRange(edges: readonly number[], i: number, format = formatMs): string {
  if (i === 0) return `under ${format(edges[0])}`;
  if (i >= edges.length) return `over ${format(edges[edges.length - 1])}`;
  return `${format(edges[i - 1])} to ${format(edges[i])}`;
}
export interface HistBand { upTo: number; label: string; tone: "good" | "fair" | "poor" }
export function histogramName(buckets: readonly number[], edges: readonly number[], o: { format?: (v: number) => string; marker?: { value: number; label: string }; bands?: readonly HistBand[] } = {}): string {
  const total = sum(buckets);
  if (!buckets.length || total <= 0) return "Nothing recorded in these hours";
  const format = o.format ?? formatMs;
  const most = peak(buckets).i;
  let name = `${formatCount(total)} in ${buckets.length} buckets, most ${bucketRange(edges, most, format)}`;
  if (o.marker) {
    name += `; ${o.marker.label} ${format(o.marker.value)}`;
    const band = o.bands?.find((b) => o.marker!.value <= b.upTo) ?? o.bands?.[o.bands.length - 1];
    if (band) name += `, ${band.label.toLowerCase()}`;
  }
  return name;
}

const lower = (label: string) => label.toLowerCase();
export function mirroredName(hours: readonly { hourMs: number; up: number; down: number }[], upLabel: string, downLabel: string): string {
  const up = sum(hours.map((h) => h.up));
  const down = sum(hours.map((h) => h.down));
  const p = peak(hours.map((h) => h.down));
  const most = p.v > 0 ? `, most ${lower(downLabel)} ${formatCount(p.v)} at ${hourLabel(hours[p.i].hourMs)}` : "";
  return `${upLabel} and ${lower(downLabel)} by hour over ${hourCount(hours.length)}: ${formatCount(up)} ${lower(upLabel)}, ${formatCount(down)} ${lower(downLabel)}${most}`;
}

export const waitRunName = (waitMs: number, runMs: number): string => `Waited ${formatMs(Math.max(0, waitMs))} in the queue, ran ${formatMs(Math.max(0, runMs))}`;

export type Vital = "lcp" | "inp" | "cls";
export const VITAL_LIMITS: Record<Vital, { good: number; poor: number }> = { lcp: { good: 2500, poor: 4000 }, inp: { good: 200, poor: 500 }, cls: { good: 0.1, poor: 0.25 } };
export type VitalRating = "Good" | "Needs work" | "Poor";
export const vitalRating = (vital: Vital, value: number): VitalRating =>
  value <= VITAL_LIMITS[vital].good ? "Good" : value <= VITAL_LIMITS[vital].poor ? "Needs work" : "Poor";
export const formatVital = (vital: Vital, value: number): string => (vital === "cls" ? value.toFixed(2) : formatMs(value));
export function vitalName(vital: Vital, value?: number): string {
  const name = vital.toUpperCase();
  if (value === undefined || !Number.isFinite(value)) return `${name}: not measured yet`;
  return `${name} at P75: ${formatVital(vital, value)}, ${vitalRating(vital, value).toLowerCase()}`;
}
