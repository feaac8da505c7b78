// A modal dialog on Radix's primitive: focus stays inside while it's open and returns to where it
// was, Escape and a click on the scrim close it, and screen readers hear its title.
import * as Radix from "@radix-ui/react-dialog";
import { useState, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import { currentOpener } from "./opener";

export function Dialog({ className, onClose, initialFocus, returnFocus, contentRef, onKeyDown, label, outsideCloses = true, children }: {
  className?: string; onClose: () => void; initialFocus?: RefObject<HTMLElement | null>;
  // Where focus goes when the control that opened the dialog has gone meanwhile.
  returnFocus?: RefObject<HTMLElement | null>;
  contentRef?: RefObject<HTMLDivElement | null>; onKeyDown?: (e: KeyboardEvent<HTMLDivElement>) => void;
  // The accessible name of a dialog without a DialogTitle.
  label?: string;
  // A question that must be answered stays open on a click beside it.
  outsideCloses?: boolean;
  children: ReactNode;
}) {
  // Taken while rendering, before a field's autoFocus moves focus into the dialog.
  const [opener] = useState(currentOpener);
  return (
    <Radix.Root open onOpenChange={(open) => !open && onClose()}>
      <Radix.Portal>
        {/* The content sits inside the scrim, which places it and scrolls a tall one. */}
        <Radix.Overlay className="dk-scrim">
          <Radix.Content ref={contentRef} className={`dk-dialog${className ? ` ${className}` : ""}`} aria-describedby={undefined} onKeyDown={onKeyDown}
            {...(label ? { "aria-label": label, "aria-labelledby": undefined } : {})}
            onPointerDownOutside={outsideCloses ? undefined : (e) => e.preventDefault()}
            onOpenAutoFocus={(e) => {
              const to = initialFocus?.current;
              if (!to) return;
              e.preventDefault();
              to.focus();
              // A field opens with its text selected, so typing replaces it.
              if (to instanceof HTMLInputElement) to.select();
            }}
            onCloseAutoFocus={(e) => {
              const can = (el: HTMLElement | null | undefined): el is HTMLElement => !!el?.isConnected && !el.matches(":disabled");
              // A button that sent its form and is off now leaves the focus in that form's field.
              const field = opener instanceof HTMLButtonElement ? opener.form?.querySelector<HTMLElement>("input:not(:disabled), textarea:not(:disabled)") : null;
              const to = [opener, returnFocus?.current, field].find(can);
              if (to) { e.preventDefault(); to.focus(); }
            }}>
            {children}
          </Radix.Content>
        </Radix.Overlay>
      </Radix.Portal>
    </Radix.Root>
  );
}

// The dialog's heading; the dialog is named by it.
export const DialogTitle = Radix.Title;
