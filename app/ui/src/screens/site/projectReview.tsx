// A site's project view as the daemon's project route gives it, read again whenever the state
// record's copy changes, and the trust dialog that any Review button on a page opens.
import { useEffect, useState } from "react";
import { useClient } from "../../client/react";
import type { Site } from "../../client/state";
import { ProjectTrustDialog } from "./ProjectTrustDialog";
import type { ProjectView } from "./project";

export const isView = (v: unknown): v is ProjectView => !!v && typeof v === "object" && typeof (v as ProjectView).fingerprint === "string";

export function useProjectView(site: Site): ProjectView | null {
  const client = useClient();
  const fromState = isView(site.project) ? site.project : null;
  const [view, setView] = useState<ProjectView | null>(fromState);
  // The state record's copy lacks the offer, the replacements and why it changed.
  const key = JSON.stringify(fromState);
  useEffect(() => {
    let live = true;
    client.siteProject(site.id).then((v) => live && setView(isView(v) ? v : null), () => live && setView(fromState));
    return () => { live = false; };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [client, site.id, key]);
  return view;
}

// `review(then)` opens the dialog; `then` gets the lines of what Apply did.
export function useTrustReview(site: Site, view: ProjectView | null) {
  const [then, setThen] = useState<{ run: (lines: string[]) => void } | null>(null);
  const dialog = view && (
    <ProjectTrustDialog site={site} project={view} open={!!then} onClose={() => setThen(null)} onApplied={(lines) => then?.run(lines)} />
  );
  return { review: (run: (lines: string[]) => void) => setThen({ run }), dialog };
}
