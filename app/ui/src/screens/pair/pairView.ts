// How every view reads the call record: its states, the facts derived from it, the sentences
// several views share, and the invite link's form.
import type { LampTone } from "../../controls/lampTone";

export type AskFor = "mic" | "camera" | "screen" | "control";
export type Link = "connecting" | "direct" | "relayed" | "failed";

export interface PairPerson {
  id: number; name: string; avatar?: string; link: Link;
  muted?: boolean; camera?: boolean; speaking?: boolean; away?: boolean; browser?: boolean;
  asksControl?: boolean; asksShare?: boolean; asked?: AskFor[];
}
export interface PairKnock { id: number; name: string }
export interface PairAsk { from: number; what: AskFor; untilMs: number }
export interface PairTerminal { id: string; run?: number; site: string; title: string; cols: number; rows: number; keys?: number }
export interface PairDevice { id: string; name: string }
export interface PairDevices { microphones: PairDevice[]; cameras: PairDevice[]; defaultMicrophone?: string | null; defaultCamera?: string | null }

export interface PairView {
  role: "host" | "guest";
  state: string;
  message?: string;
  call?: number | string;
  you?: number;
  name: string;
  avatar?: string;
  muted?: boolean; camera?: boolean; speaking?: boolean;
  invite?: string;
  people: PairPerson[];
  waiting: PairKnock[];
  control?: number;
  controlOf?: number;
  sharer?: number;
  sharing?: boolean; hostSharing?: boolean; picking?: boolean; pickingWindow?: boolean; noScreen?: boolean;
  helper?: boolean; relay?: boolean;
  site?: string;
  terminal?: PairTerminal;
  askedShare?: boolean; drawing?: boolean;
  marking?: number[];
  asks?: PairAsk[];
  devices?: PairDevices;
  microphone?: PairDevice; cameraDevice?: PairDevice;
  cameraLayout?: "row" | "column" | "grid";
  hideOwnCamera?: boolean; talkingMuted?: boolean;
}

export const MAX_PEOPLE = 4;
// The domain the daemon's quick tunnels answer under; invites live on one of its hosts.
export const QUICK_TUNNEL_DOMAIN = "trycloudflare.com";

// The record as the daemon sent it, with the lists every view walks always present.
export function pairOf(raw: unknown): PairView | undefined {
  if (!raw || typeof raw !== "object") return undefined;
  const r = raw as Record<string, unknown>;
  if (r.role !== "host" && r.role !== "guest") return undefined;
  return {
    ...(r as unknown as PairView),
    state: typeof r.state === "string" ? r.state : "connecting",
    name: typeof r.name === "string" ? r.name : "",
    people: Array.isArray(r.people) ? (r.people as PairPerson[]) : [],
    waiting: Array.isArray(r.waiting) ? (r.waiting as PairKnock[]) : [],
  };
}

export const underway = (p: PairView | undefined): boolean => !!p && (p.role === "host" ? p.state === "live" : p.state === "in");
// A record that ended still holds its place until it is closed.
export const callGoing = (p: PairView | undefined): boolean => !!p && p.state !== "ended" && p.state !== "failed";

export function clock(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

export function seatsLeft(p: PairView): string {
  const left = MAX_PEOPLE - 1 - p.people.length - p.waiting.length;
  if (left <= 0) return "Full: four people";
  return `Room for ${left} more`;
}

export const connected = (x: PairPerson): boolean => x.link === "direct" || x.link === "relayed";

export function firstName(name: string): string {
  const word = name.trim().split(/\s+/)[0];
  return word ? word : name;
}

export function initials(name: string): string {
  const words = name.trim().split(/\s+/).map((w) => w.replace(/^[^\p{L}\p{N}]+/u, "")).filter(Boolean);
  if (!words.length) return "?";
  const first = [...words[0]][0];
  const last = words.length > 1 ? [...words[words.length - 1]][0] : "";
  return (first + last).toUpperCase();
}

export const joinAnd = (names: string[]): string => names.join(" and ");
export function orList(items: string[]): string {
  if (items.length <= 1) return items[0] ?? "";
  return `${items.slice(0, -1).join(", ")} or ${items[items.length - 1]}`;
}

const guestShares = (p: PairView): boolean => typeof p.sharer === "number";

export function personStatus(p: PairView, x: PairPerson): { tone: LampTone; text: string } {
  if (x.away) return { tone: "starting", text: "Reconnecting…" };
  if (x.link === "failed") return { tone: "failed", text: "Can't connect" };
  if (x.link === "connecting") return { tone: "starting", text: "Connecting…" };
  if (p.control === x.id) return { tone: "shared", text: "Has control" };
  if (p.sharer === x.id) return { tone: "shared", text: "Sharing their screen" };
  if (x.id === 0) return { tone: "shared", text: guestShares(p) ? "Watching" : "Sharing" };
  if (p.role === "host" && !guestShares(p) && !p.sharing) return { tone: "shared", text: "In the call" };
  return { tone: "shared", text: "Watching" };
}

export function failMessage(x: PairPerson, relay: boolean): string {
  return relay
    ? `Couldn't connect to ${x.name}, even through the relay. Ask them to try another network, then let them in again.`
    : `Couldn't connect to ${x.name} directly. One of your networks blocks direct calls. Add a TURN key to relay calls through your Cloudflare account.`;
}

export function connectionNote(p: PairView): string {
  if (!p.people.length) return "Waiting for someone to join";
  const names = (link: Link) => joinAnd(p.people.filter((x) => x.link === link).map((x) => firstName(x.name)));
  const [direct, relayed, connecting, failed] = (["direct", "relayed", "connecting", "failed"] as Link[]).map(names);
  if (!connecting && !failed) {
    if (!relayed) return "Direct to everyone, encrypted";
    if (!direct) return "Relayed to everyone, encrypted";
    return `Direct to ${direct}, relayed to ${relayed}. All encrypted.`;
  }
  return [direct && `Direct to ${direct}.`, relayed && `Relayed to ${relayed}.`, connecting && `Connecting to ${connecting}…`, failed && `${failed} can't connect.`]
    .filter(Boolean).join(" ");
}

export const hostShares = (p: PairView): boolean => !guestShares(p) && (!!p.hostSharing || !!p.sharing);
export const sharingMine = (p: PairView): boolean => !!p.sharing && (p.role === "host" ? !guestShares(p) : p.sharer === p.you);
export const shares = (p: PairView, x: PairPerson): boolean => (guestShares(p) ? p.sharer === x.id : x.id === 0 && !p.noScreen);

const capital = (s: string) => (s ? s[0].toUpperCase() + s.slice(1) : s);

export function describe(p: PairView, x: PairPerson): string {
  const parts = [
    p.role === "guest" && x.id === 0 && "host",
    shares(p, x) && "sharing their screen",
    p.control === x.id && "has control",
    x.link === "failed" && "can't connect",
    x.speaking && "speaking",
    x.muted && "muted",
    !x.camera && "camera off",
  ].filter((v): v is string => typeof v === "string");
  return parts.length ? capital(parts.join(", ")) : "Listening";
}

export interface AskItem { what: AskFor; label: string }
export function askItems(p: PairView, x: PairPerson): AskItem[] {
  const out: AskItem[] = [];
  if (x.muted) out.push({ what: "mic", label: "Ask to unmute" });
  if (x.browser) return out;
  if (!x.camera) out.push({ what: "camera", label: "Ask to turn on camera" });
  if (!shares(p, x)) out.push({ what: "screen", label: "Ask to share screen" });
  else if (p.control !== p.you) out.push({ what: "control", label: "Ask for control" });
  return out;
}

export const canGive = (p: PairView, x: PairPerson): boolean => sharingMine(p) && !x.browser && !x.away && connected(x) && p.control !== x.id;

export function askedText(first: string, what: AskFor): string {
  switch (what) {
    case "mic": return `Asked ${first} to unmute.`;
    case "camera": return `Asked ${first} to turn on their camera.`;
    case "screen": return `Asked ${first} to share their screen.`;
    case "control": return `Asked ${first} for control.`;
  }
}

export function askWords(name: string, what: AskFor): [string, string] {
  switch (what) {
    case "mic": return [`${name} asks you to unmute.`, "Unmute"];
    case "camera": return [`${name} asks you to turn on your camera.`, "Turn on camera"];
    case "screen": return [`${name} asks you to share your screen.`, "Share screen"];
    case "control": return [`${name} asks for control of your screen.`, "Give control"];
  }
}

const APP_NAMES: Record<string, string> = {
  "1Password.exe": "1Password", "Bitwarden.exe": "Bitwarden", "KeePassXC.exe": "KeePassXC",
  "com.apple.keychainaccess": "Keychain Access", "com.apple.systempreferences": "System Settings", "com.apple.Passwords": "Passwords",
  "com.1password.1password": "1Password", "com.bitwarden.desktop": "Bitwarden", "com.apple.Terminal": "Terminal",
};
export const appName = (entry: string): string => APP_NAMES[entry] ?? entry;
export const forPlatform = (entry: string): "windows" | "macos" => (/\.exe$/i.test(entry) ? "windows" : "macos");

export interface Invite { link: string; host: string }
export const NOT_AN_INVITE = `This isn't a Quenlo pairing invite. Invites look like https://{name}.${QUICK_TUNNEL_DOMAIN}/#… Ask the host to copy theirs again.`;

export function parseInvite(text: string, domain = QUICK_TUNNEL_DOMAIN): Invite | undefined {
  const link = text.trim();
  const escaped = domain.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const m = new RegExp(`^https://([a-z0-9-]+\\.${escaped})/?#[0-9a-f]{32}$`, "i").exec(link);
  return m ? { link, host: m[1].toLowerCase() } : undefined;
}

// The person whose first name stands for the host in sentences, or "the host".
export function hostFirst(p: PairView): string {
  const host = p.people.find((x) => x.id === 0);
  return host ? firstName(host.name) : "the host";
}
export const personOf = (p: PairView, id: number | undefined): PairPerson | undefined => (id === undefined ? undefined : p.people.find((x) => x.id === id));

// The connected device a stored choice means: same id and name, else the same name (plugged in
// again, it may get a new id), else the same id; none means the system's default.
export function chooseDevice(list: PairDevice[], chosen: PairDevice | undefined | null): PairDevice | undefined {
  if (!chosen) return undefined;
  return list.find((d) => d.id === chosen.id && d.name === chosen.name) ?? list.find((d) => d.name === chosen.name) ?? list.find((d) => d.id === chosen.id);
}

export function missingDeviceNote(p: PairView): string | undefined {
  const d = p.devices;
  if (!d || !p.helper) return undefined;
  const rows: [PairDevice[], PairDevice | undefined, string | null | undefined, boolean][] = [
    [d.microphones ?? [], p.microphone, d.defaultMicrophone, true],
    [d.cameras ?? [], p.cameraDevice, d.defaultCamera, !!p.camera],
  ];
  for (const [list, chosen, fallback, applies] of rows)
    if (applies && chosen && !chooseDevice(list, chosen))
      return `${chosen.name} isn't connected, so the call uses ${fallback ?? "the system's default"}. Plug it in to switch back.`;
  return undefined;
}
