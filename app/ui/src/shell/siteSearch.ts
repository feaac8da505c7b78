// Finding a site by a typed query, and what the switcher shows before typing.
import type { Site } from "../client/state";
import type { Recent } from "./recent";

export interface SiteMatch { site: Site; rank: number; mark?: [number, number] }

export function matchSite(query: string, site: Site): SiteMatch | undefined {
  const q = query.trim().toLowerCase().replace(/\.test$/, "");
  if (!q) return { site, rank: 0 };
  const domain = site.domain.toLowerCase();
  if (domain.startsWith(q)) return { site, rank: 0, mark: [0, q.length] };
  const first = domain.indexOf(q);
  if (first >= 0) {
    for (let i = first; i >= 0; i = domain.indexOf(q, i + 1)) if ("-._".includes(domain[i - 1])) return { site, rank: 1, mark: [i, i + q.length] };
    return { site, rank: 2, mark: [first, first + q.length] };
  }
  const folder = (site.path ?? "").split("/").filter(Boolean).pop()?.toLowerCase() ?? "";
  if (folder.includes(q)) return { site, rank: 3 };
  return undefined;
}

export function searchSites(sites: Site[], query: string): SiteMatch[] {
  return sites
    .map((s) => matchSite(query, s))
    .filter((m): m is SiteMatch => m !== undefined)
    .sort((a, b) => a.rank - b.rank || a.site.domain.localeCompare(b.site.domain));
}

export function siteWhy(site: Site): string {
  const failed = (site.processes ?? []).find((p) => p.state === "failed");
  if (site.state === "failed") return failed ? `${failed.name} stopped` : "Failed";
  if (failed) return `${failed.name} stopped`;
  if (site.share?.state === "live") return "Shared";
  if (site.state === "starting") return "Starting";
  return "";
}

export interface Browse { favorites: Site[]; running: Site[]; moreRunning: number; recent: { site: Site; atMs: number }[] }

export function browseSites(sites: Site[], pinned: string[], recent: Recent[], { runningShown = 4, recentShown = 5 } = {}): Browse {
  const byId = new Map(sites.map((s) => [s.id, s]));
  const listed = new Set<string>();
  const favorites = pinned.map((id) => byId.get(id)).filter((s): s is Site => !!s);
  favorites.forEach((s) => listed.add(s.id));
  const allRunning = sites
    .filter((s) => !listed.has(s.id) && (s.state === "running" || s.state === "starting"))
    .sort((a, b) => a.domain.localeCompare(b.domain));
  const running = allRunning.slice(0, runningShown);
  // Running sites are never listed again under Recent, shown or not.
  allRunning.forEach((s) => listed.add(s.id));
  const rec: Browse["recent"] = [];
  for (const r of recent) {
    const s = byId.get(r.id);
    if (!s || listed.has(s.id) || rec.length >= recentShown) continue;
    listed.add(s.id);
    rec.push({ site: s, atMs: r.atMs });
  }
  return { favorites, running, moreRunning: allRunning.length - running.length, recent: rec };
}

export const browseOrder = (b: Browse): Site[] => [...b.favorites, ...b.running, ...b.recent.map((r) => r.site)];
