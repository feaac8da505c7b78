// Every runtime version the daemon knows: install, pick defaults, update, PHP limits and Xdebug.
import { useEffect, useState } from "react";
import { errorText } from "../../client/core";
import { useClient, useLoaded, useWyvel } from "../../client/react";
import type { Site } from "../../client/state";
import { Button } from "../../controls/Button";
import { Lamp } from "../../controls/Lamp";
import { Switch } from "../../controls/Toggles";
import { Waiting } from "../../controls/Waiting";
import { ScreenFrame } from "../ScreenFrame";
import { GROUPS, artisanDebugCommand, checkedLine, offlineNotice, sitesLine, sitesUsing, updateFailure, validPort, versionStatus, type RuntimeUpdates, type RuntimeVersion } from "./runtimes";
import { Sentence } from "../../controls/Sentence";

function useRuntimeUpdates() {
  const client = useClient();
  const count = useWyvel((s) => s.runtimeUpdates);
  const [updates, setUpdates] = useState<RuntimeUpdates | null>(null);
  const [checking, setChecking] = useState(false);
  const [checkError, setCheckError] = useState("");
  const [active, setActive] = useState<string | null>(null);
  const [waiting, setWaiting] = useState<string[]>([]);
  const [failures, setFailures] = useState<Record<string, string>>({});
  const read = () => client.runtimeUpdates().then((u) => setUpdates(u as RuntimeUpdates), () => {});
  useEffect(() => void read(), [count]);
  const check = async () => {
    setChecking(true);
    setCheckError("");
    try {
      setUpdates((await client.checkRuntimeUpdates()) as RuntimeUpdates);
      setFailures({});
    } catch (e) {
      setCheckError(errorText(e));
    } finally {
      setChecking(false);
    }
  };
  const updateOne = async (name: string, version: string) => {
    const key = `${name} ${version}`;
    setActive(key);
    setWaiting((w) => w.filter((k) => k !== key));
    setFailures(({ [key]: _, ...rest }) => rest);
    try {
      await client.updateRuntime(name, version);
    } catch (e) {
      setFailures((f) => ({ ...f, [key]: updateFailure(errorText(e)) }));
    }
    setActive(null);
    await read();
  };
  const updateAll = async () => {
    const all = updates?.updates ?? [];
    setWaiting(all.map((u) => `${u.name} ${u.version}`));
    for (const u of all) await updateOne(u.name, u.version);
  };
  return { updates, checking, checkError, active, waiting, failures, check, updateOne, updateAll };
}

function VersionRow({ r, group, sites, updatable, busyDefault, onDefault }: {
  r: RuntimeVersion; group: (typeof GROUPS)[number]; sites: Site[]; updatable: boolean; busyDefault: boolean; onDefault: (run: () => Promise<unknown>) => void;
}) {
  const client = useClient();
  const [installing, setInstalling] = useState(false);
  const using = sitesUsing(sites, r);
  const downloading = r.progress !== undefined || installing;
  const isPhp = r.name === "PHP";
  const shown = group.single && r.exact ? r.exact : r.version;
  return (
    <li className={`dk-runtime-row${isPhp ? " php" : ""}`} data-runtime={`${r.name} ${r.version}`}>
      <Lamp tone={r.installed ? "running" : downloading ? "starting" : "stopped"} />
      <span className="dk-mono dk-strong" title={r.exact}>{shown}</span>
      <span className="dk-runtime-status">
        <span><Sentence text={versionStatus(r, installing)} />
          {updatable && r.installed && !downloading && <span className="dk-tag">Update available</span>}
          {r.endOfLife && <span className="dk-tag">End of life</span>}
          {r.preview && <span className="dk-tag">Preview</span>}
        </span>
        <span className="dk-muted" title={using.map((s) => s.domain).join(", ")}>
          {r.progress !== undefined && r.progress > 0 ? <progress max={1} value={r.progress} aria-label={`Downloading ${r.name} ${r.version}`} />
            : using.length ? sitesLine(using) : r.installed && !r.isDefault ? "No sites" : ""}
        </span>
      </span>
      {isPhp && (
        <span className="dk-runtime-xdebug">
          <Switch checked={!!r.xdebug || !!r.xdebugStatus} disabled={!!r.xdebugStatus || !r.installed || !!r.preview} label={`Xdebug for PHP ${r.version}`} showLabel={false}
            onChange={(on) => void client.setXdebug(r.version, on).catch(() => {})} />
          <span className="dk-muted">{r.preview ? "Not available for previews yet" : r.xdebugStatus ? `${r.xdebugStatus}…` : !r.installed ? (r.unavailable ? "Not available here" : "Install to use Xdebug") : r.xdebug ? "Xdebug on" : "Xdebug off"}</span>
        </span>
      )}
      <span className="dk-row-gap dk-runtime-actions">
        {isPhp && r.installed && r.confDir && <Button size="small" variant="quiet" onClick={() => void client.openFolder(r.confDir as string, "editor")}>php.ini for {r.version}</Button>}
        {!r.installed && !downloading && !r.unavailable && (
          <Button size="small" icon="download" onClick={() => { setInstalling(true); void client.installRuntime(r.name, r.version).catch(() => {}).finally(() => setInstalling(false)); }}>Install</Button>
        )}
        {r.installed && !r.isDefault && !r.preview && !group.single && (
          <Button size="small" disabled={busyDefault} onClick={() => onDefault(() => client.setDefaultRuntime(r.name, r.version))}>Make default</Button>
        )}
      </span>
    </li>
  );
}

function PhpSettings() {
  const client = useClient();
  const saved = useWyvel((s) => s.phpSettings);
  const [memory, setMemory] = useState(saved.memoryLimit);
  const [upload, setUpload] = useState(saved.uploadMax);
  const [time, setTime] = useState(String(saved.maxExecutionTime));
  const [note, setNote] = useState("");
  useEffect(() => {
    setMemory(saved.memoryLimit);
    setUpload(saved.uploadMax);
    setTime(String(saved.maxExecutionTime));
  }, [saved]);
  const next = { memoryLimit: memory.trim(), uploadMax: upload.trim(), maxExecutionTime: Number(time || "0") };
  const changed = next.memoryLimit !== saved.memoryLimit || next.uploadMax !== saved.uploadMax || next.maxExecutionTime !== saved.maxExecutionTime;
  return (
    <form className="dk-php-settings" aria-label="PHP settings" onSubmit={async (e) => {
      e.preventDefault();
      setNote("");
      try {
        await client.setPhpSettings(next);
        setNote("Saved");
        setTimeout(() => setNote((n) => (n === "Saved" ? "" : n)), 1600);
      } catch (err) {
        setNote(errorText(err));
      }
    }}>
      <label className="dk-form-field"><span>Memory limit</span><input className="dk-field dk-mono" value={memory} onChange={(e) => setMemory(e.target.value)} /></label>
      <label className="dk-form-field"><span>Upload size</span><input className="dk-field dk-mono" value={upload} onChange={(e) => setUpload(e.target.value)} /></label>
      <label className="dk-form-field"><span>Time limit (s)</span><input className="dk-field dk-mono" inputMode="numeric" value={time} onChange={(e) => setTime(e.target.value.replace(/\D/g, ""))} /></label>
      <Button submit disabled={!changed}>Save</Button>
      {note && <span className={note === "Saved" ? "dk-muted" : "dk-fault"} role={note === "Saved" ? "status" : "alert"}>{note}</span>}
    </form>
  );
}

const MODES = [
  ["debug", "Step debugging"], ["develop", "Better errors and var_dump"], ["coverage", "Code coverage"], ["profile", "Profiler"], ["trace", "Function traces"],
] as const;

function XdebugPanel() {
  const client = useClient();
  const x = useWyvel((s) => s.xdebug);
  const [port, setPort] = useState(String(x.port));
  useEffect(() => setPort(String(x.port)), [x.port]);
  const send = (change: Partial<typeof x>) => void client.setXdebugSettings({ modes: x.modes, port: x.port, cli: x.cli, ...change }).catch(() => {});
  return (
    <section className="dk-card" aria-labelledby="xdebug-title">
      <h3 id="xdebug-title" className="dk-title-sm">Xdebug</h3>
      <p className="dk-muted">Requests that ask for a debug session go to a separate PHP with Xdebug loaded. Every other request runs at full speed. It's built for each PHP version the first time you turn it on (about a minute).</p>
      <div className="dk-row-gap" role="group" aria-label="Modes">
        {MODES.map(([mode, what]) => {
          const on = x.modes.includes(mode);
          return <button key={mode} type="button" aria-pressed={on} className={`dk-chip${on ? " on" : ""}`} onClick={() => send({ modes: on ? x.modes.filter((m) => m !== mode) : [...x.modes, mode] })}>
            <span className="dk-strong">{mode}</span> <span className="dk-muted">{what}</span></button>;
        })}
      </div>
      <div className="dk-row-gap">
        <label className="dk-row-gap">Connects to 127.0.0.1:<input className="dk-field dk-mono dk-port" maxLength={5} value={port} onChange={(e) => setPort(e.target.value.replace(/\D/g, ""))} aria-label="Xdebug port" /></label>
        {port !== String(x.port) && <Button size="small" disabled={!validPort(port)} onClick={() => validPort(port) && send({ port: Number(port) })}>Save</Button>}
      </div>
      <Switch checked={x.cli} label="Also for Artisan, queue workers and tests Quenlo runs" onChange={(on) => send({ cli: on })} />
      <h4 className="dk-steps-title">Start a debug session</h4>
      <ol className="dk-steps">
        <li><span className="dk-strong">Listen in your editor.</span> VS Code: install PHP Debug, then Run › Start Debugging with “Listen for Xdebug” on port {x.port}. PhpStorm: Run › Start Listening for PHP Debug Connections.</li>
        <li><span className="dk-strong">Ask for a session.</span> Use the Xdebug Helper browser extension, or add ?XDEBUG_SESSION=1 to the address once; the cookie keeps it on.</li>
        <li><span className="dk-strong">For Artisan and tests:</span> <code>{artisanDebugCommand}</code></li>
      </ol>
      <p className="dk-muted">Quenlo runs your code from where it lives, so breakpoints work without path mappings.</p>
    </section>
  );
}

export function RuntimesScreen() {
  const client = useClient();
  const loaded = useLoaded();
  const runtimes = useWyvel((s) => s.runtimes) as unknown as RuntimeVersion[];
  const sites = useWyvel((s) => s.sites);
  const phpDefault = useWyvel((s) => s.phpDefault);
  const suggested = useWyvel((s) => s.phpSuggestedDefault) as string | undefined;
  const confDir = useWyvel((s) => s.phpConfDir);
  const u = useRuntimeUpdates();
  const [busyDefault, setBusyDefault] = useState(false);
  const onDefault = (run: () => Promise<unknown>) => {
    setBusyDefault(true);
    void run().catch(() => {}).finally(() => setBusyDefault(false));
  };
  const updateKeys = new Set((u.updates?.updates ?? []).map((x) => `${x.name} ${x.version}`));
  const defaultPhp = runtimes.find((r) => r.name === "PHP" && r.isDefault)?.version ?? phpDefault;
  const line = checkedLine(u.updates, u.checking);
  const list = u.updates?.updates ?? [];
  const errors = [...(u.checkError ? [`Couldn't check for updates: ${u.checkError.replace(/\.$/, "")}.`] : []), ...(u.checking ? [] : (u.updates?.errors ?? []).map((e) => `Couldn't check ${e}.`))];
  return (
    <ScreenFrame name="runtimes" title="Runtimes" detail="Sites use the default version unless you pick one for them."
      actions={<>{line && <span className="dk-muted">{line}</span>}<Button disabled={u.checking || !!u.active} onClick={() => void u.check()}>{u.checking ? "Checking…" : "Check for updates"}</Button></>}>
      {errors.length > 0 && <p className={errors.every(offlineNotice) ? "dk-note" : "dk-note dk-error"}>{errors.join(" ")} Quenlo checks again tomorrow, or choose Check for updates.</p>}
      {list.length > 0 && (
        <section className="dk-card" aria-labelledby="updates-title">
          <div className="dk-proc-head">
            <h2 id="updates-title" className="dk-title-sm">{list.length === 1 ? "1 update" : `${list.length} updates`}</h2>
            {list.length >= 2 && <Button disabled={!!u.active || u.checking} onClick={() => void u.updateAll()}>{u.active && u.waiting.length ? "Updating all…" : "Update all"}</Button>}
          </div>
          <p className="dk-muted">Each download is verified like an install.</p>
          <ul className="dk-proc-list">
            {list.map((x) => {
              const key = `${x.name} ${x.version}`;
              const rt = runtimes.find((r) => r.name === x.name && r.version === x.version);
              return (
                <li key={key} className="dk-update-row">
                  <Lamp tone={u.active === key ? "starting" : u.failures[key] ? "failed" : "stopped"} />
                  <span className="dk-strong">{key}</span>
                  <span className="dk-mono">{x.rebuilt ? `${x.installed}, rebuilt by Quenlo` : `${x.installed} → ${x.latest}`}</span>
                  <span>{u.active === key ? ((rt?.progress ?? 0) > 0 ? <progress max={1} value={rt?.progress} /> : "Updating…") : u.waiting.includes(key) ? "Waiting" : u.failures[key] ?? ""}</span>
                  <Button size="small" disabled={!!u.active || u.checking} onClick={() => void u.updateOne(x.name, x.version)}>{u.active === key ? "Updating…" : "Update"}</Button>
                </li>
              );
            })}
          </ul>
        </section>
      )}
      {!loaded ? <Waiting /> : (
        <div className="dk-runtime-groups">
          {GROUPS.map((g) => {
            const rows = runtimes.filter((r) => r.name === g.name);
            if (!rows.length) return null;
            return (
              <section key={g.name} aria-labelledby={`rt-${g.name}`} className="dk-proc-section">
                <div className="dk-proc-head">
                  <span><h2 id={`rt-${g.name}`} className="dk-title-sm">{g.name}</h2><span className="dk-muted">{g.source}</span></span>
                  {g.name === "PHP" && <Button size="small" variant="quiet" icon="editor" disabled={!confDir} onClick={() => void client.openFolder(confDir, "editor")}>Edit your php.ini files</Button>}
                </div>
                {g.name === "PHP" && suggested && suggested !== defaultPhp && (
                  <p className="dk-note">PHP {suggested} is available. New sites and sites that don't pick a version use your default, PHP {defaultPhp}.{" "}
                    <Button size="small" onClick={() => onDefault(() => client.setDefaultRuntime("PHP", suggested))}>Make {suggested} the default</Button></p>
                )}
                <ul className="dk-proc-list">
                  {rows.map((r) => <VersionRow key={r.version} r={r} group={g} sites={sites} updatable={updateKeys.has(`${r.name} ${r.version}`)} busyDefault={busyDefault} onDefault={onDefault} />)}
                </ul>
                {g.noDefault && !rows.some((r) => r.isDefault) && <p className="dk-muted">{g.noDefault}</p>}
                {g.name === "PHP" && <><PhpSettings /><XdebugPanel /></>}
              </section>
            );
          })}
        </div>
      )}
    </ScreenFrame>
  );
}
