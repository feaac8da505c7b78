// How the Processes page words a process: when it starts, how its last run went, how long it took.
import type { Site } from "../../client/state";
import type { ProjectFile } from "./project";

export interface LastRun { outcome: "done" | "stopped" | "failed"; endedMs: number; tookMs: number; code?: number; message?: string }
export interface Proc {
  id: string; name: string; command?: string; state?: string; detail?: string; once?: boolean; keepRunning?: boolean;
  startOnVisit?: boolean; startedMs?: number; lastRun?: LastRun; logSource?: string; from?: string;
}
export type Starts = "manual" | "wyvel" | "visit";
export const STARTS: { value: Starts; label: string }[] = [
  { value: "manual", label: "When you start it" }, { value: "wyvel", label: "With Quenlo" }, { value: "visit", label: "On first visit" },
];
// The project file that defines a process; the daemon also names its own settings ("wyvel"), which
// the user changes here.
export const fileOf = (p: Proc): ProjectFile | undefined =>
  p.from === "wyvel.toml" || p.from === "wyvel.local.toml" ? p.from : undefined;
export const startsOf = (p: Proc): Starts => (p.keepRunning ? "wyvel" : p.startOnVisit ? "visit" : "manual");

export function duration(ms: number): string {
  const m = Math.floor(ms / 60_000);
  if (m < 60) return `${Math.max(1, m)} min`;
  const h = Math.floor(m / 60);
  if (h < 24) return m % 60 ? `${h} h ${m % 60} min` : `${h} h`;
  const d = Math.floor(h / 24);
  return d === 1 ? "1 day" : `${d} days`;
}
export const took = (ms: number): string => (ms < 60_000 ? `${(ms / 1000).toFixed(1)} s` : duration(ms));

export function when(atMs: number, now: number): string {
  const m = Math.floor(Math.max(0, now - atMs) / 60_000);
  if (m < 1) return "just now";
  if (m < 60) return `${m} min ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h} h ago`;
  const d = Math.floor(h / 24);
  return d === 1 ? "yesterday" : `${d} days ago`;
}

export function onceStatus(p: Proc, now: number): string {
  if (p.state === "running" || p.state === "starting") return p.startedMs ? `Running for ${took(now - p.startedMs)}` : "Running";
  const r = p.lastRun;
  if (!r) return "Not run yet";
  const at = when(r.endedMs, now);
  switch (r.outcome) {
    case "done": return `Done ${at}, took ${took(r.tookMs)}`;
    case "stopped": return `Stopped ${at}, after ${took(r.tookMs)}`;
    case "failed": return `Failed ${at}: ${r.code === undefined ? "it was killed" : `exit status ${r.code}`}`;
  }
}

// The last line of a failed run's output that says something.
export const failureLine = (r?: LastRun): string | undefined =>
  r?.outcome === "failed" ? r.message?.split("\n").map((l) => l.trim()).filter(Boolean).pop() : undefined;

export function keptStatus(p: Proc): string {
  if (p.detail) return p.detail;
  return p.state === "running" ? "Running" : p.state === "starting" ? "Starting" : p.state === "failed" ? "Stopped with an error" : "Stopped";
}

export function processesHint(site: Site): string {
  const where = (site.displayPath as string | undefined) ?? site.path ?? "";
  const node = site.node ? { name: "Node", version: site.node } : undefined;
  const runtimes = [site.runtime, node].filter((r): r is { name: string; version: string } => !!r && r.version !== "system" && r.version !== "project");
  return runtimes.length ? `Run in ${where} with ${runtimes.map((r) => `${r.name} ${r.version}`).join(" and ")} first on the PATH.` : `Run in ${where}.`;
}
