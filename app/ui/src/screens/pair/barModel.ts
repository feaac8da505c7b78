// The call bar's rules that need no window: its places and how keys step between them, which
// note it shows, whose faces and in what order, and what each side's buttons are.
import type { LampTone } from "../../controls/lampTone";
import { connected, firstName, hostFirst, hostShares, joinAnd, personOf, sharingMine, type PairPerson, type PairView } from "./pairView";

export type PairBarSpot = "top-left" | "top" | "top-right" | "left" | "right" | "bottom-left" | "bottom" | "bottom-right";
export type PairBarLayout = "horizontal" | "vertical";
export interface PairBarPlace { place: PairBarSpot; layout: PairBarLayout }
export const DEFAULT_PLACE: PairBarPlace = { place: "top", layout: "horizontal" };

export const PLACES: { place: PairBarSpot; name: string; column: number; row: number }[] = [
  { place: "top-left", name: "Top left", column: 0, row: 0 }, { place: "top", name: "Top", column: 1, row: 0 }, { place: "top-right", name: "Top right", column: 2, row: 0 },
  { place: "left", name: "Left", column: 0, row: 1 }, { place: "right", name: "Right", column: 2, row: 1 },
  { place: "bottom-left", name: "Bottom left", column: 0, row: 2 }, { place: "bottom", name: "Bottom", column: 1, row: 2 }, { place: "bottom-right", name: "Bottom right", column: 2, row: 2 },
];
export const spotOf = (place: string) => PLACES.find((p) => p.place === place);
const at = (column: number, row: number) => PLACES.find((p) => p.column === column && p.row === row);

export function placeOf(raw: unknown): PairBarPlace {
  const r = raw && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
  const spot = typeof r.place === "string" ? spotOf(r.place) : undefined;
  return spot ? { place: spot.place, layout: r.layout === "vertical" ? "vertical" : "horizontal" } : DEFAULT_PLACE;
}

export type Opens = "down" | "up" | "left" | "right";
export function opensToward(place: PairBarSpot, standing: boolean): Opens {
  const s = spotOf(place)!;
  if (standing) return s.column === 2 ? "left" : "right";
  return s.row === 2 ? "up" : "down";
}

export function layoutAt(place: PairBarSpot, current: PairBarLayout): PairBarLayout {
  if (place === "left" || place === "right") return "vertical";
  if (place === "top" || place === "bottom") return "horizontal";
  return current;
}

const STEPS: Record<string, [number, number]> = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
export function stepPlace(place: PairBarSpot, key: string): PairBarSpot | undefined {
  const step = STEPS[key];
  const s = spotOf(place);
  if (!step || !s) return undefined;
  let [c, r] = [s.column + step[0], s.row + step[1]];
  if (c === 1 && r === 1) [c, r] = [c + step[0], r + step[1]];
  return at(c, r)?.place;
}

export function placeOnPage(x: number, y: number, width: number, height: number): PairBarSpot {
  const third = (v: number, size: number) => (v < size / 3 ? 0 : v > (2 * size) / 3 ? 2 : 1);
  let [c, r] = [third(x, width), third(y, height)];
  if (c === 1 && r === 1) {
    const dx = (x - width / 2) / width;
    const dy = (y - height / 2) / height;
    if (Math.abs(dx) > Math.abs(dy)) c = dx < 0 ? 0 : 2;
    else r = dy < 0 ? 0 : 2;
  }
  return at(c, r)?.place ?? "top";
}

export function targetName(place: PairBarSpot, vertical: boolean, barVertical: boolean): string {
  const name = spotOf(place)?.name ?? place;
  return vertical === barVertical ? name : `${name}, ${vertical ? "vertical" : "horizontal"}`;
}
export const moveToLabel = (place: PairBarSpot) => `Move to ${(spotOf(place)?.name ?? place).toLowerCase()}`;

// Where a bar's menu opens: toward the middle, at the offset its kind of button keeps.
export type MenuFrom = "handle" | "face" | "more" | "device";
export interface MenuPlacement { side: "top" | "bottom" | "left" | "right"; align: "start" | "end"; offset: number; slide: boolean }
const LYING_OFFSET: Record<MenuFrom, number> = { handle: 12, face: 10, more: 8, device: 8 };
const STANDING_OFFSET: Record<MenuFrom, number> = { handle: 22, face: 24, more: 20, device: 20 };
export function menuPlacement(from: MenuFrom, standing: boolean, opens: Opens): MenuPlacement {
  if (standing) return { side: opens === "left" ? "left" : "right", align: "start", offset: STANDING_OFFSET[from], slide: true };
  return { side: opens === "up" ? "top" : "bottom", align: from === "more" || from === "device" ? "end" : "start", offset: LYING_OFFSET[from], slide: false };
}

// What the note's button does; the bar maps each to its operation.
export type NoteAction = "cancelPick" | "unmute" | "mutedDone" | "takeBack" | "clearMarks" | "shareBack" | "shareAgain" | "letShare" | "dismiss";
export interface Note { text: string; lines?: string[]; tone?: LampTone; alert?: boolean; actions?: { id: NoteAction; label: string; peer?: number }[]; status?: boolean }

export interface NoteInputs { error?: string; askedNote?: string; dismissed?: string; missingDevice?: string; askedControl: boolean }

const marksNote = (p: PairView): Note | undefined => {
  const marking = p.marking ?? [];
  if (!marking.length) return undefined;
  const names = marking.map((id) => { const x = personOf(p, id); return x ? firstName(x.name) : "Someone"; });
  return { text: `${joinAnd(names)} ${names.length === 1 ? "is" : "are"} drawing on your screen. Marks can't click or type; each fades after a few seconds.`, actions: [{ id: "clearMarks", label: "Clear marks" }] };
};
const controlNote = (name: string): Note => ({ text: `${name} has control. Move your mouse or touch a key to take it back.`, actions: [{ id: "takeBack", label: "Take back control" }] });
const pickingNote: Note = { text: "Click a window to hide it from the call.", lines: ["Press Esc to cancel."], actions: [{ id: "cancelPick", label: "Cancel" }] };
const mutedNote: Note = { text: "You're muted.", actions: [{ id: "unmute", label: "Unmute" }, { id: "mutedDone", label: "Dismiss" }] };
const status = (text: string, tone: LampTone, dismissed?: string): Note | undefined =>
  dismissed === text ? undefined : { text, tone, status: true, actions: [{ id: "dismiss", label: "Dismiss" }] };

export function hostNote(p: PairView, n: NoteInputs): Note | undefined {
  const live = p.state === "live";
  const turn = personOf(p, p.sharer);
  if (n.error) return { text: n.error, alert: true };
  if (p.pickingWindow && p.sharing) return pickingNote;
  if (p.talkingMuted) return mutedNote;
  const controller = personOf(p, p.control);
  if (controller && p.controlOf === undefined) return controlNote(controller.name);
  const owner = personOf(p, p.controlOf);
  if (p.control === 0 && owner) return { text: `You have control of ${owner.name}'s screen. When ${firstName(owner.name)} moves their mouse, it goes back to them.` };
  if (n.askedNote) return { text: n.askedNote };
  if (turn && p.drawing) return { text: `Drawing. Everyone sees your marks on ${firstName(turn.name)}'s screen; each fades after a few seconds.` };
  if (!turn) { const marks = marksNote(p); if (marks) return marks; }
  if (turn) return { text: `${turn.name} is sharing their screen.`, actions: [{ id: "shareBack", label: "Share my screen" }] };
  if (p.picking) return { text: "Getting your screen ready to share…" };
  if (p.noScreen && !hostShares(p)) return { text: "No screen shared yet.", actions: [{ id: "shareAgain", label: "Choose a screen again" }] };
  if (p.waiting.length) return { text: `${p.waiting[0].name} asked to join. Open Rova to let them in.` };
  const asker = p.people.find((x) => x.asksControl && p.control !== x.id);
  if (asker) return { text: p.sharing ? `${asker.name} asks for control. Give it to ${firstName(asker.name)} in Rova.` : `${asker.name} asks for control. Share your screen to give it.` };
  const sharer = p.people.find((x) => x.asksShare && p.sharer !== x.id);
  if (sharer) return { text: `${sharer.name} asks to share their screen.`, actions: [{ id: "letShare", label: `Let ${firstName(sharer.name)} share`, peer: sharer.id }] };
  const failed = p.people.find((x) => x.link === "failed");
  if (failed) return { text: `${failed.name} can't connect. Open Rova for what to do.` };
  if (n.missingDevice) return { text: n.missingDevice };
  if (live && p.helper)
    return p.sharing ? status("Sharing your screen. Everyone in the call sees it.", "shared", n.dismissed) : status("Voice only. Your screen isn't shared.", "running", n.dismissed);
  return undefined;
}

export function guestNote(p: PairView, n: NoteInputs): Note | undefined {
  const mine = p.sharer === p.you;
  const hf = hostFirst(p);
  if (n.error) return { text: n.error, alert: true };
  if (p.pickingWindow && mine && p.sharing) return pickingNote;
  if (p.talkingMuted) return mutedNote;
  const controller = personOf(p, p.control);
  if (p.controlOf !== undefined && p.controlOf === p.you && controller) return controlNote(controller.name);
  if (n.askedNote) return { text: n.askedNote };
  if (mine) { const marks = marksNote(p); if (marks) return marks; }
  if (!mine && p.drawing) {
    const owner = personOf(p, p.sharer) ?? personOf(p, 0);
    return { text: `Drawing. Everyone sees your marks on ${owner ? `${firstName(owner.name)}'s` : "the shared"} screen; each fades after a few seconds.` };
  }
  if (mine && p.picking) return { text: "Getting your screen ready to share…" };
  if (mine) return status("You're sharing your screen.", "shared", n.dismissed);
  if (p.noScreen) return { text: "No screen shared yet." };
  if (p.askedShare) return { text: `Asked ${hf} to share your screen.` };
  if (n.missingDevice) return { text: n.missingDevice };
  if (p.control !== undefined && p.control === p.you) {
    const owner = personOf(p, p.controlOf) ?? personOf(p, 0);
    return { text: `You have control. When ${owner ? firstName(owner.name) : "the host"} moves their mouse, it goes back to them.` };
  }
  if (n.askedControl) return { text: `Asked ${hf} for control.` };
  return undefined;
}

export interface FaceInfo { key: string; name: string; picture?: string; self: boolean; on: boolean; muted: boolean; cameraOff: boolean; speaking: boolean; note?: string; person?: PairPerson }

export function faces(p: PairView): FaceInfo[] {
  const self: FaceInfo = {
    key: "you", name: p.name, picture: p.avatar, self: true, on: true, muted: !!p.muted, cameraOff: !p.camera, speaking: !!p.speaking,
    note: sharingMine(p) ? "sharing" : p.control !== undefined && p.control === p.you ? "has control" : undefined,
  };
  const others = p.people.map((x): FaceInfo => ({
    key: `p${x.id}`, name: x.name, picture: x.avatar, self: false, on: connected(x), muted: !!x.muted, cameraOff: !x.camera, speaking: !!x.speaking, person: x,
    note: p.sharer === x.id ? "sharing" : p.control === x.id ? "has control" : x.link === "failed" ? "can't connect" : p.role === "guest" && x.id === 0 ? "host" : undefined,
  }));
  return p.role === "host" ? [self, ...others] : [...others, self];
}

export function spoken(f: FaceInfo): string {
  return [f.self ? `${f.name} (you)` : f.name, f.note, f.speaking && "speaking", f.muted && "muted", f.cameraOff && "camera off"].filter(Boolean).join(", ");
}

export interface BarTitle { lamp: LampTone; title: string; detail?: string }
export function guestTitle(p: PairView, clockText: string | undefined, error?: string): BarTitle & { note?: string } {
  if (p.state !== "in") {
    const lamp: LampTone = p.state === "failed" ? "failed" : p.state === "ended" ? "stopped" : "starting";
    const title = p.state === "failed" ? "Can't join" : p.state === "ended" ? "Call ended" : p.state === "waiting" ? "Waiting to join" : "Joining";
    const detail = p.state === "waiting" ? "The host lets you in" : p.state === "connecting" ? "Reaching the host…" : undefined;
    return { lamp, title, detail, note: error ?? p.message };
  }
  const host = personOf(p, 0);
  const turn = personOf(p, p.sharer);
  const title = p.sharer === p.you ? "Sharing your screen" : turn ? `${turn.name}'s screen` : host ? `${host.name}'s screen` : "Pairing";
  return { lamp: host?.link === "failed" ? "failed" : "shared", title, detail: clockText };
}
