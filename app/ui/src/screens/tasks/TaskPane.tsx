// The open task beside the List or Board: its title, status and priority, the description saved
// as it's typed against the version it was written on, its activity and notes to agents.
import { useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../../client/core";
import type { TaskDetail } from "../../client/generated/records";
import { useClient, useWyvel } from "../../client/react";
import { clock, date } from "../../client/format";
import { isStale } from "../../client/state";
import { Button } from "../../controls/Button";
import { Lamp } from "../../controls/Lamp";
import { COPY_FAILED } from "../../controls/CopyButton";
import { Menu, type MenuItem } from "../../controls/Menu";
import { Markdown, type NoteActions } from "../../controls/markdown/Markdown";
import { MarkdownEditor, type MarkdownEditorHandle } from "../../controls/markdown/MarkdownEditor";
import { addImage } from "../notes/noteImages";
import { toggleTask } from "../../controls/markdown/noteTree";
import { applyTaskChanges, setTaskDone } from "./taskChanges";
import { activitySentence, BANDED } from "./taskActivity";
import { agentSentence, isGone, lastAgent } from "./taskPaneText";
import { usePlaces } from "./useTasks";
import { reviewBy, TaskComposer, TaskAfter, TaskHead, TaskTags } from "./TaskHead";
import { holdDescription, onWaiting, retryDescription, saveStamp, takeHeld, takeWaiting } from "./descriptionQueue";
import { useGo } from "../../placeHooks";
import { CLAIM_TICK_MS, GENERAL, isYou, listName, workingAgent, PRIORITY_LABEL, STATUS_LABEL, STATUSES, type SiteTasks, type Task, type TaskPriority, type TaskStatus } from "./taskModel";

export const DESCRIPTION_PAUSE_MS = 600;
const same = (a: string, b: string) => a.trimEnd() === b.trimEnd();
const stepWords = (text: string, line: number) => (text.split("\n")[line - 1] ?? "").replace(/^\s*(?:>\s*)*(?:[-*+]|\d{1,9}[.)])\s+\[.\]\s*/, "").trim();

// Esc in a field, a menu or a list belongs to that control, not to the pane.
function keepsEscape(target: EventTarget): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement || target.isContentEditable) return true;
  return !!target.closest('[role="menu"], [role="listbox"], [role="combobox"]');
}

export function TaskPane({ list, id, close }: { list: string; id: string; close: () => void }) {
  const client = useClient();
  const sites = useWyvel((s) => s.sites);
  const [detail, setDetail] = useState<TaskDetail | undefined>();
  const [failed, setFailed] = useState("");
  const [missing, setMissing] = useState(false);
  const [copied, setCopied] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number }>();
  const places = usePlaces();
  const [title, setTitle] = useState("");
  const [text, setText] = useState("");
  const [state, setState] = useState<"saved" | "saving" | "failed">("saved");
  const [conflict, setConflict] = useState<{ theirs: string; theirsMs: number; by: string } | undefined>();
  const [note, setNote] = useState("");
  const [asking, setAsking] = useState(false);
  // Claims run out while the pane is open: a clock re-reads them.
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const tick = setInterval(() => setNow(Date.now()), CLAIM_TICK_MS);
    return () => clearInterval(tick);
  }, []);
  const [sending, setSending] = useState(false);
  const [tasks, setTasks] = useState<Task[]>([]);
  const go = useGo();
  const base = useRef({ text: "", ms: 0 });
  const textRef = useRef(text);
  textRef.current = text;
  const titleRef = useRef("");
  const conflictRef = useRef(conflict);
  const typed = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const titleFocused = useRef(false);
  const [writing, setWriting] = useState(false);
  const describer = useRef<MarkdownEditorHandle>(null);
  // [[ suggests the notes' titles and # the tags of this list's tasks; a failed read leaves none.
  const [noteTitles, setNoteTitles] = useState<string[]>([]);
  useEffect(() => {
    if (!writing) return;
    void client.noteTitles().then((n) => Array.isArray(n) && setNoteTitles((n as { title: string }[]).map((x) => x.title)), () => {});
    requestAnimationFrame(() => describer.current?.focus());
  }, [client, writing]);
  const listTags = useMemo(() => [...new Set(tasks.flatMap((x) => x.tags))].sort(), [tasks]);
  const reads = useRef(0);
  const opened = useRef(false);
  const gone = useRef(false);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const read = () => {
    if (gone.current) return;
    const n = ++reads.current;
    // The list names what the task waits for; without it the pane still shows the task.
    void client.siteTasks(list).then((l) => n === reads.current && setTasks((l as Partial<SiteTasks> | undefined)?.tasks ?? []), () => {});
    return client.taskDetail(list, id).then((d) => n === reads.current && shown(d as TaskDetail), (e) => {
      if (n !== reads.current) return;
      // A task deleted or moved away won't come back under this id: stop asking.
      if (isGone(e)) {
        gone.current = true;
        setMissing(true);
      } else setFailed(errorText(e));
    });
  };
  const shown = (got: TaskDetail) => {
    setDetail(got);
    if (!titleFocused.current) setTitle(got.title);
    titleRef.current = got.title;
    // Text kept from an earlier opening (a choice left open, a save refused or given up while
    // closed, or one the queue is still trying) comes back to be saved or chosen over the daemon's.
    const kept = takeHeld(list, id) ?? (opened.current ? undefined : takeWaiting(list, id));
    opened.current = true;
    if (kept && !same(kept.text, got.notes)) {
      base.current = { text: got.notes, ms: got.updatedMs };
      typed.current = true;
      setText(kept.text);
      setWriting(true);
      if (kept.ifUpdatedMs === got.updatedMs) void send(kept.text, got.updatedMs);
      else ask({ theirs: got.notes, theirsMs: got.updatedMs, by: lastAgent(got.activity) });
      return;
    }
    // A newer version replaces the text only while nothing typed here waits.
    if (got.updatedMs > base.current.ms && !typed.current) {
      base.current = { text: got.notes, ms: got.updatedMs };
      setText(got.notes);
    }
  };
  useEffect(() => {
    void read();
    const off = client.onEvent((e) => e.type === "tasks" && e.site === list && void read());
    const offQueue = onWaiting(list, id, {
      saved: (task) => {
        if (task.updatedMs > base.current.ms) base.current = { text: task.notes, ms: task.updatedMs };
        settle();
      },
      gaveUp: () => setState("failed"),
      stale: () => void staleCheck(textRef.current, true),
    });
    return () => {
      off();
      offQueue();
      clearTimeout(copyTimer.current);
      closing();
    };
  }, [client, list, id]); // eslint-disable-line react-hooks/exhaustive-deps
  // Either choice starts again from their version; nothing of the queue's goes meanwhile.
  const choose = () => {
    clearTimeout(timer.current);
    takeWaiting(list, id);
    if (conflictRef.current) base.current = { text: conflictRef.current.theirs, ms: conflictRef.current.theirsMs };
    conflictRef.current = undefined;
    setConflict(undefined);
  };
  const settle = () => {
    if (same(textRef.current, base.current.text)) typed.current = false;
    if (!typed.current && !conflictRef.current) setState("saved");
  };
  const ask = (c: { theirs: string; theirsMs: number; by: string }) => {
    clearTimeout(timer.current);
    takeWaiting(list, id);
    conflictRef.current = c;
    setConflict(c);
    setState("failed");
  };
  // The daemon refused a save as stale: find out whether an agent really changed the text.
  const staleCheck = async (words: string, first: boolean): Promise<void> => {
    const now = (await client.taskDetail(list, id).catch(() => undefined)) as TaskDetail | undefined;
    if (!now) return setState("failed");
    if (same(now.notes, words)) {
      base.current = { text: now.notes, ms: now.updatedMs };
      return settle();
    }
    // Only another member changed (a priority, a claim): the same text goes once more.
    if (first && same(now.notes, base.current.text) && !conflictRef.current) {
      base.current = { text: now.notes, ms: now.updatedMs };
      return send(words, now.updatedMs, false);
    }
    ask({ theirs: now.notes, theirsMs: now.updatedMs, by: lastAgent(now.activity) });
  };
  const send = async (words: string, against: number, first = true): Promise<void> => {
    clearTimeout(timer.current);
    takeWaiting(list, id);
    setState("saving");
    const stamp = saveStamp(list, id);
    try {
      const saved = (await client.updateTask(list, id, { notes: words, ifUpdatedMs: against })) as Task;
      if (saved.updatedMs > base.current.ms) base.current = { text: saved.notes, ms: saved.updatedMs };
      settle();
    } catch (e) {
      if (isStale(e)) return staleCheck(words, first);
      retryDescription(client, list, id, { text: words, ifUpdatedMs: against }, titleRef.current, stamp);
      setState("failed");
    }
  };
  // Closing keeps an open choice for the next opening; anything else unsaved goes now, and the
  // queue keeps trying when it fails.
  const closing = () => {
    clearTimeout(timer.current);
    if (conflictRef.current) return holdDescription(list, id, { text: textRef.current, ifUpdatedMs: base.current.ms });
    if (!typed.current || same(textRef.current, base.current.text)) return;
    const words = textRef.current;
    const against = base.current.ms;
    takeWaiting(list, id);
    const stamp = saveStamp(list, id);
    client.updateTask(list, id, { notes: words, ifUpdatedMs: against }).catch((e) => {
      if (isStale(e)) holdDescription(list, id, { text: words, ifUpdatedMs: against });
      else retryDescription(client, list, id, { text: words, ifUpdatedMs: against }, titleRef.current, stamp);
    });
  };
  const type = (words: string) => {
    setText(words);
    typed.current = true;
    setState("saving");
    clearTimeout(timer.current);
    if (!conflict) timer.current = setTimeout(() => void send(words, base.current.ms), DESCRIPTION_PAUSE_MS);
  };
  const typeRef = useRef(type);
  typeRef.current = type;
  // Ticking a step in the drawn description saves it as typing would.
  const activity = detail?.activity;
  const actions = useMemo<NoteActions>(() => ({
    onToggleTask: (line) => {
      const next = toggleTask(textRef.current, line);
      if (next !== textRef.current) typeRef.current(next);
    },
    taskAside: (line) => {
      const words = stepWords(textRef.current, line);
      const by = activity && [...activity].reverse().find((a) => a.kind === "step" && a.text?.trim() === words)?.by;
      return by && !isYou(by) ? by : undefined;
    },
  }), [activity]);
  if (missing) return <aside className="dk-task-pane" aria-label="Open task"><p>That task was deleted or moved.</p><Button size="small" variant="quiet" icon="close" label="Close" onClick={close} /></aside>;
  if (failed && !detail) return <aside className="dk-task-pane" aria-label="Open task"><p>Couldn't read task {id}. It's read again when its list changes.</p><Button onClick={() => { setFailed(""); void read(); }}>Try again</Button></aside>;
  if (!detail) return <aside className="dk-task-pane" aria-label="Open task" />;
  const t = { ...detail, list };
  const working = workingAgent(t, now);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(agentSentence(id, listName(list, sites), t.title));
      setCopied(true);
      clearTimeout(copyTimer.current);
      copyTimer.current = setTimeout(() => setCopied(false), 1600);
    } catch {
      client.reportError(COPY_FAILED);
    }
  };
  // The moved task gets a new id in the other list, so the pane has nothing left to show.
  const moveTo = (to: string) => void client.moveTasks(list, [id], to).then(() => {
    client.reportNotice(`Moved to ${listName(to, sites)}`);
    close();
  }, () => {});
  const sendNote = () => {
    setSending(true);
    client.noteTask(list, id, note.trim()).then(() => setNote(""), () => {}).finally(() => setSending(false));
  };
  // With nothing written yet, Send back asks what to change first.
  const sendBack = () => {
    const words = note.trim();
    if (!words) return setAsking(true);
    const reviewer = reviewBy(t);
    setSending(true);
    client.sendBackTask(list, id, words).then(() => {
      setNote("");
      client.reportNotice(`Sent back to ${reviewer}`);
    }, () => {}).finally(() => setSending(false));
  };
  const moreItems: MenuItem[] = [
    { kind: "group", label: "Move to…" },
    ...places.filter((p) => p.list !== list).map((p) => ({ label: p.label, mono: p.list !== GENERAL, run: () => moveTo(p.list) })),
    { kind: "separator" },
    { label: "Delete", icon: "trash", run: () => void applyTaskChanges(client, [t], { delete: true }).then((ok) => ok && close()) },
  ];
  const saveTitle = () => {
    const next = title.trim();
    if (!next || next === t.title) return setTitle(t.title);
    void client.updateTask(list, id, { title: next }).catch(() => setTitle(t.title));
  };
  return (
    <aside className="dk-task-pane" aria-label={t.title} onKeyDown={(e) => {
      if (e.key === "Escape" && !e.defaultPrevented && !keepsEscape(e.target)) close();
    }}>
      <div className="dk-task-pane-head">
        <span className={list === GENERAL ? "dk-muted" : "dk-muted dk-mono"}>{listName(list, sites)}</span><span className="dk-muted">Task {id}</span>
        <Button size="small" variant="quiet" icon={copied ? "check" : "copy"} label="Copy for an agent" onClick={() => void copy()} />
        <span className="sr-only" aria-live="polite">{copied ? "Copied for an agent" : ""}</span>
        <Button size="small" variant="quiet" icon="more" label="More" onClick={(e) => {
          const r = e.currentTarget.getBoundingClientRect();
          setMenu({ x: r.left, y: r.bottom + 4 });
        }} />
        <Button size="small" variant="quiet" icon="close" label="Close" onClick={close} />
        {menu && <Menu items={moreItems} at={menu} label={`More for task ${id}`} onClose={() => setMenu(undefined)} />}
      </div>
      <textarea className="dk-field dk-task-pane-title" aria-label="Title" rows={1} value={title}
        onFocus={() => (titleFocused.current = true)} onBlur={() => { titleFocused.current = false; saveTitle(); }}
        onChange={(e) => setTitle(e.target.value.replace(/\n/g, ""))}
        onKeyDown={(e) => {
          if (e.key === "Enter") { e.preventDefault(); e.currentTarget.blur(); }
          else if (e.key === "Escape") { setTitle(t.title); e.currentTarget.blur(); }
        }} />
      <dl className="dk-task-props">
        <div><dt>Status</dt><dd>
          <select className="dk-field" aria-label="Status" value={t.status} onChange={(e) => {
            const s = e.target.value as TaskStatus;
            if (s === "done") void setTaskDone(client, t, true);
            else void applyTaskChanges(client, [t], { status: s });
          }}>{STATUSES.map((s) => <option key={s} value={s}>{STATUS_LABEL[s]}</option>)}</select>
        </dd></div>
        <div><dt>List</dt><dd>
          <select className="dk-field" aria-label="List" value={list} onChange={(e) => moveTo(e.target.value)}>
            {places.map((p) => <option key={p.list} value={p.list}>{p.label}</option>)}
          </select>
        </dd></div>
        <div><dt>Priority</dt><dd>
          <select className="dk-field" aria-label="Priority" value={t.priority} onChange={(e) => void client.updateTask(list, id, { priority: e.target.value as TaskPriority }).catch(() => {})}>
            {(["high", "normal", "low"] as const).map((p) => <option key={p} value={p}>{PRIORITY_LABEL[p]}</option>)}
          </select>
        </dd></div>
        <div><dt>Tags</dt><dd><TaskTags tags={t.tags} save={(tags) => void client.updateTask(list, id, { tags }).then(() => read(), () => {})} /></dd></div>
        {t.status !== "done" && <div><dt>Do after</dt><dd><TaskAfter task={t} tasks={tasks} save={(after) => void client.updateTask(list, id, { after }).then(() => read(), () => {})} /></dd></div>}
        {t.blocked && t.status !== "done" ? (
          <div><dt>Agent</dt><dd><Lamp tone="failed" /> {t.blocked.by} <span className="dk-muted">blocked since {clock(t.blocked.atMs)}</span></dd></div>
        ) : working && (
          <div><dt>Agent</dt><dd><Lamp tone="starting" /> {working} <span className="dk-muted">{t.claimedUntilMs === undefined ? "working" : `working, claim until ${clock(t.claimedUntilMs)}`}</span></dd></div>
        )}
        {t.review?.workspace && <div><dt>Workspace</dt><dd className="dk-mono">{t.review.workspace}</dd></div>}
      </dl>
      <TaskHead task={t} list={list} tasks={tasks} sites={sites} sending={sending} sendBack={sendBack}
        markDone={() => void setTaskDone(client, t, true)} openChanges={(site) => go(`/site/${site}/changes`)} />
      <section aria-labelledby="task-description">
        <h3 id="task-description" className="dk-title-sm dk-task-description-head">Description {state !== "saved" && <span className="dk-muted">{state === "saving" ? "Saving…" : "Not saved"}</span>}
          <Button size="small" variant="quiet" onClick={() => {
            if (writing && typed.current && !conflict && !same(text, base.current.text)) void send(text, base.current.ms);
            setWriting(!writing);
          }}>{writing ? "Done" : "Edit"}</Button>
        </h3>
        {conflict && (
          <div role="alert" className="dk-task-conflict">
            <span>Changed by {conflict.by} while you were editing</span>
            <Button size="small" onClick={() => { const mine = text; choose(); void send(mine, conflict.theirsMs); }}>Keep mine</Button>
            <Button size="small" onClick={() => { choose(); typed.current = false; setText(conflict.theirs); setState("saved"); }}>Use theirs</Button>
          </div>
        )}
        {writing ? (
          <MarkdownEditor className="dk-task-description" label="Description, in Markdown" placeholder="What needs doing. - [ ] adds a step an agent can tick." value={text}
            handle={describer} onChange={type} titles={noteTitles} tags={listTags} keepPicture={(f) => addImage(client, f)} />
        ) : text.trim() ? <Markdown className="dk-task-description-shown" text={text} variant="note" actions={actions} /> : <p className="dk-muted">No description yet.</p>}
      </section>
      <section aria-labelledby="task-activity">
        <h3 id="task-activity" className="dk-title-sm">Activity</h3>
        {!detail.activityKept ? <p className="dk-muted">No activity to show: Quenlo's database couldn't be opened. Restart Quenlo to try again.</p> : (
          <ol className="dk-task-activity">
            {detail.activity.map((a, i) => (
              <li key={`${a.atMs}-${i}`}>
                <span><span className="dk-strong">{isYou(a.by) ? "You" : a.by}</span>{activitySentence(a)}</span>
                <time className="dk-muted" dateTime={new Date(a.atMs).toISOString()}>{new Date(a.atMs).toDateString() === new Date().toDateString() ? clock(a.atMs) : date(a.atMs)}</time>
                {BANDED.has(a.kind) && a.text && <Markdown className="dk-task-band" text={a.text} />}
              </li>
            ))}
          </ol>
        )}
      </section>
      <TaskComposer task={t} text={note} asking={asking} sending={sending} send={sendNote} change={(v) => { setNote(v); setAsking(false); }} />
    </aside>
  );
}
