// Settings › Dictation: the shortcut (built in or recorded), hold or hands-free, sounds, and
// turning dictation off; and the recorder that hears an own shortcut.
import { useEffect, useRef, useState } from "react";
import { useClient, useWyvel } from "../../client/react";
import { Button } from "../../controls/Button";
import { Switch } from "../../controls/Toggles";
import { goMain } from "../../placeHooks";
import { Select } from "../../controls/Combobox";
import { isMac, isWindows, platform } from "../../platform";
import "./voice.css";
import { checkCustom, clashes, customCaps, customName, keyCaps, keyName, languageName, LANGUAGES, recordingHint, Recorder, TEST_MS, testNow, type CustomKeys, type Shortcut } from "./shortcut";
import { useSpeechModel } from "./SpeechModel";

function Caps({ caps }: { caps: string[] }) {
  return <span className="dk-keycaps">{caps.map((c, i) => <kbd key={i}>{c}</kbd>)}</span>;
}

export function ShortcutRecorder({ mode, onUse, onCancel, onKeyboardSettings }: {
  mode: Shortcut["mode"]; onUse: (keys: CustomKeys) => void; onCancel: () => void; onKeyboardSettings?: () => void;
}) {
  const [listening, setListening] = useState(true);
  const [heard, setHeard] = useState<CustomKeys | null>(null);
  const recorder = useRef(new Recorder());
  useEffect(() => {
    if (!listening) return;
    const root = document.documentElement;
    root.dataset.recordingShortcut = "1";
    const r = recorder.current;
    r.reset();
    const take = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.repeat) return;
      const answer = e.type === "keydown" ? r.down(e.code, e) : r.up(e.code);
      if (answer === "cancel") onCancel();
      else if (answer) {
        setHeard(answer);
        setListening(false);
      }
    };
    // Keys let go in another window never come back up here.
    const lost = () => r.reset();
    window.addEventListener("keydown", take, true);
    window.addEventListener("keyup", take, true);
    window.addEventListener("blur", lost);
    return () => {
      delete root.dataset.recordingShortcut;
      window.removeEventListener("keydown", take, true);
      window.removeEventListener("keyup", take, true);
      window.removeEventListener("blur", lost);
    };
  }, [listening, onCancel]);

  if (listening || !heard)
    return (
      <div className="dk-recorder" role="group" aria-label="Record a shortcut">
        <strong>Press your shortcut now</strong>
        <p className="dk-muted">{recordingHint()}</p>
        <Button size="small" onClick={onCancel}>Cancel</Button>
      </div>
    );
  const refusal = checkCustom(heard);
  const warnings = refusal ? [] : clashes(heard, mode);
  return (
    <div className="dk-recorder" role="group" aria-label="Record a shortcut">
      <span aria-label={`Recorded ${customName(heard)}`} role="img"><Caps caps={customCaps(heard)} /></span>
      {refusal ? <p role="alert" className="dk-note dk-error">{refusal}</p>
        : <p className="dk-muted">{mode === "hold" ? "Hold it to talk." : "Double-tap it to start, tap once to stop."}</p>}
      {warnings.map((w) => (
        <p key={w.title} className="dk-note dk-warn"><strong>{w.title}</strong> {w.text}
          {w.keyboardSettings && onKeyboardSettings && <Button size="small" variant="quiet" tone="link" onClick={onKeyboardSettings}>Open Keyboard settings</Button>}</p>
      ))}
      <div className="dk-row-gap">
        {!refusal && <Button size="small" variant="primary" onClick={() => onUse(heard)}>Use this shortcut</Button>}
        <Button size="small" onClick={() => { setHeard(null); setListening(true); }}>Record again</Button>
        <Button size="small" onClick={onCancel}>Cancel</Button>
      </div>
    </div>
  );
}

type TestState = "idle" | "waiting" | "heard" | "missed";

export function ShortcutTest({ shortcut }: { shortcut: Shortcut }) {
  const client = useClient();
  const [state, setState] = useState<TestState>("idle");
  useEffect(() => {
    if (state !== "waiting") return;
    let on = true;
    client.voiceTest(true).catch(() => on && setState("missed"));
    const stop = client.onEvent((e) => {
      if (e.type === "voice" && e.kind === "heard" && (e.data as { what?: string } | undefined)?.what === "shortcut") setState("heard");
    });
    const t = window.setTimeout(() => setState("missed"), TEST_MS);
    return () => {
      on = false;
      stop();
      window.clearTimeout(t);
      void client.voiceTest(false).catch(() => {});
    };
  }, [state, client]);
  const [now, heard] = testNow(shortcut);
  const name = keyName(shortcut);
  return (
    <div className="dk-shortcut-test" role="group" aria-label="Shortcut test">
      {state === "idle" && <><Button size="small" onClick={() => setState("waiting")}>Test the shortcut</Button><span className="dk-muted">Checks that Quenlo hears it.</span></>}
      {state === "waiting" && <><span role="status" className="dk-strong">{now}</span><Button size="small" onClick={() => setState("idle")}>Cancel</Button></>}
      {state === "heard" && <><span role="status">{heard}</span><Button size="small" onClick={() => setState("waiting")}>Test again</Button></>}
      {state === "missed" && (
        <>
          <span role="alert">Quenlo didn't hear {name}. {isMac ? "If you pressed it, allow Quenlo in Privacy & Security › Input Monitoring." : shortcut.key === "custom" ? "Press your shortcut, then test again." : "Press both keys together and hold them, then test again."}</span>
          <Button size="small" onClick={() => setState("waiting")}>Test again</Button>
        </>
      )}
    </div>
  );
}

// The first microphone that looks built in stands for the "Built-in" choice.
export const BUILT_IN_MIC = /macbook|built-in|imac|microphone array/i;
export function otherMicrophones(all: string[]): string[] {
  const builtIn = all.findIndex((n) => BUILT_IN_MIC.test(n));
  return all.filter((_, i) => i !== builtIn);
}

export function modelSentence(languages: string[], model: string): string {
  const names = (languages.length ? languages : ["en"]).map(languageName);
  return `Quenlo chooses the speech model from these. ${names.join(" and ")} ${names.length > 1 ? "use" : "uses"} ${model}.`;
}

function MicrophoneAndLanguages({ microphone, languages, save }: { microphone?: string | null; languages: string[]; save: (patch: Record<string, unknown>) => void }) {
  const client = useClient();
  const model = useSpeechModel();
  const [mics, setMics] = useState<string[]>([]);
  const [adding, setAdding] = useState(false);
  useEffect(() => {
    client.voiceDevices().then((d) => setMics(Array.isArray((d as { all?: unknown }).all) ? ((d as { all: string[] }).all) : [])).catch(() => {});
  }, [client]);
  const shown = languages.length ? languages : ["en"];
  const options = [{ value: "", label: "Built-in (recommended)" }, ...otherMicrophones(mics).map((n) => ({ value: n, label: n }))];
  if (microphone && !options.some((o) => o.value === microphone)) options.push({ value: microphone, label: microphone });
  return (
    <>
      <h3 className="dk-settings-sub">Microphone and languages</h3>
      <div className="dk-settings-row">
        <span className="dk-strong">Microphone</span>
        <Select plain label="Microphone" value={microphone ?? ""} options={options} onChange={(v) => save({ microphone: v || null })} />
      </div>
      <p className="dk-muted">Bluetooth headphones switch to a lower sound quality while their microphone is on, so Quenlo uses the built-in one and they keep sounding right.</p>
      <div className="dk-settings-row">
        <span className="dk-strong">Languages I speak</span>
        <ul className="dk-language-chips">
          {shown.map((code) => (
            <li key={code} className="dk-chip">{languageName(code)}
              {shown.length > 1 && <Button size="small" variant="quiet" icon="close" label={`Remove ${languageName(code)}`} onClick={() => save({ languages: shown.filter((c) => c !== code) })} />}
            </li>
          ))}
          <li>
            {adding ? (
              <select className="dk-field" aria-label="Add a language" value="" autoFocus onBlur={() => setAdding(false)}
                onChange={(e) => (e.target.value && save({ languages: [...shown, e.target.value] }), setAdding(false))}>
                <option value="">Choose a language</option>
                {LANGUAGES.filter((c) => !shown.includes(c)).map((c) => <option key={c} value={c}>{languageName(c)}</option>)}
              </select>
            ) : <Button size="small" onClick={() => setAdding(true)}>Add language</Button>}
          </li>
        </ul>
      </div>
      {model.name && <p className="dk-muted">{modelSentence(languages, model.name)}</p>}
    </>
  );
}

export function tryPlaceholder(s: Shortcut): string {
  if (isWindows && s.key !== "custom") return `Hold ${keyName(s)} and say something.`;
  return `${s.mode === "hold" ? "Hold" : "Double-tap"} ${keyName(s)} and say something.`;
}

export function DictationSection() {
  const client = useClient();
  const ai = useWyvel((s) => s.aiSettings);
  const voiceError = useWyvel((s) => (s.voice as { error?: string }).error);
  const [recording, setRecording] = useState(false);
  const shortcut = ai.shortcut as Shortcut;
  const save = (patch: Record<string, unknown>) => void client.setAiSettings(patch).catch(() => {});
  const lead = "Speak, and the text lands wherever your cursor is, in any app. Everything stays on this computer.";
  if (!ai.dictation)
    return (
      <section className="dk-settings-section" aria-labelledby="dictation-title">
        <h2 id="dictation-title" className="dk-title-sm">Dictation</h2>
        <p className="dk-muted">{lead}</p>
        <p>Off. Quenlo doesn't listen for a shortcut.</p>
        <Button variant="primary" onClick={() => goMain("/dictation-setup")}>Set up dictation</Button>
      </section>
    );
  const own = shortcut.key === "custom";
  const builtIn: Shortcut = isWindows ? { ...shortcut, key: "ctrlWin" } : { ...shortcut, key: "fn" };
  const builtInName = keyName({ key: "ctrlWin", mode: "hold" });
  // Recorded in the mode the shortcut will have: the built-in hands-free choice records as double-tap.
  const recordMode: Shortcut["mode"] = isWindows && !own && shortcut.mode === "doubleTap" ? "doubleTap" : shortcut.mode;
  const useKeys = (keys: CustomKeys) => {
    setRecording(false);
    save({ shortcut: { key: "custom", mode: recordMode, custom: keys } });
  };
  return (
    <section className="dk-settings-section" aria-labelledby="dictation-title">
      <h2 id="dictation-title" className="dk-title-sm">Dictation</h2>
      <p className="dk-muted">{lead}</p>
      {voiceError && <p role="alert" className="dk-note dk-error">{voiceError}</p>}
      <h3 className="dk-settings-sub">Shortcut</h3>
      <div role="radiogroup" aria-label="Shortcut" className="dk-shortcut-choices">
        {isWindows ? (
          <label className="dk-shortcut-choice">
            <input type="radio" name="shortcut" checked={!own} onChange={() => save({ shortcut: { ...shortcut, key: "ctrlWin" } })} />
            <span><strong>Hold {builtInName}</strong> <span className="dk-tag">Recommended</span><br /><span className="dk-muted">Talk while you hold both keys, and let go to stop.</span></span>
            <Caps caps={keyCaps(builtIn)} />
          </label>
        ) : (["fn", "controlOption"] as const).map((key) => (
          <label key={key} className="dk-shortcut-choice">
            <input type="radio" name="shortcut" checked={shortcut.key === key} onChange={() => save({ shortcut: { ...shortcut, key } })} />
            <span><strong>{key === "fn" ? "Double-tap fn" : "Double-tap Control-Option"}</strong>{key === "controlOption" && <><br /><span className="dk-muted">For keyboards without an Apple fn key.</span></>}</span>
            <Caps caps={keyCaps({ ...shortcut, key })} />
          </label>
        ))}
        <label className="dk-shortcut-choice">
          <input type="radio" name="shortcut" checked={own} onChange={() => (shortcut.custom ? save({ shortcut: { ...shortcut, key: "custom" } }) : setRecording(true))} />
          <span><strong>Your own shortcut</strong><br /><span className="dk-muted">{!shortcut.custom ? "A key or a combination you choose." : shortcut.mode === "hold" ? "Hold to talk, and let go to stop." : "Double-tap to start, tap once to stop."}</span></span>
          {shortcut.custom ? <Caps caps={customCaps(shortcut.custom)} /> : <span className="dk-muted">Not set</span>}
        </label>
      </div>
      {recording ? <ShortcutRecorder mode={recordMode} onUse={useKeys} onCancel={() => setRecording(false)} onKeyboardSettings={() => void client.openPrivacyPane("keyboard")} />
        : <Button size="small" onClick={() => setRecording(true)}>Record shortcut</Button>}
      {isWindows && !own && <p className="dk-muted">{builtInName}+Space starts hands-free dictation; press it again to stop.{platform === "windows" && " Narrator's shortcuts, like Ctrl+Win+Enter, keep working."}</p>}
      {isWindows && !own
        ? <Switch checked={shortcut.mode === "doubleTap"} label={`Use ${builtInName}+Space for hands-free dictation`} onChange={(on) => save({ shortcut: { ...shortcut, mode: on ? "doubleTap" : "hold" } })} />
        : <Switch checked={shortcut.mode === "hold"} label={`Hold ${keyName(shortcut)} to talk`} onChange={(on) => save({ shortcut: { ...shortcut, mode: on ? "hold" : "doubleTap" } })} />}
      <p className="dk-muted">{isWindows && !own ? "Press it to start and again to stop." : "Hold it while you speak and let go to stop. Double-tapping still starts hands-free dictation."} Hands-free dictation stops after a minute of silence.</p>
      <ShortcutTest shortcut={shortcut} />
      <MicrophoneAndLanguages microphone={(ai as { microphone?: string | null }).microphone} languages={(ai.languages as string[] | undefined) ?? []} save={save} />
      <h3 className="dk-settings-sub">Sounds</h3>
      <Switch checked={!!ai.sounds} label="Play sounds" onChange={(on) => save({ sounds: on })} />
      <p className="dk-muted">A short tick when dictation starts and stops.</p>
      <h3 className="dk-settings-sub">Try it</h3>
      <textarea className="dk-field dk-try-field" aria-label="Test field" placeholder={tryPlaceholder(shortcut)} />
      <p className="dk-muted">Undo a dictation with {isMac ? "⌘Z" : "Ctrl+Z"} in the app you dictated into.</p>
      <Button tone="danger" onClick={() => save({ dictation: false })}>Turn off dictation</Button>
    </section>
  );
}
