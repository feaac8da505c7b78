// Chats as the daemon answers them, and how a live `chat` event changes the open one.
import { escapeHidden } from "../../controls/hidden";
import { asText } from "./chatActions";
export interface ChatSummary { id: string; title: string; site?: string; updatedMs: number; tainted: boolean }
export interface ToolCall { id: string; function: { name: string; arguments: unknown } }
export interface ChatMessage {
  role: "user" | "assistant" | "tool"; content?: string; tool_calls?: ToolCall[]; tool_call_id?: string;
  wyvel?: { status: "ran" | "skipped" | "refused"; reason?: string; needs?: string };
}
export interface ChatPending { callId: string; tool: string; args?: Record<string, unknown>; command?: string; folder?: string; missing?: boolean }
export interface ChatDetail { title: string; site?: string; messages: ChatMessage[]; running: boolean; pending?: ChatPending | null; tainted: boolean }
export interface Thread extends ChatDetail { answer: string; error?: string }
export interface ChatEvent { chat: string; kind: "delta" | "retry" | "message" | "confirm" | "done" | "error"; data?: Record<string, unknown> }

export function applyChatEvent(t: Thread, e: ChatEvent): Thread {
  const d = e.data ?? {};
  switch (e.kind) {
    case "delta":
      return { ...t, answer: t.answer + String(d.content ?? ""), running: true };
    case "retry":
      return { ...t, answer: "" };
    case "message": {
      const m = d.message as ChatMessage;
      const seq = typeof d.seq === "number" ? d.seq : 0;
      const had = seq > 0 && seq <= t.messages.length;
      return { ...t, answer: m?.role === "assistant" ? "" : t.answer, messages: had || !m ? t.messages : [...t.messages, m], running: true, tainted: t.tainted || !!d.tainted };
    }
    case "confirm":
      return { ...t, pending: d as unknown as ChatPending };
    case "done":
      return { ...t, running: false, pending: null };
    case "error":
      return { ...t, running: false, pending: null, answer: "", error: String(d.message ?? "") };
  }
}

export function refusedNote(reason?: string): string {
  if (reason === "tooMany") return "Not run: too many in one answer";
  if (reason === "noRoom") return "Not run: no room left in this chat";
  return "Not allowed in chat";
}

const READS: Record<string, string> = {
  list_sites: "Read sites", site_info: "Read site", get_logs: "Read logs", list_log_sources: "Read log sources", get_dumps: "Read dumps",
  get_request: "Read request", get_recent_requests: "Read recent requests", explain_query: "Explain query", get_mail: "Read mail",
  read_mail: "Read a mail", list_services: "Read services", list_backups: "Read backups", list_webhooks: "Read webhooks",
  get_webhook_deliveries: "Read webhook deliveries", get_webhook_delivery: "Read a webhook delivery", tasks_list: "Read tasks",
  task_get: "Read a task", pair_status: "Read Rova", list_calls: "Read calls", list_routes: "Read routes", get_slow_routes: "Read slow routes",
  get_trace: "Read a trace", get_n_plus_one: "Read N+1 queries", get_query_groups: "Read query groups", get_exception_groups: "Read exception groups",
  get_jobs: "Read jobs", get_outgoing: "Read outgoing calls", get_page_errors: "Read page errors", search_canonical: "Search request lines",
  meeting_notes: "Read meeting notes", notes_list: "Read notes", note_read: "Read a note", check_extensions: "Check PHP extensions",
  list_databases: "Read databases", database_url: "Read a database URL", project_file: "Read project file",
  list_change_comments: "Read review comments", site_changes: "Read changes", pull_request: "Read the pull request",
  list_workspaces: "Read branch workspaces",
};
export const readLabel = (tool: string): string => READS[tool] ?? tool;

// An argument's name with a capital first letter and spaces for underscores; its value escaped.
export const argLabel = (name: string): string => (name.charAt(0).toUpperCase() + name.slice(1)).replace(/_/g, " ");
export const argValue = (v: unknown): string => escapeHidden(asText(v));

export interface ChangesAttach { mode: "uncommitted" | "branch"; file?: string; lines?: { start: number; end: number } }

// What a new chat is about when a site's Changes page sent it here.
export function changesFrom(params: URLSearchParams): ChangesAttach | undefined {
  const mode = params.get("changes");
  if (mode !== "uncommitted" && mode !== "branch") return undefined;
  const file = params.get("file")?.trim() || undefined;
  const whole = (v: string | null) => (v !== null && /^\d+$/.test(v) ? Number(v) : undefined);
  const from = whole(params.get("from"));
  const to = whole(params.get("to"));
  const lines = file && from !== undefined && to !== undefined && from >= 1 && from <= to ? { start: from, end: to } : undefined;
  return { mode, ...(file && { file }), ...(lines && { lines }) };
}

export function attachWords(a: ChangesAttach): string {
  if (!a.file) return a.mode === "uncommitted" ? "About every uncommitted change" : "About everything this branch changed";
  const name = a.file.split("/").pop();
  return `${a.mode === "uncommitted" ? "About the uncommitted changes to " : "About this branch's changes to "}${name}${a.lines ? `, lines ${a.lines.start}–${a.lines.end}` : ""}`;
}

const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];
const midnight = (ms: number) => { const d = new Date(ms); d.setHours(0, 0, 0, 0); return d; };
// The day and the month's full name, such as October 14, whatever the computer's language.
export const dayMonth = (ms: number): string => { const d = new Date(ms); return `${MONTHS[d.getMonth()]} ${d.getDate()}`; };

// Days count between local midnights, so a chat from 23:50 is "Yesterday" ten minutes later.
export function dayLabel(ms: number, now: number = Date.now()): string {
  const days = Math.round((midnight(now).getTime() - midnight(ms).getTime()) / 86_400_000);
  return days === 0 ? "Today" : days === 1 ? "Yesterday" : dayMonth(ms);
}

export function byDay<T extends { updatedMs: number }>(chats: T[], now: number = Date.now()): { day: string; chats: T[] }[] {
  const out: { day: string; chats: T[] }[] = [];
  for (const c of [...chats].sort((a, b) => b.updatedMs - a.updatedMs)) {
    const day = dayLabel(c.updatedMs, now);
    if (out.at(-1)?.day === day) out.at(-1)!.chats.push(c);
    else out.push({ day, chats: [c] });
  }
  return out;
}

// What the working line says before the first words, from the model program's phase.
export function workingWords(phase: string | undefined, modelName: string | undefined, secs: number, wasReady: boolean): string[] {
  const what = phase === "ready" ? "Thinking" : phase === "failed" ? "The model didn't start" : phase === "loading" ? `Loading ${modelName ?? "the model"}` : "Starting the model";
  const out = [what];
  if (secs >= 3) out.push(`${Math.floor(secs)} s`);
  if (!wasReady && secs >= 8) out.push("The first answer takes longer while the model loads.");
  return out;
}

// A read's note in the thread, from its outcome.
export function readNote(outcome: ChatMessage | undefined, running: boolean): { words: string; reading?: boolean } {
  const status = outcome?.wyvel?.status;
  if (status === "refused") return { words: refusedNote(outcome?.wyvel?.reason) };
  if (status === "ran") {
    try {
      const v: unknown = JSON.parse(outcome?.content ?? "");
      return { words: Array.isArray(v) ? `${v.length} found` : "" };
    } catch {
      return { words: "" };
    }
  }
  if (!outcome && running) return { words: "Reading", reading: true };
  return { words: "Not read" };
}
