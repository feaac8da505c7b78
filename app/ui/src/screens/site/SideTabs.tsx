// The list beside a site's scratchpads or terminals: New, a filter, and one tab per item that the
// arrow keys move through.
import { useRef, type ReactNode } from "react";
import { Button } from "../../controls/Button";
import { Lamp } from "../../controls/Lamp";
import type { LampTone } from "../../controls/lampTone";
import { Waiting } from "../../controls/Waiting";

export interface SideItem { key: string; title: string; note: string; lamp: LampTone; badge?: boolean; group?: string }

export function SideTabs({ label, items, current, known, newLabel, onNew, onPick, filter, setFilter }: {
  label: string; items: SideItem[]; current?: string; known: boolean; newLabel: string; onNew: () => void;
  onPick: (key: string) => void; filter: string; setFilter: (f: string) => void;
}) {
  const list = useRef<HTMLDivElement>(null);
  const move = (from: number, step: 1 | -1) => {
    const next = items[from + step];
    if (!next) return;
    onPick(next.key);
    list.current?.querySelector<HTMLButtonElement>(`[data-key="${CSS.escape(next.key)}"]`)?.focus();
  };
  const tab = (it: SideItem, i: number) => (
    <button key={it.key} data-key={it.key} type="button" role="tab" aria-selected={it.key === current} tabIndex={it.key === current ? 0 : -1}
      className={`dk-side-tab${it.key === current ? " on" : ""}`} onClick={() => onPick(it.key)}
      onKeyDown={(e) => {
        if (e.key === "ArrowDown") (e.preventDefault(), move(i, 1));
        if (e.key === "ArrowUp") (e.preventDefault(), move(i, -1));
      }}>
      <Lamp tone={it.lamp} />
      <span className="dk-side-text"><span className="dk-strong">{it.title}</span><span className="dk-muted">{it.note}</span></span>
      {it.badge && <span className="dk-badge" aria-label="Needs you">1</span>}
    </button>
  );
  // Each group is a tab list of its own under its heading; the arrows go on across them.
  const groups: { name?: string; tabs: ReactNode[] }[] = [];
  items.forEach((it, i) => {
    if (!groups.length || groups[groups.length - 1].name !== it.group) groups.push({ name: it.group, tabs: [] });
    groups[groups.length - 1].tabs.push(tab(it, i));
  });
  return (
    <nav className="dk-side" aria-label={label}>
      <Button icon="plus" onClick={onNew}>{newLabel}</Button>
      <input className="dk-field" aria-label="Filter" placeholder="Filter" value={filter} onChange={(e) => setFilter(e.target.value)} />
      {!known ? <Waiting /> : (
        <div ref={list} className="dk-side-list">
          {groups.map((g) => (
            <div key={g.name ?? ""} className="dk-side-list">
              {g.name && <h3 className="dk-side-group">{g.name}</h3>}
              <div role="tablist" aria-orientation="vertical" aria-label={g.name ?? label} className="dk-side-list">{g.tabs}</div>
            </div>
          ))}
        </div>
      )}
    </nav>
  );
}

export const matches = (filter: string, ...texts: (string | undefined)[]): boolean => {
  const f = filter.trim().toLowerCase();
  return !f || texts.some((t) => (t ?? "").toLowerCase().includes(f));
};
