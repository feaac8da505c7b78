// A task's activity entry in words, after the name of whoever did it.
import { STATUS_LABEL, STATUSES, type TaskStatus } from "./taskModel";

export interface TaskEntry { atMs: number; by: string; kind: string; text: string }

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
