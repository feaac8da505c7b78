// How scratchpads and their runs read: durations, notes, history rows and what a run's events say.
import { ago, clock, duration } from "../../client/format";
import type { RunEvent } from "../../shell/scratchpadRun";

export const SAVE_AFTER_MS = 500;

export interface RunSummary { run: number; status: string; startedMs: number; durationMs: number; message?: string }
export interface ScratchpadInfo { id: string; site: string; title: string; code: string; createdMs: number; updatedMs: number; running: boolean; last?: RunSummary }
export interface DriverInfo { name: string; language?: string; runtime?: string; boots?: boolean; ready?: string[]; note?: string }
export interface HistoryItem { run: number; status: string; startedMs: number; durationMs: number; message?: string; code: string }

// A duration in milliseconds: "46 ms", "1.2 s", then as an uptime.
export function ms(n: number): string {
  if (n < 1000) return `${Math.round(n)} ms`;
  if (n < 10_000) return `${(Math.floor(n / 100) / 10).toFixed(1)} s`;
  return duration(n / 1000);
}

// What a finished run did, for the list's note and the history row alike.
export function runDid(r: RunSummary): string {
  switch (r.status) {
    case "running": return "Running";
    case "failed": return r.message ? `Failed: ${r.message}` : "Failed";
    case "stopped": return `Stopped after ${ms(r.durationMs)}`;
    case "timedOut": return `Timed out after ${ms(r.durationMs)}`;
    default: return `Ran in ${ms(r.durationMs)}`;
  }
}

export function scratchNote(p: ScratchpadInfo, now = Date.now()): string {
  if (p.running) return "Running";
  const r = p.last;
  if (!r) return "Not run yet";
  if (r.status === "failed" || r.status === "stopped" || r.status === "timedOut") return runDid(r);
  const age = ago(r.startedMs, now);
  if (age === "now") return "Ran just now";
  if (age === "Yesterday") return "Ran yesterday";
  return `Ran ${age} ago`;
}

export const scratchLamp = (p: ScratchpadInfo) =>
  p.running ? "running" : p.last && (p.last.status === "failed" || p.last.status === "timedOut") ? "failed" : "stopped";

// When a history run started: "HH:MM" today, "Yesterday HH:MM", else its age.
export function historyWhen(startedMs: number, now = Date.now()): string {
  const day = (ms: number) => new Date(ms).toDateString();
  if (day(startedMs) === day(now)) return clock(startedMs);
  if (day(startedMs) === day(now - 86_400_000)) return `Yesterday ${clock(startedMs)}`;
  return `${ago(startedMs, now)} ago`;
}

export const firstLine = (code: string): string => code.split("\n").find((l) => l.trim() !== "")?.trim() ?? "";

// The ready names the editor completes: only plain identifiers and member paths.
export const completable = (names: string[]): string[] => names.filter((n) => /^[A-Za-z0-9_$:.]+$/.test(n));

export interface QueryDump { id: string; meta?: string; values?: string[]; explainable?: boolean; explainNote?: string; sql?: string }

// The queries of a run, with their total in milliseconds read from each query's meta.
export function queryTotal(dumps: { meta?: string }[]): number {
  let total = 0;
  for (const d of dumps) {
    const m = /([\d.]+)\s*ms/.exec(d.meta ?? "");
    if (m) total += Number(m[1]);
  }
  return Math.round(total * 10) / 10;
}

export const DUMP_TITLES: Record<string, string> = { dump: "Dump", dd: "dd(), ended the run", job: "Job", view: "View", http: "HTTP call", log: "Log" };

// What a run's events come to: the error, the result, the printed output, dumps and queries.
export function runParts(events: RunEvent[]) {
  const dumps = events.filter((e) => e.type === "dump").map((e) => (e.dump ?? e) as Record<string, unknown>);
  return {
    booting: events.some((e) => e.type === "boot"),
    context: events.find((e) => e.type === "context") as { driver?: string; version?: string } | undefined,
    error: events.find((e) => e.type === "error") as (RunEvent & { class?: string; message?: string; file?: string; line?: number; codeLine?: number; trace?: string[] }) | undefined,
    result: events.find((e) => e.type === "result") as (RunEvent & { label?: string; class?: string; table?: { columns: string[]; rows: unknown[][] }; json?: unknown }) | undefined,
    output: events.filter((e) => e.type === "output"),
    timing: events.find((e) => e.type === "timing") as { bootMs?: number; runMs?: number } | undefined,
    notes: events.filter((e) => e.type === "note").map((e) => String(e.text ?? "")),
    dumps: dumps.filter((d) => d.kind !== "query"),
    queries: dumps.filter((d) => d.kind === "query"),
  };
}
