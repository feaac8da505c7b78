// A site's pages that are whole screens given that site.
import type { ReactNode } from "react";
import type { SitePage } from "../place";
import { ChatScreen, DumpsScreen, LogsScreen, MailScreen, MonitorScreen, RequestsScreen, SiteChangesPage, TasksScreen } from "./LazyScreens";

export const SITE_SCREENS: Partial<Record<SitePage, (site: string) => ReactNode>> = {
  requests: (site) => <RequestsScreen site={site} />,
  monitor: (site) => <MonitorScreen site={site} />,
  logs: (site) => <LogsScreen site={site} />,
  dumps: (site) => <DumpsScreen site={site} />,
  mail: (site) => <MailScreen site={site} />,
  tasks: (site) => <TasksScreen site={site} />,
  changes: (site) => <SiteChangesPage site={site} />,
  chat: (site) => <ChatScreen site={site} />,
};
