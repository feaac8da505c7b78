import type { Place } from "../place";
import { DesignScreen } from "../design/DesignScreen";
import { Home, RouteScreen, SiteScreen } from "./Basic";
import { SitesScreen } from "./sites/SitesScreen";
import { SettingsScreen } from "./settings/SettingsScreen";
import { RuntimesScreen } from "./runtimes/RuntimesScreen";
import { ServicesScreen } from "./services/ServicesScreen";
import { WebhooksScreen } from "./webhooks/WebhooksScreen";
import { BackupsScreen } from "./backups/BackupsScreen";

// The screen for a place, in the main window's page or a panel.
export function ScreenFor({ place }: { place: Place }) {
  switch (place.route) {
    case "site":
      return <SiteScreen key={place.site} site={place.site} page={place.page} />;
    case "home":
      return <Home />;
    case "sites":
      return <SitesScreen />;
    case "settings":
      return <SettingsScreen />;
    case "runtimes":
      return <RuntimesScreen />;
    case "services":
      return <ServicesScreen />;
    case "design":
      return import.meta.env.DEV ? <DesignScreen /> : <Home />;
    case "webhooks":
      return <WebhooksScreen />;
    case "backups":
      return <BackupsScreen />;
    case "pair": case "requests": case "monitor": case "logs":
    case "mail": case "dumps": case "import": case "tools": case "chat":
    case "meetings": case "tasks": case "notes": case "dictation-setup": case "meeting-notes-setup":
      return <RouteScreen route={place.route} />;
    default:
      return <Home />;
  }
}
