// Reading, writing and converting moments across time zones, and the month the date picker shows.
export type ReadAs = "seconds" | "milliseconds" | "date";
export interface Day { year: number; month: number; day: number }
export interface Clock { hours: number; minutes: number; seconds: number }
const MAX_MS = 8.64e15;

export function readTime(text: string): { ms: number; as: ReadAs } | undefined {
  const t = text.trim();
  if (!t) return undefined;
  if (/^-?\d+(\.\d+)?$/.test(t)) {
    const n = Number(t);
    // Above 10^12 a count of seconds would be past the year 33658, so it must be milliseconds.
    const as: ReadAs = Math.abs(n) > 1e12 ? "milliseconds" : "seconds";
    const ms = as === "seconds" ? n * 1000 : n;
    return Math.abs(ms) <= MAX_MS ? { ms, as } : undefined;
  }
  const ms = Date.parse(t);
  return Number.isNaN(ms) ? undefined : { ms, as: "date" };
}

export function relative(ms: number, now: number): string {
  const secs = Math.round((ms - now) / 1000);
  const a = Math.abs(secs);
  const [n, unit] = a < 60 ? [a, "second"] : a < 3600 ? [Math.round(a / 60), "minute"] : a < 86400 ? [Math.round(a / 3600), "hour"] : [Math.round(a / 86400), "day"];
  const words = `${n} ${unit}${n === 1 ? "" : "s"}`;
  return secs >= 0 ? `in ${words}` : `${words} ago`;
}

export function formatInZone(ms: number, zone?: string): string {
  return new Intl.DateTimeFormat("en-US", {
    weekday: "short", month: "short", day: "numeric", year: "numeric", hour: "numeric", minute: "2-digit", second: "2-digit", hour12: true, timeZoneName: "short",
    ...(zone && { timeZone: zone }),
  }).format(ms);
}

export const httpDate = (ms: number): string => new Date(ms).toUTCString();
export const sqlUtc = (ms: number): string => new Date(ms).toISOString().slice(0, 19).replace("T", " ");

export function localZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

const FALLBACK_ZONES = ["America/Los_Angeles", "America/Denver", "America/Chicago", "America/New_York", "America/Sao_Paulo", "Europe/London", "Europe/Berlin",
  "Europe/Paris", "Africa/Johannesburg", "Asia/Dubai", "Asia/Kolkata", "Asia/Singapore", "Asia/Shanghai", "Asia/Tokyo", "Australia/Sydney", "Pacific/Auckland"];
export function timeZones(): string[] {
  const known = (Intl as { supportedValuesOf?: (k: string) => string[] }).supportedValuesOf?.("timeZone") ?? [];
  return ["UTC", ...(known.length ? known : FALLBACK_ZONES).filter((z) => z !== "UTC")];
}

// The zone's wall clock at a moment, read as if it were UTC, minus the moment.
function offset(ms: number, zone: string): number {
  const parts = Object.fromEntries(new Intl.DateTimeFormat("en-US", { timeZone: zone, hourCycle: "h23", year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", second: "2-digit" })
    .formatToParts(ms).map((p) => [p.type, p.value]));
  const wall = Date.UTC(Number(parts.year), Number(parts.month) - 1, Number(parts.day), Number(parts.hour), Number(parts.minute), Number(parts.second));
  return wall - Math.floor(ms / 1000) * 1000;
}

export function zonedTime(day: Day, clock: Clock, zone: string): number {
  const wall = Date.UTC(day.year, day.month - 1, day.day, clock.hours, clock.minutes, clock.seconds);
  const guess = wall - offset(wall, zone);
  const again = wall - offset(guess, zone);
  return again !== guess ? again : guess;
}

export function monthGrid(year: number, month: number): (Day & { inMonth: boolean })[] {
  const first = new Date(Date.UTC(year, month - 1, 1));
  const start = Date.UTC(year, month - 1, 1 - first.getUTCDay());
  return Array.from({ length: 42 }, (_, i) => {
    const d = new Date(start + i * 86_400_000);
    return { year: d.getUTCFullYear(), month: d.getUTCMonth() + 1, day: d.getUTCDate(), inMonth: d.getUTCMonth() === month - 1 };
  });
}

export function parseClock(text: string): Clock | undefined {
  const m = /^(\d{1,2})(?::(\d{2}))?(?::(\d{2}))?\s*(?:([ap])\.?\s*(?:m\.?)?)?\s*$/i.exec(text.trim());
  if (!m) return undefined;
  let hours = Number(m[1]);
  const minutes = Number(m[2] ?? 0);
  const seconds = Number(m[3] ?? 0);
  if (m[4]) {
    if (hours < 1 || hours > 12) return undefined;
    hours = (hours % 12) + (m[4].toLowerCase() === "p" ? 12 : 0);
  }
  if (hours > 23 || minutes > 59 || seconds > 59) return undefined;
  return { hours, minutes, seconds };
}

const two = (n: number) => String(n).padStart(2, "0");
export const formatClock = (c: Clock): string => `${c.hours % 12 === 0 ? 12 : c.hours % 12}:${two(c.minutes)}:${two(c.seconds)} ${c.hours < 12 ? "AM" : "PM"}`;

const exists = (d: Day) => {
  const x = new Date(Date.UTC(d.year, d.month - 1, d.day));
  return x.getUTCFullYear() === d.year && x.getUTCMonth() === d.month - 1 && x.getUTCDate() === d.day;
};
export function parseDay(text: string): Day | undefined {
  const t = text.trim();
  const iso = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(t);
  let d: Day | undefined;
  if (iso) d = { year: Number(iso[1]), month: Number(iso[2]), day: Number(iso[3]) };
  else if (/\d{4}/.test(t)) {
    const ms = Date.parse(t);
    if (Number.isNaN(ms)) return undefined;
    const x = new Date(ms);
    d = { year: x.getFullYear(), month: x.getMonth() + 1, day: x.getDate() };
  }
  return d && exists(d) ? d : undefined;
}

const utcDay = (d: Day) => Date.UTC(d.year, d.month - 1, d.day);
export const formatDay = (d: Day): string => new Intl.DateTimeFormat("en-US", { timeZone: "UTC", month: "short", day: "numeric", year: "numeric" }).format(utcDay(d));
export const longDay = (d: Day): string => new Intl.DateTimeFormat("en-US", { timeZone: "UTC", month: "long", day: "numeric", year: "numeric" }).format(utcDay(d));
export const formatMonth = (year: number, month: number): string => new Intl.DateTimeFormat("en-US", { timeZone: "UTC", month: "long", year: "numeric" }).format(Date.UTC(year, month - 1, 1));
export function today(now: number = Date.now()): Day {
  const d = new Date(now);
  return { year: d.getFullYear(), month: d.getMonth() + 1, day: d.getDate() };
}
