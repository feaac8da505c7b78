// The list picker's pure parts: filtering and type-ahead.
import type { LampTone } from "./lampTone";

export interface ComboOption { value: string; label: string; hint?: string; lamp?: LampTone; mono?: boolean; disabled?: boolean }

export const SEARCH_AFTER = 8;
export const TYPE_AHEAD_MS = 700;

export function filterOptions<T extends { label: string; hint?: string }>(options: T[], query: string): T[] {
  const q = query.trim().toLowerCase();
  if (!q) return options;
  return options.filter((o) => o.label.toLowerCase().includes(q) || (o.hint ?? "").toLowerCase().includes(q));
}

// The option type-ahead lands on, or `active` when nothing starts with the typed text.
export function typeAhead(options: ComboOption[], active: number, typed: string): number {
  const t = typed.toLowerCase();
  const repeated = [...t].every((c) => c === t[0]);
  const needle = repeated ? t[0] : t;
  const from = repeated ? active + 1 : Math.max(active, 0);
  for (let k = 0; k < options.length; k++) {
    const i = (from + k) % options.length;
    const o = options[i];
    if (!o.disabled && o.label.toLowerCase().startsWith(needle)) return i;
  }
  return active;
}

// The next choosable option from `from` in direction `step`, staying put at the ends.
export function moveActive(options: ComboOption[], from: number, step: 1 | -1): number {
  for (let i = from + step; i >= 0 && i < options.length; i += step) if (!options[i].disabled) return i;
  return from;
}
export const firstChoosable = (options: ComboOption[]): number => options.findIndex((o) => !o.disabled);
export function lastChoosable(options: ComboOption[]): number {
  for (let i = options.length - 1; i >= 0; i--) if (!options[i].disabled) return i;
  return -1;
}
