import { useCallback, useEffect, useMemo, useRef, useSyncExternalStore } from "react";

export const FALLBACK_MS = 100;

// Collects items pushed from live events and applies them together once per frame; a timer
// stands in while the page is hidden or no frame comes.
export function useFrameBatch<T>(apply: (items: T[]) => void) {
  const applyRef = useRef(apply);
  applyRef.current = apply;
  const waiting = useRef<T[]>([]);
  const frame = useRef<number | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const cancel = useCallback(() => {
    waiting.current = [];
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    if (timer.current !== null) clearTimeout(timer.current);
    frame.current = timer.current = null;
  }, []);
  const flush = useCallback(() => {
    const items = waiting.current;
    cancel();
    if (items.length) applyRef.current(items);
  }, [cancel]);
  const push = useCallback(
    (item: T) => {
      waiting.current.push(item);
      if (timer.current !== null) return;
      timer.current = setTimeout(flush, FALLBACK_MS);
      if (!document.hidden) frame.current = requestAnimationFrame(flush);
    },
    [flush],
  );
  useEffect(() => cancel, [cancel]);
  return useMemo(() => ({ push, cancel }), [push, cancel]);
}

const onVisibility = (l: () => void) => {
  document.addEventListener("visibilitychange", l);
  return () => document.removeEventListener("visibilitychange", l);
};
export const usePageVisible = (): boolean => useSyncExternalStore(onVisibility, () => !document.hidden);
