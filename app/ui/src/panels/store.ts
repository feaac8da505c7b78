// One layout store per window: a copy of the layout that shares each change with the other
// windows through the host, and replays its unshared changes over what arrives.
import { emptyLayout, readLayout, SHARE_AFTER_MS, type Layout } from "./layout";

export interface DockEvent { id: string; pointer: { x: number; y: number }; window: { x: number; y: number; width: number; height: number } }

export interface WindowHost {
  panelId: string | null;
  load(): Promise<Layout>;
  save(layout: Layout): Promise<void>;
  onChange(listener: (l: Layout) => void): () => void;
  onDockHover(listener: (e: DockEvent | null) => void): () => void;
  onDockDrop(listener: (e: DockEvent) => void): () => void;
  focusFloating(id: string): void;
  resetMain(): Promise<void>;
  openMain(path: string): void;
}

type Change = (l: Layout) => Layout;

export interface LayoutStore {
  host: WindowHost;
  get(): Layout;
  loaded(): boolean;
  subscribe(listener: () => void): () => void;
  update(change: Change): Layout;
  start(): () => void;
}

export function createLayoutStore(host: WindowHost, shareAfterMs = SHARE_AFTER_MS): LayoutStore {
  let current = emptyLayout();
  let isLoaded = false;
  let pending: Change[] = [];
  let timer: ReturnType<typeof setTimeout> | null = null;
  const listeners = new Set<() => void>();
  const tell = () => listeners.forEach((l) => l());

  const share = () => {
    timer = null;
    // Sharing before the saved copy arrives would replace it.
    if (!isLoaded) return;
    pending = [];
    host.save(current).catch(() => {});
  };
  const schedule = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(share, shareAfterMs);
  };
  const replay = (base: Layout) => pending.reduce((l, c) => c(l), base);

  return {
    host,
    get: () => current,
    loaded: () => isLoaded,
    subscribe(l) {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    update(change) {
      const next = change(current);
      if (next === current) return current;
      current = next;
      pending.push(change);
      tell();
      schedule();
      return current;
    },
    start() {
      let stopped = false;
      host
        .load()
        .then(
          (l) => {
            if (stopped) return;
            current = replay(readLayout(l));
            isLoaded = true;
            tell();
            if (pending.length && !timer) schedule();
          },
          () => {
            isLoaded = true;
          },
        );
      const off = host.onChange((l) => {
        if (!isLoaded) return;
        current = replay(readLayout(l));
        tell();
      });
      return () => {
        stopped = true;
        off();
        if (timer) {
          clearTimeout(timer);
          share();
        }
      };
    },
  };
}
