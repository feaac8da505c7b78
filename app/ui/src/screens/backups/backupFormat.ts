// How the Backups screen writes sizes, times and reasons.
export function sizeText(bytes: number): string {
  const KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;
  if (bytes >= GiB) return `${(bytes / GiB).toFixed(1)} GB`;
  if (bytes >= MiB) return `${(bytes / MiB).toFixed(1)} MB`;
  if (bytes >= KiB) return `${Math.floor(bytes / KiB)} KB`;
  return `${bytes} bytes`;
}

const two = (n: number) => String(n).padStart(2, "0");
export const clock = (ms: number): string => {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
};

const dayStart = (ms: number) => {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
};
const short = new Intl.DateTimeFormat("en-US", { weekday: "short", month: "short", day: "numeric" });
export function dayText(ms: number, now = Date.now()): string {
  const days = Math.round((dayStart(ms) - dayStart(now)) / 86_400_000);
  if (days === 0) return "Today";
  if (days === -1) return "Yesterday";
  if (days === 1) return "Tomorrow";
  return short.format(ms);
}
export const whenText = (ms: number, now = Date.now()): string => `${dayText(ms, now)} at ${clock(ms)}`;
export function whenInSentence(ms: number, now = Date.now()): string {
  const day = dayText(ms, now);
  return `${["Today", "Yesterday", "Tomorrow"].includes(day) ? day.toLowerCase() : day} at ${clock(ms)}`;
}

export type BackupReason = "scheduled" | "manual" | "beforeRestore" | "imported" | "beforeDrop" | "beforeRemove";
export const REASON: Record<BackupReason, string> = {
  scheduled: "Scheduled", manual: "Manual", beforeRestore: "Before restore", imported: "Imported", beforeDrop: "Before drop", beforeRemove: "Before remove",
};
export const KIND: Record<BackupReason, string> = {
  scheduled: "scheduled backup", manual: "manual backup", beforeRestore: "taken before a restore", imported: "imported dump",
  beforeDrop: "taken before the database was dropped", beforeRemove: "taken before its branch workspace was removed",
};

export const validDatabaseName = (name: string): boolean => /^[A-Za-z0-9_$][A-Za-z0-9_$-]{0,63}$/.test(name);
