import { createContext, useContext, useSyncExternalStore, type ReactNode } from "react";
import { WyvelClient } from "./operations";
import { appTransport, devTransport } from "./transport";
import { mockTransport } from "./mock";
import type { WyvelState } from "./state";

// The real client inside the app or with the development flag for a live daemon; else the mock.
function makeDefault(): WyvelClient {
  if (typeof window !== "undefined" && window.wyvelBridge) return new WyvelClient(appTransport(window.wyvelBridge));
  if (import.meta.env.DEV && import.meta.env.VITE_WYVEL_LIVE === "1") {
    const token = document.querySelector<HTMLMetaElement>('meta[name="wyvel-dev-token"]')?.content ?? "";
    return new WyvelClient(devTransport(token));
  }
  return new WyvelClient(mockTransport());
}

let pageClient: WyvelClient | undefined;
export function defaultClient(): WyvelClient {
  if (!pageClient) {
    pageClient = makeDefault();
    pageClient.start();
  }
  return pageClient;
}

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
