// What runs alongside a site: kept processes, commands run once, the project file's that wait for
// trust, and adding either.
import { useEffect, useRef, useState } from "react";
import { useClient } from "../../client/react";
import type { Site } from "../../client/state";
import { Button } from "../../controls/Button";
import { Select } from "../../controls/Combobox";
import { Lamp } from "../../controls/Lamp";
import type { LampTone } from "../../controls/lampTone";
import { siteHref } from "../../place";
import { goMain } from "../../placeHooks";
import { waitingProcesses, type ProjectFile } from "./project";
import { useProjectView, useTrustReview } from "./projectReview";
import { STARTS, failureLine, fileOf, keptStatus, onceStatus, processesHint, startsOf, took, type Proc, type Starts } from "./processes";

// A project file's process that runs only once the folder is trusted: Review is all it offers.
function WaitingRow({ p, review }: { p: { id: string; name: string; command: string; file: ProjectFile }; review: () => void }) {
  return (
    <li data-process={p.id}>
      <Lamp tone="stopped" />
      <span className="dk-proc-name"><span className="dk-strong">{p.name}</span><span className="dk-muted">From {p.file}</span></span>
      <span className="dk-mono dk-proc-command" title={p.command}>{p.command}</span>
      <span className="dk-proc-status">Waits for trust</span>
      <Button size="small" onClick={review}>Review</Button>
    </li>
  );
}

// Runs whose end was announced, shared by every copy of the page in this window, so each is said once.
const announced = new Set<string>();
function firstToSay(run: string): boolean {
  if (announced.has(run)) return false;
  if (announced.size >= 500) announced.delete(announced.values().next().value as string);
  announced.add(run);
  return true;
}

const tone = (state?: string): LampTone => (state === "running" ? "running" : state === "starting" ? "starting" : state === "failed" ? "failed" : "stopped");

function useNow(ticking: boolean): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (!ticking) return;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [ticking]);
  return ticking ? now : Date.now();
}

function AddPanel({ site, onDone }: { site: Site; onDone: () => void }) {
  const client = useClient();
  const [name, setName] = useState("");
  const [command, setCommand] = useState("");
  const [once, setOnce] = useState(false);
  const suggestions = ((site.suggestions as { name: string; command: string; once?: boolean }[] | undefined) ?? []);
  const add = async (n: string, c: string, o: boolean) => {
    try {
      await client.addProcess(site.id, n.trim() || c.trim(), c.trim(), !o, o);
      setName("");
      setCommand("");
      onDone();
    } catch {
      // The client's toast says why; the form keeps what was typed.
    }
  };
  return (
    <div className="dk-card dk-add-process">
      {suggestions.length > 0 && (
        <div className="dk-row-gap" role="group" aria-label="Suggested for this project">
          <span className="dk-muted">Suggested for this project</span>
          {suggestions.map((s) => (
            <button key={s.name} type="button" className="dk-chip" onClick={() => void add(s.name, s.command, !!s.once)}>
              <span className="dk-strong">{s.name}</span> <span className="dk-mono">{s.command}</span> <span className="dk-muted">{s.once ? "Runs once" : "Keeps running"}</span>
            </button>
          ))}
        </div>
      )}
      <form className="dk-form" onSubmit={(e) => { e.preventDefault(); if (command.trim()) void add(name, command, once); }}>
        <label className="dk-form-field"><span>Name</span>
          <input className="dk-field" value={name} placeholder={once ? "Warm caches" : "Queue worker"} onChange={(e) => setName(e.target.value)} /></label>
        <label className="dk-form-field"><span>Command</span>
          <input className="dk-field dk-mono" value={command} placeholder={once ? "php artisan optimize" : "php artisan queue:work"} onChange={(e) => setCommand(e.target.value)} /></label>
        <div className="dk-row-gap" role="radiogroup" aria-label="How it runs">
          <button type="button" role="radio" aria-checked={!once} className={`dk-chip${!once ? " on" : ""}`} onClick={() => setOnce(false)}>Keeps running</button>
          <button type="button" role="radio" aria-checked={once} className={`dk-chip${once ? " on" : ""}`} onClick={() => setOnce(true)}>Runs once</button>
        </div>
        <p className="dk-muted">{once ? "Runs when you press Run, then stops. Exit status 0 is done." : "Starts with the site. Keep running restarts it if it stops."}</p>
        <div className="dk-row-gap"><Button variant="primary" submit disabled={!command.trim()}>{once ? "Add" : "Add and start"}</Button></div>
      </form>
    </div>
  );
}

export function SiteProcessesPage({ site }: { site: Site }) {
  const client = useClient();
  const [adding, setAdding] = useState(false);
  const procs = (site.processes ?? []) as Proc[];
  const kept = procs.filter((p) => !p.once);
  const once = procs.filter((p) => p.once);
  const project = useProjectView(site);
  const { review, dialog } = useTrustReview(site, project);
  const waiting = waitingProcesses(site, project ?? undefined);
  const reviewRow = () => review((lines) => { if (lines.length) client.reportNotice(lines.join("\n")); });
  const waitingRows = (wantOnce: boolean) => waiting.filter((p) => p.once === wantOnce).map((p) => <WaitingRow key={`waiting-${p.id}`} p={p} review={reviewRow} />);
  const now = useNow(once.some((p) => p.state === "running" || p.state === "starting"));
  const act = (p: Proc, action: "start" | "stop" | "restart" | "remove") => void client.processAction(site.id, p.id, action).catch(() => {});
  const output = (p: Proc) => goMain(siteHref(site.id, "terminals", { proc: p.id }));
  const setStarts = (p: Proc, to: Starts) => {
    const run = to === "wyvel" ? client.setProcessKeepRunning(site.id, p.id, true)
      : to === "visit" ? client.setProcessStartOnVisit(site.id, p.id, true)
      : p.startOnVisit ? client.setProcessStartOnVisit(site.id, p.id, false) : client.setProcessKeepRunning(site.id, p.id, false);
    void run.catch(() => {});
  };

  // A run-once command seen running that ends done says so once.
  const seen = useRef(new Map<string, string | undefined>());
  useEffect(() => {
    for (const p of once) {
      const before = seen.current.get(p.id);
      if ((before === "running" || before === "starting") && p.state !== "running" && p.state !== "starting" && p.lastRun?.outcome === "done" &&
          firstToSay(`${site.id}\n${p.id}\n${p.lastRun.endedMs}`))
        client.reportNotice(`${p.name} is done (${took(p.lastRun.tookMs)}).`, { label: "Output", run: () => output(p) });
      seen.current.set(p.id, p.state);
    }
  });

  return (
    <div className="dk-processes">
      <p className="dk-muted">{processesHint(site)}</p>
      <section aria-labelledby="kept-title" className="dk-proc-section">
        <div className="dk-proc-head">
          <h2 id="kept-title" className="dk-title-sm">Keep running</h2>
          <Button icon="plus" aria-expanded={adding} onClick={() => setAdding((a) => !a)}>Add process</Button>
        </div>
        <p className="dk-muted">Start with Quenlo or on the site's first visit, and restart when one stops.</p>
        <div className={`dk-unfold${adding ? " open" : ""}`} aria-hidden={!adding} inert={!adding}>
          <div><AddPanel site={site} onDone={() => setAdding(false)} /></div>
        </div>
        {kept.length === 0 && !waiting.some((p) => !p.once) && !adding && (
          <p className="dk-empty">{site.kind === "port" ? "Nothing running alongside this site. Add a command and Quenlo keeps it running."
            : "Nothing running alongside this site. Add a queue worker, scheduler or watcher and Quenlo keeps it running."}</p>
        )}
        <ul className="dk-proc-list">
          {kept.map((p) => {
            const live = p.state === "running" || p.state === "starting";
            return (
              <li key={p.id} data-process={p.id}>
                <Lamp tone={tone(p.state)} />
                <span className="dk-proc-name"><span className="dk-strong">{p.name}</span>{fileOf(p) && <span className="dk-muted">From {fileOf(p)}</span>}</span>
                <span className="dk-mono dk-proc-command" title={p.command}>{p.command}</span>
                <span className={`dk-proc-status${p.detail && (p.state === "starting" || p.state === "failed") ? " dk-warn-text" : ""}`}>{keptStatus(p)}</span>
                <Select label={`When ${p.name} starts`} plain disabled={!!fileOf(p)} value={startsOf(p)} options={STARTS.map((s) => ({ value: s.value, label: s.label }))}
                  onChange={(v) => setStarts(p, v as Starts)} />
                {live ? <Button size="small" onClick={() => act(p, "stop")}>Stop</Button> : <Button size="small" onClick={() => act(p, "start")}>Start</Button>}
                {live && <Button size="small" variant="quiet" label={`Restart ${p.name}`} icon="restart" onClick={() => act(p, "restart")} />}
                <Button size="small" variant="quiet" label={`Output of ${p.name}`} icon="terminal" onClick={() => output(p)} />
                {!fileOf(p) && <Button size="small" variant="quiet" tone="danger" label={`Remove ${p.name}`} icon="trash" onClick={() => act(p, "remove")} />}
              </li>
            );
          })}
          {waitingRows(false)}
        </ul>
      </section>
      {once.length + waiting.filter((p) => p.once).length > 0 && (
        <section aria-labelledby="once-title" className="dk-proc-section">
          <h2 id="once-title" className="dk-title-sm">Run once</h2>
          <p className="dk-muted">Commands that do their job and stop. They run when you press Run.</p>
          <ul className="dk-proc-list">
            {once.map((p) => {
              const live = p.state === "running" || p.state === "starting";
              const line = failureLine(p.lastRun);
              return (
                <li key={p.id} data-process={p.id}>
                  <Lamp tone={live ? "running" : p.lastRun?.outcome === "failed" ? "failed" : "stopped"} />
                  <span className="dk-proc-name"><span className="dk-strong">{p.name}</span>{fileOf(p) && <span className="dk-muted">From {fileOf(p)}</span>}</span>
                  <span className="dk-mono dk-proc-command" title={p.command}>{p.command}</span>
                  <span className="dk-proc-status"><span>{onceStatus(p, now)}</span>{line && <span className="dk-fault dk-mono" title={p.lastRun?.message}>{line}</span>}</span>
                  {live ? <Button size="small" onClick={() => act(p, "stop")}>Stop</Button> : <Button size="small" icon="play" onClick={() => act(p, "start")}>Run</Button>}
                  <Button size="small" variant="quiet" onClick={() => output(p)}>Output</Button>
                  {!fileOf(p) && <Button size="small" variant="quiet" tone="danger" label={`Remove ${p.name}`} icon="trash" onClick={() => act(p, "remove")} />}
                </li>
              );
            })}
            {waitingRows(true)}
          </ul>
        </section>
      )}
      {dialog}
    </div>
  );
}
