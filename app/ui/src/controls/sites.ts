import type { Site } from "../client/state";
import type { LampTone } from "./lampTone";
import type { ComboOption } from "./picker";

const STATES: LampTone[] = ["running", "starting", "stopped", "failed"];

// Shared while its share is live, else its process state.
export function siteLamp(site: Site): LampTone {
  if (site.share?.state === "live") return "shared";
  return STATES.includes(site.state as LampTone) ? (site.state as LampTone) : "stopped";
}

export const siteOption = (site: Site): ComboOption => ({ value: site.id, label: site.domain, hint: site.framework, lamp: siteLamp(site), mono: true });

// Nothing answers on a silent site's port: stopped with an error; such a site offers no Start.
export const portSilent = (site: Site): boolean => site.state === "stopped" && !!site.error;

export const TILE_TINTS = ["blue", "cyan", "amber", "deep", "ink"] as const;
export function tileTint(framework: string): (typeof TILE_TINTS)[number] {
  let h = 0;
  for (let i = 0; i < framework.length; i++) h = (Math.imul(h, 31) + framework.charCodeAt(i)) >>> 0;
  return TILE_TINTS[h % 5];
}

export function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (!words.length) return "?";
  const first = [...words[0]][0] ?? "";
  const last = words.length > 1 ? [...words[words.length - 1]][0] ?? "" : "";
  return (first + last).toUpperCase();
}
