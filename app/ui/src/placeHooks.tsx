// The place of a view: the window's hash, or a panel's own path inside a panel.
import { createContext, useContext, useMemo, useRef, useSyncExternalStore, type ReactNode } from "react";
import { normalPath, parsePlace, queryOf, samePlace, type Place, type Route } from "./place";

const onHash = (l: () => void) => {
  window.addEventListener("hashchange", l);
  return () => window.removeEventListener("hashchange", l);
};
const readHash = () => window.location.hash;
export const useHash = (): string => useSyncExternalStore(onHash, readHash);

export function goMain(path: string): void {
  window.location.hash = normalPath(path);
}

export const routeParam = (name: string): string | null => queryOf(window.location.hash).get(name);

interface PanelPlace {
  path: string;
  go: (path: string) => void;
}
const PlaceContext = createContext<PanelPlace | null>(null);

// Gives the views inside it a place of their own: the same place with another query goes to
// `onGo`, anywhere else to `elsewhere` (the main window).
export function PlaceProvider({ path, onGo, elsewhere, children }: { path: string; onGo: (p: string) => void; elsewhere: (p: string) => void; children: ReactNode }) {
  const value = useMemo<PanelPlace>(
    () => ({
      path,
      go: (to) => {
        const p = normalPath(to);
        if (samePlace(parsePlace(p), parsePlace(path))) onGo(p);
        else elsewhere(p);
      },
    }),
    [path, onGo, elsewhere],
  );
  return <PlaceContext.Provider value={value}>{children}</PlaceContext.Provider>;
}

export const useInPanel = (): boolean => useContext(PlaceContext) !== null;

export function useGo(): (path: string) => void {
  const panel = useContext(PlaceContext);
  return panel ? panel.go : goMain;
}

// The current hash path of the view: the panel's path, else the window's hash.
function useViewPath(): string {
  const panel = useContext(PlaceContext);
  const hash = useHash();
  return panel ? panel.path : hash.replace(/^#/, "");
}

// A new value only when route, site or page change, not the query.
export function usePlace(): Place {
  const path = useViewPath();
  const next = parsePlace(path);
  const kept = useRef(next);
  if (!samePlace(kept.current, next)) kept.current = next;
  return kept.current;
}

export function useRouteParams(): URLSearchParams {
  const path = useViewPath();
  const q = path.includes("?") ? path.slice(path.indexOf("?")) : "";
  return useMemo(() => queryOf(q), [q]);
}

export function useRoute(): [Route, (r: Route) => void] {
  const place = usePlace();
  const go = useGo();
  return [place.route, (r) => go(`/${r}`)];
}
