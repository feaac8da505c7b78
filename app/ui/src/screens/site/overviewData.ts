// The site overview's numbers and the rules its cards share. The numbers come from the shell's
// overview of the site; until the first answer they wait, a first failure says so, and a later
// one keeps the last answer.
import { useRef } from "react";
import { ago } from "../../client/format";
import { useSiteOverview } from "../../shell/siteData";
import type { Task } from "../tasks/taskModel";

export interface SiteStats {
  requestsHour: number; perMinuteNow: number; requests5m: number[]; errorsHour: number; errors5m: number[]; lastErrorMs?: number;
  p95Ms?: number; medianMs?: number; p955m: number[]; slowQueriesHour: number; slow5m: number[]; slowest?: { ms: number; path: string };
}
export interface OverviewCheck { id: string; text: string; fix?: string; about?: { key: string; shown?: string } }
export interface SiteOverview { stats: SiteStats; checks: OverviewCheck[]; git?: { branch: string; changed: number }; project?: Record<string, unknown>; envFile?: boolean }

export type OverviewRead = { state: "waiting" } | { state: "failed" } | { state: "read"; overview: SiteOverview };

const readable = (o: unknown): o is SiteOverview => !!o && typeof o === "object" && !!(o as SiteOverview).stats && typeof (o as SiteOverview).stats === "object";

// The shell's overview of the site, checked: an answer without numbers counts as a failure.
export function useOverviewRead(site: string): { read: OverviewRead; again: () => void } {
  const { overview, reload } = useSiteOverview(site);
  // Another site's answer may still be held for one render after the site changes.
  const seen = useRef<{ site: string; stale: unknown; from?: unknown; overview?: SiteOverview }>({ site, stale: undefined });
  if (seen.current.site !== site) seen.current = { site, stale: overview };
  if (readable(overview) && overview !== seen.current.stale && overview !== seen.current.from) {
    seen.current.from = overview;
    seen.current.overview = { ...overview, checks: Array.isArray(overview.checks) ? overview.checks : [] };
  }
  const kept = seen.current.overview;
  const read: OverviewRead = kept ? { state: "read", overview: kept } : overview === undefined || overview === seen.current.stale ? { state: "waiting" } : { state: "failed" };
  return { read, again: () => void reload() };
}

// A duration as the tiles read it.
export const ms = (value: number): string => (value < 1 ? "under 1 ms" : `${Math.round(value).toLocaleString("en-US")} ms`);
export const medianFoot = (value?: number): string =>
  value === undefined ? "No pages in the last hour" : `Half answer within ${Math.max(1, Math.round(value)).toLocaleString("en-US")} ms`;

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

// Open tasks as the Tasks card orders them: what waits on someone first, then the list's order.
export function overviewRank(t: Pick<Task, "status" | "blocked">): number {
  if (t.blocked) return 0;
  return t.status === "review" ? 1 : t.status === "doing" ? 2 : 3;
}
export const overviewTasks = <T extends Task>(tasks: readonly T[]): T[] =>
  tasks.filter((t) => t.status !== "done" && !t.done).sort((a, b) => overviewRank(a) - overviewRank(b) || a.order - b.order);

export interface CaughtMail { id: string; subject?: string; to?: string | string[]; receivedAt?: string }
// A caught mail as the card lists it; an unreadable time counts as 0, so it sorts last.
export function caughtMail(m: CaughtMail): { title: string; detail: string; atMs: number } {
  const at = Date.parse(m.receivedAt ?? "");
  return { title: m.subject || "(no subject)", detail: `To ${Array.isArray(m.to) ? m.to.join(", ") : (m.to ?? "")}`, atMs: Number.isFinite(at) ? at : 0 };
}
