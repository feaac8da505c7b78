// Set up dictation: a guided sequence that ends with dictation on, the shortcut heard once and the
// speech model downloaded. Progress survives a restart of the app within the window's life.
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { useClient, useWyvel } from "../../client/react";
import { Button } from "../../controls/Button";
import { Switch } from "../../controls/Toggles";
import { useAutostart } from "../../controls/useAutostart";
import { goMain } from "../../placeHooks";
import { isMac, platform } from "../../platform";
import { ScreenFrame } from "../ScreenFrame";
import { mediaState, PermissionRow, PERMISSIONS_POLL_MS, type RowState } from "../pair/PermissionsChecklist";
import { DownloadBox, ModelSide, useCatalogueOnce, useSpeechModel } from "./SpeechModel";
import { keyCaps, keyName, TEST_MS, type Shortcut } from "./shortcut";
import "./voice.css";

export const SETUP_KEY = "wyvel.dictationSetup";
type Step = "start" | "mic" | "access" | "shortcut" | "test" | "input" | "try" | "done";
type Pick = "fn" | "fnHold" | "controlOption";
interface Saved { step: Step; pick: Pick }
interface VoicePermissions { microphone?: string; accessibility?: boolean; inputMonitoring?: boolean }

const session = {
  read(): Saved | null {
    try {
      const v = JSON.parse(sessionStorage.getItem(SETUP_KEY) ?? "null") as Saved | null;
      return v && typeof v.step === "string" ? v : null;
    } catch {
      return null;
    }
  },
  write(v: Saved) {
    try {
      sessionStorage.setItem(SETUP_KEY, JSON.stringify(v));
    } catch {
      // Without storage setup simply starts over next time.
    }
  },
  clear() {
    try {
      sessionStorage.removeItem(SETUP_KEY);
    } catch {
      // Nothing was kept.
    }
  },
};

const BUILT_IN: Shortcut = { key: "ctrlWin", mode: "hold" };
const PICKS: Record<Pick, Shortcut> = { fn: { key: "fn", mode: "doubleTap" }, fnHold: { key: "fn", mode: "hold" }, controlOption: { key: "controlOption", mode: "hold" } };
const system = platform === "linux" ? "your desktop" : "Windows";

// The steps the side list names; the test is part of "Shortcut" and Input Monitoring shows once reached.
function sideSteps(inputShown: boolean): { name: string; steps: Step[] }[] {
  if (!isMac) return [{ name: "Get started", steps: ["start"] }, { name: "Microphone", steps: ["mic"] }, { name: "Shortcut", steps: ["shortcut", "test"] }, { name: "Try it", steps: ["try"] }];
  return [
    { name: "Get started", steps: ["start"] }, { name: "Microphone", steps: ["mic"] }, { name: "Accessibility", steps: ["access"] }, { name: "Shortcut", steps: ["shortcut", "test"] },
    ...(inputShown ? [{ name: "Input Monitoring", steps: ["input" as Step] }] : []), { name: "Try it", steps: ["try"] },
  ];
}

function usePermissions(watch: boolean) {
  const client = useClient();
  const [answer, setAnswer] = useState<VoicePermissions | null>(null);
  const [asking, setAsking] = useState<string | null>(null);
  const read = useCallback(() => void client.voicePermissions().then((a) => setAnswer(a as VoicePermissions)).catch(() => {}), [client]);
  useEffect(() => {
    if (!watch) return;
    read();
    const t = window.setInterval(read, PERMISSIONS_POLL_MS);
    return () => window.clearInterval(t);
  }, [watch, read]);
  const ask = async (kind: string) => {
    setAsking(kind);
    try {
      setAnswer((await client.voicePermissions(kind)) as VoicePermissions);
    } catch {
      // The row keeps its last answer.
    } finally {
      setAsking(null);
    }
  };
  return { answer, asking, ask, read };
}

function Caps({ caps }: { caps: string[] }) {
  return <span className="dk-keycaps">{caps.map((c, i) => <kbd key={i}>{c}</kbd>)}</span>;
}

export function DictationSetup() {
  const client = useClient();
  const voice = useWyvel((s) => s.voice) as { connected?: boolean };
  const m = useSpeechModel();
  useCatalogueOnce(m);
  const [saved] = useState(() => session.read());
  const [step, setStep] = useState<Step>(saved?.step ?? "start");
  const [pick, setPick] = useState<Pick>(saved?.pick ?? "fn");
  const [inputShown, setInputShown] = useState(step === "input");
  const [askedAccess, setAskedAccess] = useState(false);
  useEffect(() => {
    if (step === "done") return;
    session.write({ step, pick });
  }, [step, pick]);
  useEffect(() => void (step === "input" && setInputShown(true)), [step]);
  const perms = usePermissions(step === "mic" || step === "access" || step === "input");
  const micState: RowState = perms.asking === "microphone" ? "asking" : mediaState(perms.answer?.microphone);
  const flagState = (kind: "accessibility" | "inputMonitoring", asked: boolean): RowState =>
    perms.asking === kind ? "asking" : perms.answer?.[kind] ? "allowed" : asked ? "restart" : "notAsked";

  const shortcut = isMac ? PICKS[pick] : BUILT_IN;
  const key = keyName(shortcut);
  // Test state: how many marks are filled and whether the whole shortcut was heard.
  const [marks, setMarks] = useState(0);
  const [heard, setHeard] = useState(false);
  const [late, setLate] = useState(false);
  const testing = step === "test";
  useEffect(() => {
    if (!testing) return;
    setMarks(0);
    setHeard(false);
    setLate(false);
    void client.voiceTest(true).catch(() => {});
    const stop = client.onEvent((e) => {
      if (e.type !== "voice" || e.kind !== "heard") return;
      const what = (e.data as { what?: string } | undefined)?.what;
      if (what === "up") setMarks((n) => Math.min(1, n + 1));
      if (what === "shortcut") (setMarks(1), setHeard(true));
    });
    const t = window.setTimeout(() => setLate(true), TEST_MS);
    return () => {
      stop();
      window.clearTimeout(t);
      void client.voiceTest(false).catch(() => {});
    };
  }, [testing, client]);
  const startTest = async () => {
    // The test needs the voice program running, and that runs only while dictation is on.
    const chosen = isMac ? PICKS[pick] : { key: "ctrlWin" as const, mode: "doubleTap" as const };
    await client.setAiSettings({ dictation: true, shortcut: chosen }).catch(() => {});
    setStep("test");
  };

  const [autostart, changeAutostart] = useAutostart(step === "done");
  const [tried, setTried] = useState("");

  const order = sideSteps(inputShown);
  const at = order.findIndex((s) => s.steps.includes(step));
  const done = step === "done";
  const downloadPrimary = (step === "start" || step === "try") && m.canDownload;

  let body: ReactNode;
  let main: { label: string; enabled: boolean; go: () => void; note?: string } | undefined;
  let back: { label: string; to: Step } | undefined;
  switch (step) {
    case "start":
      body = (
        <>
          <h2 className="dk-title-sm">Speak, and the words land where your cursor is</h2>
          <p>{isMac ? "Double-tap fn and speak, then tap it again. Quenlo turns what you said into text and pastes it into the app you're in: your editor, a terminal, a chat."
            : `Hold ${key} and speak, then let go. Quenlo turns what you said into text and pastes it into the app you're in: your editor, a terminal, a chat.`}</p>
          <p><strong>Everything stays on this computer.</strong> The speech model runs here. No audio is saved, and nothing is sent anywhere.</p>
          {m.ready ? <p>The speech model is ready.</p>
            : <DownloadBox m={m} title={m.downloading ? "Downloading the speech model" : "The speech model"} after={m.canDownload ? "It downloads while you set up the rest." : "It keeps downloading while you set up the rest."} />}
        </>
      );
      main = { label: "Continue", enabled: true, go: () => setStep("mic") };
      break;
    case "mic":
      body = (
        <>
          <h2 className="dk-title-sm">Allow the microphone</h2>
          <p>Quenlo listens only after you start dictation, and a lamp shows the whole time it does.</p>
          <PermissionRow name="Microphone" state={micState}
            what={`So Quenlo can hear you while you dictate. ${platform === "linux" ? "Your desktop lists it in its sound settings, under Input." : platform === "windows" ? "Windows lists it in Settings › Privacy & security › Microphone, under Let desktop apps access your microphone." : ""}`.trim()}
            note={micState === "off" ? (platform === "linux" ? "Quenlo can't hear you. Choose and unmute a microphone in your desktop's sound settings." : "Quenlo can't hear you. Turn on Let desktop apps access your microphone in Settings › Privacy & security › Microphone.") : undefined}
            onAllow={() => void perms.ask("microphone")} onOpen={() => void client.openPrivacyPane("microphone").then(perms.read, perms.read)} />
        </>
      );
      main = { label: "Continue", enabled: micState === "allowed", go: () => setStep(isMac ? "access" : "shortcut"), note: "Allow the microphone to continue." };
      back = { label: "Back", to: "start" };
      break;
    case "access": {
      const s = flagState("accessibility", askedAccess);
      body = (
        <>
          <h2 className="dk-title-sm">Let Quenlo paste for you</h2>
          <PermissionRow name="Accessibility" what="So Quenlo can paste your words into the app you're in." state={s}
            onAllow={() => (setAskedAccess(true), void perms.ask("accessibility"))} onOpen={() => void client.openPrivacyPane("accessibility")} onRestart={() => void client.restartApp().catch(() => {})} />
        </>
      );
      main = { label: "Continue", enabled: s === "allowed", go: () => setStep("shortcut"),
        note: askedAccess ? "Turn on Quenlo in Privacy & Security › Accessibility, or restart Quenlo if you have. Setup picks up here." : "Allow Accessibility to continue." };
      back = { label: "Back", to: "mic" };
      break;
    }
    case "shortcut":
      body = isMac ? (
        <>
          <h2 className="dk-title-sm">Choose a shortcut</h2>
          <div role="radiogroup" aria-label="Shortcut" className="dk-shortcut-choices">
            {(["fn", "fnHold", "controlOption"] as const).map((k) => (
              <label key={k} className="dk-shortcut-choice">
                <input type="radio" name="setup-shortcut" checked={pick === k} onChange={() => setPick(k)} />
                <span><strong>{k === "fn" ? "Double-tap fn" : k === "fnHold" ? "Hold fn" : "Control+Option"}</strong></span>
                <Caps caps={keyCaps(PICKS[k])} />
              </label>
            ))}
          </div>
        </>
      ) : (
        <>
          <h2 className="dk-title-sm">Choose a shortcut</h2>
          <ul className="dk-shortcut-choices">
            <li className="dk-shortcut-choice"><span><strong>Hold {key}</strong><br /><span className="dk-muted">Talk while you hold both keys, and let go to stop.</span></span><Caps caps={keyCaps(BUILT_IN)} /></li>
            <li className="dk-shortcut-choice"><span><strong>{key}+Space</strong><br /><span className="dk-muted">Hands-free: keeps listening after you let go. Press {key} to stop.</span></span><Caps caps={[...keyCaps(BUILT_IN), "Space"]} /></li>
          </ul>
          <p className="dk-muted">Dictation uses these two shortcuts. You can record your own later in Settings › Dictation.</p>
          <p className="dk-muted">{platform === "linux"
            ? `${key} does nothing on its own on your desktop, so Quenlo can use it. With another key added, the keys go to your desktop as usual.`
            : `${key} does nothing on its own in Windows, so Quenlo can use it. With another key added, like Ctrl+Win+Enter for Narrator, the keys go to Windows as usual.`}</p>
        </>
      );
      main = { label: "Test the shortcut", enabled: true, go: () => void startTest() };
      back = { label: "Back", to: isMac ? "access" : "mic" };
      break;
    case "test": {
      const caps = keyCaps(shortcut);
      body = (
        <>
          <h2 className="dk-title-sm">Hold {key} now</h2>
          <p>Hold {caps.join(" and ").replace("⊞ ", "")} together for a moment, then let go.</p>
          <Caps caps={caps} />
          <ul className="dk-test-marks" aria-label="Marks"><li className={marks >= 1 ? "on" : ""}>Held</li></ul>
          <p role="status" className="dk-strong">{heard ? `Heard it: ${key} held` : voice.connected ? `Watching for ${key}` : "Starting dictation…"}</p>
          <p className="dk-muted">{heard ? (platform === "windows" ? "With another key added, like Ctrl+Win+Enter for Narrator, the keys go to Windows and never count." : `With another key added, the keys go to ${system} and never count.`) : "If Quenlo hears nothing, it checks what's in the way next."}</p>
          {isMac && late && !heard && <Button onClick={() => setStep("input")}>Quenlo didn't hear {key}</Button>}
        </>
      );
      main = { label: "Continue", enabled: heard, go: () => setStep("try") };
      back = { label: "Choose another shortcut", to: "shortcut" };
      break;
    }
    case "input": {
      const s = flagState("inputMonitoring", true);
      body = (
        <>
          <h2 className="dk-title-sm">Quenlo didn't hear {key}</h2>
          <PermissionRow name="Input Monitoring" what={`So Quenlo can hear ${key} in any app.`} state={s}
            onAllow={() => void perms.ask("inputMonitoring")} onOpen={() => void client.openPrivacyPane("inputMonitoring")} onRestart={() => void client.restartApp().catch(() => {})} />
        </>
      );
      main = { label: "Test again", enabled: s === "allowed", go: () => setStep("test"), note: "Allow Input Monitoring to test again." };
      back = { label: "Choose another shortcut", to: "shortcut" };
      break;
    }
    case "try":
      body = (
        <>
          <h2 className="dk-title-sm">Try it</h2>
          <p>Click in the box, hold {key} while you say a sentence, then let go.</p>
          <textarea className="dk-field dk-try-field" aria-label="Test field" placeholder="Your words appear here." value={tried} onChange={(e) => setTried(e.target.value)} />
          {m.ready ? <p className="dk-muted">{tried ? "Pasted into the test field." : "The speech model is ready."}</p>
            : m.canDownload || m.error ? <DownloadBox m={m} title="The speech model isn't downloaded yet" after="You can try it once it's downloaded." />
            : <DownloadBox m={m} title="The speech model is still downloading" after="You can try it once it's ready. You can also leave this page: Quenlo tells you when the model is ready." />}
        </>
      );
      main = { label: "Finish setup", enabled: m.ready, go: () => setStep("done"), note: "Setup finishes when the speech model is ready." };
      back = { label: "Back", to: "test" };
      break;
    case "done":
      body = (
        <>
          <h2 className="dk-title-sm">Dictation is ready</h2>
          <p>{isMac ? `${PICKS[pick].mode === "hold" ? "Hold" : "Double-tap"} ${key} in any app while you speak.` : `Hold ${key} in any app while you speak, then let go. ${key}+Space keeps listening hands-free.`}</p>
          <p>Paste last dictation and Copy last dictation are in the tray. <span className="dk-muted">Quenlo keeps your last 10 dictations in memory only, never on disk.</span></p>
          <p><strong>Change it any time in Settings › Dictation</strong> <span className="dk-muted">The shortcut, microphone, languages and sounds are there, with a test field.</span></p>
          <Switch checked={autostart} label="Open Quenlo when you log in" onChange={changeAutostart} />
          <p className="dk-muted">{autostart ? "Quenlo opens when you log in, so dictation is ready whenever you are."
            : "Dictation works while Quenlo is open, including from the tray. If you exit Quenlo, dictation stops until you open it again."}</p>
          <Button variant="primary" onClick={() => (session.clear(), goMain("/settings"))}>Done</Button>
        </>
      );
      break;
  }
  return (
    <ScreenFrame name="dictation-setup" title="Set up dictation">
      <div className="dk-setup-guide">
        <aside className="dk-setup-side">
          <ol className="dk-setup-steps">
            {order.map((s, i) => (
              <li key={s.name} aria-current={i === at ? "step" : undefined} className={i === at ? "on" : ""}>
                <span className="dk-setup-number">{done || i < at ? "✓" : i + 1}</span>{s.name}
              </li>
            ))}
          </ol>
          {step !== "start" && <ModelSide m={m} trying={step === "try"} />}
        </aside>
        <div className="dk-setup-body">
          {body}
          {main && (
            <div className="dk-setup-actions">
              {back && <Button onClick={() => setStep(back.to)}>{back.label}</Button>}
              <Button variant={downloadPrimary ? "secondary" : "primary"} disabled={!main.enabled} onClick={main.go}>{main.label}</Button>
              {!main.enabled && main.note && <span className="dk-muted">{main.note}</span>}
              <Button variant="quiet" onClick={() => goMain("/settings")}>Finish later</Button>
            </div>
          )}
        </div>
      </div>
    </ScreenFrame>
  );
}
