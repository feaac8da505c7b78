// A modal dialog on Radix's primitive: focus stays inside while it's open and returns to where it
// was, Escape and a click on the scrim close it, and screen readers hear its title.
import * as Radix from "@radix-ui/react-dialog";
import type { KeyboardEvent, ReactNode, RefObject } from "react";

export function Dialog({ className, onClose, initialFocus, contentRef, onKeyDown, children }: {
  className?: string; onClose: () => void; initialFocus?: RefObject<HTMLElement | null>; contentRef?: RefObject<HTMLDivElement | null>;
  onKeyDown?: (e: KeyboardEvent<HTMLDivElement>) => void; children: ReactNode;
}) {
  return (
    <Radix.Root open onOpenChange={(open) => !open && onClose()}>
      <Radix.Portal>
        {/* The content sits inside the scrim, which places it and scrolls a tall one. */}
        <Radix.Overlay className="dk-scrim">
          <Radix.Content ref={contentRef} className={`dk-dialog${className ? ` ${className}` : ""}`} aria-describedby={undefined} onKeyDown={onKeyDown}
            onOpenAutoFocus={(e) => { if (initialFocus?.current) { e.preventDefault(); initialFocus.current.focus(); } }}>
            {children}
          </Radix.Content>
        </Radix.Overlay>
      </Radix.Portal>
    </Radix.Root>
  );
}

// The dialog's heading; the dialog is named by it.
export const DialogTitle = Radix.Title;
