// Note saves that failed, tried again after a while. It lives for the page, so changes made just
// before the note closed still land.
import { RETRY_DELAYS_MS } from "../tasks/descriptionQueue";
import { linksNotice, type NoteDetail } from "./notes";

export interface NotePatch { title?: string; body?: string }
export interface SaveListener { saved: (note: NoteDetail) => void; gaveUp: (patch: NotePatch) => void }
interface QueueClient {
  updateNote: (id: string, patch: Record<string, unknown>) => Promise<unknown>;
  reportError: (message: string) => void;
  reportNotice: (message: string) => void;
}
type Field = keyof NotePatch;
interface Entry { client: QueueClient; patch: NotePatch; stamps: Partial<Record<Field, number>>; title: string; tries: number; timer?: ReturnType<typeof setTimeout>; sending?: NotePatch; taken: boolean }

const waiting = new Map<string, Entry>();
const listeners = new Map<string, Set<SaveListener>>();
let stamps = 0;

const named = (title: string) => (title.trim() ? `“${title.trim()}”` : "a note");
const each = (id: string, run: (l: SaveListener) => void) => listeners.get(id)?.forEach(run);
const empty = (p: NotePatch) => p.title === undefined && p.body === undefined;

export const saveStamp = (): number => ++stamps;

// Of two values for a field, the one changed later wins.
function join(entry: Entry, patch: NotePatch, stamp: number): void {
  for (const f of ["title", "body"] as const) {
    if (patch[f] === undefined || (entry.stamps[f] ?? 0) > stamp) continue;
    entry.patch[f] = patch[f];
    entry.stamps[f] = stamp;
  }
}

export function retrySave(client: QueueClient, id: string, patch: NotePatch, title: string, stamp: number): void {
  if (empty(patch)) return;
  let entry = waiting.get(id);
  if (!entry) {
    entry = { client, patch: {}, stamps: {}, title, tries: 0, taken: false };
    waiting.set(id, entry);
  }
  entry.client = client;
  join(entry, patch, stamp);
  if (patch.title !== undefined) entry.title = patch.title;
  else if (title) entry.title = title;
  schedule(id, entry);
}

function schedule(id: string, entry: Entry): void {
  if (entry.timer || entry.sending) return;
  entry.timer = setTimeout(() => void attempt(id, entry), RETRY_DELAYS_MS[Math.min(entry.tries, RETRY_DELAYS_MS.length - 1)]);
}

async function attempt(id: string, entry: Entry): Promise<void> {
  entry.timer = undefined;
  const patch = entry.patch;
  if (empty(patch)) return void waiting.delete(id);
  const stampsSent = entry.stamps;
  entry.patch = {};
  entry.stamps = {};
  entry.sending = patch;
  entry.taken = false;
  try {
    const note = (await entry.client.updateNote(id, { ...patch })) as NoteDetail;
    entry.sending = undefined;
    if (empty(entry.patch)) waiting.delete(id);
    else { entry.tries = 0; schedule(id, entry); }
    const notice = linksNotice(note);
    if (notice) entry.client.reportNotice(notice);
    each(id, (l) => l.saved(note));
  } catch {
    entry.sending = undefined;
    if (entry.taken) {
      if (empty(entry.patch)) waiting.delete(id);
      else schedule(id, entry);
      return;
    }
    for (const f of ["title", "body"] as const) if (patch[f] !== undefined) join(entry, { [f]: patch[f] }, stampsSent[f] ?? 0);
    entry.tries += 1;
    if (entry.tries < RETRY_DELAYS_MS.length) return schedule(id, entry);
    waiting.delete(id);
    entry.client.reportError(`Couldn't save your changes to ${named(entry.title)}. Open the note and try again.`);
    each(id, (l) => l.gaveUp(entry.patch));
  }
}

// The open note takes what waits (and what is on its way) into its own next save.
export function takeWaiting(id: string): NotePatch {
  const entry = waiting.get(id);
  if (!entry) return {};
  clearTimeout(entry.timer);
  entry.timer = undefined;
  const patch = { ...entry.sending, ...entry.patch };
  entry.patch = {};
  entry.stamps = {};
  if (entry.sending) entry.taken = true;
  else waiting.delete(id);
  return patch;
}

export const hasWaiting = (id: string): boolean => {
  const e = waiting.get(id);
  return !!e && (!empty(e.patch) || !!e.sending);
};

export function onWaiting(id: string, listener: SaveListener): () => void {
  const set = listeners.get(id) ?? new Set<SaveListener>();
  set.add(listener);
  listeners.set(id, set);
  return () => {
    set.delete(listener);
    if (!set.size) listeners.delete(id);
  };
}
