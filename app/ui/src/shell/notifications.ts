// The notification list behind the bell: one store per client, kept current by live events.
import type { WyvelClient } from "../client/operations";

export const MAX_NOTIFICATIONS = 200;
export const OPEN_NOTIFICATIONS = "wyvel:open-notifications";

export interface NotificationAction { kind: string; target: string; label: string; line?: number }
export interface WyvelNotification {
  id: string; atMs: number; text: string; detail?: string; lamp: string; category: string; site?: string;
  read: boolean; count: number; actions: NotificationAction[];
}
export interface NotificationsState { items: WyvelNotification[]; loaded: boolean }
type Which = { ids?: string[]; site?: string };
export type NotificationsAction =
  | { type: "loaded"; list: WyvelNotification[] }
  | { type: "arrived"; notification: WyvelNotification }
  | { type: "read"; which: Which }
  | { type: "removed"; which: Which }
  | { type: "restored"; items: WyvelNotification[] };

const matches = (n: WyvelNotification, w: Which) => (w.ids ? w.ids.includes(n.id) : w.site !== undefined ? n.site === w.site : true);
const newestFirst = (a: WyvelNotification, b: WyvelNotification) => b.atMs - a.atMs;

export function notificationsReducer(s: NotificationsState, a: NotificationsAction): NotificationsState {
  switch (a.type) {
    case "loaded": {
      const newest = a.list.reduce((m, n) => Math.max(m, n.atMs), 0);
      const ids = new Set(a.list.map((n) => n.id));
      const live = s.items.filter((n) => !ids.has(n.id) && n.atMs >= newest);
      return { items: [...live, ...a.list].slice(0, MAX_NOTIFICATIONS), loaded: true };
    }
    case "arrived":
      return { ...s, items: [a.notification, ...s.items.filter((n) => n.id !== a.notification.id)].slice(0, MAX_NOTIFICATIONS) };
    case "read": {
      if (!s.items.some((n) => !n.read && matches(n, a.which))) return s;
      return { ...s, items: s.items.map((n) => (!n.read && matches(n, a.which) ? { ...n, read: true } : n)) };
    }
    case "removed": {
      const items = s.items.filter((n) => !matches(n, a.which));
      return items.length === s.items.length ? s : { ...s, items };
    }
    case "restored": {
      const ids = new Set(s.items.map((n) => n.id));
      const back = a.items.filter((n) => !ids.has(n.id));
      return { ...s, items: [...s.items, ...back].sort(newestFirst).slice(0, MAX_NOTIFICATIONS) };
    }
  }
}

export const unreadCount = (items: WyvelNotification[], site?: string): number =>
  items.filter((n) => !n.read && (site === undefined || n.site === site)).length;

export interface NotificationGroup { site: string | null; items: WyvelNotification[] }
// One group per site in the order of each site's newest notification; the system's own last.
export function groupBySite(items: WyvelNotification[]): NotificationGroup[] {
  const groups = new Map<string, NotificationGroup>();
  for (const n of [...items].sort(newestFirst)) {
    const key = n.site ?? "";
    if (!groups.has(key)) groups.set(key, { site: n.site ?? null, items: [] });
    groups.get(key)!.items.push(n);
  }
  const list = [...groups.values()];
  return [...list.filter((g) => g.site !== null), ...list.filter((g) => g.site === null)];
}

export interface NotificationStore {
  get(): NotificationsState;
  subscribe(l: () => void): () => void;
  onArrive(l: (n: WyvelNotification) => void): () => void;
  markRead(which?: Which): void;
  dismiss(id: string): void;
  clear(): { undo: () => void; commit: () => void };
  reload(): Promise<void>;
}

const stores = new WeakMap<WyvelClient, NotificationStore>();
export function notificationStore(client: WyvelClient): NotificationStore {
  let s = stores.get(client);
  if (!s) stores.set(client, (s = makeStore(client)));
  return s;
}

function makeStore(client: WyvelClient): NotificationStore {
  let state: NotificationsState = { items: [], loaded: false };
  const listeners = new Set<() => void>();
  const arrivals = new Set<(n: WyvelNotification) => void>();
  const held = new Set<string>();
  let started = false;
  const act = (a: NotificationsAction) => {
    const next = notificationsReducer(state, a);
    if (next === state) return;
    state = next;
    listeners.forEach((l) => l());
  };
  const reload = async () => {
    try {
      const answer = (await client.notifications()) as { items?: WyvelNotification[] };
      const list = (answer?.items ?? []).filter((n) => !held.has(n.id));
      if (state.loaded) {
        const ids = new Set(list.map((n) => n.id));
        act({ type: "removed", which: { ids: state.items.filter((n) => !ids.has(n.id) && !held.has(n.id)).map((n) => n.id) } });
      }
      act({ type: "loaded", list });
    } catch {
      if (!state.loaded) act({ type: "loaded", list: [] });
    }
  };
  const start = () => {
    if (started) return;
    started = true;
    client.onEvent((e) => {
      if (e.type === "notificationsChanged") void reload();
      if (e.type === "notification") {
        const n = (e.notification ?? e) as WyvelNotification;
        held.delete(n.id);
        act({ type: "arrived", notification: n });
        arrivals.forEach((l) => l(n));
      }
    });
    void reload();
  };
  return {
    get: () => state,
    subscribe(l) {
      start();
      listeners.add(l);
      return () => listeners.delete(l);
    },
    onArrive(l) {
      start();
      arrivals.add(l);
      return () => arrivals.delete(l);
    },
    markRead(which = {}) {
      act({ type: "read", which });
      client.markNotificationsRead(which.ids ? { ids: which.ids } : which.site !== undefined ? { site: which.site } : undefined).catch(() => {});
    },
    dismiss(id) {
      act({ type: "removed", which: { ids: [id] } });
      client.dismissNotification(id).catch(() => void reload());
    },
    clear() {
      const cleared = state.items;
      const clearedIds = cleared.map((n) => n.id);
      clearedIds.forEach((id) => held.add(id));
      act({ type: "removed", which: {} });
      let done = false;
      return {
        undo() {
          if (done) return;
          done = true;
          clearedIds.forEach((id) => held.delete(id));
          act({ type: "restored", items: cleared });
        },
        commit() {
          if (done) return;
          done = true;
          const arrivedSince = state.items.length > 0;
          const forget = arrivedSince ? Promise.all(clearedIds.map((id) => client.dismissNotification(id).catch(() => {}))) : client.clearNotifications().catch(() => {});
          void forget.then(() => {
            clearedIds.forEach((id) => held.delete(id));
            return reload();
          });
        },
      };
    },
    reload,
  };
}
