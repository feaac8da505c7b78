// Settings: every section on one scrolling pane, with a list beside it that follows the reading
// position and jumps to a section.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { ScreenFrame } from "../ScreenFrame";
import { FeaturesSection, NotificationsSection, TerminalSection } from "./SettingsSections";
import { MonitorSection } from "./MonitorSection";
import { SharingSection } from "./SharingSection";
import { ImportSection } from "../import/ImportScreen";
import { ModelsSection } from "./ModelsSection";
import { ChatSettings } from "./ModelsMore";
import { DictationSection } from "../voice/DictationSection";
import { PairSection } from "../pair/PairSection";
import { MeetingNotesSection } from "../meetings/MeetingNotesSetup";
import { AboutSection, AppearanceSection, AppsSection, AssistantsSection, FoldersSection, RemoveSection, RequestsSection, StartupSection } from "./GeneralSections";
import { useRouteParams } from "../../placeHooks";
import "./settingsPage.css";

const SECTIONS: { id: string; label: string; group: number; draw: () => ReactNode }[] = [
  { id: "appearance", label: "Appearance", group: 0, draw: () => <AppearanceSection /> },
  { id: "features", label: "Features", group: 0, draw: () => <FeaturesSection /> },
  { id: "startup", label: "Startup", group: 0, draw: () => <StartupSection /> },
  { id: "notifications", label: "Notifications", group: 0, draw: () => <NotificationsSection /> },
  { id: "folders", label: "Folders", group: 1, draw: () => <FoldersSection /> },
  { id: "import", label: "Import", group: 1, draw: () => <ImportSection /> },
  { id: "sharing", label: "Sharing", group: 1, draw: () => <SharingSection /> },
  { id: "requests", label: "Requests", group: 2, draw: () => <RequestsSection /> },
  { id: "monitor", label: "Monitor", group: 2, draw: () => <MonitorSection /> },
  { id: "dictation", label: "Dictation", group: 3, draw: () => <DictationSection /> },
  { id: "meetings", label: "Meeting notes", group: 3, draw: () => <MeetingNotesSection /> },
  { id: "models", label: "Models", group: 3, draw: () => <ModelsSection /> },
  { id: "chat", label: "Chat", group: 3, draw: () => <ChatSettings /> },
  { id: "ai", label: "Coding assistants (MCP)", group: 3, draw: () => <AssistantsSection /> },
  { id: "pair", label: "Rova", group: 4, draw: () => <PairSection /> },
  { id: "apps", label: "Apps", group: 5, draw: () => <AppsSection /> },
  { id: "terminal", label: "Terminal", group: 5, draw: () => <TerminalSection /> },
  { id: "remove", label: "Remove", group: 6, draw: () => <RemoveSection /> },
  { id: "about", label: "About", group: 6, draw: () => <AboutSection /> },
];
const READING_LINE = 72;

// The section being read: the last whose top is at or above the reading line, or the last one
// once the pane is at its end.
export function sectionAt(tops: number[], scrollTop: number, height: number, scrollHeight: number): number {
  if (scrollHeight - scrollTop - height <= 2) return tops.length - 1;
  let at = 0;
  tops.forEach((t, i) => { if (t <= scrollTop + READING_LINE) at = i; });
  return at;
}

export function SettingsScreen() {
  const params = useRouteParams();
  const asked = params.get("section");
  const pane = useRef<HTMLDivElement>(null);
  const [current, setCurrent] = useState(SECTIONS[0].id);
  // A jump holds its section until the user scrolls, touches, types or clicks in the pane.
  const held = useRef<string | undefined>(undefined);
  const top = (id: string) => {
    const p = pane.current;
    const el = p?.querySelector<HTMLElement>(`[data-settings="${id}"]`);
    return p && el ? el.getBoundingClientRect().top - p.getBoundingClientRect().top + p.scrollTop : 0;
  };
  const jump = (id: string, smooth: boolean) => {
    held.current = id;
    setCurrent(id);
    const reduced = typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
    pane.current?.scrollTo({ top: top(id), behavior: smooth && !reduced ? "smooth" : "auto" });
  };
  useLayoutEffect(() => {
    if (!asked || !SECTIONS.some((s) => s.id === asked)) return;
    jump(asked, false);
    // Sections above fill in as the daemon answers; keep the asked one in place meanwhile.
    const body = pane.current?.firstElementChild;
    if (!body || typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(() => { if (held.current === asked) pane.current?.scrollTo({ top: top(asked) }); });
    watch.observe(body);
    return () => watch.disconnect();
  }, [asked]); // eslint-disable-line react-hooks/exhaustive-deps
  const release = () => { held.current = undefined; };
  useEffect(() => {
    const p = pane.current;
    if (!p) return;
    const follow = () => {
      if (held.current) return;
      const i = sectionAt(SECTIONS.map((s) => top(s.id)), p.scrollTop, p.clientHeight, p.scrollHeight);
      setCurrent(SECTIONS[i].id);
    };
    p.addEventListener("scroll", follow, { passive: true });
    return () => p.removeEventListener("scroll", follow);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <ScreenFrame name="settings" title="Settings">
      <div className="dk-settings-page">
        <nav className="dk-settings-list" aria-label="Settings sections">
          <ul>
            {SECTIONS.map((s, i) => (
              <li key={s.id} className={i > 0 && SECTIONS[i - 1].group !== s.group ? "dk-settings-gap" : undefined}>
                <button type="button" aria-current={current === s.id ? "true" : undefined} className={current === s.id ? "on" : undefined} onClick={() => jump(s.id, true)}>{s.label}</button>
              </li>
            ))}
          </ul>
        </nav>
        <div ref={pane} className="dk-settings-pane" onWheel={release} onTouchStart={release} onKeyDown={release} onPointerDown={release}>
          <div className="dk-settings">
            {SECTIONS.map((s) => <div key={s.id} data-settings={s.id}>{s.draw()}</div>)}
          </div>
        </div>
      </div>
    </ScreenFrame>
  );
}
