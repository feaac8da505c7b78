import { useEffect, useRef, useState } from "react";
import type { IconName } from "@quenlo/icons";
import { useClient } from "../client/react";
import { Button } from "./Button";

export const COPY_FAILED = "Couldn't copy to the clipboard. Select the text and copy it yourself.";

// A promise of text goes out as a clipboard item whose text arrives later, so the click still
// counts as the gesture that allows the write.
async function write(text: string | (() => string | Promise<string>)): Promise<void> {
  const value = typeof text === "function" ? text() : text;
  if (typeof value === "string") return navigator.clipboard.writeText(value);
  if (typeof ClipboardItem !== "undefined" && navigator.clipboard.write) {
    const blob = value.then((t) => new Blob([t], { type: "text/plain" }));
    return navigator.clipboard.write([new ClipboardItem({ "text/plain": blob })]);
  }
  return navigator.clipboard.writeText(await value);
}

export function CopyButton({ text, copiedNote = "Copied to clipboard", after, icon = "copy", words = "Copy", copiedWords = "Copied", label, failure, size = "small" }: {
  text: string | (() => string | Promise<string>); copiedNote?: string; after?: () => void; icon?: IconName | null; words?: string; copiedWords?: string;
  label?: string; failure?: (e: unknown) => string; size?: "small" | "medium";
}) {
  const client = useClient();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = async () => {
    try {
      await write(text);
      setCopied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), 1600);
      after?.();
    } catch (e) {
      client.reportError(failure ? failure(e) : COPY_FAILED);
    }
  };
  return (
    <>
      <Button size={size} icon={copied ? "check" : icon ?? undefined} onClick={copy} className={copied ? "dk-copied" : undefined} label={label}>
        {label ? undefined : copied ? copiedWords : words}
      </Button>
      <span className="sr-only" aria-live="polite">{copied ? copiedNote : ""}</span>
    </>
  );
}
