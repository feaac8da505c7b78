// The AI chat: the list of chats beside the open one, its answer streamed as it is written, and
// the dialog that asks before chat changes anything.
import { useEffect, useRef, useState } from "react";
import { useClient, useWyvel } from "../../client/react";
import { clock } from "../../client/format";
import { Button } from "../../controls/Button";
import { Markdown } from "../../controls/markdown/Markdown";
import { Lamp } from "../../controls/Lamp";
import { useLanguageModel } from "../../shell/siteData";
import { ScreenFrame } from "../ScreenFrame";
import { applyChatEvent, attachWords, changesFrom, argLabel, argValue, readLabel, refusedNote, type ChatDetail, type ChatEvent, type ChangesAttach, type ChatSummary, type Thread } from "./chat";
import { useRouteParams } from "../../placeHooks";
import { bytesLabel, keepLabel } from "../settings/models";
import "./chat.css";

export function ChatScreen({ site }: { site?: string }) {
  const client = useClient();
  const model = useLanguageModel();
  const sites = useWyvel((s) => s.sites);
  const ready = model.kind === "ready";
  const [chats, setChats] = useState<ChatSummary[]>([]);
  const [open, setOpen] = useState<string | undefined>();
  const [thread, setThread] = useState<Thread | undefined>();
  const [reviewing, setReviewing] = useState(false);
  const [text, setText] = useState("");
  const [sending, setSending] = useState<string | undefined>();
  const params = useRouteParams();
  const [attach, setAttach] = useState<ChangesAttach | undefined>();
  // Only a site's chat takes changes; arriving with them starts a new chat about them.
  useEffect(() => {
    const a = site ? changesFrom(params) : undefined;
    if (a) { setAttach(a); setOpen(undefined); }
  }, [site, params]);
  const view = useWyvel((s) => s.models) as unknown as { models?: { id: string; name: string; kind: string; files: { quant: string; installed: boolean }[] }[]; jobs?: { job: string; chosen?: { id: string } }[]; diskFree?: number; hardware?: { ramGb?: number } };
  const chatDays = useWyvel((s) => (s.aiSettings as unknown as { chatDays: number }).chatDays);
  const languageModels = (view.models ?? []).filter((m) => m.kind === "llm");
  const chosenId = view.jobs?.find((j) => j.job === "language")?.chosen?.id;
  const openRef = useRef(open);
  openRef.current = open;
  const field = useRef<HTMLTextAreaElement>(null);
  const readList = () => client.chats(site).then((c) => setChats(Array.isArray(c) ? (c as ChatSummary[]) : []), () => setChats([]));
  useEffect(() => {
    void readList();
    return client.onEvent((e) => {
      if (e.type !== "chat") return;
      const ev = e as unknown as ChatEvent;
      if (ev.kind === "done" || ev.kind === "error") void readList();
      if (ev.chat !== openRef.current) return;
      setThread((t) => (t ? applyChatEvent(t, ev) : t));
      if (ev.kind === "confirm") setReviewing(true);
      if (ev.kind === "done" || ev.kind === "error") setSending(undefined);
    });
  }, [client, site]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    setThread(undefined);
    if (!open) return;
    let live = true;
    client.chat(open).then((d) => {
      if (!live) return;
      const detail = d as ChatDetail;
      setThread({ ...detail, answer: "" });
      setReviewing(!!detail.pending);
    }, () => {});
    field.current?.focus();
    return () => {
      live = false;
    };
  }, [client, open]);
  const busy = !!thread?.running || sending !== undefined;
  const ask = async (words: string) => {
    const t = words.trim();
    if (!t || !ready || busy) return;
    setText("");
    setSending(t);
    try {
      if (open) {
        await client.sendChat(open, t);
        setThread((x) => x && { ...x, running: true, messages: [...x.messages, { role: "user", content: t }] });
        setSending(undefined);
      } else {
        const id = await client.startChat(t, undefined, site, attach);
        setAttach(undefined);
        setOpen(id);
        setSending(undefined);
        void readList();
      }
    } catch {
      setSending(undefined);
      setText(t);
    }
  };
  const domainOf = (s?: string) => sites.find((x) => x.id === s)?.domain ?? (s ? `${s}.test` : "");
  const pending = thread?.pending;
  return (
    <ScreenFrame name="chat" title="Chat">
      <div className="dk-chat">
        <nav className="dk-chat-list" aria-label="Chats">
          <div className="dk-chat-list-head"><h2 className="dk-title-sm">Chat</h2><Button size="small" icon="plus" disabled={!ready} onClick={() => setOpen(undefined)}>New chat</Button></div>
          {chats.length === 0 ? <p className="dk-muted">No chats yet.</p> : (
            <ul>{chats.map((c) => (
              <li key={c.id}><button type="button" className={c.id === open ? "dk-chat-item on" : "dk-chat-item"} onClick={() => setOpen(c.id)}>
                <span className="dk-strong">{c.title}</span>
                <span className="dk-muted">{!site && c.site ? `${domainOf(c.site)} · ` : ""}{clock(c.updatedMs)}{c.tainted ? " · Has outside text" : ""}</span>
              </button></li>
            ))}</ul>
          )}
          {chats.length > 0 && <p className="dk-muted">Chats are deleted after {keepLabel(chatDays)}.</p>}
        </nav>
        <section className="dk-chat-main" aria-label={thread?.title || "New chat"}>
          <h2 className="dk-title-sm">{open ? thread?.title || "New chat" : "New chat"}</h2>
          <div className="dk-chat-thread" aria-live="polite">
            {!open && !sending && (
              <div className="dk-chat-empty">
                <p>{attach ? "Chat reads these changes before it answers. Ask what they do, what could break, or what to test."
                  : site ? `Chat looks only at ${domainOf(site)}: its requests, logs, dumps and the Monitor. It asks before it changes anything.` : "Chat runs on this computer. It knows your sites, logs and requests. It's smaller than cloud assistants, so use it for quick questions about Quenlo, not for writing code."}</p>
                {ready && (attach ? ["What does this change do?", "What could break?"] : site ? ["What failed in the last hour?", "Which routes are slowest?"] : ["Why is shop.test slow?", "What failed in the last hour?"]).map((q) => <Button key={q} size="small" onClick={() => void ask(q)}>{q}</Button>)}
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
                {model.kind === "unknown" && <p className="dk-muted">{model.error ? `Quenlo's list of models couldn't be read: ${model.error}` : (view as { published?: boolean }).published ? "Quenlo's list of models has no model for chat yet. Try again after Quenlo updates." : "Reading Quenlo's list of models…"}</p>}
              </div>
            )}
            {thread?.messages.map((m, i) => {
              if (m.role === "user") return <p key={i} className="dk-chat-user">{m.content}</p>;
              if (m.role === "tool") return null;
              return (
                <div key={i}>
                  {m.content?.trim() && <Markdown className="dk-chat-answer selectable" text={m.content} />}
                  {m.tool_calls?.map((call) => {
                    const outcome = thread.messages.find((x) => x.role === "tool" && x.tool_call_id === call.id);
                    const status = outcome?.wyvel?.status;
                    const waiting = pending?.callId === call.id;
                    return (
                      <div key={call.id} className="dk-chat-tool">
                        {status === "ran" ? "✓" : <Lamp tone="stopped" announce={false} />} {readLabel(call.function.name)}
                        <span className="dk-muted"> {status === "refused" ? refusedNote(outcome?.wyvel?.reason) : status === "skipped" ? "Not run" : waiting ? "Waiting for you" : status === "ran" ? "" : "Not run"}</span>
                        {waiting && <Button size="small" onClick={() => setReviewing(true)}>Review</Button>}
                      </div>
                    );
                  })}
                </div>
              );
            })}
            {sending && !thread?.messages.some((m) => m.role === "user" && m.content === sending) && <p className="dk-chat-user">{sending}</p>}
            {thread?.answer && <div className="dk-chat-answer selectable"><Markdown text={thread.answer} />{thread.running && <span className="dk-chat-caret" aria-hidden="true">▍</span>}</div>}
            {busy && !thread?.answer && !pending && <p className="dk-muted"><Lamp tone="starting" /> Thinking</p>}
            {thread?.error && <p className="dk-fault"><Lamp tone="failed" /> {thread.error}</p>}
          </div>
          {!open && attach && (
            <p className="dk-chat-attach"><span title={attach.file}>{attachWords(attach)}</span>
              <Button size="small" variant="quiet" icon="close" label="Don't attach these changes" onClick={() => setAttach(undefined)} /></p>
          )}
          <div className="dk-chat-composer">
            <textarea ref={field} className="dk-field" aria-label="Message" rows={1} disabled={!ready}
              placeholder={ready ? (!open && attach ? "Ask about these changes" : site ? `Ask about ${domainOf(site)}` : "Ask about your sites, logs and requests") : "Chat starts when the model is ready"}
              value={text} onChange={(e) => setText(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
                  e.preventDefault();
                  void ask(text);
                }
              }} />
            {busy ? <Button disabled={!thread?.running} onClick={() => open && void client.stopChat(open).catch(() => {})}>Stop</Button>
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
      {pending && reviewing && open && (
        <div className="dk-scrim">
          <dialog open className="dk-dialog" aria-modal="true" aria-labelledby="chat-confirm-title" onKeyDown={(e) => e.key === "Escape" && setReviewing(false)}>
            <h2 id="chat-confirm-title" className="dk-title-sm">Run {pending.tool}?</h2>
            <p>Chat wants to run this.</p>
            {thread?.tainted && <p className="dk-fault">This chat read text Quenlo didn't write. Check each value below before you allow it.</p>}
            <dl className="dk-chat-args">
              <div><dt>Tool</dt><dd className="dk-mono">{pending.tool}</dd></div>
              {Object.entries(pending.args ?? {}).map(([k, v]) => <div key={k}><dt>{argLabel(k)}</dt><dd className="dk-mono">{k === "site" ? domainOf(String(v)) : argValue(v)}</dd></div>)}
              {pending.command && <div><dt>Command</dt><dd className="dk-mono">{pending.command}</dd></div>}
              {pending.folder && <div><dt>Folder</dt><dd className="dk-mono">{pending.folder}</dd></div>}
            </dl>
            <div className="dk-dialog-actions">
              <Button autoFocus onClick={() => { setReviewing(false); void client.confirmChat(open, pending.callId, false).catch(() => {}); }}>Don't run</Button>
              <Button variant="primary" disabled={!!pending.missing} onClick={() => { setReviewing(false); void client.confirmChat(open, pending.callId, true).catch(() => {}); }}>Run</Button>
            </div>
          </dialog>
        </div>
      )}
    </ScreenFrame>
  );
}
