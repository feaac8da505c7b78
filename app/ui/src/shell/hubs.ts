// The sections of the navigation rail and their pages.
import type { IconName } from "@quenlo/icons";
import type { WyvelState } from "../client/state";
import type { Route } from "../place";
import { storage } from "./storage";

export type HubId = "home" | "sites" | "debug" | "work" | "pair" | "machine";
type Feature = "debug" | "webhooks" | "tasks" | "chat" | "pair" | "backups" | "meetings";
export interface HubPage { route: Route; label: string; icon: IconName; feature?: Feature }
export interface Hub { id: HubId; label: string; icon: IconName; pages: HubPage[] }

export const HUBS: Hub[] = [
  { id: "home", label: "Home", icon: "home", pages: [{ route: "home", label: "Home", icon: "home" }] },
  { id: "sites", label: "Sites", icon: "sites", pages: [{ route: "sites", label: "Sites", icon: "sites" }] },
  {
    id: "debug", label: "Debug", icon: "bug", pages: [
      { route: "requests", label: "Requests", icon: "requests", feature: "debug" },
      { route: "monitor", label: "Monitor", icon: "monitor", feature: "debug" },
      { route: "dumps", label: "Dumps", icon: "dumps", feature: "debug" },
      { route: "logs", label: "Logs", icon: "logs", feature: "debug" },
      { route: "mail", label: "Mail", icon: "mail", feature: "debug" },
      { route: "webhooks", label: "Webhooks", icon: "webhooks", feature: "webhooks" },
    ],
  },
  {
    id: "work", label: "Work", icon: "tasks", pages: [
      { route: "tasks", label: "Tasks", icon: "tasks", feature: "tasks" },
      { route: "notes", label: "Notes", icon: "notes", feature: "tasks" },
      { route: "meetings", label: "Meetings", icon: "mic", feature: "meetings" },
      { route: "chat", label: "Chat", icon: "chat", feature: "chat" },
    ],
  },
  { id: "pair", label: "Rova", icon: "pair", pages: [{ route: "pair", label: "Rova", icon: "pair", feature: "pair" }] },
  {
    id: "machine", label: "Machine", icon: "rack", pages: [
      { route: "services", label: "Services", icon: "services" },
      { route: "runtimes", label: "Runtimes", icon: "runtimes" },
      { route: "backups", label: "Backups", icon: "backups", feature: "backups" },
      { route: "tools", label: "Tools", icon: "tools" },
    ],
  },
];

export const SETTINGS_ROUTES: Route[] = ["settings", "import", "dictation-setup", "meeting-notes-setup"];

export function hubOf(route: Route): HubId | undefined {
  if (route === "site") return "sites";
  return HUBS.find((h) => h.pages.some((p) => p.route === route))?.id;
}

export function shownPages(hub: Hub, state: WyvelState, current: Route): HubPage[] {
  return hub.pages.filter((p) => {
    if (p.route === current) return true;
    if (p.feature === "meetings") return state.aiSettings.meetings || !!state.meetings.kept;
    return p.feature === undefined || state.features[p.feature] !== false;
  });
}

const LAST_KEY = "wyvel.hub.last";
function readLast(): Record<string, string> {
  try {
    const v = JSON.parse(storage.get(LAST_KEY) ?? "{}");
    return v && typeof v === "object" && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

export function hubEntry(hub: Hub, pages: HubPage[]): Route {
  const last = readLast()[hub.id];
  if (last && pages.some((p) => p.route === last)) return last as Route;
  return pages[0]?.route ?? hub.pages[0]?.route ?? "home";
}

export function rememberPage(route: Route): void {
  const hub = hubOf(route);
  if (!hub || hub === "home" || hub === "sites") return;
  storage.set(LAST_KEY, JSON.stringify({ ...readLast(), [hub]: route }));
}
