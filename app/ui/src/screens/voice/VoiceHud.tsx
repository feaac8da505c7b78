// The dictation pill near the bottom of the screen: listening with its level meter and clock,
// transcribing, and for a moment where the words went. Its window never takes the focus.
import { useEffect, useRef, useState } from "react";
import { useClient, useWyvel } from "../../client/react";
import { Lamp } from "../../controls/Lamp";
import type { LampTone } from "../../controls/lampTone";
import { isMac } from "../../platform";
import { clock } from "../pair/pairView";
import { useNow } from "../pair/pairMemory";
import "./voice.css";

export const BARS = 7;
type Outcome = { kind: "pasted" | "focusMoved" | "copied"; reason?: string };
type Note = { kind: "done"; outcome: Outcome; app?: string } | { kind: "error"; message: string } | { kind: "silence" };
export const NOTE_MS = { pasted: 1200, copied: 8000, error: 6000, silence: 4000 };
const FADE_MS = 160;

const stayOf = (n: Note) => (n.kind === "done" ? (n.outcome.kind === "pasted" ? NOTE_MS.pasted : NOTE_MS.copied) : NOTE_MS[n.kind]);
const paste = isMac ? "⌘V" : "Ctrl+V";

export function whyText(reason: string): string {
  if (reason.includes("administrator")) return "Windows doesn't let Quenlo type into a window that runs as administrator, so your words are on the clipboard instead. Nothing is lost.";
  if (reason.includes("password")) return "Quenlo never types into password fields, so your words are on the clipboard instead. Nothing is lost.";
  if (reason.includes("secure typing")) return "While secure typing is on, macOS stops other apps from typing for you, so your words are on the clipboard instead. Nothing is lost.";
  return "Quenlo couldn't paste there, so your words are on the clipboard instead. Nothing is lost.";
}

export function doneText(n: Extract<Note, { kind: "done" }>): string {
  switch (n.outcome.kind) {
    case "pasted": return n.app ? `Pasted into ${n.app}` : "Pasted";
    case "focusMoved": return n.app ? `Copied. Focus moved to ${n.app}. Press ${paste} to paste.` : `Copied. Press ${paste} to paste.`;
    case "copied": return `Copied. Press ${paste} to paste: ${n.outcome.reason ?? ""}.`;
  }
}

export function VoiceHud() {
  const client = useClient();
  const voice = useWyvel((s) => s.voice) as { phase?: string; sinceMs?: number };
  const [note, setNote] = useState<Note | null>(null);
  const [why, setWhy] = useState(false);
  const [levels, setLevels] = useState<number[]>(() => Array(BARS).fill(0));
  const [mic, setMic] = useState<{ using: string; insteadOf: string } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const phase = voice.phase;
  const listening = phase === "listening";
  const transcribing = phase === "transcribing";

  useEffect(() => void client.voiceHud(false).catch(() => {}), [client]);
  useEffect(() => {
    if (!listening) return;
    clearTimeout(timer.current);
    setNote(null);
    setWhy(false);
    setLevels(Array(BARS).fill(0));
  }, [listening]);
  useEffect(() => {
    const show = (n: Note) => {
      setNote(n);
      setWhy(false);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setNote(null), stayOf(n));
    };
    const stop = client.onEvent((e) => {
      if (e.type !== "voice") return;
      const data = (e.data && typeof e.data === "object" ? e.data : {}) as Record<string, unknown>;
      switch (e.kind) {
        case "level": {
          const v = typeof data.level === "number" && Number.isFinite(data.level) ? Math.max(0, Math.min(1, data.level)) : 0;
          return setLevels((l) => [...l.slice(1), v]);
        }
        case "microphone":
          return setMic(typeof data.using === "string" && typeof data.insteadOf === "string" ? { using: data.using, insteadOf: data.insteadOf } : null);
        case "done":
          setMic(null);
          return show({ kind: "done", outcome: (data.outcome as Outcome) ?? { kind: "pasted" }, app: typeof data.app === "string" ? data.app : undefined });
        case "error":
          setMic(null);
          return show({ kind: "error", message: typeof data.message === "string" ? data.message : "Dictation stopped." });
        case "stopped":
          setMic(null);
          if (data.reason === "silence") show({ kind: "silence" });
          return;
      }
    });
    return () => (stop(), clearTimeout(timer.current));
  }, [client]);

  const visible = listening || transcribing || !!note;
  const [present, setPresent] = useState(visible);
  useEffect(() => {
    if (visible) {
      setPresent(true);
      void client.voiceHud(true).catch(() => {});
      return;
    }
    const t = setTimeout(() => {
      setPresent(false);
      void client.voiceHud(false).catch(() => {});
    }, FADE_MS);
    return () => clearTimeout(t);
  }, [visible, client]);

  const openWhy = () => {
    setWhy((w) => !w);
    // Opened, the note stays until the next dictation or note.
    clearTimeout(timer.current);
  };
  const useInstead = (device: string) => {
    setMic(null);
    void client.setAiSettings({ microphone: device }).catch(() => {});
  };
  return (
    <div className="dk-hud-stage">
      <div role="status" aria-label="Dictation">
      {present && <div className={`dk-hud${visible ? "" : " leaving"}${mic && listening ? " two" : ""}${note?.kind === "error" ? " two" : ""}`}>
        {listening ? <Listening since={voice.sinceMs} levels={levels} mic={mic} useInstead={useInstead} />
          : transcribing ? <Row tone="starting" text="Transcribing"><span className="dk-hud-dots" aria-hidden="true"><i /><i /><i /></span></Row>
            : note?.kind === "done" ? (
              <>
                <Row tone="running" text={doneText(note)}>
                  {note.outcome.kind === "copied" && <button type="button" className="dk-hud-link" aria-expanded={why} onClick={openWhy}>Why?</button>}
                </Row>
                {why && note.outcome.kind === "copied" && <p className="dk-hud-why">{whyText(note.outcome.reason ?? "")}</p>}
              </>
            ) : note?.kind === "error" ? <Row tone="failed" text={note.message} />
              : note?.kind === "silence" ? <Row tone="stopped" text="Stopped after a minute of silence." /> : null}
      </div>}
      </div>
    </div>
  );
}

function Row({ tone, text, children }: { tone: LampTone; text: string; children?: React.ReactNode }) {
  return <div className="dk-hud-row"><Lamp tone={tone} announce={false} /><span className="dk-hud-text">{text}</span>{children}</div>;
}

function Listening({ since, levels, mic, useInstead }: { since?: number; levels: number[]; mic: { using: string; insteadOf: string } | null; useInstead: (d: string) => void }) {
  const now = useNow();
  const secs = Math.max(0, Math.floor((now - (since ?? now)) / 1000));
  return (
    <>
      <Row tone="running" text="Listening">
        <span className="dk-hud-meter" aria-hidden="true" data-levels={levels.join(",")}>
          {levels.map((l, i) => <i key={i} style={{ transform: `scaleY(${0.22 + 0.78 * l})` }} />)}
        </span>
        <span className="dk-mono dk-hud-clock" aria-label={`${secs} seconds`}>{clock(secs * 1000)}</span>
        <span className="dk-hud-divider" />
        <span className="dk-hud-esc">{isMac ? "esc" : "Esc"} to cancel</span>
      </Row>
      {mic && (
        <p className="dk-hud-why">Using {mic.using} so your {mic.insteadOf} keep sounding right.{" "}
          <button type="button" className="dk-hud-link" onClick={() => useInstead(mic.insteadOf)}>Use {mic.insteadOf} instead</button></p>
      )}
    </>
  );
}
