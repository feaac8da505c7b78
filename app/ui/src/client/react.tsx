import { createContext, useContext, useSyncExternalStore, type ReactNode } from "react";
import type { WyvelClient } from "./operations";
import { defaultClient } from "./pageClient";
import type { WyvelState } from "./state";

const ClientContext = createContext<WyvelClient | null>(null);

export function ClientProvider({ client, children }: { client?: WyvelClient; children: ReactNode }) {
  return <ClientContext.Provider value={client ?? defaultClient()}>{children}</ClientContext.Provider>;
}

export function useClient(): WyvelClient {
  const c = useContext(ClientContext);
  if (!c) throw new Error("useClient must be used inside <ClientProvider>");
  return c;
}

// A slice of the state; the view redraws only when the slice's identity changes.
export function useWyvel<T>(select: (s: WyvelState) => T): T {
  const c = useClient();
  return useSyncExternalStore(c.subscribe, () => select(c.getState()));
}

export function useLoaded(): boolean {
  const c = useClient();
  return useSyncExternalStore(c.subscribe, c.isLoaded);
}
