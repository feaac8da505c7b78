// Start at login as the desktop has it: read when `active` becomes true, and read back after each
// change, the wished value standing when the read fails.
import { useEffect, useState } from "react";
import { useClient } from "../client/react";

export function useAutostart(active = true): [boolean, (on: boolean) => void] {
  const client = useClient();
  const [on, setOn] = useState(false);
  useEffect(() => {
    if (active) client.autostart().then((v) => setOn(!!v)).catch(() => {});
  }, [client, active]);
  const change = async (next: boolean) => {
    setOn(next);
    try {
      await client.setAutostart(next);
      setOn(!!(await client.autostart()));
    } catch {
      // The wished value stays shown.
    }
  };
  return [on, (next) => void change(next)];
}
