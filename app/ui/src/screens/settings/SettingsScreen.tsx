// The Settings screen with the sections built so far.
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

export function SettingsScreen() {
  return (
    <ScreenFrame name="settings" title="Settings">
      <div className="dk-settings">
        <FeaturesSection />
        <NotificationsSection />
        <TerminalSection />
        <MonitorSection />
        <SharingSection />
        <ImportSection />
        <ModelsSection />
        <ChatSettings />
        <PairSection />
        <DictationSection />
        <MeetingNotesSection />
      </div>
    </ScreenFrame>
  );
}
