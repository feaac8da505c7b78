// A note's pictures as URLs made on this computer, kept for as long as the page: each is read from
// the daemon once, and a failed read may be tried again after a pause.
import { useEffect, useState } from "react";
import type { WyvelClient } from "../../client/operations";

const RETRY_MS = 10_000;
const urls = new Map<string, string>();
const asking = new Map<string, number>();
const waiting = new Set<() => void>();

export function keepImage(name: string, mime: string, data: string): string {
  try {
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    urls.set(name, URL.createObjectURL(new Blob([bytes], { type: mime })));
  } catch {
    urls.set(name, `data:${mime};base64,${data}`);
  }
  for (const f of waiting) f();
  return urls.get(name)!;
}

function ask(client: WyvelClient, name: string) {
  const last = asking.get(name);
  if (last !== undefined && (last === Infinity || Date.now() - last < RETRY_MS)) return;
  asking.set(name, Infinity);
  client.noteImage(name).then((r) => {
    const p = r as { mime?: string; data?: string };
    if (typeof p.data === "string") keepImage(name, p.mime ?? "image/png", p.data);
    else asking.set(name, Date.now());
  }, () => asking.set(name, Date.now()));
}

// The lookup changes identity when a picture arrives, so every preview draws again.
export function useNoteImages(client: WyvelClient): (name: string) => string | undefined {
  const [lookup, setLookup] = useState(() => makeLookup(client));
  useEffect(() => {
    const f = () => setLookup(() => makeLookup(client));
    waiting.add(f);
    return () => void waiting.delete(f);
  }, [client]);
  return lookup;
}

function makeLookup(client: WyvelClient) {
  return (name: string) => {
    const u = urls.get(name);
    if (!u) ask(client, name);
    return u;
  };
}
