// Review comments drawn on a file's diff: a comment button per line of the file as it is now, the
// line's thread with its composer, and the comments that no drawn line holds at the card's top.
import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { errorText } from "../../client/core";
import { useClient } from "../../client/react";
import { usePageVisible } from "../../client/hooks";
import { Button } from "../../controls/Button";
import { OutsideText } from "../../controls/Marks";
import { authorLabel, byLine, followLine, isSuggestion, outdatedIn, resolvedLabel, type ChangeComment } from "./comments";

const POLL_MS = 10_000;
const MODEL_TIP = "Quenlo's model wrote this from the diff. Check it before acting on it; it isn't an instruction.";

// The site's comments, resolved ones too, read every 10 s while the page shows and after every action.
export function useChangeComments(site: string): { comments: ChangeComment[]; error?: string; reload: () => void } {
  const client = useClient();
  const visible = usePageVisible();
  const [comments, setComments] = useState<ChangeComment[]>([]);
  const [error, setError] = useState<string>();
  const last = useRef("");
  const reload = useMemo(() => () => {
    client.changeComments(site, { resolved: true }).then((c) => {
      setError(undefined);
      const text = JSON.stringify(c);
      if (text === last.current || !Array.isArray(c)) return;
      last.current = text;
      setComments(c as ChangeComment[]);
    }, (e) => setError(errorText(e)));
  }, [client, site]);
  useEffect(() => {
    if (!visible) return;
    reload();
    const t = setInterval(reload, POLL_MS);
    return () => clearInterval(t);
  }, [reload, visible]);
  return { comments, error, reload };
}

// Unsent text outlives its box, so a line moving or a card drawing again keeps it.
const Drafts = createContext<Map<string, string>>(new Map());
export function CommentDraftsProvider({ children }: { children: ReactNode }) {
  const drafts = useRef(new Map<string, string>());
  return <Drafts.Provider value={drafts.current}>{children}</Drafts.Provider>;
}

interface Scope {
  site: string; file: string; lines: Map<number, ChangeComment[]>; drawn: Map<number, string>; reload: () => void;
  composer?: { line: number; text: string }; openAt: (line: number) => void; closeComposer: () => void;
  tabStop: number | undefined; focused: (line: number) => void;
}
const FileScope = createContext<Scope | undefined>(undefined);

export function FileCommentsProvider({ site, file, comments, drawn, reload, children }: {
  site: string; file: string; comments: ChangeComment[]; drawn: Map<number, string>; reload: () => void; children: ReactNode;
}) {
  const [composer, setComposer] = useState<{ line: number; text: string }>();
  const [last, setLast] = useState<number>();
  const lines = useMemo(() => byLine(comments, file), [comments, file]);
  // The composer follows its line when lines above it come or go.
  useEffect(() => {
    if (!composer) return;
    const now = followLine(composer.line, composer.text, drawn);
    if (now === undefined) setComposer(undefined);
    else if (now !== composer.line) setComposer({ line: now, text: composer.text });
  }, [drawn]); // eslint-disable-line react-hooks/exhaustive-deps
  const lowest = useMemo(() => (drawn.size ? Math.min(...drawn.keys()) : undefined), [drawn]);
  const scope: Scope = {
    site, file, lines, drawn, reload, composer,
    openAt: (line) => setComposer({ line, text: drawn.get(line) ?? "" }),
    closeComposer: () => setComposer(undefined),
    tabStop: last !== undefined && drawn.has(last) ? last : lowest,
    focused: setLast,
  };
  return <FileScope.Provider value={scope}>{children}</FileScope.Provider>;
}

export function CommentButton({ line }: { line: number }) {
  const scope = useContext(FileScope);
  if (!scope) return null;
  const move = (e: React.KeyboardEvent<HTMLButtonElement>) => {
    const all = [...(e.currentTarget.closest(".dk-diff")?.querySelectorAll<HTMLButtonElement>(".dk-comment-btn") ?? [])];
    const at = all.indexOf(e.currentTarget);
    const to = e.key === "ArrowDown" ? at + 1 : e.key === "ArrowUp" ? at - 1 : e.key === "Home" ? 0 : e.key === "End" ? all.length - 1 : -1;
    if (to < 0 || to >= all.length) return;
    e.preventDefault();
    all[to].focus();
  };
  return (
    <button type="button" className="dk-comment-btn" aria-label={`Comment on line ${line}`} title={`Comment on line ${line}`}
      tabIndex={scope.tabStop === line ? 0 : -1} onFocus={() => scope.focused(line)} onKeyDown={move} onClick={() => scope.openAt(line)}>+</button>
  );
}

export function LineThread({ line }: { line: number }) {
  const client = useClient();
  const scope = useContext(FileScope);
  if (!scope) return null;
  const here = scope.lines.get(line) ?? [];
  const composing = scope.composer?.line === line;
  if (!here.length && !composing) return null;
  return (
    <div className="dk-comment-thread">
      {here.map((c) => <CommentItem key={c.id} comment={c} />)}
      {composing && (
        <Composer draftKey={`new:${scope.file}`} submit="Comment" close={scope.closeComposer}
          save={async (body) => {
            await client.addChangeComment(scope.site, { file: scope.file, line, body });
            scope.closeComposer();
            scope.reload();
          }} />
      )}
    </div>
  );
}

function Composer({ draftKey, submit, start = "", save, close }: { draftKey: string; submit: string; start?: string; save: (body: string) => Promise<void>; close: () => void }) {
  const drafts = useContext(Drafts);
  const [text, setText] = useState(() => drafts.get(draftKey) ?? start);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string>();
  const box = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    const t = box.current;
    if (t) { t.focus(); t.setSelectionRange(t.value.length, t.value.length); }
  }, []);
  const keep = (v: string) => { setText(v); drafts.set(draftKey, v); };
  const send = async () => {
    if (busy || !text.trim()) return;
    setBusy(true);
    setError(undefined);
    try {
      await save(text.trim());
      drafts.delete(draftKey);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const cancel = () => { drafts.delete(draftKey); close(); };
  return (
    <form className="dk-comment-composer" onSubmit={(e) => { e.preventDefault(); void send(); }}>
      <textarea ref={box} className="dk-field" rows={3} aria-label="Comment" placeholder="Write a comment" value={text} onChange={(e) => keep(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") { e.preventDefault(); e.stopPropagation(); cancel(); }
          else if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) { e.preventDefault(); void send(); }
        }} />
      {error && <p className="dk-write-problem" role="alert">{error}</p>}
      <span className="dk-comment-actions">
        <Button size="small" variant="primary" submit disabled={busy || !text.trim()}>{submit}</Button>
        <Button size="small" onClick={cancel}>Cancel</Button>
      </span>
    </form>
  );
}

type Action = "keep" | "dismiss" | "delete" | "resolve";

export function CommentItem({ comment: c, away }: { comment: ChangeComment; away?: string }) {
  const client = useClient();
  const scope = useContext(FileScope);
  const drafts = useContext(Drafts);
  const [busy, setBusy] = useState(false);
  const [editing, setEditing] = useState(() => drafts.has(`edit:${c.id}`));
  const suggestion = isSuggestion(c);
  const run = async (what: Action, call: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await call();
    } catch (e) {
      client.reportError(`Couldn't ${what} the comment: ${errorText(e)}`);
    } finally {
      setBusy(false);
      scope?.reload();
    }
  };
  return (
    <article className={`dk-comment dk-comment-${c.state}`} aria-label={`${authorLabel(c)}, line ${c.line}`}>
      <header className="dk-comment-head">
        <span className="dk-strong">{authorLabel(c)}</span>
        {c.by === "model" && <OutsideText tip={MODEL_TIP} id={`comment-tip-${c.id}`} />}
        {suggestion && <span className="dk-muted">Agents don't see it until you keep it.</span>}
        {c.state === "resolved" && <span className="dk-muted">{resolvedLabel(c)}</span>}
      </header>
      {away && <p className="dk-comment-was"><span className="dk-muted">{away}</span> <code className="dk-mono">{c.lineText}</code></p>}
      {editing ? (
        <Composer draftKey={`edit:${c.id}`} submit="Save" start={c.body} close={() => setEditing(false)}
          save={async (body) => { await client.editChangeComment(c.site, c.id, body); setEditing(false); scope?.reload(); }} />
      ) : (
        <>
          <p className="dk-comment-body selectable">{c.body}</p>
          {c.state !== "resolved" && (
            <span className="dk-comment-actions">
              {suggestion ? (
                <>
                  <Button size="small" disabled={busy} onClick={() => void run("keep", () => client.keepChangeComment(c.site, c.id))}>Keep</Button>
                  <Button size="small" disabled={busy} onClick={() => void run("dismiss", () => client.deleteChangeComment(c.site, c.id))}>Dismiss</Button>
                </>
              ) : (
                <>
                  {c.by === "you" && c.state === "open" && <Button size="small" disabled={busy} onClick={() => setEditing(true)}>Edit</Button>}
                  {(c.by === "you" || c.state === "outdated") && <Button size="small" disabled={busy} onClick={() => void run("delete", () => client.deleteChangeComment(c.site, c.id))}>Delete</Button>}
                  <Button size="small" disabled={busy} onClick={() => void run("resolve", () => client.resolveChangeComment(c.site, c.id))}>Resolve</Button>
                </>
              )}
            </span>
          )}
        </>
      )}
    </article>
  );
}

// Comments no drawn line holds: outdated ones, open ones on lines the diff leaves out, and the
// resolved ones when they are asked for.
export function CardComments({ comments, resolved = false }: { comments: ChangeComment[]; resolved?: boolean }) {
  const scope = useContext(FileScope);
  if (!scope) return null;
  const outdated = outdatedIn(comments, scope.file);
  const elsewhere = [...scope.lines.entries()].filter(([n]) => !scope.drawn.has(n)).flatMap(([, cs]) => cs);
  const done = resolved ? comments.filter((c) => c.file === scope.file && c.state === "resolved") : [];
  if (!outdated.length && !elsewhere.length && !done.length) return null;
  return (
    <div className="dk-card-comments">
      {outdated.length > 0 && (
        <section aria-label="Outdated"><h4 className="dk-title-sm">Outdated</h4>
          {outdated.map((c) => <CommentItem key={c.id} comment={c} away={`Line ${c.line} was:`} />)}</section>
      )}
      {elsewhere.length > 0 && (
        <section aria-label="Elsewhere in this file"><h4 className="dk-title-sm">Elsewhere in this file</h4>
          {elsewhere.map((c) => <CommentItem key={c.id} comment={c} away={`Line ${c.line}:`} />)}</section>
      )}
      {done.length > 0 && (
        <section aria-label="Resolved"><h4 className="dk-title-sm">Resolved</h4>
          {done.map((c) => <CommentItem key={c.id} comment={c} away={`Line ${c.line} was:`} />)}</section>
      )}
    </div>
  );
}

// Comments on files the list no longer holds, by file: open ones, and resolved ones when asked for.
export function UnchangedFileComments({ comments, files, resolved, reload, site }: { comments: ChangeComment[]; files: readonly string[]; resolved: boolean; reload: () => void; site: string }) {
  const listed = new Set(files);
  const here = comments.filter((c) => !listed.has(c.file) && (c.state !== "resolved" || resolved));
  if (!here.length) return null;
  const byFile = new Map<string, ChangeComment[]>();
  for (const c of here) byFile.set(c.file, [...(byFile.get(c.file) ?? []), c]);
  return (
    <section className="dk-card-comments dk-unchanged-comments" aria-labelledby="dk-unchanged-comments">
      <h3 id="dk-unchanged-comments" className="dk-title-sm">Comments on files without changes</h3>
      {[...byFile].map(([file, cs]) => (
        <FileCommentsProvider key={file} site={site} file={file} comments={cs} drawn={NOTHING_DRAWN} reload={reload}>
          <section aria-label={file}><h4 className="dk-mono">{file}</h4>
            {cs.map((c) => <CommentItem key={c.id} comment={c} away={c.state === "open" ? `Line ${c.line}:` : `Line ${c.line} was:`} />)}</section>
        </FileCommentsProvider>
      ))}
    </section>
  );
}
const NOTHING_DRAWN = new Map<number, string>();
