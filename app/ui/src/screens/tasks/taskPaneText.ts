// The open task's words: the sentence an agent is handed, who changed it last, and what it waits for.
import { errorText } from "../../client/core";
import { isYou } from "./taskModel";

// The daemon's sentences for a task that is no longer where the pane looks: deleted, or moved to
// another list (it has a new id there), or its site removed.
export const isGone = (e: unknown): boolean => {
  const text = errorText(e);
  return /has no task \S+\. /.test(text) || text.includes("isn't one of your sites");
};

export function agentSentence(id: string, list: string, title: string): string {
  const t = title.trim();
  return `Work on task ${id} in ${list}'s Quenlo tasks: ${t}${/[.?!]$/.test(t) ? "" : "."}`;
}

export const lastAgent = (events: readonly { by: string }[]): string =>
  [...events].reverse().find((a) => !isYou(a.by))?.by ?? "someone";

// “A”, “A” and “B”, “A”, “B” and “C”.
export function quotedTitles(titles: readonly string[]): string {
  const q = titles.map((t) => `“${t}”`);
  return q.length < 2 ? q.join("") : `${q.slice(0, -1).join(", ")} and ${q[q.length - 1]}`;
}

export const waitingSentence = (titles: readonly string[]): string =>
  `Agents can’t claim this until ${quotedTitles(titles)} ${titles.length > 1 ? "are" : "is"} done.`;
