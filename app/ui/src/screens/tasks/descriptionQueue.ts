// Description saves that failed, tried again after a while, and the texts kept for the next opening:
// those an agent's edit got in the way of, or that could not be saved at all. It lives for the page,
// so a save made just before the pane closed still lands.
import { isStale } from "../../client/state";
import type { Task } from "../../client/generated/records";

export const RETRY_DELAYS_MS = [3_000, 10_000, 30_000] as const;

export interface Versioned { text: string; ifUpdatedMs: number }
export interface WaitingListener { saved: (task: Task) => void; gaveUp: () => void; stale: () => void }
interface QueueClient {
  updateTask: (list: string, id: string, patch: Record<string, unknown>) => Promise<unknown>;
  reportError: (message: string) => void;
}
interface Entry extends Versioned { client: QueueClient; title: string; tries: number; timer?: ReturnType<typeof setTimeout>; sending: boolean; taken: boolean; newer: boolean }

const waiting = new Map<string, Entry>();
const held = new Map<string, Versioned>();
const listeners = new Map<string, Set<WaitingListener>>();
const newest = new Map<string, number>();
let stamps = 0;

const key = (list: string, id: string) => `${list}/${id}`;
const named = (title: string) => (title.trim() ? `“${title.trim()}”` : "a task");
const each = (k: string, run: (l: WaitingListener) => void) => listeners.get(k)?.forEach(run);

export function saveStamp(list: string, id: string): number {
  newest.set(key(list, id), ++stamps);
  return stamps;
}

// A description saves whole, so only the newest text waits; a failure older than the task's
// newest save is dropped, as that save carries newer text.
export function retryDescription(client: QueueClient, list: string, id: string, text: Versioned, title: string, stamp: number): void {
  const k = key(list, id);
  if (stamp < (newest.get(k) ?? 0)) return;
  const entry = waiting.get(k);
  if (entry) {
    Object.assign(entry, text, { client, title });
    if (entry.sending) entry.newer = true;
  } else {
    waiting.set(k, { ...text, client, title, tries: 0, sending: false, taken: false, newer: false });
  }
  schedule(list, id);
}

function schedule(list: string, id: string): void {
  const entry = waiting.get(key(list, id));
  if (!entry || entry.timer || entry.sending) return;
  entry.timer = setTimeout(() => void attempt(list, id, entry), RETRY_DELAYS_MS[Math.min(entry.tries, RETRY_DELAYS_MS.length - 1)]);
}

async function attempt(list: string, id: string, entry: Entry): Promise<void> {
  const k = key(list, id);
  entry.timer = undefined;
  entry.sending = true;
  const sent = { text: entry.text, ifUpdatedMs: entry.ifUpdatedMs };
  let answer: { task?: Task; error?: unknown };
  try {
    answer = { task: (await entry.client.updateTask(list, id, { notes: sent.text, ifUpdatedMs: sent.ifUpdatedMs })) as Task };
  } catch (error) {
    answer = { error };
  }
  entry.sending = false;
  if (entry.newer && !entry.taken) {
    entry.newer = false;
    entry.tries = 0;
    return schedule(list, id);
  }
  if (answer.task || entry.taken) {
    waiting.delete(k);
    if (answer.task) each(k, (l) => l.saved(answer.task as Task));
    return;
  }
  if (isStale(answer.error)) {
    waiting.delete(k);
    if (listeners.get(k)?.size) return each(k, (l) => l.stale());
    held.set(k, sent);
    entry.client.reportError(`Couldn't save the description of ${named(entry.title)}: it changed while you were editing. Open the task to choose what to keep.`);
    return;
  }
  entry.tries += 1;
  if (entry.tries < RETRY_DELAYS_MS.length) return schedule(list, id);
  waiting.delete(k);
  entry.client.reportError(`Couldn't save the description of ${named(entry.title)}. Open the task and try again.`);
  // An open pane keeps the text in its editor; otherwise the next opening offers it back.
  if (listeners.get(k)?.size) return each(k, (l) => l.gaveUp());
  held.set(k, sent);
}

// The pane's next save takes the waiting text over; a retry already on its way counts no more.
export function takeWaiting(list: string, id: string): Versioned | undefined {
  const k = key(list, id);
  const entry = waiting.get(k);
  if (!entry) return undefined;
  clearTimeout(entry.timer);
  entry.timer = undefined;
  if (entry.sending) entry.taken = true;
  else waiting.delete(k);
  return { text: entry.text, ifUpdatedMs: entry.ifUpdatedMs };
}

export const hasWaiting = (list: string, id: string): boolean => {
  const entry = waiting.get(key(list, id));
  return !!entry && !entry.taken;
};

export function onWaiting(list: string, id: string, listener: WaitingListener): () => void {
  const k = key(list, id);
  const set = listeners.get(k) ?? new Set();
  listeners.set(k, set.add(listener));
  return () => {
    set.delete(listener);
    if (!set.size) listeners.delete(k);
  };
}

// Held texts are never sent from here: only an opening pane takes them back.
export const holdDescription = (list: string, id: string, text: Versioned): void => void held.set(key(list, id), text);
export const peekHeld = (list: string, id: string): Versioned | undefined => held.get(key(list, id));
export function takeHeld(list: string, id: string): Versioned | undefined {
  const text = held.get(key(list, id));
  held.delete(key(list, id));
  return text;
}
