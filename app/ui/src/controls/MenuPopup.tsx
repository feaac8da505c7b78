// The open menu on Radix's dropdown menu: arrow keys, type-ahead, Escape and the focus going back
// where it came from.
import { useRef, type ReactNode } from "react";
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { Icon } from "@quenlo/icons";
import type { MenuAnchor, MenuItem, MenuSide } from "./Menu";
import { rememberMenuOpener } from "./opener";

type Entry = [MenuItem, number];
// Items placed on a map (with a cell) stand together in one grid; the rest run down the menu.
type Part = { cells: Entry[] } | { one: Entry };
function groupCells(items: MenuItem[]): Part[] {
  const out: Part[] = [];
  items.forEach((it, i) => {
    const last = out[out.length - 1];
    if (it.kind !== "separator" && it.kind !== "group" && it.cell) {
      if (last && "cells" in last) last.cells.push([it, i]);
      else out.push({ cells: [[it, i]] });
    } else out.push({ one: [it, i] });
  });
  return out;
}

function item(it: MenuItem, i: number): ReactNode {
  if (it.kind === "separator" || it.kind === "group") return null;
  const checkable = it.checked !== undefined;
  const body = (
    <>
      <span className="dk-menu-icon">{checkable ? it.checked && <Icon name="check" size={14} /> : it.icon && <Icon name={it.icon} size={14} />}</span>
      <span className={`dk-menu-label${it.mono ? " dk-mono" : ""}${it.cell ? " sr-only" : ""}`}>{it.label}{it.note && <span className="dk-menu-note">{it.note}</span>}</span>
      {it.art && <span className="dk-menu-art" aria-hidden="true">{it.art}</span>}
      {it.hint && <span className="dk-menu-hint">{it.hint}</span>}
    </>
  );
  // A check item that stays lets the reader tick several in a row.
  const select = (e: Event) => { if (it.stay) e.preventDefault(); it.run(); };
  const cls = `dk-menu-item${it.disabled ? " disabled" : ""}${it.cell ? " dk-menu-cell" : ""}`;
  const style = it.cell ? { gridColumn: it.cell.column + 1, gridRow: it.cell.row + 1 } : undefined;
  return checkable ? (
    <DropdownMenu.CheckboxItem key={i} className={cls} style={style} disabled={it.disabled} checked={it.checked} onSelect={select} {...(it.radio ? { role: "menuitemradio" } : {})}>{body}</DropdownMenu.CheckboxItem>
  ) : (
    <DropdownMenu.Item key={i} className={cls} style={style} disabled={it.disabled} onSelect={select}>{body}</DropdownMenu.Item>
  );
}

export default function MenuPopup({ items, at, label, onClose, side }: { items: MenuItem[]; at: MenuAnchor; label: string; onClose: () => void; side?: MenuSide }) {
  const back = useRef(document.activeElement as HTMLElement | null);
  return (
    <DropdownMenu.Root open modal={false} onOpenChange={(open) => !open && onClose()}>
      <DropdownMenu.Trigger asChild>
        <span aria-hidden="true" style={{ position: "fixed", left: at.x, top: at.y, width: at.width ?? 0, height: at.height ?? 0, pointerEvents: "none" }} />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content ref={(el) => rememberMenuOpener(el, back.current)} aria-label={label} className="dk-menu" align={side?.align ?? "start"} side={side?.side ?? "bottom"} sideOffset={side?.offset ?? 0}
          collisionPadding={8} avoidCollisions={side ? side.slide : true} loop
          onCloseAutoFocus={(e) => {
            e.preventDefault();
            // What the chosen item opened (a dialog, a field) keeps the focus it took.
            if (!document.activeElement || document.activeElement === document.body) back.current?.focus();
          }}
          onContextMenu={(e) => { e.preventDefault(); onClose(); }}>
          {groupCells(items).map((part, i): ReactNode => {
            if ("cells" in part)
              return <DropdownMenu.Group key={`map-${i}`} className="dk-menu-map">{part.cells.map(([it, at]) => item(it, at))}</DropdownMenu.Group>;
            const [it, at] = part.one;
            if (it.kind === "separator") return <DropdownMenu.Separator key={at} className="dk-menu-sep" />;
            if (it.kind === "group") return <DropdownMenu.Label key={at} className="dk-menu-group">{it.label}</DropdownMenu.Label>;
            return item(it, at);
          })}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
