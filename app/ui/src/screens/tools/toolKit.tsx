// What every tool shares: values kept while the app runs, and a Paste that fills a pane.
import { useEffect, useRef, useState } from "react";
import { storage } from "../../shell/storage";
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

export const SPLIT_KEY = "wyvel.tool.split";
export const STACK_BELOW = 860;

// Divider positions from storage: only shares strictly between 0 and 1 count.
export function readSplits(raw: string | null): Record<string, number> {
  try {
    const v: unknown = JSON.parse(raw ?? "{}");
    if (!v || typeof v !== "object" || Array.isArray(v)) return {};
    return Object.fromEntries(Object.entries(v).filter(([, x]) => typeof x === "number" && x > 0 && x < 1)) as Record<string, number>;
  } catch {
    return {};
  }
}

export const clampShare = (share: number, length: number, smallest: number): number => {
  const m = Math.min(0.45, length > 0 ? smallest / length : 0.45);
  return Math.min(1 - m, Math.max(m, share));
};

// Two panes with a divider between them; below 860 px a side-by-side split stacks and keeps its
// own position for that layout.
export function Split({ id, initial = 0.5, smallest = 140, children }: { id: string; initial?: number; smallest?: number; children: [React.ReactNode, React.ReactNode] }) {
  const box = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(() => setWidth(el.clientWidth));
    watch.observe(el);
    return () => watch.disconnect();
  }, []);
  const stacked = width > 0 && width < STACK_BELOW;
  const key = stacked ? `${id}.stacked` : id;
  const [share, setShare] = useState<number>(() => readSplits(storage.get(SPLIT_KEY))[key] ?? initial);
  useEffect(() => setShare(readSplits(storage.get(SPLIT_KEY))[key] ?? initial), [key, initial]);
  const save = (v: number | undefined) => {
    const all = readSplits(storage.get(SPLIT_KEY));
    if (v === undefined) delete all[key];
    else all[key] = Math.round(v * 1000) / 1000;
    storage.set(SPLIT_KEY, JSON.stringify(all));
  };
  const length = () => (stacked ? box.current?.clientHeight : box.current?.clientWidth) ?? 0;
  const drag = (e: React.PointerEvent) => {
    const el = box.current;
    if (!el) return;
    e.preventDefault();
    const r = el.getBoundingClientRect();
    let last = share;
    const move = (ev: PointerEvent) => {
      last = clampShare(stacked ? (ev.clientY - r.top) / r.height : (ev.clientX - r.left) / r.width, stacked ? r.height : r.width, smallest);
      setShare(last);
    };
    const up = () => { window.removeEventListener("pointermove", move); window.removeEventListener("pointerup", up); save(last); };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  const keys = (e: React.KeyboardEvent) => {
    const back = stacked ? "ArrowUp" : "ArrowLeft";
    const on = stacked ? "ArrowDown" : "ArrowRight";
    if (e.key !== back && e.key !== on) return;
    e.preventDefault();
    const next = clampShare(share + (e.key === on ? 0.02 : -0.02), length(), smallest);
    setShare(next);
    save(next);
  };
  const first = `${share * 100}%`;
  return (
    <div ref={box} className={stacked ? "dk-split stacked" : "dk-split"} style={stacked ? { gridTemplateRows: `${first} 8px 1fr` } : { gridTemplateColumns: `${first} 8px 1fr` }}>
      <div className="dk-split-part">{children[0]}</div>
      <div className="dk-split-bar" role="separator" tabIndex={0} aria-orientation={stacked ? "horizontal" : "vertical"} aria-valuenow={Math.round(share * 100)} aria-valuemin={0} aria-valuemax={100}
        aria-label="Move the divider" onPointerDown={drag} onKeyDown={keys} onDoubleClick={() => { setShare(initial); save(undefined); }} />
      <div className="dk-split-part">{children[1]}</div>
    </div>
  );
}
