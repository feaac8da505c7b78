// What a call may use on this computer, read from the media client; nothing here blocks starting.
import { useCallback, useEffect, useRef, useState } from "react";
import { useClient } from "../../client/react";
import { Button } from "../../controls/Button";
import { Lamp } from "../../controls/Lamp";
import type { LampTone } from "../../controls/lampTone";
import { Switch } from "../../controls/Toggles";
import { isMac, platform } from "../../platform";
import { useFocusAgain } from "./PairSection";

export const PERMISSIONS_POLL_MS = 2000;

type Media = "granted" | "notNeeded" | "denied" | string | undefined;
export interface PairPermissions { microphone?: Media; camera?: Media; accessibility?: boolean | null }
export type RowState = "allowed" | "notAsked" | "off" | "asking" | "restart";
type Kind = "microphone" | "camera" | "accessibility";
type Control = "idle" | "asking" | "waiting" | "restart";

export const mediaState = (m: Media): RowState => (m === "granted" || m === "notNeeded" ? "allowed" : m === "denied" ? "off" : "notAsked");

export const STATE_WORDS: Record<RowState, [string, LampTone]> = {
  allowed: ["Allowed", "running"],
  notAsked: ["Not asked yet", "stopped"],
  off: [isMac ? "Turned off in System Settings" : "Turned off in Settings", "failed"],
  asking: ["Asking…", "starting"],
  restart: ["Restart needed", "starting"],
};

export function summaryLine(states: RowState[]): string {
  if (states.every((s) => s === "allowed"))
    return `Everything is allowed. You can change these in ${platform === "linux" ? "your desktop's settings" : "Settings › Privacy & security"}.`;
  if (states.includes("off")) return "Something is turned off. You can still start, but turn it back on for the full call.";
  if (states.includes("restart")) return "Restart Quenlo to finish allowing control. You can start a call first.";
  return `Allow these once, here or when ${platform === "linux" ? "your desktop" : "Windows"} asks. You can start without them.`;
}

// Polling only while a row is off or control is missing: each read runs the media client once.
export const needsWatching = (a: PairPermissions): boolean =>
  mediaState(a.microphone) === "off" || (a.camera !== undefined && mediaState(a.camera) === "off") || a.accessibility === false;

// One permission as a row: its state in words, and what can be done about it here.
export function PermissionRow({ name, what, state, note, onAllow, onOpen, onRestart }: {
  name: string; what: string; state: RowState; note?: string; onAllow: () => void; onOpen: () => void; onRestart?: () => void;
}) {
  const [words, tone] = STATE_WORDS[state];
  return (
    <div className="dk-permission-row">
      <span><span className="dk-strong">{name}</span><span className="dk-muted">{what}</span>{note && <span className="dk-note dk-warn">{note}</span>}</span>
      <span className="dk-row-gap"><Lamp tone={tone} announce={false} />{words}</span>
      {(state === "notAsked" || state === "asking") && <Switch checked={state === "asking"} disabled={state === "asking"} label="Allow" name={`Allow ${name}`} onChange={onAllow} />}
      {state === "off" && <Button size="small" onClick={onOpen}>{isMac ? "Open System Settings" : "Open Settings"}</Button>}
      {state === "restart" && onRestart && <Button size="small" onClick={onRestart}>Restart Quenlo</Button>}
    </div>
  );
}

interface Row { kind: Kind; name: string; what: string; where?: string; optional?: boolean; state: RowState; offNote?: string }

export function PermissionsChecklist({ expanded = false }: { expanded?: boolean }) {
  const client = useClient();
  const [answer, setAnswer] = useState<PairPermissions | null>(null);
  const [asking, setAsking] = useState<Kind | null>(null);
  const [control, setControl] = useState<Control>("idle");
  const controlRef = useRef(control);
  controlRef.current = control;
  const take = useCallback((a: PairPermissions) => {
    setAnswer(a);
    if (a.accessibility === true) setControl("idle");
    else if (controlRef.current === "asking") setControl("waiting");
  }, []);
  const read = useCallback(() => {
    client.pairPermissions().then((a) => take(a as PairPermissions)).catch(() => {});
  }, [client, take]);
  useEffect(read, [read]);
  useFocusAgain(useCallback(() => {
    if (controlRef.current === "waiting") setControl("restart");
    read();
  }, [read]));
  const watching = !!answer && needsWatching(answer);
  useEffect(() => {
    if (!watching) return;
    const t = window.setInterval(read, PERMISSIONS_POLL_MS);
    return () => window.clearInterval(t);
  }, [watching, read]);
  useEffect(() => {
    if (control !== "waiting") return;
    // The system's prompt didn't take the focus: the user has to allow it elsewhere, then restart.
    const t = window.setTimeout(() => document.hasFocus() && setControl("restart"), PERMISSIONS_POLL_MS);
    return () => window.clearTimeout(t);
  }, [control]);
  if (!answer) return null;

  const allow = async (kind: Kind) => {
    setAsking(kind);
    if (kind === "accessibility") setControl("asking");
    try {
      take((await client.pairPermissions(kind)) as PairPermissions);
    } catch {
      if (kind === "accessibility") setControl("idle");
    } finally {
      setAsking(null);
    }
  };
  const pane = isMac ? "Privacy & Security" : "Privacy & security";
  const rows: Row[] = [{
    kind: "microphone", name: "Microphone", what: "So you can talk and the others hear you.",
    where: platform === "windows" ? "Windows asks once. You can change it later in Settings › Privacy & security › Microphone."
      : platform === "linux" ? "Your desktop asks once, if at all. You can change it later in its sound settings." : undefined,
    state: asking === "microphone" ? "asking" : mediaState(answer.microphone),
    offNote: platform === "linux" ? "The others can't hear you. Turn the microphone back on in your desktop's sound settings."
      : `The others can't hear you. Turn on Quenlo in Settings › ${pane} › Microphone.`,
  }];
  if (answer.camera !== undefined)
    rows.push({
      kind: "camera", name: "Camera", optional: true, what: "So you can show your face. Rova works without it.", where: "Your camera stays off until you turn it on in a call.",
      state: asking === "camera" ? "asking" : mediaState(answer.camera),
      offNote: platform === "linux" ? "Your camera is off for Quenlo. To show your face, let Quenlo use the camera in your desktop's privacy settings."
        : `Your camera is off for Quenlo. To show your face, turn on Quenlo in Settings › ${pane} › Camera.`,
    });
  if (isMac && answer.accessibility !== null && answer.accessibility !== undefined)
    rows.push({
      kind: "accessibility", name: "Control of this Mac", what: "So a guest you give control can use your mouse and keyboard.",
      state: answer.accessibility ? "allowed" : control === "restart" ? "restart" : control === "asking" ? "asking" : "notAsked",
    });
  return (
    <section className="dk-pair-card dk-permissions" aria-labelledby="pair-permissions-title">
      <h3 id="pair-permissions-title" className="dk-title-xs">{isMac ? "What Rova needs on this Mac" : platform === "linux" ? "What Rova needs on this computer" : "What Rova needs on this PC"}</h3>
      <p className="dk-pair-quiet">{summaryLine(rows.map((r) => r.state))}</p>
      <ul className="dk-permission-rows">
        {rows.map((r) => {
          const [words, tone] = STATE_WORDS[r.state];
          return (
            <li key={r.kind} data-kind={r.kind}>
              <span>
                <span className="dk-strong">{r.name}</span>{r.optional && <span className="dk-tag">Optional</span>}
                <span className="dk-muted">{r.what}{expanded && r.where ? ` ${r.where}` : ""}</span>
                {r.state === "off" && r.offNote && <span className="dk-note dk-warn">{r.offNote}</span>}
                {r.kind === "accessibility" && r.state !== "allowed" && <span className="dk-muted">Quenlo needs a restart after you allow this.</span>}
              </span>
              <span className="dk-row-gap"><Lamp tone={tone} announce={false} />{words}</span>
              {(r.state === "notAsked" || r.state === "asking") && (
                <Switch checked={r.state === "asking"} disabled={r.state === "asking"} label="Allow" name={`Allow ${r.name}`} onChange={() => void allow(r.kind)} />
              )}
              {r.state === "off" && <Button size="small" onClick={() => void client.openPrivacyPane(r.kind).then(read, read)}>{isMac ? "Open System Settings" : "Open Settings"}</Button>}
              {r.state === "restart" && <Button size="small" onClick={() => void client.restartApp().catch(() => {})}>Restart Quenlo</Button>}
            </li>
          );
        })}
      </ul>
      {!isMac && <p className="dk-pair-quiet">{platform === "linux" ? "Your desktop" : "Windows"} needs nothing more to let a guest use your mouse and keyboard.</p>}
    </section>
  );
}
