// The actions chat has to ask for, in the words the thread and the confirm dialog use. A value
// that can come from a repository or the model is shown with its hidden characters as codes.
import { escapeHidden } from "../../controls/hidden";

type Args = Record<string, unknown>;
// `domain` writes a site's id as its address; `note` is the title the daemon holds for a note id.
export interface Said { domain: (site?: string) => string; note?: string }
interface Action { verb: string; done: string; title: (a: Args, s: Said) => string; text: (a: Args, s: Said) => string }

export const asText = (v: unknown): string => (v === undefined || v === null ? "" : typeof v === "string" ? v : JSON.stringify(v));
const where = (a: Args, s: Said) => (a.site ? `on ${s.domain(asText(a.site))}` : "in General");
const site = (a: Args, s: Said) => s.domain(asText(a.site));
const joined = (parts: string[], none: string) => (parts.length ? parts.join(", and ") : none);
const paths = (a: Args) => (Array.isArray(a.paths) ? a.paths.map(asText).join(", ") : asText(a.paths));

const ACTIONS: Record<string, Action> = {
  start_site: { verb: "Start site", done: "Started", title: (a, s) => `Start ${site(a, s)}?`, text: () => "Chat wants to start the site and its processes." },
  stop_site: { verb: "Stop site", done: "Stopped", title: (a, s) => `Stop ${site(a, s)}?`, text: () => "Chat wants to stop the site and its processes. You can start it again from Sites." },
  start_service: { verb: "Start service", done: "Started", title: (a) => `Start ${asText(a.service ?? a.id)}?`, text: () => "Chat wants to start this service." },
  stop_service: { verb: "Stop service", done: "Stopped", title: (a) => `Stop ${asText(a.service ?? a.id)}?`, text: () => "Chat wants to stop this service. Sites using it lose their connection." },
  add_service: { verb: "Add service", done: "Added", title: (a) => `${`Add ${asText(a.kind)} ${asText(a.version)}`.trim()}?`, text: () => "Chat wants to add and start this service. The first time, Quenlo downloads it." },
  create_database: {
    verb: "Create database", done: "Created",
    title: (a, s) => (a.name ? `Create the database ${asText(a.name)}?` : `Create the database for ${site(a, s)}?`),
    text: (a) => `Chat wants to create it on ${a.service ? asText(a.service) : "the site's database service"}.`,
  },
  run_process: { verb: "Start process", done: "Started", title: (a) => `Start ${asText(a.process ?? a.name)}?`, text: (a, s) => `Chat wants to start this process on ${site(a, s)}.` },
  task_add: { verb: "Add task", done: "Added", title: (a, s) => `Add a task to ${a.site ? site(a, s) : "General"}?`, text: (a) => `Chat wants to add “${asText(a.title)}” to your tasks.` },
  task_done: { verb: "Mark done", done: "Marked done", title: () => "Mark this task done?", text: (a, s) => `Chat wants to mark a task ${where(a, s)} done.` },
  task_note: {
    verb: "Add note", done: "Note added",
    title: (a, s) => escapeHidden(`Add a note to task ${asText(a.id)} ${where(a, s)}?`),
    text: (a) => `Chat wants to add this note, signed Quenlo chat. Agents see it the next time they read the task: “${escapeHidden(asText(a.text))}”`,
  },
  task_update: {
    verb: "Change task", done: "Changed",
    title: (a, s) => escapeHidden(`Change task ${asText(a.id)} ${where(a, s)}?`),
    text: (a) => {
      const parts: string[] = [];
      if (a.title !== undefined) parts.push(`rename it “${escapeHidden(asText(a.title))}”`);
      if (a.notes !== undefined) parts.push("replace its description");
      if (a.priority !== undefined) parts.push(`set its priority to ${escapeHidden(asText(a.priority))}`);
      if (Array.isArray(a.tags)) parts.push(a.tags.length ? `set its tags to ${a.tags.map((t) => `#${escapeHidden(asText(t))}`).join(", ")}` : "remove its tags");
      return `Chat wants to ${joined(parts, "change a task")}, signed Quenlo chat.`;
    },
  },
  note_add: { verb: "Write note", done: "Written", title: (a) => `Write the note “${asText(a.title)}”?`, text: (a, s) => `Chat wants to save a note${a.site ? ` about ${site(a, s)}` : ""} in Notes, written by Quenlo chat.` },
  note_update: {
    verb: "Change note", done: "Changed",
    // Only the daemon's own title names the note: the model's words could name another one.
    title: (a, s) => {
      if (a.body !== undefined) return s.note ? `Change the note “${s.note}”?` : "Change one of your notes?";
      if (a.title !== undefined) return s.note ? `Rename “${s.note}” to “${asText(a.title)}”?` : `Rename a note to “${asText(a.title)}”?`;
      return s.note ? `Add to the note “${s.note}”?` : "Add to one of your notes?";
    },
    text: (a) => {
      const parts: string[] = [];
      if (a.body !== undefined) parts.push("replace its text, keeping only what chat kept");
      if (a.append !== undefined) parts.push("add a paragraph at the end");
      if (a.title !== undefined) parts.push(`rename it “${asText(a.title)}”; links to it in other notes follow`);
      return `Chat wants to ${joined(parts, "change a note")} in Notes.`;
    },
  },
  resolve_change_comment: { verb: "Resolve comment", done: "Resolved", title: (a, s) => `Resolve a review comment on ${site(a, s)}?`, text: () => "Chat wants to mark this review comment resolved in Changes, signed Quenlo chat." },
  unshare_site: { verb: "Stop sharing", done: "Sharing stopped", title: (a, s) => `Stop sharing ${site(a, s)}?`, text: () => "Chat wants to stop sharing the site. Its public address stops working." },
  pair_end: { verb: "End call", done: "Call ended", title: () => "End the Rova call?", text: () => "Chat wants to end the Rova call for everyone in it." },
  changes_stage: {
    verb: "Stage files", done: "Staged", title: (a, s) => `Stage changes in ${site(a, s)}?`,
    text: (a, s) => (a.all === true ? `Chat wants to stage every change in ${site(a, s)}.` : `Chat wants to stage ${paths(a)}.`),
  },
  changes_unstage: {
    verb: "Unstage files", done: "Unstaged", title: (a, s) => `Unstage changes in ${site(a, s)}?`,
    text: (a, s) => (a.all === true ? `Chat wants to unstage everything staged in ${site(a, s)}.` : `Chat wants to unstage ${paths(a)}.`),
  },
  changes_commit: { verb: "Commit", done: "Committed", title: (a, s) => `Commit to ${site(a, s)}?`, text: (a) => `Chat wants to commit the staged files with the message “${asText(a.message)}”. Hooks run only if you trust this folder.` },
  add_workspace: {
    verb: "New branch workspace", done: "Branch workspace ready",
    title: (a) => `Make a branch workspace for ${escapeHidden(asText(a.branch))}?`,
    text: (a, s) => {
      const db = a.database === "copy" ? "a copy of the site's database" : a.database === "empty" ? "an empty database" : "the site's database";
      return escapeHidden(`Chat wants to check out ${asText(a.branch)} beside ${site(a, s)}, with its own .test address, the files Git ignores and ${db}.`);
    },
  },
};

export const isAction = (tool: string): boolean => tool in ACTIONS;
export const actionVerb = (tool: string): string | undefined => ACTIONS[tool]?.verb;
export const actionDone = (tool: string): string | undefined => ACTIONS[tool]?.done;

export function confirmWords(tool: string, args: Args, said: Said): { title: string; text: string; verb: string } {
  const a = ACTIONS[tool];
  if (!a) return { title: `Run ${tool}?`, text: "Chat wants to run this.", verb: "Run" };
  return { title: a.title(args, said), text: a.text(args, said), verb: a.verb };
}
