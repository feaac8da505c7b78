// A number that counts from where it was to its value; screen readers get only the final value.
import { useEffect, useRef, useState } from "react";
import { useChartMotion } from "./chartParts";

const COUNT_MS = 400;
const easeOut = (t: number) => 1 - (1 - t) ** 3;
const plain = (v: number) => (Number.isInteger(v) ? v.toLocaleString("en-US") : v.toLocaleString("en-US", { maximumFractionDigits: 2 }));

export function CountUp({ value, format = plain }: { value: number; format?: (v: number) => string }) {
  const motion = useChartMotion();
  const from = useRef(0);
  const [shown, setShown] = useState(motion && Number.isFinite(value) ? 0 : value);
  useEffect(() => {
    const start = from.current;
    from.current = value;
    if (!motion || !Number.isFinite(value) || !Number.isFinite(start) || start === value) return setShown(value);
    const whole = Number.isInteger(value) && Number.isInteger(start);
    const began = performance.now();
    let frame = requestAnimationFrame(function tick(t) {
      const k = Math.min(1, (t - began) / COUNT_MS);
      const v = start + (value - start) * easeOut(k);
      setShown(k >= 1 ? value : whole ? Math.round(v) : v);
      if (k < 1) frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  }, [value, motion]);
  // While counting, screen readers hear only where it ends.
  if (shown === value) return <span className="tnum dk-count-up">{format(value)}</span>;
  return (
    <span className="tnum dk-count-up">
      <span aria-hidden="true">{format(shown)}</span>
      <span className="sr-only">{format(value)}</span>
    </span>
  );
}
