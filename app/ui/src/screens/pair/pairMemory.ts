// The few things the interface remembers about a call itself: when it went live (shared by every
// window), whether the bar is folded, a guest's open ask for control and confirmed give, and
// whether a first call was ever started.
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { useLoaded, useWyvel } from "../../client/react";
import { storage } from "../../shell/storage";
import { pairOf, underway, type PairView } from "./pairView";

export const SINCE_KEY = "wyvel.pair.since";
export const COMPACT_KEY = "wyvel.pair.bar-compact";
export const SEEN_KEY = "wyvel.pair.permissions-seen";
const DAY_MS = 24 * 3600 * 1000;

export function usePair(): PairView | undefined {
  const raw = useWyvel((s) => s.pair);
  return useMemo(() => pairOf(raw), [raw]);
}

const remove = (key: string) => {
  try {
    localStorage.removeItem(key);
  } catch {
    // Refused: the stale value only makes the next call's check decide.
  }
};

// When the stored start counts: same role, a number, at most a day old.
export function sinceFrom(stored: string | null, role: string, now: number): number | undefined {
  if (!stored) return undefined;
  try {
    const v = JSON.parse(stored) as { role?: unknown; at?: unknown };
    if (v.role !== role || typeof v.at !== "number" || now - v.at > DAY_MS) return undefined;
    return v.at;
  } catch {
    return undefined;
  }
}

export function useLiveSince(p: PairView | undefined): number | undefined {
  const loaded = useLoaded();
  const live = underway(p);
  const role = p?.role;
  const [since, setSince] = useState<number | undefined>(undefined);
  useEffect(() => {
    if (!live || !role) {
      setSince(undefined);
      if (loaded) remove(SINCE_KEY);
      return;
    }
    const now = Date.now();
    const at = sinceFrom(storage.get(SINCE_KEY), role, now);
    if (at !== undefined) setSince(at);
    else {
      storage.set(SINCE_KEY, JSON.stringify({ role, at: now }));
      setSince(now);
    }
  }, [live, role, loaded]);
  return since;
}

export function useNow(every = 1000): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), every);
    return () => clearInterval(t);
  }, [every]);
  return now;
}

// A guest's open ask for control, by the call's key.
export const sessionKey = (p: PairView | undefined): string | undefined =>
  p && p.role === "guest" && p.state === "in" ? `${p.call ?? ""}:${p.people.find((x) => x.id === 0)?.name ?? ""}:${p.you ?? ""}` : undefined;

let askedMark: string | undefined;
const askedListeners = new Set<() => void>();
const onAsked = (l: () => void) => (askedListeners.add(l), () => askedListeners.delete(l));
export function markAsked(key: string | undefined): void {
  askedMark = key;
  for (const l of askedListeners) l();
}
export function useAsked(p: PairView | undefined): boolean {
  const mark = useSyncExternalStore(onAsked, () => askedMark);
  const key = sessionKey(p);
  const has = p?.control !== undefined && p.control === p.you;
  useEffect(() => {
    if (has && askedMark !== undefined) markAsked(undefined);
  }, [has]);
  return key !== undefined && mark === key && !has;
}

const confirmed = new Set<string>();
export const confirmKey = (p: PairView): string => `${p.role}:${p.call ?? ""}`;
export const confirmedGive = (p: PairView): boolean => p.role === "host" || confirmed.has(confirmKey(p));
export const markConfirmed = (p: PairView): void => void confirmed.add(confirmKey(p));

// Whether this call's bar is folded; a value kept for another call counts as whole.
export function compactFrom(stored: string | null, callKey: string): boolean {
  if (!stored) return false;
  try {
    const v = JSON.parse(stored) as { call?: unknown; compact?: unknown };
    return v.call === callKey && v.compact === true;
  } catch {
    return false;
  }
}

const compactListeners = new Set<() => void>();
const onCompact = (l: () => void) => {
  compactListeners.add(l);
  const other = (e: StorageEvent) => e.key === COMPACT_KEY && l();
  window.addEventListener("storage", other);
  return () => {
    compactListeners.delete(l);
    window.removeEventListener("storage", other);
  };
};
export function useBarCompact(p: PairView | undefined): [boolean, (compact: boolean) => void] {
  const stored = useSyncExternalStore(onCompact, () => storage.get(COMPACT_KEY));
  const live = underway(p);
  const callKey = p ? `${p.role}:${p.call ?? ""}` : "";
  const loaded = useLoaded();
  useEffect(() => {
    if (!live && loaded && stored !== null) remove(COMPACT_KEY);
  }, [live, loaded, stored]);
  const set = (compact: boolean) => {
    if (compact && live) storage.set(COMPACT_KEY, JSON.stringify({ call: callKey, compact: true }));
    else remove(COMPACT_KEY);
    for (const l of compactListeners) l();
  };
  return [live && compactFrom(stored, callKey), set];
}

export const permissionsSeen = (): boolean => storage.get(SEEN_KEY) === "1";
export const markPermissionsSeen = (): void => storage.set(SEEN_KEY, "1");

// Whether an operation worked; the client has reported any failure already.
export async function attempt(run: () => Promise<unknown>): Promise<boolean> {
  try {
    await run();
    return true;
  } catch {
    return false;
  }
}
