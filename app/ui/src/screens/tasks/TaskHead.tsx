// What the open task asks of the user first: a review to take, an agent that is blocked, or the
// tasks it waits for; and the composer for notes to agents, which also carries a Send back.
import { useEffect, useRef, useState } from "react";
import { isMac } from "../../platform";
import { Button } from "../../controls/Button";
import { Combobox } from "../../controls/Combobox";
import { Lamp } from "../../controls/Lamp";
import { Markdown } from "../../controls/markdown/Markdown";
import { GENERAL, isYou, REVIEWER, waitsFor, workingAgent, type Task } from "./taskModel";
import { waitingSentence } from "./taskPaneText";

// The agent a review came from, when someone other than the user asked for it.
export const reviewBy = (t: Task): string | undefined =>
  t.status === "review" && t.review && !isYou(t.review.by) ? t.review.by.trim() || REVIEWER : undefined;
const blockedBy = (t: Task): string | undefined => (t.blocked && t.status !== "done" ? t.blocked.by : undefined);

export function TaskHead({ task, list, tasks, sites, sending, markDone, sendBack, openChanges }: {
  task: Task; list: string; tasks: readonly Task[]; sites: readonly { id: string }[]; sending: boolean;
  markDone: () => void; sendBack: () => void; openChanges: (site: string) => void;
}) {
  const reviewer = reviewBy(task);
  if (reviewer && task.review) {
    const workspace = task.review.workspace;
    const changesOf = workspace && sites.some((s) => s.id === workspace) ? workspace : list !== GENERAL ? list : undefined;
    return (
      <section className="dk-task-head" aria-label="Review">
        <p className="dk-strong">{reviewer} finished this and asks you to review it</p>
        {task.review.summary && <Markdown text={task.review.summary} />}
        <div className="dk-task-head-actions">
          <Button size="small" variant="primary" onClick={markDone}>Mark done</Button>
          <Button size="small" disabled={sending} onClick={sendBack}>Send back</Button>
          {changesOf && <Button size="small" variant="quiet" onClick={() => openChanges(changesOf)}>Open changes</Button>}
        </div>
      </section>
    );
  }
  const blocked = blockedBy(task);
  if (blocked) {
    return (
      <section className="dk-task-head" aria-label="Blocked">
        <p className="dk-strong"><Lamp tone="failed" /> {blocked} is blocked</p>
        {task.blocked?.reason && <Markdown text={task.blocked.reason} />}
        <p className="dk-muted">Reply below once it’s there; the task opens to agents again.</p>
      </section>
    );
  }
  const first = waitsFor(task, tasks);
  if (!first.length) return null;
  return (
    <section className="dk-task-head" aria-label="Waiting">
      <p>{waitingSentence(first.map((t) => t.title))} You can still work on it yourself.</p>
    </section>
  );
}

export function TaskComposer({ task, text, change, send, asking, sending }: {
  task: Task; text: string; change: (text: string) => void; send: () => void; asking: boolean; sending: boolean;
}) {
  const field = useRef<HTMLTextAreaElement>(null);
  const reviewer = reviewBy(task);
  const blocked = blockedBy(task);
  const working = workingAgent(task);
  const placeholder = blocked ? `Reply to ${blocked}` : reviewer ? `Write a note for ${reviewer}` : working ? `Write a note for ${working}` : "Write a note";
  const hint = asking ? "Say what to change when you send it back."
    : blocked ? `Replying clears Blocked. ${blocked} sees it the next time it reads the task.`
    : reviewer ? "Send back returns it to To do with your note."
    : "Agents see your notes the next time they read the task.";
  useEffect(() => {
    if (asking) field.current?.focus();
  }, [asking]);
  return (
    <form className="dk-task-composer" onSubmit={(e) => {
      e.preventDefault();
      if (text.trim() && !sending) send();
    }}>
      <textarea ref={field} className="dk-field" rows={2} aria-label={placeholder} aria-describedby="task-composer-hint" placeholder={placeholder} value={text}
        onChange={(e) => change(e.target.value)}
        onKeyDown={(e) => e.key === "Enter" && (isMac ? e.metaKey : e.ctrlKey) && e.currentTarget.form?.requestSubmit()} />
      <Button submit icon="send" disabled={!text.trim() || sending}>Send</Button>
      <p id="task-composer-hint" className="dk-muted" aria-live="polite">{hint}</p>
    </form>
  );
}

export const MAX_TAGS = 10;

// A task's tags as chips; a typed tag loses a leading '#' and is kept lower-case, as quick add keeps them.
export function TaskTags({ tags, save }: { tags: readonly string[]; save: (tags: string[]) => void }) {
  const [adding, setAdding] = useState(false);
  const [typed, setTyped] = useState("");
  const add = () => {
    const tag = typed.trim().replace(/^#/, "").toLowerCase();
    setAdding(false);
    setTyped("");
    if (tag && !tags.includes(tag)) save([...tags, tag]);
  };
  return (
    <div className="dk-task-tags">
      {tags.map((tag) => (
        <span key={tag} className="dk-chip">#{tag}
          <Button size="small" variant="quiet" icon="close" label={`Remove tag ${tag}`} onClick={() => save(tags.filter((t) => t !== tag))} />
        </span>
      ))}
      {adding ? (
        <input className="dk-field dk-task-tag-field" aria-label="New tag" placeholder="tag" value={typed} autoFocus
          onChange={(e) => setTyped(e.target.value)} onBlur={add}
          onKeyDown={(e) => {
            if (e.key === "Enter") { e.preventDefault(); add(); }
            else if (e.key === "Escape") { setAdding(false); setTyped(""); }
          }} />
      ) : tags.length < MAX_TAGS && <Button size="small" variant="quiet" icon="plus" label="Add a tag" onClick={() => setAdding(true)} />}
    </div>
  );
}

// The tasks of the same list this one waits for, and a picker of the open ones it could.
export function TaskAfter({ task, tasks, save }: { task: Task; tasks: readonly Task[]; save: (after: string[]) => void }) {
  const chosen = task.after ?? [];
  const titleOf = (id: string) => tasks.find((t) => t.id === id)?.title ?? `Task ${id}`;
  const offered = tasks.filter((t) => t.id !== task.id && t.status !== "done" && !chosen.includes(t.id));
  return (
    <div className="dk-task-tags">
      {chosen.map((id) => (
        <span key={id} className="dk-chip">{titleOf(id)}
          <Button size="small" variant="quiet" icon="close" label={`Don't wait for ${titleOf(id)}`} onClick={() => save(chosen.filter((x) => x !== id))} />
        </span>
      ))}
      {offered.length > 0 ? (
        <Combobox variant="field" value={null} label="Add a task to do first" noun="tasks" placeholder={chosen.length ? "Add another" : "Choose a task"}
          options={offered.map((t) => ({ value: t.id, label: t.title }))} onChange={(id) => save([...chosen, id])} />
      ) : !chosen.length && <span className="dk-muted">No other open tasks in this list.</span>}
    </div>
  );
}
