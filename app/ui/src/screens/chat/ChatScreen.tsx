// The AI chat: the list of chats beside the open one, its answer streamed as it is written, and
// the dialog that asks before chat changes anything.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { ONE_COLUMN_PX, useWidth } from "../../controls/useWidth";
import { Icon } from "@quenlo/icons";
import { useClient, useWyvel } from "../../client/react";
import { clock } from "../../client/format";
import { errorText } from "../../client/core";
import { Button } from "../../controls/Button";
import { Dialog, DialogTitle } from "../../controls/Dialog";
import { Markdown } from "../../controls/markdown/Markdown";
import { Lamp } from "../../controls/Lamp";
import { OutsideText } from "../../controls/Marks";
import { WorkingDots, WritingCaret } from "../../controls/Waiting";
import { useLanguageModel } from "../../shell/siteData";
import { ScreenOrPage } from "../ScreenFrame";
import { applyChatEvent, attachWords, byDay, changesFrom, argLabel, argValue, dayMonth, readLabel, readNote, refusedNote, workingWords, type ChatDetail, type ChatEvent, type ChangesAttach, type ChatMessage, type ChatSummary, type Thread, type ToolCall } from "./chat";
import { actionDone, actionVerb, confirmWords, isAction } from "./chatActions";
import { useRouteParams } from "../../placeHooks";
import { bytesLabel, keepLabel } from "../settings/models";
import "./chat.css";

interface MeetingAbout { id: string; title: string; startedMs: number }
interface Sent { text: string; users: number }
const users = (t?: Thread) => t?.messages.filter((m) => m.role === "user").length ?? 0;
const callArgs = (call: ToolCall): Record<string, unknown> => {
  const a = call.function.arguments;
  if (typeof a !== "string") return (a as Record<string, unknown>) ?? {};
  try {
    const v: unknown = JSON.parse(a);
    return v && typeof v === "object" ? (v as Record<string, unknown>) : {};
  } catch {
    return {};
  }
};
const TAINT_TIP = "This chat read text Quenlo didn't write (logs, mail, requests). Check each action before you allow it.";

export function ChatScreen({ site }: { site?: string }) {
  const [box, width] = useWidth<HTMLDivElement>();
  const client = useClient();
  const model = useLanguageModel();
  const sites = useWyvel((s) => s.sites);
  const llm = useWyvel((s) => s.llm) as { phase?: string; backend?: string };
  const ready = model.kind === "ready";
  const [chats, setChats] = useState<ChatSummary[]>([]);
  const [open, setOpen] = useState<string | undefined>();
  const [thread, setThread] = useState<Thread | undefined>();
  const [reviewing, setReviewing] = useState(false);
  const [text, setText] = useState("");
  const [sent, setSent] = useState<Sent | undefined>();
  const [turn, setTurn] = useState(false);
  const [started, setStarted] = useState({ at: 0, ready: true });
  const [stopped, setStopped] = useState(false);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [now, setNow] = useState(Date.now());
  const [prAsk, setPrAsk] = useState(false);
  const [prSaid, setPrSaid] = useState<{ on: true } | { error: string } | undefined>();
  const [noteTitle, setNoteTitle] = useState<string | undefined>();
  const params = useRouteParams();
  const [attach, setAttach] = useState<ChangesAttach | undefined>();
  const [meeting, setMeeting] = useState<MeetingAbout | undefined>();
  // Only a site's chat takes changes; arriving with them starts a new chat about them.
  useEffect(() => {
    const a = site ? changesFrom(params) : undefined;
    if (a) { setAttach(a); setOpen(undefined); }
  }, [site, params]);
  // Arriving with a question begun (from a note, say) puts it in the field to finish.
  const begun = params.get("ask");
  useEffect(() => {
    if (!begun) return;
    setText(begun);
    requestAnimationFrame(() => { const f = field.current; if (f) { f.focus(); f.setSelectionRange(begun.length, begun.length); } });
  }, [begun]);
  const meetingId = params.get("meeting");
  useEffect(() => {
    if (!meetingId) return;
    setOpen(undefined);
    let live = true;
    client.meeting(meetingId).then((m) => {
      const s = (m as { summary?: { title?: string; startedMs?: number } }).summary;
      if (live && s?.title) setMeeting({ id: meetingId, title: s.title, startedMs: s.startedMs ?? 0 });
    }, () => live && setMeeting(undefined));
    return () => { live = false; };
  }, [client, meetingId]);
  const view = useWyvel((s) => s.models) as unknown as { models?: { id: string; name: string; kind: string; files: { quant: string; installed: boolean }[] }[]; jobs?: { job: string; chosen?: { id: string } }[]; diskFree?: number; published?: boolean; catalogueError?: string; hardware?: { ramGb?: number; backend?: string } };
  const chatDays = useWyvel((s) => (s.aiSettings as unknown as { chatDays: number }).chatDays);
  const languageModels = (view.models ?? []).filter((m) => m.kind === "llm");
  const chosenId = view.jobs?.find((j) => j.job === "language")?.chosen?.id;
  const openRef = useRef(open);
  openRef.current = open;
  // Events wait while a chat loads, or while a new one has no id yet.
  const waiting = useRef<ChatEvent[]>([]);
  const loading = useRef(false);
  const creating = useRef(false);
  const justCreated = useRef<string | undefined>(undefined);
  const atEnd = useRef(true);
  const threadBox = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  const readList = () => client.chats(site).then((c) => setChats(Array.isArray(c) ? (c as ChatSummary[]) : []), () => setChats([]));
  const apply = (ev: ChatEvent) => {
    setThread((t) => (t ? applyChatEvent(t, ev) : t));
    if (ev.kind === "confirm") setReviewing(true);
    if (ev.kind === "done" || ev.kind === "error") { setTurn(false); setReviewing(false); }
    if (ev.kind === "error") setSent(undefined);
  };
  useEffect(() => {
    if (view.published || view.catalogueError) return;
    void client.refreshModels().catch(() => {});
  }, [client]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    void readList();
    return client.onEvent((e) => {
      if (e.type !== "chat") return;
      const ev = e as unknown as ChatEvent;
      if (ev.kind === "done" || ev.kind === "error") void readList();
      if (creating.current || (loading.current && ev.chat === openRef.current)) waiting.current.push(ev);
      else if (ev.chat === openRef.current) apply(ev);
    });
  }, [client, site]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    setThread(undefined);
    setStopped(false);
    setExpanded(new Set());
    atEnd.current = true;
    if (justCreated.current !== open) setSent(undefined);
    justCreated.current = undefined;
    if (!open) return;
    let live = true;
    loading.current = true;
    client.chat(open).then((d) => {
      if (!live) return;
      const detail = d as ChatDetail;
      setThread({ ...detail, answer: "" });
      setReviewing(!!detail.pending);
      loading.current = false;
      const held = waiting.current.filter((x) => x.chat === open);
      waiting.current = [];
      held.forEach(apply);
    }, () => { if (live) loading.current = false; });
    field.current?.focus();
    return () => {
      live = false;
    };
  }, [client, open]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => { if (ready) field.current?.focus(); }, [ready]);
  const sentShown = sent && users(thread) <= sent.users ? sent : undefined;
  const busy = !!thread?.running || turn || !!sentShown;
  const pending = thread?.pending;
  const lastCalls = thread?.messages.findLast((m) => m.role === "assistant")?.tool_calls ?? [];
  const readingNow = !!thread?.running && lastCalls.some((c) => !thread.messages.some((m) => m.role === "tool" && m.tool_call_id === c.id));
  const working = busy && !thread?.answer && !pending && !readingNow && !stopped;
  useEffect(() => {
    if (!working) return;
    const tick = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(tick);
  }, [working]);
  useEffect(() => {
    const tool = pending?.tool === "note_update" ? pending.args?.id : undefined;
    setNoteTitle(undefined);
    if (typeof tool !== "string") return;
    let live = true;
    client.note(tool).then((n) => live && setNoteTitle((n as { title?: string }).title), () => {});
    return () => { live = false; };
  }, [client, pending]);
  useLayoutEffect(() => {
    const box = threadBox.current;
    if (box && atEnd.current) box.scrollTop = box.scrollHeight;
  }, [thread, sentShown]);

  const ask = async (words: string) => {
    const t = words.trim();
    if (!t || !ready || busy) return;
    setText("");
    setSent({ text: t, users: open ? users(thread) : 0 });
    setTurn(true);
    setStopped(false);
    setStarted({ at: Date.now(), ready: llm.phase === "ready" });
    setNow(Date.now());
    atEnd.current = true;
    try {
      if (open) {
        await client.sendChat(open, t);
        setThread((x) => x && { ...x, running: true });
      } else {
        creating.current = true;
        const id = await client.startChat(t, attach ? undefined : meeting?.id, site, attach);
        // Held events stay held until the new chat's detail is in.
        loading.current = true;
        creating.current = false;
        justCreated.current = id;
        openRef.current = id;
        setAttach(undefined);
        setMeeting(undefined);
        setOpen(id);
        void readList();
      }
    } catch {
      creating.current = false;
      waiting.current = [];
      setTurn(false);
      setSent(undefined);
      setText(t);
    }
  };
  const stop = () => {
    if (!open) return;
    setStopped(true);
    void client.stopChat(open).catch(() => {});
  };
  const answer = (allow: boolean) => {
    if (!open || !pending) return;
    setReviewing(false);
    void client.confirmChat(open, pending.callId, allow).catch(() => {});
  };
  const turnOnPullRequests = () => {
    setPrAsk(false);
    client.setAiSettings({ chatPullRequests: true }).then(() => setPrSaid({ on: true }), (e: unknown) => setPrSaid({ error: errorText(e).replace(/\.$/, "") }));
  };
  const domainOf = (s?: string) => sites.find((x) => x.id === s)?.domain ?? (s ? `${s}.test` : "");
  const chatSite = site ?? thread?.site;
  const backend = llm.phase === "ready" ? llm.backend : view.hardware?.backend;
  const secs = (now - started.at) / 1000;
  const workLine = workingWords(llm.phase, model.kind === "unknown" ? undefined : model.name, secs, started.ready);
  const about = !open && !sentShown;

  const toolRow = (call: ToolCall) => {
    const outcome = thread?.messages.find((x) => x.role === "tool" && x.tool_call_id === call.id);
    const status = outcome?.wyvel?.status;
    const args = callArgs(call);
    const where = typeof args.site === "string" ? <span className="dk-muted">{domainOf(args.site)}</span> : null;
    const mine = pending?.callId === call.id;
    if (isAction(call.function.name) || mine) {
      const note = status === "ran" ? actionDone(call.function.name) ?? "" : status === "skipped" ? "Not run" : status === "refused" ? refusedNote(outcome?.wyvel?.reason) : mine ? "Waiting for you" : "Not run";
      return (
        <div key={call.id} className="dk-chat-tool">
          {status === "ran" ? <Icon name="check" size={14} /> : <Lamp tone="stopped" announce={false} />}
          <span>{actionVerb(call.function.name) ?? call.function.name}</span>{where}
          <span className="dk-muted">{note}</span>
          {mine && <Button size="small" onClick={() => setReviewing(true)}>Review</Button>}
        </div>
      );
    }
    const note = readNote(outcome, !!thread?.running);
    const on = expanded.has(call.id);
    return (
      <div key={call.id} className="dk-chat-read">
        <button type="button" className="dk-chat-tool dk-chat-toggle" aria-expanded={on}
          onClick={() => setExpanded((x) => { const n = new Set(x); if (on) n.delete(call.id); else n.add(call.id); return n; })}>
          {status === "ran" ? <Icon name="check" size={14} /> : <Icon name="info" size={14} />}
          <span>{readLabel(call.function.name)}</span>{where}
          <span className="dk-muted">{note.words}{note.reading && <WorkingDots />}</span>
        </button>
        {on && <pre className="dk-chat-result selectable">{outcome?.content ?? ""}</pre>}
        {outcome?.wyvel?.needs === "chatPullRequests" && (
          <div className="dk-chat-needs">
            {prSaid && "on" in prSaid ? <p>Turned on. Ask again and chat reads the pull request.</p> : (
              <>
                <p>Reading pull requests from GitHub is off. <Button size="small" onClick={() => setPrAsk(true)}>Turn on</Button></p>
                {prSaid && "error" in prSaid && <p role="alert" className="dk-fault">Couldn't turn it on: {prSaid.error}. Try again, or use Settings › Chat.</p>}
              </>
            )}
          </div>
        )}
      </div>
    );
  };
  const message = (m: ChatMessage, i: number) => {
    if (m.role === "user") return <p key={i} className="dk-chat-user">{m.content}</p>;
    if (m.role === "tool") return null;
    return (
      <div key={i} className="dk-chat-turn">
        {m.content?.trim() && <Markdown className="dk-chat-answer selectable" text={m.content} />}
        {m.tool_calls?.map(toolRow)}
      </div>
    );
  };
  const said = pending ? confirmWords(pending.tool, pending.args ?? {}, { domain: domainOf, note: noteTitle }) : undefined;
  const lead = attach ? "Chat reads these changes before it answers. Ask what they do, what could break, or what to test."
    : meeting ? `Chat reads the notes of ${meeting.title} before it answers. Ask what was decided, who's doing what, or anything said in it.`
    : site ? `Chat looks only at ${domainOf(site)}: its requests, logs, dumps and the Monitor. It asks before it changes anything.`
    : "Chat runs on this computer. It knows your sites, logs and requests. It's smaller than cloud assistants, so use it for quick questions about Quenlo, not for writing code.";
  const suggested = attach ? ["What does this change do?", "What could break?"] : meeting ? ["What did we decide?", "What needs doing, and by whom?"]
    : site ? ["What failed in the last hour?", "Which routes are slowest?"] : ["Why is shop.test slow?", "What failed in the last hour?"];
  const placeholder = !ready ? "Chat starts when the model is ready" : about && attach ? "Ask about these changes" : about && meeting ? "Ask about this meeting"
    : chatSite ? `Ask about ${domainOf(chatSite)}` : "Ask about your sites, logs and requests";
  return (
    <ScreenOrPage inSite={site} name="chat" title="Chat">
      <div ref={box} className={`dk-chat${width && width < ONE_COLUMN_PX ? " narrow" : ""}`}>
        <nav className="dk-chat-list" aria-label="Chats">
          <div className="dk-chat-list-head"><h2 className="dk-title-sm">Chat</h2><Button size="small" icon="plus" disabled={!ready} onClick={() => setOpen(undefined)}>New chat</Button></div>
          {chats.length === 0 ? <p className="dk-muted">No chats yet.</p> : byDay(chats).map((g) => (
            <section key={g.day} aria-label={g.day}>
              <h3 className="dk-chat-day">{g.day}</h3>
              <ul>{g.chats.map((c) => (
                <li key={c.id}><button type="button" className={c.id === open ? "dk-chat-item on" : "dk-chat-item"} aria-current={c.id === open ? "true" : undefined} onClick={() => setOpen(c.id)}>
                  <span className="dk-strong">{c.title}</span>
                  <span className="dk-muted">{!site && c.site ? `${domainOf(c.site)} · ` : ""}{clock(c.updatedMs)}{c.tainted ? " · Has outside text" : ""}</span>
                </button></li>
              ))}</ul>
            </section>
          ))}
          {chats.length > 0 && <p className="dk-muted">Chats are deleted after {keepLabel(chatDays)}.</p>}
        </nav>
        <section className="dk-chat-main" aria-label={thread?.title || "New chat"}>
          <div className="dk-chat-head">
            <h2 className="dk-title-sm">{open ? thread?.title || "New chat" : "New chat"}</h2>
            {!site && open && thread?.site && <span className="dk-muted">{domainOf(thread.site)}</span>}
            {open && thread?.tainted && <OutsideText id="chat-outside-tip" tip={TAINT_TIP} />}
            {ready && backend === "cpu" && <span className="dk-muted">Running on the processor, so replies are slower</span>}
          </div>
          <div className="dk-chat-thread" ref={threadBox} onScroll={(e) => {
            const b = e.currentTarget;
            atEnd.current = b.scrollHeight - b.scrollTop - b.clientHeight <= 48;
          }}>
            {about && (
              <div className="dk-chat-empty">
                <p>{lead}</p>
                {ready && suggested.map((q) => <Button key={q} size="small" onClick={() => void ask(q)}>{q}</Button>)}
                {model.kind === "needs" && (
                  <div className="dk-chat-model">
                    <p className="dk-strong">Chat needs a {bytesLabel(model.size)} model{view.diskFree !== undefined ? ` (${bytesLabel(view.diskFree)} free)` : ""}</p>
                    <p>{model.name}, picked for this computer's {Math.round(view.hardware?.ramGb ?? 0)} GB of memory. Other models are in Settings › Models.</p>
                    {model.error && <p role="alert"><Lamp tone="failed" announce={false} /> {model.error}</p>}
                    <Button variant="primary" onClick={() => void client.pullModel(model.id, model.quant).catch(() => {})}>Download model</Button>
                  </div>
                )}
                {model.kind === "downloading" && (
                  <div className="dk-chat-model">
                    <p>Downloading {model.name}, {bytesLabel(model.size * model.progress)} of {bytesLabel(model.size)}{" "}
                      <Button size="small" onClick={() => void client.cancelModelPull(model.id, model.quant).catch(() => {})}>Cancel</Button></p>
                    <progress max={1} value={model.progress} aria-label={`Downloading ${model.name}`} />
                    <p className="dk-muted">You can leave this page; Quenlo sends a notification when chat is ready.</p>
                  </div>
                )}
                {model.kind === "unknown" && <p className="dk-muted">{model.error ?? view.catalogueError ? `Quenlo's list of models couldn't be read: ${model.error ?? view.catalogueError}` : view.published ? "Quenlo's list of models has no model for chat yet. Try again after Quenlo updates." : "Reading Quenlo's list of models…"}</p>}
              </div>
            )}
            {thread?.messages.map(message)}
            {sentShown && <p className="dk-chat-user">{sentShown.text}</p>}
            {thread?.answer && <div className="dk-chat-answer selectable"><Markdown text={thread.answer} />{busy && !stopped && <WritingCaret />}</div>}
            {working && <p className="dk-muted dk-chat-working"><Lamp tone="starting" announce={false} /> {workLine.join(" · ")}</p>}
            {stopped && !thread?.running && <p className="dk-muted">Stopped.</p>}
            {thread?.error && <p className="dk-fault"><Lamp tone="failed" /> {thread.error}</p>}
            <span className="sr-only" role="status">{busy ? (stopped ? "Stopped" : readingNow ? "Reading" : working ? workLine.join(". ") : "") : ""}</span>
          </div>
          {about && attach && (
            <p className="dk-chat-attach"><span title={attach.file}>{attachWords(attach)}</span>
              <Button size="small" variant="quiet" icon="close" label="Don't attach these changes" onClick={() => setAttach(undefined)} /></p>
          )}
          {about && !attach && meeting && (
            <p className="dk-chat-attach"><span>About {meeting.title}, {dayMonth(meeting.startedMs)}</span>
              <Button size="small" variant="quiet" icon="close" label="Don't ask about this meeting" onClick={() => setMeeting(undefined)} /></p>
          )}
          <div className="dk-chat-composer">
            <textarea ref={field} className="dk-field" aria-label="Message" rows={1} disabled={!ready} placeholder={placeholder}
              value={text} onChange={(e) => {
                setText(e.target.value);
                const f = e.currentTarget;
                f.style.height = "auto";
                f.style.height = `${Math.min(200, f.scrollHeight)}px`;
              }}
              onKeyDown={(e) => {
                if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
                  e.preventDefault();
                  void ask(text);
                }
              }} />
            {busy ? <Button disabled={!thread?.running} onClick={stop}>Stop</Button>
              : <Button variant="primary" disabled={!ready || !text.trim()} onClick={() => void ask(text)}>Send</Button>}
          </div>
          {languageModels.length > 0 && (
            <label className="dk-chat-picker">Model{" "}
              <select className="dk-field" disabled={busy} value={chosenId ?? ""} onChange={(e) => {
                const m = languageModels.find((x) => x.id === e.target.value);
                const f = m?.files.find((x) => x.installed) ?? m?.files[0];
                if (m && f) void client.chooseModel("language", { id: m.id, quant: f.quant }).catch(() => {});
              }}>{languageModels.map((m) => <option key={m.id} value={m.id}>{m.name}</option>)}</select>
            </label>
          )}
          <p className="dk-muted">Chat reads Quenlo on its own and asks before it changes anything.</p>
        </section>
      </div>
      {pending && reviewing && open && said && (
        <Dialog onClose={() => setReviewing(false)} outsideCloses={false}>
          <DialogTitle className="dk-title-sm">{said.title}</DialogTitle>
          <p>{said.text}</p>
          {thread?.tainted && <p className="dk-fault">This chat read text Quenlo didn't write. Check each value below before you allow it.</p>}
          <dl className="dk-chat-args">
            <div><dt>Tool</dt><dd className="dk-mono">{pending.tool}</dd></div>
            {Object.entries(pending.args ?? {}).map(([k, v]) => <div key={k}><dt>{argLabel(k)}</dt><dd className="dk-mono">{k === "site" ? domainOf(String(v)) : argValue(v)}</dd></div>)}
            {pending.command && <div><dt>Command</dt><dd className="dk-mono">{pending.command}</dd></div>}
            {pending.folder && <div><dt>Folder</dt><dd className="dk-mono">{pending.folder}</dd></div>}
          </dl>
          {pending.missing && <p className="dk-fault"><Lamp tone="failed" announce={false} /> That process isn't in this site's settings, so there's nothing to run.</p>}
          <div className="dk-dialog-actions">
            <Button autoFocus onClick={() => answer(false)}>Don't run</Button>
            <Button variant="primary" disabled={!!pending.missing} onClick={() => answer(true)}>{said.verb}</Button>
          </div>
        </Dialog>
      )}
      {prAsk && (
        <Dialog onClose={() => setPrAsk(false)} outsideCloses={false}>
          <DialogTitle className="dk-title-sm">Let chat read pull requests from GitHub?</DialogTitle>
          <p>Chat, coding assistants (wyvel mcp) and This branch then ask GitHub for the pull request of a site's branch, through your own GitHub command-line tool (gh).</p>
          <p>GitHub receives the repository, the branch name and, for a diff, the pull request's number. Quenlo only reads: it never sees your GitHub token and never posts to GitHub.</p>
          <p className="dk-muted">You can turn this off in Settings › Chat.</p>
          <div className="dk-dialog-actions">
            <Button autoFocus onClick={() => setPrAsk(false)}>Cancel</Button>
            <Button variant="primary" onClick={turnOnPullRequests}>Turn on</Button>
          </div>
        </Dialog>
      )}
    </ScreenOrPage>
  );
}
