// A task's activity entry in words, after the name of whoever did it.
import { STATUS_LABEL, STATUSES, type TaskStatus } from "./taskModel";

import type { TaskEvent } from "../../client/generated/records";

export type TaskEntry = TaskEvent;

const SENTENCE: Record<string, string> = {
  added: " added this task", claimed: " claimed it", released: " released it", claim_ran_out: "’s claim ran out", note: " left a note",
  blocked: " marked it blocked", unblocked: " unblocked it", review: " asked for a review", sent_back: " sent it back", done: " marked it done",
};
export const BANDED = new Set(["released", "note", "blocked", "review", "sent_back"]);

export function activitySentence(a: Pick<TaskEntry, "kind" | "text">): string {
  if (a.kind === "step") return ` ticked “${a.text}”`;
  if (a.kind === "status") return ` set it to ${(STATUSES as string[]).includes(a.text) ? STATUS_LABEL[a.text as TaskStatus] : a.text}`;
  if (a.kind === "moved") return ` moved it from ${a.text === "@general" ? "General" : a.text}`;
  return SENTENCE[a.kind] ?? ` ${a.kind.replace(/_/g, " ")}`;
}

// The newest thing an agent said or did on a task, for the Agents view's working rows.
export function latestText(activity: readonly TaskEntry[], clockOf: (ms: number) => string): string | undefined {
  for (const a of [...activity].sort((x, y) => y.atMs - x.atMs)) {
    if (a.kind === "step" && a.text) return `Ticked “${a.text}”`;
    if (a.text && a.kind !== "status") return a.text;
    if (a.kind === "claimed" && !a.text) return `Claimed at ${clockOf(a.atMs)}`;
  }
  return undefined;
}
