// The panel layout: which screens are out of the main window's page, where, and how big. One
// document that every window shares; every operation gives a new layout.
import { normalPath, parsePlace, samePlace, SITE_PAGES, type SitePage } from "../place";

export type Edge = "left" | "right" | "bottom";
export const EDGES: readonly Edge[] = ["left", "right", "bottom"];
export interface Panel { id: string; path: string; follow?: boolean; weight: number }
export interface Region { size: number; panels: Panel[] }
export type Docked = Record<Edge, Region>;
export interface Rect { x: number; y: number; width: number; height: number }
export interface Floating { id: string; path: string; follow?: boolean; rect?: Rect; onTop?: boolean }
export interface Layout {
  version: 1;
  shared: Docked;
  sites: Record<string, Docked>;
  active: string | null;
  openSite: string | null;
  floating: Floating[];
}

export const DEFAULT_SIZE: Record<Edge, number> = { left: 340, right: 340, bottom: 248 };
export const MIN = { width: 200, height: 120, page: 360 } as const;
export const FLOATING_SIZE = { width: 420, height: 560 } as const;
export const SNAP_DISTANCE = 24;
export const EDGE_REACH = 48;
export const PULL_OUT_DISTANCE = 48;
export const SHARE_AFTER_MS = 120;
export const EDGE_NAME: Record<Edge, string> = { left: "left", right: "right", bottom: "bottom" };
export const DOCK_ICON = { left: "dockLeft", right: "dockRight", bottom: "dockBottom" } as const;
export const MAIN_WINDOW_ONLY = "Import opens only in the main window, so it reads another tool's settings only when you start it.";

let counter = 0;
export function newPanelId(now = Date.now()): string {
  counter += 1;
  const rand = Math.floor(Math.random() * 36 ** 4).toString(36);
  return `p${now.toString(36)}${counter.toString(36)}${rand}`;
}

const emptyDocked = (): Docked => ({
  left: { size: DEFAULT_SIZE.left, panels: [] },
  right: { size: DEFAULT_SIZE.right, panels: [] },
  bottom: { size: DEFAULT_SIZE.bottom, panels: [] },
});
export const emptyLayout = (): Layout => ({ version: 1, shared: emptyDocked(), sites: {}, active: null, openSite: null, floating: [] });

export const mainWindowOnly = (path: string): boolean => parsePlace(normalPath(path)).route === "import";

const isObj = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);
const isEntry = (v: unknown): v is Record<string, unknown> & { id: string; path: string } =>
  isObj(v) && typeof v.id === "string" && typeof v.path === "string" && !mainWindowOnly(v.path);

function readDocked(v: unknown): Docked {
  const d = isObj(v) ? v : {};
  const out = emptyDocked();
  for (const edge of EDGES) {
    const r = isObj(d[edge]) ? (d[edge] as Record<string, unknown>) : {};
    if (typeof r.size === "number" && r.size > 0) out[edge].size = r.size;
    if (Array.isArray(r.panels)) {
      out[edge].panels = r.panels.filter(isEntry).map((p) => ({
        id: p.id,
        path: p.path,
        ...(p.follow === true && { follow: true }),
        weight: typeof p.weight === "number" && p.weight > 0 ? p.weight : 1,
      }));
    }
  }
  return out;
}

export function readLayout(v: unknown): Layout {
  if (!isObj(v)) return emptyLayout();
  const sites: Record<string, Docked> = {};
  if (isObj(v.sites)) for (const [k, d] of Object.entries(v.sites)) sites[k] = readDocked(d);
  const floating: Floating[] = Array.isArray(v.floating)
    ? v.floating.filter(isEntry).map((f) => ({
        id: f.id,
        path: f.path,
        ...(typeof f.follow === "boolean" && { follow: f.follow }),
        ...(isObj(f.rect) && { rect: f.rect as unknown as Rect }),
        ...(typeof f.onTop === "boolean" && { onTop: f.onTop }),
      }))
    : [];
  return {
    version: 1,
    shared: readDocked(v.shared),
    sites,
    active: typeof v.active === "string" && v.active in sites ? v.active : null,
    openSite: typeof v.openSite === "string" ? v.openSite : null,
    floating,
  };
}

export const activeDocked = (l: Layout): Docked => (l.active !== null && l.sites[l.active] ? l.sites[l.active] : l.shared);

// Replaces the docked part showing now.
function withDocked(l: Layout, d: Docked): Layout {
  if (l.active !== null && l.sites[l.active]) return { ...l, sites: { ...l.sites, [l.active]: d } };
  return { ...l, shared: d };
}

function without(l: Layout, id: string): Layout {
  const d = activeDocked(l);
  const docked = Object.fromEntries(EDGES.map((e) => [e, { ...d[e], panels: d[e].panels.filter((p) => p.id !== id) }])) as Docked;
  return { ...withDocked(l, docked), floating: l.floating.filter((f) => f.id !== id) };
}

export interface PanelSpec { id: string; path: string; follow?: boolean }
export interface DockTarget { edge: Edge; index: number }

export function dock(l: Layout, panel: PanelSpec, target: DockTarget): Layout {
  if (mainWindowOnly(panel.path)) return l;
  const out = without(l, panel.id);
  const d = activeDocked(out);
  const list = d[target.edge].panels;
  const weight = list.length ? list.reduce((s, p) => s + p.weight, 0) / list.length : 1;
  const index = Math.max(0, Math.min(list.length, target.index));
  const entry: Panel = { id: panel.id, path: panel.path, ...(panel.follow && { follow: true }), weight };
  const panels = [...list.slice(0, index), entry, ...list.slice(index)];
  return withDocked(out, { ...d, [target.edge]: { ...d[target.edge], panels } });
}

export function float(l: Layout, panel: PanelSpec, rect?: Rect): Layout {
  if (mainWindowOnly(panel.path)) return l;
  const out = without(l, panel.id);
  const entry: Floating = { id: panel.id, path: panel.path, ...(panel.follow !== undefined && { follow: panel.follow }), ...(rect && { rect }) };
  return { ...out, floating: [...out.floating, entry] };
}

export const close = (l: Layout, id: string): Layout => without(l, id);

function mapEntry(l: Layout, id: string, f: <T extends Panel | Floating>(p: T) => T): Layout {
  const d = activeDocked(l);
  const docked = Object.fromEntries(EDGES.map((e) => [e, { ...d[e], panels: d[e].panels.map((p) => (p.id === id ? f(p) : p)) }])) as Docked;
  return { ...withDocked(l, docked), floating: l.floating.map((p) => (p.id === id ? f(p) : p)) };
}

export const setPath = (l: Layout, id: string, path: string): Layout => (mainWindowOnly(path) ? l : mapEntry(l, id, (p) => ({ ...p, path })));
export const setFollow = (l: Layout, id: string, follow: boolean): Layout => mapEntry(l, id, (p) => ({ ...p, follow }));
export const setOnTop = (l: Layout, id: string, onTop: boolean): Layout => ({ ...l, floating: l.floating.map((f) => (f.id === id ? { ...f, onTop } : f)) });

const minFor = (edge: Edge) => (edge === "bottom" ? MIN.height : MIN.width);
export function resizeEdge(l: Layout, edge: Edge, size: number): Layout {
  const d = activeDocked(l);
  return withDocked(l, { ...d, [edge]: { ...d[edge], size: Math.max(minFor(edge), Math.round(size)) } });
}

export function setWeights(l: Layout, edge: Edge, weights: number[]): Layout {
  const d = activeDocked(l);
  const panels = d[edge].panels.map((p, i) => (weights[i] === undefined ? p : { ...p, weight: Math.max(0.01, weights[i]) }));
  return withDocked(l, { ...d, [edge]: { ...d[edge], panels } });
}

export function resetEdge(l: Layout, edge: Edge, what: "size" | "split"): Layout {
  const d = activeDocked(l);
  const r = d[edge];
  const next = what === "size" ? { ...r, size: DEFAULT_SIZE[edge] } : { ...r, panels: r.panels.map((p) => ({ ...p, weight: 1 })) };
  return withDocked(l, { ...d, [edge]: next });
}

// The weights after moving the line between panels `index` and `index + 1` by `delta` pixels.
export function shiftSplit(weights: number[], index: number, delta: number, length: number, min: number): number[] {
  const total = weights.reduce((s, w) => s + w, 0);
  const lengths = weights.map((w) => (w / total) * length);
  const a = lengths[index];
  const b = lengths[index + 1];
  if (a === undefined || b === undefined) return weights;
  const d = Math.max(Math.min(min, a) - a, Math.min(b - Math.min(min, b), delta));
  lengths[index] = a + d;
  lengths[index + 1] = b - d;
  return lengths.map((x) => (x / length) * total);
}

export function fits(l: Layout, edge: Edge, length: number): boolean {
  const n = activeDocked(l)[edge].panels.length;
  const smallest = edge === "bottom" ? MIN.width : MIN.height;
  return (n + 1) * smallest <= length;
}

export function openedSite(l: Layout, site: string | null): Layout {
  if (site === null) return l;
  const active = l.sites[site] ? site : null;
  if (l.openSite === site && l.active === active) return l;
  return { ...l, openSite: site, active };
}

export function setOwnLayout(l: Layout, site: string, own: boolean): Layout {
  if (own) {
    const copy = structuredClone(activeDocked(l));
    return { ...l, sites: { ...l.sites, [site]: copy }, active: l.openSite === site ? site : l.active };
  }
  const { [site]: _gone, ...sites } = l.sites;
  return { ...l, sites, active: l.active === site ? null : l.active };
}

export const reset = (l: Layout): Layout => ({ ...withDocked(l, emptyDocked()), floating: [] });

export function count(l: Layout): number {
  const d = activeDocked(l);
  return EDGES.reduce((s, e) => s + d[e].panels.length, 0) + l.floating.length;
}

export function samePath(a: string, b: string): boolean {
  const split = (p: string) => {
    const n = normalPath(p);
    const q = n.indexOf("?");
    const params = [...new URLSearchParams(q >= 0 ? n.slice(q + 1) : "")].sort(([x], [y]) => (x < y ? -1 : x > y ? 1 : 0));
    return { place: parsePlace(n), query: JSON.stringify(params) };
  };
  const x = split(a);
  const y = split(b);
  return samePlace(x.place, y.place) && x.query === y.query;
}

export type Found = { docked: true; id: string; edge: Edge } | { docked: false; id: string };
export function findOut(l: Layout, path: string): Found | undefined {
  const d = activeDocked(l);
  for (const edge of EDGES) {
    const p = d[edge].panels.find((x) => samePath(x.path, path));
    if (p) return { docked: true, id: p.id, edge };
  }
  const f = l.floating.find((x) => samePath(x.path, path));
  return f ? { docked: false, id: f.id } : undefined;
}

export type FoundPanel = { edge: Edge; index: number; panel: Panel } | { floating: Floating };
export function findPanel(l: Layout, id: string): FoundPanel | undefined {
  const d = activeDocked(l);
  for (const edge of EDGES) {
    const index = d[edge].panels.findIndex((p) => p.id === id);
    if (index >= 0) return { edge, index, panel: d[edge].panels[index] };
  }
  const f = l.floating.find((x) => x.id === id);
  return f ? { floating: f } : undefined;
}

export const canFollow = (path: string): boolean => parsePlace(normalPath(path)).route === "site";

export function resolvePath(panel: { path: string; follow?: boolean }, openSite: string | null): string {
  if (!panel.follow || openSite === null) return panel.path;
  const place = parsePlace(normalPath(panel.path));
  if (place.route !== "site" || place.site === openSite) return panel.path;
  const page: SitePage = SITE_PAGES.includes(place.page) ? place.page : "overview";
  return `/site/${encodeURIComponent(openSite)}/${page}`;
}

// A floating window's frame so its title strip lies under the pointer.
export function floatingRectAt(point?: { x: number; y: number }): Rect | undefined {
  if (!point) return undefined;
  return { x: Math.round(Math.max(0, point.x - 60)), y: Math.round(Math.max(0, point.y - 18)), ...FLOATING_SIZE };
}
