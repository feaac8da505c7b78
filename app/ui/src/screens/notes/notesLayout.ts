// The notes screen's layout, remembered in the page's storage; each member is checked by itself so
// one odd value doesn't cost the others.
export type NotesMode = "edit" | "split" | "preview";
export type NotesSort = "updated" | "created" | "title";
export interface NotesLayout {
  list: number;
  listHidden: boolean;
  mode: NotesMode;
  details: { split: boolean; preview: boolean };
  split: number;
  sort: NotesSort;
}

export const LAYOUT_KEY = "wyvel.notes.layout";
// Where the mode was kept before the layout held it.
const OLD_MODE_KEY = "wyvel:notes-mode";
export const LIST_PX = { min: 220, max: 480, reset: 280 };
export const SPLIT_SHARE = { min: 0.25, max: 0.75, reset: 0.5 };
export const SPLIT_MIN = 640;
export const RAIL_PX = 264;
export const RAIL_FITS = { split: 960, preview: 720 };

export const within = (v: unknown, b: { min: number; max: number; reset: number }) =>
  typeof v === "number" && Number.isFinite(v) ? Math.min(b.max, Math.max(b.min, v)) : b.reset;
const oneOf = <T extends string>(v: unknown, all: readonly T[], fallback: T): T => (all.includes(v as T) ? (v as T) : fallback);
const flag = (v: unknown, fallback: boolean) => (typeof v === "boolean" ? v : fallback);

let visit: NotesLayout | undefined;

export function readLayout(): NotesLayout {
  if (visit) return visit;
  let raw: Record<string, unknown> = {};
  let oldMode: string | null = null;
  try {
    const v = JSON.parse(localStorage.getItem(LAYOUT_KEY) ?? "{}") as unknown;
    if (v && typeof v === "object" && !Array.isArray(v)) raw = v as Record<string, unknown>;
    oldMode = localStorage.getItem(OLD_MODE_KEY);
  } catch { /* defaults */ }
  const details = raw.details && typeof raw.details === "object" ? (raw.details as Record<string, unknown>) : {};
  const modes = ["edit", "split", "preview"] as const;
  return {
    list: within(raw.list, LIST_PX),
    listHidden: flag(raw.listHidden, false),
    mode: oneOf(raw.mode, modes, oneOf(oldMode, modes, "split")),
    details: { split: flag(details.split, false), preview: flag(details.preview, true) },
    split: within(raw.split, SPLIT_SHARE),
    sort: oneOf(raw.sort, ["updated", "created", "title"] as const, "updated"),
  };
}

// The whole object is written each time; storage that refuses keeps it for this visit only.
export function keepLayout(patch: Partial<NotesLayout>): NotesLayout {
  const next = { ...readLayout(), ...patch };
  try {
    localStorage.setItem(LAYOUT_KEY, JSON.stringify(next));
    visit = undefined;
  } catch {
    visit = next;
  }
  return next;
}
