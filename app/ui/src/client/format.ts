// Small formats shared by the shell and the screens.

const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

export function ago(atMs: number, now: number = Date.now()): string {
  const d = Math.max(0, now - atMs);
  if (d < MIN) return "now";
  if (d < HOUR) return `${Math.floor(d / MIN)} min`;
  if (d < DAY) return `${Math.floor(d / HOUR)} h`;
  if (d < 2 * DAY) return "Yesterday";
  return `${Math.floor(d / DAY)} days`;
}

export function duration(secs: number): string {
  const s = Math.round(secs);
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min`;
  if (s < 48 * 3600) {
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    return m ? `${h} h ${m} min` : `${h} h`;
  }
  return `${Math.floor(s / 86400)} days`;
}

export const megabytes = (bytes: number): string => `${Math.max(1, Math.round(bytes / 1_000_000))} MB`;

export const count = (n: number): string => n.toLocaleString("en-US");

const two = (n: number) => String(n).padStart(2, "0");
export function clock(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

// Made on first use: the first formatter a page makes loads the locale's data, which at start would
// hold up the window's first draw.
export function dateFormatter(locale: string | undefined, options: Intl.DateTimeFormatOptions): () => Intl.DateTimeFormat {
  let made: Intl.DateTimeFormat | undefined;
  return () => (made ??= new Intl.DateTimeFormat(locale, options));
}

const dateFormat = dateFormatter("en-US", { month: "short", day: "numeric", year: "numeric" });
export const date = (ms: number): string => dateFormat().format(ms);

// One formatter for every row clock of the live lists.
const rowClock = dateFormatter(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23" });
export const time = (ms: number): string => rowClock().format(ms);

export const daysLabel = (days: number): string => (days === 1 ? "1 day" : `${days} days`);

const SECRET_NAMES = new Set(["authorization", "proxy-authorization", "cookie", "set-cookie", "x-api-key", "x-auth-token"]);
export const SECRET = {
  test(name: string): boolean {
    const n = name.toLowerCase();
    return SECRET_NAMES.has(n) || n.includes("token") || n.includes("secret");
  },
};
