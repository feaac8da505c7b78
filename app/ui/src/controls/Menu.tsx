// A small menu drawn over the page at a point or under an anchor. Its code loads the first time a
// menu opens, so the first screen carries none of it.
import { lazy, Suspense } from "react";
import type { IconName } from "@quenlo/icons";

export type MenuItem =
  | { kind?: "item"; label: string; icon?: IconName; hint?: string; disabled?: boolean; checked?: boolean; run: () => void; note?: string; stay?: boolean; mono?: boolean; radio?: boolean }
  | { kind: "separator" }
  | { kind: "group"; label: string };

const MenuPopup = lazy(() => import("./MenuPopup"));

export function Menu(props: { items: MenuItem[]; at: { x: number; y: number }; label: string; onClose: () => void }) {
  return <Suspense fallback={null}><MenuPopup {...props} /></Suspense>;
}
