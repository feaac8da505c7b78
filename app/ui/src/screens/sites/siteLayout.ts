// The Sites list's sections (Favorites, the user's groups, Other sites) and the rules that change
// them. The daemon applies the same rules to the preferences it keeps; the screen applies them first
// to show a change at once.
import type { Site } from "../../client/state";

export interface SiteGroup { id: string; name: string; sites: string[]; collapsed: boolean }
export interface SiteLayout { pinnedSites: string[]; siteOrder: string[]; siteGroups: SiteGroup[] }
export interface SiteGroupChange { name?: string; collapsed?: boolean; index?: number }
export type SiteDestination = "favorites" | "ungrouped" | { group: string };
export type SiteSort = "custom" | "name" | "running";
export const SITE_SORTS: { value: SiteSort; label: string; hint: string }[] = [
  { value: "custom", label: "Custom", hint: "Your order. Drag a site to move it." },
  { value: "name", label: "Name", hint: "A to Z in each group" },
  { value: "running", label: "Running first", hint: "Failed, then running, then stopped" },
];
export const SITE_GROUP_NAME_MAX = 60;
export const SORT_KEY = "wyvel.sites.sort";

export interface SiteSection { key: string; kind: "favorites" | "group" | "other"; name: string; group?: SiteGroup; sites: Site[]; strays: Site[] }

const isWorkspace = (s: Site) => s.source === "workspace";
const parentOf = (s: Site) => (s.workspace as { parent?: string } | undefined)?.parent;
const byCode = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
const unique = (ids: string[]) => [...new Set(ids)];

// The layout without repeats: each site in the first group that lists it, siteOrder without them.
function clean(layout: SiteLayout): SiteLayout {
  const seenGroups = new Set<string>();
  const grouped = new Set<string>();
  const siteGroups: SiteGroup[] = [];
  for (const g of layout.siteGroups ?? []) {
    if (seenGroups.has(g.id)) continue;
    seenGroups.add(g.id);
    const sites = unique(g.sites ?? []).filter((id) => !grouped.has(id));
    sites.forEach((id) => grouped.add(id));
    siteGroups.push({ ...g, sites, collapsed: !!g.collapsed });
  }
  return { pinnedSites: unique(layout.pinnedSites ?? []), siteOrder: unique(layout.siteOrder ?? []).filter((id) => !grouped.has(id)), siteGroups };
}

export function layoutOf(prefs: { pinnedSites?: string[]; siteOrder?: string[]; siteGroups?: unknown[] } | undefined): SiteLayout {
  return clean({ pinnedSites: prefs?.pinnedSites ?? [], siteOrder: prefs?.siteOrder ?? [], siteGroups: (prefs?.siteGroups as SiteGroup[] | undefined) ?? [] });
}

const RANK = (s: Site) => (s.state === "failed" ? 0 : s.state === "running" || s.state === "starting" ? 1 : 2);
function sorted(sites: Site[], sort: SiteSort): Site[] {
  if (sort === "custom") return sites;
  const byDomain = (a: Site, b: Site) => a.domain.localeCompare(b.domain);
  return [...sites].sort(sort === "name" ? byDomain : (a, b) => RANK(a) - RANK(b) || byDomain(a, b));
}

export function arrangeSites(sites: Site[], raw: SiteLayout, sort: SiteSort = "custom"): SiteSection[] {
  const layout = clean(raw);
  const moving = new Map(sites.filter((s) => !isWorkspace(s)).map((s) => [s.id, s]));
  const strays = sites.filter((s) => isWorkspace(s) && !(parentOf(s) && parentOf(s) !== s.id && sites.some((x) => x.id === parentOf(s))));
  const taken = new Set<string>();
  const take = (ids: string[]) => ids.filter((id) => moving.has(id) && !taken.has(id) && (taken.add(id), true));
  const favorites = unique(layout.pinnedSites.filter((id) => moving.has(id)));
  const fav = new Set(favorites);
  const groups = layout.siteGroups.map((g) => ({ g, ids: take(g.sites) }));
  const ordered = take(layout.siteOrder);
  const rest = [...moving.keys()].filter((id) => !taken.has(id)).sort(byCode);
  const toSites = (ids: string[]) => sorted(ids.filter((id) => !fav.has(id)).map((id) => moving.get(id)!), sort);
  const sections: SiteSection[] = [];
  if (favorites.length) sections.push({ key: "favorites", kind: "favorites", name: "Favorites", sites: sorted(favorites.map((id) => moving.get(id)!), sort), strays: [] });
  for (const { g, ids } of groups) sections.push({ key: `group:${g.id}`, kind: "group", name: g.name, group: g, sites: toSites(ids), strays: [] });
  sections.push({ key: "other", kind: "other", name: "Other sites", sites: toSites([...ordered, ...rest]), strays: [...strays].sort((a, b) => a.domain.localeCompare(b.domain)) });
  return sections;
}

// Every site in the screen's Custom order, each followed by the workspaces that ride under it.
export function sitesInOrder(sites: Site[], layout: SiteLayout): Site[] {
  const riders = (s: Site) => sites.filter((w) => isWorkspace(w) && parentOf(w) === s.id && w.id !== s.id);
  return arrangeSites(sites, layout).flatMap((sec) => [...sec.sites.flatMap((s) => [s, ...riders(s)]), ...sec.strays]);
}

export const destinationOf = (section: SiteSection): SiteDestination =>
  section.kind === "favorites" ? "favorites" : section.kind === "other" ? "ungrouped" : { group: section.group!.id };

export const shownSites = (sites: Site[]) => sites.filter((s) => !isWorkspace(s)).map((s) => s.id);

// Where a new entry becomes the index-th of the visible entries of a list; the end without one.
function insertAt(list: string[], visible: Set<string>, id: string, index?: number): string[] {
  const out = list.filter((x) => x !== id);
  if (index === undefined) return [...out, id];
  let seen = 0;
  for (let i = 0; i < out.length; i++) {
    if (!visible.has(out[i])) continue;
    if (seen === index) return [...out.slice(0, i), id, ...out.slice(i)];
    seen++;
  }
  return [...out, id];
}

const noGroup = (id: string) => `There's no group with the id ${id}. Open the Sites screen again to see its groups.`;

// The order written out: every shown site in no group and not yet ordered, appended by id.
function writeOrder(layout: SiteLayout, shown: string[]): string[] {
  const grouped = new Set(layout.siteGroups.flatMap((g) => g.sites));
  const order = [...layout.siteOrder];
  for (const id of [...shown].sort(byCode)) if (!grouped.has(id) && !order.includes(id)) order.push(id);
  return order;
}

export function placeSite(raw: SiteLayout, shown: string[], site: string, to: SiteDestination, index?: number): SiteLayout {
  const layout = clean(raw);
  const visible = new Set(shown);
  if (to === "favorites") return { ...layout, pinnedSites: insertAt(layout.pinnedSites, visible, site, index) };
  if (typeof to === "object" && !layout.siteGroups.some((g) => g.id === to.group)) throw new Error(noGroup(to.group));
  const pinnedSites = layout.pinnedSites.filter((id) => id !== site);
  const notFav = new Set(shown.filter((id) => !pinnedSites.includes(id) && id !== site));
  const order = to === "ungrouped" ? writeOrder(layout, shown) : layout.siteOrder;
  const out = (ids: string[]) => ids.filter((id) => id !== site);
  const siteGroups = layout.siteGroups.map((g) => ({ ...g, sites: typeof to === "object" && g.id === to.group ? insertAt(out(g.sites), notFav, site, index) : out(g.sites) }));
  const siteOrder = to === "ungrouped" ? insertAt(out(order), notFav, site, index) : out(order);
  return { pinnedSites, siteOrder, siteGroups };
}

export function groupNameProblem(name: string, taken: string[]): string | undefined {
  const trimmed = name.trim();
  if (!trimmed) return "A group needs a name. Type one and try again.";
  if ([...trimmed].length > SITE_GROUP_NAME_MAX) return `A group's name can be at most ${SITE_GROUP_NAME_MAX} characters. Use a shorter name.`;
  const same = taken.find((t) => t.toLocaleLowerCase() === trimmed.toLocaleLowerCase());
  return same === undefined ? undefined : `There's already a group called ${same}. Pick another name.`;
}

function provisionalId(taken: string[]): string {
  const base = `g-${Array.from(crypto.getRandomValues(new Uint8Array(4)), (b) => b.toString(16).padStart(2, "0")).join("")}`;
  if (!taken.includes(base)) return base;
  for (let n = 2; ; n++) if (!taken.includes(`${base.slice(0, 10)}${n}`)) return `${base.slice(0, 10)}${n}`;
}

export function createSiteGroup(raw: SiteLayout, name: string, sites: string[], index: number | undefined, unstar: boolean): { layout: SiteLayout; id: string } {
  const layout = clean(raw);
  const problem = groupNameProblem(name, layout.siteGroups.map((g) => g.name));
  if (problem) throw new Error(problem);
  const members = unique(sites);
  const out = (ids: string[]) => ids.filter((id) => !members.includes(id));
  const id = provisionalId(layout.siteGroups.map((g) => g.id));
  const groups = layout.siteGroups.map((g) => ({ ...g, sites: out(g.sites) }));
  const at = Math.min(Math.max(index ?? groups.length, 0), groups.length);
  groups.splice(at, 0, { id, name: name.trim(), sites: members, collapsed: false });
  return { id, layout: { pinnedSites: unstar ? out(layout.pinnedSites) : layout.pinnedSites, siteOrder: out(layout.siteOrder), siteGroups: groups } };
}

export function updateSiteGroup(raw: SiteLayout, id: string, change: SiteGroupChange): SiteLayout {
  const layout = clean(raw);
  const at = layout.siteGroups.findIndex((g) => g.id === id);
  if (at < 0) throw new Error(noGroup(id));
  const group = { ...layout.siteGroups[at] };
  if (change.name !== undefined) {
    const problem = groupNameProblem(change.name, layout.siteGroups.filter((g) => g.id !== id).map((g) => g.name));
    if (problem) throw new Error(problem);
    group.name = change.name.trim();
  }
  if (change.collapsed !== undefined) group.collapsed = change.collapsed;
  const groups = layout.siteGroups.filter((g) => g.id !== id);
  groups.splice(change.index === undefined ? at : Math.min(Math.max(change.index, 0), groups.length), 0, group);
  return { ...layout, siteGroups: groups };
}

export function removeSiteGroup(raw: SiteLayout, shown: string[], id: string): SiteLayout {
  const layout = clean(raw);
  const group = layout.siteGroups.find((g) => g.id === id);
  if (!group) throw new Error(noGroup(id));
  const order = writeOrder(layout, shown);
  return { ...layout, siteGroups: layout.siteGroups.filter((g) => g.id !== id), siteOrder: [...order, ...group.sites.filter((s) => !order.includes(s))] };
}

// "Removed the group Clients. Its 2 sites are in Other sites."; favorites stay under Favorites.
export function removedNotice(group: SiteGroup, layout: SiteLayout, shown: string[]): string {
  const n = group.sites.filter((id) => shown.includes(id) && !layout.pinnedSites.includes(id)).length;
  const rest = n === 0 ? "It had no sites." : n === 1 ? "Its site is in Other sites." : `Its ${n} sites are in Other sites.`;
  return `Removed the group ${group.name}. ${rest}`;
}

export function readSort(read: () => string | null): SiteSort {
  try {
    const v = read();
    return SITE_SORTS.some((s) => s.value === v) ? (v as SiteSort) : "custom";
  } catch {
    return "custom";
  }
}
