// The Project file section of Site settings: what wyvel.toml and wyvel.local.toml set for this site,
// where each setting comes from, its trust and Apply.
import { useState } from "react";
import { errorText } from "../../client/core";
import { useClient } from "../../client/react";
import type { Site } from "../../client/state";
import { Button } from "../../controls/Button";
import { escapeHidden } from "../../controls/hidden";
import { useProjectView, useTrustReview } from "./projectReview";
import {
  andList, applyLines, folderName, listSource, needsTrust, projectFileName, settingText, trustLine,
  type ApplyReport, type ProjectDifference, type ProjectFile, type ProjectView, type SettingSource,
} from "./project";

const isFile = (s: SettingSource | null | undefined): s is ProjectFile => s === "wyvel.toml" || s === "wyvel.local.toml";

// A row's note: the file it comes from, or the file's hidden value with a button to use it.
function Source({ site, from, differs }: { site: Site; from?: string; differs?: ProjectDifference }) {
  const client = useClient();
  if (differs)
    return (
      <span className="dk-row-gap dk-muted">
        <span>{differs.fileName}: {escapeHidden(settingText(differs.key, differs.file))}</span>
        <Button size="small" variant="quiet" onClick={() => void client.useProjectValue(site.id, differs.key, differs.file).then((t) => t && client.reportNotice(t), () => {})}>
          Use {differs.fileName}'s
        </Button>
      </span>
    );
  return from ? <span className="dk-muted">{from}</span> : null;
}

function Row({ name, children, note }: { name: string; children: React.ReactNode; note?: React.ReactNode }) {
  return (
    <div className="dk-row-gap dk-project-row" role="group" aria-label={name}>
      <span className="dk-strong dk-setting-name">{name}</span>
      <span className="dk-project-value">{children}</span>
      {note}
    </div>
  );
}

function Rows({ site, view }: { site: Site; view: ProjectView }) {
  const s = view.sources ?? {};
  const differ = (key: string) => view.differs?.find((d) => d.key === key);
  const trusted = view.trust === "trusted";
  const rows: React.ReactNode[] = [];
  const single = (key: "php" | "node" | "docroot" | "secure", name: string, value: string | undefined) => {
    const d = differ(key);
    if (!isFile(s[key]) && !d) return;
    rows.push(<Row key={key} name={name} note={<Source site={site} from={isFile(s[key]) ? `From ${s[key]}` : undefined} differs={d} />}><span className="dk-mono">{value ?? ""}</span></Row>);
  };
  const node = site.node as { version?: string } | string | undefined;
  single("php", "PHP", site.runtime?.name === "PHP" ? site.runtime.version : undefined);
  single("node", "Node", (typeof node === "string" ? node : node?.version) ?? (site.runtime?.name === "Node" ? site.runtime.version : undefined));
  single("docroot", "Document root", (site.docroot as string | undefined) ?? (site.servedFolder as string | undefined) ?? ".");
  single("secure", "HTTPS", site.secure ? "On" : "Off");

  const aliases = Object.keys(s.aliases ?? {}).filter((a) => isFile(s.aliases?.[a]));
  if (aliases.length)
    rows.push(<Row key="aliases" name="Aliases" note={<Source site={site} from={listSource(s.aliases, aliases)} />}><span className="dk-mono">{aliases.map((a) => `${a}.test`).join(", ")}</span></Row>);

  const env = Object.keys(view.env ?? {});
  if (env.length) {
    const own = env.filter((n) => s.env?.[n] === "wyvel");
    rows.push(
      <Row key="env" name="Environment" note={<Source site={site} from={listSource(s.env, env)} />}>
        <span>{env.length === 1 ? "1 variable" : `${env.length} variables`}: <span className="dk-mono">{env.map(escapeHidden).join(", ")}</span></span>
        {!trusted && <span className="dk-muted">{site.runtime?.name === "PHP" ? "Not applied until you trust this folder, except in PHP's requests." : "Not applied until you trust this folder."}</span>}
        {own.length > 0 && <span className="dk-muted">Quenlo's own wins for {andList(own.map(escapeHidden))} for now.</span>}
      </Row>,
    );
  }
  if (view.processes.length)
    rows.push(
      <Row key="processes" name="Processes" note={<Source site={site} from={listSource(s.processes, view.processes.map((p) => p.id))} />}>
        <ul className="dk-project-list">
          {view.processes.map((p) => (
            <li key={p.id}><span className="dk-strong">{escapeHidden(p.name)}</span> <span className="dk-mono">{escapeHidden(p.command)}</span>
              {p.overridden && <span className="dk-muted"> (Quenlo's own wins for now)</span>}
              {!trusted && <span className="dk-tag">Waits for trust</span>}</li>
          ))}
        </ul>
      </Row>,
    );
  if (view.services.length)
    rows.push(
      <Row key="services" name="Services" note={<Source site={site} from={listSource(s.services, Object.keys(s.services ?? {}))} />}>
        <span>{view.services.map(escapeHidden).join(", ")}{!trusted && <span className="dk-tag">Waits for trust</span>}</span>
      </Row>,
    );
  return rows.length ? <div className="dk-project-rows">{rows}</div> : <p className="dk-muted">Nothing in it changes this site.</p>;
}

export function SiteProject({ site }: { site: Site }) {
  const client = useClient();
  const view = useProjectView(site);
  const { review, dialog } = useTrustReview(site, view);
  const [busy, setBusy] = useState(false);
  const [asking, setAsking] = useState(false);
  const [lines, setLines] = useState<string[]>([]);

  const run = async (work: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await work();
    } catch {
      // The client's toast says why.
    } finally {
      setBusy(false);
    }
  };
  const write = (overwrite: boolean) => run(async () => {
    setAsking(false);
    const r = (await client.initProject(site.id, overwrite)) as { text?: string } | undefined;
    if (r?.text) client.reportNotice(r.text);
  });
  const writeButton = (
    <Button disabled={busy} onClick={() => (view?.committed ? setAsking(true) : void write(false))}>Write wyvel.toml</Button>
  );
  const confirmReplace = asking && (
    <div className="dk-note dk-row-gap" role="group" aria-label="Replace wyvel.toml">
      <span>Replace wyvel.toml in {escapeHidden(folderName(site))}?</span>
      <Button size="small" variant="primary" disabled={busy} onClick={() => void write(true)}>Replace</Button>
      <Button size="small" variant="quiet" disabled={busy} onClick={() => setAsking(false)}>Cancel</Button>
    </div>
  );

  if (!view)
    return (
      <section className="dk-settings-section" aria-labelledby="project-file-title">
        <h2 id="project-file-title" className="dk-title-sm">Project file</h2>
        <p className="dk-muted">No wyvel.toml in this folder. Write one from this site's settings, so everyone who clones the project gets the same PHP, services and processes.</p>
        <div>{writeButton}</div>
      </section>
    );

  const file = projectFileName(view);
  const files = [view.committed && "wyvel.toml", view.local && "wyvel.local.toml"].filter(Boolean).join(" and ");
  const trust = trustLine(view);
  const replaces = view.replaces ?? [];
  const viaDialog = !!view.offer && needsTrust(view) && view.trust !== "trusted";
  const apply = () => run(async () => {
    setLines([]);
    try {
      const report = (await client.applyProject(site.id, false, view.fingerprint, replaces.map((d) => d.key))) as ApplyReport;
      client.reportNotice(`Applied ${file}`);
      setLines(applyLines(report, replaces, site.state === "running"));
    } catch (e) {
      client.reportError(errorText(e));
    }
  });
  const byFile = new Map<string, string[]>();
  for (const p of view.problems ?? []) byFile.set(p.file, [...(byFile.get(p.file) ?? []), p.key ? `${p.key}: ${p.text}` : p.text]);

  return (
    <section className="dk-settings-section" aria-labelledby="project-file-title">
      <h2 id="project-file-title" className="dk-title-sm">Project file</h2>
      <p className="dk-muted">Read from {files} in {(site.displayPath as string) ?? site.path}. Your settings in Quenlo win over it.</p>
      <Rows site={site} view={view} />
      <div className="dk-row-gap" role="group" aria-label="Trust">
        <span className={view.trust === "changed" ? "dk-strong dk-warn" : "dk-strong"}>{trust.text}</span>
        {trust.review && <Button size="small" disabled={busy} onClick={() => review(setLines)}>Review</Button>}
        {trust.untrust && (
          <Button size="small" variant="quiet" disabled={busy}
            onClick={() => void run(async () => { const text = await client.untrustProject(site.id); if (text) client.reportNotice(text); })}>Stop trusting</Button>
        )}
      </div>
      {view.trust === "trusted" && view.offer && (view.processes.length > 0 || view.services.length > 0) && <p className="dk-muted">Its processes and services start when you choose Apply.</p>}
      {replaces.length > 0 && <p>Apply uses {andList(replaces.map((d) => `${d.fileName}'s ${settingText(d.key, d.file)} instead of ${settingText(d.key, d.wyvel)}`))}.</p>}
      {[...byFile].map(([f, texts]) => (
        <div key={f}>
          <p className="dk-strong" id={`ignored-${f}`}>What Quenlo ignored in {f}</p>
          <ul aria-labelledby={`ignored-${f}`} className="dk-project-list">{texts.map((t, i) => <li key={i} className="selectable">{escapeHidden(t)}</li>)}</ul>
        </div>
      ))}
      <div className="dk-row-gap">
        {view.offer && (viaDialog
          ? <Button variant="primary" disabled={busy} onClick={() => review(setLines)}>Trust and apply</Button>
          : <Button variant="primary" disabled={busy} onClick={() => void apply()}>Apply</Button>)}
        {writeButton}
      </div>
      {confirmReplace}
      {lines.length > 0 && (
        <div><p className="dk-strong" id="apply-did">What Apply did</p><ul aria-labelledby="apply-did" className="dk-project-list">{lines.map((l, i) => <li key={i}>{escapeHidden(l)}</li>)}</ul></div>
      )}
      {dialog}
    </section>
  );
}
