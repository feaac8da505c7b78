// The main window's frame: the power rail, the navigation rail, the page column and the screen,
// with the docked panels around it. It owns the main window's keys.
import { createContext, lazy, Suspense, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { Icon } from "@quenlo/icons";
import { useClient, useWyvel } from "../client/react";
import { PowerRail, SetupBanner } from "../controls/PowerRail";
import { siteHref, SITE_PAGES, type Place } from "../place";
import { goMain, useHash } from "../placeHooks";
import { useLayoutStore } from "../panels/context";
import { Dock } from "../panels/Dock";
import { openedSite } from "../panels/layout";
import { layoutActions, mainPath, useOpenIn } from "../panels/PopOut";
import { useLiveToasts } from "./Bell";
import type { GoToEntry } from "./GoTo";
import { HUBS, hubEntry, hubOf, rememberPage, SETTINGS_ROUTES, shownPages, type Hub } from "./hubs";
import { shortcut, withMod } from "./keys";
import { noteRecent } from "./recent";
import { storage } from "./storage";
import { useUpdateStatus } from "./updates";
import { useWaiting } from "./waiting";

// Go to and the site switcher load the first time they open: the first screen needs neither.
const GoTo = lazy(() => import("./GoTo").then((m) => ({ default: m.GoTo })));
const SiteSwitcher = lazy(() => import("./Switcher").then((m) => ({ default: m.SiteSwitcher })));
// A site's page list, with the site's own counts, loads on the first site page.
const SiteColumn = lazy(() => import("./SiteColumn").then((m) => ({ default: m.SiteColumn })));

export interface ShellControls { openSwitcher(): void; openGoTo(): void }
const ShellContext = createContext<ShellControls | null>(null);
export const useShellControls = () => useContext(ShellContext);

const FOLD_KEY = "wyvel.column.folded";
export const badge = (n: number) => (n > 99 ? "99+" : String(n));

export function Count({ n, label, strong }: { n: number; label?: string; strong?: boolean }) {
  if (!n) return null;
  return <span className={strong ? "dk-badge" : "dk-count tnum"} aria-label={label ? `${n} ${label}` : undefined}>{badge(n)}</span>;
}

export function FoldButton({ folded, toggle }: { folded: boolean; toggle: () => void }) {
  const words = folded ? "Expand the page list" : "Collapse the page list";
  return (
    <button type="button" className="dk-fold" aria-label={words} title={`${words} (${shortcut("\\")})`} onClick={toggle}>
      <Icon name={folded ? "chevronRight" : "collapse"} size={16} />
      {!folded && <span>Collapse</span>}
    </button>
  );
}

function HubColumn({ hub, place, folded, toggle, openIn }: { hub: Hub; place: Place; folded: boolean; toggle: () => void; openIn: (path: string) => (e: React.MouseEvent) => void }) {
  const state = useWyvel((s) => s);
  const w = useWaiting();
  const controls = useShellControls();
  const pages = shownPages(hub, state, place.route);
  const counts: Record<string, [number, string]> = { mail: [w.unread, "unread"], webhooks: [w.held, "held"], runtimes: [w.updates, "updates"], pair: [w.pairing, "in the call"] };
  return (
    <nav className={`dk-column${folded ? " folded" : ""}`} aria-label={hub.label}>
      {!folded && <h2 className="dk-column-title">{hub.label}</h2>}
      <button type="button" className="dk-column-link" title={folded ? "Go to…" : undefined} onClick={() => controls?.openGoTo()}>
        <Icon name="search" size={16} />{!folded && <><span>Go to…</span><kbd>{shortcut("K")}</kbd></>}
      </button>
      {pages.map((p) => (
        <a key={p.route} href={`#/${p.route}`} className="dk-column-link" aria-current={p.route === place.route ? "page" : undefined} title={folded ? p.label : undefined} onContextMenu={openIn(`/${p.route}`)}>
          <Icon name={p.icon} size={16} />
          {!folded && <span>{p.label}</span>}
          {!folded && counts[p.route] && <Count n={counts[p.route][0]} label={counts[p.route][1]} />}
        </a>
      ))}
      <span className="dk-column-foot"><FoldButton folded={folded} toggle={toggle} /></span>
    </nav>
  );
}

function NavRail({ place, onSwitcher, openIn }: { place: Place; onSwitcher: () => void; openIn: (path: string) => (e: React.MouseEvent) => void }) {
  const state = useWyvel((s) => s);
  const w = useWaiting();
  const update = useUpdateStatus();
  const current = hubOf(place.route);
  const settingsOpen = SETTINGS_ROUTES.includes(place.route);
  const hubBadge = (hub: Hub, pages: ReturnType<typeof shownPages>) => {
    const shows = (r: string) => pages.some((p) => p.route === r);
    if (hub.id === "debug") {
      const n = (shows("mail") ? w.unread : 0) + (shows("webhooks") ? w.held : 0);
      return n ? <span className="dk-badge" aria-label={`${n} unread or held`}>{badge(n)}</span> : null;
    }
    if (hub.id === "pair" && shows("pair") && w.pairing) return <span className="dk-badge" aria-label={`${w.pairing} people in the call`}>{badge(w.pairing)}</span>;
    if (hub.id === "machine" && w.updates) return <span className="dk-badge" aria-label={w.updates === 1 ? "1 update" : `${w.updates} updates`}>{badge(w.updates)}</span>;
    return null;
  };
  return (
    <nav className="dk-rail" aria-label="Main">
      {HUBS.map((hub) => {
        const pages = shownPages(hub, state, place.route);
        if (!pages.length) return null;
        const entry = hubEntry(hub, pages);
        return (
          <button key={hub.id} type="button" className="dk-rail-item" aria-current={current === hub.id ? "page" : undefined}
            onClick={() => (hub.id === "sites" && current === "sites" && place.route === "sites" ? onSwitcher() : goMain(`/${entry}`))}
            onContextMenu={openIn(`/${entry}`)}>
            <Icon name={hub.icon} size={20} />
            <span>{hub.label}</span>
            {hubBadge(hub, pages)}
          </button>
        );
      })}
      <span className="dk-rail-gap" />
      <button type="button" className="dk-rail-item" aria-current={settingsOpen ? "page" : undefined} title={`Settings (${shortcut(",")})`} onClick={() => goMain("/settings")}>
        <Icon name="settings" size={20} />
        <span>Settings</span>
        {update?.available && <span className="dk-dot"><span className="sr-only">, Quenlo {update.available} is ready</span></span>}
      </button>
    </nav>
  );
}

export function Shell({ place, screen }: { place: Place; screen: ReactNode }) {
  const client = useClient();
  const store = useLayoutStore();
  const sites = useWyvel((s) => s.sites);
  const hash = useHash();
  const [switcher, setSwitcher] = useState(false);
  const [goTo, setGoTo] = useState(false);
  const [folded, setFolded] = useState(() => storage.get(FOLD_KEY) === "1");
  const { open: openIn, menu } = useOpenIn();
  useLiveToasts();
  const toggleFold = () => setFolded((f) => (storage.set(FOLD_KEY, f ? "0" : "1"), !f));
  const siteId = place.route === "site" ? place.site : undefined;

  useEffect(() => {
    rememberPage(place.route);
    store?.update((l) => openedSite(l, siteId ?? null));
    if (siteId) noteRecent(siteId);
  }, [place, siteId, store]);

  useEffect(() => {
    const keys = (e: KeyboardEvent) => {
      if (document.documentElement.dataset.recordingShortcut !== undefined) return;
      if (!withMod(e)) return;
      const k = e.key.toLowerCase();
      if (e.shiftKey && !e.altKey && k === "o") {
        e.preventDefault();
        if (store) void layoutActions().then((a) => a.popOut(store, client, mainPath(window.location.hash)));
        return;
      }
      if (e.key === "\\" && !e.altKey && !e.shiftKey) return e.preventDefault(), toggleFold();
      if (e.shiftKey || e.altKey) return;
      if (k === "k") return e.preventDefault(), setSwitcher(false), setGoTo((g) => !g);
      if (k === "o") return e.preventDefault(), setGoTo(false), setSwitcher((s) => !s);
      if (k === ",") return e.preventDefault(), setSwitcher(false), setGoTo(false), goMain("/settings");
      if (siteId && /^[1-9]$/.test(e.key)) return e.preventDefault(), goMain(siteHref(siteId, SITE_PAGES[Number(e.key) - 1]));
      if (siteId && k === "t") return e.preventDefault(), goMain(siteHref(siteId, "terminals", { new: 1 }));
    };
    window.addEventListener("keydown", keys, true);
    return () => window.removeEventListener("keydown", keys, true);
  });

  const controls = useMemo<ShellControls>(() => ({ openSwitcher: () => setSwitcher(true), openGoTo: () => setGoTo(true) }), []);
  const hub = HUBS.find((h) => h.id === hubOf(place.route));
  const state = useWyvel((s) => s);
  const extra: GoToEntry[] = store
    ? [
        { group: "Actions", text: "Pop out this screen", hint: shortcut("O", { shift: true }), run: () => void layoutActions().then((a) => a.popOut(store, client, mainPath(hash))) },
        { group: "Actions", text: "Reset layout", run: () => void layoutActions().then((a) => a.resetLayout(store, client)) },
      ]
    : [];
  const column = siteId ? (
    <Suspense fallback={<nav className={`dk-column dk-site-column${folded ? " folded" : ""}`} aria-label="Site pages" />}>
      <SiteColumn site={sites.find((s) => s.id === siteId)} siteId={siteId} page={place.page!} folded={folded} toggle={toggleFold} openIn={openIn} />
    </Suspense>
  ) : hub && shownPages(hub, state, place.route).length > 1 ? (
    <HubColumn hub={hub} place={place} folded={folded} toggle={toggleFold} openIn={openIn} />
  ) : null;

  return (
    <ShellContext.Provider value={controls}>
      <div className="dk-shell">
        <PowerRail />
        <SetupBanner />
        <div className="dk-shell-body">
          <NavRail place={place} onSwitcher={() => setSwitcher(true)} openIn={openIn} />
          {column}
          <main className="dk-main">{store ? <Dock>{screen}</Dock> : screen}</main>
        </div>
        {switcher && <Suspense fallback={null}><SiteSwitcher anchor="rail" page={siteId ? place.page : undefined} onClose={() => setSwitcher(false)} /></Suspense>}
        {goTo && <Suspense fallback={null}><GoTo openSite={siteId} onClose={() => setGoTo(false)} extra={extra} /></Suspense>}
        {menu}
      </div>
    </ShellContext.Provider>
  );
}
