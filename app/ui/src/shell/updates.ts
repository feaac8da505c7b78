// The app's update status, shared by everyone who shows it, and the reader of release notes.
import { useSyncExternalStore } from "react";
import type { WyvelClient } from "../client/operations";
import { useClient, useWyvel } from "../client/react";
import type { UpdateStatus } from "../client/state";

export interface UpdateStore { get(): UpdateStatus | undefined; subscribe(l: () => void): () => void; set(s: UpdateStatus): void }

const stores = new WeakMap<WyvelClient, UpdateStore>();
export function updateStore(client: WyvelClient): UpdateStore {
  let store = stores.get(client);
  if (store) return store;
  let status: UpdateStatus | undefined;
  let started = false;
  let heard = false;
  const listeners = new Set<() => void>();
  const set = (s: UpdateStatus) => {
    status = s;
    listeners.forEach((l) => l());
  };
  store = {
    get: () => status,
    set,
    subscribe(l) {
      listeners.add(l);
      if (!started) {
        started = true;
        client.onUpdateStatus((s) => {
          heard = true;
          set(s);
        });
        // A check that answered first is newer than what this asks.
        client.updateStatus().then((s) => !heard && set(s), () => {});
      }
      return () => listeners.delete(l);
    },
  };
  stores.set(client, store);
  return store;
}

export function useUpdateStatus(): UpdateStatus | undefined {
  const s = updateStore(useClient());
  return useSyncExternalStore(s.subscribe, s.get);
}

export function useCallWouldEnd(): boolean {
  const pair = useWyvel((s) => s.pair);
  return !!pair && pair.state !== "ended" && pair.state !== "failed";
}

export function useRestartNote(): string | undefined {
  const pair = useWyvel((s) => s.pair);
  const live = useCallWouldEnd();
  if (!live) return undefined;
  return pair?.role === "guest" ? "Restarting leaves the call." : "Restarting ends the call.";
}

export type NoteBlock = { kind: "heading"; text: string } | { kind: "list"; items: { text: string; children: string[] }[] } | { kind: "paragraph"; text: string };
const SECTIONS = ["added", "changed", "deprecated", "fixed", "removed", "security"];

export function plainText(text: string): string {
  return text
    .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/\*\*(.+?)\*\*|__(.+?)__/g, (_m, a, b) => a ?? b)
    .replace(/\*(.+?)\*/g, "$1")
    .replace(/`/g, "")
    .trim();
}

export function parseNotes(text: string): NoteBlock[] {
  const out: NoteBlock[] = [];
  let list: Extract<NoteBlock, { kind: "list" }> | null = null;
  let para: Extract<NoteBlock, { kind: "paragraph" }> | null = null;
  for (const raw of text.replace(/\r\n?/g, "\n").split("\n")) {
    const line = raw.trimEnd();
    if (!line.trim()) {
      list = para = null;
      continue;
    }
    const nested = /^ {2,}[–•*-] (.*)$/.exec(line);
    if (nested) {
      para = null;
      if (list && list.items.length) list.items[list.items.length - 1].children.push(plainText(nested[1]));
      else out.push((list = { kind: "list", items: [{ text: plainText(nested[1]), children: [] }] }));
      continue;
    }
    const item = /^[•*-] (.*)$/.exec(line);
    if (item) {
      para = null;
      if (!list) out.push((list = { kind: "list", items: [] }));
      list.items.push({ text: plainText(item[1]), children: [] });
      continue;
    }
    const h = /^#{1,6} (.*)$/.exec(line);
    const bare = line.trim().replace(/:$/, "");
    if (h || SECTIONS.includes(bare.toLowerCase())) {
      list = para = null;
      out.push({ kind: "heading", text: plainText(h ? h[1] : bare) });
      continue;
    }
    list = null;
    if (para) para.text = `${para.text} ${plainText(line)}`;
    else out.push((para = { kind: "paragraph", text: plainText(line) }));
  }
  return out;
}
