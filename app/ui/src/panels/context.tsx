import { createContext, useContext, useEffect, useMemo, useSyncExternalStore, type ReactNode } from "react";
import type { Layout } from "./layout";
import { appHost, browserHost } from "./hosts";
import { createLayoutStore, type LayoutStore } from "./store";

const LayoutContext = createContext<LayoutStore | null>(null);

// The window's layout store, made when the window opens and stopped when it closes.
export function LayoutProvider({ children }: { children: ReactNode }) {
  const store = useMemo(() => createLayoutStore(window.wyvelBridge ? appHost(window.wyvelBridge) : browserHost()), []);
  useEffect(() => store.start(), [store]);
  return <LayoutContext.Provider value={store}>{children}</LayoutContext.Provider>;
}

// Optional: views drawn outside the main shell leave out what needs a layout.
export const useLayoutStore = (): LayoutStore | null => useContext(LayoutContext);

const none = () => () => {};
export function useLayout(): Layout | null {
  const store = useLayoutStore();
  return useSyncExternalStore(store ? store.subscribe : none, () => (store ? store.get() : null));
}
export function useLayoutLoaded(): boolean {
  const store = useLayoutStore();
  return useSyncExternalStore(store ? store.subscribe : none, () => (store ? store.loaded() : false));
}
