// How the notes screen writes days, word counts, sizes and picture names.
const WEEKDAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const two = (n: number) => String(n).padStart(2, "0");
const dayStart = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();

// Days count by the local calendar, so a note from 23:50 reads "Yesterday" ten minutes later.
export function shortDay(ms: number, now = Date.now()): string {
  const d = new Date(ms);
  const today = new Date(now);
  const days = Math.round((dayStart(today) - dayStart(d)) / 86_400_000);
  if (days === 0) return "Today";
  if (days === 1) return "Yesterday";
  if (days >= 2 && days <= 6) return WEEKDAYS[d.getDay()]!;
  const md = `${MONTHS[d.getMonth()]} ${d.getDate()}`;
  return d.getFullYear() === today.getFullYear() ? md : `${md}, ${d.getFullYear()}`;
}

export const dayAndTime = (ms: number, now = Date.now()): string => {
  const d = new Date(ms);
  return `${shortDay(ms, now)}, ${two(d.getHours())}:${two(d.getMinutes())}`;
};

export const wordCount = (text: string): number => text.split(/\s+/).filter((w) => /[\p{L}\p{N}]/u.test(w)).length;

export const wordsText = (n: number): string => (n === 1 ? "1 word" : `${n.toLocaleString("en-US")} words`);

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} bytes`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

// Kept pictures are named by a long hash; eight characters tell them apart in the rail.
export function shortImageName(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 8 ? `${name.slice(0, 8)}${name.slice(dot)}` : name;
}

interface Credited { by: string; changedBy?: string; updatedMs: number }

export const changedByOther = (n: Credited): string | undefined => (n.changedBy && n.changedBy !== n.by ? n.changedBy : undefined);

export function creditLine(n: Credited, now = Date.now()): string {
  const other = changedByOther(n);
  const day = shortDay(n.updatedMs, now);
  return other ? `Written by ${n.by}. Changed by ${other}, ${day}` : `Written by ${n.by}, ${day}`;
}

// The sparkle's words: a note someone other than the user wrote or last changed.
export function agentMark(n: Credited): string | undefined {
  const other = changedByOther(n);
  if (other) return n.by === "you" ? `Changed by ${other}` : `Written by ${n.by}. Changed by ${other}`;
  return n.by !== "you" ? `Written by ${n.by}` : undefined;
}
