// A screen inside a docked panel or a floating window: a place of its own.
import { useCallback, type MouseEvent } from "react";
import { parsePlace } from "../place";
import { PlaceProvider, goMain } from "../placeHooks";
import { ScreenFor } from "../screens/ScreenFor";
import { useLayout, useLayoutStore } from "./context";
import { resolvePath, setPath, type Floating, type Panel } from "./layout";

export function PanelView({ panel, floating }: { panel: Panel | Floating; floating: boolean }) {
  const store = useLayoutStore()!;
  const layout = useLayout();
  const path = resolvePath(panel, layout?.openSite ?? null);
  const onGo = useCallback((p: string) => void store.update((l) => setPath(l, panel.id, p)), [store, panel.id]);
  const elsewhere = useCallback((p: string) => (floating ? store.host.openMain(p) : goMain(p)), [store, floating]);
  const place = parsePlace(path);
  // Links to "#/..." inside the panel go through its own place.
  const onClick = (e: MouseEvent) => {
    if (e.button !== 0 || e.ctrlKey || e.metaKey) return;
    const a = (e.target as HTMLElement).closest("a");
    const href = a?.getAttribute("href");
    if (!href?.startsWith("#/")) return;
    e.preventDefault();
    const to = href.slice(1);
    if (parsePlace(to).route === place.route && parsePlace(to).site === place.site && parsePlace(to).page === place.page) onGo(to);
    else elsewhere(to);
  };
  return (
    <div className="dk-panel-view" onClick={onClick}>
      <PlaceProvider path={path} onGo={onGo} elsewhere={elsewhere}>
        <ScreenFor key={`${place.route}/${place.site ?? ""}/${place.page ?? ""}`} place={place} />
      </PlaceProvider>
    </div>
  );
}
