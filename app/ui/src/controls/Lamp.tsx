import { useEffect, useRef, useState } from "react";
import { Icon } from "@quenlo/icons";
import { LAMP_WORDS, type LampTone } from "./lampTone";

const LIGHTS: LampTone[] = ["running", "shared", "failed"];

// A status lamp; it lights up when its tone changes to a lit one, not when it first shows.
export function Lamp({ tone, size = 8, announce = true }: { tone: LampTone; size?: number; announce?: boolean }) {
  const first = useRef(tone);
  const [lit, setLit] = useState(0);
  useEffect(() => {
    if (tone !== first.current && LIGHTS.includes(tone)) setLit((n) => n + 1);
    first.current = tone;
  }, [tone]);
  const word = announce ? <span className="sr-only">{LAMP_WORDS[tone]}</span> : null;
  if (tone === "warn")
    return (
      <span className="dk-lamp-warn" style={{ width: size + 6, height: size + 6 }}>
        <Icon name="alert" size={size + 6} />
        {word}
      </span>
    );
  return (
    <span className="dk-lamp-box" style={{ width: size, height: size }}>
      <span key={lit} className={`dk-lamp dk-lamp-${tone}${lit ? " lighting" : ""}`} />
      {word}
    </span>
  );
}
