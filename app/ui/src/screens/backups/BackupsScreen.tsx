// The Backups screen: the daily schedule, what ran and when, and each database service's databases
// with their backup files to restore, show or delete.
import { useEffect, useRef, useState } from "react";
import { Icon } from "@quenlo/icons";
import { errorText } from "../../client/core";
import { useClient, useWyvel } from "../../client/react";
import { Button } from "../../controls/Button";
import { JobSteps } from "../../controls/JobSteps";
import { Lamp } from "../../controls/Lamp";
import { Menu } from "../../controls/Menu";
import { Switch } from "../../controls/Toggles";
import { Waiting } from "../../controls/Waiting";
import { useGo } from "../../placeHooks";
import { isMac, platform } from "../../platform";
import { ScreenFrame } from "../ScreenFrame";
import { NO_FILTERS, databaseCount, failedDatabase, filterServices, isFiltering, type Backup, type BackupDatabase, type BackupFilters, type BackupJob, type BackupService, type BackupsView } from "./backupFilters";
import { REASON, sizeText, whenInSentence, whenText, type BackupReason } from "./backupFormat";
import { RestoreDialog } from "./RestoreDialog";
import "./backups.css";

// Linux reads like Windows here, with its own word for the file manager.
const showIn = isMac ? "Show in Finder" : platform === "windows" ? "Show in Explorer" : "Show in Files";
const CLIENTS: Record<string, string> = { mysql: "mysql", mariadb: "mariadb", postgres: "psql" };
const plainError = (e: unknown) => errorText(e).replace(/^Error: /, "");

export function BackupsScreen() {
  const client = useClient();
  const [view, setView] = useState<BackupsView | null>(null);
  const [readError, setReadError] = useState("");
  const [filters, setFilters] = useState<BackupFilters>(NO_FILTERS);
  const [restore, setRestore] = useState<Backup | null>(null);
  const seq = useRef(0);
  // Read on opening and after every read of the shared state, even one that changed nothing in it.
  useEffect(() => {
    const read = () => {
      const mine = ++seq.current;
      client.backups().then((v) => {
        if (seq.current !== mine) return;
        setView(v as BackupsView);
        setReadError("");
      }, (e) => seq.current === mine && setReadError(plainError(e)));
    };
    read();
    return client.subscribe(read);
  }, [client]);
  const running = view?.jobs.some((j) => j.kind === "backup" && j.state === "running") ?? false;
  const backUp = (service?: string, database?: string) => void client.runBackups(service, database).catch((e) => client.reportError(plainError(e)));
  return (
    <ScreenFrame name="backups" title="Backups" actions={
      <Button variant="primary" icon="backups" disabled={!view || running} onClick={() => backUp()}>{running ? "Backing up…" : "Back up now"}</Button>
    }>
      <p className="dk-muted">MySQL, MariaDB, PostgreSQL and MongoDB databases, one file per database.</p>
      {!view ? (readError ? <p className="dk-note dk-error" role="alert">Couldn't read the backups: {readError}. Quenlo tries again with the next change.</p> : <Waiting />) : (
        <div className="dk-backups">
          <SettingsStrip view={view} />
          <StatusLine view={view} />
          <Services view={view} filters={filters} setFilters={setFilters} onBackUp={backUp} onRestore={setRestore} />
        </div>
      )}
      {restore && view && (
        <RestoreDialog key={restore.id} backup={restore} service={view.services.find((s) => s.id === restore.service)!} jobs={view.jobs} onClose={() => setRestore(null)} />
      )}
    </ScreenFrame>
  );
}

function SettingsStrip({ view }: { view: BackupsView }) {
  const client = useClient();
  const s = view.settings;
  const [time, setTime] = useState(s.time);
  const [days, setDays] = useState(String(s.keepDays));
  const [error, setError] = useState("");
  useEffect(() => setTime(s.time), [s.time]);
  useEffect(() => setDays(String(s.keepDays)), [s.keepDays]);
  const save = async (change: Partial<typeof s>) => {
    setError("");
    try {
      await client.setBackupSettings({ ...s, ...change });
    } catch (e) {
      setError(plainError(e));
    }
  };
  const fields = () => ({ time: time.trim(), keepDays: Number(days || "0") });
  const saveFields = () => {
    const f = fields();
    if (f.time !== s.time || f.keepDays !== s.keepDays) void save(f);
  };
  const count = view.services.reduce((n, x) => n + x.databases.reduce((m, d) => m + d.backups.length, 0), 0);
  const total = view.services.reduce((n, x) => n + x.databases.reduce((m, d) => m + d.totalSize, 0), 0);
  const { folder: _, ...withoutFolder } = s;
  return (
    <section className="dk-card dk-backup-settings" aria-label="Schedule">
      <div className="dk-row-gap">
        <Switch checked={s.enabled} label="Back up databases every day at" onChange={(on) => void save({ ...fields(), enabled: on })} />
        <input className="dk-field dk-backup-short dk-mono" aria-label="Time" maxLength={5} value={time} onChange={(e) => setTime(e.target.value)} onBlur={saveFields} onKeyDown={(e) => e.key === "Enter" && saveFields()} />
        <span>Keep</span>
        <input className="dk-field dk-backup-short dk-mono" aria-label="Days to keep" inputMode="numeric" maxLength={3} value={days} onChange={(e) => setDays(e.target.value.replace(/\D/g, ""))} onBlur={saveFields} onKeyDown={(e) => e.key === "Enter" && saveFields()} />
        <span>days</span>
      </div>
      <div className="dk-row-gap">
        <span className="dk-muted">Folder</span><span className="dk-mono selectable">{view.displayFolder}</span>
        <Button size="small" onClick={() => void client.pickFolder("Choose a folder for backups").then((p) => { if (p) void save({ folder: p }); })}>Change</Button>
        <Button size="small" onClick={() => void client.openFolder(view.folder, "finder").catch(() => {})}>Open</Button>
        {s.folder && <Button size="small" onClick={() => void client.setBackupSettings(withoutFolder).catch((e) => setError(plainError(e)))}>Use Quenlo's folder</Button>}
        {count > 0 && <span className="dk-muted">{count} {count === 1 ? "backup" : "backups"}, {sizeText(total)}</span>}
      </div>
      {error && <p className="dk-note dk-error" role="alert">{error}</p>}
    </section>
  );
}

function StatusLine({ view }: { view: BackupsView }) {
  const job = view.jobs.find((j) => j.state === "running");
  const next = view.nextRunAtMs ? ` Next ${whenInSentence(view.nextRunAtMs)}.` : "";
  let tone: "starting" | "stopped" | "running" = "running";
  let text: string;
  if (job) {
    tone = "starting";
    const at = job.steps.findIndex((x) => x.state === "running");
    text = job.kind === "backup" && at >= 0 ? `Backing up ${job.steps[at].label} (${at + 1} of ${job.steps.length})…` : `${job.title}…`;
  } else if (!view.settings.enabled) {
    tone = "stopped";
    text = "Automatic backups are off. Back up now still works.";
  } else if (!view.lastRunAtMs) {
    text = `No backups yet.${next}`;
  } else {
    const total = view.services.reduce((n, s) => n + s.databases.filter((d) => d.exists && !d.skipped).length, 0);
    const failed = view.services.filter((s) => s.error).length;
    const skipped = view.services.reduce((n, s) => n + s.databases.filter((d) => d.skipped).length, 0);
    text = `Last backup ${whenInSentence(view.lastRunAtMs)}${failed && total > 0 ? `, ${total - failed} of ${total} databases` : ""}.${skipped ? ` ${skipped} skipped.` : ""}${next}`;
  }
  return <p className="dk-backup-status" role="status"><Lamp tone={tone} /> {text}</p>;
}

function Services({ view, filters, setFilters, onBackUp, onRestore }: {
  view: BackupsView; filters: BackupFilters; setFilters: (f: BackupFilters) => void; onBackUp: (service?: string, database?: string) => void; onRestore: (b: Backup) => void;
}) {
  const go = useGo();
  if (view.services.length === 0)
    return (
      <div className="dk-empty-screen">
        <p>Nothing to back up yet. Turn on MySQL, MariaDB, PostgreSQL or MongoDB in Services, and Quenlo backs up its databases every day.</p>
        <Button onClick={() => go("/services")}>Open Services</Button>
      </div>
    );
  const shown = filterServices(view.services, filters);
  const filtering = isFiltering(filters);
  const total = databaseCount(view.services);
  const set = (c: Partial<BackupFilters>) => setFilters({ ...filters, ...c });
  return (
    <>
      <div className="dk-backup-filters">
        <input className="dk-field" aria-label="Filter databases" placeholder="Filter databases" value={filters.search} onChange={(e) => set({ search: e.target.value })} />
        {view.services.length > 1 && (
          <div className="dk-pills" role="group" aria-label="Service">
            {[{ id: "all", label: "All services" }, ...view.services].map((s) => <button key={s.id} type="button" aria-pressed={filters.service === s.id} className={`dk-pill${filters.service === s.id ? " on" : ""}`} onClick={() => set({ service: s.id })}>{s.label}</button>)}
          </div>
        )}
        <div className="dk-pills" role="group" aria-label="Reason">
          {(["any", ...Object.keys(REASON)] as (BackupReason | "any")[]).map((r) => (
            <button key={r} type="button" aria-pressed={filters.reason === r} className={`dk-pill${filters.reason === r ? " on" : ""}`} onClick={() => set({ reason: r })}>{r === "any" ? "Any reason" : REASON[r]}</button>
          ))}
        </div>
        <Switch checked={filters.failedOnly} label="Failed only" onChange={(on) => set({ failedOnly: on })} />
        <span className="dk-muted">{filtering ? `${databaseCount(shown)} of ${total} databases` : `${total} ${total === 1 ? "database" : "databases"}`}</span>
        {filtering && <Button size="small" onClick={() => setFilters(NO_FILTERS)}>Clear filters</Button>}
      </div>
      {shown.length === 0 ? (
        <div className="dk-empty-screen"><p>No databases match these filters.</p><Button onClick={() => setFilters(NO_FILTERS)}>Clear filters</Button></div>
      ) : shown.map((s) => <ServiceGroup key={s.id} s={s} view={view} onBackUp={onBackUp} onRestore={onRestore} />)}
    </>
  );
}

function FailureBox({ s, job, output }: { s: BackupService; job?: BackupJob; output: string }) {
  const client = useClient();
  const go = useGo();
  const source = (useWyvel((x) => x.services) as { id: string; logSource?: string }[]).find((x) => x.id === s.id)?.logSource;
  return (
    <div className="dk-note dk-error dk-backup-failure" role="alert">
      <p>{job && job.kind === "backup" && job.state === "failed" ? `The backup ${whenInSentence(job.startedAtMs)} failed.` : "The last backup failed."}</p>
      <pre className="dk-code-block selectable">{output}</pre>
      <div className="dk-work-actions">
        <Button size="small" disabled={!s.running} onClick={() => void client.runBackups(s.id).catch((e) => client.reportError(plainError(e)))}>Try again</Button>
        {source && <Button size="small" onClick={() => go(`/logs?source=${encodeURIComponent(source)}`)}>Logs</Button>}
      </div>
    </div>
  );
}


function ServiceGroup({ s, view, onBackUp, onRestore }: { s: BackupService; view: BackupsView; onBackUp: (service?: string, database?: string) => void; onRestore: (b: Backup) => void }) {
  const port = (useWyvel((x) => x.services) as { id: string; port?: number }[]).find((x) => x.id === s.id)?.port;
  const job = view.jobs.find((j) => j.service === s.id && j.state === "running");
  const lastJob = view.jobs.find((j) => j.service === s.id);
  const failed = failedDatabase(s);
  const namesListed = failed !== undefined && s.databases.some((d) => d.name === failed);
  return (
    <section className="dk-card dk-backup-service" aria-label={s.label}>
      <header className="dk-row-gap">
        <Lamp tone={s.running ? "running" : "stopped"} /><strong>{s.label}</strong>
        {port && <span className="dk-mono dk-muted">127.0.0.1:{port}</span>}
        {!s.running && <span className="dk-muted">Off. It backs up the next time it runs.</span>}
      </header>
      {s.error && !namesListed && <FailureBox s={s} job={lastJob} output={s.error} />}
      {job && <JobSteps job={job} />}
      {s.databases.length === 0 ? (
        <p className="dk-muted">{view.settings.enabled ? `No databases yet. Quenlo backs up each one you create at ${view.settings.time}.` : "No databases yet. Back up now includes each one you create."}</p>
      ) : (
        <ul className="dk-backup-dbs">
          {s.databases.map((d) => <DatabaseRow key={d.name} d={d} s={s} view={view} job={job} failedJob={lastJob} failed={failed === d.name} onBackUp={onBackUp} onRestore={onRestore} />)}
        </ul>
      )}
    </section>
  );
}

function DatabaseRow({ d, s, view, job, failedJob, failed, onBackUp, onRestore }: {
  d: BackupDatabase; s: BackupService; view: BackupsView; job?: BackupJob; failedJob?: BackupJob; failed: boolean;
  onBackUp: (service?: string, database?: string) => void; onRestore: (b: Backup) => void;
}) {
  const client = useClient();
  const [open, setOpen] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const now = job?.kind === "backup" && job.steps.some((x) => x.state === "running" && x.label === d.name);
  const usable = s.running && d.exists;
  const last = d.skipped && !now ? { tone: "stopped" as const, text: "Skipped in daily backups" }
    : now ? { tone: "starting" as const, text: "Backing up now" }
    : failed ? { tone: "failed" as const, text: failedJob?.state === "failed" ? `Failed ${whenInSentence(failedJob.startedAtMs)}` : "Last backup failed" }
    : d.backups[0] ? { tone: usable ? ("running" as const) : ("stopped" as const), text: `Last: ${whenText(d.backups[0].createdAtMs)}` } : { tone: "stopped" as const, text: "No backups yet" };
  const engineClient = CLIENTS[s.engine];
  return (
    <li className="dk-backup-db">
      <div className="dk-row-gap">
        <button type="button" className="dk-backup-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
          <Icon name={open ? "chevronDown" : "chevronRight"} size={12} />
          <span className="dk-mono">{d.name}</span>{!d.exists && <span className="dk-muted"> Only backups left</span>}
          <span className="dk-muted"><Lamp tone={last.tone} /> {last.text}</span>
          <span className="dk-muted">{d.backups.length} backups</span><span className="dk-muted">{sizeText(d.totalSize)}</span>
        </button>
        <Button size="small" variant="quiet" icon="more" label={`More for ${d.name}`} onClick={(e) => { const r = e.currentTarget.getBoundingClientRect(); setMenu({ x: r.left, y: r.bottom + 4 }); }} />
      </div>
      {failed && !d.skipped && <FailureBox s={s} job={failedJob} output={(s.error ?? "").replace(/^Backing up .+? failed: /, "")} />}
      {open && (d.backups.length === 0 ? <p className="dk-muted">No backups yet. Choose Back up now, or wait for the daily backup.</p> : (
        <ul className="dk-backup-files" aria-label={`Backups of ${d.name}`}>
          {d.backups.map((b) => <BackupItem key={b.id} b={b} view={view} blocked={!s.running || !!job} onRestore={() => onRestore(b)} />)}
        </ul>
      ))}
      {menu && (
        <Menu at={menu} label={`More for ${d.name}`} onClose={() => setMenu(null)} items={[
          { label: "Back up now", hint: "Just this database", disabled: !usable, run: () => onBackUp(s.id, d.name) },
          d.skipped
            ? { label: "Include in daily backups", hint: "Back up every day with the rest", run: () => void client.setBackupSkip(s.id, d.name, false).catch((e) => client.reportError(plainError(e))) }
            : { label: "Skip daily backups", hint: "Back up now still works", run: () => void client.setBackupSkip(s.id, d.name, true).catch((e) => client.reportError(plainError(e))) },
          ...(engineClient ? [{ label: "Open in Terminal", hint: `${engineClient}, connected to ${d.name}`, disabled: !usable, run: () => void client.openDatabaseTerminal(s.id, d.name).catch(() => {}) }] : []),
        ]} />
      )}
    </li>
  );
}

function BackupItem({ b, view, blocked, onRestore }: { b: Backup; view: BackupsView; blocked: boolean; onRestore: () => void }) {
  const client = useClient();
  const [asking, setAsking] = useState(false);
  const when = whenText(b.createdAtMs);
  const folder = [view.folder, ...b.id.split("/").slice(0, -1)].join("/");
  return (
    <li className="dk-row-gap dk-backup-file">
      <span>{when}</span><span className="dk-mono dk-muted">{sizeText(b.size)}</span>
      <span className={b.reason === "scheduled" ? "dk-muted" : "dk-chip"}>{REASON[b.reason] ?? b.reason}</span>
      <span className="dk-spacer" />
      {asking ? (
        <>
          <span>Delete this backup?</span>
          <Button size="small" onClick={() => setAsking(false)}>Cancel</Button>
          <Button size="small" tone="danger" onClick={() => void client.deleteBackup(b.id).catch((e) => { client.reportError(plainError(e)); setAsking(false); })}>Delete</Button>
        </>
      ) : (
        <>
          <Button size="small" disabled={blocked} aria-label={`Restore the backup from ${when}`} onClick={onRestore}>Restore</Button>
          <Button size="small" variant="quiet" onClick={() => void client.openFolder(folder, "finder").catch(() => {})}>{showIn}</Button>
          <Button size="small" variant="quiet" tone="danger" aria-label={`Delete the backup from ${when}`} onClick={() => setAsking(true)}>Delete</Button>
        </>
      )}
    </li>
  );
}
