// The Calls page's dialogs on one frame: environments, import, project folder, export, a folder's
// auth and headers, rename, and the destructive confirmation. A failed save keeps the dialog open with what was typed.
import { useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { useClient } from "../../client/react";
import type { Site } from "../../client/state";
import { Button } from "../../controls/Button";
import { pillTab, Tabs } from "../../controls/Tabs";
import { Dialog, DialogTitle } from "../../controls/Dialog";
import { KeyValueEditor, type KeyValue } from "../../controls/Fields";
import { Checkbox, Switch } from "../../controls/Toggles";
import { AuthEditor } from "./CallBox";
import { PREVIEW_AFTER_MS, plural, shortUrl, startsTicked, varsOf, type CallAuth, type CallEnvironment, type CallFolder, type CallsView, type EnvRow } from "./calls";

export function CallsDialog({ title, children, foot, note, onClose, wide, initialFocus }: {
  title: string; children: ReactNode; foot: ReactNode; note?: string; onClose: () => void; wide?: boolean; initialFocus?: RefObject<HTMLElement | null>;
}) {
  return (
    <Dialog className={wide ? "dk-calls-wide" : undefined} onClose={onClose} initialFocus={initialFocus}>
      <div className="dk-calls-line"><DialogTitle className="dk-title-sm">{title}</DialogTitle><span className="dk-spacer" /><Button size="small" variant="quiet" icon="close" label="Close" onClick={onClose} /></div>
      {children}
      <div className="dk-dialog-foot">{note && <span className="dk-muted dk-calls-footnote">{note}</span>}{foot}</div>
    </Dialog>
  );
}

export function ConfirmDialog({ title, text, action, onConfirm, onClose, cancelFirst }: { title: string; text: string; action: string; onConfirm: () => Promise<void>; onClose: () => void; cancelFirst?: boolean }) {
  const [busy, setBusy] = useState(false);
  const cancel = useRef<HTMLButtonElement>(null);
  const go = async () => {
    setBusy(true);
    try {
      await onConfirm();
      onClose();
    } catch {
      setBusy(false);
    }
  };
  return (
    <CallsDialog title={title} onClose={onClose} initialFocus={cancelFirst ? cancel : undefined} foot={<><Button ref={cancel} onClick={onClose}>Cancel</Button><Button variant="primary" tone="danger" disabled={busy} onClick={() => void go()}>{action}</Button></>}>
      <p>{text}</p>
    </CallsDialog>
  );
}

export function RenameDialog({ name, onRename, onClose }: { name: string; onRename: (name: string) => Promise<unknown>; onClose: () => void }) {
  const [value, setValue] = useState(name);
  const field = useRef<HTMLInputElement>(null);
  const go = () => value.trim() && void onRename(value.trim()).then(onClose, () => {});
  return (
    <CallsDialog title={`Rename ${name}`} onClose={onClose} initialFocus={field} foot={<Button variant="primary" disabled={!value.trim()} onClick={go}>Rename</Button>}>
      <label className="dk-calls-field"><span className="dk-muted">Name</span>
        <input ref={field} className="dk-field" value={value} onChange={(e) => setValue(e.target.value)} onKeyDown={(e) => e.key === "Enter" && go()} />
      </label>
    </CallsDialog>
  );
}

interface EnvEdit { id?: string; name: string; rows: EnvRow[]; changed: boolean }
const editable = (e: CallEnvironment): EnvEdit => ({
  id: e.id, name: e.name, changed: false,
  rows: e.vars.map((v) => {
    const s = v.secret ? e.secrets.find((x) => x.name === v.name) : undefined;
    return { name: v.name, value: v.secret ? "" : v.value ?? "", secret: !!v.secret, hint: s?.hasValue ? s.hint : undefined, changing: false };
  }),
});

export function EnvironmentsDialog({ view, picked, site, onClose }: { view: CallsView; picked: string; site: Site; onClose: () => void }) {
  const client = useClient();
  const [envs, setEnvs] = useState<EnvEdit[]>(() => view.environments.map(editable));
  const [at, setAt] = useState(() => Math.max(0, view.environments.findIndex((e) => e.id === picked)));
  const [busy, setBusy] = useState(false);
  const env = envs[at];
  const edit = (change: Partial<EnvEdit>) => setEnvs((list) => list.map((e, i) => (i === at ? { ...e, ...change, changed: true } : e)));
  const row = (j: number, change: Partial<EnvRow>) => env && edit({ rows: env.rows.map((r, k) => (k === j ? { ...r, ...change } : r)) });
  const done = async () => {
    setBusy(true);
    try {
      for (const e of envs.filter((x) => x.changed)) {
        const body = { name: e.name, vars: varsOf(e.rows) };
        if (e.id) await client.updateCallEnvironment(e.id, body);
        else await client.createCallEnvironment(site.id, body);
      }
      onClose();
    } catch {
      setBusy(false);
    }
  };
  const remove = async () => {
    if (!env?.id) return;
    try {
      await client.deleteCallEnvironment(env.id);
      setEnvs((list) => list.filter((_, i) => i !== at));
      setAt(0);
      client.reportNotice(`Deleted ${env.name}`);
    } catch {
      // The client has said why.
    }
  };
  return (
    <CallsDialog title="Environments" note="A call's own values, then its folder's, then the environment's." onClose={onClose} wide
      foot={<Button variant="primary" disabled={busy} onClick={() => void done()}>Done</Button>}>
      <div className="dk-calls-line">
        <Tabs className="dk-pills" tabClassName={pillTab} label="Environments" value={String(at)} onChange={(i) => setAt(Number(i))}
          tabs={envs.map((e, i) => ({ value: String(i), label: e.name || "Unnamed" }))} />
        <Button size="small" icon="plus" onClick={() => { setEnvs((l) => [...l, { name: `Environment ${l.length + 1}`, rows: [], changed: true }]); setAt(envs.length); }}>New environment</Button>
      </div>
      {!env ? <p className="dk-muted">No environments yet. Make one to keep values like a token or a password out of calls.</p> : (
        <div className="dk-calls-env">
          <div className="dk-calls-line">
            <label className="dk-calls-field"><span className="dk-muted">Name</span><input className="dk-field" value={env.name} onChange={(e) => edit({ name: e.target.value })} /></label>
            {env.id && <Button size="small" tone="danger" onClick={() => void remove()}>Delete environment</Button>}
          </div>
          {env.rows.map((r, j) => {
            const who = r.name || `variable ${j + 1}`;
            const stored = r.secret && r.hint !== undefined && !r.changing;
            return (
              <div key={j} className="dk-calls-envrow">
                <input className="dk-field dk-mono" aria-label={`Name of ${who}`} placeholder="token" value={r.name} onChange={(e) => row(j, { name: e.target.value })} />
                {stored ? (
                  <span className="dk-calls-stored"><span className="dk-mono" aria-label={`${who} is stored`}>••••••••</span><span className="dk-muted">ends in {r.hint}</span>
                    <Button size="small" variant="quiet" tone="link" onClick={() => row(j, { changing: true, value: "" })}>Change</Button></span>
                ) : (
                  <input className="dk-field dk-mono" aria-label={`Value of ${who}`} type={r.secret ? "password" : "text"} autoComplete="off"
                    placeholder={r.secret ? "Stays on this computer" : undefined} value={r.value} onChange={(e) => row(j, { value: e.target.value })} />
                )}
                <Switch checked={r.secret} label="Secret" name={`Keep ${who} secret`} onChange={(on) => row(j, on ? { secret: true } : { secret: false, hint: undefined, changing: false })} />
                <Button size="small" variant="quiet" icon="trash" label={`Remove ${who}`} onClick={() => edit({ rows: env.rows.filter((_, k) => k !== j) })} />
              </div>
            );
          })}
          <div><Button size="small" icon="plus" onClick={() => edit({ rows: [...env.rows, { name: "", value: "", secret: false, changing: false }] })}>Add variable</Button></div>
        </div>
      )}
      <p className="dk-muted">Secret values stay on this computer in Quenlo's secrets file, readable only by you. Calls and the project folder keep just their names, and history and AI tools never see them.</p>
      <h3 className="dk-title-sm">Always there</h3>
      <dl className="dk-calls-headers">
        <div><dt className="dk-mono">{"{{site.url}}"}</dt><dd className="dk-mono">{view.siteUrl}</dd></div>
        <div><dt className="dk-mono">{"{{share.url}}"}</dt><dd>{view.shareUrl ?? "Not shared right now"}</dd></div>
        <div><dt className="dk-mono">{"{{$uuid}}"}</dt><dd>A new UUID on each send</dd></div>
        <div><dt className="dk-mono">{"{{$now}}"}</dt><dd>The time, as ISO 8601</dd></div>
      </dl>
    </CallsDialog>
  );
}

export type ImportTab = "routes" | "curl" | "file";
interface Route { methods: string[]; uri: string; name?: string; middleware: string[] }
interface Preview { calls: { request: { method: string; url: string; headers?: unknown[]; body?: { kind: string } } }[]; folders: { name: string }[]; environments: { name: string }[]; warnings: string[] }
const TYPES = ".json,.yaml,.yml,.http,.rest,.har,.bru,.txt";

export function ImportDialog({ site, view, tab: start, into, onDone, onClose }: { site: Site; view: CallsView; tab: ImportTab; into?: string; onDone: (v: CallsView) => void; onClose: () => void }) {
  const client = useClient();
  const [tab, setTab] = useState<ImportTab>(start === "routes" && !view.routesFrom ? "curl" : start);
  const [routes, setRoutes] = useState<{ framework: string; command: string; routes: Route[] } | null>(null);
  const [routesError, setRoutesError] = useState("");
  const [ticked, setTicked] = useState<Set<number>>(new Set());
  const [routeFilter, setRouteFilter] = useState("");
  const [curl, setCurl] = useState("");
  const [file, setFile] = useState<{ name: string; text: string } | null>(null);
  const [folder, setFolder] = useState("");
  const [url, setUrl] = useState("");
  const [preview, setPreview] = useState<Preview | null>(null);
  const [previewError, setPreviewError] = useState("");
  const [busy, setBusy] = useState(false);
  const seq = useRef(0);
  const intoName = view.folders.find((f) => f.id === into)?.name;

  useEffect(() => {
    if (tab !== "routes" || !view.routesFrom || routes) return;
    client.siteRoutes(site.id, false).then((r) => {
      const got = r as { framework: string; command: string; routes: Route[] };
      setRoutes(got);
      setTicked(new Set(got.routes.map((x, i) => (startsTicked(x.uri) ? i : -1)).filter((i) => i >= 0)));
    }, (e) => setRoutesError(String(e instanceof Error ? e.message : e).replace(/^Error: /, "")));
  }, [tab]); // eslint-disable-line react-hooks/exhaustive-deps

  const source = tab === "routes" ? (ticked.size ? { kind: "routes", pick: [...ticked].sort((a, b) => a - b) } : null)
    : tab === "curl" ? (curl.trim() ? { kind: "text", name: "curl", text: curl } : null)
    : file ? { kind: "text", name: file.name, text: file.text } : folder ? { kind: "folder", path: folder } : url.trim() ? { kind: "url", url: url.trim() } : null;
  const key = JSON.stringify(source);
  useEffect(() => {
    const mine = ++seq.current;
    setPreview(null);
    setPreviewError("");
    if (!source || tab === "routes") return;
    const t = setTimeout(() => {
      client.previewCallImport(site.id, source, tab === "curl" ? into : undefined).then(
        (p) => seq.current === mine && setPreview(p as unknown as Preview),
        (e) => seq.current === mine && setPreviewError(String(e instanceof Error ? e.message : e).replace(/^Error: /, "")),
      );
    }, PREVIEW_AFTER_MS);
    return () => clearTimeout(t);
  }, [key]); // eslint-disable-line react-hooks/exhaustive-deps

  const readFile = (f: File | undefined) => {
    if (!f) return;
    f.text().then((text) => { setFile({ name: f.name, text }); setUrl(""); setFolder(""); }, () => client.reportError(`Couldn't read ${f.name}. Check that it's a text file, then try again.`));
  };
  const count = tab === "routes" ? ticked.size : preview?.calls.length ?? 0;
  const go = async () => {
    if (!source) return;
    setBusy(true);
    try {
      const v = (await client.importCalls(site.id, source, tab === "curl" ? into : undefined)) as CallsView;
      onDone(v);
      client.reportNotice(count === 1 ? "Added 1 call" : `Added ${count} calls`);
      onClose();
    } catch {
      setBusy(false);
    }
  };
  const shownRoutes = (routes?.routes ?? []).map((r, i) => ({ r, i })).filter(({ r }) => {
    const f = routeFilter.trim().toLowerCase();
    return !f || `${r.methods.join(" ")} ${r.uri} ${r.name ?? ""}`.toLowerCase().includes(f);
  });
  const names = (xs: { name: string }[]) => (xs.length ? xs.map((x) => x.name).join(", ") : "None");
  const note = tab === "routes" ? "Into a new folder, Routes" : tab === "curl" ? (intoName ? `Into ${intoName}` : "At the top of the list") : `Into a new folder, ${preview?.folders[0]?.name ?? "Imported"}`;
  const action = tab === "routes" ? `Add ${plural(count, "call")}` : tab === "curl" ? "Add call" : "Import";

  return (
    <CallsDialog title="Import calls" onClose={onClose} note={note} wide
      foot={<Button variant="primary" disabled={!source || busy || count === 0} onClick={() => void go()}>{action}</Button>}>
      <Tabs className="dk-pills" tabClassName={pillTab} label="Import from" value={tab} onChange={setTab}
        tabs={(view.routesFrom ? (["routes", "curl", "file"] as const) : (["curl", "file"] as const)).map((t) => ({ value: t, label: t === "routes" ? "Routes" : t === "curl" ? "Paste curl" : "File" }))} />
      {tab === "routes" && (
        !view.routesFrom ? <p>Quenlo reads routes from Laravel and Symfony sites, and {site.domain} is neither. Paste a curl command or import a file instead.</p>
        : routesError ? <p className="dk-note dk-error" role="alert">{routesError}</p>
        : !routes ? <p className="dk-muted">Reading the routes…</p> : (
          <>
            <p className="dk-muted">{routes.routes.length} routes from <span className="dk-mono">{routes.command}</span></p>
            <input className="dk-field" aria-label="Filter" placeholder="Filter" value={routeFilter} onChange={(e) => setRouteFilter(e.target.value)} />
            <ul className="dk-calls-routes">
              {shownRoutes.map(({ r, i }) => (
                <li key={i}>
                  <Checkbox checked={ticked.has(i)} label={r.name ? `Add ${r.name}` : `Add ${r.methods[0]} ${r.uri}`} onChange={(on) => setTicked((s) => { const x = new Set(s); if (on) x.add(i); else x.delete(i); return x; })} />
                  <span className="dk-mono">{r.methods.join("|")}</span><span className="dk-mono">{r.uri}</span><span className="dk-muted">{r.name}</span>
                  {r.middleware.filter((m) => m !== "api" && m !== "web").map((m) => <span key={m} className="dk-chip">{m}</span>)}
                </li>
              ))}
            </ul>
            {shownRoutes.length === 0 && <p className="dk-muted">No routes match.</p>}
            <p className="dk-muted">Routes with auth:sanctum get Sanctum sign-in. Quenlo reads the routes again when routes/ or composer.lock change, and skips ones you already have.</p>
          </>
        )
      )}
      {tab === "curl" && (
        <label className="dk-calls-field"><span className="dk-muted">Paste a curl command</span>
          <textarea className="dk-field dk-textarea dk-mono" rows={7} value={curl} onChange={(e) => setCurl(e.target.value)}
            placeholder={`curl https://${site.domain}/api/orders -H 'Accept: application/json'`} />
        </label>
      )}
      {tab === "file" && (
        <>
          <div className="dk-calls-drop" role="group" aria-label="Drop a file here" onDragOver={(e) => e.preventDefault()} onDrop={(e) => { e.preventDefault(); readFile(e.dataTransfer.files[0]); }}>
            <strong>{file?.name ?? "Drop a file here"}</strong>
            <span className="dk-muted">Postman, OpenAPI, Bruno, .http, HAR, or a Quenlo export</span>
            <div className="dk-work-actions">
              <label className="dk-btn dk-btn-secondary dk-tone-default dk-btn-medium dk-calls-choose">Choose file…<input type="file" accept={TYPES} className="sr-only" onChange={(e) => readFile(e.target.files?.[0])} /></label>
              <Button onClick={() => void client.pickFolder("Import calls from a folder").then((p) => p && (setFolder(p), setFile(null), setUrl("")))}>Choose folder…</Button>
            </div>
          </div>
          <label className="dk-calls-field"><span className="dk-muted">Or an OpenAPI address</span>
            <input className="dk-field dk-mono" value={url} placeholder={`${view.siteUrl}/docs/api.json`} onChange={(e) => { setUrl(e.target.value); setFile(null); setFolder(""); }} />
          </label>
        </>
      )}
      {tab !== "routes" && previewError && <p className="dk-note dk-error" role="alert">{previewError}</p>}
      {tab !== "routes" && preview && (
        <dl className="dk-calls-headers" aria-label="Preview">
          {tab === "curl" ? (
            <>
              <div><dt>Call</dt><dd className="dk-mono">{preview.calls[0] ? `${preview.calls[0].request.method} ${preview.calls[0].request.url}` : "None"}</dd></div>
              <div><dt>Headers</dt><dd className="dk-mono">{((preview.calls[0]?.request.headers ?? []) as { name: string }[]).map((h) => h.name).join(", ") || "None"}</dd></div>
              <div><dt>Body</dt><dd>{preview.calls[0]?.request.body && preview.calls[0].request.body.kind !== "none" ? preview.calls[0].request.body.kind.toUpperCase() : "None"}</dd></div>
            </>
          ) : (
            <>
              <div><dt>Calls</dt><dd>{preview.calls.length}{preview.calls.length ? `: ${preview.calls.slice(0, 3).map((c) => `${c.request.method} ${shortUrl(c.request.url)}`).join(", ")}${preview.calls.length > 3 ? "…" : ""}` : ""}</dd></div>
              <div><dt>Folders</dt><dd>{names(preview.folders)}</dd></div>
              <div><dt>Environments</dt><dd>{names(preview.environments)}</dd></div>
            </>
          )}
        </dl>
      )}
      {tab !== "routes" && preview?.warnings.map((w) => <p key={w} className="dk-muted">{w}</p>)}
    </CallsDialog>
  );
}

export function ProjectDialog({ site, view, onDone, onClose }: { site: Site; view: CallsView; onDone: (v: CallsView) => void; onClose: () => void }) {
  const client = useClient();
  const [folder, setFolder] = useState("calls");
  const [busy, setBusy] = useState(false);
  const root = site.path ?? "";
  const set = async (to: string | null, notice: string) => {
    setBusy(true);
    try {
      onDone((await client.setCallsProject(site.id, to)) as CallsView);
      client.reportNotice(notice);
      onClose();
    } catch {
      setBusy(false);
    }
  };
  const choose = async () => {
    const picked = await client.pickFolder("Keep calls in");
    if (!picked) return;
    setFolder(root && picked.startsWith(`${root}/`) ? picked.slice(root.length + 1) : picked);
  };
  const kept = !!view.projectFolder;
  return (
    <CallsDialog title="Keep calls in the project" onClose={onClose} note="Edit the files anywhere: Quenlo reads them again when you come back to it. History, cookies and secret values stay in Quenlo."
      foot={kept ? <Button variant="primary" disabled={busy} onClick={() => void set(null, "Calls kept in Quenlo only")}>Keep in Quenlo only</Button>
        : <Button variant="primary" disabled={busy || !folder.trim()} onClick={() => void set(folder.trim(), "Calls kept in the project folder")}>Keep in project folder</Button>}>
      {kept ? <p>{site.domain}'s calls are kept in <span className="dk-mono">{view.projectFolder}</span>, one file per call. Keep them in Quenlo only to stop writing there: the files stay as they are.</p> : (
        <>
          <p>Quenlo writes {site.domain}'s calls into a folder in the project, one file per call, so you can commit them and your team gets the same calls. Quenlo keeps them in its own database until you turn this on.</p>
          <label className="dk-calls-field"><span className="dk-muted">Folder, inside {root || "the site's folder"}</span>
            <span className="dk-calls-line"><input className="dk-field dk-mono" value={folder} onChange={(e) => setFolder(e.target.value)} /><Button onClick={() => void choose()}>Choose…</Button></span>
          </label>
          <pre className="dk-code-block">{"calls/\n  collection.yml\n  <folder>/\n    folder.yml\n    <call>.yml\n  environments/\n    <environment>.yml   (names of secrets only)"}</pre>
        </>
      )}
    </CallsDialog>
  );
}

export function ExportDialog({ site, onClose }: { site: Site; onClose: () => void }) {
  const client = useClient();
  const [busy, setBusy] = useState(false);
  const copy = async () => {
    setBusy(true);
    try {
      const text = await client.exportCalls(site.id);
      try {
        await navigator.clipboard.writeText(text);
      } catch {
        client.reportError("Couldn't copy to the clipboard. Try again, or write them to a folder.");
        return setBusy(false);
      }
      client.reportNotice("Copied as an .http file");
      onClose();
    } catch {
      setBusy(false);
    }
  };
  const write = async () => {
    const path = await client.pickFolder("Export calls to");
    if (!path) return;
    setBusy(true);
    try {
      await client.exportCallsToFolder(site.id, path);
      client.reportNotice(`Exported to ${path}`);
      onClose();
    } catch {
      setBusy(false);
    }
  };
  return (
    <CallsDialog title="Export calls" onClose={onClose} foot={<><Button disabled={busy} onClick={() => void write()}>Write to a folder…</Button><Button variant="primary" disabled={busy} onClick={() => void copy()}>Copy as an .http file</Button></>}>
      <p>Take {site.domain}'s calls elsewhere. Secret values stay in Quenlo: exports keep their names.</p>
    </CallsDialog>
  );
}

export function FolderDialog({ folder, view, domain, environment, onClose }: { folder: CallFolder; view: CallsView; domain: string; environment?: CallEnvironment; onClose: () => void }) {
  const client = useClient();
  const [name, setName] = useState(folder.name);
  const [auth, setAuth] = useState<CallAuth>((folder.auth as CallAuth) ?? { kind: "inherit" });
  const [headers, setHeaders] = useState<KeyValue[]>(folder.headers ?? []);
  const [vars, setVars] = useState<KeyValue[]>(folder.vars ?? []);
  const [busy, setBusy] = useState(false);
  const save = async () => {
    setBusy(true);
    try {
      await client.updateCallFolder(folder.id, { name: name.trim() || folder.name, auth, headers, vars });
      onClose();
    } catch {
      setBusy(false);
    }
  };
  return (
    <CallsDialog title={`${folder.name} folder`} note="Its calls take these unless they set their own." onClose={onClose} wide
      foot={<Button variant="primary" disabled={busy} onClick={() => void save()}>Save folder</Button>}>
      <label className="dk-calls-field"><span className="dk-muted">Name</span><input className="dk-field" value={name} onChange={(e) => setName(e.target.value)} /></label>
      <h3 className="dk-title-sm">Auth</h3>
      <AuthEditor auth={auth} onChange={setAuth} view={view} parent={folder.parent} owner={folder.id} domain={domain} environment={environment} forFolder />
      <h3 className="dk-title-sm">Headers</h3>
      <KeyValueEditor rows={headers} onChange={setHeaders} nameLabel="Header" addLabel="Add header" />
      <h3 className="dk-title-sm">Values</h3>
      <KeyValueEditor rows={vars} onChange={setVars} nameLabel="Value" addLabel="Add value" toggles={false} />
    </CallsDialog>
  );
}
