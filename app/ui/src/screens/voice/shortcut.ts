// The dictation shortcut in the interface: its names and keycaps, the recorder that hears one
// from key events, which recordings are refused, and which system shortcuts they would collide
// with. Linux takes the Windows branch with its own name for the logo key, Super.
import { platform as pagePlatform, type Platform } from "../../platform";

export type ShortcutModifier = "control" | "alt" | "shift" | "meta";
export interface CustomKeys { modifiers: ShortcutModifier[]; key?: string }
export interface Shortcut { key: "fn" | "controlOption" | "ctrlWin" | "custom"; mode: "doubleTap" | "hold"; custom?: CustomKeys }

const ORDER: ShortcutModifier[] = ["control", "alt", "shift", "meta"];
const inOrder = (mods: Iterable<ShortcutModifier>): ShortcutModifier[] => {
  const set = new Set(mods);
  return ORDER.filter((m) => set.has(m));
};

const mac = (p: Platform) => p === "macos";
const logo = (p: Platform) => (p === "linux" ? "Super" : "Win");
const systemWho = (p: Platform) => (p === "linux" ? "Your desktop" : p === "windows" ? "Windows" : "macOS");

export function modifierWord(m: ShortcutModifier, p: Platform = pagePlatform): string {
  if (mac(p)) return { control: "⌃", alt: "⌥", shift: "⇧", meta: "⌘" }[m];
  return { control: "Ctrl", alt: "Alt", shift: "Shift", meta: logo(p) }[m];
}
const ctrlWords = (p: Platform) => (mac(p) ? "⌃, ⌥ or ⌘" : `Ctrl, Alt or ${logo(p)}`);

export function modifierOf(code: string): ShortcutModifier | undefined {
  const m = /^(Control|Alt|Shift|Meta|OS)(Left|Right)$/.exec(code);
  if (!m) return undefined;
  return ({ Control: "control", Alt: "alt", Shift: "shift", Meta: "meta", OS: "meta" } as const)[m[1] as "Control"];
}
// The older codes of the logo key count as Meta.
const normal = (code: string) => code.replace(/^OS(Left|Right)$/, "Meta$1");

const NAMED: Record<string, [string, string]> = {
  Space: ["Space", "Space"], Enter: ["Return", "Enter"], Tab: ["Tab", "Tab"], Backspace: ["Delete", "Backspace"],
  Delete: ["Forward Delete", "Delete"], Insert: ["Help", "Insert"], Home: ["Home", "Home"], End: ["End", "End"],
  PageUp: ["Page Up", "Page Up"], PageDown: ["Page Down", "Page Down"],
  ArrowLeft: ["←", "←"], ArrowRight: ["→", "→"], ArrowUp: ["↑", "↑"], ArrowDown: ["↓", "↓"],
  Minus: ["-", "-"], Equal: ["=", "="], BracketLeft: ["[", "["], BracketRight: ["]", "]"], Backslash: ["\\", "\\"],
  IntlBackslash: ["§", "\\"], Semicolon: [";", ";"], Quote: ["'", "'"], Comma: [",", ","], Period: [".", "."], Slash: ["/", "/"],
  Backquote: ["`", "`"], Escape: ["Esc", "Esc"], CapsLock: ["Caps Lock", "Caps Lock"], Pause: ["Pause", "Pause"],
  ScrollLock: ["Scroll Lock", "Scroll Lock"], PrintScreen: ["Print Screen", "Print Screen"], ContextMenu: ["Menu", "Menu"],
};

export function keyLabel(code: string, p: Platform = pagePlatform): string {
  const c = normal(code);
  const mod = modifierOf(c);
  if (mod) return `${c.endsWith("Left") ? "Left" : "Right"} ${modifierWord(mod, p)}`;
  const m = /^(?:Key|Digit)([A-Z0-9])$/.exec(c);
  if (m) return m[1];
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(c)) return c;
  const named = NAMED[c];
  return named ? named[mac(p) ? 0 : 1] : c;
}

export function customCaps(k: CustomKeys, p: Platform = pagePlatform): string[] {
  const caps = inOrder(k.modifiers).map((m) => modifierWord(m, p));
  if (k.key) caps.push(keyLabel(k.key, p));
  return caps;
}
export const customName = (k: CustomKeys, p: Platform = pagePlatform): string => customCaps(k, p).join(mac(p) ? "" : "+");

const recorded = (s: Shortcut): CustomKeys | undefined => (s.key === "custom" ? s.custom : undefined);

export function keyName(s: Shortcut, p: Platform = pagePlatform): string {
  const own = recorded(s);
  if (own) return customName(own, p);
  if (!mac(p) || s.key === "ctrlWin") return `Ctrl+${logo(p)}`;
  return s.key === "fn" ? "fn" : "Control-Option";
}

export function keyCaps(s: Shortcut, p: Platform = pagePlatform): string[] {
  const own = recorded(s);
  if (own) return customCaps(own, p);
  if (!mac(p) || s.key === "ctrlWin") return ["Ctrl", p === "linux" ? "Super" : "⊞ Win"];
  return s.key === "fn" ? ["fn"] : ["⌃ control", "⌥ option"];
}

// How long a shortcut test waits for the voice program to hear it.
export const TEST_MS = 10_000;

export function testNow(s: Shortcut, p: Platform = pagePlatform): [string, string] {
  const name = keyName(s, p);
  if (!mac(p) && s.key !== "custom") return [`Hold ${name} now`, `Heard it. ${name} works.`];
  if (s.mode === "hold") return [`Hold ${name} now`, `Heard it. Holding ${name} works.`];
  return [`Double-tap ${name} now`, `Heard it. Double-tap ${name} works.`];
}

const TYPING = new Set(["Space", "Enter", "Tab", "Backspace", "Delete", "Home", "End", "PageUp", "PageDown", "ArrowLeft", "ArrowRight",
  "ArrowUp", "ArrowDown", "Minus", "Equal", "BracketLeft", "BracketRight", "Backslash", "IntlBackslash", "Semicolon", "Quote", "Comma",
  "Period", "Slash", "Backquote"]);
const types = (code: string) => /^Key[A-Z]$/.test(code) || /^Digit[0-9]$/.test(code) || TYPING.has(code);

function heard(code: string, p: Platform): boolean {
  if (types(code) || modifierOf(code) || ["Escape", "CapsLock", "Insert"].includes(code)) return true;
  const f = /^F(\d+)$/.exec(code);
  if (f && Number(f[1]) >= 1 && Number(f[1]) <= 20) return true;
  if (mac(p)) return false;
  if (f && Number(f[1]) >= 21 && Number(f[1]) <= 24) return true;
  return ["Pause", "ScrollLock", "PrintScreen", "ContextMenu"].includes(code);
}

export function checkCustom(k: CustomKeys, p: Platform = pagePlatform): string | undefined {
  if (!k.key) return k.modifiers.length >= 2 ? undefined : "Press a key, or two modifiers together.";
  const key = normal(k.key);
  if (key === "Escape") return "Escape stops dictation, so it can't start it. Record another key.";
  if (key === "CapsLock") return "Caps Lock stays on when you press it. Record another key.";
  if (!heard(key, p)) return "Quenlo can't use that key. Record another.";
  if (modifierOf(key)) return k.modifiers.length ? "Record one modifier alone, or modifiers with a key." : undefined;
  const mods = inOrder(k.modifiers);
  if (types(key) && mods.every((m) => m === "shift")) return `Alone or with Shift, ${keyLabel(key, p)} types. Add ${ctrlWords(p)}.`;
  return undefined;
}

export interface Clash { title: string; text: string; keyboardSettings?: boolean }

// Rows as [modifiers, key code, what, apps?]; the logo key is Meta.
type Row = [ShortcutModifier[], string, string, boolean?];
const C: ShortcutModifier[] = ["control"], A: ShortcutModifier[] = ["alt"], W: ShortcutModifier[] = ["meta"];
const WINDOWS_ROWS: Row[] = [
  [W, "KeyD", "to show the desktop"], [W, "KeyE", "to open File Explorer"], [W, "KeyH", "for voice typing"], [W, "KeyL", "to lock the PC"],
  [W, "KeyR", "for Run"], [W, "KeyS", "for search"], [W, "KeyV", "for clipboard history"], [W, "KeyI", "for Settings"],
  [W, "KeyA", "for quick settings"], [W, "KeyN", "for notifications"], [W, "KeyX", "for the quick link menu"], [W, "KeyK", "to cast"],
  [W, "KeyP", "to choose a display"], [W, "KeyG", "for Game Bar"], [W, "KeyM", "to minimize every window"], [W, "Period", "for emoji"],
  [W, "Comma", "to peek at the desktop"], [W, "Tab", "for Task View"], [W, "Space", "to switch input languages"],
  [W, "ArrowLeft", "to snap windows"], [W, "ArrowRight", "to snap windows"], [W, "ArrowUp", "to maximize"], [W, "ArrowDown", "to minimize"],
  [["shift", "meta"], "KeyS", "for the Snipping Tool"], [["alt", "meta"], "KeyR", "to record the screen"],
  [["control", "meta"], "KeyD", "to add a desktop"], [["control", "meta"], "ArrowLeft", "to switch desktops"], [["control", "meta"], "ArrowRight", "to switch desktops"],
  [["control", "meta"], "F4", "to close a desktop"], [["control", "meta"], "Enter", "for Narrator"], [["control", "meta"], "KeyN", "for Narrator settings"],
  [["control", "meta"], "KeyO", "for the On-Screen Keyboard"], [["control", "meta"], "KeyC", "for color filters"], [["control", "meta"], "KeyS", "for speech recognition"],
  [A, "Tab", "to switch windows"], [A, "F4", "to close a window"], [A, "Space", "for the window menu"], [["control", "alt"], "Delete", "for the security screen"],
  [[], "PrintScreen", "for the Snipping Tool"],
  [C, "KeyC", "to copy", true], [C, "KeyV", "to paste", true], [C, "KeyX", "to cut", true], [C, "KeyZ", "to undo", true],
  [C, "KeyA", "to select all", true], [C, "KeyS", "to save", true],
];
const M: ShortcutModifier[] = ["meta"];
const MAC_ROWS: Row[] = [
  [M, "Space", "for Spotlight"], [["alt", "meta"], "Space", "to search in Finder"], [C, "Space", "to switch input sources"],
  [["control", "alt"], "Space", "to switch input sources"], [["control", "meta"], "Space", "for Emoji & Symbols"], [M, "Tab", "to switch apps"],
  [M, "Backquote", "to switch windows"], [["shift", "meta"], "Digit3", "for screenshots"], [["shift", "meta"], "Digit4", "for screenshots"],
  [["shift", "meta"], "Digit5", "for screenshots"], [["control", "meta"], "KeyQ", "to lock the screen"], [C, "ArrowUp", "for Mission Control"],
  [C, "ArrowDown", "to show an app's windows"], [C, "ArrowLeft", "to move between spaces"], [C, "ArrowRight", "to move between spaces"],
  [["alt", "meta"], "KeyD", "to show or hide the Dock"], [C, "F2", "to move to the menu bar"], [C, "F3", "to move to the Dock"],
  [[], "F11", "to show the desktop"], [["shift", "meta"], "Slash", "for the Help menu"],
  [["control", "meta"], "KeyF", "for full screen", true], [M, "KeyQ", "to quit", true], [M, "KeyW", "to close a window", true], [M, "KeyH", "to hide", true],
  [M, "KeyM", "to minimize", true], [M, "KeyC", "to copy", true], [M, "KeyV", "to paste", true], [M, "KeyX", "to cut", true], [M, "KeyZ", "to undo", true],
  [M, "KeyA", "to select all", true], [M, "KeyS", "to save", true], [M, "Comma", "for their settings", true],
];

const sameSet = (a: ShortcutModifier[], b: ShortcutModifier[]) => inOrder(a).join() === inOrder(b).join();

export function clashes(k: CustomKeys, mode: Shortcut["mode"], p: Platform = pagePlatform): Clash[] {
  if (checkCustom(k, p)) return [];
  const name = customName(k, p);
  const key = k.key ? normal(k.key) : undefined;
  if (key && !modifierOf(key)) {
    return (mac(p) ? MAC_ROWS : WINDOWS_ROWS)
      .filter(([mods, code]) => code === key && sameSet(mods, k.modifiers))
      .map(([, , what, apps]): Clash => apps
        ? { title: `Apps use ${name} ${what}.`, text: "Quenlo would keep it from them. Record another shortcut." }
        : mac(p)
          ? { title: `macOS uses ${name} ${what}.`, text: "Both would happen. Record another shortcut, or change macOS's in Keyboard settings.", keyboardSettings: true }
          : { title: `${systemWho(p)} uses ${name} ${what}.`, text: "Both would happen. Record another shortcut." });
  }
  const alone = key ? modifierOf(key) : undefined;
  if (!mac(p)) {
    if (alone === "meta")
      return p === "linux"
        ? [{ title: `Your desktop opens its overview with ${name}.`, text: "With this shortcut, that key alone won't open the overview. Record another shortcut." }]
        : [{ title: `Windows opens Start with ${name}.`, text: "With this shortcut, that key alone won't open Start. Record another shortcut." }];
    if (!key && sameSet(k.modifiers, ["control", "meta"])) return [{ title: `That's Quenlo's Ctrl+${logo(p)}.`, text: `Choose Hold Ctrl+${logo(p)} above instead.` }];
    if (alone === "alt") return [{ title: `Apps show their menu keys when you tap ${name}.`, text: "With this shortcut, a tap won't. Record another shortcut if you use it." }];
    return [];
  }
  if (mode === "doubleTap" && key && (alone === "control" || alone === "meta")) {
    const setting = alone === "control" ? "Press Control Key Twice"
      : key.endsWith("Right") ? "Press Right Command Key Twice or Press Either Command Key Twice" : "Press Left Command Key Twice or Press Either Command Key Twice";
    return [{ title: "macOS Dictation can use this too.", text: `If its shortcut is ${setting}, both start. Choose another shortcut there, or record a different one here.`, keyboardSettings: true }];
  }
  if (!key && sameSet(k.modifiers, ["control", "alt"])) return [{ title: "That's Quenlo's Control-Option.", text: "Choose Double-tap Control-Option above instead." }];
  return [];
}

export type Heard = "cancel" | CustomKeys | undefined;
export interface KeyFlags { ctrlKey: boolean; altKey: boolean; shiftKey: boolean; metaKey: boolean }

// Hears a recording from key events going down and up.
export class Recorder {
  private held = new Set<string>();
  private pressed: string[] = [];

  reset(): void {
    this.held.clear();
    this.pressed = [];
  }

  down(rawCode: string, flags: KeyFlags): Heard {
    const code = normal(rawCode);
    if (modifierOf(code)) {
      this.held.add(code);
      if (!this.pressed.includes(code)) this.pressed.push(code);
      return undefined;
    }
    const mods = new Set<ShortcutModifier>([...this.held].map((c) => modifierOf(c)!));
    if (flags.ctrlKey) mods.add("control");
    if (flags.altKey) mods.add("alt");
    if (flags.shiftKey) mods.add("shift");
    if (flags.metaKey) mods.add("meta");
    if (code === "Escape" && mods.size === 0) return "cancel";
    this.reset();
    return { modifiers: inOrder(mods), key: code };
  }

  up(rawCode: string): Heard {
    const code = normal(rawCode);
    if (!modifierOf(code)) return undefined;
    this.held.delete(code);
    if (this.held.size > 0 || this.pressed.length === 0) return undefined;
    const pressed = this.pressed;
    this.reset();
    if (pressed.length === 1) return { modifiers: [], key: pressed[0] };
    return { modifiers: inOrder(pressed.map((c) => modifierOf(c)!)) };
  }
}

export function recordingHint(p: Platform = pagePlatform): string {
  const lead = mac(p)
    ? "A key with ⌃, ⌥ or ⌘, a function key like F13, or one modifier on its own, like right ⌥."
    : `A key with ${ctrlWords(p)}, a function key like F13, or one modifier on its own, like right Alt.`;
  return `${lead} Escape cancels. Nothing is saved until you choose Use this shortcut.`;
}

export const LANGUAGES = ["en", "es", "fr", "de", "it", "pt", "nl", "pl", "sv", "da", "fi", "cs", "ro", "hu", "el", "bg", "uk", "ru", "tr", "ja", "ko", "zh", "hi", "ar"];
export function languageName(code: string): string {
  try {
    const name = new Intl.DisplayNames(["en"], { type: "language" }).of(code);
    return name && name !== code ? name : code;
  } catch {
    return code;
  }
}
