import { useEffect, useRef, useState } from "react";

// Whether an element has come within `margin` of the visible area; once near, always near.
export function useNear<T extends Element>(margin: string): [React.RefObject<T | null>, boolean] {
  const ref = useRef<T>(null);
  const [near, setNear] = useState(false);
  useEffect(() => {
    if (near || !ref.current) return;
    const o = new IntersectionObserver((es) => es.some((e) => e.isIntersecting) && setNear(true), { rootMargin: margin });
    o.observe(ref.current);
    return () => o.disconnect();
  }, [near, margin]);
  return [ref, near];
}
