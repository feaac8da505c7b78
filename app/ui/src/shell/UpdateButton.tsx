// Update and restart (Home and the tray): asks in place first when a call would end.
import { useState } from "react";
import { useClient } from "../client/react";
import { Button } from "../controls/Button";
import { useCallWouldEnd, useRestartNote } from "./updates";

export function UpdateButton({ variant = "secondary", warned = false }: { variant?: "primary" | "secondary"; warned?: boolean }) {
  const client = useClient();
  const live = useCallWouldEnd();
  const note = useRestartNote();
  const [busy, setBusy] = useState(false);
  const [asking, setAsking] = useState(false);
  const install = async () => {
    setAsking(false);
    setBusy(true);
    try {
      await client.installUpdate();
    } catch (e) {
      const reason = (e instanceof Error ? e.message : String(e)).replace(/^Error: /, "");
      client.reportError(`Couldn't install the update: ${reason}. Try again from Settings › About.`);
      setBusy(false);
      return;
    }
    // The new build is in place; it runs once this one restarts.
    await client.restartApp().catch(() => setBusy(false));
  };
  if (asking)
    return (
      <div role="alertdialog" aria-label="Update and restart?" className="dk-confirm">
        <strong>Update and restart?</strong>
        <p className="dk-muted">{note}</p>
        <Button size="small" onClick={() => setAsking(false)}>Cancel</Button>
        <Button size="small" variant="primary" onClick={install}>Update and restart</Button>
      </div>
    );
  return (
    <Button variant={live ? "secondary" : variant} icon="download" disabled={busy} onClick={() => (live && !warned ? setAsking(true) : void install())}>
      {busy ? "Restarting…" : "Update and restart"}
    </Button>
  );
}
