import type { Site, SiteProcess } from "../client/state";

export function isSiteMail(m: { inbox?: string; from?: string; to?: string[] | string }, site: Site): boolean {
  const inbox = (m.inbox ?? "").toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "");
  if (inbox && inbox === (site.name ?? site.id).toLowerCase()) return true;
  const at = `@${site.domain.toLowerCase()}`;
  const people = [m.from ?? "", ...(Array.isArray(m.to) ? m.to : [m.to ?? ""])];
  return people.some((p) => p.toLowerCase().includes(at));
}

export function isSiteLogSource(source: string, site: Site): boolean {
  const [kind, name] = source.split(":");
  return ["site", "proc", "share", "file"].includes(kind) && name === (site.name ?? site.id);
}

export const keptProcesses = (site: Site): SiteProcess[] => (site.processes ?? []).filter((p) => !p.once);
export const liveProcesses = (site: Site): number => keptProcesses(site).filter((p) => p.state === "running" || p.state === "starting").length;
