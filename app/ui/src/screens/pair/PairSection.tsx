// Settings › You: who you are in calls, which devices calls use, and what a guest may see and type into.
import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { errorText } from "../../client/core";
import { useClient, useWyvel } from "../../client/react";
import { Button } from "../../controls/Button";
import { Select } from "../../controls/Combobox";
import { Switch } from "../../controls/Toggles";
import { goMain } from "../../placeHooks";
import { isMac, platform } from "../../platform";
import { usePair } from "./pairMemory";
import "./pair.css";
import { appName, chooseDevice, forPlatform, initials, type PairDevice, type PairDevices } from "./pairView";

interface PairSettings {
  name?: string | null; defaultName?: string; avatar?: boolean; startMuted?: boolean; hideLocalAddress?: boolean;
  relayEveryCall?: boolean; relayKey?: boolean; hideWyvel?: boolean; hiddenApps?: string[]; protectedApps?: string[];
  microphone?: PairDevice | null; camera?: PairDevice | null;
}

const NO_DEVICES: PairDevices = { microphones: [], cameras: [], defaultMicrophone: null, defaultCamera: null };
const DEFAULT_ID = "\u0000default";
const MISSING_ID = "\u0000missing";

// The options one picker offers: the default, every connected device, and a stored one that isn't here.
export function deviceOptions(list: PairDevice[], chosen: PairDevice | null | undefined, defaultName: string | null | undefined) {
  const inUse = chooseDevice(list, chosen);
  const options = [{ value: DEFAULT_ID, label: defaultName ? `System default (${defaultName})` : "System default" }, ...list.map((d) => ({ value: d.id, label: d.name }))];
  if (chosen && !inUse) options.push({ value: MISSING_ID, label: `${chosen.name} (not connected)` });
  return { options, value: inUse ? inUse.id : chosen ? MISSING_ID : DEFAULT_ID };
}

// The window coming to the front again: another app (the system's settings) may have changed something.
export function useFocusAgain(run: () => void): void {
  useEffect(() => {
    const again = () => document.visibilityState === "visible" && run();
    window.addEventListener("focus", run);
    document.addEventListener("visibilitychange", again);
    return () => {
      window.removeEventListener("focus", run);
      document.removeEventListener("visibilitychange", again);
    };
  }, [run]);
}

function DevicePickers({ settings }: { settings: PairSettings }) {
  const client = useClient();
  const p = usePair();
  const [asked, setAsked] = useState<PairDevices | null>(null);
  const [error, setError] = useState("");
  const inCall = !!p?.devices;
  const read = useCallback(() => {
    if (inCall) return;
    client.pairDevices().then((d) => (setAsked((d as PairDevices) ?? NO_DEVICES), setError(""))).catch((e) => (setAsked(NO_DEVICES), setError(errorText(e))));
  }, [client, inCall]);
  useEffect(read, [read]);
  useFocusAgain(read);
  const devices = p?.devices ?? asked ?? NO_DEVICES;
  const set = (kind: "microphone" | "camera", list: PairDevice[], value: string) => {
    if (value === MISSING_ID) return;
    setError("");
    const device = value === DEFAULT_ID ? null : list.find((d) => d.id === value) ?? null;
    client.pairSetDevice(kind, device).catch((e) => setError(errorText(e)));
  };
  const rows = [
    { kind: "microphone" as const, label: "Microphone", list: devices.microphones ?? [], chosen: settings.microphone, fallback: devices.defaultMicrophone },
    { kind: "camera" as const, label: "Camera", list: devices.cameras ?? [], chosen: settings.camera, fallback: devices.defaultCamera },
  ];
  return (
    <div className="dk-pair-devices">
      {rows.map((r) => {
        const { options, value } = deviceOptions(r.list, r.chosen, r.fallback);
        return (
          <div key={r.kind} className="dk-settings-row">
            <span className="dk-strong">{r.label}</span>
            <Select plain label={r.label} value={value} options={options} onChange={(v) => set(r.kind, r.list, v)} />
          </div>
        );
      })}
      <p className="dk-muted">Every call uses these. You can switch either one from the call bar during a call, and that choice is kept here. If the one you chose isn't connected, the call uses the system default.</p>
      {error && <p role="alert" className="dk-fault">{error}</p>}
    </div>
  );
}

function AvatarRow({ settings, name }: { settings: PairSettings; name: string }) {
  const client = useClient();
  const [picture, setPicture] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState("");
  useEffect(() => {
    if (!settings.avatar) return setPicture(null);
    client.pairAvatar().then((a) => setPicture(a)).catch(() => {});
  }, [client, settings.avatar]);
  const choose = async () => {
    setError("");
    try {
      const data = await client.pickImage("Choose a picture for your avatar");
      if (!data) return;
      setSending(true);
      setPicture(await client.setPairAvatar(data));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSending(false);
    }
  };
  const remove = () => {
    setSending(true);
    client.removePairAvatar().then(() => setPicture(null)).catch(() => {}).finally(() => setSending(false));
  };
  const letters = initials(name);
  return (
    <div className="dk-settings-row dk-pair-avatar-row">
      <span className="dk-strong">Your avatar</span>
      {picture
        ? <img className="dk-pair-avatar" src={`data:image/png;base64,${picture}`} alt="Your picture" />
        : <span className="dk-pair-avatar dk-pair-initials" role="img" aria-label={`No picture. People see your initials, ${letters}`}>{letters}</span>}
      <Button size="small" disabled={sending} onClick={() => void choose()}>Choose a picture…</Button>
      {picture && <Button size="small" disabled={sending} onClick={remove}>Remove</Button>}
      <p className="dk-muted">Shown to people in your calls. Quenlo shrinks it to a small square.</p>
      {error && <p role="alert" className="dk-fault">{error}</p>}
    </div>
  );
}

// One list for both systems: this one shows and edits its own entries and saves the rest untouched.
export function withApp(list: string[], text: string): string[] | undefined {
  const entry = text.trim();
  if (!entry || list.includes(entry)) return undefined;
  return [...list, entry];
}

function AppList({ list, verb, removeLabel, note, save }: {
  list: string[]; verb: "hide" | "protect"; removeLabel: (name: string) => string; note?: string; save: (next: string[]) => Promise<boolean>;
}) {
  const [text, setText] = useState("");
  const here = isMac ? "macos" : "windows";
  const shown = list.filter((e) => forPlatform(e) === here);
  const add = async (e: FormEvent) => {
    e.preventDefault();
    const next = withApp(list, text);
    if (next && (await save(next))) setText("");
  };
  return (
    <div className="dk-pair-apps">
      {shown.length ? (
        <ul className="dk-chips">
          {shown.map((entry) => (
            <li key={entry} className="dk-chip" title={entry}>{appName(entry)}
              <Button size="small" variant="quiet" icon="close" label={removeLabel(appName(entry))} onClick={() => void save(list.filter((x) => x !== entry))} />
            </li>
          ))}
        </ul>
      ) : <p className="dk-muted">No apps yet.</p>}
      <form className="dk-row-gap" onSubmit={(e) => void add(e)}>
        <input className="dk-field" value={text} onChange={(e) => setText(e.target.value)}
          aria-label={isMac ? `Bundle ID of an app to ${verb}` : `Program name of an app to ${verb}`} placeholder={isMac ? "com.example.App" : "KeePass.exe"} />
        <Button submit size="small" disabled={!text.trim()} aria-label={`Add app to ${verb}`}>Add app</Button>
      </form>
      <p className="dk-muted">{isMac ? "Type the app's bundle identifier, like com.example.App." : "Type the app's program name, like KeePass.exe."}{note ? ` ${note}` : ""}</p>
    </div>
  );
}

export function PairSection() {
  const client = useClient();
  const settings = useWyvel((s) => s.pairSettings) as PairSettings;
  const stored = typeof settings.name === "string" ? settings.name : "";
  const [name, setName] = useState(stored);
  const [error, setError] = useState("");
  // Enter and the blur that may follow it are one save.
  const sent = useRef(stored);
  useEffect(() => {
    setName(stored);
    sent.current = stored;
  }, [stored]);
  const save = async (patch: Record<string, unknown>): Promise<boolean> => {
    setError("");
    try {
      await client.pairSettings(patch);
      return true;
    } catch (e) {
      setError(errorText(e));
      return false;
    }
  };
  const saveName = () => {
    const trimmed = name.trim();
    if (trimmed === sent.current) return;
    sent.current = trimmed;
    void save({ name: trimmed || null });
  };
  const relayText = settings.relayKey ? "The people you pair with never see your IP address. Every call then counts against your relay data." : null;
  return (
    <section id="settings-pair" className="dk-settings-section" aria-labelledby="pair-settings-title">
      <h2 id="pair-settings-title" className="dk-title-sm">You</h2>
      <label className="dk-settings-row">
        <span className="dk-strong">Your name</span>
        <input className="dk-field" value={name} placeholder={settings.defaultName || "Your name"} onChange={(e) => setName(e.target.value)}
          onBlur={saveName} onKeyDown={(e) => e.key === "Enter" && saveName()} />
      </label>
      <p className="dk-muted">People you pair with see this name. Invites you open fill it in for you.</p>
      <DevicePickers settings={settings} />
      <AvatarRow settings={settings} name={stored || settings.defaultName || ""} />
      <Switch checked={!!settings.startMuted} label="Start calls muted" onChange={(on) => void save({ startMuted: on })} />
      <h3 className="dk-settings-sub">Privacy</h3>
      <Switch checked={!!settings.hideLocalAddress} label="Hide my local network address" onChange={(on) => void save({ hideLocalAddress: on })} />
      <p className="dk-muted">People on the same network as you then connect over the internet instead of directly. A little slower.</p>
      <Switch checked={!!settings.relayEveryCall} disabled={!settings.relayKey} label="Relay every call" onChange={(on) => void save({ relayEveryCall: on })} />
      <p className="dk-muted">{relayText ?? <>Needs the relay in <Button variant="quiet" tone="link" size="small" onClick={() => goMain("/settings?section=sharing")}>Settings › Sharing</Button>. The people you pair with then never see your IP address.</>}</p>
      <h3 className="dk-settings-sub">Hide from your shared screen</h3>
      <Switch checked={settings.hideWyvel !== false} label="Hide Quenlo from the shared screen" onChange={(on) => void save({ hideWyvel: on })} />
      <p className="dk-muted">Quenlo's windows show as a hatched panel marked "Hidden by Quenlo" to people watching. Turn this off to show them. The call bar is never shown either way.</p>
      <p>Windows of these apps show as a plain hatched panel to the people watching, wherever they are on your screen:</p>
      <AppList list={settings.hiddenApps ?? []} verb="hide" removeLabel={(n) => `Show ${n} again`} save={(next) => save({ hiddenApps: next })} />
      <p className="dk-muted">You still see everything on your own screen.</p>
      <h3 className="dk-settings-sub">When someone has control</h3>
      <p>They can't type into these apps, even with control:</p>
      <AppList list={settings.protectedApps ?? []} verb="protect" removeLabel={(n) => `Allow typing into ${n}`}
        note={platform === "windows" ? "Windows also keeps guests out of administrator windows." : undefined} save={(next) => save({ protectedApps: next })} />
      <p className="dk-muted">{isMac ? "Password fields are always protected. " : ""}Moving your mouse or touching a key takes control back; that can't be turned off.</p>
      {error && <p role="alert" className="dk-fault">{error}</p>}
    </section>
  );
}
