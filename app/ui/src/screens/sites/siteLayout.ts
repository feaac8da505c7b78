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
  const ids = new Set(sites.map((s) => s.id));
  const strays = sites.filter((s) => isWorkspace(s) && !(parentOf(s) && parentOf(s) !== s.id && ids.has(parentOf(s)!)));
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
  const riders = ridersOf(sites);
  return arrangeSites(sites, layout).flatMap((sec) => [...sec.sites.flatMap((s) => [s, ...(riders.get(s.id) ?? [])]), ...sec.strays]);
}

// One row of the list: a section's heading, a site with the workspaces that ride under it, or an
// empty section's slot.
export type SiteListItem =
  | { kind: "head"; key: string; section: SiteSection; count: number }
  | { kind: "site"; key: string; section: SiteSection; lead?: Site; rows: Site[]; fixed: boolean }
  | { kind: "empty"; key: string; section: SiteSection };

// Where a moved site would land: its place among the rows without it, and its index among all of
// the section's sites without it (what the daemon takes).
export interface Slot { at: number; section: SiteSection; index: number; top: number }

// Each site's workspaces, in the state's order, built once per list.
export function ridersOf(sites: Site[]): Map<string, Site[]> {
  const ids = new Set(sites.map((s) => s.id));
  const out = new Map<string, Site[]>();
  for (const w of sites) {
    const parent = parentOf(w);
    if (!isWorkspace(w) || !parent || parent === w.id || !ids.has(parent)) continue;
    out.set(parent, [...(out.get(parent) ?? []), w]);
  }
  return out;
}

export function listItems(sections: SiteSection[], allSites: Site[], shown: Set<string>, narrowing: boolean): SiteListItem[] {
  const riders = ridersOf(allSites);
  const headings = sections.some((sec) => sec.kind !== "other");
  const items: SiteListItem[] = [];
  for (const section of sections) {
    const units: SiteListItem[] = [];
    for (const s of section.sites) {
      const rows = [s, ...(riders.get(s.id) ?? [])].filter((r) => shown.has(r.id));
      if (rows.length) units.push({ kind: "site", key: s.id, section, lead: shown.has(s.id) ? s : undefined, rows, fixed: false });
    }
    for (const s of section.strays) if (shown.has(s.id)) units.push({ kind: "site", key: s.id, section, lead: s, rows: [s], fixed: true });
    if (narrowing && !units.length) continue;
    const folded = !!section.group?.collapsed && !narrowing;
    if (headings) items.push({ kind: "head", key: `head:${section.key}`, section, count: section.sites.length + section.strays.length });
    if (!folded) items.push(...units);
    if (headings && !folded && !units.length) items.push({ kind: "empty", key: `empty:${section.key}`, section });
  }
  return items;
}

const isStray = (item: SiteListItem | undefined) => item?.kind === "site" && item.fixed;

export function slotAt(rest: SiteListItem[], heights: number[], at: number, moved: string, home: SiteSection): Slot {
  at = Math.max(rest[0]?.kind === "head" ? 1 : 0, Math.min(at, rest.length));
  while (at > 0 && isStray(rest[at - 1])) at--;
  let section: SiteSection | undefined;
  for (let i = at - 1; i >= 0 && !section; i--) if (rest[i].kind === "head") section = rest[i].section;
  section ??= rest[0]?.section ?? home;
  const others = section.sites.filter((s) => s.id !== moved);
  let index = others.length;
  for (let i = at; i < rest.length; i++) {
    const it = rest[i];
    if (it.kind === "head") break;
    if (it.kind !== "site" || !it.lead || it.fixed || it.section.key !== section.key) continue;
    const k = others.findIndex((s) => s.id === it.lead!.id);
    if (k >= 0) { index = k; break; }
  }
  let top = 0;
  for (let i = 0; i < at; i++) top += heights[i] ?? 0;
  return { at, section, index, top };
}

const without = <T,>(list: T[], i: number) => [...list.slice(0, i), ...list.slice(i + 1)];
const movedId = (item: SiteListItem) => (item.kind === "site" && item.lead ? item.lead.id : item.key);

// The slot under the dragged row's middle.
export function slotFor(items: SiteListItem[], heights: number[], from: number, middle: number): Slot {
  const rest = without(items, from);
  const restHeights = without(heights, from);
  let at = 0;
  let top = 0;
  for (let i = 0; i < rest.length; i++) {
    if (top + (restHeights[i] ?? 0) / 2 < middle) at = i + 1;
    top += restHeights[i] ?? 0;
  }
  return slotAt(rest, restHeights, at, movedId(items[from]), items[from].section);
}

// One place up (-1) or down (1) from the keyboard; none at either end or right after a stray.
export function slotByStep(items: SiteListItem[], heights: number[], from: number, step: 1 | -1): Slot | null {
  const rest = without(items, from);
  const at = from + step;
  if (at < (rest[0]?.kind === "head" ? 1 : 0) || at > rest.length || isStray(rest[at - 1])) return null;
  return slotAt(rest, without(heights, from), at, movedId(items[from]), items[from].section);
}

// "2 of 4 in Clients"; the total counts the moved site when it comes from another section.
export function slotLabel(slot: Slot, movedFrom: SiteSection): string {
  const total = slot.section.sites.length + (movedFrom.key === slot.section.key ? 0 : 1);
  return `${slot.index + 1} of ${total} in ${slot.section.name}`;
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
  const ordered = new Set(order);
  for (const id of [...shown].sort(byCode)) if (!grouped.has(id) && !ordered.has(id)) order.push(id);
  return order;
}

export function placeSite(raw: SiteLayout, shown: string[], site: string, to: SiteDestination, index?: number): SiteLayout {
  const layout = clean(raw);
  const visible = new Set(shown);
  if (to === "favorites") return { ...layout, pinnedSites: insertAt(layout.pinnedSites, visible, site, index) };
  if (typeof to === "object" && !layout.siteGroups.some((g) => g.id === to.group)) throw new Error(noGroup(to.group));
  const pinnedSites = layout.pinnedSites.filter((id) => id !== site);
  const pinned = new Set(pinnedSites);
  const notFav = new Set(shown.filter((id) => !pinned.has(id) && id !== site));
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
  return { ...layout, siteGroups: layout.siteGroups.filter((g) => g.id !== id), siteOrder: [...order, ...group.sites.filter((s) => !new Set(order).has(s))] };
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
