// A note's pictures as URLs made on this computer, kept for as long as the page: each is read from
// the daemon once, and a failed read may be tried again after a pause.
import { useEffect, useState } from "react";
import type { WyvelClient } from "../../client/operations";
import { sizeText } from "./notesFormat";
import { PICTURE_KINDS } from "../../controls/markdown/MarkdownEditor";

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

export const IMAGE_MAX = 10 * 1024 * 1024;

export function imageProblem(file: { type: string; size: number }): string | undefined {
  if (!PICTURE_KINDS.includes(file.type)) return "Notes keep PNG, JPEG, GIF and WebP pictures. Save it as one of those and add it again.";
  if (file.size > IMAGE_MAX) return `That picture is ${sizeText(file.size)}; a picture in a note can be at most 10 MB. Make it smaller and add it again.`;
  return undefined;
}

// The daemon keeps the picture; the page keeps its URL and the editor gets its Markdown.
export async function addImage(client: WyvelClient, file: File): Promise<string | undefined> {
  const problem = imageProblem(file);
  if (problem) {
    client.reportError(problem);
    return undefined;
  }
  const bytes = new Uint8Array(await file.arrayBuffer());
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  const data = btoa(binary);
  try {
    const kept = (await client.addNoteImage(data)) as { name: string; mime: string; markdown: string };
    keepImage(kept.name, kept.mime, data);
    return kept.markdown;
  } catch {
    return undefined;
  }
}
