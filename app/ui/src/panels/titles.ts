import type { IconName } from "@quenlo/icons";
import { normalPath, parsePlace, queryOf, type Route, type SitePage } from "../place";

export interface PanelTitle { title: string; icon: IconName; detail?: string }

export const SCREEN_TITLES: Partial<Record<Route, [string, IconName]>> = {
  home: ["Home", "home"], sites: ["Sites", "sites"], pair: ["Rova", "pair"], requests: ["Requests", "requests"],
  monitor: ["Monitor", "monitor"], webhooks: ["Webhooks", "webhooks"], mail: ["Mail", "mail"], dumps: ["Dumps", "dumps"],
  logs: ["Logs", "logs"], runtimes: ["Runtimes", "runtimes"], services: ["Services", "services"], backups: ["Backups", "backups"],
  tools: ["Tools", "tools"], chat: ["Chat", "chat"], settings: ["Settings", "settings"],
  tasks: ["Tasks", "tasks"], notes: ["Notes", "notes"], meetings: ["Meetings", "mic"], import: ["Import", "download"],
};

export const PAGE_TITLES: Record<SitePage, [string, IconName]> = {
  overview: ["Overview", "overview"], processes: ["Processes", "processes"], terminals: ["Terminals", "terminal"],
  scratchpads: ["Scratchpads", "scratchpad"], tasks: ["Tasks", "tasks"], changes: ["Changes", "changes"],
  workspaces: ["Branch workspaces", "branch"], requests: ["Requests", "requests"], calls: ["Calls", "send"],
  monitor: ["Monitor", "monitor"], chat: ["Chat", "chat"], dumps: ["Dumps", "dumps"], mail: ["Mail", "mail"],
  logs: ["Logs", "logs"], settings: ["Site settings", "settings"],
};

const ALL_SITES: Route[] = ["requests", "monitor", "mail", "dumps", "logs", "webhooks"];

export function titleFor(path: string, sites: { id: string; domain: string }[]): PanelTitle {
  const p = normalPath(path);
  const place = parsePlace(p);
  if (place.route === "site") {
    const [title, icon] = PAGE_TITLES[place.page];
    return { title, icon, detail: sites.find((s) => s.id === place.site)?.domain ?? place.site };
  }
  const [title, icon] = SCREEN_TITLES[place.route] ?? ["Home", "home"];
  const source = place.route === "logs" ? queryOf(p).get("source") : null;
  if (source) return { title, icon, detail: source };
  return ALL_SITES.includes(place.route) ? { title, icon, detail: "All sites" } : { title, icon };
}
