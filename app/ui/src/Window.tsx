// What a window draws, decided by its hash.
import { useEffect } from "react";
import { useAppearance } from "./appearance";
import { useClient, useLoaded, useWyvel } from "./client/react";
import { Toasts } from "./controls/Toasts";
import { LayoutProvider } from "./panels/context";
import { goMain, usePlace } from "./placeHooks";
import { ScreenFor } from "./screens/ScreenFor";
import { MeetingNotesWindow, OnboardingScreen, PairBarWindow, PanelWindow, TrayPopover, VoiceHud } from "./screens/LazyScreens";
import { Shell } from "./shell/Shell";
import { ONBOARDED_KEY, storage } from "./shell/storage";

function useFirstRun(route: string): void {
  const loaded = useLoaded();
  const setupNeeded = useWyvel((s) => s.setupNeeded);
  const parked = useWyvel((s) => s.parkedPaths);
  const sites = useWyvel((s) => s.sites);
  useEffect(() => {
    if (!loaded || storage.get(ONBOARDED_KEY) === "1") return;
    if (setupNeeded && parked.length === 0 && sites.length === 0 && (route === "home" || route === "sites")) goMain("/onboarding");
  }, [loaded, setupNeeded, parked, sites, route]);
}

export function Window() {
  const client = useClient();
  const place = usePlace();
  useAppearance();
  useFirstRun(place.route);
  useEffect(() => client.onEvent((e) => e.type === "notice" && typeof e.text === "string" && client.reportNotice(e.text)), [client]);

  switch (place.route) {
    case "voice-hud":
      return <div className="dk-window dk-window-voice-hud" data-window="voice-hud"><VoiceHud /></div>;
    case "meeting-notes":
      return <div className="dk-window dk-window-meeting-notes" data-window="meeting-notes"><MeetingNotesWindow /></div>;
    case "pair-bar":
      return (
        <div className={`dk-window dk-window-${place.route}`} data-window={place.route}>
          <PairBarWindow />
          <Toasts />
        </div>
      );
    case "tray":
      return (
        <div className={`dk-window dk-window-${place.route}`} data-window={place.route}>
          <TrayPopover />
          <Toasts />
        </div>
      );
    case "panel":
      return (
        <LayoutProvider>
          <PanelWindow />
          <Toasts />
        </LayoutProvider>
      );
    default:
      // One toast stack for first run and the shell, so a toast raised as first run ends stays.
      return (
        <>
          {place.route === "onboarding" ? (
            <div className="dk-window dk-window-onboarding"><OnboardingScreen /></div>
          ) : (
            <LayoutProvider>
              <Shell place={place} screen={<ScreenFor key={`${place.route}/${place.site ?? ""}`} place={place} />} />
            </LayoutProvider>
          )}
          <Toasts />
        </>
      );
  }
}
