// A site's first page: who it is and how to open it, its last hour, what needs a look, its latest
// requests, the services its .env uses, its open tasks and what was just caught from it.
import { useEffect, useState } from "react";
import { ONE_COLUMN_PX, useWidth } from "../../controls/useWidth";
import { useFrameBatch } from "../../client/hooks";
import { errorText } from "../../client/core";
import { ShareWire } from "../../controls/SiteControls";
import { keptStatus, type Proc } from "./processes";
import { useClient, useWyvel } from "../../client/react";
import type { Site } from "../../client/state";
import { Button } from "../../controls/Button";
import { Lamp } from "../../controls/Lamp";
import { CountUp } from "../../controls/charts/CountUp";
import { Sparkline } from "../../controls/charts/Sparkline";
import { StatTiles } from "../../controls/StatTiles";
import { Checkbox, Switch } from "../../controls/Toggles";
import { Waiting } from "../../controls/Waiting";
import { portSilent, siteLamp } from "../../controls/sites";
import { CreateDatabaseDialog } from "../services/CreateDatabaseDialog";
import type { UseRow } from "../services/createDatabase";
import { columnValue } from "../sites/siteList";
import { needsTrust, projectFileName, projectSummary, waitingProcesses, type ProjectView } from "./project";
import { useProjectView, useTrustReview } from "./projectReview";
import { agoWords, caughtLine, caughtMail, medianFoot, ms, overviewTasks, useOverviewRead, type CaughtMail, type DumpRow, type OverviewCheck, type SiteStats } from "./overviewData";
import { ago, clock } from "../../client/format";
import { useNotifications } from "../../shell/Bell";
import { NotificationRow } from "../../shell/BellPanel";
import { OPEN_NOTIFICATIONS } from "../../shell/notifications";
import { runNotificationAction } from "../../shell/notificationActions";
import { isSiteMail } from "../../shell/siteScope";
import { siteHref, tasksHref } from "../../place";
import { goMain, useGo } from "../../placeHooks";
import { CLAIM_TICK_MS, workingAgent, type PlacedTask } from "../tasks/taskModel";
import { setTaskDone } from "../tasks/taskChanges";
import { useTasks } from "../tasks/useTasks";

const n = (v: number | undefined) => (v ?? 0).toLocaleString("en-US");
export const NUMBERS_UNREAD = "Quenlo couldn't read this site's numbers. They come back on their own; Requests, Dumps and Logs still have everything.";

// A tile's chart in words: twelve five-minute steps, oldest first.
const sparkWords = (what: string, values: number[], format: (v: number) => string = n) =>
  `${what}, five minutes a step over the last hour: ${values.map((v) => format(v)).join(", ") || "none yet"}`;

function tiles(site: string, raw: SiteStats) {
  const s: SiteStats = { ...raw, requests5m: raw.requests5m ?? [], errors5m: raw.errors5m ?? [], p955m: raw.p955m ?? [], slow5m: raw.slow5m ?? [] };
  return [
    { key: "requests", label: "Requests in the last hour", value: <CountUp value={s.requestsHour ?? 0} format={n} />, foot: `${n(s.perMinuteNow)} in the last minute`,
      chart: <Sparkline values={s.requests5m} height={32} label={sparkWords("Requests", s.requests5m)} />, href: siteHref(site, "requests") },
    { key: "errors", label: "Server errors", value: <CountUp value={s.errorsHour ?? 0} format={n} />, bad: s.errorsHour > 0,
      foot: s.lastErrorMs ? (ago(s.lastErrorMs) === "now" ? "Last one just now" : `Last one ${ago(s.lastErrorMs)} ago`) : "None in the last hour",
      chart: <Sparkline values={s.errors5m} tone="errors" height={32} label={sparkWords("Server errors", s.errors5m)} />, href: siteHref(site, "requests", { status: "5" }) },
    { key: "slow", label: "Slowest 5% of pages", value: s.p95Ms === undefined ? "None yet" : <CountUp value={s.p95Ms} format={ms} />, bad: (s.p95Ms ?? 0) >= 1000,
      foot: medianFoot(s.medianMs), chart: <Sparkline values={s.p955m} tone="slow" height={32} label={sparkWords("Slowest 5% of pages", s.p955m, ms)} />, href: siteHref(site, "requests") },
    { key: "queries", label: "Slow queries", value: <CountUp value={s.slowQueriesHour ?? 0} format={n} />,
      foot: s.slowest ? `Slowest ${ms(s.slowest.ms)} on ${s.slowest.path}` : "None of 100 ms or more",
      chart: <Sparkline values={s.slow5m} tone="slow" height={32} label={sparkWords("Slow queries", s.slow5m)} />, href: siteHref(site, "dumps", { tab: "queries" }) },
  ];
}

// Trust is granted only where the user sees what the folder runs, so those checks open the dialog.
const TRUST_CHECKS = ["projectTrust", "projectChanged"];

export function NeedsALook({ site, checks, after, review }: { site: string; checks: OverviewCheck[]; after: () => void; review?: (then: (lines: string[]) => void) => void }) {
  const client = useClient();
  const go = useGo();
  const { items, store } = useNotifications();
  const unread = items.filter((x) => !x.read && x.site === site);
  const [busy, setBusy] = useState<string | null>(null);
  const [output, setOutput] = useState<{ text: string; failed: boolean } | null>(null);
  const count = unread.length + checks.length;
  return (
    <section className="dk-card" aria-labelledby="needs-title">
      <div className="dk-proc-head">
        <h2 id="needs-title" className="dk-title-sm">Needs a look{count > 0 && <span className="dk-count">{count}</span>}</h2>
        <Button size="small" variant="quiet" tone="link" onClick={() => window.dispatchEvent(new Event(OPEN_NOTIFICATIONS))}>Notifications</Button>
      </div>
      {unread.map((x) => (
        <NotificationRow key={x.id} n={x} flat onDismiss={() => store.dismiss(x.id)}
          onAct={(i) => { store.markRead({ ids: [x.id] }); void runNotificationAction(client, x.actions[i], x, go).catch(() => {}); }} />
      ))}
      {count === 0 ? <p className="dk-muted">Nothing needs a look.</p> : checks.length > 0 && (
        <ul className="dk-checks">
          {checks.map((c, i) => {
            const key = `${c.id}/${c.about?.key ?? i}`;
            return (
              <li key={key}>
                <span className="dk-check-mark" aria-hidden="true">!</span>
                <span className="dk-check-text">{c.text}</span>
                {c.fix && (
                  <Button size="small" disabled={busy !== null} onClick={async () => {
                    if (review && TRUST_CHECKS.includes(c.id))
                      return review((lines) => { setOutput({ text: lines.join("\n") || "Done.", failed: false }); after(); });
                    setBusy(key);
                    try {
                      const out = await client.fixCheck(site, c.id, c.about?.key);
                      setOutput({ text: out || "Done.", failed: false });
                    } catch (e) {
                      setOutput({ text: errorText(e), failed: true });
                    }
                    setBusy(null);
                    after();
                  }}>{busy === key ? "Fixing…" : c.fix}</Button>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {output && <pre className={`dk-command selectable${output.failed ? " dk-fault" : ""}`}>{output.text}</pre>}
    </section>
  );
}

const uptime = (s: number): string => (s < 60 ? `${Math.round(s)} s` : s < 3600 ? `${Math.floor(s / 60)} min` : s < 86_400 ? `${Math.floor(s / 3600)} h ${Math.floor((s % 3600) / 60)} min` : `${Math.floor(s / 86_400)} days`);

function ProcessesCard({ site, figures, project, review }: {
  site: Site; figures: Record<string, { uptimeS?: number; memoryBytes?: number }>; project: ProjectView | null; review: (then: (lines: string[]) => void) => void;
}) {
  const client = useClient();
  const kept = ((site.processes ?? []) as Proc[]).filter((p) => !p.once);
  const waiting = waitingProcesses(site, project ?? undefined).filter((p) => !p.once);
  const running = kept.filter((p) => p.state === "running" || p.state === "starting").length;
  return (
    <section className="dk-card" aria-labelledby="procs-title">
      <div className="dk-proc-head">
        <h2 id="procs-title" className="dk-title-sm">Processes{kept.length > 0 && <span className="dk-count">{running} of {kept.length} running</span>}</h2>
        <a href={`#${siteHref(site.id, "processes")}`}>All processes</a>
      </div>
      {kept.length + waiting.length === 0 ? <p className="dk-muted">{site.kind === "port" ? "Nothing runs alongside this site. Add a command on Processes and Quenlo keeps it running."
        : "Nothing runs alongside this site. Add a queue worker, scheduler or watcher on Processes."}</p> : (
        <ul className="dk-checks">
          {kept.map((p) => {
            const f = figures[p.id] ?? {};
            return (
              <li key={p.id}>
                <Lamp tone={p.state === "running" ? "running" : p.state === "starting" ? "starting" : p.state === "failed" ? "failed" : "stopped"} />
                <span className="dk-check-text"><span className="dk-strong">{p.name}</span> <span className="dk-muted">{keptStatus(p)}</span></span>
                <span className="dk-muted tnum">{[f.uptimeS !== undefined && uptime(f.uptimeS), f.memoryBytes !== undefined && `${Math.max(1, Math.round(f.memoryBytes / 1_000_000))} MB`].filter(Boolean).join(" · ")}</span>
              </li>
            );
          })}
          {waiting.map((p) => (
            <li key={`waiting-${p.id}`}>
              <Lamp tone="stopped" />
              <span className="dk-check-text"><span className="dk-strong">{p.name}</span> <span className="dk-muted">Waits for trust</span></span>
              <Button size="small" onClick={() => review((lines) => lines.length && client.reportNotice(lines.join("\n")))}>Review</Button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

// What the project files ask for that isn't in effect yet, until applied or put off.
function ProjectOffer({ site, project, review, after }: { site: Site; project: ProjectView; review: (then: (lines: string[]) => void) => void; after: () => void }) {
  const client = useClient();
  const summary = projectSummary(site, project);
  const viaDialog = needsTrust(project) && project.trust !== "trusted";
  return (
    <section className="dk-note dk-row-gap" aria-label="Project file">
      <span><span className="dk-strong">{site.domain} has {projectFileName(project)}.</span>{summary && <span className="dk-muted"> {summary}</span>}</span>
      <Button size="small" variant="primary" onClick={() => (viaDialog
        ? review((lines) => { if (lines.length) client.reportNotice(lines.join("\n")); after(); })
        : goMain(siteHref(site.id, "settings")))}>Review</Button>
      <Button size="small" variant="quiet" onClick={() => void client.dismissProject(site.id).catch(() => {})}>Not now</Button>
    </section>
  );
}

// A site's latest records as a list route gives them, then each live event of `type` for the site in
// front, batched per frame, keeping `keep`; a failed read gives none.
function useLatest<T>(site: string, type: string, keep: number, read: (site: string, limit: number) => Promise<unknown>): T[] {
  const client = useClient();
  const [rows, setRows] = useState<T[]>([]);
  const { push } = useFrameBatch<T>((items) => setRows((r) => [...items.reverse(), ...r].slice(0, keep)));
  useEffect(() => {
    let live = true;
    setRows([]);
    read(site, keep).then((a) => live && Array.isArray(a) && setRows((r) => [...r, ...(a as T[])].slice(0, keep)), () => {});
    const off = client.onEvent((e) => e.type === type && e.site === site && push(e as unknown as T));
    return () => { live = false; off(); };
    // `read` is one of the client's operations, fixed for the client.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [client, site, type, keep, push]);
  return rows;
}

interface RequestRow { id: number; site?: string; method: string; uri: string; status: number; durationMs: number }
const RECENT = 5;

function RecentRequests({ site }: { site: Site }) {
  const client = useClient();
  const rows = useLatest<RequestRow>(site.id, "request", RECENT, client.requests);
  return (
    <section className="dk-card" aria-labelledby="recent-title">
      <div className="dk-proc-head"><h2 id="recent-title" className="dk-title-sm">Recent requests</h2><a href={`#${siteHref(site.id, "requests")}`}>All requests</a></div>
      {rows.length === 0 ? <p className="dk-muted">Requests to {site.domain} show here as they happen.</p> : (
        <ul className="dk-checks dk-recent">
          {rows.map((r) => (
            <li key={r.id}>
              <span className="dk-mono dk-strong">{r.method}</span>
              <span className="dk-mono dk-check-text" title={r.uri}>{r.uri}</span>
              <span className={`dk-mono tnum${r.status >= 500 ? " dk-fault" : ""}`}>{r.status}</span>
              <span className="dk-muted tnum">{ms(r.durationMs)}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

const USE_TONES: Record<UseRow["lamp"], "running" | "stopped" | "failed" | "starting"> = { on: "running", off: "stopped", fail: "failed", start: "starting" };

// The services the site's .env points at.
function UsesCard({ site, uses, after }: { site: Site; uses: UseRow[]; after: () => void }) {
  const client = useClient();
  const [creating, setCreating] = useState(false);
  const services = useWyvel((s) => s.services) as { id: string; clientUrl?: string }[];
  const app = useWyvel((s) => s.preferences.database);
  const act = (u: UseRow) => {
    if (u.action === "mail") return goMain(siteHref(site.id, "mail"));
    if (u.action === "start" && u.serviceId) return void client.setServiceRunning(u.serviceId, true).catch(() => {});
    const address = u.action === "open" ? services.find((x) => x.id === u.serviceId)?.clientUrl : undefined;
    if (address && app) return void client.openInApp(address, app);
    goMain("/services");
  };
  return (
    <section className="dk-card" aria-labelledby="uses-title">
      <div className="dk-proc-head"><h2 id="uses-title" className="dk-title-sm">Uses<span className="dk-count">From .env</span></h2>
        <Button size="small" variant="quiet" tone="link" onClick={() => setCreating(true)}>Create database</Button></div>
      {uses.length === 0 ? <p className="dk-muted">Nothing in .env points at one of Quenlo's services.</p> : (
        <ul className="dk-checks">
          {uses.map((u) => (
            <li key={u.name}>
              <Lamp tone={USE_TONES[u.lamp] ?? "stopped"} />
              <span className="dk-check-text"><span className="dk-strong">{u.name}</span><br /><span className="dk-muted">{u.detail}</span></span>
              {u.action && <Button size="small" onClick={() => act(u)}>{u.action === "open" ? "Open" : u.action === "start" ? "Start" : "Mail"}</Button>}
            </li>
          ))}
        </ul>
      )}
      {creating && <CreateDatabaseDialog site={site} uses={uses} onClose={() => setCreating(false)} onEnvWritten={after} />}
    </section>
  );
}

const CAUGHT_KEPT = 50;
const SHOWN_TASKS = 3;

// Claims run out on the clock, so the card looks at them again every so often.
function useClaimClock(): number {
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), CLAIM_TICK_MS);
    return () => clearInterval(t);
  }, []);
  return now;
}

function TaskState({ task, agents, now }: { task: PlacedTask; agents: boolean; now: number }) {
  if (task.blocked) return <span className="dk-task-state" title={task.blocked.reason}><Lamp tone="failed" announce={false} /> Blocked</span>;
  if (task.status === "review") return <span className="dk-task-state">Needs review</span>;
  const agent = agents ? workingAgent(task, now) : undefined;
  if (!agent) return null;
  return <span className="dk-task-state" title={task.claimedUntilMs !== undefined ? `Claimed until ${clock(task.claimedUntilMs)}` : undefined}><Lamp tone="starting" announce={false} /> {agent}</span>;
}

function TasksCard({ site }: { site: Site }) {
  const client = useClient();
  const { lists, tasks } = useTasks(site);
  const now = useClaimClock();
  const open = overviewTasks(tasks);
  const agents = lists?.[0]?.agents ?? false;
  return (
    <section className="dk-card" aria-labelledby="tasks-title">
      <div className="dk-proc-head"><h2 id="tasks-title" className="dk-title-sm">Tasks{open.length > 0 && <span className="dk-count">{open.length} open</span>}</h2>
        <a href={`#${tasksHref(site.id)}`}>All tasks</a></div>
      {open.length === 0 ? <p className="dk-muted">No open tasks. Write down what this site needs next on Tasks.</p> : (
        <ul className="dk-checks">
          {open.slice(0, SHOWN_TASKS).map((t) => (
            <li key={t.id}>
              <Checkbox checked={false} label={`Done: ${t.title}`} onChange={() => void setTaskDone(client, t, true)} />
              <span className="dk-check-text">{t.title}</span>
              <TaskState task={t} agents={agents} now={now} />
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

type Caught = { key: string; atMs: number; title: string; detail: string; href: string };

function JustCaught({ site }: { site: Site }) {
  const client = useClient();
  const rows = useLatest<DumpRow>(site.id, "dump", CAUGHT_KEPT, client.dumps);
  const mail = useWyvel((s) => s.mail) as unknown as (CaughtMail & { inbox?: string; from?: string })[];
  const dumps: Caught[] = rows.filter((d) => d.kind === "dump" || d.kind === "dd" || d.slow).map((d) => ({
    key: `dump-${d.id}`, atMs: d.atMs, ...caughtLine(d), href: siteHref(site.id, "dumps", d.kind === "query" ? { tab: "queries" } : undefined),
  }));
  const mails: Caught[] = mail.filter((m) => isSiteMail(m, site)).map((m) => ({ key: `mail-${m.id}`, ...caughtMail(m), href: siteHref(site.id, "mail") }));
  const shown = [...dumps, ...mails].sort((a, b) => b.atMs - a.atMs).slice(0, 3);
  return (
    <section className="dk-card" aria-labelledby="caught-title">
      <div className="dk-proc-head"><h2 id="caught-title" className="dk-title-sm">Just caught</h2><a href={`#${siteHref(site.id, "dumps")}`}>Dumps</a></div>
      {shown.length === 0 ? <p className="dk-muted">Mail, dumps and slow queries from {site.domain} show here.</p> : (
        <ul className="dk-checks">
          {shown.map((c) => (
            <li key={c.key}>
              <a className="dk-check-text" href={`#${c.href}`}>
                <span className="dk-mono dk-strong">{c.title}</span><br /><span className="dk-muted dk-mono">{c.detail}</span>
              </a>
              {c.atMs > 0 && <span className="dk-muted tnum">{agoWords(c.atMs)}</span>}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

const sourceWords = (source?: string): string => (!source ? "" : source === "pinned" ? ", picked for this site" : source === "default" ? ", Quenlo's default" : `, from ${source}`);

function ProjectCard({ site, project, git }: { site: Site; project: Record<string, unknown>; git?: { branch: string; changed: number } }) {
  const rows: [string, string][] = [];
  const p = project as { framework?: string; frameworkVersion?: string; php?: string; phpSource?: string; servedBy?: string; node?: string; nodeSource?: string; composer?: string; certRenewsMs?: number; xdebug?: boolean };
  if (site.kind === "port" && site.proxyTo) rows.push(["Port", String(site.proxyTo)]);
  else if (p.framework) rows.push(["Framework", [p.framework, p.frameworkVersion].filter(Boolean).join(" ")]);
  if (p.php) rows.push(["PHP", `${p.php}${sourceWords(p.phpSource)}, served by ${p.servedBy ?? site.server ?? ""}`]);
  else if (site.runtime) rows.push([site.runtime.name, `${site.runtime.version}, served by ${p.servedBy ?? site.server ?? ""}`]);
  if (p.node) rows.push(["Node", `${p.node}${sourceWords(p.nodeSource)}`]);
  if (p.composer) rows.push(["Composer", p.composer]);
  if (git) rows.push(["Git", `${git.branch}, ${git.changed === 0 ? "no changes" : git.changed === 1 ? "1 changed file" : `${n(git.changed)} changed files`}`]);
  rows.push(["HTTPS", site.secure && p.certRenewsMs ? `Certificate renews on ${new Date(p.certRenewsMs).toLocaleDateString("en-US", { month: "short", day: "numeric", year: "numeric" })}` : site.secure ? "On" : "Off"]);
  if (p.xdebug !== undefined && (p.php || site.kind === "php")) rows.push(["Xdebug", p.xdebug ? "On" : "Off"]);
  return (
    <section className="dk-card" aria-labelledby="project-title">
      <div className="dk-proc-head"><h2 id="project-title" className="dk-title-sm">Project</h2><a href={`#${siteHref(site.id, "settings")}`}>Site settings</a></div>
      <dl className="dk-facts">{rows.flatMap(([k, v]) => [<dt key={`${k}-t`}>{k}</dt>, <dd key={`${k}-d`}>{v}</dd>])}</dl>
    </section>
  );
}

function Identity({ site, git }: { site: Site; git?: { branch: string; changed: number } }) {
  const client = useClient();
  const silent = portSilent(site);
  const status = silent ? site.error : columnValue(site, "status");
  const path = site.path ?? "";
  return (
    <section className="dk-identity" aria-label="The site">
      <div className="dk-identity-head">
        <Lamp tone={siteLamp(site)} size={10} />
        <span className="dk-mono dk-title-sm">{site.domain}</span>
        <span className="dk-muted">{status}</span>
      </div>
      <div className="dk-muted dk-row-gap">
        <span className="dk-mono">{[...((site.aliases as string[] | undefined) ?? []).filter((a) => a !== site.domain), (site.displayPath as string | undefined) ?? path].join(" · ")}</span>
        {git && <span>{git.branch} · {git.changed === 0 ? "No changes" : <a href={`#${siteHref(site.id, "changes")}`}>{git.changed === 1 ? "1 changed file" : `${n(git.changed)} changed files`}</a>}</span>}
      </div>
      {site.state === "failed" && site.error && <p role="alert" className="dk-fault">{site.error}</p>}
      <div className="dk-row-gap">
        <Button icon="open" disabled={!site.url} onClick={() => site.url && void client.openUrl(site.url)}>Open</Button>
        <Button icon="editor" onClick={() => void client.openFolder(path, "editor")}>Editor</Button>
        <Button icon="terminal" onClick={() => goMain(siteHref(site.id, "terminals"))}>Terminal</Button>
        <Button icon="folder" onClick={() => void client.openFolder(path, "finder")}>Files</Button>
        <Switch checked={!!site.secure} label="HTTPS" onChange={(on) => void client.setSecure(site.id, on).catch(() => {})} />
        {!silent && (site.state === "stopped" ? <Button icon="start" onClick={() => void client.startSite(site.id).catch(() => {})}>Start</Button>
          : site.state === "failed" ? <Button icon="restart" onClick={() => void client.startSite(site.id).catch(() => {})}>Restart</Button>
          : <Button icon="stop" onClick={() => void client.stopSite(site.id).catch(() => {})}>Stop</Button>)}
      </div>
      {site.share ? <ShareWire share={site.share} domain={site.domain} disabled={site.state !== "running"} onShare={() => void client.shareSite(site.id).catch(() => {})} onStop={() => void client.stopSharing(site.id).catch(() => {})} />
        : <p className="dk-muted dk-row-gap">{site.state === "running" ? <>Not shared. Sharing gives it a public HTTPS address through Cloudflare.<Button size="small" icon="share" onClick={() => void client.shareSite(site.id).catch(() => {})}>Share</Button></>
          : silent ? `${site.error}. Start the app on that port to share it.` : "Start the site to share it."}</p>}
    </section>
  );
}

export function SiteOverviewPage({ site }: { site: Site }) {
  const [box, width] = useWidth<HTMLDivElement>();
  const { read, again } = useOverviewRead(site.id);
  const project = useProjectView(site);
  const { review, dialog } = useTrustReview(site, project);
  return (
    <div ref={box} className="dk-overview">
      <Identity site={site} git={read.state === "read" ? read.overview.git : undefined} />
      {project?.offer && <ProjectOffer site={site} project={project} review={review} after={again} />}
      <div aria-label="The last hour" role="region">
        {read.state === "waiting" ? <Waiting /> : read.state === "failed" ? <p className="dk-note">{NUMBERS_UNREAD}</p>
          : <StatTiles label="The last hour" tiles={tiles(site.id, read.overview.stats)} />}
      </div>
      <div className={`dk-overview-columns${width && width < ONE_COLUMN_PX ? " narrow" : ""}`}>
        <div className="dk-overview-column">
          {read.state === "read" && <NeedsALook site={site.id} checks={read.overview.checks ?? []} after={again} review={project ? review : undefined} />}
          <ProcessesCard site={site} project={project} review={review}
            figures={read.state === "read" ? ((read.overview as { processes?: Record<string, { uptimeS?: number; memoryBytes?: number }> }).processes ?? {}) : {}} />
          <RecentRequests site={site} />
        </div>
        <div className="dk-overview-column">
          {read.state === "read" && read.overview.project && <ProjectCard site={site} project={read.overview.project} git={read.overview.git} />}
          {read.state === "read" && (site.kind !== "port" || read.overview.envFile) && <UsesCard site={site} uses={((read.overview as { uses?: UseRow[] }).uses ?? [])} after={again} />}
          <TasksCard site={site} />
          <JustCaught site={site} />
        </div>
      </div>
      {dialog}
    </div>
  );
}
