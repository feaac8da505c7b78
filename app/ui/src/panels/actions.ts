// What the user does to the layout, reported through the client's error and notice channels.
import type { ToastAction } from "../client/state";
import { close, dock, EDGE_NAME, findOut, findPanel, float, floatingRectAt, mainWindowOnly, MAIN_WINDOW_ONLY, newPanelId, reset, type Edge, type Panel, type Floating } from "./layout";
import type { LayoutStore } from "./store";

export interface Reporter {
  reportError(message: string): void;
  reportNotice(message: string, action?: ToastAction): void;
}
interface Point { x: number; y: number }

export function popOut(store: LayoutStore, r: Reporter, path: string, point?: Point, follow?: boolean): void {
  if (mainWindowOnly(path)) return r.reportError(MAIN_WINDOW_ONLY);
  const found = findOut(store.get(), path);
  if (found && !found.docked) return store.host.focusFloating(found.id);
  const id = found?.id ?? newPanelId();
  store.update((l) => float(l, { id, path, follow }, floatingRectAt(point)));
}

export function dockScreen(store: LayoutStore, r: Reporter, path: string, edge: Edge): void {
  if (mainWindowOnly(path)) return r.reportError(MAIN_WINDOW_ONLY);
  const found = findOut(store.get(), path);
  if (found?.docked && found.edge === edge) return;
  const id = found?.id ?? newPanelId();
  store.update((l) => dock(l, { id, path }, { edge, index: Number.MAX_SAFE_INTEGER }));
}

export function dockPanel(store: LayoutStore, panel: Panel | Floating, edge: Edge): void {
  store.update((l) => dock(l, { id: panel.id, path: panel.path, follow: panel.follow }, { edge, index: Number.MAX_SAFE_INTEGER }));
}

export function pullOut(store: LayoutStore, panel: Panel | Floating, point?: Point): void {
  store.update((l) => float(l, { id: panel.id, path: panel.path, follow: panel.follow }, floatingRectAt(point)));
}

export function closePanel(store: LayoutStore, id: string): void {
  if (findPanel(store.get(), id)) store.update((l) => close(l, id));
}

export const reportFull = (r: Reporter, edge: Edge, title: string): void =>
  r.reportError(`The ${EDGE_NAME[edge]} edge is full. Drop ${title} on another edge, or make the window wider.`);

export function resetLayout(store: LayoutStore, r: Reporter): void {
  const kept = store.get();
  store.update(reset);
  store.host.resetMain().catch(() => {});
  r.reportNotice("Layout reset", { label: "Undo", run: () => store.update(() => kept) });
}
