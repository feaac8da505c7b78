// One site's settings: its address and aliases, runtime, how it is served, HTTPS, start and stop,
// its own environment variables, project file, debugging, Monitor and AI tools.
import { SiteAiTools } from "../settings/ModelsMore";
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../client/core";
import { useClient, useWyvel } from "../../client/react";
import type { Site } from "../../client/state";
import { Button } from "../../controls/Button";
import { Select } from "../../controls/Combobox";
import { SiteSourceNote } from "../../controls/SiteControls";
import { Switch } from "../../controls/Toggles";
import { portSilent } from "../../controls/sites";
import { siteHref } from "../../place";
import { isMac } from "../../platform";
import { goMain, useRouteParams } from "../../placeHooks";
import { SiteProject } from "./SiteProject";
import { ServingFields, SiteDebugging, SiteMonitor } from "./SiteServing";
import { fileSourceOf } from "./project";
import { envProblem, siteName } from "./siteSettings";

function NameField({ labelText, initial, action, note, check, save, close, waiting = false }: {
  labelText: string; initial: string; action: string; note: string; check?: (text: string) => string | undefined; save: (text: string) => Promise<unknown>; close: () => void;
  waiting?: boolean;
}) {
  const [text, setText] = useState(initial);
  const [said, setSaid] = useState("");
  const [busy, setBusy] = useState(false);
  const submit = async () => {
    if (waiting) return;
    const refusal = check?.(text);
    if (refusal) return setSaid(refusal);
    setBusy(true);
    try {
      await save(text.trim());
      close();
    } catch (e) {
      setSaid(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <form className="dk-form" onSubmit={(e) => { e.preventDefault(); void submit(); }} onKeyDown={(e) => e.key === "Escape" && close()}>
      <label className="dk-row-gap"><span className="sr-only">{labelText}</span>
        <input className="dk-field dk-mono dk-name-field" aria-label={labelText} autoFocus placeholder="name" value={text} onFocus={(e) => e.target.select()} onChange={(e) => setText(e.target.value)} />
        <span className="dk-mono dk-muted">.test</span>
        <Button size="small" variant="primary" submit disabled={!text.trim() || busy || waiting}>{action}</Button>
        <Button size="small" variant="quiet" onClick={close}>Cancel</Button>
      </label>
      <p className={said ? "dk-fault" : "dk-muted"} role={said ? "alert" : undefined}>{said || note}</p>
    </form>
  );
}

function Addresses({ site }: { site: Site }) {
  const client = useClient();
  const [field, setFieldNow] = useState<"rename" | "alias" | null>(null);
  const changeRef = useRef<HTMLButtonElement>(null);
  const aliasRef = useRef<HTMLButtonElement>(null);
  const closedFrom = useRef<"rename" | "alias" | null>(null);
  const setField = (next: "rename" | "alias" | null) => {
    closedFrom.current = next === null ? field : null;
    setFieldNow(next);
  };
  // A closed field gives the focus back to the button that opened it.
  useEffect(() => {
    if (field !== null || !closedFrom.current) return;
    (closedFrom.current === "rename" ? changeRef : aliasRef).current?.focus();
    closedFrom.current = null;
  }, [field]);
  // Opened after a rename: the address's Change takes the focus, once; the plain address replaces this one.
  const renamed = useRouteParams().get("renamed") === "1";
  useEffect(() => {
    if (!renamed) return;
    history.replaceState(null, "", `#${siteHref(site.id, "settings")}`);
    changeRef.current?.focus();
  }, [renamed, site.id]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const aliases = ((site.aliases as string[] | undefined) ?? []).filter((a) => a !== site.domain);
  const send = async (list: string[]) => {
    setBusy(true);
    setError("");
    try {
      await client.setAliases(site.id, list);
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="dk-settings-section" aria-labelledby="addr-title">
      <h2 id="addr-title" className="dk-title-sm">Address</h2>
      {field === "rename" ? (
        <NameField labelText={`New address for ${site.domain}`} initial={site.id} action="Save" note={`The folder stays ${(site.displayPath as string) ?? site.path}. APP_URL in .env follows.`}
          save={async (t) => { const saved = await client.renameSite(site.id, t); goMain(siteHref(saved, "settings", { renamed: 1 })); }} close={() => setField(null)} />
      ) : <div className="dk-row-gap"><span className="dk-mono dk-strong">{site.domain}</span><Button ref={changeRef} size="small" variant="quiet" onClick={() => setField("rename")}>Change</Button></div>}
      <ul className="dk-alias-list">
        {aliases.map((a) => {
          const from = fileSourceOf(site, "aliases", a.replace(/\.test$/, ""));
          return (
            <li key={a} className="dk-row-gap"><span className="dk-mono">{a}</span>
              {from ? <span className="dk-muted">From {from}</span>
                : <Button size="small" variant="quiet" icon="close" label={`Remove ${a}`} disabled={busy} onClick={() => void send(aliases.filter((x) => x !== a)).catch((e) => setError(errorText(e)))} />}
            </li>
          );
        })}
      </ul>
      {error && field !== "alias" && <p role="alert" className="dk-fault">{error}</p>}
      {field === "alias" ? (
        <NameField labelText={`New alias for ${site.domain}`} initial="" action="Add" note="Opens this site too, with its settings and HTTPS."
          waiting={busy} check={(t) => { const n = siteName(t); return n && (n === site.id || aliases.includes(`${n}.test`)) ? `${n}.test already opens this site.` : undefined; }}
          save={(t) => { const n = siteName(t); return send([...aliases, n ? `${n}.test` : t]); }} close={() => setField(null)} />
      ) : <div><Button ref={aliasRef} size="small" icon="plus" onClick={() => setField("alias")}>Add alias</Button></div>}
    </section>
  );
}

type Listed = { name: string; version: string; installed: boolean; unavailable?: string; preview?: boolean };
// The listed versions, after the site's own when the list lacks it; a version this computer can't
// run stays listed with its reason but can't be picked, unless it is the current one.
function versionOptions(listed: Listed[], current: string | undefined) {
  const options = listed.map((r) => ({ value: r.version, label: r.preview ? `${r.version} (preview)` : r.version,
    note: r.unavailable ?? (r.installed ? undefined : "installs on select"), disabled: !!r.unavailable && r.version !== current }));
  if (!current || listed.some((r) => r.version === current)) return options;
  return [{ value: current, label: current === "project" ? "From project" : current === "system" ? "From system" : current, note: undefined, disabled: false }, ...options];
}

function Runtime({ site }: { site: Site }) {
  const client = useClient();
  const runtimes = useWyvel((s) => s.runtimes) as unknown as Listed[];
  const rows: [string, string | undefined, (v: string) => Promise<unknown>][] = [];
  if (site.runtime) rows.push([site.runtime.name, site.runtime.version, (v) => client.setSiteRuntime(site.id, v)]);
  const node = site.node as { name?: string; version?: string } | string | undefined;
  const nodeVersion = typeof node === "string" ? node : node?.version;
  if (nodeVersion && site.runtime?.name !== "Node") rows.push(["Node", nodeVersion, (v) => client.setSiteNode(site.id, v)]);
  if (site.kind === "port" || !rows.length) return null;
  return (
    <>
      {rows.map(([name, current, set]) => (
        <div key={name} className="dk-row-gap">
          <span className="dk-strong dk-setting-name">{name}</span>
          <Select label={`${name} version for ${site.domain}`} value={current ?? ""} onChange={(v) => void set(v).catch(() => {})}
            options={versionOptions(runtimes.filter((r) => r.name === name), current)} />
          {(name === "PHP" || name === "Node") && <SiteSourceNote site={site} setting={name === "PHP" ? "php" : "node"} />}
        </div>
      ))}
    </>
  );
}

function SiteEnv({ site }: { site: Site }) {
  const client = useClient();
  const env = (site.env as Record<string, string> | undefined) ?? {};
  const [dotenv, setDotenv] = useState<{ key: string; value?: string; same?: boolean }[]>([]);
  const [open, setOpen] = useState(false);
  const [key, setKey] = useState("");
  const [value, setValue] = useState("");
  const keys = Object.keys(env);
  useEffect(() => {
    client.siteDotenv(site.id).then((a) => setDotenv(Array.isArray(a) ? a : []), () => setDotenv([]));
  }, [client, site.id, keys.join("\n")]);
  const inDotenv = (k: string) => dotenv.find((d) => d.key === k);
  const problem = envProblem(key.trim());
  const typed = inDotenv(key.trim());
  const overrides = keys.some((k) => inDotenv(k));
  return (
    <section className="dk-settings-section" aria-labelledby="env-title">
      <div className="dk-proc-head">
        <span><h2 id="env-title" className="dk-title-sm">Environment</h2>
          <span className="dk-muted">{site.kind === "port" ? "Seen by its processes and terminals." : "Seen by its server, processes and PHP requests."}</span></span>
        <Button size="small" icon="plus" aria-expanded={open} onClick={() => setOpen((o) => !o)}>Add variable</Button>
      </div>
      {keys.length === 0 && !open && <p className="dk-muted">{site.kind === "port" && !dotenv.length ? "No variables of its own." : "No variables of its own. Settings from its .env file still apply."}</p>}
      <ul className="dk-env-list">
        {keys.map((k) => {
          const d = inDotenv(k);
          return (
            <li key={k} className="dk-row-gap">
              <span className="dk-mono dk-strong">{k}</span><span className="dk-mono">{env[k]}</span>
              {d && <><span className="dk-tag">Overrides .env</span><span className="dk-muted">{(d.same ?? d.value === env[k]) ? "Same value" : "Different from .env"}</span>
                <span className="dk-muted dk-mono">{d.value === undefined ? ".env: hidden" : `.env: ${d.value}`}</span></>}
              {fileSourceOf(site, "env", k) ? <span className="dk-muted">From {fileSourceOf(site, "env", k)}</span>
                : <Button size="small" variant="quiet" icon="close" label={`Remove ${k}`} onClick={() => void client.setSiteEnv(site.id, k, null).catch(() => {})} />}
            </li>
          );
        })}
      </ul>
      {overrides && <p className="dk-muted">The site's value wins over .env.</p>}
      {open && (
        <form className="dk-form" onSubmit={async (e) => {
          e.preventDefault();
          if (!key.trim() || problem) return;
          try {
            await client.setSiteEnv(site.id, key.trim(), value);
            setKey("");
            setValue("");
            setOpen(false);
          } catch {
            // The client's toast says why.
          }
        }}>
          <div className="dk-row-gap">
            <input className="dk-field dk-mono dk-env-key" aria-label="Name" placeholder="APP_ENV" value={key} onChange={(e) => setKey(e.target.value)} />
            <input className="dk-field dk-mono dk-env-key" aria-label="Value" placeholder="staging" value={value} onChange={(e) => setValue(e.target.value)} />
            <Button size="small" variant="primary" submit disabled={!key.trim() || !!problem}>{keys.includes(key.trim()) ? "Change variable" : "Add variable"}</Button>
          </div>
          {problem && <p role="alert" className="dk-fault">{problem}</p>}
          {typed && <p className="dk-muted">{key.trim()} is also in .env {typed.value === undefined ? "(value hidden)" : `(${typed.value})`}. The site's value wins over .env.</p>}
        </form>
      )}
    </section>
  );
}

export function SiteSettingsPage({ site }: { site: Site }) {
  const client = useClient();
  const silent = portSilent(site);
  return (
    <div className="dk-settings">
      <div className="dk-row-gap">
        <span className="dk-mono dk-muted">{(site.displayPath as string) ?? site.path}</span>
        <Button size="small" icon="open" disabled={!site.url} onClick={() => site.url && void client.openUrl(site.url)}>Open</Button>
        <Button size="small" icon="terminal" onClick={() => void client.openFolder(site.path ?? "", "terminal")}>Terminal</Button>
        <Button size="small" icon="editor" onClick={() => void client.openFolder(site.path ?? "", "editor")}>Editor</Button>
        <Button size="small" icon="folder" onClick={() => void client.openFolder(site.path ?? "", "finder")}>{isMac ? "Finder" : "Files"}</Button>
      </div>
      <Addresses site={site} />
      {site.state === "failed" && site.error && (
        <div role="alert" className="dk-note dk-error"><p className="dk-strong">{site.domain} stopped with an error</p><p>{site.error}</p>
          <Button size="small" onClick={() => void client.startSite(site.id).catch(() => {})}>Restart</Button></div>
      )}
      <section className="dk-settings-section" aria-label="Serving">
        <Runtime site={site} />
        <ServingFields site={site} />
        <div className="dk-row-gap">
          <Switch checked={!!site.secure} label="HTTPS" onChange={(on) => void client.setSecure(site.id, on).catch(() => {})} />
          <SiteSourceNote site={site} setting="secure" />
        </div>
        {!silent && site.state !== "failed" && <div>{site.state === "stopped"
          ? <Button onClick={() => void client.startSite(site.id).catch(() => {})}>Start</Button>
          : <Button onClick={() => void client.stopSite(site.id).catch(() => {})}>Stop</Button>}</div>}
      </section>
      <SiteEnv site={site} />
      <SiteProject site={site} />
      <SiteDebugging site={site} />
      <SiteMonitor site={site} />
      <SiteAiTools site={site.id} domain={site.domain} />
    </div>
  );
}
