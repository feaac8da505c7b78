// The list beside a site's scratchpads or terminals: New, a filter, and one tab per item that the
// arrow keys move through.
import { useRef, type KeyboardEvent } from "react";
import { Button } from "../../controls/Button";
import { Lamp } from "../../controls/Lamp";
import { Tabs, type TabItem } from "../../controls/Tabs";
import type { LampTone } from "../../controls/lampTone";
import { Waiting } from "../../controls/Waiting";

export interface SideItem { key: string; title: string; note: string; lamp: LampTone; badge?: boolean; group?: string }

export function SideTabs({ label, items, current, known, newLabel, onNew, onPick, filter, setFilter }: {
  label: string; items: SideItem[]; current?: string; known: boolean; newLabel: string; onNew: () => void;
  onPick: (key: string) => void; filter: string; setFilter: (f: string) => void;
}) {
  const list = useRef<HTMLDivElement>(null);
  const at = (key: string) => items.findIndex((x) => x.key === key);
  // Past a group's last or first tab the arrows go on into the next or previous group.
  const across = (e: KeyboardEvent<HTMLButtonElement>, key: string) => {
    const step = e.key === "ArrowDown" ? 1 : e.key === "ArrowUp" ? -1 : 0;
    const i = at(key);
    const next = items[i + step];
    if (!step || !next || next.group === items[i].group) return;
    e.preventDefault();
    // Focus picks it, as it does inside a group.
    list.current?.querySelector<HTMLButtonElement>(`[data-tab="${CSS.escape(next.key)}"]`)?.focus();
  };
  const tab = (it: SideItem): TabItem<string> => ({
    value: it.key,
    label: (
      <>
        <Lamp tone={it.lamp} />
        <span className="dk-side-text"><span className="dk-strong">{it.title}</span><span className="dk-muted">{it.note}</span></span>
        {it.badge && <span className="dk-badge" aria-label="Needs you">1</span>}
      </>
    ),
  });
  // Each group is a tab list of its own under its heading.
  const groups: { name?: string; tabs: TabItem<string>[] }[] = [];
  for (const it of items) {
    if (!groups.length || groups[groups.length - 1].name !== it.group) groups.push({ name: it.group, tabs: [] });
    groups[groups.length - 1].tabs.push(tab(it));
  }
  return (
    <nav className="dk-side" aria-label={label}>
      <Button icon="plus" onClick={onNew}>{newLabel}</Button>
      <input className="dk-field" aria-label="Filter" placeholder="Filter" value={filter} onChange={(e) => setFilter(e.target.value)} />
      {!known ? <Waiting /> : (
        <div ref={list} className="dk-side-list">
          {groups.map((g) => (
            <div key={g.name ?? ""} className="dk-side-list">
              {g.name && <h3 className="dk-side-group">{g.name}</h3>}
              <Tabs className="dk-side-list" tabClassName={(on) => `dk-side-tab${on ? " on" : ""}`} orientation="vertical" loop={false} label={g.name ?? label}
                value={g.tabs.some((t) => t.value === current) ? current : undefined} tabs={g.tabs} onChange={onPick} onTabKeyDown={(e, t) => across(e, t.value)} />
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
