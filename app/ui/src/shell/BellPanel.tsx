// The bell's panel: the notifications by site with their actions. Loaded the first time it opens.
import type { RefObject } from "react";
import { Icon } from "@quenlo/icons";
import { ago } from "../client/format";
import { useClient, useWyvel } from "../client/react";
import { Lamp } from "../controls/Lamp";
import PlacedPopover from "../controls/PlacedPopover";
import { Waiting } from "../controls/Waiting";
import { useGo } from "../placeHooks";
import { LAMPS } from "./Bell";
import { runNotificationAction } from "./notificationActions";
import { groupBySite, unreadCount, type NotificationStore, type WyvelNotification } from "./notifications";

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

export default function BellPanel({ anchor, items, listed, store, onClose }: {
  anchor: RefObject<HTMLButtonElement | null>; items: WyvelNotification[]; listed: boolean; store: NotificationStore; onClose: () => void;
}) {
  const client = useClient();
  const go = useGo();
  const sites = useWyvel((s) => s.sites);
  const unread = unreadCount(items);
  const act = (n: WyvelNotification, i: number) => {
    store.markRead({ ids: [n.id] });
    onClose();
    void runNotificationAction(client, n.actions[i], n, go).catch(() => {});
  };
  const clearAll = () => {
    const { undo, commit } = store.clear();
    client.reportNotice("Notifications cleared", { label: "Undo", run: undo, onExpire: commit });
  };
  const domain = (site: string | null) => (site === null ? "Quenlo" : sites.find((s) => s.id === site)?.domain ?? `${site}.test`);
  return (
    <PlacedPopover anchor={anchor} label="Notifications" className="dk-bell-pop" onClose={onClose}>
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
  );
}
