// A small menu drawn over the page at a point or under an anchor. Its code loads the first time a
// menu opens, so the first screen carries none of it.
import { lazy, Suspense } from "react";
import type { IconName } from "@quenlo/icons";

import type { ReactNode } from "react";

// Where a menu opens against its anchor; without it, under the point and moved to stay in view.
export interface MenuAnchor { x: number; y: number; width?: number; height?: number }
export interface MenuSide { side: "top" | "bottom" | "left" | "right"; align: "start" | "end"; offset: number; slide: boolean }

export type MenuItem =
  | { kind?: "item"; label: string; icon?: IconName; art?: ReactNode; cell?: { column: number; row: number }; hint?: string; disabled?: boolean; checked?: boolean; run: () => void; note?: string; stay?: boolean; mono?: boolean; radio?: boolean }
  | { kind: "separator" }
  | { kind: "group"; label: string };

const MenuPopup = lazy(() => import("./MenuPopup"));

export function Menu(props: { items: MenuItem[]; at: MenuAnchor; label: string; onClose: () => void; side?: MenuSide }) {
  return <Suspense fallback={null}><MenuPopup {...props} /></Suspense>;
}
