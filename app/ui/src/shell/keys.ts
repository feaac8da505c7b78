import { isMac } from "../platform";

interface Mods { ctrlKey: boolean; metaKey: boolean }
// The platform's shortcut modifier is held and the other one is not.
export const withMod = (e: Mods, mac = isMac): boolean => (mac ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey);

const WORDS: Record<string, string> = { "↩": "Enter", "←": "Left", "→": "Right", "↓": "Down" };

export function shortcut(key: string, { shift = false, alt = false } = {}, mac = isMac): string {
  if (mac) return `${alt ? "⌥" : ""}${shift ? "⇧" : ""}⌘${key}`;
  return ["Ctrl", alt && "Alt", shift && "Shift", WORDS[key] ?? key].filter(Boolean).join("+");
}

export const keyName = (key: string, mac = isMac): string => (key === "↩" ? (mac ? "Return" : "Enter") : key);
