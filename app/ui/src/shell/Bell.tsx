// The notification bell in the power rail and the live toasts of notifications; its panel loads when it opens.
import { lazy, Suspense, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { Icon } from "@quenlo/icons";
import type { WyvelClient } from "../client/operations";
import { useClient, useLoaded } from "../client/react";
import type { LampTone } from "../controls/lampTone";
import { useGo, routeParam } from "../placeHooks";
import { notificationStore, OPEN_NOTIFICATIONS, unreadCount, type NotificationAction, type WyvelNotification } from "./notifications";

export const LAMPS: Record<string, LampTone> = { fail: "failed", on: "running", start: "starting", share: "shared", off: "stopped", warn: "warn" };
const badge = (n: number) => (n > 99 ? "99+" : String(n));

export function useNotifications() {
  const client = useClient();
  const store = notificationStore(client);
  const state = useSyncExternalStore(store.subscribe, store.get);
  useEffect(() => {
    const back = () => !document.hidden && void store.reload();
    document.addEventListener("visibilitychange", back);
    return () => document.removeEventListener("visibilitychange", back);
  }, [store]);
  return { ...state, store };
}

const BellPanel = lazy(() => import("./BellPanel"));
const runAction = (client: WyvelClient, action: NotificationAction, n: WyvelNotification, go: (path: string) => void) =>
  void import("./notificationActions").then((m) => m.runNotificationAction(client, action, n, go)).catch(() => {});

export function NotificationBell() {
  const loaded = useLoaded();
  const { items, loaded: listed, store } = useNotifications();
  const [open, setOpen] = useState(false);
  const [bump, setBump] = useState(0);
  const unread = unreadCount(items);
  const box = useRef<HTMLSpanElement>(null);
  const button = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const show = () => setOpen(true);
    window.addEventListener(OPEN_NOTIFICATIONS, show);
    if (routeParam("notifications") === "open") {
      setOpen(true);
      const url = new URL(window.location.href);
      const [path, query = ""] = url.hash.slice(1).split("?");
      const q = new URLSearchParams(query);
      q.delete("notifications");
      history.replaceState(null, "", `#${path}${q.toString() ? `?${q}` : ""}`);
    }
    const off = store.onArrive((n) => n.category === "tasks" && !n.read && setBump((b) => b + 1));
    return () => {
      window.removeEventListener(OPEN_NOTIFICATIONS, show);
      off();
    };
  }, [store]);

  return (
    <span className="dk-bell" ref={box}>
      <button ref={button} type="button" className="dk-icon-btn dk-rail-btn" aria-expanded={open} aria-haspopup="dialog" aria-label={loaded && unread ? `Notifications, ${unread} unread` : "Notifications"} onClick={() => setOpen((o) => !o)}>
        <Icon name="bell" size={16} />
        {loaded && unread > 0 && <span key={bump} className={`dk-badge${bump ? " bump" : ""}`}>{badge(unread)}</span>}
      </button>
      {open && (
        <Suspense fallback={null}>
          <BellPanel anchor={button} items={items} listed={listed} store={store} onClose={() => setOpen(false)} />
        </Suspense>
      )}
    </span>
  );
}

// Every arriving notification as a live toast, its first action as the toast's button.
export function useLiveToasts(): void {
  const client = useClient();
  const go = useGo();
  useEffect(() => {
    const store = notificationStore(client);
    return store.onArrive((n) => {
      const first = n.actions[0];
      client.reportLive({
        text: n.text,
        lamp: (["fail", "on", "start", "share", "off", "warn"].includes(n.lamp) ? n.lamp : "on") as "on",
        action: first && { label: first.label, run: () => { store.markRead({ ids: [n.id] }); runAction(client, first, n, go); } },
      });
    });
  }, [client, go]);
}
