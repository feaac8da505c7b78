import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";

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

// True once the window has drawn its first frame. What lies below a screen's top waits for it, so
// the top shows sooner; a screen opened later draws whole at once. A hidden window draws no frames:
// a timer stands in, long enough that a busy machine's first frame still comes before it.
const FIRST_FRAME_LIMIT_MS = 1000;
let firstFrameDrawn = false;
export function useAfterFirstFrame(): boolean {
  const [drawn, setDrawn] = useState(firstFrameDrawn);
  useEffect(() => {
    if (drawn) return;
    let frame = 0;
    let soon: ReturnType<typeof setTimeout> | undefined;
    const done = () => {
      firstFrameDrawn = true;
      setDrawn(true);
    };
    // The frame's callbacks run before it is drawn; the task after them runs once it has been.
    frame = requestAnimationFrame(() => void (soon = setTimeout(done, 0)));
    const limit = setTimeout(done, FIRST_FRAME_LIMIT_MS);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(soon);
      clearTimeout(limit);
    };
  }, [drawn]);
  return drawn;
}
