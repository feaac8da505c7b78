// Turning meeting notes on: what they are, a sound test, which apps and how long; and the Settings
// section that changes the same choices later. Notes stay off until the last step.
import { useEffect, useState, type ReactNode } from "react";
import { useClient, useWyvel } from "../../client/react";
import { Button } from "../../controls/Button";
import { Lamp } from "../../controls/Lamp";
import type { LampTone } from "../../controls/lampTone";
import { Switch } from "../../controls/Toggles";
import { useAutostart } from "../../controls/useAutostart";
import { goMain } from "../../placeHooks";
import { isMac, platform } from "../../platform";
import { ScreenFrame } from "../ScreenFrame";
import { mediaState, PermissionRow, type RowState } from "../pair/PermissionsChecklist";
import { appsList, callAppsHere, chosenNames, daysWord, FOREVER, SUMMARY_DAYS, TRANSCRIPT_DAYS } from "./meetingFormat";
import "../voice/voice.css";
import "./meetings.css";

export const TEST_WAIT_MS = 35_000;
type Step = "about" | "sound" | "apps" | "done";
type Sound = "none" | "testing" | "heard" | "nothing";
interface Ai { meetings?: boolean; meetingApps?: string[]; transcriptDays: number; summaryDays: number }
const SETTINGS = "/settings?section=meetings";

// The stored value joins the offered ones in order when it isn't among them.
export const keepChoices = (offered: number[], stored: number): number[] => (offered.includes(stored) ? offered : [...offered, stored].sort((a, b) => a - b));

export function AppsToWatch({ ai }: { ai: Ai }) {
  const client = useClient();
  const chosen = ai.meetingApps ?? [];
  const set = (id: string, on: boolean) =>
    void client.setAiSettings({ meetingApps: on ? (chosen.includes(id) ? chosen : [...chosen, id]) : chosen.filter((x) => x !== id) }).catch(() => {});
  return (
    <ul className="dk-feature-rows">
      {callAppsHere().map((a) => (
        <li key={a.id}>
          <span><span className="dk-strong">{a.name}</span>{a.note && <span className="dk-muted">{a.note}</span>}</span>
          <Switch checked={chosen.includes(a.id)} label={`Watch ${a.name}`} showLabel={false} onChange={(on) => set(a.id, on)} />
        </li>
      ))}
    </ul>
  );
}

export function KeepNotes({ ai }: { ai: Ai }) {
  const client = useClient();
  const rows = [
    { key: "transcriptDays", name: "Transcripts", label: "Keep transcripts for", offered: TRANSCRIPT_DAYS, value: ai.transcriptDays },
    { key: "summaryDays", name: "Summaries", label: "Keep summaries for", offered: SUMMARY_DAYS, value: ai.summaryDays },
  ];
  return (
    <div className="dk-keep-notes">
      {rows.map((r) => (
        <div key={r.key} className="dk-settings-row">
          <span className="dk-strong">{r.name}</span>
          <span className="dk-segments" role="radiogroup" aria-label={r.label}>
            {keepChoices(r.offered, r.value).map((d) => (
              <button key={d} type="button" role="radio" aria-checked={d === r.value} className={`dk-chip${d === r.value ? " on" : ""}`}
                onClick={() => void client.setAiSettings({ [r.key]: d }).catch(() => {})}>{daysWord(d)}</button>
            ))}
          </span>
        </div>
      ))}
      {ai.transcriptDays > ai.summaryDays && <p className="dk-muted">A summary stays as long as its transcript.</p>}
    </div>
  );
}

export function EncryptionNote() {
  const client = useClient();
  const [plain, setPlain] = useState(false);
  useEffect(() => {
    client.meetingEncryption().then((a) => setPlain((a as { encrypted?: boolean | null } | null)?.encrypted === false)).catch(() => {});
  }, [client]);
  if (!plain) return null;
  const what = platform === "linux" ? "This computer's disk isn't encrypted, so anyone who gets the disk can read your transcripts. Encrypt your home folder or the whole disk to protect them."
    : "This PC's disk isn't encrypted, so anyone who gets the disk can read your transcripts. Turn on device encryption or BitLocker to encrypt it.";
  return (
    <p className="dk-note dk-warn" role="note">{what}{platform !== "linux" && <> <Button size="small" variant="quiet" tone="link" onClick={() => void client.openPrivacyPane("encryption")}>Open encryption settings</Button></>}</p>
  );
}

export function DeleteAll() {
  const client = useClient();
  const [count, setCount] = useState<number | null>(null);
  const [deleted, setDeleted] = useState(false);
  const ask = async () => {
    setDeleted(false);
    try {
      const list = await client.meetings();
      setCount(Array.isArray(list) ? list.length : 0);
    } catch {
      // The client reported it.
    }
  };
  const remove = async () => {
    try {
      await client.deleteAllMeetings();
      setDeleted(true);
    } catch {
      // The client reported it.
    }
    setCount(null);
  };
  return (
    <div className="dk-delete-all">
      {count === null ? <Button tone="danger" onClick={() => void ask()}>Delete all meeting data…</Button> : (
        <div role="alertdialog" aria-labelledby="delete-all-title" className="dk-confirm">
          <strong id="delete-all-title">Delete all meeting data?</strong>
          <p>Deletes the transcripts, summaries and action items of {count} {count === 1 ? "meeting" : "meetings"} from this computer. This can't be undone.</p>
          <div className="dk-row-gap">
            <Button onClick={() => setCount(null)}>Cancel</Button>
            <Button tone="danger" onClick={() => void remove()}>Delete all meeting data</Button>
          </div>
        </div>
      )}
      {deleted && <p role="status">Meeting data deleted</p>}
    </div>
  );
}

const SOUND_ROWS: Record<Sound, [string, LampTone]> = {
  none: ["Not tested", "stopped"], testing: ["Listening…", "starting"], heard: ["Heard it", "running"], nothing: ["Heard nothing", "failed"],
};

export function MeetingNotesSetup() {
  const client = useClient();
  const ai = useWyvel((s) => s.aiSettings) as unknown as Ai;
  const [step, setStep] = useState<Step>(ai.meetings ? "done" : "about");
  const [autostart, setAutostart] = useAutostart();
  const [mic, setMic] = useState<RowState | null>(null);
  const [sound, setSound] = useState<Sound>("none");
  const [message, setMessage] = useState<string | undefined>();
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    if (step !== "sound") return;
    client.voicePermissions().then((a) => setMic(mediaState((a as { microphone?: string }).microphone))).catch(() => {});
  }, [step, client]);
  useEffect(() => {
    if (sound !== "testing") return;
    const t = window.setTimeout(() => setSound("nothing"), TEST_WAIT_MS);
    const stop = client.onEvent((e) => {
      if (e.type !== "voice" || e.kind !== "systemAudio") return;
      const d = (e.data ?? {}) as { heard?: boolean; message?: string };
      setMessage(typeof d.message === "string" ? d.message : undefined);
      setSound(d.heard ? "heard" : "nothing");
    });
    return () => (window.clearTimeout(t), stop());
  }, [sound, client]);
  const play = () => {
    setMessage(undefined);
    setSound("testing");
    client.testSystemAudio().catch(() => setSound("nothing"));
  };
  const askMic = async () => {
    setMic("asking");
    try {
      setMic(mediaState(((await client.voicePermissions("microphone")) as { microphone?: string }).microphone));
    } catch {
      setMic("notAsked");
    }
  };
  const turnOn = async () => {
    setSaving(true);
    try {
      await client.setAiSettings({ meetings: true });
      setStep("done");
    } catch {
      // The client reported it; notes stay off.
    } finally {
      setSaving(false);
    }
  };
  const steps: { step: Step; name: string }[] = [{ step: "about", name: "About notes" }, { step: "sound", name: isMac ? "System Audio test" : "Sound test" }, { step: "apps", name: "Apps and retention" }];
  const at = step === "done" ? steps.length : steps.findIndex((s) => s.step === step);
  const summaryDays = Math.max(ai.transcriptDays, ai.summaryDays);
  const soundPane = platform === "linux" ? "your desktop's sound settings" : "Settings › System › Sound";
  let body: ReactNode;
  switch (step) {
    case "about":
      body = (
        <>
          <h2 className="dk-title-sm">Notes from your calls, written on this computer</h2>
          <p>When a call starts in an app you choose, Quenlo asks whether to take notes. It transcribes both sides as you talk and writes a summary when the call ends. No audio is saved, and nothing leaves this computer.</p>
          <p className="dk-strong">You're responsible for letting everyone on the call know you're taking notes.</p>
          <div className="dk-setup-actions">
            <Button variant="primary" onClick={() => setStep("sound")}>Continue</Button>
            <Button onClick={() => goMain(SETTINGS)}>Not now</Button>
          </div>
        </>
      );
      break;
    case "sound": {
      const [words, tone] = SOUND_ROWS[sound];
      const what = sound === "none" ? "Turn the volume up. You'll hear a short chime." : sound === "testing" ? "Playing a short chime and listening for it."
        : sound === "heard" ? "Quenlo heard the chime, so it can hear the other side of a call. Notes will have you and the others." : message ?? "Quenlo played the chime but heard nothing, so it can't hear the other side of a call yet.";
      body = (
        <>
          <h2 className="dk-title-sm">Check that Quenlo hears the call</h2>
          <p>Quenlo hears you through the microphone and the others through this {platform === "linux" ? "computer's" : "PC's"} sound. The test plays its own short chime and listens for it, so you don't need to be on a call.</p>
          {mic && <PermissionRow name="Microphone" what="So your side of the call is in the notes." state={mic}
            onAllow={() => void askMic()} onOpen={() => void client.openPrivacyPane("microphone")} />}
          {!isMac && <p className="dk-muted">{platform === "linux" ? "Your desktop" : "Windows"} needs no permission to hear the call's sound. The test checks it works.</p>}
          <div className="dk-permission-row" data-test="sound">
            <span><span className="dk-strong">{isMac ? "System Audio" : "The call's sound"}</span><span className="dk-muted">{what}</span>
              {sound === "nothing" && !message && (
                <ol className="dk-steps">
                  <li>Unmute this {platform === "linux" ? "computer" : "PC"} and turn the volume up.</li>
                  <li>Check that sound plays from the speakers or headphones chosen in {soundPane}.</li>
                  <li>Test again.</li>
                </ol>
              )}
            </span>
            <span className="dk-row-gap"><Lamp tone={tone} announce={false} />{words}</span>
          </div>
          <div className="dk-setup-actions">
            <Button onClick={() => setStep("about")}>Back</Button>
            {sound === "none" && <><Button variant="primary" onClick={play}>Play test sound</Button><Button onClick={() => setStep("apps")}>Skip the test</Button></>}
            {sound === "testing" && <Button disabled>Playing…</Button>}
            {sound === "heard" && <><Button variant="primary" onClick={() => setStep("apps")}>Continue</Button><Button onClick={play}>Test again</Button></>}
            {sound === "nothing" && (
              <>
                <Button variant="primary" onClick={play}>Test again</Button>
                {!message && <Button onClick={() => void client.openPrivacyPane("sound")}>Open Sound settings</Button>}
                <Button onClick={() => setStep("apps")}>Continue with your side only</Button>
              </>
            )}
          </div>
        </>
      );
      break;
    }
    case "apps":
      body = (
        <>
          <h2 className="dk-title-sm">Choose which calls Quenlo asks about</h2>
          <p>Quenlo asks when one of these apps starts using your microphone. While meeting notes are off, it doesn't watch for calls at all.</p>
          <AppsToWatch ai={ai} />
          <h3 className="dk-settings-sub">How long to keep notes</h3>
          <KeepNotes ai={ai} />
          <p className="dk-muted">No audio is ever saved. When a transcript is deleted, its summary stays. You can change these later in Settings › Meeting notes.</p>
          <EncryptionNote />
          <div className="dk-setup-actions">
            <Button onClick={() => setStep("sound")}>Back</Button>
            <Button variant="primary" disabled={saving} onClick={() => void turnOn()}>Turn on meeting notes</Button>
          </div>
        </>
      );
      break;
    case "done":
      body = (
        <>
          <h2 className="dk-title-sm">Meeting notes are on</h2>
          <p>The next time {appsList(chosenNames(ai.meetingApps ?? []))} starts using your microphone, Quenlo asks whether to take notes. You can also take notes from the tray.</p>
          <p>Each call's notes show in Meetings, now in the sidebar. <span className="dk-muted">Transcripts are kept {daysWord(ai.transcriptDays).toLowerCase()} and summaries {daysWord(summaryDays >= FOREVER ? FOREVER : summaryDays).toLowerCase()}.</span></p>
          <Switch checked={autostart} label="Open Quenlo at login" onChange={setAutostart} />
          <p className="dk-muted">Quenlo only notices calls while it's running.</p>
          <div className="dk-setup-actions">
            <Button variant="primary" onClick={() => goMain("/meetings")}>Open Meetings</Button>
            <Button onClick={() => goMain("/settings")}>Back to Settings</Button>
          </div>
        </>
      );
      break;
  }
  return (
    <ScreenFrame name="meeting-notes-setup" title="Turn on meeting notes"
      actions={step !== "done" ? <Button size="small" variant="quiet" onClick={() => goMain(SETTINGS)}>Finish later</Button> : undefined}>
      <div className="dk-setup-guide">
        <aside className="dk-setup-side">
          <ol className="dk-setup-steps">
            {steps.map((s, i) => (
              <li key={s.step} aria-current={i === at ? "step" : undefined} className={i === at ? "on" : ""}>
                <span className="dk-setup-number">{i < at ? "✓" : i + 1}</span>{s.name}
              </li>
            ))}
          </ol>
        </aside>
        <div className="dk-setup-body">{body}</div>
      </div>
    </ScreenFrame>
  );
}

export function MeetingNotesSection() {
  const client = useClient();
  const ai = useWyvel((s) => s.aiSettings) as unknown as Ai;
  const error = useWyvel((s) => (s.meetings as { error?: string }).error);
  const duty = "You're responsible for letting everyone on the call know you're taking notes.";
  return (
    <section id="meetings" className="dk-settings-section" aria-labelledby="meetings-settings-title">
      <h2 id="meetings-settings-title" className="dk-title-sm">Meeting notes</h2>
      {!ai.meetings ? (
        <>
          <p className="dk-muted">When a call starts in an app you choose, Quenlo asks whether to take notes. It transcribes both sides and writes a summary when the call ends. Everything stays on this computer.</p>
          <p>Off. Quenlo doesn't watch for calls.</p>
          <Button variant="primary" onClick={() => goMain("/meeting-notes-setup")}>Turn on meeting notes</Button>
          <p className="dk-muted">{duty}</p>
        </>
      ) : (
        <>
          <Switch checked label="Watch for calls and ask to take notes" onChange={() => void client.setAiSettings({ meetings: false }).catch(() => {})} />
          <p className="dk-muted">Quenlo asks as a call starts, never while you dictate. It never takes notes without the banner showing.</p>
          <p className="dk-muted">{duty}</p>
          <EncryptionNote />
          {error && <p role="alert" className="dk-note dk-error">{error}</p>}
          <h3 className="dk-settings-sub">Apps to watch</h3>
          <AppsToWatch ai={ai} />
          <p className="dk-muted">Quenlo asks when one of these apps starts using your microphone. Rova calls have Take notes in the call bar.</p>
          <h3 className="dk-settings-sub">Keep</h3>
          <KeepNotes ai={ai} />
          <p className="dk-muted">No audio is saved, only the transcript and the summary. Keep transcript on a meeting keeps that one past this.</p>
          <DeleteAll />
        </>
      )}
    </section>
  );
}
