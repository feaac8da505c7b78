// The site overview's numbers: fetched on open, every 30 s while the window shows, and when it
// shows again; the first failure says so, a later one keeps the last answer.
import { useEffect, useRef, useState } from "react";
import { useClient } from "../../client/react";
import { usePageVisible } from "../../client/hooks";

export const OVERVIEW_EVERY_MS = 30_000;

export interface SiteStats {
  requestsHour: number; perMinuteNow: number; requests5m: number[]; errorsHour: number; errors5m: number[]; lastErrorMs?: number;
  p95Ms?: number; medianMs?: number; p955m: number[]; slowQueriesHour: number; slow5m: number[]; slowest?: { ms: number; path: string };
}
export interface OverviewCheck { id: string; text: string; fix?: string; about?: { key: string; shown?: string } }
export interface SiteOverview { stats: SiteStats; checks: OverviewCheck[]; git?: { branch: string; changed: number }; project?: Record<string, unknown>; envFile?: boolean }

export type OverviewRead = { state: "waiting" } | { state: "failed" } | { state: "read"; overview: SiteOverview };

export function useSiteOverview(site: string, every = OVERVIEW_EVERY_MS): { read: OverviewRead; again: () => void } {
  const client = useClient();
  const visible = usePageVisible();
  const [read, setRead] = useState<OverviewRead>({ state: "waiting" });
  const had = useRef(false);
  const fetchIt = useRef(() => {});
  fetchIt.current = () => {
    client.siteOverview(site).then(
      (a) => {
        const o = a as Partial<SiteOverview> | null;
        if (!o || typeof o !== "object" || !o.stats || typeof o.stats !== "object") {
          if (!had.current) setRead({ state: "failed" });
          return;
        }
        had.current = true;
        setRead({ state: "read", overview: { ...o, checks: Array.isArray(o.checks) ? o.checks : [] } as SiteOverview });
      },
      () => !had.current && setRead({ state: "failed" }),
    );
  };
  useEffect(() => {
    if (!visible) return;
    fetchIt.current();
    const timer = setInterval(() => fetchIt.current(), every);
    return () => clearInterval(timer);
  }, [site, visible, every]);
  return { read, again: () => fetchIt.current() };
}

// A duration as the tiles read it.
export const ms = (value: number): string => (value < 1 ? "under 1 ms" : `${Math.round(value).toLocaleString("en-US")} ms`);
export const medianFoot = (value?: number): string =>
  value === undefined ? "No pages in the last hour" : `Half answer within ${Math.max(1, Math.round(value)).toLocaleString("en-US")} ms`;

export function ago(atMs: number, now = Date.now()): string {
  const s = Math.max(0, (now - atMs) / 1000);
  if (s < 60) return "now";
  if (s < 3600) return `${Math.floor(s / 60)} min`;
  if (s < 86_400) return `${Math.floor(s / 3600)} h`;
  const d = Math.floor(s / 86_400);
  return d === 1 ? "Yesterday" : `${d} days`;
}

// "3 min ago", "now", "Yesterday".
export function agoWords(atMs: number, now = Date.now()): string {
  const a = ago(atMs, now);
  return a === "now" || a === "Yesterday" ? a : `${a} ago`;
}

export interface DumpRow { id: number; atMs: number; site?: string; request?: string; kind: string; file?: string; line?: number; values?: string[]; meta?: string | null; slow?: boolean; query?: { sql?: string } | null }
const firstLine = (t = "") => t.split("\n")[0];

// A dump, dd or slow query: its title and detail as the card lists it.
export function caughtLine(d: DumpRow): { title: string; detail: string } {
  const value = firstLine(d.values?.[0]);
  const title = d.kind === "query" ? (d.meta ? `Slow query, ${d.meta}` : "Slow query") : d.kind === "log" ? `${d.meta || "Log"}: ${value}` : `${d.kind}() ${value}`;
  const detail = d.kind === "query" ? firstLine(d.query?.sql ?? d.values?.[0]) : d.file ? `${d.file}:${d.line ?? 0}` : (d.request ?? "");
  return { title, detail };
}
