import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { Icon, type IconName } from "@quenlo/icons";
import { Lamp } from "./Lamp";
import type { LampTone } from "./lampTone";
import { initials, tileTint } from "./sites";

export function SiteTile({ framework, tone, announce = false }: { framework?: string; tone: LampTone; announce?: boolean }) {
  const name = framework ?? "";
  return (
    <span className={`dk-site-tile tint-${tileTint(name)}`} title={framework}>
      {name ? name[0].toUpperCase() : "?"}
      <span className="dk-site-tile-lamp"><Lamp tone={tone} announce={announce} /></span>
    </span>
  );
}

const AVATAR_SIZES = { large: 56, medium: 34, small: 28, tiny: 24 } as const;
export function Avatar({ name, size = "medium", on, speaking, icon, picture, announce = true }: {
  name: string; size?: keyof typeof AVATAR_SIZES; on?: boolean; speaking?: boolean; icon?: IconName; picture?: string; announce?: boolean;
}) {
  const px = AVATAR_SIZES[size];
  const safe = picture?.startsWith("data:") ? picture : undefined;
  return (
    <span className={`dk-avatar${on ? " on" : ""}${speaking ? " speaking" : ""}`} style={{ width: px, height: px, fontSize: px * 0.38 }} aria-hidden={!speaking || !announce}>
      {safe ? <img src={safe} alt="" /> : icon ? <Icon name={icon} size={size === "tiny" ? 13 : 16} /> : initials(name)}
      {speaking && announce && <span className="sr-only">Speaking</span>}
    </span>
  );
}

// Where the outside-text tooltip stands: under the pill (above it near the window's foot), its right
// end under the pill's right end unless that runs off the left, always inside the window.
export function tipPlace(pill: { left: number; right: number; top: number; bottom: number }, win: { width: number; height: number }) {
  const width = Math.min(300, win.width - 16);
  let left = pill.right - width;
  if (left < 8) left = pill.left;
  left = Math.max(8, Math.min(left, win.width - 8 - width));
  const below = win.height - pill.bottom >= 128;
  return { left, width, ...(below ? { top: pill.bottom + 8 } : { bottom: win.height - pill.top + 8 }) };
}

export function OutsideText({ tip, id, label = "Has outside text" }: { tip: string; id: string; label?: string }) {
  const pill = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState<ReturnType<typeof tipPlace> | null>(null);
  useEffect(() => {
    if (!open) return;
    const follow = () => pill.current && setPlace(tipPlace(pill.current.getBoundingClientRect(), { width: window.innerWidth, height: window.innerHeight }));
    follow();
    window.addEventListener("scroll", follow, true);
    window.addEventListener("resize", follow);
    return () => {
      window.removeEventListener("scroll", follow, true);
      window.removeEventListener("resize", follow);
    };
  }, [open]);
  return (
    <span className="dk-outside">
      <button ref={pill} type="button" className="dk-outside-pill" aria-describedby={id}
        onMouseEnter={() => setOpen(true)} onMouseLeave={() => setOpen(false)} onFocus={() => setOpen(true)} onBlur={() => setOpen(false)}>
        <Icon name="alert" size={12} />
        {label}
      </button>
      {createPortal(
        <span role="tooltip" id={id} className="dk-outside-tip" hidden={!open || !place} style={place ?? undefined}>{tip}</span>,
        document.body,
      )}
    </span>
  );
}
