// The trust dialog for a site's project files. It keeps the view the user opened it on, so the grant
// covers exactly what was shown and the daemon refuses it if the files changed since.
import { useEffect, useState } from "react";
import { useClient } from "../../client/react";
import type { Site } from "../../client/state";
import { TrustDialog } from "../../controls/TrustDialog";
import { applyLines, asked, folderName, projectFileName, replaceLine, type ApplyReport, type ProjectView } from "./project";

export function ProjectTrustDialog({ site, project, open, onClose, onApplied }: {
  site: Site; project: ProjectView; open: boolean; onClose: () => void; onApplied?: (lines: string[]) => void;
}) {
  const client = useClient();
  const [shown, setShown] = useState(project);
  // While a grant is out or after it went through, the refresh it causes is not a change the user missed.
  const [granting, setGranting] = useState(false);
  useEffect(() => {
    if (open) {
      setShown(project);
      setGranting(false);
    }
    // Only opening takes the current view; later views are compared with it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);
  const file = projectFileName(shown);
  const replaces = shown.replaces ?? [];
  const confirm = async () => {
    setGranting(true);
    try {
      const report = (await client.applyProject(site.id, true, shown.fingerprint, replaces.map((d) => d.key))) as ApplyReport;
      client.reportNotice(`Applied ${file}`);
      if (onApplied) onApplied(applyLines(report, replaces, site.state === "running"));
      else for (const problem of report.problems ?? []) client.reportError(problem);
    } catch (e) {
      setGranting(false);
      throw e;
    }
  };
  return (
    <TrustDialog
      open={open}
      folder={folderName(site)}
      file={file}
      processes={shown.processes.map((p) => ({ ...p, keepRunning: !!p.keepRunning }))}
      services={shown.services}
      readiness={shown.serviceStates?.map((s) => (s === "missing" ? undefined : s))}
      env={Object.entries(shown.env ?? {}).map(([name, value]) => ({ name, value, overridden: shown.sources?.env?.[name] === "wyvel" }))}
      replaces={replaces.map(replaceLine)}
      unreadable={(shown.problems ?? []).filter((p) => !p.key).map((p) => p.text)}
      hooks={!!shown.repo}
      changed={shown.trust === "changed"}
      changedBecause={shown.changedBecause ?? undefined}
      changedWhileOpen={!granting && asked(project) !== asked(shown)}
      lookAgain={() => setShown(project)}
      confirm={confirm}
      close={onClose}
    />
  );
}
