// The task lists as every task view reads them: the records, the rules the views share, the
// toolbar's filter, the remembered view per place and the quick-add grammar.
import { clock, date } from "../../client/format";
import type { Site } from "../../client/state";
import { storage } from "../../shell/storage";
import { TASKS_VIEWS, type TasksView } from "../../place";

import type { SiteTasks, Task, TaskPriority, TaskStatus } from "../../client/generated/records";
export type { SiteTasks, Task, TaskPriority, TaskStatus };
export interface PlacedTask extends Task { list: string; domain: string }

export const GENERAL = "@general";
export type Place = "work" | Site;
export interface TaskFilter { text: string; site: string; priority: "" | TaskPriority }
export interface TaskPrefs extends TaskFilter { view: TasksView }

export const CLAIM_TICK_MS = 15_000;
export const STATUSES: TaskStatus[] = ["todo", "doing", "review", "done"];
export const STATUS_LABEL: Record<TaskStatus, string> = { todo: "To do", doing: "In progress", review: "Review", done: "Done" };
export const PRIORITY_LABEL: Record<TaskPriority, string> = { high: "High", normal: "Normal", low: "Low" };
const PRIORITIES: TaskPriority[] = ["high", "normal", "low"];
export const REVIEWER = "An agent";

export const isYou = (by: string | undefined): boolean => (by ?? "").trim().toLowerCase() === "you";
export const taskKey = (t: { list: string; id: string }): string => `${t.list}/${t.id}`;
export const placeKey = (place: Place): string => (place === "work" ? "work" : `site:${place.id}`);

export function listName(list: string, sites: readonly Pick<Site, "id" | "domain">[]): string {
  if (list === GENERAL) return "General";
  return sites.find((s) => s.id === list)?.domain ?? `${list}.test`;
}

// The lists a task can go to: General first, then the sites in the state's order.
export const placesOf = (sites: readonly Pick<Site, "id" | "domain">[]): { list: string; label: string }[] => [
  { list: GENERAL, label: "General" },
  ...sites.map((s) => ({ list: s.id, label: s.domain })),
];

export function groupByList<T extends { list: string }>(tasks: readonly T[]): { list: string; tasks: T[] }[] {
  const groups = new Map<string, T[]>();
  for (const t of tasks) {
    const g = groups.get(t.list);
    if (g) g.push(t);
    else groups.set(t.list, [t]);
  }
  return [...groups].map(([list, tasks]) => ({ list, tasks }));
}

// The open tasks `task` still waits for in its own list; gone and done ones drop out.
export function waitsFor<T extends Task>(task: Task, list: readonly T[]): T[] {
  if (task.status === "done" || !task.after?.length) return [];
  return task.after.flatMap((id) => list.filter((t) => t.id === id && t.status !== "done"));
}

export const waitsOnYou = (t: Task): boolean => t.status === "review" || (!!t.blocked && t.status !== "done");

const dayStart = (ms: number) => new Date(ms).setHours(0, 0, 0, 0);
export function doneText(t: Pick<Task, "doneBy" | "doneAtMs">, now = Date.now()): string {
  const who = t.doneBy || "you";
  if (t.doneAtMs === undefined) return `Done by ${who}`;
  const today = dayStart(now);
  const day = dayStart(t.doneAtMs);
  if (day === today) return `Done by ${who} at ${clock(t.doneAtMs)}`;
  if (day === dayStart(today - 1)) return `Done by ${who} yesterday`;
  return `Done by ${who} on ${date(t.doneAtMs)}`;
}

// Who a task in Review waits on; empty when the user put it there.
export function reviewerOf(t: Task): string {
  if (!t.review) return REVIEWER;
  return isYou(t.review.by) ? "" : t.review.by;
}

type Held = Pick<Task, "status" | "claimedBy" | "claimedUntilMs" | "blocked">;
const liveClaim = (t: Held, now: number) => !!t.claimedBy && t.claimedUntilMs !== undefined && t.claimedUntilMs > now;

// Undo can't bring back a claim or a block, so a task held that way goes back to To do.
export const undoStatus = (t: Held, now = Date.now()): TaskStatus =>
  t.status === "doing" && (liveClaim(t, now) || !!t.blocked) ? "todo" : t.status;

export function workingAgent(t: Task, now = Date.now()): string | undefined {
  if (t.status !== "doing" || t.blocked || !t.claimedBy) return undefined;
  return t.claimedUntilMs === undefined || t.claimedUntilMs > now ? t.claimedBy : undefined;
}

// A description line's step, read the way the daemon reads steps.
const STEP = /^[ \t\r\f\v]*(?:[-*+]|\d{1,9}[.)]) [ \t\r\f\v]*\[([ xX])\](.*)$/;
export function stepOf(line: string): { text: string; done: boolean } | undefined {
  const m = STEP.exec(line.endsWith("\r") ? line.slice(0, -1) : line);
  const text = m?.[2].trim();
  return m && text ? { text, done: m[1] !== " " } : undefined;
}
export function stepsOf(notes: string): { total: number; done: number } {
  let total = 0;
  let done = 0;
  for (const line of notes.split("\n")) {
    const s = stepOf(line);
    if (!s) continue;
    total++;
    if (s.done) done++;
  }
  return { total, done };
}

// `ids` with `id` moved just before or after `target`; tasks a filter hides keep their places.
export function placed(ids: readonly string[], id: string, target: string, side: "before" | "after"): string[] {
  if (id === target || !ids.includes(id) || !ids.includes(target)) return [...ids];
  const rest = ids.filter((x) => x !== id);
  const at = rest.indexOf(target) + (side === "after" ? 1 : 0);
  return [...rest.slice(0, at), id, ...rest.slice(at)];
}

export function filterTasks<T extends PlacedTask>(all: readonly T[], f: TaskFilter): T[] {
  const words = f.text.toLowerCase().split(/\s+/).filter(Boolean);
  const tags = words.filter((w) => w.startsWith("#") && w.length > 1).map((w) => w.slice(1));
  const plain = words.filter((w) => !(w.startsWith("#") && w.length > 1));
  return all.filter((t) => {
    if (f.site && t.list !== f.site) return false;
    if (f.priority && t.priority !== f.priority) return false;
    if (tags.some((tag) => !t.tags.includes(tag))) return false;
    if (!plain.length) return true;
    const text = [t.title, t.notes, ...t.tags].join("\n").toLowerCase();
    return plain.every((w) => text.includes(w));
  });
}

export const archivedScope = (lists: readonly SiteTasks[], site: string): SiteTasks[] => (site ? lists.filter((l) => l.site === site) : [...lists]);
export const archivedTotal = (lists: readonly SiteTasks[]): number => lists.reduce((n, l) => n + (l.archivedCount || 0), 0);

// Remembered view and filters, each member checked on its own.
export const DEFAULT_PREFS: TaskPrefs = { view: "list", text: "", site: "", priority: "" };
const prefsKey = (place: string) => `wyvel:tasks:${place}`;
export function readPrefs(place: string): TaskPrefs {
  let raw: unknown;
  try {
    raw = JSON.parse(storage.get(prefsKey(place)) ?? "null");
  } catch {
    return { ...DEFAULT_PREFS };
  }
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return { ...DEFAULT_PREFS };
  const r = raw as Record<string, unknown>;
  return {
    view: (TASKS_VIEWS as readonly unknown[]).includes(r.view) ? (r.view as TasksView) : DEFAULT_PREFS.view,
    text: typeof r.text === "string" ? r.text : "",
    site: typeof r.site === "string" ? r.site : "",
    priority: r.priority === "" || (PRIORITIES as unknown[]).includes(r.priority) ? (r.priority as TaskPrefs["priority"]) : "",
  };
}
export const writePrefs = (place: string, p: TaskPrefs): void =>
  storage.set(prefsKey(place), JSON.stringify({ view: p.view, text: p.text, site: p.site, priority: p.priority }));

// "Retry payouts #payouts !high": tags and a priority taken out of a new task's title.
const TAG = /^#[a-z0-9_/-]+$/i;
export function parseQuickAdd(text: string): { title: string; tags: string[]; priority: TaskPriority } {
  const title: string[] = [];
  const tags: string[] = [];
  let priority: TaskPriority = "normal";
  for (const word of text.split(/\s+/).filter(Boolean)) {
    const lower = word.toLowerCase();
    if (TAG.test(word)) {
      if (!tags.includes(lower.slice(1))) tags.push(lower.slice(1));
    } else if (lower === "!high" || lower === "!low") priority = lower.slice(1) as TaskPriority;
    else title.push(word);
  }
  return { title: title.join(" ").trim(), tags, priority };
}

// What a task waits for in words, from the open tasks of its own list (unfiltered).
export function waitsText(task: Task, list: readonly Task[]): string | undefined {
  const open = waitsFor(task, list);
  if (!open.length) return undefined;
  return open.length === 1 ? `After “${open[0].title}”` : `After ${open.length} other tasks`;
}
