// Places: which screen a window (or a panel) shows, read from its hash, and the links into them.

export const ROUTES = [
  "home", "sites", "site", "pair", "requests", "monitor", "webhooks", "runtimes", "services", "backups",
  "mail", "dumps", "logs", "tools", "chat", "tasks", "notes", "meetings", "dictation-setup",
  "meeting-notes-setup", "settings", "import", "tray", "pair-bar", "voice-hud", "meeting-notes",
  "onboarding", "panel", "design",
] as const;
export type Route = (typeof ROUTES)[number];

export const SITE_PAGES = [
  "overview", "processes", "terminals", "scratchpads", "tasks", "changes", "workspaces", "requests",
  "calls", "monitor", "chat", "dumps", "mail", "logs", "settings",
] as const;
export type SitePage = (typeof SITE_PAGES)[number];

export type Place =
  | { route: "site"; site: string; page: SitePage }
  | { route: Exclude<Route, "site">; site?: undefined; page?: undefined };

const isRoute = (s: string): s is Route => (ROUTES as readonly string[]).includes(s);
const isSitePage = (s: string): s is SitePage => (SITE_PAGES as readonly string[]).includes(s);

function decode(s: string): string | undefined {
  try {
    return decodeURIComponent(s);
  } catch {
    return undefined;
  }
}

// The path part of a hash or hash path: no "#", no query, a leading slash.
function pathOf(hash: string): string {
  let h = hash.startsWith("#") ? hash.slice(1) : hash;
  const q = h.indexOf("?");
  if (q >= 0) h = h.slice(0, q);
  return h.startsWith("/") ? h : `/${h}`;
}

export function queryOf(hash: string): URLSearchParams {
  const q = hash.indexOf("?");
  return new URLSearchParams(q >= 0 ? hash.slice(q + 1) : "");
}

export function parsePlace(hash: string): Place {
  const parts = pathOf(hash).split("/").slice(1);
  const head = parts[0] ?? "";
  if (head === "site") {
    const raw = parts[1] ?? "";
    const site = raw === "" ? undefined : decode(raw);
    if (site === undefined || site === "") return { route: "sites" };
    const page = parts[2] ?? "";
    return { route: "site", site, page: isSitePage(page) ? page : "overview" };
  }
  if (head !== "" && isRoute(head)) return { route: head } as Place;
  return { route: "home" };
}

export const samePlace = (a: Place, b: Place): boolean =>
  a.route === b.route && a.site === b.site && a.page === b.page;

const withQuery = (path: string, params?: Record<string, string | number | undefined | null>): string => {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params ?? {})) if (v !== undefined && v !== null && v !== "") q.set(k, String(v));
  const s = q.toString();
  return s ? `${path}?${s}` : path;
};

export function siteHref(site: string, page: SitePage = "overview", params?: Record<string, string | number | undefined>): string {
  return withQuery(`/site/${encodeURIComponent(site)}/${page}`, params);
}

export function traceHref(id: string, site?: string): string {
  return site ? siteHref(site, "requests", { id }) : withQuery("/requests", { id });
}

export interface MonitorLink { tab?: string; group?: string; execution?: string; site?: string }
export function monitorHref({ tab, group, execution, site }: MonitorLink, inSite = false): string {
  if (inSite && site) return siteHref(site, "monitor", { tab, group, execution });
  return withQuery("/monitor", { tab, group, execution, site });
}

export const TASKS_VIEWS = ["list", "board", "agents"] as const;
export type TasksView = (typeof TASKS_VIEWS)[number];
export interface TaskPlace { list: string; id: string }

export function tasksHref(site: string | undefined, { view, task }: { view?: TasksView; task?: TaskPlace } = {}): string {
  const params = { view, task: task ? `${task.list}/${task.id}` : undefined };
  return site ? siteHref(site, "tasks", params) : withQuery("/tasks", params);
}

export const tasksViewParam = (value: string | null | undefined): TasksView | undefined =>
  (TASKS_VIEWS as readonly string[]).includes(value ?? "") ? (value as TasksView) : undefined;

export function taskParam(value: string | null | undefined, site?: string): TaskPlace | undefined {
  if (!value) return undefined;
  const cut = value.lastIndexOf("/");
  if (cut < 0) return site ? { list: site, id: value } : undefined;
  const list = value.slice(0, cut);
  const id = value.slice(cut + 1);
  return list && id ? { list, id } : undefined;
}

// The hash path of the main window ("/home" when empty).
export const normalPath = (path: string): string => (path.startsWith("/") ? path : `/${path}`);
