// One action at a time: a busy flag, and a runner that ignores clicks while one runs. Failures were
// already reported by the client.
import { useState } from "react";

export function useBusy(): [boolean, (run: () => Promise<unknown>) => Promise<void>] {
  const [busy, setBusy] = useState(false);
  const act = async (run: () => Promise<unknown>) => {
    if (busy) return;
    setBusy(true);
    try {
      await run();
    } catch {
      // The client has said why.
    } finally {
      setBusy(false);
    }
  };
  return [busy, act];
}
