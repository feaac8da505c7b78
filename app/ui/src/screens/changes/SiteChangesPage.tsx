// A site's Git changes: the changed files on the left, every file's diff in one scroll on the
// right, staging, committing and pushing under Uncommitted, and This branch read-only.
import { useEffect, useMemo, useRef, useState } from "react";
import { ONE_COLUMN_PX, useWidth } from "../../controls/useWidth";
import { errorText } from "../../client/core";
import { useClient, useWyvel } from "../../client/react";
import { Button } from "../../controls/Button";
import { Switch } from "../../controls/Toggles";
import { useSiteChanges } from "../../shell/changes";
import { useNear } from "./near";
import {
  askHref, commitAgo, filePatch, onDisk, foldFor, folderRuns, partialClone, plainBody, readFailure, splitPath, statusLetter, statusWord,
  type ChangedFile, type FileDiff,
} from "./cards";
import { ChangesTrustDialog, CommitBox, DiscardDialog, WriteStatus } from "./ChangesWrites";
import type { DiscardItem } from "./discard";
import { parsePatch, selectedRange, type LineRange } from "./diffModel";
import { agentText, copyable, openCount, type ChangeComment } from "./comments";
import { CardComments, CommentDraftsProvider, FileCommentsProvider, UnchangedFileComments, useChangeComments } from "./CommentViews";
import { keepLabel } from "../settings/models";
import { ReviewButton, ReviewNote, useReview } from "./ReviewFile";
import { BaseMenu, PullRequestCard, usePullRequestsOn } from "./BranchViews";
import { CopyButton } from "../../controls/CopyButton";
import { Menu } from "../../controls/Menu";
import { isMac, platform } from "../../platform";
import { useGo } from "../../placeHooks";
import { siteHref } from "../../place";
import { DiffView } from "./DiffView";
import { ExplainChange, type ExplainAsk } from "./ExplainChange";
import { useGitWrites, type GitWrites } from "./writes";
import "./changes.css";

type Compare = "uncommitted" | "branch";
interface SiteChanges {
  state: string; branch?: string; base?: { name: string; ahead: number; replaced?: string }; added?: number; removed?: number;
  files?: ChangedFile[]; note?: string; repo?: string; prefix?: string; lastCommit?: { hash: string; subject: string; at: number };
  upstream?: string; ahead?: number; folders?: { folder: string; files: number }[];
}

const PAGE = 100;
const SHOW_IN = isMac ? "Show in Finder" : platform === "windows" ? "Show in Explorer" : "Show in Files";
const WHOLE_FILE = 1_000_000;
const compareKey = (site: string) => `wyvel:changes-compare:${site}`;
const VIEW_KEY = "wyvel:changes-view";
const read = (key: string) => { try { return localStorage.getItem(key); } catch { return null; } };
const write = (key: string, value: string) => { try { localStorage.setItem(key, value); } catch { /* applies for this visit */ } };
const plural = (n: number, one: string, many = `${one}s`) => `${n.toLocaleString("en-US")} ${n === 1 ? one : many}`;
const INSTALL_GIT = "sudo apt install git";

function FileCard({ site, file, compare, split, hideSpace, showResolved, writes, picked, explaining, explain, comments, reloadComments }: {
  site: string; file: ChangedFile; compare: Compare; split: boolean; hideSpace: boolean; showResolved: boolean; writes: GitWrites; picked: boolean;
  explaining?: ExplainAsk; explain: (ask?: ExplainAsk) => void; comments: ChangeComment[]; reloadComments: () => void;
}) {
  const client = useClient();
  // Its diff is asked for only once the card is within 800 px of the view.
  const [ref, near] = useNear<HTMLElement>("800px 0px");
  const [open, setOpen] = useState(true);
  const [unfolded, setUnfolded] = useState(false);
  const [full, setFull] = useState(false);
  const [whole, setWhole] = useState(false);
  const [lines, setLines] = useState(false);
  const [tries, setTries] = useState(0);
  const [diff, setDiff] = useState<{ diff?: FileDiff; error?: string }>({});
  const [discarding, setDiscarding] = useState<DiscardItem>();
  const fold = unfolded ? undefined : foldFor(file);
  const version = `${file.stamp}|${file.added}|${file.removed}|${file.status}`;
  useEffect(() => {
    if (!near || !open || fold) return;
    let on = true;
    setDiff({});
    client.siteChangeDiff(site, file.path, { ignoreWhitespace: hideSpace, full, context: whole ? WHOLE_FILE : undefined, compare: compare === "branch" ? "branch" : undefined })
      .then((d) => on && setDiff({ diff: d as FileDiff }), (e) => on && setDiff({ error: errorText(e) }));
    return () => { on = false; };
  }, [client, site, file.path, near, open, !!fold, version, hideSpace, full, whole, compare, tries]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => { if (picked) requestAnimationFrame(() => ref.current?.scrollIntoView({ block: "start" })); }, [picked, ref]);

  const name = splitPath(file.path)[1];
  const uncommitted = compare === "uncommitted";
  const patch = diff.diff?.patch;
  // Every drawn line of the file as it is now, by number, for comments to find their lines.
  const drawn = useMemo(() => {
    const m = new Map<number, string>();
    if (patch) for (const h of parsePatch(patch)) for (const l of h.lines) if (l.kind !== "del" && l.new !== undefined) m.set(l.new, l.text);
    return m;
  }, [patch]);
  const review = useReview(site, file.path, reloadComments);
  const go = useGo();
  const folder = useWyvel((s) => s.sites.find((x) => x.id === site)?.path);
  const [menu, setMenu] = useState<{ x: number; y: number }>();
  const asked = useRef<LineRange | undefined>(undefined);
  const deleted = file.status === "deleted";
  const ownComments = openCount(comments, file.path);
  const stageable = uncommitted && file.status !== "conflict";
  const plain = diff.diff && (lines && diff.diff.kind === "lineEndings" ? undefined : plainBody(diff.diff));
  const oneSided = file.status === "added" || file.status === "untracked" || file.status === "deleted";
  // A click can clear the selection, so the lines are read at pointer-down and again at the click.
  const lines_ = useRef<LineRange | undefined>(undefined);
  const readLines = () => {
    const root = ref.current?.querySelector(".dk-diff");
    return file.status === "deleted" || !root ? undefined : selectedRange(root, window.getSelection());
  };
  return (
    <section ref={ref} className="dk-change-card" data-file={file.path} aria-label={file.path}>
      <header className="dk-change-head">
        <Button size="small" variant="quiet" icon={open ? "collapse" : "expand"} label={`${open ? "Hide" : "Show"} ${name}`} onClick={() => setOpen(!open)} />
        <span className={`dk-change-status${file.status === "conflict" ? " dk-fault" : ""}`}>{statusWord[file.status]}</span>
        <span className="dk-mono selectable">{file.from ? `${file.from} → ${file.path}` : file.path}</span>
        {uncommitted && file.staged !== "no" && <span className="dk-tag">{file.staged === "yes" ? "Staged" : "Partly staged"}</span>}
        <span className="dk-change-counts">
          {file.binary ? "Binary" : <>{file.added !== undefined && <span className="dk-add">+{file.added}</span>} {file.removed !== undefined && <span className="dk-del">−{file.removed}</span>}</>}
        </span>
        <span className="dk-change-actions">
          {stageable && file.staged !== "yes" && (
            <Button size="small" disabled={writes.busy} onClick={() => void writes.run(() => client.stageChanges(site, { paths: [file.path] }), { word: "Staging" })}>Stage</Button>
          )}
          {stageable && file.staged !== "no" && (
            <Button size="small" disabled={writes.busy} onClick={() => void writes.run(() => client.unstageChanges(site, { paths: [file.path] }), { word: "Unstaging" })}>Unstage</Button>
          )}
          {uncommitted && ownComments > 0 && <span className="dk-tag">{plural(ownComments, "comment")}</span>}
          {uncommitted && file.status !== "deleted" && !file.binary && (
            <ReviewButton review={review} readLines={readLines} open={() => setOpen(true)} />
          )}
          {uncommitted && (
            <Button size="small" icon="sparkle" onPointerDown={() => (lines_.current = readLines())}
              onClick={() => explain({ path: file.path, selection: lines_.current ?? readLines(), ignoreWhitespace: hideSpace })}>Explain</Button>
          )}
          <Button size="small" icon="chat" onPointerDown={() => (asked.current = readLines())}
            onClick={() => { go(askHref(site, compare, file.path, asked.current ?? readLines())); asked.current = undefined; }}>Ask in chat</Button>
          <Button size="small" icon="editor" disabled={deleted || !folder} onClick={() => folder && void client.openFile(onDisk(folder, file.path), "editor").catch(() => {})}>Open in editor</Button>
          <CopyButton label={`Copy path ${file.path}`} text={file.path} failure={() => "Couldn't copy to the clipboard. Select the path and copy it yourself."} />
          <Button size="small" variant="quiet" icon="more" label={`More for ${file.path}`} onClick={(e) => { const r = e.currentTarget.getBoundingClientRect(); setMenu({ x: r.left, y: r.bottom + 4 }); }} />
        </span>
      </header>
      {open && (
        <div className="dk-change-body">
          <ReviewNote review={review} name={name} />
          {file.status === "conflict" && <p className="dk-note dk-fault">Conflict: this file still has conflict markers. Resolve it in your editor; the diff updates when you save.</p>}
          {fold ? (
            <p className="dk-change-plain">{fold.text} <Button size="small" onClick={() => setUnfolded(true)}>{fold.button}</Button></p>
          ) : diff.error ? (
            <p className="dk-change-plain" role="alert">
              {partialClone(diff.error) ? diff.error : `Couldn't load this diff: ${diff.error.replace(/\.$/, "")}. Try again, or open the file in your editor.`}{" "}
              <Button size="small" onClick={() => setTries(tries + 1)}>Try again</Button>
            </p>
          ) : !diff.diff ? (
            <div className="dk-change-waiting" />
          ) : plain ? (
            <p className="dk-change-plain" data-kind={diff.diff.kind}>
              {plain.text}{" "}
              {plain.button && <Button size="small" onClick={() => (diff.diff!.kind === "lineEndings" ? setLines(true) : setFull(true))}>{plain.button}</Button>}
            </p>
          ) : (
            <div className={explaining ? "dk-change-beside" : undefined}>
              <FileCommentsProvider site={site} file={file.path} comments={uncommitted ? comments : []} drawn={drawn} reload={reloadComments}>
                {uncommitted && <CardComments comments={comments} resolved={showResolved} />}
                <DiffView path={file.path} patch={diff.diff.patch} split={split && !oneSided} whole={whole} showWhole={() => setWhole(true)} comments={uncommitted && file.status !== "deleted"} />
              </FileCommentsProvider>
              {diff.diff.truncated && <p className="dk-note">The rest of this diff is cut off at 8 MB. Open the file to see all of it.</p>}
              {explaining && <ExplainChange site={site} ask={explaining} close={() => explain(undefined)} />}
            </div>
          )}
        </div>
      )}
      {menu && (
        <Menu at={menu} label={`More for ${file.path}`} onClose={() => setMenu(undefined)} items={[
          { label: "Copy patch", disabled: !diff.diff?.patch, run: () => void navigator.clipboard.writeText(filePatch(file, diff.diff?.patch ?? "")).then(() => client.reportNotice("Copied patch"), () => client.reportError("Couldn't copy to the clipboard. Select the lines and copy them yourself.")) },
          { label: SHOW_IN, disabled: deleted || !folder, run: () => folder && void client.openFile(onDisk(folder, file.path), "reveal").catch(() => {}) },
          { label: "Open in Terminal", disabled: !folder, run: () => folder && void client.openFolder(splitPath(file.path)[0] ? onDisk(folder, splitPath(file.path)[0].replace(/\/$/, "")) : folder, "terminal").catch(() => {}) },
          ...(uncommitted ? [{ label: "Discard changes…", disabled: writes.busy || file.status === "conflict", run: () => void client.discardPlan(site, [file.path])
            .then((plan) => plan[0] && setDiscarding(plan[0] as DiscardItem), (e) => client.reportError(errorText(e))) }] : []),
        ]} />
      )}
      {discarding && (
        <DiscardDialog item={discarding} close={() => setDiscarding(undefined)} discard={() => {
          // Closed first, so a trust question can follow.
          const item = discarding;
          setDiscarding(undefined);
          void writes.run(() => client.discardChanges(site, [item]), { word: "Discarding", done: "Changes discarded" });
        }} />
      )}
    </section>
  );
}

// What the branch hasn't pushed; gone once a push asked about an upstream in a repository with an origin.
function Unpushed({ changes, writes, besideCommit }: { changes: SiteChanges; writes: GitWrites; besideCommit: boolean }) {
  if (writes.noUpstream?.hasOrigin) return null;
  const { upstream, ahead, branch } = changes;
  const push = <Button size="small" variant={besideCommit ? "secondary" : "primary"} disabled={writes.busy} onClick={() => void writes.push(false)}>Push</Button>;
  if (upstream && ahead) return <p className="dk-unpushed">{plural(ahead, "commit")} not pushed to {upstream} {push}</p>;
  if (upstream && ahead === undefined) return <p className="dk-unpushed">Quenlo can't tell what {upstream} is missing until it's been fetched. {push}</p>;
  if (!upstream && !besideCommit && branch) return <p className="dk-unpushed">{branch} isn't on a remote yet. {push}</p>;
  return null;
}

function NoChanges({ changes, compare, domain, site, writes, reload }: { changes: SiteChanges; compare: Compare; domain: string; site: string; writes: GitWrites; reload: () => void }) {
  const client = useClient();
  const [first, setFirst] = useState(true);
  const [failed, setFailed] = useState<string>();
  const folder = useWyvel((s) => s.sites.find((x) => x.id === site)?.path) ?? "";
  const shownPath = useWyvel((s) => s.sites.find((x) => x.id === site)?.displayPath as string | undefined) ?? folder;
  const go = useGo();
  const branch = changes.branch;
  switch (changes.state) {
    case "clean":
      if (compare === "branch") {
        const b = branch ?? "HEAD";
        const baseName = changes.base?.name;
        return (
          <div className="dk-changes-empty">
            <h2>No commits of its own</h2>
            <p>{!baseName ? "There are no commits yet, so there's nothing to compare."
              : baseName === b || baseName === `origin/${b}` ? `${b} is the base branch, so it has nothing of its own. Choose another base, or switch to a feature branch.`
              : `No commits on ${b} since it left ${baseName}.`}</p>
          </div>
        );
      }
      return (
        <div className="dk-changes-empty">
          <h2>No changes</h2>
          <p>Everything in {domain} matches the last commit{branch ? ` on ${branch}` : ""}.</p>
          {changes.lastCommit && <p><span className="dk-mono">{changes.lastCommit.hash.slice(0, 7)} {changes.lastCommit.subject}</span> <span className="dk-muted">{commitAgo(changes.lastCommit.at)}</span></p>}
          <p className="dk-muted">New changes show up here as you save files.</p>
          <Unpushed changes={changes} writes={writes} besideCommit={false} />
          <WriteStatus site={site} writes={writes} primary />
        </div>
      );
    case "noRepo":
      return (
        <div className="dk-changes-empty">
          <h2>This site isn’t in a Git repository</h2>
          <p>Quenlo reads changes from Git. Set up Git runs git init in {shownPath || domain}.</p>
          <label><input type="checkbox" checked={first} onChange={(e) => setFirst(e.target.checked)} /> Make a first commit with every file</label>
          {failed && <p className="dk-write-problem" role="alert">{failed}</p>}
          <Button variant="primary" disabled={writes.busy} onClick={async () => {
            const why = await writes.run(() => client.setUpGit(site, first), { inline: true, word: "Setting up Git" });
            if (!why) return;
            const again = (await client.siteChanges(site).catch(() => undefined)) as SiteChanges | undefined;
            if (again && again.state !== "noRepo") client.reportError(why);
            else setFailed(why);
          }}>Set up Git</Button>
          <WriteStatus site={site} writes={writes} />
          <Button onClick={() => go(siteHref(site, "terminals"))}>Open a terminal</Button>
        </div>
      );
    case "noGit":
      return (
        <div className="dk-changes-empty"><h2>Git isn’t installed</h2>
          <p>Quenlo reads changes with Git and didn’t find it on this computer. Install it with your system’s package manager, then check again:</p>
          <p><code className="dk-mono selectable">{INSTALL_GIT}</code> <CopyButton text={INSTALL_GIT} /></p>
          <Button onClick={reload}>Check again</Button></div>
      );
    case "tooMany":
      return (
        <div className="dk-changes-empty">
          <h2>Too many changes to list</h2>
          <p>{compare === "branch" ? `${branch} changed more than 10,000 files since it left ${changes.base?.name}.` : `${domain} has more than 10,000 changed files.`}</p>
          <p>That usually means a folder that should be ignored isn’t in .gitignore.{changes.folders?.length ? " Most of them are in:" : ""}</p>
          {changes.folders?.length ? <ul className="dk-changes-folders">{changes.folders.map((f) => <li key={f.folder}><span className="dk-mono">{f.folder}</span> <span className="dk-muted">{plural(f.files, "file")}</span></li>)}</ul> : null}
          <p>Add those folders to .gitignore and the list comes back.</p>
          <span className="dk-changes-empty-actions">
            <Button disabled={!changes.repo && !folder} onClick={() => void client.openFile(changes.repo ?? folder, "editor").catch(() => {})}>Open in editor</Button>
            <Button onClick={reload}>Refresh</Button>
          </span>
        </div>
      );
    case "untrusted":
      {
        const command = `git config --global --add safe.directory ${/\s/.test(folder) ? `"${folder}"` : folder}`;
        return (
          <div className="dk-changes-empty">
            <h2>Git won’t read this folder</h2>
            <p>{shownPath || domain} belongs to another user account, so Git treats it as unsafe and refuses to read it. Quenlo doesn’t change that for you. If the folder is yours, run this in a terminal, then check again:</p>
            <p><code className="dk-mono selectable">{command}</code> <CopyButton text={command} /></p>
            <Button onClick={reload}>Check again</Button>
          </div>
        );
      }
    case "noBase":
      return (
        <div className="dk-changes-empty"><h2>No base branch</h2><p>Quenlo couldn't find a base branch: there's no origin/HEAD, main or master. Choose the branch this one started from.</p>
          <BaseMenu site={site} primary changed={reload} /></div>
      );
    default:
      return null;
  }
}

export function SiteChangesPage({ site }: { site: string }) {
  const [box, width] = useWidth<HTMLDivElement>();
  const client = useClient();
  const domain = useWyvel((s) => s.sites.find((x) => x.id === site)?.domain ?? site);
  const [compare, setCompare] = useState<Compare>(() => (read(compareKey(site)) === "branch" ? "branch" : "uncommitted"));
  const [split, setSplit] = useState(() => read(VIEW_KEY) === "split");
  const [hideSpace, setHideSpace] = useState(false);
  const [filter, setFilter] = useState("");
  const [picked, setPicked] = useState<string>();
  const [drawn, setDrawn] = useState(PAGE);
  const [explaining, setExplaining] = useState<ExplainAsk>();
  const { changes: raw, error, reload, take } = useSiteChanges(site, true, compare);
  const writes = useGitWrites(client, site, take, () => void reload(true));
  const changes = raw as SiteChanges | undefined;
  const { comments, error: commentsError, reload: reloadComments } = useChangeComments(site);
  const [showResolved, setShowResolved] = useState(false);
  const commentDays = useWyvel((s) => (s as { aiSettings?: { commentDays?: number } }).aiSettings?.commentDays ?? 30);
  const go = useGo();
  const pullsOn = usePullRequestsOn();
  const [refreshes, setRefreshes] = useState(0);
  const toCopy = copyable(comments).length;
  useEffect(() => { setFilter(""); setPicked(undefined); setDrawn(PAGE); setExplaining(undefined); setShowResolved(false); }, [site, compare]);

  const pick = (c: Compare) => { setCompare(c); write(compareKey(site), c); };
  const layout = (s: boolean) => { setSplit(s); write(VIEW_KEY, s ? "split" : "unified"); };
  const files = changes?.state === "changes" ? changes.files ?? [] : [];
  const q = filter.trim().toLowerCase();
  const listed = q ? files.filter((f) => f.path.toLowerCase().includes(q)) : files;
  const uncommitted = compare === "uncommitted";
  const staged = files.some((f) => f.staged !== "no");
  const showPicker = changes && !["noGit", "noRepo", "untrusted"].includes(changes.state);

  return (
    <CommentDraftsProvider>
    <div ref={box} className="dk-changes">
      <header className="dk-changes-head">
        {changes?.branch && <span className="dk-mono">{changes.branch}</span>}
        {compare === "branch" && changes?.base && <span>Against {changes.base.name} {plural(changes.base.ahead, "commit")}</span>}
        {compare === "branch" && changes?.base && <BaseMenu site={site} current={changes.base.name} changed={() => void reload(true)} />}
        {changes?.state === "changes" && <span>+{changes.added ?? 0} −{changes.removed ?? 0} in {plural(files.length, "file")}</span>}
      </header>
      <div className="dk-changes-tools">
        {(showPicker || compare === "branch") && (
          <span className="dk-seg" role="group" aria-label="Compare">
            <button type="button" aria-pressed={uncommitted} onClick={() => pick("uncommitted")}>Uncommitted</button>
            <button type="button" aria-pressed={!uncommitted} onClick={() => pick("branch")}>This branch</button>
          </span>
        )}
        {uncommitted && files.some((f) => f.status !== "conflict" && f.staged !== "yes") && (
          <Button size="small" disabled={writes.busy} onClick={() => void writes.run(() => client.stageChanges(site, { all: true }), { word: "Staging" })}>Stage all</Button>
        )}
        {uncommitted && staged && (
          <Button size="small" disabled={writes.busy} onClick={() => void writes.run(() => client.unstageChanges(site, { all: true }), { word: "Unstaging" })}>Unstage all</Button>
        )}
        {files.length > 0 && (
          <>
            <span className="dk-seg" role="group" aria-label="Layout">
              <button type="button" aria-pressed={!split} onClick={() => layout(false)}>Unified</button>
              <button type="button" aria-pressed={split} onClick={() => layout(true)}>Split</button>
            </span>
            <Switch checked={hideSpace} label="Hide whitespace" onChange={setHideSpace} />
          </>
        )}
        {uncommitted && comments.some((c) => c.state === "resolved") && <Switch checked={showResolved} label="Show resolved" onChange={setShowResolved} />}
        {uncommitted && (toCopy ? <CopyButton words="Copy for agent" copiedNote="Copied" text={() => agentText(comments, domain, site)} />
          : <Button size="small" icon="copy" disabled title="No open comments to copy">Copy for agent</Button>)}
        {files.length > 0 && <CopyButton words="Copy patch" copiedWords="Copied patch" copiedNote="Copied patch" text={() => client.siteChangesPatch(site, compare === "branch" ? "branch" : undefined)}
          failure={(e) => { const why = errorText(e); return partialClone(why) ? why : `Couldn't copy the patch: ${why.replace(/\.$/, "")}. Try again, or copy one file's patch from its menu.`; }} />}
        {files.length > 0 && <Button size="small" icon="chat" onClick={() => go(askHref(site, compare))}>Ask in chat</Button>}
        <Button size="small" icon="restart" label="Refresh (changes also update by themselves)" onClick={() => { void reload(true); if (compare === "branch") setRefreshes((n) => n + 1); }} />
      </div>
      {compare === "branch" && changes?.branch && <PullRequestCard key={`${site}|${changes.branch}|${pullsOn}`} site={site} refreshes={refreshes} />}
      {error && (
        <p className="dk-changes-failed" role="alert">{readFailure(error)} <Button size="small" onClick={() => void reload(true)}>Try again</Button></p>
      )}
      {uncommitted && commentsError && (files.length > 0 || comments.length > 0) && (
        <p className="dk-changes-failed" role="alert">Couldn't read the comments: {commentsError} <Button size="small" onClick={reloadComments}>Try again</Button></p>
      )}
      {!changes && !error && <p className="dk-muted">Reading changes…</p>}
      {changes?.note && <p className="dk-note">{changes.note}</p>}
      {changes?.base?.replaced && <p className="dk-note">{changes.base.replaced} isn't there any more, so this compares against {changes.base.name}.</p>}
      {changes && changes.state !== "changes" && <NoChanges changes={changes} compare={compare} domain={domain} site={site} writes={writes} reload={() => void reload(true)} />}
      {changes?.state === "changes" && (
        <div className={`dk-changes-main${width && width < ONE_COLUMN_PX ? " narrow" : ""}`}>
          <nav className="dk-changes-list" aria-label="Changed files">
            {uncommitted && <CommitBox site={site} staged={staged} writes={writes}><Unpushed changes={changes} writes={writes} besideCommit /></CommitBox>}
            {changes.repo && <p className="dk-note">{domain} is the {changes.prefix} folder of a larger repository at {changes.repo}. Only changes inside {changes.prefix} are listed.</p>}
            <input type="search" className="dk-field" aria-label="Filter files" placeholder="Filter files" value={filter} onChange={(e) => setFilter(e.target.value)} />
            {q && listed.length === 0 && <p className="dk-muted">No changed file matches “{filter.trim()}”.</p>}
            {folderRuns(listed).map((run, i) => (
              <div key={i} className="dk-changes-group">
                {run.folder && <h3 className="dk-changes-folder dk-mono">{run.folder}</h3>}
                <ul>
                  {run.files.map((f) => (
                    <li key={f.path}>
                      <button type="button" className={`dk-changes-file${picked === f.path ? " picked" : ""}`} title={`${statusWord[f.status]}: ${f.path}`}
                        onClick={() => {
                          setPicked(f.path);
                          const at = files.indexOf(f);
                          if (at >= drawn) setDrawn(Math.ceil((at + 1) / PAGE) * PAGE);
                        }}>
                        <span className={`dk-letter dk-letter-${f.status}`}>{statusLetter[f.status]}</span>
                        <span className="dk-changes-name">{splitPath(f.path)[1]}</span>
                        <span className="dk-changes-short">
                          {f.binary ? "bin" : <>{f.added !== undefined && `+${f.added}`} {f.removed !== undefined && `−${f.removed}`}</>}
                        </span>
                      </button>
                    </li>
                  ))}
                </ul>
              </div>
            ))}
            <p className="dk-muted dk-changes-foot">
              {uncommitted ? "Changes since the last commit, staged or not. The list updates as files change." : "Uncommitted changes aren't in this view."}
            </p>
          </nav>
          <div className="dk-changes-cards">
            {files.slice(0, drawn).map((f) => (
              <FileCard key={`${compare}:${f.path}`} site={site} file={f} compare={compare} split={split} hideSpace={hideSpace} showResolved={showResolved} writes={writes} picked={picked === f.path}
                explaining={uncommitted && explaining?.path === f.path ? explaining : undefined} explain={setExplaining} comments={comments} reloadComments={reloadComments} />
            ))}
            {files.length > drawn && (
              <Button onClick={() => setDrawn(drawn + PAGE)}>Show {Math.min(PAGE, files.length - drawn)} more files</Button>
            )}
            {uncommitted && <UnchangedFileComments site={site} comments={comments} files={files.map((f) => f.path)} resolved={showResolved} reload={reloadComments} />}
          </div>
        </div>
      )}
      {uncommitted && changes?.state === "clean" && <UnchangedFileComments site={site} comments={comments} files={[]} resolved={showResolved} reload={reloadComments} />}
      {uncommitted && (changes?.state === "changes" || changes?.state === "clean") && <p className="dk-muted dk-changes-kept">Resolved comments are deleted after {keepLabel(commentDays)}.</p>}
      <ChangesTrustDialog question={writes.question} />
    </div>
    </CommentDraftsProvider>
  );
}
