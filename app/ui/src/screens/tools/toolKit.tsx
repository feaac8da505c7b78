// What every tool shares: values kept while the app runs, and a Paste that fills a pane.
import { useState } from "react";
import { useClient } from "../../client/react";
import { Button } from "../../controls/Button";

// In memory only: what people paste into tools is never written to disk.
const kept = new Map<string, unknown>();
export function useKept<T>(key: string, initial: T | (() => T)): [T, (v: T) => void] {
  const [value, setValue] = useState<T>(() => (kept.has(key) ? (kept.get(key) as T) : typeof initial === "function" ? (initial as () => T)() : initial));
  return [value, (v: T) => { kept.set(key, v); setValue(v); }];
}

export const PASTE_FAILED = "Couldn't read the clipboard. Click in the pane and press Ctrl+V instead.";
export function PasteButton({ onText }: { onText: (text: string) => void }) {
  const client = useClient();
  return <Button size="small" icon="copy" onClick={() => navigator.clipboard.readText().then(onText, () => client.reportError(PASTE_FAILED))}>Paste</Button>;
}

export const plural = (n: number, one: string, many: string) => `${n.toLocaleString("en-US")} ${n === 1 ? one : many}`;
