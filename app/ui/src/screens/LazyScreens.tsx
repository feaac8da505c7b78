// The screens past Home, each loaded when first shown so the first screen carries none of them.
import { lazy, Suspense, type ComponentType } from "react";
import { Waiting } from "../controls/Waiting";
import type { Site } from "../client/state";
import type { SitePage } from "../place";
import { useInPanel } from "../placeHooks";

// While a screen at its own route loads, its frame and title already stand where the screen will
// draw them, so its body doesn't jump down when it lands.
function WaitingFrame({ title }: { title: string }) {
  const inPanel = useInPanel();
  return (
    <div className="dk-screen" aria-busy="true">
      {!inPanel && <header className="dk-screen-head"><h1 className="dk-title">{title}</h1></header>}
      <div className="dk-screen-body"><Waiting /></div>
    </div>
  );
}

// `title` for a screen that draws its own frame when it isn't inside a site's screen; `silent` for a
// see-through window over the user's screen, where a loading line would float on its own.
function later<P extends object>(load: () => Promise<ComponentType<P>>, title?: string, silent = false) {
  const Screen = lazy(() => load().then((c) => ({ default: c })));
  return function LaterScreen(props: P) {
    const framed = title !== undefined && !(props as { site?: string }).site;
    return <Suspense fallback={silent ? null : framed ? <WaitingFrame title={title} /> : <Waiting />}><Screen {...props} /></Suspense>;
  };
}
type SiteProps = { site?: string };
export const MonitorScreen = later<SiteProps>(() => import("./monitor/MonitorScreen").then((m) => m.MonitorScreen), "Monitor");
export const RequestsScreen = later<SiteProps>(() => import("./requests/RequestsScreen").then((m) => m.RequestsScreen), "Requests");
export const LogsScreen = later<SiteProps>(() => import("./logs/LogsScreen").then((m) => m.LogsScreen), "Logs");
export const DumpsScreen = later<SiteProps>(() => import("./dumps/DumpsScreen").then((m) => m.DumpsScreen), "Dumps");
export const SiteChangesPage = later<{ site: string }>(() => import("./changes/SiteChangesPage").then((m) => m.SiteChangesPage));
export const MailScreen = later<SiteProps>(() => import("./mail/MailScreen").then((m) => m.MailScreen), "Mail");
export const SitesScreen = later<object>(() => import("./sites/SitesScreen").then((m) => m.SitesScreen), "Sites");
export const SettingsScreen = later<object>(() => import("./settings/SettingsScreen").then((m) => m.SettingsScreen), "Settings");
export const RuntimesScreen = later<object>(() => import("./runtimes/RuntimesScreen").then((m) => m.RuntimesScreen), "Runtimes");
export const WebhooksScreen = later<object>(() => import("./webhooks/WebhooksScreen").then((m) => m.WebhooksScreen), "Webhooks");
export const BackupsScreen = later<object>(() => import("./backups/BackupsScreen").then((m) => m.BackupsScreen), "Backups");
export const PairScreen = later<object>(() => import("./pair/PairScreen").then((m) => m.PairScreen), "Rova");
export const PairBarWindow = later<object>(() => import("./pair/PairBar").then((m) => m.PairBarWindow), undefined, true);
export const MeetingsScreen = later<object>(() => import("./meetings/MeetingsScreen").then((m) => m.MeetingsScreen), "Meetings");
export const MeetingNotesWindow = later<object>(() => import("./meetings/MeetingNotesWindow").then((m) => m.MeetingNotesWindow));
export const DictationSetup = later<object>(() => import("./voice/DictationSetup").then((m) => m.DictationSetup));
export const MeetingNotesSetup = later<object>(() => import("./meetings/MeetingNotesSetup").then((m) => m.MeetingNotesSetup));
export const VoiceHud = later<object>(() => import("./voice/VoiceHud").then((m) => m.VoiceHud));
export const PanelWindow = later<object>(() => import("../panels/PanelWindow").then((m) => m.PanelWindow));
export const TrayPopover = later<object>(() => import("./tray/TrayPopover").then((m) => m.TrayPopover));
export const ServicesScreen = later<object>(() => import("./services/ServicesScreen").then((m) => m.ServicesScreen), "Services");
type PageProps = { site: Site };
export const SiteOverviewPage = later<PageProps>(() => import("./site/SiteOverviewPage").then((m) => m.SiteOverviewPage));
export const SiteProcessesPage = later<PageProps>(() => import("./site/SiteProcessesPage").then((m) => m.SiteProcessesPage));
export const SiteSettingsPage = later<PageProps>(() => import("./site/SiteSettingsPage").then((m) => m.SiteSettingsPage));
export const SiteWorkPage = later<PageProps & { page: SitePage }>(() => import("./site/SiteWorkPage").then((m) => m.SiteWorkPage));
export const TasksScreen = later<SiteProps>(() => import("./tasks/TasksScreen").then((m) => m.TasksScreen), "Tasks");
export const NotesScreen = later<object>(() => import("./notes/NotesScreen").then((m) => m.NotesScreen), "Notes");
export const ToolsScreen = later<object>(() => import("./tools/ToolsScreen").then((m) => m.ToolsScreen), "Tools");
export const ChatScreen = later<SiteProps>(() => import("./chat/ChatScreen").then((m) => m.ChatScreen), "Chat");
export const ImportScreen = later<object>(() => import("./import/ImportScreen").then((m) => m.ImportScreen), "Import");
export const OnboardingScreen = later<object>(() => import("./onboarding/OnboardingScreen").then((m) => m.OnboardingScreen));
export const DesignScreen = later<object>(() => import("../design/DesignScreen").then((m) => m.DesignScreen));
