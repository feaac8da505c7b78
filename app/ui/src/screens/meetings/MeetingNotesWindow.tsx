// The small window that asks whether to take notes on a call, then shows them running. It never
// takes the focus and is only as large as its card, so the call keeps the keyboard and the rest
// of the screen stays clickable.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useClient, useWyvel } from "../../client/react";
import { Button } from "../../controls/Button";
import { Lamp } from "../../controls/Lamp";
import { useNow } from "../pair/pairMemory";
import { notesClock } from "./meetingFormat";
import "./meetings.css";

interface Meetings { call?: { question?: string; asking?: boolean; app?: string }; recording?: { id: string; title?: string; sinceMs?: number; finishing?: boolean } }
const FADE_MS = 160;

export function MeetingNotesWindow() {
  const client = useClient();
  const meetings = useWyvel((s) => s.meetings) as Meetings;
  const asking = !meetings.recording && !!meetings.call?.asking;
  const card = meetings.recording ? "banner" : asking ? "prompt" : null;
  // The last card stays while it fades out, so the window hides only once nothing shows.
  const [shown, setShown] = useState<typeof card>(card);
  const [leaving, setLeaving] = useState(false);
  const [sending, setSending] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const last = useRef("");

  // A window that starts with nothing to show hides; one started during an ask keeps the prompt
  // shown, since its size was sent before this runs.
  const startedEmpty = useRef(!card);
  useEffect(() => {
    if (startedEmpty.current) void client.meetingWindow(false).catch(() => {});
  }, [client]);
  useEffect(() => {
    if (card) {
      setShown(card);
      setLeaving(false);
      return;
    }
    if (!shown) return;
    setLeaving(true);
    const t = setTimeout(() => {
      setShown(null);
      setLeaving(false);
      last.current = "";
      void client.meetingWindow(false).catch(() => {});
    }, FADE_MS);
    return () => clearTimeout(t);
  }, [card, shown, client]);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el || !shown) return;
    const send = () => {
      const r = el.getBoundingClientRect();
      const size = `${Math.ceil(r.width + 24)}x${Math.ceil(r.height + 24)}`;
      if (size === last.current || r.width < 1) return;
      last.current = size;
      void client.meetingWindow(true, Math.ceil(r.width + 24), Math.ceil(r.height + 24)).catch(() => {});
    };
    send();
    const watch = new ResizeObserver(send);
    watch.observe(el);
    return () => watch.disconnect();
  }, [client, shown]);

  const answer = async (action: "takeNotes" | "notThisTime") => {
    setSending(true);
    try {
      await client.meetingNotes(action);
    } catch {
      // The daemon's next state says what happened.
    }
    setSending(false);
  };
  const rec = meetings.recording;
  const spoken = card === "prompt" ? `Quenlo: ${meetings.call?.question ?? ""} Answer here, from the notification or the tray.` : rec && !rec.finishing ? `Taking notes on the ${rec.title ?? "call"}.` : "";
  return (
    <div className="dk-notes-stage">
      <span className="sr-only" role="status">{spoken}</span>
      {shown && (
        <div ref={box} className={`dk-notes-card${leaving ? " leaving" : ""}`} data-card={shown}>
          {shown === "prompt" ? (
            <>
              <h2 className="dk-title-xs">{meetings.call?.question ?? "Take notes on this call?"}</h2>
              <p className="dk-muted">Let everyone on the call know you're taking notes.</p>
              <div className="dk-notes-buttons">
                <Button variant="primary" disabled={sending} onClick={() => void answer("takeNotes")}>Take notes</Button>
                <Button disabled={sending} onClick={() => void answer("notThisTime")}>Not this time</Button>
              </div>
            </>
          ) : <Banner rec={rec} stop={() => void client.meetingNotes("stopNotes").catch(() => {})} />}
        </div>
      )}
    </div>
  );
}

function Banner({ rec, stop }: { rec?: Meetings["recording"]; stop: () => void }) {
  const now = useNow();
  if (!rec) return null;
  if (rec.finishing) return <div className="dk-notes-row"><Lamp tone="starting" /><span>Finishing notes</span></div>;
  return (
    <div className="dk-notes-row">
      <Lamp tone="running" />
      <span>Taking notes</span>
      <span className="dk-mono dk-muted">{notesClock(now - (rec.sinceMs ?? now))}</span>
      <Button size="small" onClick={stop}>Stop notes</Button>
    </div>
  );
}
