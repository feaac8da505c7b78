// A site's branch workspaces: other branches checked out beside it and served at their own
// addresses, made, merged and removed as jobs the page follows.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { errorText } from "../../client/core";
import { useClient, useWyvel } from "../../client/react";
import { usePageVisible } from "../../client/hooks";
import { trustAskOf, type Site, type TrustAsk } from "../../client/state";
import { Button } from "../../controls/Button";
import { Dialog, DialogTitle } from "../../controls/Dialog";
import { JobSteps } from "../../controls/JobSteps";
import { Lamp } from "../../controls/Lamp";
import { siteLamp } from "../../controls/sites";
import { Checkbox } from "../../controls/Toggles";
import { TrustDialog } from "../../controls/TrustDialog";
import { Waiting } from "../../controls/Waiting";
import { escapeHidden } from "../../controls/hidden";
import { TRASH } from "../../platform";
import { siteHref } from "../../place";
import { useGo } from "../../placeHooks";
import {
  MODE_LABEL, REMOVAL_LISTED, WORKSPACES_REFRESH_MS, aheadText, branchHash, databaseText, jobNotices, jobTitle, modeHint, needsForce,
  needsHash, noError, plural, removeLabel, workspaceName, type DatabaseMode, type Watched, type WorkspaceJob, type WorkspaceRemoval,
  type WorkspaceView, type WorkspacesView,
} from "./workspaces";
import "./work.css";

const esc = (s: string | undefined) => escapeHidden(s ?? "");
const stateWords: Record<string, string> = { running: "Running", starting: "Starting…", failed: "Failed", stopped: "Stopped" };

function useJobs(): WorkspaceJob[] {
  return useWyvel((s) => s.workspaceJobs) as unknown as WorkspaceJob[];
}

// Notices for jobs seen running that end well.
function useJobNotices(jobs: WorkspaceJob[], baseOf: (name: string) => string) {
  const client = useClient();
  const watched = useRef(new Map<string, Watched>());
  const base = useRef(baseOf);
  base.current = baseOf;
  useEffect(() => {
    for (const n of jobNotices(watched.current, jobs, (name) => base.current(name))) client.reportNotice(n);
  }, [client, jobs]);
}

function useWorkspaces(site: string) {
  const client = useClient();
  const visible = usePageVisible();
  const [view, setView] = useState<WorkspacesView | undefined>(undefined);
  const [error, setError] = useState("");
  const reload = () =>
    client.siteWorkspaces(site).then((v) => (setView(v as WorkspacesView), setError("")), (e) => setError(noError(errorText(e))));
  useEffect(() => {
    if (!visible) return;
    void reload();
    const t = setInterval(reload, WORKSPACES_REFRESH_MS);
    const focus = () => void reload();
    window.addEventListener("focus", focus);
    return () => {
      clearInterval(t);
      window.removeEventListener("focus", focus);
    };
  }, [client, site, visible]); // eslint-disable-line react-hooks/exhaustive-deps
  return { view, error, reload };
}

export function SiteWorkspacesPage({ site }: { site: Site }) {
  const own = site.workspace as { parent: string; branch: string; base: string; siteGone?: boolean } | undefined;
  return own ? <OwnWorkspace site={site} own={own} /> : <WorkspacesList site={site} />;
}

function WorkspacesList({ site }: { site: Site }) {
  const { view, error, reload } = useWorkspaces(site.id);
  const jobs = useJobs().filter((j) => j.site === site.id);
  const sites = useWyvel((s) => s.sites);
  const [dialog, setDialog] = useState<{ kind: "add" } | { kind: "merge" | "remove"; w: WorkspaceView } | null>(null);
  const [open, setOpen] = useState<Set<string>>(new Set());
  useJobNotices(jobs, (name) => view?.workspaces.find((w) => w.name === name)?.base ?? view?.base ?? "");
  const finished = jobs.filter((j) => j.state !== "running").length;
  useEffect(() => void reload(), [finished]); // eslint-disable-line react-hooks/exhaustive-deps

  const listed = new Set(view?.workspaces.map((w) => w.name));
  const loose = jobs.filter((j) => !listed.has(j.name));
  return (
    <div className="dk-work" data-page="workspaces">
      <header className="dk-work-head">
        <p className="dk-muted">Run two branches side by side, each at its own address.</p>
        {view?.repo && <Button variant="primary" icon="plus" onClick={() => setDialog({ kind: "add" })}>New branch workspace</Button>}
      </header>
      {error && <p className="dk-note dk-error" role="alert"><Lamp tone="failed" /> {esc(error)}</p>}
      {!view ? (!error && <Waiting words="Reading branch workspaces…" />) : !view.repo ? (
        <p className="dk-empty-screen">{site.id} isn't in a Git repository, so it can't have branch workspaces. Set up Git on its Changes page first.</p>
      ) : (
        <>
          {loose.map((j) => (
            <section key={j.name} className="dk-ws-row" aria-label={`${j.name}.test`}>
              <span className="dk-mono dk-strong">{j.name}.test</span>
              <JobView job={j} />
            </section>
          ))}
          {view.workspaces.length === 0 && loose.length === 0 && (
            <p className="dk-empty-screen">No branch workspaces yet. A branch workspace is a checkout of another branch with its own address, so you can run two branches side by side.</p>
          )}
          <ul className="dk-ws-list">
            {view.workspaces.map((w) => {
              const job = jobs.find((j) => j.name === w.name);
              const its = sites.find((s) => s.id === w.name);
              const busy = job?.state === "running";
              const isOpen = open.has(w.name);
              return (
                <li key={w.name} className="dk-ws-row" data-workspace={w.name}>
                  <button type="button" className="dk-ws-toggle" aria-expanded={isOpen}
                    onClick={() => setOpen((o) => { const n = new Set(o); if (!n.delete(w.name)) n.add(w.name); return n; })}>
                    <span className="dk-mono dk-strong">{w.domain}</span>
                    <span className="dk-mono">{esc(w.branch)}</span>
                    <span className="dk-muted">{aheadText({ ...w, base: esc(w.base) })}</span>
                    {its && <span className="dk-pad-state"><Lamp tone={siteLamp(its)} />{stateWords[String(its.state)] ?? "Stopped"}</span>}
                  </button>
                  {job && <JobView job={job} />}
                  {isOpen && (
                    <>
                      <dl className="dk-ws-facts">
                        <dt>Folder</dt><dd className="dk-mono selectable">{esc(w.displayFolder)}</dd>
                        <dt>Database</dt><dd>{databaseText(w, site.id)}</dd>
                        {w.dirty > 0 && <><dt>Uncommitted</dt><dd>{plural(w.dirty, "changed file")}</dd></>}
                      </dl>
                      <div className="dk-work-actions">
                        <OpenButton url={its?.url} />
                        <Button disabled={busy} onClick={() => setDialog({ kind: "merge", w })}>Merge into {esc(w.base)}</Button>
                        <Button tone="danger" disabled={busy} onClick={() => setDialog({ kind: "remove", w })}>Remove branch workspace</Button>
                      </div>
                    </>
                  )}
                </li>
              );
            })}
          </ul>
        </>
      )}
      {dialog?.kind === "add" && view && <NewWorkspaceDialog site={site} view={view} onClose={() => setDialog(null)} />}
      {dialog?.kind === "merge" && <MergeDialog name={dialog.w.name} branch={dialog.w.branch} base={dialog.w.base} parent={site.id} onClose={() => setDialog(null)} />}
      {dialog?.kind === "remove" && <RemoveDialog name={dialog.w.name} branch={dialog.w.branch} onClose={() => setDialog(null)} />}
    </div>
  );
}

// The workspace's own site carries its address; until the daemon lists it there is nothing to open.
function OpenButton({ url }: { url?: string }) {
  const client = useClient();
  return <Button icon="open" disabled={!url} onClick={() => url && void client.openUrl(url)}>Open</Button>;
}

function OwnWorkspace({ site, own }: { site: Site; own: { parent: string; branch: string; base: string; siteGone?: boolean } }) {
  const jobs = useJobs().filter((j) => j.name === site.id);
  const job = jobs[0];
  const go = useGo();
  const [dialog, setDialog] = useState<"merge" | "remove" | null>(null);
  useJobNotices(jobs, () => own.base);
  useEffect(() => {
    if (job?.kind === "remove" && job.state === "done") go(siteHref(own.parent, "workspaces"));
  }, [job?.kind, job?.state]); // eslint-disable-line react-hooks/exhaustive-deps
  const busy = job?.state === "running";
  return (
    <div className="dk-work" data-page="workspace">
      <h2 className="dk-title-sm">Branch workspace</h2>
      <p>
        A branch workspace of <Button variant="quiet" tone="link" size="small" onClick={() => go(siteHref(own.parent, "workspaces"))}>{own.parent}.test</Button> on <span className="dk-mono">{esc(own.branch)}</span>.
        {own.siteGone && " Its site is gone, so it can't be merged; it can still be removed."}
      </p>
      <div className="dk-work-actions">
        <Button disabled={busy || own.siteGone} onClick={() => setDialog("merge")}>Merge into {esc(own.base)}</Button>
        <Button tone="danger" disabled={busy} onClick={() => setDialog("remove")}>Remove branch workspace</Button>
      </div>
      {job && <JobView job={job} />}
      {dialog === "merge" && <MergeDialog name={site.id} branch={own.branch} base={own.base} parent={own.parent} onClose={() => setDialog(null)} />}
      {dialog === "remove" && <RemoveDialog name={site.id} branch={own.branch} onClose={() => setDialog(null)} />}
    </div>
  );
}

function JobView({ job, inDialog = false }: { job: WorkspaceJob; inDialog?: boolean }) {
  const client = useClient();
  return (
    <div className="dk-ws-job">
      <JobSteps job={{ title: jobTitle(job), kind: job.kind, steps: job.steps.map((s) => ({ ...s, label: esc(s.label), meta: s.meta && esc(s.meta) })) }} />
      {job.error && <p className="dk-fault selectable" role="alert"><Lamp tone="failed" /> {esc(noError(job.error))}</p>}
      {job.log.length > 0 && (
        <details><summary>What happened</summary><pre className="dk-log selectable">{job.log.map(esc).join("\n")}</pre></details>
      )}
      {!inDialog && (job.state === "running"
        ? <Button size="small" onClick={() => void client.cancelWorkspaceJob(job.name).catch(() => {})}>Stop</Button>
        : <Button size="small" onClick={() => void client.dismissWorkspaceJob(job.name).catch(() => {})}>Dismiss</Button>)}
    </div>
  );
}

function Frame({ title, onClose, children }: { title: string; onClose: () => void; children: ReactNode }) {
  return (
    <Dialog onClose={onClose}>
      <DialogTitle className="dk-title-sm">{title}</DialogTitle>
      {children}
    </Dialog>
  );
}

// The dialog's end once a job started: its steps, Stop while it runs, then Done.
function Following({ name, onClose }: { name: string; onClose: () => void }) {
  const client = useClient();
  const job = useJobs().find((j) => j.name === name);
  return (
    <>
      {job ? <JobView job={job} inDialog /> : <Waiting />}
      <div className="dk-dialog-foot">
        {job?.state === "running" && <Button onClick={() => void client.cancelWorkspaceJob(name).catch(() => {})}>Stop</Button>}
        {job?.state === "running" ? <Button onClick={onClose}>Close</Button> : <Button variant="primary" onClick={onClose}>Done</Button>}
      </div>
    </>
  );
}

function NewWorkspaceDialog({ site, view, onClose }: { site: Site; view: WorkspacesView; onClose: () => void }) {
  const client = useClient();
  const [branch, setBranch] = useState("");
  const [base, setBase] = useState(view.base ?? "");
  const [mode, setMode] = useState<DatabaseMode>(view.modes[0] ?? "shared");
  const [hash, setHash] = useState<{ branch: string; hash: string } | null>(null);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [trust, setTrust] = useState<TrustAsk | null>(null);
  const [followed, setFollowed] = useState<string | null>(null);
  const typed = branch.trim();
  const wantsHash = needsHash(typed, site.id);
  useEffect(() => {
    if (!wantsHash) return;
    let live = true;
    void branchHash(typed).then((h) => live && setHash({ branch: typed, hash: h }));
    return () => void (live = false);
  }, [typed, wantsHash]);
  const name = workspaceName(typed, site.id, hash?.branch === typed ? hash.hash : undefined);

  const make = async () => {
    if (!typed || busy) return;
    setBusy(true);
    setError("");
    try {
      const made = (await client.addWorkspace(site.id, { branch: typed, ...(base.trim() && { base: base.trim() }), database: mode })) as WorkspaceView;
      setFollowed(made.name);
    } catch (e) {
      const ask = trustAskOf(e);
      if (ask) setTrust(ask);
      else setError(noError(errorText(e)));
    } finally {
      setBusy(false);
    }
  };
  if (trust)
    return (
      <TrustDialog open folder={trust.folder} hooks={trust.hooks.length > 0} processes={[]} unreadable={trust.unreadable}
        confirm={async () => { await client.trustRepository(site.id, trust); setTrust(null); await make(); }} close={() => setTrust(null)} />
    );
  return (
    <Frame title="New branch workspace" onClose={onClose}>
      {followed ? <Following name={followed} onClose={onClose} /> : (
        <form className="dk-form" onSubmit={(e) => { e.preventDefault(); void make(); }}>
          <label className="dk-form-field"><span>Branch</span>
            <input className="dk-field dk-mono" aria-label="Branch" autoFocus placeholder="fix/login" value={branch} onChange={(e) => (setBranch(e.target.value), setError(""))} />
            <span className="dk-muted">A new or existing branch, like fix/login</span></label>
          <label className="dk-form-field"><span>Based on</span>
            <input className="dk-field dk-mono" aria-label="Based on" value={base} onChange={(e) => setBase(e.target.value)} />
            <span className="dk-muted">Where a new branch starts, and where it merges back</span></label>
          <div className="dk-form-field"><span id="ws-db">Database</span>
            <div className="dk-pills" role="radiogroup" aria-labelledby="ws-db">
              {view.modes.map((m) => (
                <button key={m} type="button" role="radio" aria-checked={mode === m} className={`dk-pill${mode === m ? " on" : ""}`} onClick={() => setMode(m)}>{MODE_LABEL[m]}</button>
              ))}
            </div>
            <span className="dk-muted">{view.modes.length === 1 && view.databaseNote ? view.databaseNote : modeHint(mode, site.id)}</span></div>
          <div className="dk-form-field"><span>Address</span><span className="dk-mono">{name ? `${name}.test` : "…"}</span></div>
          {error && <p className="dk-note dk-error selectable" role="alert">{esc(error)}</p>}
          <div className="dk-dialog-foot">
            <Button onClick={onClose}>Cancel</Button>
            <Button variant="primary" submit disabled={!typed || busy}>Make branch workspace</Button>
          </div>
        </form>
      )}
    </Frame>
  );
}

function RemovalText({ r, branch, withList }: { r: WorkspaceRemoval; branch: string; withList: boolean }) {
  return (
    <div className="dk-form">
      <p className="selectable"><span className="dk-mono">{esc(r.folder)}</span> goes to the {TRASH}. The branch <span className="dk-mono">{esc(branch)}</span> stays.</p>
      {r.unreadable && <p className="dk-note dk-warn">Quenlo couldn't read its changes ({esc(r.unreadable)}), so it can't tell what would go to the {TRASH} with the folder. Check the folder yourself first.</p>}
      {withList && r.uncommitted.length > 0 && (
        <div><p>Uncommitted changes, which go to the {TRASH} with it:</p>
          <ul className="dk-mono selectable">{r.uncommitted.slice(0, REMOVAL_LISTED).map((f) => <li key={f}>{esc(f)}</li>)}</ul>
          {r.uncommitted.length > REMOVAL_LISTED && <p className="dk-muted">and {r.uncommitted.length - REMOVAL_LISTED} more</p>}</div>
      )}
      {r.untracked > 0 && <p>{plural(r.untracked, "untracked file")}</p>}
      {r.database && <p><span className="dk-mono">{esc(r.database)}</span> is backed up, then dropped.</p>}
      {r.databaseNote && <p className="dk-muted">{esc(r.databaseNote)}</p>}
    </div>
  );
}

function MergeDialog({ name, branch, base, parent, onClose }: { name: string; branch: string; base: string; parent: string; onClose: () => void }) {
  const client = useClient();
  const [push, setPush] = useState(false);
  const [remove, setRemove] = useState(false);
  const [removal, setRemoval] = useState<WorkspaceRemoval | null>(null);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [trust, setTrust] = useState<TrustAsk | null>(null);
  const [followed, setFollowed] = useState(false);
  useEffect(() => {
    if (!remove) return;
    setRemoval(null);
    client.workspaceRemoval(name).then((r) => setRemoval(r as WorkspaceRemoval), (e) => setError(noError(errorText(e))));
  }, [client, name, remove]);
  const send = async (hooks: "ask" | "skip" | { fingerprint: string; digest: string }) => {
    setBusy(true);
    setError("");
    try {
      const choice = typeof hooks === "string" ? { hooks } : { hooks: "trustAndRun", fingerprint: hooks.fingerprint, digest: hooks.digest };
      await client.mergeWorkspace(name, { push, remove, ...choice });
      setFollowed(true);
    } catch (e) {
      const ask = trustAskOf(e);
      if (ask) setTrust(ask);
      else setError(noError(errorText(e)));
    } finally {
      setBusy(false);
    }
  };
  if (trust)
    return (
      <TrustDialog open folder={trust.folder} hooks processes={[]} unreadable={trust.unreadable} confirmLabel="Trust and merge"
        secondary={{ label: "Merge without hooks", run: () => (setTrust(null), void send("skip")) }}
        confirm={async () => { setTrust(null); await send({ fingerprint: trust.fingerprint, digest: trust.digest }); }} close={() => setTrust(null)} />
    );
  const blocked = busy || (remove && (!removal || !!removal.unreadable));
  return (
    <Frame title={`Merge into ${esc(base)}`} onClose={onClose}>
      {followed ? <Following name={name} onClose={onClose} /> : (
        <div className="dk-form">
          <p>Merge <span className="dk-mono">{esc(branch)}</span> into <span className="dk-mono">{esc(base)}</span> in {parent}'s folder.</p>
          <label className="dk-switch-row"><Checkbox checked={push} label={`Push ${esc(base)} afterwards`} onChange={setPush} /><span>Push {esc(base)} afterwards</span></label>
          <label className="dk-switch-row"><Checkbox checked={remove} label="Remove the branch workspace afterwards" onChange={setRemove} /><span>Remove the branch workspace afterwards</span></label>
          {remove && (removal ? <RemovalText r={removal} branch={branch} withList={false} /> : !error && <Waiting words="Looking at what goes with it…" />)}
          {error && <p className="dk-note dk-error selectable" role="alert">{esc(error)}</p>}
          <div className="dk-dialog-foot">
            <Button onClick={onClose}>Cancel</Button>
            <Button variant="primary" disabled={blocked} onClick={() => void send("ask")}>Merge into {esc(base)}</Button>
          </div>
        </div>
      )}
    </Frame>
  );
}

function RemoveDialog({ name, branch, onClose }: { name: string; branch: string; onClose: () => void }) {
  const client = useClient();
  const [removal, setRemoval] = useState<WorkspaceRemoval | null>(null);
  const [checked, setChecked] = useState(false);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [followed, setFollowed] = useState(false);
  const job = useJobs().find((j) => j.name === name);
  const read = () => client.workspaceRemoval(name).then((r) => setRemoval(r as WorkspaceRemoval), (e) => setError(noError(errorText(e))));
  useEffect(() => void read(), [name]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (followed && job?.kind === "remove" && job.state === "done") onClose();
  }, [followed, job?.kind, job?.state]); // eslint-disable-line react-hooks/exhaustive-deps
  const go = async () => {
    if (!removal) return;
    setBusy(true);
    setError("");
    try {
      await client.removeWorkspace(name, needsForce(removal));
      setFollowed(true);
    } catch (e) {
      setError(noError(errorText(e)));
      void read();
    } finally {
      setBusy(false);
    }
  };
  const needsCheck = !!removal?.unreadable;
  return (
    <Frame title="Remove branch workspace" onClose={onClose}>
      {followed ? (
        <>{job ? <JobView job={job} inDialog /> : <Waiting />}<div className="dk-dialog-foot"><Button onClick={onClose}>Close</Button></div></>
      ) : (
        <div className="dk-form">
          {removal ? <RemovalText r={removal} branch={branch} withList /> : !error && <Waiting words="Looking at what goes with it…" />}
          {needsCheck && <label className="dk-switch-row"><Checkbox checked={checked} label="I checked the folder myself" onChange={setChecked} /><span>I checked the folder myself</span></label>}
          {error && <p className="dk-note dk-error selectable" role="alert">{esc(error)}</p>}
          <div className="dk-dialog-foot">
            <Button onClick={onClose}>Cancel</Button>
            <Button variant="primary" tone="danger" disabled={!removal || busy || (needsCheck && !checked)} onClick={() => void go()}>
              {removal ? removeLabel(removal) : "Remove branch workspace"}
            </Button>
          </div>
        </div>
      )}
    </Frame>
  );
}
