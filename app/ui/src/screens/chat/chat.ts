// Chats as the daemon answers them, and how a live `chat` event changes the open one.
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
  meeting_notes: "Read meeting notes", notes_list: "Read notes", note_read: "Read a note",
};
export const readLabel = (tool: string): string => READS[tool] ?? tool;

// An argument's name with a capital first letter and spaces for underscores; its value escaped.
export const argLabel = (name: string): string => (name.charAt(0).toUpperCase() + name.slice(1)).replace(/_/g, " ");
export const argValue = (v: unknown): string => JSON.stringify(v === undefined ? null : v).replace(/^"(.*)"$/, "$1");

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
