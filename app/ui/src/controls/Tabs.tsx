// A row (or column) of tabs on Radix's primitive: one Tab stop for the whole list, the arrow keys
// move between tabs and choose as they go, Home and End jump to the ends.
import * as Radix from "@radix-ui/react-tabs";
import type { KeyboardEvent, ReactNode } from "react";

export interface TabItem<T extends string> {
  value: T;
  label: ReactNode;
  // Drawn after the label: a count, a mark.
  note?: ReactNode;
  disabled?: boolean;
}

export function Tabs<T extends string>({ value, tabs, label, onChange, className, tabClassName, orientation = "horizontal", loop = true, onTabKeyDown }: {
  value: T | undefined; tabs: readonly TabItem<T>[]; label: string; onChange: (v: T) => void;
  className?: string;
  // Each tab's class; by default "on" marks the chosen one.
  tabClassName?: (on: boolean) => string | undefined;
  orientation?: "horizontal" | "vertical"; loop?: boolean;
  // Runs before the list's own keys; preventDefault() keeps the list from handling the key.
  onTabKeyDown?: (e: KeyboardEvent<HTMLButtonElement>, tab: TabItem<T>, index: number) => void;
}) {
  const cls = tabClassName ?? ((on: boolean) => (on ? "on" : undefined));
  return (
    // The list is the root as well, so no extra element comes between it and its parent's layout.
    <Radix.Root asChild value={value ?? ""} onValueChange={(v) => onChange(v as T)} orientation={orientation}>
      <Radix.List className={className} aria-label={label} loop={loop}>
        {tabs.map((t, i) => (
          // The screens draw their own panel, so a tab points at none.
          <Radix.Trigger key={t.value} value={t.value} disabled={t.disabled} className={cls(t.value === value)} data-tab={t.value} aria-controls={undefined}
            onKeyDown={onTabKeyDown && ((e) => onTabKeyDown(e, t, i))}
            // Radix chooses on mouse-down; assistive technology and scripts activate with a click alone.
            onClick={() => { if (!t.disabled && t.value !== value) onChange(t.value); }}>
            {t.label}{t.note}
          </Radix.Trigger>
        ))}
      </Radix.List>
    </Radix.Root>
  );
}

// The small rounded tabs of cards and dialogs.
export const pillTab = (on: boolean): string => (on ? "dk-pill on" : "dk-pill");
