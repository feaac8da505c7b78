// A small menu drawn over the page at a point or under an anchor.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { Icon, type IconName } from "@quenlo/icons";

export type MenuItem =
  | { kind?: "item"; label: string; icon?: IconName; hint?: string; disabled?: boolean; checked?: boolean; run: () => void; note?: string; stay?: boolean; mono?: boolean; radio?: boolean }
  | { kind: "separator" }
  | { kind: "group"; label: string };

export function Menu({ items, at, label, onClose }: { items: MenuItem[]; at: { x: number; y: number }; label: string; onClose: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState(at);
  const choosable = items.map((it, i) => ((it.kind ?? "item") === "item" && !(it as { disabled?: boolean }).disabled ? i : -1)).filter((i) => i >= 0);
  const [active, setActive] = useState(choosable[0] ?? -1);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPos({ x: Math.max(8, Math.min(at.x, window.innerWidth - r.width - 8)), y: Math.max(8, Math.min(at.y, window.innerHeight - r.height - 8)) });
    el.focus();
  }, [at]);
  const run = (i: number) => {
    const it = items[i];
    if (!it || (it.kind ?? "item") !== "item" || (it as { disabled?: boolean }).disabled) return;
    // A check item that stays lets the reader tick several in a row.
    if (!(it as { stay?: boolean }).stay) onClose();
    (it as { run: () => void }).run();
  };
  const step = (d: 1 | -1) => {
    const k = choosable.indexOf(active);
    setActive(choosable[Math.max(0, Math.min(choosable.length - 1, k + d))] ?? active);
  };
  return createPortal(
    <div className="dk-menu-layer" onMouseDown={(e) => e.target === e.currentTarget && onClose()} onContextMenu={(e) => { e.preventDefault(); onClose(); }}>
      <div ref={box} role="menu" aria-label={label} tabIndex={-1} className="dk-menu" style={{ left: pos.x, top: pos.y }}
        onKeyDown={(e) => {
          if (e.key === "Escape") onClose();
          else if (e.key === "ArrowDown") { e.preventDefault(); step(1); }
          else if (e.key === "ArrowUp") { e.preventDefault(); step(-1); }
          else if (e.key === "Enter" || e.key === " ") { e.preventDefault(); run(active); }
        }}>
        {items.map((it, i): ReactNode => {
          if (it.kind === "separator") return <div key={i} role="separator" className="dk-menu-sep" />;
          if (it.kind === "group") return <div key={i} className="dk-menu-group">{it.label}</div>;
          const checkable = it.checked !== undefined;
          return (
            <div key={i} role={checkable ? (it.radio ? "menuitemradio" : "menuitemcheckbox") : "menuitem"} aria-checked={checkable ? it.checked : undefined} aria-disabled={it.disabled}
              className={`dk-menu-item${i === active ? " active" : ""}${it.disabled ? " disabled" : ""}`} onMouseMove={() => !it.disabled && setActive(i)} onClick={() => run(i)}>
              <span className="dk-menu-icon">{checkable ? it.checked && <Icon name="check" size={14} /> : it.icon && <Icon name={it.icon} size={14} />}</span>
              <span className={`dk-menu-label${it.mono ? " dk-mono" : ""}`}>{it.label}{it.note && <span className="dk-menu-note">{it.note}</span>}</span>
              {it.hint && <span className="dk-menu-hint">{it.hint}</span>}
            </div>
          );
        })}
      </div>
    </div>,
    document.body,
  );
}
