import { useEffect, useRef, useState } from "react";
import { Button } from "./Button";

export function InlineRename({ name, save, done }: { name: string; save: (name: string) => Promise<unknown>; done: () => void }) {
  const [text, setText] = useState(name);
  const [busy, setBusy] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.select(), []);
  const submit = async () => {
    const t = text.trim();
    if (!t || busy) return;
    setBusy(true);
    try {
      await save(t);
      done();
    } catch {
      // The client has said why; the field stays open.
      setBusy(false);
    }
  };
  return (
    <form className="dk-rename" onSubmit={(e) => { e.preventDefault(); void submit(); }}>
      <input ref={field} className="dk-field" value={text} autoFocus aria-label="Name"
        onChange={(e) => setText(e.target.value)} onKeyDown={(e) => e.key === "Escape" && done()} />
      <Button size="small" variant="primary" submit disabled={!text.trim() || busy}>Save</Button>
      <Button size="small" variant="quiet" onClick={done}>Cancel</Button>
    </form>
  );
}
