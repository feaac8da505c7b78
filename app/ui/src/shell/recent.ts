import { storage } from "./storage";

export const RECENT_MAX = 12;
const KEY = "wyvel.recentSites";
export interface Recent { id: string; atMs: number }

export function withRecent(list: Recent[], id: string, atMs: number): Recent[] {
  return [{ id, atMs }, ...list.filter((r) => r.id !== id)].slice(0, RECENT_MAX);
}

export function readRecent(): Recent[] {
  try {
    const v = JSON.parse(storage.get(KEY) ?? "[]");
    return Array.isArray(v) ? v.filter((r): r is Recent => r && typeof r.id === "string" && typeof r.atMs === "number") : [];
  } catch {
    return [];
  }
}

export const noteRecent = (id: string, atMs = Date.now()): void => storage.set(KEY, JSON.stringify(withRecent(readRecent(), id, atMs)));

const WEEKDAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
export function openedWhen(atMs: number, now = Date.now()): string {
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  if (atMs >= midnight.getTime()) return "Today";
  const days = Math.ceil((midnight.getTime() - atMs) / 86_400_000);
  if (days <= 1) return "Yesterday";
  if (days < 7) return WEEKDAYS[new Date(atMs).getDay()];
  if (days < 14) return "Last week";
  return "Earlier";
}
