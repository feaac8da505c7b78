// How the client reaches the daemon and the app: the app's bridge, the development server's
// proxy, or sample data held in the page.
import { Refused, type LiveEvent } from "./state";

export interface WyvelBridge {
  label: string;
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void, target?: string): () => void;
}
declare global {
  interface Window { wyvelBridge?: WyvelBridge }
}

// The app passes these three on; any other method is refused.
export type Method = "GET" | "POST" | "DELETE";

export interface Transport {
  readonly kind: "app" | "dev" | "mock";
  // This window's label, when the window can be told.
  readonly label: string | null;
  api(method: Method, path: string, body: unknown): Promise<unknown>;
  // An app command; outside the app each operation answers its own fallback.
  command(cmd: string, args?: object): Promise<unknown>;
  // Listens to an app event; `own` listens as this window only.
  listen(event: string, handler: (payload: unknown) => void, own: boolean): () => void;
}

export class NoApp extends Error {
  constructor(cmd: string) {
    super(`${cmd} needs the Quenlo app`);
  }
}

// A rejection of the app's `api` command becomes what the page throws.
export function fromRejection(e: unknown): unknown {
  if (e && typeof e === "object" && !(e instanceof Error)) {
    const r = e as { message?: unknown; body?: unknown };
    if (typeof r.message === "string" && r.body && typeof r.body === "object") return new Refused(r.message, r.body as Record<string, unknown>);
    if (typeof r.message === "string") return new Error(r.message);
  }
  if (typeof e === "string") return new Error(e);
  return e;
}

export function appTransport(bridge: WyvelBridge): Transport {
  return {
    kind: "app",
    label: bridge.label,
    async api(method, path, body) {
      try {
        return await bridge.invoke("api", { method, path, body: body ?? null });
      } catch (e) {
        throw fromRejection(e);
      }
    },
    async command(cmd, args) {
      try {
        return await bridge.invoke(cmd, args);
      } catch (e) {
        throw fromRejection(e);
      }
    },
    listen: (event, handler, own) => bridge.listen(event, handler, own ? bridge.label : undefined),
  };
}

// An answer of the development proxy, read the way the app reads the daemon's.
export async function readAnswer(res: { ok: boolean; status: number; statusText: string; text(): Promise<string> }): Promise<unknown> {
  const text = await res.text();
  const json: unknown = text === "" ? null : JSON.parse(text);
  if (res.ok) return json;
  if (json && typeof json === "object" && typeof (json as { error?: unknown }).error === "string") {
    const body = json as Record<string, unknown>;
    const message = body.error as string;
    return Promise.reject(Object.keys(body).length > 1 ? new Refused(message, body) : new Error(message));
  }
  return Promise.reject(new Error(res.statusText || `HTTP ${res.status}`));
}

const EVENT_TYPES = [
  "state", "request", "log", "dump", "webhook", "notice", "terminal", "terminalOutput", "terminalClosed", "tasks",
  "notes", "notification", "notificationsChanged", "scratchpad", "scratchpadRun", "scratchpadClosed", "calls",
  "callSending", "callSent", "trace", "execution", "canonical", "chat", "assist", "changesOutput", "voice",
];

// Development only: the dev server's proxy, which asks for its per-start token on every request.
export function devTransport(token: string): Transport {
  const handlers = new Map<string, Set<(p: unknown) => void>>();
  let source: EventSource | null = null;
  const ensureSource = () => {
    if (source) return;
    source = new EventSource(`/__wyvel/v1/events?token=${encodeURIComponent(token)}`);
    const emit = (p: LiveEvent) => handlers.get("wyvel-event")?.forEach((h) => h(p));
    source.onopen = () => emit({ type: "state" });
    for (const t of EVENT_TYPES) source.addEventListener(t, (m) => emit(JSON.parse((m as MessageEvent).data)));
  };
  return {
    kind: "dev",
    label: null,
    async api(method, path, body) {
      const res = await fetch(`/__wyvel${path}`, {
        method,
        headers: { "content-type": "application/json", "x-wyvel-dev-token": token },
        body: method === "GET" ? undefined : JSON.stringify(body ?? {}),
      });
      return readAnswer(res);
    },
    command: (cmd) => Promise.reject(new NoApp(cmd)),
    listen(event, handler) {
      if (event === "wyvel-event") ensureSource();
      const set = handlers.get(event) ?? new Set();
      set.add(handler);
      handlers.set(event, set);
      return () => set.delete(handler);
    },
  };
}
