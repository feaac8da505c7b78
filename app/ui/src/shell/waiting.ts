import { useWyvel } from "../client/react";

// What waits in the pages: unread mail, held deliveries, runtime updates, people in the call.
export function useWaiting() {
  const unread = useWyvel((s) => s.mailUnread);
  const webhooks = useWyvel((s) => s.webhooks);
  const updates = useWyvel((s) => s.runtimeUpdates);
  const pair = useWyvel((s) => s.pair);
  const held = webhooks.reduce((n, w) => n + (typeof w.held === "number" ? w.held : 0), 0);
  const people = Array.isArray(pair?.people) ? pair.people.length : 0;
  return { unread, held, updates, pairing: people > 0 ? people + 1 : 0 };
}
