// The notification bell in the power rail, its panel and the live toasts of notifications.
import { lazy, Suspense, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { Icon } from "@quenlo/icons";
import { ago } from "../client/format";
import { useClient, useLoaded, useWyvel } from "../client/react";
import { Lamp } from "../controls/Lamp";
import type { LampTone } from "../controls/lampTone";
import { Waiting } from "../controls/Waiting";
import { useGo, routeParam } from "../placeHooks";
import { groupBySite, notificationStore, OPEN_NOTIFICATIONS, runNotificationAction, unreadCount, type WyvelNotification } from "./notifications";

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

export function NotificationRow({ n, onAct, onDismiss, flat = false }: { n: WyvelNotification; onAct: (i: number) => void; onDismiss: () => void; flat?: boolean }) {
  return (
    <div className={`dk-note-row${n.read ? "" : " unread"}`}>
      {!n.read && <span className="dk-unread-dot"><span className="sr-only">Unread: </span></span>}
      <Lamp tone={LAMPS[n.lamp] ?? "stopped"} />
      <div className="dk-note-main">
        {flat ? <span className="dk-note-text">{n.text}</span> : <button type="button" className="dk-note-text" onClick={() => n.actions.length && onAct(0)}>{n.text}</button>}
        {n.detail && <span className="dk-note-detail" title={n.detail}>{n.detail}</span>}
        <span className="dk-note-actions">
          {n.actions.map((a, i) => <button key={i} type="button" className="dk-link-btn" onClick={() => onAct(i)}>{a.label}</button>)}
        </span>
      </div>
      {!flat && <span className="dk-muted tnum">{ago(n.atMs)}{n.count > 1 && ` · ${n.count} times`}</span>}
      <button type="button" className="dk-icon-btn dk-note-dismiss" aria-label={`Dismiss: ${n.text}`} onClick={onDismiss}><Icon name="close" size={14} /></button>
    </div>
  );
}

const PlacedPopover = lazy(() => import("../controls/PlacedPopover"));

export function NotificationBell() {
  const client = useClient();
  const go = useGo();
  const loaded = useLoaded();
  const sites = useWyvel((s) => s.sites);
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

  const act = (n: WyvelNotification, i: number) => {
    store.markRead({ ids: [n.id] });
    setOpen(false);
    void runNotificationAction(client, n.actions[i], n, go).catch(() => {});
  };
  const clearAll = () => {
    const { undo, commit } = store.clear();
    client.reportNotice("Notifications cleared", { label: "Undo", run: undo, onExpire: commit });
  };
  const domain = (site: string | null) => (site === null ? "Quenlo" : sites.find((s) => s.id === site)?.domain ?? `${site}.test`);

  return (
    <span className="dk-bell" ref={box}>
      <button ref={button} type="button" className="dk-icon-btn dk-rail-btn" aria-expanded={open} aria-haspopup="dialog" aria-label={loaded && unread ? `Notifications, ${unread} unread` : "Notifications"} onClick={() => setOpen((o) => !o)}>
        <Icon name="bell" size={16} />
        {loaded && unread > 0 && <span key={bump} className={`dk-badge${bump ? " bump" : ""}`}>{badge(unread)}</span>}
      </button>
      {open && (
        <Suspense fallback={null}>
          <PlacedPopover anchor={button} label="Notifications" className="dk-bell-pop" onClose={() => setOpen(false)}>
            <header className="dk-pop-head">
              <h2 className="dk-title-sm">Notifications</h2>
              <span className="dk-pop-tools">
                {unread > 0 && <button type="button" className="dk-link-btn" onClick={() => store.markRead()}>Mark all read</button>}
                {items.length > 0 && <button type="button" className="dk-link-btn" onClick={clearAll}>Clear all</button>}
              </span>
            </header>
            {!listed ? <Waiting /> : items.length === 0 ? (
              <p className="dk-empty">Nothing needs you. Failures, terminals waiting for you, new mail and shares that connect or drop show here.</p>
            ) : (
              <div className="dk-bell-list">
                {groupBySite(items).map((g) => (
                  <div key={g.site ?? ""}>
                    <div className="dk-group-head dk-mono">{domain(g.site)}</div>
                    {g.items.map((n) => <NotificationRow key={n.id} n={n} onAct={(i) => act(n, i)} onDismiss={() => store.dismiss(n.id)} />)}
                  </div>
                ))}
              </div>
            )}
          </PlacedPopover>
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
        action: first && { label: first.label, run: () => { store.markRead({ ids: [n.id] }); void runNotificationAction(client, first, n, go).catch(() => {}); } },
      });
    });
  }, [client, go]);
}
