// A popover beside its button on Radix's primitive: placed inside the window, closed by Escape or a
// click elsewhere, focus given back to the button. Loaded when first opened, so the shell's first
// draw doesn't carry the placing code.
import * as Popover from "@radix-ui/react-popover";
import type { ReactNode, RefObject } from "react";

export default function PlacedPopover({ anchor, label, className, onClose, children }: {
  anchor: RefObject<HTMLElement | null>; label: string; className: string; onClose: () => void; children: ReactNode;
}) {
  return (
    <Popover.Root open onOpenChange={(open) => !open && onClose()}>
      <Popover.Anchor virtualRef={anchor as RefObject<HTMLElement>} />
      <Popover.Content className={`dk-popover placed ${className}`} aria-label={label} align="end" sideOffset={8} collisionPadding={8}
        // Its own button toggles it; a press there isn't a click elsewhere.
        onInteractOutside={(e) => { if (anchor.current?.contains(e.target as Node)) e.preventDefault(); }}
        onCloseAutoFocus={(e) => { e.preventDefault(); const at = document.activeElement; if (!at || at === document.body) anchor.current?.focus(); }}>
        {children}
      </Popover.Content>
    </Popover.Root>
  );
}
