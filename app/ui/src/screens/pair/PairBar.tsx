// The floating call bar's page: which bar shows, how it folds to its screen, the size and
// clickable parts it reports to its window, the handle that moves it, and the targets page a drag
// shows. The window itself is the app's; in a browser the bar is drawn on the page.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { Icon } from "@quenlo/icons";
import { errorText } from "../../client/core";
import { useClient, useWyvel } from "../../client/react";
import type { WyvelClient } from "../../client/operations";
import { Button } from "../../controls/Button";
import { Lamp } from "../../controls/Lamp";
import { Avatar } from "../../controls/Marks";
import { Menu, type MenuAnchor, type MenuItem } from "../../controls/Menu";
import type { IconName } from "@quenlo/icons";
import { platform } from "../../platform";
import { goMain, useRouteParams } from "../../placeHooks";
import { attempt, confirmedGive, markAsked, markConfirmed, sessionKey, useAsked, useBarCompact, useLiveSince, useNow, usePair } from "./pairMemory";
import { askedText, askItems, askWords, canGive, chooseDevice, clock, missingDeviceNote, describe, firstName, hostShares, personOf, underway, type AskFor, type PairPerson, type PairView } from "./pairView";
import {
  DEFAULT_PLACE, faces, menuPlacement, type MenuFrom, type Opens, guestNote, guestTitle, hostNote, layoutAt, moveToLabel, opensToward, placeOf, placeOnPage, PLACES, spoken, stepPlace, targetName,
  type FaceInfo, type Note, type NoteAction, type PairBarPlace, type PairBarSpot,
} from "./barModel";
import "./bar.css";

export const ASKED_NOTE_MS = 6000;
const ERROR_MS = 6000;

export function PairBarWindow() {
  const params = useRouteParams();
  return params.has("targets") ? <SnapTargets /> : <PairBarPage />;
}

type Margins = { top: number; side: number; bottom: number };
const margins = (inApp: boolean, corner: boolean): Margins =>
  !inApp ? { top: 16, side: 16, bottom: 16 } : corner ? { top: 4, side: 8, bottom: 12 } : { top: 4, side: 12, bottom: 20 };

function useLastError(client: WyvelClient): string | undefined {
  const [error, setError] = useState<string>();
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const stop = client.onError((m) => {
      setError(errorText(m));
      clearTimeout(timer);
      timer = setTimeout(() => setError(undefined), ERROR_MS);
    });
    return () => (stop(), clearTimeout(timer));
  }, [client]);
  return error;
}

// Subscribes first, then asks once; the app's event always wins.
function useBarPlace(client: WyvelClient): [PairBarPlace | undefined, (to: PairBarPlace) => void] {
  const inApp = client.kind === "app";
  const [place, setPlace] = useState<PairBarPlace | undefined>(inApp ? undefined : DEFAULT_PLACE);
  useEffect(() => {
    if (!inApp) return;
    let heard = false;
    const stop = client.onPairBarPlace((p) => ((heard = true), setPlace(placeOf(p))));
    void client.pairBarPlace().then((p) => !heard && setPlace(placeOf(p)));
    return stop;
  }, [client, inApp]);
  const move = (to: PairBarPlace) => {
    setPlace(to);
    if (inApp) void client.setPairBarPlace(to, !window.matchMedia("(prefers-reduced-motion: reduce)").matches);
  };
  return [place, move];
}

// Room for menus: the first holder asks, the last one gives it back.
let holders = 0;
function useRoom(client: WyvelClient, open: boolean) {
  useEffect(() => {
    if (!open) return;
    if (holders++ === 0) void client.pairBarMenu(true);
    return () => {
      if (--holders === 0) void client.pairBarMenu(false);
    };
  }, [client, open]);
}

interface OpenMenu { label: string; items: MenuItem[]; at: MenuAnchor; from: MenuFrom }
function BarMenu({ menu, close, standing, opens }: { menu: OpenMenu | null; close: () => void; standing: boolean; opens: Opens }) {
  const client = useClient();
  useRoom(client, !!menu);
  useEffect(() => {
    if (!menu) return;
    // A click in another app never reaches this window, so the grown window must not stay.
    window.addEventListener("blur", close);
    return () => window.removeEventListener("blur", close);
  }, [menu, close]);
  return menu ? <Menu items={menu.items} at={menu.at} label={menu.label} onClose={close} side={menuPlacement(menu.from, standing, opens)} /> : null;
}
// The button's rectangle; beside a standing bar, menus keep clear of the bar's edge, not the button's.
function anchor(el: HTMLElement): MenuAnchor {
  const r = el.getBoundingClientRect();
  const bar = el.closest(".dk-bar.standing")?.getBoundingClientRect();
  return bar ? { x: bar.left, y: r.top, width: bar.width, height: r.height } : { x: r.left, y: r.top, width: r.width, height: r.height };
}

interface BarContext {
  client: WyvelClient; p: PairView; clockText?: string; level: number; standing: boolean;
  openMenu: (m: OpenMenu) => void; showAsked: (text: string) => void; openRova: () => void;
}

function PairBarPage() {
  const client = useClient();
  const inApp = client.kind === "app";
  const p = usePair();
  const [place, move] = useBarPlace(client);
  const [compact, setCompact] = useBarCompact(p);
  const error = useLastError(client);
  const since = useLiveSince(p);
  const now = useNow();
  const clockText = since === undefined ? undefined : clock(now - since);
  const [asked, setAsked] = useState<string>();
  const askedTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const [dismissed, setDismissed] = useState<string>();
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  const askedControl = useAsked(p);
  useEffect(() => () => clearTimeout(askedTimer.current), []);
  useEffect(() => void (inApp && client.pairBarCompact(compact)), [client, inApp, compact]);

  const corner = !!p && !!p.picking && platform !== "windows" && (p.role === "host" || p.sharer === p.you);
  const pill = !!p && !corner && underway(p) && compact && !p.pickingWindow;
  const standing = !!p && !corner && !pill && place?.layout === "vertical";
  const m = margins(inApp, corner);
  const box = useRef<HTMLDivElement>(null);
  const note = p && !corner && !pill ? (p.role === "host" ? hostNote : guestNote)(p, { error, askedNote: asked, dismissed, askedControl, missingDevice: missingDeviceNote(p) }) : undefined;
  const key = JSON.stringify([p && { ...p, asks: undefined, speaking: undefined, people: p.people.map((x) => [x.id, x.name, x.link]) }, pill, corner, !!error, standing]);
  const shown = !inApp || !!place;
  const level = useFold(box, key, standing, m, inApp, shown);
  useFit(client, box, m, inApp, shown);
  useHit(client, box, inApp, shown);

  if (inApp && !place) return <div className="dk-bar-stage" />;
  const spot = corner ? { column: 2, row: 2 } : PLACES.find((x) => x.place === (place ?? DEFAULT_PLACE).place)!;
  const opens = opensToward((place ?? DEFAULT_PLACE).place, standing);
  const ctx: BarContext = {
    client, p: p!, clockText, level, standing, openMenu: setMenu,
    showAsked: (text) => { setAsked(text); clearTimeout(askedTimer.current); askedTimer.current = setTimeout(() => setAsked(undefined), ASKED_NOTE_MS); },
    openRova: () => (inApp ? void client.openMain("pair") : goMain("/pair")),
  };
  const handle = <Handle place={place ?? DEFAULT_PLACE} move={move} pill={pill} box={box} m={m} openMenu={setMenu} />;
  let bar: ReactNode;
  if (!p) bar = <NoCallBar openRova={ctx.openRova} />;
  else if (corner) bar = <CornerBar ctx={ctx} />;
  else if (pill) bar = <MiniBar ctx={ctx} handle={handle} expand={() => setCompact(false)} />;
  else bar = <WholeBar ctx={ctx} handle={handle} note={note} dismiss={setDismissed} fold={() => setCompact(true)} />;
  return (
    <div className={`dk-bar-stage opens-${opens}`} data-column={spot.column} data-row={spot.row}
      style={{ padding: `${m.top}px ${m.side}px ${m.bottom}px` }}>
      <div ref={box} className={`dk-bar-fit${standing ? " standing" : ""}`} data-level={level}>
        {bar}
      </div>
      <BarMenu menu={menu} close={closeMenu} standing={standing} opens={opens} />
      {standing && <BarTips box={box} opens={opens} />}
    </div>
  );
}

// Steps the fold up, before paint, while the bar is wider (taller, standing) than its room.
function useFold(box: RefObject<HTMLDivElement | null>, key: string, standing: boolean, m: Margins, inApp: boolean, shown: boolean): number {
  const [state, setState] = useState({ key, level: 0 });
  const [resized, setResized] = useState(0);
  const level = state.key === key ? state.level : 0;
  if (state.key !== key) setState({ key, level: 0 });
  useEffect(() => {
    if (inApp) return;
    const again = () => setResized((n) => n + 1);
    window.addEventListener("resize", again);
    return () => window.removeEventListener("resize", again);
  }, [inApp]);
  useLayoutEffect(() => {
    const el = box.current?.firstElementChild as HTMLElement | null;
    if (!el || level >= 3) return;
    const room = standing
      ? (inApp ? window.screen.availHeight : window.innerHeight) - m.top - m.bottom
      : (inApp ? window.screen.availWidth : window.innerWidth) - 2 * m.side;
    const size = standing ? el.scrollHeight : el.scrollWidth;
    if (Number.isFinite(room) && room > 0 && size > room) setState({ key, level: level + 1 });
  }, [box, key, level, standing, m.top, m.bottom, m.side, inApp, resized, shown]);
  return level;
}

function useFit(client: WyvelClient, box: RefObject<HTMLDivElement | null>, m: Margins, inApp: boolean, shown: boolean) {
  const last = useRef("");
  useLayoutEffect(() => {
    const el = box.current;
    if (!el || !inApp) return;
    const send = () => {
      const r = el.getBoundingClientRect();
      if (r.width < 1 || r.height < 1) return;
      const size = [Math.ceil(r.width + 2 * m.side), Math.ceil(r.height + m.top + m.bottom)];
      if (size.join() === last.current) return;
      last.current = size.join();
      void client.pairBarFit(size[0], size[1]);
    };
    send();
    const watch = new ResizeObserver(send);
    watch.observe(el);
    return () => watch.disconnect();
  }, [client, box, m.side, m.top, m.bottom, inApp, shown]);
}

// The parts that take clicks, in window pixels; everything else lets clicks through.
function useHit(client: WyvelClient, box: RefObject<HTMLDivElement | null>, inApp: boolean, shown: boolean) {
  useEffect(() => {
    const el = box.current;
    if (!el || !inApp) return;
    let frame = 0;
    let held = false;
    let last = "";
    const measure = () => {
      frame = 0;
      // The side column is only room: each of its cards takes clicks, the space between them doesn't.
      const parts = [...el.children].flatMap((c) => (c.classList.contains("dk-bar-side") ? [...c.children].flatMap((x) => (x.classList.contains("dk-bar-side-end") ? [...x.children] : [x])) : [c]));
      parts.push(...document.querySelectorAll("[data-takes-clicks] > *"));
      const rects = parts.map((c) => c.getBoundingClientRect()).filter((r) => r.width > 0 && r.height > 0)
        .map((r) => [Math.floor(r.left), Math.floor(r.top), Math.ceil(r.width), Math.ceil(r.height)]);
      const sig = JSON.stringify([rects, held]);
      if (sig === last) return;
      last = sig;
      void client.pairBarHit(rects, held);
    };
    const soon = () => { if (!frame) frame = requestAnimationFrame(measure); };
    const press = (down: boolean) => () => ((held = down), soon());
    const [down, up] = [press(true), press(false)];
    soon();
    const sizes = new ResizeObserver(soon);
    sizes.observe(el);
    const changes = new MutationObserver(soon);
    changes.observe(document.body, { childList: true, subtree: true, attributes: true });
    window.addEventListener("resize", soon);
    window.addEventListener("pointerdown", down, true);
    window.addEventListener("pointerup", up, true);
    window.addEventListener("pointercancel", up, true);
    return () => {
      cancelAnimationFrame(frame);
      sizes.disconnect();
      changes.disconnect();
      window.removeEventListener("resize", soon);
      window.removeEventListener("pointerdown", down, true);
      window.removeEventListener("pointerup", up, true);
      window.removeEventListener("pointercancel", up, true);
    };
  }, [client, box, inApp, shown]);
}

// The bar as a small mark: lying or standing.
function BarDrawing({ standing }: { standing: boolean }) {
  return (
    <svg width="22" height="16" viewBox="0 0 22 16" className="dk-bar-drawing">
      <rect x="0.5" y="0.5" width="21" height="15" rx="3" className="dk-drawing-screen" />
      {standing ? <rect x="3" y="3" width="4" height="10" rx="1.5" className="dk-drawing-bar" /> : <rect x="5" y="3" width="12" height="4" rx="1.5" className="dk-drawing-bar" />}
    </svg>
  );
}

// One place on the screen's map, with the bar drawn the way it would sit there.
function PlaceDrawing({ column, row, standing, current }: { column: number; row: number; standing: boolean; current: boolean }) {
  const [w, h] = standing ? [3, 6] : [7, 3];
  const x = [2, 11 - w / 2, 20 - w][column];
  const y = [2, 8 - h / 2, 14 - h][row];
  return (
    <svg width="22" height="16" viewBox="0 0 22 16" className={`dk-bar-drawing${current ? " current" : ""}`}>
      <rect x="0.5" y="0.5" width="21" height="15" rx="3" className="dk-drawing-screen" />
      <rect x={x} y={y} width={w} height={h} rx="1" className="dk-drawing-bar" />
    </svg>
  );
}

// A standing bar's buttons are icons: their names show beside the bar, toward the middle of the
// screen, in the room the window always keeps on that side.
function BarTips({ box, opens }: { box: RefObject<HTMLDivElement | null>; opens: Opens }) {
  const [tip, setTip] = useState<{ text: string; x: number; y: number } | null>(null);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const show = (e: Event) => {
      const button = (e.target as HTMLElement | null)?.closest?.("button") as HTMLElement | null;
      const bar = button?.closest(".dk-bar.standing");
      // Buttons that keep their word (Muted, End, Leave) need no tip.
      if (!button || !bar || button.classList.contains("dk-btn") && button.innerText.trim()) return setTip(null);
      const b = bar.getBoundingClientRect();
      const r = button.getBoundingClientRect();
      // A face's name is its spoken text; its initials are only drawn.
      const text = (button.getAttribute("aria-label") ?? button.querySelector(".sr-only")?.textContent ?? button.textContent ?? "").trim();
      if (!text) return setTip(null);
      setTip({ text, x: opens === "left" ? b.left - TIP_GAP : b.right + TIP_GAP, y: r.top + r.height / 2 });
    };
    const hide = () => setTip(null);
    el.addEventListener("pointerover", show);
    el.addEventListener("focusin", show);
    el.addEventListener("pointerleave", hide);
    el.addEventListener("focusout", hide);
    return () => {
      el.removeEventListener("pointerover", show);
      el.removeEventListener("focusin", show);
      el.removeEventListener("pointerleave", hide);
      el.removeEventListener("focusout", hide);
    };
  }, [box, opens]);
  if (!tip) return null;
  return <span className={`dk-bar-tip opens-${opens}`} role="tooltip" style={{ left: tip.x, top: tip.y }}>{tip.text}</span>;
}
const TIP_GAP = 10;

function Handle({ place, move, pill, box, m, openMenu }: {
  place: PairBarPlace; move: (to: PairBarPlace) => void; pill: boolean; box: RefObject<HTMLDivElement | null>; m: Margins; openMenu: (m: OpenMenu | null) => void;
}) {
  const client = useClient();
  const inApp = client.kind === "app";
  const press = useRef<{ x: number; y: number; grab: [number, number]; dragging: boolean } | null>(null);
  const swallow = useRef(false);
  const menuItems = (): MenuItem[] => [
    ...(pill ? [] : [{ kind: "group" as const, label: "Layout" },
      ...(["horizontal", "vertical"] as const).map((layout): MenuItem => ({ label: layout === "horizontal" ? "Horizontal" : "Vertical", art: <BarDrawing standing={layout === "vertical"} />, radio: true, checked: place.layout === layout, run: () => move({ place: place.place, layout }) }))]),
    { kind: "group", label: "Move to" },
    ...PLACES.map((s): MenuItem => ({ label: moveToLabel(s.place), cell: { column: s.column, row: s.row }, art: <PlaceDrawing column={s.column} row={s.row} standing={layoutAt(s.place, place.layout) === "vertical"} current={s.place === place.place} />, radio: true, checked: s.place === place.place, run: () => move({ place: s.place, layout: layoutAt(s.place, place.layout) }) })),
    { kind: "group", label: "Drag the handle to move the bar, or use the arrow keys on it. Later calls open it in the same place." },
  ];
  const end = (e: React.PointerEvent) => {
    const was = press.current;
    press.current = null;
    if (!was?.dragging) return;
    swallow.current = true;
    if (inApp) void client.pairBarDragEnd();
    else {
      const spot = placeOnPage(e.clientX, e.clientY, window.innerWidth, window.innerHeight);
      move({ place: spot, layout: layoutAt(spot, place.layout) });
    }
  };
  return (
    <button type="button" className="dk-bar-handle" aria-label="Move the call bar"
      title={pill ? "Drag to move the bar. Click for places." : "Drag to move the bar. Click for places and layout."}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        const r = box.current?.getBoundingClientRect();
        press.current = { x: e.clientX, y: e.clientY, grab: [e.clientX - (r?.left ?? 0) + m.side, e.clientY - (r?.top ?? 0) + m.top], dragging: false };
        try { e.currentTarget.setPointerCapture(e.pointerId); } catch { /* the drag still ends where the pointer comes up */ }
      }}
      onPointerMove={(e) => {
        const at = press.current;
        if (!at || at.dragging || Math.hypot(e.clientX - at.x, e.clientY - at.y) < 4) return;
        at.dragging = true;
        openMenu(null);
        if (inApp) void client.pairBarDragStart(at.grab[0], at.grab[1], !window.matchMedia("(prefers-reduced-motion: reduce)").matches);
      }}
      onPointerUp={end}
      onPointerCancel={() => { if (press.current?.dragging && inApp) void client.pairBarDragEnd(); press.current = null; }}
      onClick={(e) => {
        if (swallow.current) return void (swallow.current = false);
        openMenu({ label: "Call bar", items: menuItems(), at: anchor(e.currentTarget), from: "handle" });
      }}
      onKeyDown={(e) => {
        const to = stepPlace(place.place, e.key);
        if (e.key.startsWith("Arrow")) e.preventDefault();
        if (to) move({ place: to, layout: layoutAt(to, place.layout) });
      }}>
      <Icon name="grip" size={14} />
    </button>
  );
}

function NoCallBar({ openRova }: { openRova: () => void }) {
  return (
    <div className="dk-bar">
      <Lamp tone="stopped" />
      <span className="dk-bar-title">Rova</span>
      <span className="dk-bar-detail">No call</span>
      <Button size="small" onClick={openRova}>Open Rova</Button>
    </div>
  );
}

function CornerBar({ ctx }: { ctx: BarContext }) {
  const { client, p } = ctx;
  return (
    <div className="dk-bar dk-bar-corner">
      <div className="dk-bar-row">
        <Lamp tone="shared" />
        <span className="dk-bar-title">Pairing</span>
        <span className="dk-bar-detail">{ctx.clockText ?? "Starting…"}</span>
        <Button size="small" onClick={() => void attempt(() => (p.role === "host" ? client.pairShare(false) : client.pairStopSharing()))}>Cancel</Button>
      </div>
      <p className="dk-bar-hint">Move the pointer to the screen you want to share, then click the button on it.</p>
    </div>
  );
}

function Mute({ ctx, pill }: { ctx: BarContext; pill?: boolean }) {
  const { client, p } = ctx;
  const toggle = () => void attempt(() => client.pairMute(!p.muted));
  if (p.muted)
    return <button type="button" className="dk-bar-muted" title="Unmute" onClick={toggle}><Icon name="micOff" size={16} /><span>Muted</span></button>;
  return pill ? <Button size="small" icon="mic" onClick={toggle}>Mute</Button> : <Button size="small" icon="mic" label="Mute" onClick={toggle} />;
}

function DeviceChevron({ ctx, kind }: { ctx: BarContext; kind: "microphone" | "camera" }) {
  const { client, p } = ctx;
  const devices = p.devices;
  const list = kind === "microphone" ? devices?.microphones ?? [] : devices?.cameras ?? [];
  const chosen = kind === "microphone" ? p.microphone : p.cameraDevice;
  const defaultName = kind === "microphone" ? devices?.defaultMicrophone : devices?.defaultCamera;
  const inUse = chooseDevice(list, chosen)?.id;
  const items = (): MenuItem[] => {
    const out: MenuItem[] = [];
    if (devices) {
      out.push({ kind: "group", label: kind === "microphone" ? "Microphone" : "Camera" },
        { label: "System default", hint: defaultName ?? undefined, checked: !inUse, run: () => void attempt(() => client.pairSetDevice(kind, null)) },
        ...list.map((d): MenuItem => ({ label: d.name, checked: inUse === d.id, run: () => void attempt(() => client.pairSetDevice(kind, d)) })));
    }
    if (kind === "microphone") out.push({ kind: "group", label: "Later calls use it too. Settings › Rova has the same choice." });
    else {
      const layout = p.cameraLayout ?? "row";
      out.push({ kind: "group", label: "Cameras" },
        ...(["row", "column", "grid"] as const).map((l): MenuItem => ({ label: l[0].toUpperCase() + l.slice(1), radio: true, checked: layout === l, run: () => void attempt(() => client.pairCameras(l, !!p.hideOwnCamera)) })),
        { label: "Hide my video", checked: !!p.hideOwnCamera, run: () => void attempt(() => client.pairCameras(layout, !p.hideOwnCamera)) });
    }
    return out;
  };
  const label = kind === "microphone" ? "Choose a microphone" : "Camera options";
  return (
    <Button size="small" variant="quiet" icon={ctx.standing ? "chevronRight" : "chevronDown"} label={label} className="dk-bar-chevron"
      disabled={kind === "microphone" && !devices} onClick={(e) => ctx.openMenu({ label, items: items(), at: anchor(e.currentTarget), from: "device" })} />
  );
}

function Camera({ ctx }: { ctx: BarContext }) {
  const { client, p } = ctx;
  return (
    <Button size="small" icon={p.camera ? "camera" : "cameraOff"} label={p.camera ? "Turn off camera" : "Turn on camera"} aria-pressed={!!p.camera}
      className={!p.camera && ctx.standing ? "dk-bar-fault" : undefined} onClick={() => void attempt(() => client.pairCamera(!p.camera))} />
  );
}

interface Action { key: string; label: string; icon: IconName; run: () => void; variant?: "primary"; pressed?: boolean; disabled?: boolean; iconOnly?: boolean; onBar?: boolean }

function useNotes(ctx: BarContext): { chip?: ReactNode; action?: Action } {
  const { client } = ctx;
  const meetings = useWyvel((s) => s.meetings) as { recording?: { sinceMs?: number; finishing?: boolean } };
  const notesOn = useWyvel((s) => s.aiSettings.meetings);
  const rec = meetings.recording;
  if (rec) {
    const chip = (
      <span className="dk-bar-chip">
        <Lamp tone={rec.finishing ? "starting" : "running"} />
        {rec.finishing ? "Finishing notes" : `Notes ${clock(Date.now() - (rec.sinceMs ?? Date.now()))}`}
      </span>
    );
    return { chip, action: rec.finishing ? undefined : { key: "stop-notes", label: "Stop notes", icon: "stop", run: () => void attempt(() => client.meetingNotes("stopNotes")) } };
  }
  return {
    action: {
      key: "take-notes", label: "Take notes", icon: "notes",
      run: () => (notesOn ? void attempt(() => client.meetingNotes("takeNotes", "Rova call")) : client.kind === "app" ? void client.openMain("meeting-notes-setup") : goMain("/meeting-notes-setup")),
    },
  };
}

function hostActions(ctx: BarContext, note: Note | undefined, notes?: Action): Action[] {
  const { client, p } = ctx;
  const live = p.state === "live";
  const guestTurn = typeof p.sharer === "number";
  const noteShares = note?.actions?.some((a) => a.id === "shareBack" || a.id === "shareAgain");
  const out: Action[] = [];
  if (guestTurn) out.push({ key: "draw", label: p.drawing ? "Done drawing" : "Draw", icon: "draw", pressed: !!p.drawing, run: () => void attempt(() => client.pairDraw(!p.drawing)) });
  if (live && !guestTurn && !noteShares)
    out.push(hostShares(p)
      ? { key: "share", label: "Stop sharing", icon: "screenOff", iconOnly: true, onBar: true, run: async () => void ((await attempt(() => client.pairShare(false))) && client.reportNotice("Sharing stopped")) }
      : { key: "share", label: "Share my screen", icon: "screen", iconOnly: true, onBar: true, run: () => void attempt(() => client.pairShare(true)) });
  if (live && p.sharing && !guestTurn) out.push({ key: "hide", label: "Hide a window", icon: "lock", run: () => void attempt(() => client.pairPickWindow(true)) });
  if (notes) out.push(notes);
  out.push({ key: "rova", label: "Open Rova", icon: "pair", run: ctx.openRova });
  return out;
}

function guestActions(ctx: BarContext, askedControl: boolean, notes?: Action): Action[] {
  const { client, p } = ctx;
  const mine = p.sharer === p.you;
  const out: Action[] = [];
  if (p.site) out.push({ key: "site", label: `Open ${p.site}.test`, icon: "open", iconOnly: true, run: () => void attempt(() => client.pairOpenSite()) });
  if (p.terminal) out.push({ key: "terminal", label: "Show terminal", icon: "terminal", iconOnly: true, run: ctx.openRova });
  if (!mine) out.push({ key: "draw", label: p.drawing ? "Done drawing" : "Draw", icon: "draw", pressed: !!p.drawing, run: () => void attempt(() => client.pairDraw(!p.drawing)) });
  if (mine) out.push({ key: "share", label: "Stop sharing", icon: "screenOff", variant: "primary", onBar: true, run: () => void attempt(() => client.pairStopSharing()) });
  else if (!p.askedShare) out.push({ key: "share", label: "Share my screen", icon: "screen", iconOnly: true, onBar: true, run: () => void attempt(() => client.pairAskShare(true)) });
  if (mine && p.sharing) out.push({ key: "hide", label: "Hide a window", icon: "lock", run: () => void attempt(() => client.pairPickWindow(true)) });
  if (p.control !== p.you && typeof p.sharer !== "number")
    out.push({ key: "control", label: "Ask for control", icon: "pointer", variant: "primary", onBar: true, disabled: askedControl,
      run: async () => void ((await attempt(() => client.pairAskControl())) && markAsked(sessionKey(p))) });
  if (notes) out.push(notes);
  return out;
}

function BarActions({ ctx, actions }: { ctx: BarContext; actions: Action[] }) {
  const onBar = ctx.level >= 3 ? [] : actions.filter((a) => a.onBar);
  const more = actions.filter((a) => !onBar.includes(a));
  return (
    <>
      {onBar.map((a) => {
        const icon = a.iconOnly || ctx.standing || ctx.level >= 1;
        return icon
          ? <Button key={a.key} size="small" variant={a.variant} icon={a.icon} label={a.label} disabled={a.disabled} aria-pressed={a.pressed} onClick={a.run} />
          : <Button key={a.key} size="small" variant={a.variant} icon={a.icon} disabled={a.disabled} aria-pressed={a.pressed} onClick={a.run}>{a.label}</Button>;
      })}
      {more.length > 0 && (
        <Button size="small" variant="quiet" icon="more" label="More"
          onClick={(e) => ctx.openMenu({ label: "More", at: anchor(e.currentTarget), from: "more", items: more.map((a) => ({ label: a.label, icon: a.icon, disabled: a.disabled, run: a.run })) })} />
      )}
    </>
  );
}

function Face({ f, small }: { f: FaceInfo; small?: boolean }) {
  return (
    <span className={`dk-face${f.on ? " on" : ""}${f.speaking ? " speaking" : ""}`} aria-hidden="true">
      <Avatar name={f.name} size={small ? "tiny" : "small"} picture={f.picture} speaking={f.speaking} announce={false} />
      {f.muted && <span className="dk-face-badge mic"><Icon name="micOff" size={10} /></span>}
      {!small && f.cameraOff && <span className="dk-face-badge cam"><Icon name="cameraOff" size={10} /></span>}
    </span>
  );
}

function Faces({ ctx, give }: { ctx: BarContext; give: (x: PairPerson) => void }) {
  const { client, p } = ctx;
  const all = faces(p);
  const shown = ctx.level >= 2 && all.length > 3 ? all.slice(0, 3) : all;
  const rest = all.slice(shown.length);
  const personItems = (x: PairPerson): MenuItem[] => {
    const off = !x.link || x.link === "connecting" || x.link === "failed" || !!x.away;
    return [
      { kind: "group", label: `${x.name}: ${describe(p, x)}` },
      ...askItems(p, x).map((a): MenuItem => ({
        label: a.label, disabled: off || !!x.asked?.includes(a.what), hint: x.asked?.includes(a.what) ? "Asked" : undefined,
        run: async () => void ((await attempt(() => client.pairAsk(String(x.id), a.what))) && ctx.showAsked(askedText(firstName(x.name), a.what))),
      })),
      ...(canGive(p, x) ? [{ label: "Give control", run: () => give(x) }] : []),
    ];
  };
  return (
    <span className="dk-bar-faces">
      {shown.map((f) => f.person
        ? <button key={f.key} type="button" className="dk-face-button" title={spoken(f)}
            onClick={(e) => ctx.openMenu({ label: f.name, items: personItems(f.person!), at: anchor(e.currentTarget), from: "face" })}><Face f={f} /><span className="sr-only">{spoken(f)}</span></button>
        : <span key={f.key} className="dk-face-button" role="img" aria-label={spoken(f)} title={spoken(f)}><Face f={f} /></span>)}
      {rest.length > 0 && (
        <Button size="small" variant="quiet" aria-label={`${rest.length} more in this call: ${rest.map((f) => (f.self ? `${f.name} (you)` : f.name)).join(", ")}`}
          onClick={(e) => ctx.openMenu({
            label: "Also in this call", at: anchor(e.currentTarget), from: "face",
            items: [{ kind: "group", label: "Also in this call" }, ...rest.map((f): MenuItem => ({
              label: f.name, note: f.person ? describe(p, f.person) : ["You", f.note, f.speaking && "speaking", f.muted && "muted", f.cameraOff && "camera off"].filter(Boolean).join(", "),
              run: () => {},
            }))],
          })}>+{rest.length}</Button>
      )}
    </span>
  );
}

function NoteLine({ ctx, note, dismiss }: { ctx: BarContext; note: Note; dismiss: (text: string) => void }) {
  const { client } = ctx;
  const run = (id: NoteAction, peer?: number) => {
    switch (id) {
      case "cancelPick": return void attempt(() => client.pairPickWindow(false));
      case "unmute": return void attempt(() => client.pairMute(false));
      case "mutedDone": return void attempt(() => client.pairMutedHintDone());
      case "takeBack": return void attempt(() => client.pairTakeBack());
      case "clearMarks": return void attempt(() => client.pairClearMarks());
      case "shareBack": return void attempt(() => client.pairShareBack());
      case "shareAgain": return void attempt(() => client.pairShare(true));
      case "letShare": return void attempt(() => client.pairLetShare(String(peer)));
      case "dismiss": return dismiss(note.text);
    }
  };
  return (
    <div className={`dk-bar-note${note.alert ? " alert" : ""}`} role={note.alert ? "alert" : "status"}>
      {note.alert ? <Icon name="alert" size={14} /> : note.tone && <Lamp tone={note.tone} announce={false} />}
      <span>{note.text}{note.lines?.map((l) => <span key={l} className="dk-bar-hint"> {l}</span>)}</span>
      {note.actions?.map((a) => <Button key={a.id} size="small" variant={a.id === "dismiss" || a.id === "mutedDone" ? "quiet" : "secondary"} onClick={() => run(a.id, a.peer)}>{a.label}</Button>)}
    </div>
  );
}

interface PendingGive { name: string; run: () => void }

function WholeBar({ ctx, handle, note, dismiss, fold }: { ctx: BarContext; handle: ReactNode; note?: Note; dismiss: (t: string) => void; fold: () => void }) {
  const { client, p } = ctx;
  const notes = useNotes(ctx);
  const askedControl = useAsked(p);
  const [pending, setPending] = useState<PendingGive | null>(null);
  const give = (x: PairPerson, run: () => void = () => void attempt(() => client.pairGiveControl(String(x.id)))) => {
    if (confirmedGive(p)) run();
    else setPending({ name: x.name, run });
  };
  useEffect(() => { if (!p.sharing) setPending(null); }, [p.sharing]);
  const host = p.role === "host";
  if (!host && p.state !== "in") {
    const t = guestTitle(p, ctx.clockText);
    const done = p.state === "ended" || p.state === "failed";
    return (
      <div className="dk-bar">
        <div className="dk-bar-row">
          {handle}
          <Lamp tone={t.lamp} />
          <span className="dk-bar-title">{t.title}</span>
          {t.detail && <span className="dk-bar-detail">{t.detail}</span>}
          <Button size="small" onClick={ctx.openRova}>Open Rova</Button>
          <Button size="small" tone="danger" onClick={() => void attempt(() => client.pairEnd())}>{done ? "Close" : "Leave"}</Button>
        </div>
        {(note?.alert ? note.text : t.note) && <div className="dk-bar-note">{note?.alert ? note.text : t.note}</div>}
      </div>
    );
  }
  const t = host ? { lamp: p.state === "failed" ? "failed" as const : p.state === "live" ? "shared" as const : "starting" as const, title: "Pairing", detail: p.state === "failed" ? "Stopped" : ctx.clockText ?? "Starting…" } : guestTitle(p, ctx.clockText);
  const picking = !!p.pickingWindow;
  const actions = host ? hostActions(ctx, note, notes.action) : guestActions(ctx, askedControl, notes.action);
  const live = host ? p.state === "live" : true;
  return (
    <>
    <div className={`dk-bar${ctx.standing ? " standing" : ""}`} data-role={p.role}>
      <div className="dk-bar-row">
        {handle}
        <Lamp tone={t.lamp} />
        <span className={host || ctx.standing ? "sr-only" : "dk-bar-title"}>{t.title}</span>
        <span className="dk-bar-detail dk-mono">{t.detail}</span>
        <Faces ctx={ctx} give={(x) => give(x)} />
        {!picking && (
          <span className="dk-bar-buttons">
            {notes.chip}
            <Mute ctx={ctx} /><DeviceChevron ctx={ctx} kind="microphone" />
            <Camera ctx={ctx} /><DeviceChevron ctx={ctx} kind="camera" />
            <BarActions ctx={ctx} actions={actions} />
            <Button size="small" variant="primary" tone="danger" onClick={() => void attempt(() => client.pairEnd())}>{host ? "End" : "Leave"}</Button>
            {live && <Button size="small" variant="quiet" icon="collapse" label="Collapse the call bar" onClick={fold} />}
          </span>
        )}
      </div>
      {note && !ctx.standing && <NoteLine ctx={ctx} note={note} dismiss={dismiss} />}
    </div>
    <Beside standing={ctx.standing} note={note && <div className="dk-bar-card dk-bar-side-note"><NoteLine ctx={ctx} note={note} dismiss={dismiss} /></div>}>
      {pending && p.sharing && (
        <div className="dk-bar-card" role="alertdialog" aria-label={`Give control to ${pending.name}`}>
          <strong>Give control to {pending.name}</strong>
          <p>{pending.name} will be able to use your mouse and keyboard. Move your mouse or touch a key to take it back.</p>
          <div className="dk-bar-buttons">
            <Button size="small" onClick={() => setPending(null)}>Cancel</Button>
            <Button size="small" variant="primary" onClick={() => { markConfirmed(p); pending.run(); setPending(null); }}>Give control</Button>
          </div>
        </div>
      )}
      <Asks ctx={ctx} give={give} />
    </Beside>
    </>
  );
}

// What goes with the bar: under a lying bar; beside a standing one, in a side column toward the
// middle of the screen, the note level with the bar's top and the rest with its bottom.
function Beside({ standing, note, children }: { standing: boolean; note: ReactNode; children: ReactNode }) {
  if (!standing) return <>{children}</>;
  return (
    <div className="dk-bar-side">
      {note}
      <div className="dk-bar-side-end">{children}</div>
    </div>
  );
}

function Asks({ ctx, give }: { ctx: BarContext; give: (x: PairPerson, run: () => void) => void }) {
  const { client, p } = ctx;
  const [now, setNow] = useState(() => Date.now());
  const open = (p.asks ?? []).filter((a) => a.untilMs > now);
  const earliest = Math.min(...open.map((a) => a.untilMs));
  useEffect(() => {
    if (!Number.isFinite(earliest)) return;
    const t = setTimeout(() => setNow(Date.now()), Math.max(0, earliest - Date.now()) + 20);
    return () => clearTimeout(t);
  }, [earliest]);
  useEffect(() => setNow(Date.now()), [p.asks]);
  if (!open.length) return null;
  const answer = (from: number, what: AskFor, yes: boolean) => () => void attempt(() => client.pairAnswer(String(from), what, yes));
  return (
    <div className="dk-bar-asks">
      {open.map((a) => {
        const who = personOf(p, a.from);
        const [text, yes] = askWords(who?.name ?? "Someone", a.what);
        // A yes to control goes through the same confirmation as giving it.
        const sayYes = a.what === "control" && who ? () => give(who, answer(a.from, a.what, true)) : answer(a.from, a.what, true);
        return (
          <div key={`${a.from}:${a.what}`} className="dk-bar-card dk-bar-ask">
            <Lamp tone="starting" announce={false} />
            <span>{text}</span>
            <Button size="small" variant="primary" onClick={sayYes}>{yes}</Button>
            <Button size="small" onClick={answer(a.from, a.what, false)}>Not now</Button>
          </div>
        );
      })}
    </div>
  );
}

function MiniBar({ ctx, handle, expand }: { ctx: BarContext; handle: ReactNode; expand: () => void }) {
  const { p } = ctx;
  const failed = p.role === "host" ? p.state === "failed" : personOf(p, 0)?.link === "failed";
  const controller = p.role === "host" ? personOf(p, p.control) : undefined;
  return (
    <div className="dk-bar dk-bar-pill">
      <div className="dk-bar-row">
        {handle}
        <Lamp tone={failed ? "failed" : "shared"} />
        <span className="dk-bar-title">Pairing</span>
        <span className="dk-bar-detail dk-mono">{ctx.clockText ?? "Starting…"}</span>
        {controller && <span className="sr-only">{controller.name} has control.</span>}
        <span className="dk-bar-faces overlap">{faces(p).map((f) => <span key={f.key} title={spoken(f)}><Face f={f} small /></span>)}</span>
        <Mute ctx={ctx} pill />
        <Button size="small" variant="quiet" icon="expand" label="Expand the call bar" onClick={expand} />
      </div>
    </div>
  );
}

interface Target { place: PairBarSpot; x: number; y: number; width: number; height: number; vertical: boolean }
interface Targets { targets: Target[]; nearest?: PairBarSpot; vertical: boolean }

function SnapTargets() {
  const client = useClient();
  const [targets, setTargets] = useState<Targets | null>(null);
  useEffect(() => {
    let heard = false;
    const stop = client.onPairBarTargets((t) => ((heard = true), setTargets(t as Targets)));
    void client.pairBarTargets().then((t) => !heard && t && setTargets(t as Targets));
    return stop;
  }, [client]);
  return (
    <div className="dk-snap" aria-hidden="true">
      {targets?.targets.map((t) => (
        <div key={t.place} className={`dk-snap-target${t.place === targets.nearest ? " nearest" : ""}${t.vertical ? " standing" : ""}`} data-place={t.place}
          style={{ left: t.x, top: t.y, width: t.width, height: t.height }}>
          {t.place === targets.nearest && <span>{targetName(t.place, t.vertical, targets.vertical)}</span>}
        </div>
      ))}
    </div>
  );
}
