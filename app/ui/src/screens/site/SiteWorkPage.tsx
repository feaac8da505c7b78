// A site's working pages: calls, branch workspaces, scratchpads and terminals.
import type { Site } from "../../client/state";
import type { SitePage } from "../../place";
import { SiteCallsPage } from "../calls/SiteCallsPage";
import { SiteScratchpadsPage } from "./SiteScratchpadsPage";
import { SiteTerminalsPage } from "./SiteTerminalsPage";
import { SiteWorkspacesPage } from "./SiteWorkspacesPage";

export function SiteWorkPage({ site, page }: { site: Site; page: SitePage }) {
  switch (page) {
    case "calls":
      return <SiteCallsPage site={site} />;
    case "scratchpads":
      return <SiteScratchpadsPage site={site} />;
    case "terminals":
      return <SiteTerminalsPage site={site} />;
    case "workspaces":
      return <SiteWorkspacesPage site={site} />;
    default:
      return null;
  }
}
