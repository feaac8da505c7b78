// Settings › Import, and the import screen it opens for another tool's sites or project files.
import { useState } from "react";
import { errorText } from "../../client/core";
import { useClient } from "../../client/react";
import { Button } from "../../controls/Button";
import { Lamp } from "../../controls/Lamp";
import { goMain, useInPanel, useRouteParams } from "../../placeHooks";
import { ScreenFrame } from "../ScreenFrame";
import { ImportChecklist } from "./ImportChecklist";
import { ImportDatabase } from "./ImportDatabase";
import { clause, knownTools, SOURCE_LABELS, visibleText, type ImportFound, type ImportSource } from "./importPlan";

export function ImportSection() {
  const client = useClient();
  const [found, setFound] = useState<ImportFound[] | { failed: string } | undefined>();
  const [looking, setLooking] = useState(false);
  const look = async () => {
    setLooking(true);
    try {
      setFound(knownTools(await client.importFound()));
    } catch (e) {
      setFound({ failed: clause(visibleText(errorText(e))) });
    }
    setLooking(false);
  };
  return (
    <section className="dk-settings-section" aria-labelledby="import-title">
      <h2 id="import-title" className="dk-title-sm">Import</h2>
      <p className="dk-muted">Quenlo reads another tool's settings once, shows what it would add, and changes nothing until you choose Import.</p>
      <div className="dk-share-row"><span className="dk-strong">Other tools</span><Button size="small" disabled={looking} onClick={() => void look()}>{looking ? "Looking…" : "Look for other tools"}</Button></div>
      {found && "failed" in found && <p><Lamp tone="failed" /> Quenlo couldn't look for other tools: {found.failed}. Try again in a moment.</p>}
      {Array.isArray(found) && found.length === 0 && <p className="dk-muted">Quenlo didn't find another tool's settings on this computer.</p>}
      {Array.isArray(found) && found.map((f) => (
        <div key={f.source} className="dk-share-row">
          <span className="dk-strong">{SOURCE_LABELS[f.source]}</span><span className="dk-mono selectable">{visibleText(f.root)}</span>
          <Button size="small" onClick={() => goMain(`/import?from=${f.source}`)}>Import from {SOURCE_LABELS[f.source]}</Button>
        </div>
      ))}
      <div className="dk-share-row"><span className="dk-strong">Project files</span><Button size="small" onClick={() => goMain("/import?from=projects")}>Convert project files</Button></div>
      <div className="dk-share-row"><span className="dk-strong">A database</span><Button size="small" onClick={() => goMain("/import?step=database")}>Import a database</Button></div>
    </section>
  );
}

export function ImportScreen() {
  const params = useRouteParams();
  const inPanel = useInPanel();
  const from = params.get("from") ?? "";
  const source = (Object.prototype.hasOwnProperty.call(SOURCE_LABELS, from) ? from : undefined) as ImportSource | undefined;
  const back = () => goMain("/settings?section=import");
  const [added, setAdded] = useState(false);
  if (inPanel)
    return <ScreenFrame name="import" title="Import"><p>Import opens in the main window.</p><Button onClick={() => goMain(`/import?${params}`)}>Open in the main window</Button></ScreenFrame>;
  if (params.get("step") === "database")
    return (
      <ScreenFrame name="import" title="Import a database">
        <p className="dk-muted">Bring a database across from another tool by dump and restore. You run the dump with its own client; Quenlo restores the file into its own service.</p>
        <ImportDatabase />
      </ScreenFrame>
    );
  if (!source)
    return (
      <ScreenFrame name="import" title="Import">
        <p>Choose what to import in Settings › Import: another tool's sites, project files or a database.</p>
        <Button onClick={back}>Open Settings › Import</Button>
      </ScreenFrame>
    );
  const label = SOURCE_LABELS[source];
  return (
    <ScreenFrame name="import" title={source === "projects" ? "Convert project files" : `Import from ${label}`}>
      <p className="dk-muted">{source === "projects" ? "Quenlo reads the project files other tools left in your sites' folders and writes a wyvel.toml only where you tick it." : `Quenlo reads ${label}'s settings once and changes nothing in it. Untick what you don't want, then choose Import.`}</p>
      <ImportChecklist key={source} source={source} onCancel={back} onImported={(r) => setAdded(source !== "projects" && r.folders + r.sites + r.settings + r.projectFiles + r.installingPhp.length > 0)}
        after={added && <span className="dk-share-row"><span className="dk-strong">Bring a database across</span><Button size="small" onClick={() => goMain("/import?step=database")}>Import a database</Button></span>} />
    </ScreenFrame>
  );
}
