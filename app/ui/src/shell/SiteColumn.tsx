// A site's page list: back to All sites, Go to, the site switcher and each page with its count.
import { lazy, Suspense, useState, type ReactNode } from "react";
import { Icon } from "@quenlo/icons";
import { useWyvel } from "../client/react";
import type { Site } from "../client/state";
import { Lamp } from "../controls/Lamp";
import { siteLamp } from "../controls/sites";
import { siteHref, SITE_PAGES, type SitePage } from "../place";
import { PAGE_TITLES } from "../panels/titles";
import { useSiteChanges } from "./changes";
import { shortcut } from "./keys";
import { Count, FoldButton, useShellControls } from "./Shell";
import { useSiteCalls, useSiteScratchpads, useSiteTasks, useSiteTerminals } from "./siteData";
import { isSiteMail, keptProcesses, liveProcesses } from "./siteScope";

const SiteSwitcher = lazy(() => import("./Switcher").then((m) => ({ default: m.SiteSwitcher })));
const RULES_AFTER: SitePage[] = ["workspaces", "logs"];

export function SiteColumn({ site, siteId, page, folded, toggle, openIn }: { site?: Site; siteId: string; page: SitePage; folded: boolean; toggle: () => void; openIn: (path: string) => (e: React.MouseEvent) => void }) {
  const controls = useShellControls();
  const chatOn = useWyvel((s) => s.features.chat);
  const all = useWyvel((s) => s.sites);
  const [switching, setSwitching] = useState(false);
  const mail = useWyvel((s) => s.mail);
  const terminals = useSiteTerminals(siteId) ?? [];
  const pads = useSiteScratchpads(siteId) ?? [];
  const { tasks } = useSiteTasks(siteId);
  const { view: calls } = useSiteCalls(siteId);
  const { changes } = useSiteChanges(siteId);
  const kept = site ? keptProcesses(site) : [];
  const live = site ? liveProcesses(site) : 0;
  const waitingTerminals = terminals.filter((t) => t.attention).length;
  const taskList = ((tasks as { tasks?: { done?: boolean; status?: string }[] } | undefined)?.tasks ?? []);
  const changed = changes?.state === "changes" && Array.isArray(changes.files) ? changes.files.length : 0;
  const unread = site ? mail.filter((m) => !m.read && isSiteMail(m as Parameters<typeof isSiteMail>[0], site)).length : 0;
  const counts: Partial<Record<SitePage, ReactNode>> = {
    processes: kept.length ? <span className="dk-count tnum">{live} of {kept.length}</span> : null,
    terminals: waitingTerminals ? <Count n={waitingTerminals} strong label="waiting for you" /> : <Count n={terminals.length} />,
    scratchpads: <Count n={pads.length} />,
    tasks: <Count n={taskList.filter((t) => !t.done && t.status !== "done").length} />,
    changes: <Count n={changed} />,
    calls: <Count n={((calls as { calls?: unknown[] } | undefined)?.calls ?? []).length} />,
    workspaces: <Count n={all.filter((s) => s.workspaceParent === siteId).length} />,
    mail: <Count n={unread} strong label="unread" />,
  };
  const pages = SITE_PAGES.filter((p) => p !== "chat" || chatOn);
  return (
    <nav className={`dk-column dk-site-column${folded ? " folded" : ""}`} aria-label="Site pages">
      <a href="#/sites" className="dk-column-link" title={folded ? "All sites" : undefined}><Icon name="back" size={16} />{!folded && <span>All sites</span>}</a>
      <button type="button" className="dk-column-link" title={folded ? "Go to…" : undefined} onClick={() => controls?.openGoTo()}>
        <Icon name="search" size={16} />{!folded && <><span>Go to…</span><kbd>{shortcut("K")}</kbd></>}
      </button>
      <button type="button" className="dk-site-header" title={`Switch site (${shortcut("O")})`} onClick={() => setSwitching(true)}>
        <Lamp tone={site ? siteLamp(site) : "stopped"} />
        {!folded && (
          <span className="dk-site-header-text">
            <span className="dk-mono dk-strong">{site?.domain ?? `${siteId}.test`}</span>
            <span className="dk-muted">{[site?.framework, site?.runtime && `${site.runtime.name} ${site.runtime.version}`, site?.state && site.state[0].toUpperCase() + site.state.slice(1)].filter(Boolean).join(" · ")}</span>
          </span>
        )}
        {!folded && <Icon name="updown" size={14} />}
      </button>
      {switching && <Suspense fallback={null}><SiteSwitcher anchor="header" page={page} onClose={() => setSwitching(false)} /></Suspense>}
      {pages.map((p) => {
        const [label, icon] = PAGE_TITLES[p];
        return (
          <div key={p} className="dk-column-item">
            <a href={`#${siteHref(siteId, p)}`} className="dk-column-link" aria-current={p === page ? "page" : undefined} title={folded ? label : undefined} onContextMenu={openIn(siteHref(siteId, p))}>
              <Icon name={icon} size={16} />
              {!folded && <span>{label}</span>}
              {!folded && counts[p]}
            </a>
            {RULES_AFTER.includes(p) && <hr className="dk-rule" />}
          </div>
        );
      })}
      <span className="dk-column-foot"><FoldButton folded={folded} toggle={toggle} /></span>
    </nav>
  );
}
