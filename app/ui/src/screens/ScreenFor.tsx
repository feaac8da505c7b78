import type { Place } from "../place";
import { Home, SiteScreen } from "./Basic";
import { ScreenBoundary } from "./ScreenBoundary";
import { BackupsScreen, ChatScreen, DictationSetup, MeetingNotesSetup, DesignScreen, DumpsScreen, ImportScreen, LogsScreen, MailScreen, MonitorScreen, MeetingsScreen, NotesScreen, PairScreen, RequestsScreen, RuntimesScreen, ServicesScreen, SettingsScreen, SitesScreen, TasksScreen, ToolsScreen, WebhooksScreen } from "./LazyScreens";

// The screen for a place, in the main window's page or a panel; its faults stay inside it.
export function ScreenFor({ place }: { place: Place }) {
  return <ScreenBoundary>{screenFor(place)}</ScreenBoundary>;
}

function screenFor(place: Place) {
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
    case "requests":
      return <RequestsScreen />;
    case "monitor":
      return <MonitorScreen />;
    case "logs":
      return <LogsScreen />;
    case "dumps":
      return <DumpsScreen />;
    case "mail":
      return <MailScreen />;
    case "tasks":
      return <TasksScreen />;
    case "notes":
      return <NotesScreen />;
    case "tools":
      return <ToolsScreen />;
    case "chat":
      return <ChatScreen />;
    case "import":
      return <ImportScreen />;
    case "webhooks":
      return <WebhooksScreen />;
    case "backups":
      return <BackupsScreen />;
    case "pair":
      return <PairScreen />;
    case "meetings":
      return <MeetingsScreen />;
    case "dictation-setup":
      return <DictationSetup />;
    case "meeting-notes-setup":
      return <MeetingNotesSetup />;
    default:
      return <Home />;
  }
}
