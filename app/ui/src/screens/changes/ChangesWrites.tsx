// The Changes page's write controls: the trust question, the write status panel and the commit box.
import { useEffect, useRef, useState } from "react";
import { escapeHidden } from "../../controls/hidden";
import { TRASH } from "../../platform";
import { splitPath } from "./cards";
import { discardSays, type DiscardItem } from "./discard";
import { Button } from "../../controls/Button";
import { Dialog, DialogTitle } from "../../controls/Dialog";
import { Lamp } from "../../controls/Lamp";
import { OutsideText } from "../../controls/Marks";
import { errorText } from "../../client/core";
import { useClient } from "../../client/react";
import { useLanguageModel } from "../../shell/siteData";
import { TrustDialog, type TrustedProcess } from "../../controls/TrustDialog";
import { siteHref } from "../../place";
import { goMain } from "../../placeHooks";
import { skipLabel, trustIntro, trustLabel, trustTitle } from "./trustSays";
import { NO_ORIGIN, type GitWrites, type TrustQuestion } from "./writes";

export function ChangesTrustDialog({ question }: { question?: TrustQuestion }) {
  if (!question) return null;
  const { ask, action } = question;
  // It answers once: trusting closes the dialog, and that close must not also cancel.
  let answered = false;
  const answer = (c: "cancel" | "skip" | "trust") => { if (!answered) { answered = true; question.answer(c); } };
  const skip = skipLabel(ask, action);
  return (
    <TrustDialog open folder={ask.folder} title={trustTitle(ask, action)} intro={trustIntro(ask, action)}
      processes={ask.holdsSite ? (ask.processes as TrustedProcess[]) : []} services={ask.holdsSite ? ask.services : []}
      env={ask.holdsSite ? Object.entries(ask.env).map(([name, value]) => ({ name, value })) : []}
      lead={ask.holdsSite && (ask.processes.length || ask.services.length || Object.keys(ask.env).length) ? "Trusting it also lets Quenlo:" : null}
      unreadable={ask.holdsSite && question.unreadable ? ["A project file there couldn't be read, so it applies nothing until it's fixed."] : []}
      foot={ask.holdsSite ? "Quenlo asks again when its project files, hooks or Git settings change." : null}
      confirmLabel={trustLabel(ask, action)}
      confirm={ask.holdsSite ? async () => answer("trust") : undefined}
      secondary={skip ? { label: skip, run: () => answer("skip") } : undefined}
      close={() => answer("cancel")} />
  );
}

const inTerminal = (text: string) => /\bin a terminal\b/.test(text);

export function WriteStatus({ site, writes, primary }: { site: string; writes: GitWrites; primary?: boolean }) {
  const { working, noUpstream, problem, note, output } = writes;
  const shownProblem = noUpstream && !noUpstream.hasOrigin ? NO_ORIGIN : problem;
  if (!working && !(noUpstream?.hasOrigin) && !shownProblem && !note && output.length === 0) return null;
  return (
    <div className="dk-write-status">
      {working && (
        <p className="dk-write-working" role="status">
          <Lamp tone="starting" /> <span>{working}</span><span className="dk-dots" aria-hidden="true">…</span>
          <Button size="small" onClick={writes.stop}>Stop</Button>
        </p>
      )}
      {noUpstream?.hasOrigin && (
        <p>
          {noUpstream.branch} has no upstream branch yet. Push it to origin and track it there?{" "}
          <Button size="small" variant={primary ? "primary" : "secondary"} disabled={writes.busy} onClick={() => void writes.push(true)}>Push and set upstream</Button>
        </p>
      )}
      {shownProblem && (
        <p className="dk-write-problem selectable" role="alert">
          <Lamp tone="failed" announce={false} /> {shownProblem}
          {inTerminal(shownProblem) && <Button size="small" onClick={() => goMain(siteHref(site, "terminals"))}>Open a terminal</Button>}
        </p>
      )}
      {note && <p className="dk-note">{note}</p>}
      {output.length > 0 && <pre className="dk-write-output selectable" tabIndex={0} aria-label="Git's output">{output.join("\n")}</pre>}
    </div>
  );
}

type Draft = { kind: "idle" } | { kind: "drafting" } | { kind: "noModel" } | { kind: "failed"; message: string } | { kind: "drafted"; text: string; partial: boolean };
const DRAFT_TIP = "Quenlo's model wrote this from the staged diff, which is text Quenlo didn't write. Check it before you commit.";

export function CommitBox({ site, staged, writes, children }: { site: string; staged: boolean; writes: GitWrites; children?: React.ReactNode }) {
  const client = useClient();
  const model = useLanguageModel();
  const [message, setMessage] = useState("");
  const [draft, setDraft] = useState<Draft>({ kind: "idle" });
  const typed = useRef("");
  typed.current = message;
  const here = useRef(true);
  const stopped = useRef(false);
  useEffect(() => () => { here.current = false; }, []);
  const can = staged && message.trim() !== "" && !writes.busy;
  const commit = async (andPush: boolean) => { if (await writes.commit(message, andPush)) { setMessage(""); setDraft({ kind: "idle" }); } };
  const startDraft = async () => {
    if (model.kind !== "ready") return setDraft({ kind: "noModel" });
    stopped.current = false;
    setDraft({ kind: "drafting" });
    try {
      const a = (await client.draftCommitMessage(site)) as { message?: string; partial?: boolean };
      if (!here.current) return;
      // Words typed meanwhile are never drafted over.
      if (typed.current.trim() || !a.message) return setDraft({ kind: "idle" });
      setMessage(a.message);
      setDraft({ kind: "drafted", text: a.message, partial: !!a.partial });
    } catch (e) {
      if (here.current) setDraft(stopped.current ? { kind: "idle" } : { kind: "failed", message: errorText(e) });
    }
  };
  const blank = message.trim() === "";
  return (
    <div className="dk-commit-box">
      <textarea className="dk-field" rows={3} aria-label="Commit message" placeholder="Describe what changed" value={message} onChange={(e) => setMessage(e.target.value)} />
      <div className="dk-commit-actions">
        <Button variant="primary" size="small" disabled={!can} onClick={() => void commit(false)}>Commit</Button>
        <Button size="small" disabled={!can} onClick={() => void commit(true)}>Commit &amp; push</Button>
        {draft.kind === "drafting" ? (
          <span className="dk-review-working" role="status"><Lamp tone="starting" announce={false} /> Drafting<span className="dk-dots" aria-hidden="true">…</span>
            <Button size="small" onClick={() => { stopped.current = true; void client.stopAssist(site).catch(() => {}); }}>Stop</Button></span>
        ) : (
          <Button size="small" icon="sparkle" disabled={!blank || !staged} title={!blank ? "Clear the message to draft a new one" : !staged ? "Stage the files to describe first" : undefined}
            onClick={() => void startDraft()}>Draft message</Button>
        )}
        {children}
      </div>
      {draft.kind === "noModel" && (model.kind === "downloading"
        ? <p className="dk-note">{model.name} is downloading ({Math.round(model.progress * 100)}%). Draft message works once it's done.</p>
        : <p className="dk-note">Draft message needs a language model. Download one in Settings › Models. <Button size="small" onClick={() => goMain("/settings#models")}>Open Settings › Models</Button></p>)}
      {draft.kind === "failed" && <p className="dk-write-problem" role="alert"><Lamp tone="failed" announce={false} /> {draft.message}</p>}
      {draft.kind === "drafted" && draft.text === message && (
        <div className="dk-note">
          <OutsideText tip={DRAFT_TIP} id={`draft-tip-${site}`} /> Drafted by Quenlo's model from the staged changes. Check it before you commit.
          {draft.partial && <> The staged changes are too big for this model, so the draft is from the file list and the first files.</>}
        </div>
      )}
      <WriteStatus site={site} writes={writes} />
    </div>
  );
}

// Cancel has the focus first, so Enter alone never discards.
export function DiscardDialog({ item, discard, close }: { item: DiscardItem; discard: () => void; close: () => void }) {
  const cancel = useRef<HTMLButtonElement>(null);
  const name = escapeHidden(splitPath(item.path)[1]);
  return (
    <Dialog onClose={close} initialFocus={cancel}>
        <DialogTitle className="dk-title-sm">Discard changes to {name}?</DialogTitle>
        <p className="dk-dialog-reason">{escapeHidden(discardSays(item, TRASH))}</p>
        <div className="dk-dialog-foot">
          <button ref={cancel} type="button" className="dk-btn dk-btn-secondary dk-tone-default dk-btn-medium" onClick={close}>Cancel</button>
          <Button variant="primary" tone="danger" onClick={discard}>Discard changes</Button>
        </div>
    </Dialog>
  );
}
