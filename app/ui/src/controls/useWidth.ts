// An element's whole-pixel width, read once per resize; 0 until measured. A screen lays itself out
// by its own width, since in a docked panel that is far less than the window's.
import { useLayoutEffect, useRef, useState, type RefObject } from "react";

// Narrower than this, a screen with two columns shows one (a docked panel is 340 to 420 px).
export const ONE_COLUMN_PX = 640;

function watchWidth(el: HTMLElement, set: (w: number) => void): (() => void) | undefined {
  const read = () => set(Math.round(el.getBoundingClientRect().width));
  read();
  if (typeof ResizeObserver === "undefined") return;
  const ro = new ResizeObserver(read);
  ro.observe(el);
  return () => ro.disconnect();
}

export function useWidth<T extends HTMLElement>(): [RefObject<T | null>, number] {
  const ref = useRef<T>(null);
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => (ref.current ? watchWidth(ref.current, setWidth) : undefined), []);
  return [ref, width];
}

// The same for an element that comes and goes (drawn once its data arrives): give `ref` to it.
export function useWidthOf<T extends HTMLElement>(): [(el: T | null) => void, number] {
  const [el, ref] = useState<T | null>(null);
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => (el ? watchWidth(el, setWidth) : undefined), [el]);
  return [ref, width];
}
