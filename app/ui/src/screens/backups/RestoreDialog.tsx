// Restoring a backup over its own database (after the daemon backs that up) or into a new one, then
// following the restore job. Closing never stops a restore.
import { useState, type FormEvent } from "react";
import { errorText } from "../../client/core";
import { useClient } from "../../client/react";
import { Button } from "../../controls/Button";
import { Dialog, DialogTitle } from "../../controls/Dialog";
import { JobSteps } from "../../controls/JobSteps";
import { Waiting } from "../../controls/Waiting";
import type { Backup, BackupJob, BackupService } from "./backupFilters";
import { KIND, sizeText, validDatabaseName, whenInSentence } from "./backupFormat";

export function RestoreDialog({ backup, service, jobs, onClose }: { backup: Backup; service: BackupService; jobs: BackupJob[]; onClose: () => void }) {
  const client = useClient();
  const db = backup.database;
  const exists = service.databases.some((d) => d.name === db && d.exists);
  const own = exists ? `Replace ${db}` : `Restore ${db}`;
  const [intoNew, setIntoNew] = useState(false);
  const [name, setName] = useState(`${db}_restored`);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [since, setSince] = useState<number | null>(null);
  const problem = !intoNew ? undefined : !validDatabaseName(name) ? "Use letters, digits, _, $ and -, and don't start with -."
    : name === db ? `That's its own name. Choose ${own} for that.`
    : service.databases.some((d) => d.name === name && d.exists) ? `A database named ${name} already exists. Choose another name.` : undefined;
  const job = since === null ? undefined : jobs.find((j) => j.service === service.id && j.kind === "restore" && j.startedAtMs >= since);
  const go = async (e?: FormEvent) => {
    e?.preventDefault();
    if (problem || busy || since !== null) return;
    const at = Date.now() - 1000;
    setBusy(true);
    setError("");
    try {
      await client.restoreBackup(backup.id, intoNew ? name : undefined);
      setSince(at);
    } catch (err) {
      setError(errorText(err).replace(/^Error: /, ""));
    } finally {
      setBusy(false);
    }
  };
  const firstFailed = job?.steps[0]?.state === "failed";
  const foot = since === null ? "Closing this window doesn't stop a restore that has started."
    : !job || job.state === "running" ? "You can close this window; it keeps going."
    : job.state === "failed" ? (!intoNew && firstFailed ? undefined : !intoNew ? `The restore stopped partway. Restore the Before restore backup to put ${db} back as it was.` : `${name} is incomplete. Restore into it again, or drop it in the terminal.`)
    : undefined;
  const failedStep = job?.steps.find((x) => x.state === "failed");
  return (
    <Dialog onClose={onClose}>
      <DialogTitle className="dk-title-sm">Restore {db} from {whenInSentence(backup.createdAtMs)}</DialogTitle>
      <p className="dk-muted">{service.label}, <span className="dk-mono">{sizeText(backup.size)}</span>, {KIND[backup.reason] ?? backup.reason}</p>
      <form className="dk-form" onSubmit={(e) => void go(e)}>
        {since === null ? (
          <>
            <div role="radiogroup" aria-label="Restore into" className="dk-backup-choices">
              <label className="dk-backup-choice"><input type="radio" name="into" checked={!intoNew} onChange={() => setIntoNew(false)} />
                <span><strong>{own}</strong><span className="dk-muted">{exists ? "Quenlo backs up what's there now first, so you can undo this." : "It's not on the server any more, so Quenlo creates it again."}</span></span></label>
              <label className="dk-backup-choice"><input type="radio" name="into" checked={intoNew} onChange={() => setIntoNew(true)} />
                <span><strong>Restore into a new database</strong><span className="dk-muted">Leaves {db} as it is.</span></span></label>
            </div>
            {intoNew && (
              <label className="dk-calls-field"><span>New database name</span>
                <input className="dk-field dk-mono" value={name} aria-invalid={!!problem} onChange={(e) => setName(e.target.value.trim())} />
                {problem && <span className="dk-fault">{problem}</span>}
              </label>
            )}
            {!intoNew && exists && <p className="dk-note dk-warn">Stop queue workers and anything else writing to {db} first. Sites using it see the old contents as soon as the restore finishes.</p>}
          </>
        ) : !job ? <Waiting words="Starting the restore…" /> : (
          <>
            <JobSteps job={job} />
            {job.state === "done" && <p role="status">{intoNew ? `Restored into ${name}.` : job.steps[0]?.state === "done" ? "Restored. The old contents are kept as a Before restore backup." : "Restored."}</p>}
            {job.state === "failed" && (
              <div className="dk-note dk-error" role="alert"><p>The restore failed.</p><pre className="dk-code-block selectable">{job.error || failedStep?.meta || "Quenlo didn't get any output."}</pre></div>
            )}
          </>
        )}
        {error && <p className="dk-note dk-error" role="alert">{error}</p>}
        <div className="dk-dialog-foot">
          {foot && <span className="dk-muted dk-calls-footnote">{foot}</span>}
          <Button onClick={onClose}>{since === null ? "Cancel" : "Close"}</Button>
          {since === null && <Button variant="primary" submit disabled={!!problem || busy}>Restore</Button>}
        </div>
      </form>
    </Dialog>
  );
}
