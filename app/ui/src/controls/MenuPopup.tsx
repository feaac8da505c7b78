// The open menu on Radix's dropdown menu: arrow keys, type-ahead, Escape and the focus going back
// where it came from.
import { useRef, type ReactNode } from "react";
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { Icon } from "@quenlo/icons";
import type { MenuAnchor, MenuItem, MenuSide } from "./Menu";

export default function MenuPopup({ items, at, label, onClose, side }: { items: MenuItem[]; at: MenuAnchor; label: string; onClose: () => void; side?: MenuSide }) {
  const back = useRef(document.activeElement as HTMLElement | null);
  return (
    <DropdownMenu.Root open modal={false} onOpenChange={(open) => !open && onClose()}>
      <DropdownMenu.Trigger asChild>
        <span aria-hidden="true" style={{ position: "fixed", left: at.x, top: at.y, width: at.width ?? 0, height: at.height ?? 0, pointerEvents: "none" }} />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content aria-label={label} className="dk-menu" align={side?.align ?? "start"} side={side?.side ?? "bottom"} sideOffset={side?.offset ?? 0}
          collisionPadding={8} avoidCollisions={side ? side.slide : true} loop
          onCloseAutoFocus={(e) => {
            e.preventDefault();
            // What the chosen item opened (a dialog, a field) keeps the focus it took.
            if (!document.activeElement || document.activeElement === document.body) back.current?.focus();
          }}
          onContextMenu={(e) => { e.preventDefault(); onClose(); }}>
          {items.map((it, i): ReactNode => {
            if (it.kind === "separator") return <DropdownMenu.Separator key={i} className="dk-menu-sep" />;
            if (it.kind === "group") return <DropdownMenu.Label key={i} className="dk-menu-group">{it.label}</DropdownMenu.Label>;
            const checkable = it.checked !== undefined;
            const body = (
              <>
                <span className="dk-menu-icon">{checkable ? it.checked && <Icon name="check" size={14} /> : it.icon && <Icon name={it.icon} size={14} />}</span>
                <span className={`dk-menu-label${it.mono ? " dk-mono" : ""}`}>{it.label}{it.note && <span className="dk-menu-note">{it.note}</span>}</span>
                {it.art && <span className="dk-menu-art" aria-hidden="true">{it.art}</span>}
                {it.hint && <span className="dk-menu-hint">{it.hint}</span>}
              </>
            );
            // A check item that stays lets the reader tick several in a row.
            const select = (e: Event) => { if (it.stay) e.preventDefault(); it.run(); };
            const cls = `dk-menu-item${it.disabled ? " disabled" : ""}`;
            return checkable ? (
              <DropdownMenu.CheckboxItem key={i} className={cls} disabled={it.disabled} checked={it.checked} onSelect={select} {...(it.radio ? { role: "menuitemradio" } : {})}>{body}</DropdownMenu.CheckboxItem>
            ) : (
              <DropdownMenu.Item key={i} className={cls} disabled={it.disabled} onSelect={select}>{body}</DropdownMenu.Item>
            );
          })}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
