// The client's core: the state copy and its reads, live events, and the page-wide error and
// notice channels that the toasts show.
import { keepUnchanged } from "./keep";
import { DAEMON_DOWN, EMPTY_STATE, overEmpty, type LiveEvent, type LiveToast, type ToastAction, type WyvelState } from "./state";
import type { Method, Transport } from "./transport";

export const FIRST_STATE_RETRY_MS = 500;

// How an operation reports its failure and whether the state is read again (see operations.ts).
export type Code = "A" | "S" | "P" | "R" | "Rs" | "r" | "Q";

type Listener<T> = (value: T) => void;
class Channel<T> {
  private readonly listeners = new Set<Listener<T>>();
  on(l: Listener<T>): () => void {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }
  emit(v: T): void {
    for (const l of [...this.listeners]) l(v);
  }
}

// The text of a failure as a toast shows it.
export function errorText(e: unknown): string {
  const s = e instanceof Error ? e.message : typeof e === "string" ? e : String(e);
  return s.replace(/^Error: /, "");
}

export interface Notice { message: string; action?: ToastAction }

class Hold {
  held: string[] = [];
  open = true;
}

export class ClientCore {
  private state: WyvelState = EMPTY_STATE as WyvelState;
  private loaded = false;
  private readonly changes = new Channel<WyvelState>();
  private readonly events = new Channel<LiveEvent>();
  private readonly errors = new Channel<string>();
  private readonly notices = new Channel<Notice>();
  private readonly lives = new Channel<LiveToast>();
  private readonly holds = new Set<Hold>();
  private reading: Promise<void> | null = null;
  private next: { promise: Promise<void>; start: () => void } | null = null;
  private retry: ReturnType<typeof setTimeout> | null = null;
  private started = false;

  constructor(readonly transport: Transport) {}

  get kind() {
    return this.transport.kind;
  }
  getState = (): WyvelState => this.state;
  isLoaded = (): boolean => this.loaded;
  subscribe = (l: Listener<WyvelState>) => this.changes.on(l);
  onEvent = (l: Listener<LiveEvent>) => this.events.on(l);

  // Listens first, then reads, so a change between the two still arrives as an event. Settles
  // when the first read has, answered or not.
  start(): Promise<void> {
    if (this.started) return this.reading ?? Promise.resolve();
    this.started = true;
    try {
      this.transport.listen("wyvel-event", (p) => this.take(p as LiveEvent), true);
      if (this.transport.kind === "app") this.transport.listen("wyvel-daemon-error", (p) => this.reportError(typeof p === "string" ? p : DAEMON_DOWN), false);
    } catch (e) {
      console.warn("couldn't listen to daemon events", e);
    }
    return this.refresh();
  }

  private take(e: LiveEvent): void {
    if (!e || typeof e !== "object") return;
    if (e.type === "state") void this.refresh();
    else this.events.emit(e);
  }

  // One read at a time; every refresh asked during a read shares the one read after it.
  refresh = (): Promise<void> => {
    if (!this.reading) {
      this.reading = this.read().finally(() => {
        this.reading = null;
        const queued = this.next;
        this.next = null;
        queued?.start();
      });
      return this.reading;
    }
    if (!this.next) {
      let start = () => {};
      const promise = new Promise<void>((resolve) => {
        start = () => void this.refresh().then(resolve);
      });
      this.next = { promise, start };
    }
    return this.next.promise;
  };

  private async read(): Promise<void> {
    try {
      const answer = await this.transport.api("GET", "/v1/state", null);
      this.state = keepUnchanged(this.state, overEmpty(answer));
      this.loaded = true;
      this.changes.emit(this.state);
    } catch (e) {
      console.warn("couldn't read the daemon's state", e);
      if (!this.loaded && !this.retry) {
        this.retry = setTimeout(() => {
          this.retry = null;
          void this.refresh();
        }, FIRST_STATE_RETRY_MS);
      }
    }
  }

  // Errors and notices

  reportError = (message: string): void => {
    const open = [...this.holds].filter((h) => h.open);
    if (open.length) for (const h of open) h.held.push(message);
    else this.errors.emit(message);
  };
  onError = (l: Listener<string>) => this.errors.on(l);

  holdErrors() {
    const hold = new Hold();
    this.holds.add(hold);
    return {
      release: (reported: string[] = []) => {
        if (!hold.open) return;
        hold.open = false;
        this.holds.delete(hold);
        const covered = [...reported];
        for (const m of hold.held) {
          const i = covered.indexOf(m);
          if (i >= 0) {
            covered.splice(i, 1);
            continue;
          }
          if ([...this.holds].some((h) => h.open && h.held.includes(m))) continue;
          this.errors.emit(m);
        }
      },
    };
  }

  reportNotice = (message: string, action?: ToastAction): void => this.notices.emit({ message, action });
  onNotice = (l: Listener<Notice>) => this.notices.on(l);
  reportLive = (toast: LiveToast): void => this.lives.emit(toast);
  onLive = (l: Listener<LiveToast>) => this.lives.on(l);

  // Requests

  protected api(method: Method, path: string, body: unknown = null): Promise<unknown> {
    return this.transport.api(method, path, body);
  }

  protected command(cmd: string, args?: object): Promise<unknown> {
    return this.transport.command(cmd, args);
  }

  protected async op<T>(code: Code, run: () => Promise<T>): Promise<T> {
    switch (code) {
      case "P":
        return run();
      case "S":
        try {
          return await run();
        } catch (e) {
          this.reportError(errorText(e));
          throw e;
        }
      case "A":
        try {
          return await run();
        } catch (e) {
          this.reportError(errorText(e));
          throw e;
        } finally {
          await this.refresh();
        }
      case "R":
        try {
          return await run();
        } finally {
          await this.refresh();
        }
      case "Rs": {
        const out = await run();
        await this.refresh();
        return out;
      }
      case "r":
        try {
          return await run();
        } finally {
          void this.refresh();
        }
      case "Q":
        try {
          return await run();
        } catch (e) {
          this.reportError(errorText(e));
          return undefined as T;
        }
    }
  }

  // Swallowed silently, with a fixed fallback.
  protected async quiet<T>(run: () => Promise<T>, fallback: T): Promise<T> {
    try {
      return await run();
    } catch {
      return fallback;
    }
  }

  // Listens to an app event; nothing outside the app.
  protected appEvent<T>(event: string, listener: (p: T) => void, own: boolean): () => void {
    if (this.transport.kind !== "app") return () => {};
    return this.transport.listen(event, (p) => listener(p as T), own);
  }
}
