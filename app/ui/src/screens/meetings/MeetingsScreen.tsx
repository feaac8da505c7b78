// The calls notes were taken on, by day and searchable, and one meeting's page: its summary,
// action items and transcript, and deleting it with a moment to undo.
import { useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../../client/core";
import { useClient, useWyvel } from "../../client/react";
import { Button } from "../../controls/Button";
import { Lamp } from "../../controls/Lamp";
import { Select } from "../../controls/Combobox";
import { Markdown } from "../../controls/markdown/Markdown";
import { platform } from "../../platform";
import { useGo, useRouteParams } from "../../placeHooks";
import { ScreenFrame } from "../ScreenFrame";
import { usePlaces } from "../tasks/useTasks";
import { GENERAL } from "../tasks/taskModel";
import { appLabel, appsList, at, byDay, chosenNames, dayName, exportName, keepLine, keptSentence, minutes, startTime, summaryStatus, withMd, type MeetingSummary } from "./meetingFormat";
import "./meetings.css";

interface MeetingsState { recording?: { id?: string; finishing?: boolean }; ready?: { id?: string }; summarizing?: { id?: string; part?: number; parts?: number }; kept?: boolean }
interface Action { text: string; owner?: string; atMs?: number }
interface Detail extends MeetingSummary {
  notes?: { state: string; summary?: string; model?: string; actions?: Action[]; attempts?: number; error?: string };
  segments?: { startMs: number; speaker: "you" | "them"; text: string }[];
  transcriptDeletedMs?: number;
  keepTranscript?: boolean;
}

// Meetings deleted but still undoable: hidden from every list opened meanwhile.
const hidden = new Set<string>();

// A key that changes whenever notes start, finish, become ready or are summarized.
function useMeetingsSignal(): string {
  const m = useWyvel((s) => s.meetings) as MeetingsState;
  return JSON.stringify([m.recording?.id, m.recording?.finishing, m.ready?.id, m.summarizing?.id, m.summarizing?.part, m.kept]);
}

export function MeetingsScreen() {
  const params = useRouteParams();
  const id = params.get("id");
  return id ? <MeetingPage key={id} id={id} /> : <MeetingList />;
}

function MeetingList() {
  const client = useClient();
  const go = useGo();
  const ai = useWyvel((s) => s.aiSettings);
  const signal = useMeetingsSignal();
  const [search, setSearch] = useState("");
  const [list, setList] = useState<MeetingSummary[] | null>(null);
  const [again, setAgain] = useState(0);
  const [, setHiddenTick] = useState(0);
  useEffect(() => {
    let live = true;
    const q = search.trim();
    const t = setTimeout(() => {
      client.meetings(q || undefined).then(
        (a) => live && setList(Array.isArray(a) ? (a as MeetingSummary[]) : []),
        () => live && setList([]),
      );
    }, q ? 200 : 0);
    return () => {
      live = false;
      clearTimeout(t);
    };
  }, [client, search, signal, again]);
  useEffect(() => {
    const redraw = () => setHiddenTick((n) => n + 1);
    window.addEventListener("wyvel-meetings-hidden", redraw);
    return () => window.removeEventListener("wyvel-meetings-hidden", redraw);
  }, []);
  useEffect(() => {
    const reread = () => setAgain((n) => n + 1);
    window.addEventListener("wyvel-meetings-deleted", reread);
    return () => window.removeEventListener("wyvel-meetings-deleted", reread);
  }, []);
  const shown = (list ?? []).filter((m) => !hidden.has(m.id));
  const groups = byDay(shown);
  const apps = appsList(chosenNames(ai.meetingApps ?? []));
  return (
    <ScreenFrame name="meetings" title="Meetings">
      <div className="dk-meetings">
        {(shown.length > 0 || search) && (
          <input className="dk-field dk-meetings-search" type="search" aria-label="Search meetings" placeholder="Search meetings and transcripts" value={search} onChange={(e) => setSearch(e.target.value)} />
        )}
        {list !== null && !shown.length && (search.trim() ? <p className="dk-muted">No meetings match “{search.trim()}”.</p> : ai.meetings ? (
          <div className="dk-meetings-empty">
            <h2 className="dk-title-sm">No meetings yet. Meeting notes are on, so Quenlo asks when a call starts.</h2>
            <ol>
              <li>A call in {apps} uses your microphone for a few seconds.</li>
              <li>Quenlo asks, without taking focus: “Take notes on this Zoom call?” Choose Take notes, and let everyone on the call know.</li>
              <li>When the call ends, Quenlo writes the summary on this computer and tells you “Notes ready”.</li>
            </ol>
            <p className="dk-muted">You can also start notes yourself: choose Take notes in the {platform === "macos" ? "menu bar" : "tray"}.</p>
          </div>
        ) : (
          <div className="dk-meetings-empty">
            <p>Meeting notes are off. Turn them on and Quenlo asks whether to take notes when a call starts, then writes a summary on this computer.</p>
            <Button variant="primary" onClick={() => go("/meeting-notes-setup")}>Turn on meeting notes</Button>
          </div>
        ))}
        {groups.map((g, i) => (
          <section key={`${g.day}-${i}`} aria-label={g.day}>
            <h3 className="dk-meetings-day">{g.day}</h3>
            <ul className="dk-meetings-list">
              {g.meetings.map((m) => {
                const st = summaryStatus(m);
                return (
                  <li key={m.id}>
                    <button type="button" className="dk-meeting-row" onClick={() => go(`/meetings?id=${encodeURIComponent(m.id)}`)}>
                      <span className="dk-meeting-title">{m.title}</span>
                      <span className="dk-muted">{appLabel(m.app)}{m.endedMs !== undefined && m.farSide === false && " · Your side only"}</span>
                      {st && <span className="dk-meeting-state"><Lamp tone={st.tone} />{st.text}</span>}
                      <span className="dk-muted">{minutes(m)}</span>
                      <span className="dk-muted dk-mono">{startTime(m.startedMs)}</span>
                    </button>
                  </li>
                );
              })}
            </ul>
          </section>
        ))}
        {shown.length > 0 && (
          <p className="dk-muted">{keptSentence(ai.transcriptDays, ai.summaryDays)} <Button variant="quiet" tone="link" size="small" onClick={() => go("/settings?section=meetings")}>Change this in Settings › Meeting notes</Button></p>
        )}
      </div>
    </ScreenFrame>
  );
}

function MeetingPage({ id }: { id: string }) {
  const client = useClient();
  const go = useGo();
  const ai = useWyvel((s) => s.aiSettings);
  const meetings = useWyvel((s) => s.meetings) as MeetingsState;
  const signal = useMeetingsSignal();
  const [m, setM] = useState<Detail | null | undefined>(undefined);
  const [again, setAgain] = useState(0);
  const [open, setOpen] = useState(false);
  const [marked, setMarked] = useState<number | null>(null);
  const [renaming, setRenaming] = useState(false);
  useEffect(() => {
    let live = true;
    client.meeting(id).then((a) => live && setM(a as Detail), () => live && setM(null));
    return () => void (live = false);
  }, [client, id, signal, again]);
  const summarizing = meetings.summarizing?.id === id ? meetings.summarizing : undefined;
  // A summary that reads running with no live progress is read once more shortly after.
  useEffect(() => {
    if (m?.notes?.state !== "running" || summarizing) return;
    const t = setTimeout(() => setAgain((n) => n + 1), 500);
    return () => clearTimeout(t);
  }, [m?.notes?.state, summarizing]);
  if (m === undefined) return <ScreenFrame name="meetings" title="Meetings" />;
  const back = <Button variant="quiet" icon="back" onClick={() => go("/meetings")}>Meetings</Button>;
  if (m === null)
    return <ScreenFrame name="meetings" title="Meetings"><p className="dk-muted">This meeting was deleted.</p>{back}</ScreenFrame>;
  const ended = m.endedMs !== undefined;
  const recording = meetings.recording?.id === id;
  const remove = () => {
    hidden.add(id);
    go("/meetings");
    let undone = false;
    client.reportNotice("Meeting deleted", {
      label: "Undo",
      run: () => {
        undone = true;
        hidden.delete(id);
        window.dispatchEvent(new Event("wyvel-meetings-hidden"));
      },
      onExpire: () => {
        if (undone) return;
        client.deleteMeeting(id).then(
          () => (hidden.delete(id), window.dispatchEvent(new Event("wyvel-meetings-deleted"))),
          () => (hidden.delete(id), window.dispatchEvent(new Event("wyvel-meetings-hidden"))),
        );
      },
    });
  };
  const exportMarkdown = async () => {
    try {
      const path = await client.pickSavePath("Export as Markdown", exportName(m.title));
      if (!path) return;
      await client.exportMeeting(id, withMd(path));
      client.reportNotice("Exported as Markdown");
    } catch (e) {
      client.reportError(errorText(e));
    }
  };
  const keep = keepLine(m, ai.transcriptDays, ai.summaryDays);
  const segments = m.segments ?? [];
  const jump = (ms: number) => {
    let line = 0;
    segments.forEach((s, i) => { if (s.startMs <= ms) line = i; });
    setOpen(true);
    setMarked(line);
  };
  return (
    <ScreenFrame name="meetings" title={m.title} detail={<span className="dk-muted">{appLabel(m.app)} · {dayName(m.startedMs)} at {startTime(m.startedMs)}{minutes(m) ? ` · ${minutes(m)}` : ""}</span>}
      actions={<>{back}<Button onClick={() => setRenaming(true)}>Rename</Button>{ended && <Button variant="primary" icon="chat" onClick={() => go(`/chat?meeting=${encodeURIComponent(id)}`)}>Ask about this meeting</Button>}
        {ended && <Button onClick={() => void exportMarkdown()}>Export as Markdown</Button>}
        <Button tone="danger" icon="trash" disabled={recording} onClick={remove}>Delete meeting</Button></>}>
      <div className="dk-meeting">
        {renaming && <MeetingTitle title={m.title} done={(title) => { setRenaming(false); if (title) setM({ ...m, title }); }}
          rename={(title) => client.renameMeeting(id, title)} notice={() => client.reportNotice("Renamed")} />}
        <section aria-labelledby="meeting-summary">
          <h2 id="meeting-summary" className="dk-title-xs">Summary</h2>
          <SummaryPart m={m} summarizing={summarizing} reread={() => setAgain((n) => n + 1)} />
        </section>
        {m.notes?.state === "done" && (m.notes.actions?.length ?? 0) > 0 && <ActionItems m={m} onJump={segments.length ? jump : undefined} />}
        {segments.length > 0 && (
          <section>
            <button type="button" className="dk-meeting-transcript-head" aria-expanded={open} onClick={() => (setOpen(!open), setMarked(null))}>
              <strong>Transcript</strong>
              <span className="dk-muted">{ended ? `${minutes(m)}. ` : ""}You is your microphone; Them is everyone else on the call.{m.farSide === false ? " Quenlo couldn't hear the others on this call." : ""}</span>
            </button>
            {open && (
              <ol className="dk-meeting-lines">
                {segments.map((s, i) => (
                  <li key={i} className={marked === i ? "marked" : undefined} ref={marked === i ? (el) => el?.scrollIntoView({ block: "center" }) : undefined}>
                    <span className="dk-mono dk-muted">{at(s.startMs)}</span> <strong>{s.speaker === "you" ? "You" : "Them"}</strong> {s.text}
                  </li>
                ))}
              </ol>
            )}
          </section>
        )}
        {keep && (
          <p className="dk-muted dk-meeting-keep">{keep}
            {ended && !m.keepTranscript && m.transcriptDeletedMs === undefined && (
              <Button size="small" variant="quiet" tone="link" onClick={() => void client.keepTranscript(id, true).catch(() => {}).finally(() => setAgain((n) => n + 1))}>Keep transcript</Button>
            )}
          </p>
        )}
      </div>
    </ScreenFrame>
  );
}

// The title as a field: Enter or leaving saves, Escape puts the old one back.
function MeetingTitle({ title, done, rename, notice }: { title: string; done: (title?: string) => void; rename: (t: string) => Promise<unknown>; notice: () => void }) {
  const [text, setText] = useState(title);
  const closed = useRef(false);
  const save = async () => {
    if (closed.current) return;
    closed.current = true;
    const next = text.trim();
    if (!next || next === title) return done();
    done(next);
    try {
      await rename(next);
      notice();
    } catch {
      done(title);
    }
  };
  return (
    <input className="dk-field dk-meeting-rename" aria-label="Meeting title" maxLength={120} autoFocus value={text}
      onChange={(e) => setText(e.target.value)} onBlur={() => void save()}
      onKeyDown={(e) => {
        if (e.key === "Enter") void save();
        if (e.key === "Escape") { closed.current = true; done(); }
      }} />
  );
}

function SummaryPart({ m, summarizing, reread }: { m: Detail; summarizing?: { part?: number; parts?: number }; reread: () => void }) {
  const client = useClient();
  const summarize = async () => {
    try { await client.summarizeMeeting(m.id); } finally { reread(); }
  };
  const n = m.notes;
  if (m.endedMs === undefined) return <p>Taking notes. The summary is written when the call ends.</p>;
  if (n?.state === "done")
    return <>{n.model && <p className="dk-muted">Written by {n.model} on this computer. Check it before you share it.</p>}<Markdown className="dk-meeting-summary selectable" text={n.summary ?? ""} /></>;
  if (summarizing || n?.state === "running") {
    const part = summarizing?.part ?? 1;
    const parts = summarizing?.parts ?? 1;
    return (
      <div className="dk-meeting-writing">
        <p>Summarizing…</p>
        {parts > 1 && <><p className="dk-muted">Part {part} of {parts}</p><progress max={parts} value={part - 1} /></>}
        <Button size="small" onClick={() => void client.cancelSummary(m.id).catch(() => {})}>Cancel</Button>
        {(n?.attempts ?? 0) > 1 && <p className="dk-muted">Quenlo was closed while it was writing this, so it picked up where it stopped.</p>}
        <p className="dk-muted">It's written on this computer. You can leave this page; Meetings shows it when it's done.</p>
      </div>
    );
  }
  const text = !n ? "This meeting has no summary yet."
    : n.state === "cancelled" ? "Summary canceled. The transcript is kept."
      : n.state === "failed" ? `The summary couldn't be written: ${n.error ?? "the model stopped"}.`
        : n.error ? `The summary waits: ${n.error}` : "The summary waits for the model.";
  return <><p>{text}</p><Button size="small" onClick={() => void summarize().catch(() => {})}>Summarize</Button></>;
}

function ActionItems({ m, onJump }: { m: Detail; onJump?: (ms: number) => void }) {
  const client = useClient();
  const places = usePlaces();
  const [list, setList] = useState(GENERAL);
  const [added, setAdded] = useState<Set<number>>(new Set());
  const items = useMemo(() => m.notes?.actions ?? [], [m.notes?.actions]);
  const busy = useRef(false);
  const add = async (which: number[]) => {
    if (busy.current) return;
    busy.current = true;
    let count = 0;
    for (const i of which.filter((i) => !added.has(i))) {
      const a = items[i];
      const notes = `From ${m.title}${a.atMs !== undefined ? ` at ${at(a.atMs)}` : ""}${a.owner ? `, ${a.owner}` : ""}`;
      try {
        await client.addTask(list, a.text, { notes });
      } catch {
        break;
      }
      count++;
      setAdded((s) => new Set(s).add(i));
    }
    busy.current = false;
    const label = places.find((p) => p.list === list)?.label ?? "General";
    if (count === 1) client.reportNotice(`Added to ${label}`);
    else if (count > 1) client.reportNotice(`Added ${count} tasks to ${label}`);
  };
  return (
    <section aria-labelledby="meeting-actions">
      <div className="dk-meeting-actions-head">
        <h2 id="meeting-actions" className="dk-title-xs">Action items</h2>
        <span className="dk-muted">Add to</span>
        <Select label="Task list" plain value={list} options={places.map((p) => ({ value: p.list, label: p.label }))} onChange={setList} />
        <Button size="small" disabled={added.size >= items.length} onClick={() => void add(items.map((_, i) => i))}>Add all</Button>
      </div>
      <ul className="dk-meeting-items">
        {items.map((a, i) => (
          <li key={i}>
            <span>{a.text}</span>
            {a.owner && <span className="dk-muted">{a.owner}</span>}
            {a.atMs !== undefined && onJump && (
              <Button size="small" variant="quiet" tone="link" aria-label={`Jump to ${at(a.atMs)} in the transcript`} onClick={() => onJump(a.atMs!)}>{at(a.atMs)}</Button>
            )}
            <Button size="small" icon={added.has(i) ? "check" : "plus"} disabled={added.has(i)} onClick={() => void add([i])}>{added.has(i) ? "Added" : "Add to tasks"}</Button>
          </li>
        ))}
      </ul>
    </section>
  );
}
