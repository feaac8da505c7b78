// Asks for what a fresh Laravel app needs, starts the daemon's creation job and follows it step by
// step; closing the dialog leaves the job running.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../client/core";
import { useClient, useWyvel } from "../../client/react";
import { Button } from "../../controls/Button";
import { Dialog, DialogTitle } from "../../controls/Dialog";
import { Lamp } from "../../controls/Lamp";
import { Select } from "../../controls/Combobox";
import { Switch } from "../../controls/Toggles";
import type { LampTone } from "../../controls/lampTone";
import { KITS, afterwards, databaseOptions, installerCommand, typedName, validRequest, type Kit, type NewSiteRequest, type ServiceRow } from "./newSite";

interface JobStep { label: string; state: string; meta?: string }
interface Job { name: string; state: "running" | "done" | "failed"; steps: JobStep[]; log: string[]; error?: string; dir: string }

const STEP_TONE: Record<string, LampTone> = { done: "running", running: "starting", failed: "failed", waiting: "stopped", skipped: "stopped" };
const LOG_LINES = 200;

function Following({ job, onBack, onClose }: { job: Job; onBack: () => void; onClose: () => void }) {
  const client = useClient();
  const out = useRef<HTMLPreElement>(null);
  const lines = job.log.slice(-LOG_LINES);
  useEffect(() => {
    if (out.current) out.current.scrollTop = out.current.scrollHeight;
  }, [lines.length]);
  const domain = `${job.name}.test`;
  // The address the daemon serves the new site on, with its port; it comes once the site is listed.
  const url = useWyvel((s) => s.sites.find((x) => x.id === job.name)?.url);
  const title = job.state === "done" ? `${domain} is ready` : job.state === "failed" ? `${domain} couldn't be created` : `Creating ${domain}`;
  const text = job.state === "done" ? `Served with HTTPS. Mail goes to the ${job.name} inbox in Quenlo.`
    : job.state === "failed" ? job.error ?? "A step failed; its output is below."
    : "This takes about a minute. You can close this; Quenlo keeps going.";
  return (
    <>
      <DialogTitle className="dk-title-sm">{title}</DialogTitle>
      <p className={job.state === "failed" ? "dk-fault" : undefined} role={job.state === "failed" ? "alert" : undefined}>{text}</p>
      <ol className="dk-job-steps">
        {job.steps.map((s, i) => (
          <li key={i} className={s.state === "waiting" ? "dim" : undefined}>
            <Lamp tone={STEP_TONE[s.state] ?? "stopped"} />
            <span className="dk-job-step-label">{s.label}</span>
            <span className="dk-job-step-meta">{s.state === "skipped" ? "skipped" : s.meta}</span>
          </li>
        ))}
      </ol>
      {lines.length > 0 && <pre ref={out} className="dk-job-log selectable" aria-label="Output">{lines.join("\n")}</pre>}
      <div className="dk-dialog-foot">
        {job.state === "running" && <p className="dk-dialog-footnote">Each step lights up when it finishes.</p>}
        {job.state === "failed" && <Button onClick={onBack}>Back to the form</Button>}
        {job.state === "done" && (
          <>
            <Button icon="terminal" onClick={() => void client.openFolder(job.dir, "terminal")}>Terminal</Button>
            <Button icon="editor" onClick={() => void client.openFolder(job.dir, "editor")}>Editor</Button>
            <Button variant="primary" disabled={!url} onClick={() => { if (url) void client.openUrl(url); onClose(); }}>Open {domain}</Button>
          </>
        )}
      </div>
    </>
  );
}

export function NewSiteDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const client = useClient();
  const services = useWyvel((s) => s.services) as unknown as ServiceRow[];
  const runtimes = useWyvel((s) => s.runtimes) as { name?: string; version?: string }[];
  const parked = useWyvel((s) => s.parkedPaths);
  const phpDefault = useWyvel((s) => s.phpDefault);
  const jobs = useWyvel((s) => s.newSites) as unknown as Job[];
  const [form, setForm] = useState<NewSiteRequest>({ name: "", parent: "", kit: "react", database: "sqlite", tests: "pest", npm: true, git: true, vite: true });
  const [followed, setFollowed] = useState<string | null>(null);
  const [error, setError] = useState("");
  const [sending, setSending] = useState(false);
  const alertRef = useRef<HTMLParagraphElement>(null);
  const dialogRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (error) alertRef.current?.scrollIntoView({ block: "nearest" });
  }, [error]);

  const parent = form.parent || parked[0] || "";
  const request = { ...form, parent };
  const databases = databaseOptions(services);
  const dbKind = databases.find((d) => d.id === form.database)?.kind ?? "sqlite";
  const phpVersions = runtimes.filter((r) => r.name === "PHP" && r.version).map((r) => r.version as string);
  const job = followed ? jobs.find((j) => j.name === followed) : undefined;
  const following = open && !!job;
  // The button that started the job is gone with the form: focus moves to the dialog, so Escape
  // still closes it and the new title is read out.
  useEffect(() => {
    if (following) dialogRef.current?.focus();
  }, [following]);
  const set = (change: Partial<NewSiteRequest>) => setForm((f) => ({ ...f, ...change }));

  if (!open) return null;
  const close = () => {
    if (job && job.state !== "running") {
      void client.dismissNewSite(job.name).catch(() => {});
      setFollowed(null);
    }
    onOpenChange(false);
  };
  const create = async () => {
    if (!validRequest(request) || sending) return;
    setSending(true);
    setError("");
    const body: Record<string, unknown> = { ...request };
    if (!request.php || request.php === phpDefault) delete body.php;
    try {
      await client.newSite(body);
      setFollowed(request.name);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSending(false);
    }
  };

  return (
    <Dialog className="dk-new-site" onClose={close} contentRef={dialogRef}>
        {followed && job ? (
          <Following job={job} onClose={close} onBack={() => void client.dismissNewSite(job.name).then(() => setFollowed(null), () => {})} />
        ) : (
          <form className="dk-form" onSubmit={(e) => { e.preventDefault(); void create(); }}>
            <DialogTitle className="dk-title-sm">New Laravel site</DialogTitle>
            <label className="dk-form-field">
              <span>Name</span>
              <input className="dk-field dk-mono" autoFocus placeholder="my-shop" value={form.name} onChange={(e) => set({ name: typedName(e.target.value) })} />
            </label>
            <div className="dk-new-site-where">
              <span className="dk-mono">https://{form.name || "name"}.test</span>
              <span className="dk-mono dk-muted">{parent ? `${parent}/${form.name || "name"}` : "Choose a folder to create it in"}</span>
              <Button size="small" variant="quiet" onClick={async () => { const p = await client.pickFolder("Create the site inside this folder"); if (p) set({ parent: p }); }}>Change</Button>
            </div>
            <fieldset className="dk-choices">
              <legend>Starter kit</legend>
              {KITS.map((k) => (
                <label key={k.id} className={`dk-choice${form.kit === k.id ? " on" : ""}`}>
                  <input type="radio" name="kit" checked={form.kit === k.id} onChange={() => set({ kit: k.id as Kit })} />
                  <span className="dk-strong">{k.label}</span><span className="dk-muted">{k.description}</span>
                </label>
              ))}
            </fieldset>
            <fieldset className="dk-choices">
              <legend>Database</legend>
              {databases.map((d) => (
                <label key={d.id} className={`dk-choice${form.database === d.id ? " on" : ""}`}>
                  <input type="radio" name="database" checked={form.database === d.id} onChange={() => set({ database: d.id })} />
                  <span className="dk-strong">{d.label}</span><span className="dk-muted">{d.description}</span>
                </label>
              ))}
            </fieldset>
            <fieldset className="dk-choices">
              <legend>Tests and PHP</legend>
              {(["pest", "phpunit"] as const).map((t) => (
                <label key={t} className={`dk-choice${form.tests === t ? " on" : ""}`}>
                  <input type="radio" name="tests" checked={form.tests === t} onChange={() => set({ tests: t })} />
                  <span className="dk-strong">{t === "pest" ? "Pest" : "PHPUnit"}</span>
                </label>
              ))}
              {phpVersions.length > 0 && (
                <Select label="PHP version" value={form.php ?? phpDefault} onChange={(v) => set({ php: v })}
                  options={phpVersions.map((v) => ({ value: v, label: `PHP ${v}`, note: v === phpDefault ? "Default" : undefined }))} />
              )}
            </fieldset>
            <Switch checked={form.npm} label="Install npm packages and build assets" onChange={(on) => set(on ? { npm: true } : { npm: false, vite: false })} />
            <Switch checked={form.git} label="Start a git repository" onChange={(on) => set({ git: on })} />
            <Switch checked={form.vite} disabled={!form.npm} label="Run the Vite dev server as a process for this site" onChange={(on) => set({ vite: on })} />
            <p className="dk-muted">Quenlo runs Laravel's own installer, then sets the project up</p>
            <pre className="dk-command selectable">{installerCommand(request, dbKind)}</pre>
            <p className="dk-muted">{afterwards(request, dbKind)}</p>
            {error && <p ref={alertRef} role="alert" className="dk-fault">{error}</p>}
            <div className="dk-dialog-foot">
              <Button onClick={close}>Cancel</Button>
              <Button variant="primary" submit disabled={!validRequest(request) || sending}>Create site</Button>
            </div>
          </form>
        )}
    </Dialog>
  );
}
