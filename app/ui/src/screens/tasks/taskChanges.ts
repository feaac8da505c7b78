// Every change a task view makes, each followed by its Undo offer. Nothing changes on screen
// before the daemon answers: the views redraw from the read its `tasks` event starts.
import { errorText } from "../../client/core";
import type { WyvelClient } from "../../client/operations";
import { PRIORITY_LABEL, STATUS_LABEL, taskKey, undoStatus, type Task, type TaskPriority, type TaskStatus } from "./taskModel";
import { markRestoring, monotonic, UNDO_MS } from "./taskReads";

export const UNDO_MARGIN_MS = 500;
export const UNDO_RISE_MS = 220;

export type ChangedTask = Pick<Task, "id" | "title" | "status" | "priority" | "claimedBy" | "claimedUntilMs" | "blocked"> & { list: string };
export interface TaskChange { status?: TaskStatus; priority?: TaskPriority; delete?: true }
export interface BulkChange { site: string; id: string; status?: TaskStatus; priority?: TaskPriority; delete?: true }
export interface DeletedTask { list: string; id: string; title: string }
type TaskClient = Pick<WyvelClient, "bulkTasks" | "restoreTasks" | "updateTask" | "reportNotice" | "reportError">;

const keysOf = (changes: readonly { site: string; id: string }[]) => changes.map((c) => taskKey({ list: c.site, id: c.id }));
const shared = <K extends "status" | "priority">(changes: readonly BulkChange[], k: K): BulkChange[K] | undefined =>
  changes.every((c) => c[k] !== undefined && c[k] === changes[0][k]) ? changes[0][k] : undefined;

export function changedMessage(changes: readonly BulkChange[]): string {
  const n = changes.length;
  const status = shared(changes, "status");
  const priority = shared(changes, "priority");
  const none = (k: "status" | "priority") => changes.every((c) => c[k] === undefined);
  if (status && none("priority")) {
    if (status === "done") return n === 1 ? "Marked done" : `Marked ${n} tasks done`;
    return n === 1 ? `Moved to ${STATUS_LABEL[status]}` : `Moved ${n} tasks to ${STATUS_LABEL[status]}`;
  }
  if (priority && none("status")) return n === 1 ? `Set priority to ${PRIORITY_LABEL[priority]}` : `Set ${n} tasks to ${PRIORITY_LABEL[priority]} priority`;
  return n === 1 ? "Changed the task" : `Changed ${n} tasks`;
}

export function offerUndo(client: TaskClient, message: string, previous: BulkChange[]): void {
  client.reportNotice(message, {
    label: "Undo",
    stayMs: UNDO_MS,
    riseMs: UNDO_RISE_MS,
    run: () => {
      markRestoring(keysOf(previous));
      // The client has shown why when this fails.
      client.bulkTasks(previous).catch(() => {});
    },
  });
}

export async function changeWithUndo(client: TaskClient, changes: BulkChange[], previous: BulkChange[]): Promise<boolean> {
  if (!changes.length) return false;
  try {
    await client.bulkTasks(changes);
  } catch {
    return false;
  }
  offerUndo(client, changedMessage(changes), previous);
  return true;
}

// Undo lasts what is left of the daemon's window for restoring deleted tasks, counted from when
// the request went out, less a margin so a late click doesn't meet a refusal.
export async function deleteWithUndo(client: TaskClient, items: readonly DeletedTask[], now = monotonic): Promise<boolean> {
  if (!items.length) return false;
  const sent = now();
  try {
    await client.bulkTasks(items.map((t) => ({ site: t.list, id: t.id, delete: true })));
  } catch {
    return false;
  }
  const message = items.length === 1 ? `Deleted “${items[0].title}”` : `Deleted ${items.length} tasks`;
  const left = UNDO_MS - (now() - sent) - UNDO_MARGIN_MS;
  if (left <= 0) {
    client.reportNotice(message);
    return true;
  }
  const refs = items.map((t) => ({ site: t.list, id: t.id }));
  client.reportNotice(message, {
    label: "Undo",
    stayMs: left,
    riseMs: UNDO_RISE_MS,
    run: () => {
      markRestoring(keysOf(refs));
      client.restoreTasks(refs).catch((e) => client.reportError(errorText(e)));
    },
  });
  return true;
}

export function applyTaskChanges(client: TaskClient, tasks: readonly ChangedTask[], change: TaskChange): Promise<boolean> {
  if (change.delete) return deleteWithUndo(client, tasks.map(({ list, id, title }) => ({ list, id, title })));
  const now = Date.now();
  const changes: BulkChange[] = [];
  const previous: BulkChange[] = [];
  for (const t of tasks) {
    const c: BulkChange = { site: t.list, id: t.id };
    const p: BulkChange = { site: t.list, id: t.id };
    if (change.status !== undefined) {
      c.status = change.status;
      p.status = undoStatus(t, now);
    }
    if (change.priority !== undefined) {
      c.priority = change.priority;
      p.priority = t.priority;
    }
    changes.push(c);
    previous.push(p);
  }
  return changeWithUndo(client, changes, previous);
}

// Ticking a task done offers Undo; opening a done task again does not.
export async function setTaskDone(client: TaskClient, task: ChangedTask & { done?: boolean }, done: boolean): Promise<boolean> {
  try {
    await client.updateTask(task.list, task.id, { done });
  } catch {
    return false;
  }
  if (done && task.status !== "done") offerUndo(client, "Marked done", [{ site: task.list, id: task.id, status: undoStatus(task) }]);
  return true;
}
