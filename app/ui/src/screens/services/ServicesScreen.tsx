// The daemon's local services: on and off, ports, .env lines, adding and removing them.
import { Fragment, useEffect, useRef, useState } from "react";
import { errorText } from "../../client/core";
import { useClient, useLoaded, useWyvel } from "../../client/react";
import { Button } from "../../controls/Button";
import { CopyButton } from "../../controls/CopyButton";
import { Dialog, DialogTitle } from "../../controls/Dialog";
import { Lamp } from "../../controls/Lamp";
import { Select } from "../../controls/Combobox";
import { Checkbox, Switch } from "../../controls/Toggles";
import { Waiting } from "../../controls/Waiting";
import { portHolderText } from "../../controls/ports";
import { goMain, useRouteParams } from "../../placeHooks";
import { ScreenFrame } from "../ScreenFrame";
import { validPort } from "../runtimes/runtimes";
import { Sentence } from "../../controls/Sentence";
import {
  KINDS, appsFor, envLines, firstSentence, hasTerminalClient, isBackedUpKind, kindAdded, lastBackupLine, majorMinor, serviceLamp, serviceStatus, terminalCommand, withoutQuery,
  type DbApp, type KindInfo, type Service, type ServiceExtension,
} from "./services";

// A folder that wraps only after a "/".
function FolderPath({ path }: { path: string }) {
  const parts = path.split(/(?<=\/)/);
  return <span className="dk-mono dk-slash-wrap">{parts.map((p, i) => <Fragment key={i}><span>{p}</span>{i < parts.length - 1 && <wbr />}</Fragment>)}</span>;
}

function PortEditor({ service, open, setOpen }: { service: Service; open: boolean; setOpen: (open: boolean) => void }) {
  const client = useClient();
  const [text, setText] = useState(String(service.port));
  const [error, setError] = useState("");
  useEffect(() => {
    setOpen(false);
    setText(String(service.port));
    setError("");
  }, [service.port]);
  useEffect(() => {
    if (open) setText(String(service.port));
  }, [open]);
  const standard = KINDS[service.kind]?.port;
  const save = async (port: number | null) => {
    setError("");
    try {
      await client.setServicePort(service.id, port);
      setOpen(false);
    } catch (e) {
      setError(errorText(e));
    }
  };
  if (!open) return <span className="dk-row-gap"><span className="dk-mono">127.0.0.1:{service.port}</span><Button size="small" variant="quiet" onClick={() => setOpen(true)}>Change port</Button></span>;
  return (
    <form className="dk-row-gap" onSubmit={(e) => { e.preventDefault(); if (validPort(text)) void save(Number(text)); }}
      onKeyDown={(e) => e.key === "Escape" && setOpen(false)}>
      <span className="dk-mono">127.0.0.1:</span>
      <input className="dk-field dk-mono dk-port" autoFocus maxLength={5} aria-label="Port" value={text} onChange={(e) => setText(e.target.value.replace(/\D/g, ""))} />
      <Button size="small" submit disabled={!validPort(text)}>Save</Button>
      {!service.removable && standard && service.port !== standard && !service.standardPortHolder && <Button size="small" variant="quiet" onClick={() => void save(null)}>Use {standard}</Button>}
      {error && <span className="dk-fault" role="alert">{error}</span>}
    </form>
  );
}

function ExtensionRow({ service, x }: { service: Service; x: ServiceExtension }) {
  const client = useClient();
  const add = () => void client.addServiceExtension(service.id, x.name).catch(() => {});
  const statement = `CREATE EXTENSION ${x.name};`;
  return (
    <>
      <dt>{x.label}</dt>
      <dd data-extension={x.name}>
        {x.state === "adding" ? <span role="status">Adding {x.label}…</span>
          : x.state === "on" ? (
            <span className="dk-form">
              <span className="dk-row-gap"><Lamp tone="running" /><span>Added</span></span>
              <span className="dk-muted">Turn it on in each database that uses it:</span>
              <span className="dk-row-gap"><code className="dk-mono selectable">{statement}</code><CopyButton text={statement} /></span>
            </span>
          ) : x.state === "failed" ? (
            <span className="dk-row-gap"><Lamp tone="failed" /><span className="dk-fault"><Sentence text={x.detail ?? `${x.label} couldn't be added.`} /></span>
              <Button size="small" onClick={add}>Try again</Button></span>
          ) : x.detail ? <span className="dk-muted"><Sentence text={x.detail} /></span> : <Button size="small" onClick={add}>Add {x.label}</Button>}
      </dd>
    </>
  );
}

// Database apps that open the service's address, its terminal client, its dashboard, and its address to copy.
function OpenIn({ service, apps }: { service: Service; apps: DbApp[] }) {
  const client = useClient();
  const [shown, setShown] = useState(false);
  const running = service.state === "running";
  const command = hasTerminalClient(service.kind) ? terminalCommand(service) : undefined;
  if (!service.clientUrl && !service.webUrl) return null;
  const terminal = async () => {
    setShown(true);
    try {
      await client.openDatabaseTerminal(service.id);
    } catch (e) {
      client.reportError(`Couldn't open ${service.label} in the terminal: ${errorText(e)}`);
    }
  };
  return (
    <div className="dk-form">
      <div className="dk-row-gap">
        {appsFor(apps, service.clientUrl).map((a) => (
          <Button key={a.id} icon="open" disabled={!running} onClick={() => void client.openInApp(service.clientUrl as string, a.id)}>Open in {a.name}</Button>
        ))}
        {command && <Button icon="terminal" disabled={!running} title={running ? undefined : `Start ${service.label} first`} onClick={() => void terminal()}>Open in Terminal</Button>}
        {service.webUrl && <Button icon="open" disabled={!running} onClick={() => void client.openUrl(service.webUrl as string)}>Open dashboard</Button>}
        {service.clientUrl && <CopyButton size="medium" text={withoutQuery(service.clientUrl)} words="Copy URL" />}
      </div>
      {shown && command && (
        <div className="dk-form" role="status">
          <span className="dk-muted">Terminal opens with</span>
          <pre className="dk-command selectable">{command}</pre>
        </div>
      )}
    </div>
  );
}

function AddToSite({ service }: { service: Service }) {
  const client = useClient();
  const sites = useWyvel((s) => s.sites).filter((s) => (service.kind === "reverb" ? s.kind === "php" : s.kind !== "static"));
  const [site, setSite] = useState(sites[0]?.id ?? "");
  const [added, setAdded] = useState("");
  const [error, setError] = useState("");
  if (!sites.length) return null;
  return (
    <div className="dk-form">
      <span className="dk-strong">Add these lines to a site</span>
      <div className="dk-row-gap">
        <Select label="Site" value={site} options={sites.map((s) => ({ value: s.id, label: s.domain }))} onChange={(v) => { setSite(v); setAdded(""); }} />
        <Button onClick={async () => {
          setError("");
          try {
            await client.addServiceToSite(service.id, site);
            setAdded(site);
          } catch (e) {
            setError(errorText(e));
          }
        }}>{added === site ? `Added to ${site}.test` : "Add to site"}</Button>
      </div>
      {error && <p role="alert" className="dk-fault">{error}</p>}
      <p className="dk-muted">{service.kind === "reverb" ? "Updates the site's .env and keeps everything else. If the site doesn't broadcast yet, run php artisan install:broadcasting in it first."
        : "Updates the site's .env and keeps everything else. Laravel and Statamic sites get Laravel's keys; other sites get one URL."}</p>
    </div>
  );
}

function RemoveService({ service, onGone }: { service: Service; onGone: () => void }) {
  const client = useClient();
  const [asking, setAsking] = useState(false);
  const [deleteData, setDeleteData] = useState(false);
  return (
    <>
      <Button tone="danger" variant="quiet" onClick={() => setAsking(true)}>Remove {service.label} {majorMinor(service.version)}</Button>
      {asking && (
        <Dialog onClose={() => setAsking(false)}>
          <DialogTitle className="dk-title-sm">Remove {service.label} {service.version}?</DialogTitle>
          <label className="dk-check-line"><Checkbox checked={deleteData} label={`Also delete its data folder (${service.displayDataPath ?? service.dataPath ?? ""})`} onChange={setDeleteData} />
            <span>Also delete its data folder (<FolderPath path={service.displayDataPath ?? service.dataPath ?? ""} />)</span></label>
          <div className="dk-dialog-foot">
            <Button onClick={() => setAsking(false)}>Cancel</Button>
            <Button variant="primary" tone="danger" onClick={() => { setAsking(false); void client.removeService(service.id, deleteData).then(onGone, () => {}); }}>Remove</Button>
          </div>
        </Dialog>
      )}
    </>
  );
}

function ServicePane({ service, select, apps }: { service: Service; select: (id: string) => void; apps: DbApp[] }) {
  const client = useClient();
  const [editingPort, setEditingPort] = useState(false);
  const failedAlert = service.state === "failed" && (service.problem || service.detail);
  const on = (run: boolean) => void client.setServiceRunning(service.id, run).catch(() => {});
  const lines = envLines(service);
  const backUp = () => client.runBackups(service.id).then(
    () => client.reportNotice(`Backing up ${service.label}. It's in Backups when it's done.`),
    (e) => client.reportError(`Couldn't back up ${service.label}: ${errorText(e)}`));
  return (
    <section className="dk-card dk-service-pane" aria-labelledby="service-title">
      <div className="dk-identity-head">
        <Lamp tone={serviceLamp(service.state)} size={10} />
        <h2 id="service-title" className="dk-title-sm">{service.label} {service.version}</h2>
      </div>
      <p className="dk-muted">{KINDS[service.kind]?.what ?? service.kind}.</p>
      {failedAlert && (
        <div role="alert" className="dk-note dk-error">
          <p><Sentence text={service.problem?.message ?? service.detail ?? ""} /></p>
          {service.problem && <p>{portHolderText(service.problem, service.label, "or use another port")}</p>}
          <div className="dk-row-gap">
            <Button size="small" disabled={service.available === false} onClick={() => on(true)}>Try again</Button>
            {service.problem && <Button size="small" variant="quiet" onClick={() => setEditingPort(true)}>Use another port</Button>}
          </div>
        </div>
      )}
      <dl className="dk-facts">
        {service.kind === "reverb" && <><dt>Browsers connect to</dt><dd className="dk-mono">wss://reverb.test</dd></>}
        <dt>{service.kind === "reverb" ? "Runs on" : "Address"}</dt><dd><PortEditor service={service} open={editingPort} setOpen={setEditingPort} /></dd>
        <dt>Starts</dt><dd>{service.autostart ? "With Quenlo" : "When you turn it on"}</dd>
        {service.displayDataPath && <><dt>Data</dt><dd><FolderPath path={service.displayDataPath} /></dd></>}
        <dt>Backups</dt>
        <dd>{isBackedUpKind(service.kind) ? <a href="#/backups">{lastBackupLine(service.lastBackupAtMs)}</a>
          : "Not backed up. Quenlo backs up MySQL, MariaDB, PostgreSQL and MongoDB databases."}</dd>
        {(service.extensions ?? []).map((x) => <ExtensionRow key={x.name} service={service} x={x} />)}
      </dl>
      {lines && (
        <div className="dk-form">
          <span className="dk-strong">For your .env</span>
          <pre className="dk-command selectable">{lines}</pre>
          <div><CopyButton text={lines} words="Copy .env lines" /></div>
        </div>
      )}
      <div className="dk-row-gap">
        {isBackedUpKind(service.kind) && service.installed && service.state === "running" && <Button icon="backups" onClick={() => void backUp()}>Back up</Button>}
        {service.state === "running" ? <Button onClick={() => on(false)}>Turn off</Button>
          : !failedAlert && <Button disabled={service.available === false || service.state === "starting"} onClick={() => on(true)}>{service.state === "failed" ? "Try again" : "Turn on"}</Button>}
        {service.logSource && <Button icon="logs" onClick={() => goMain(`/logs?source=${encodeURIComponent(service.logSource as string)}`)}>Logs</Button>}
        {service.installed && service.dataPath && <Button icon="folder" onClick={() => void client.openFolder(service.dataPath as string, "finder")}>Open data folder</Button>}
        {service.removable && <RemoveService service={service} onGone={() => select("mysql")} />}
      </div>
      <OpenIn service={service} apps={apps} />
      {lines && <AddToSite key={service.id} service={service} />}
    </section>
  );
}

// The kind chosen when the dialog was last open, for the next opening.
let lastKind = "";

function AddServiceDialog({ onClose, onAdded }: { onClose: () => void; onAdded: (id: string) => void }) {
  const client = useClient();
  const [kinds, setKinds] = useState<KindInfo[] | null>(null);
  const [kind, setKind] = useState("");
  const [version, setVersion] = useState("");
  const [port, setPort] = useState("");
  const [error, setError] = useState("");
  const [sending, setSending] = useState(false);
  const alertRef = useRef<HTMLParagraphElement>(null);
  const pick = (k: KindInfo | undefined) => {
    if (!k) return;
    setKind(k.kind);
    setVersion(k.versions[0]?.version ?? "");
    setPort(String(k.nextPort));
  };
  useEffect(() => {
    client.serviceCatalog().then((a) => {
      const list = (a as KindInfo[]) ?? [];
      setKinds(list);
      const runs = (k: KindInfo) => !k.unavailableReason;
      pick(list.find((k) => k.kind === lastKind && runs(k)) ?? list.find(runs) ?? list.find((k) => k.kind === lastKind) ?? list[0]);
    }, (e) => setError(errorText(e)));
  }, [client]);
  useEffect(() => {
    if (error) alertRef.current?.scrollIntoView({ block: "nearest" });
  }, [error]);
  const info = kinds?.find((k) => k.kind === kind);
  const chosen = info?.versions.find((v) => v.version === version);
  const why = info ? info.unavailableReason ?? (kindAdded(info) ? `${info.label} runs once and is already on the Services screen.` : undefined) : undefined;
  const can = !!info && !why && validPort(port) && !!chosen && !sending;
  const add = async () => {
    if (!can || !info) return;
    setSending(true);
    setError("");
    try {
      const id = (await client.addService(info.kind, version, Number(port))) as string;
      onAdded(id);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSending(false);
    }
  };
  return (
    <Dialog className="dk-new-site" onClose={onClose}>
      <DialogTitle className="dk-title-sm">Add a service</DialogTitle>
      <p className="dk-muted">Each one gets its own data folder and port, so two versions can run side by side.</p>
      {!kinds ? (error ? null : <Waiting />) : (
        <form className="dk-form" onSubmit={(e) => { e.preventDefault(); void add(); }}>
          <fieldset className="dk-choices">
            <legend>Service</legend>
            {kinds.map((k) => (
              <label key={k.kind} className={`dk-choice${k.kind === kind ? " on" : ""}`}>
                <input type="radio" name="kind" checked={k.kind === kind} onChange={() => { lastKind = k.kind; pick(k); }} />
                <span className="dk-strong">{k.label}</span>
                <span className="dk-muted">{k.unavailableReason ? firstSentence(k.unavailableReason) : kindAdded(k) ? "Already added" : k.what}</span>
              </label>
            ))}
          </fieldset>
          {info && info.versions.length > 0 && (
            <fieldset className="dk-choices">
              <legend>Version</legend>
              {info.versions.map((v) => (
                <label key={v.version} className={`dk-choice${v.version === version ? " on" : ""}`}>
                  <input type="radio" name="version" checked={v.version === version} onChange={() => setVersion(v.version)} />
                  <span className="dk-strong dk-mono">{majorMinor(v.version)}</span><span className="dk-muted">{v.installed ? "Installed" : v.note}</span>
                </label>
              ))}
            </fieldset>
          )}
          <label className="dk-row-gap">Port <span className="dk-mono">127.0.0.1:</span>
            <input className="dk-field dk-mono dk-port" maxLength={5} aria-label="Port" value={port} onChange={(e) => setPort(e.target.value.replace(/\D/g, ""))} />
            {info && port === String(info.nextPort) && <span className="dk-muted">Next free port</span>}
          </label>
          {info && (
            <dl className="dk-facts">
              <dt>Name</dt><dd>{info.label} {majorMinor(version)}</dd>
              <dt>Download</dt><dd>{chosen?.installed ? "Nothing, already downloaded" : info.download}</dd>
            </dl>
          )}
          {why && <p className="dk-note">{why}</p>}
          <div className="dk-dialog-foot">
            <Button onClick={onClose}>Cancel</Button>
            <Button variant="primary" submit disabled={!can}>Add and start</Button>
          </div>
        </form>
      )}
      {error && <p ref={alertRef} role="alert" className="dk-fault">{error}</p>}
    </Dialog>
  );
}

export function ServicesScreen() {
  const client = useClient();
  const loaded = useLoaded();
  const services = useWyvel((s) => s.services) as unknown as Service[];
  const params = useRouteParams();
  const [picked, setPicked] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [apps, setApps] = useState<DbApp[]>([]);
  useEffect(() => {
    client.dbApps().then((a) => setApps(Array.isArray(a) ? (a as DbApp[]) : []), () => setApps([]));
  }, [client]);
  const linked = params.get("id");
  // A link to another service (a notification's, say) wins over the last click.
  useEffect(() => setPicked(null), [linked]);
  const want = picked ?? linked ?? "mysql";
  const selected = services.find((s) => s.id === want) ?? services[0];
  return (
    <ScreenFrame name="services" title="Services" detail="Everything listens on 127.0.0.1 only."
      actions={<Button variant="primary" icon="plus" onClick={() => setAdding(true)}>Add service</Button>}>
      {!loaded ? <Waiting /> : (
        <div className="dk-services">
          <ul className="dk-service-list" aria-label="Services">
            {services.map((s) => {
              const status = serviceStatus(s);
              return (
                <li key={s.id} className={s.id === selected?.id ? "current" : undefined} data-service={s.id}>
                  <button type="button" className="dk-service-pick" aria-current={s.id === selected?.id ? "true" : undefined} onClick={() => setPicked(s.id)}>
                    <Lamp tone={serviceLamp(s.state)} />
                    <span className="dk-service-main"><span className="dk-strong">{s.label} {s.version}</span>
                      <span className="dk-mono dk-muted">127.0.0.1:{s.port}</span>
                      <span className={`dk-service-status${s.state === "failed" ? " dk-fault" : ""}`} title={status.replaceAll("`", "")}><Sentence text={status} /></span></span>
                  </button>
                  <Switch checked={!!s.autostart} disabled={s.available === false} label={`${s.label} on`} showLabel={false}
                    onChange={(on) => void client.setServiceRunning(s.id, on).catch(() => {})} />
                </li>
              );
            })}
          </ul>
          {selected && <ServicePane key={selected.id} service={selected} select={setPicked} apps={apps} />}
        </div>
      )}
      {adding && <AddServiceDialog onClose={() => setAdding(false)} onAdded={(id) => { setPicked(id); setAdding(false); }} />}
    </ScreenFrame>
  );
}
