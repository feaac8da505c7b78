// An element's whole-pixel width, read once per resize; 0 until measured. A screen lays itself out
// by its own width, since in a docked panel that is far less than the window's.
import { useLayoutEffect, useRef, useState, type RefObject } from "react";

// Narrower than this, a screen with two columns shows one (a docked panel is 340 to 420 px).
export const ONE_COLUMN_PX = 640;

export function useWidth<T extends HTMLElement>(): [RefObject<T | null>, number] {
  const ref = useRef<T>(null);
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const read = () => setWidth(Math.round(el.getBoundingClientRect().width));
    read();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(read);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  return [ref, width];
}
