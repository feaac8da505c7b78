// The screens this foundation draws: Home, Sites and a site's frame; every other route has its frame
// until its own screen lands.
import { useWyvel, useLoaded } from "../client/react";
import type { Site } from "../client/state";
import { SiteTile } from "../controls/Marks";
import { siteLamp } from "../controls/sites";
import { StatTiles } from "../controls/StatTiles";
import { Waiting } from "../controls/Waiting";
import { Lamp } from "../controls/Lamp";
import { siteHref, type SitePage } from "../place";
import { useRouteParams } from "../placeHooks";
import { PAGE_TITLES, SCREEN_TITLES, titleFor } from "../panels/titles";
import { ScreenFrame } from "./ScreenFrame";
import { siteWhy } from "../shell/siteSearch";
import type { Route } from "../place";

export function Home() {
  const sites = useWyvel((s) => s.sites);
  const running = useWyvel((s) => s.runningCount);
  const unread = useWyvel((s) => s.mailUnread);
  const loaded = useLoaded();
  const live = sites.filter((s) => s.state === "running").length;
  return (
    <ScreenFrame name="home" title="Home">
      {loaded ? (
        <StatTiles label="At a glance" tiles={[
          { key: "sites", label: "Sites", value: sites.length, foot: `${live} running`, href: "/sites" },
          { key: "running", label: "Running", value: running, foot: "processes and services" },
          { key: "mail", label: "Unread mail", value: unread, href: "/mail" },
        ]} />
      ) : (
        <Waiting />
      )}
    </ScreenFrame>
  );
}

function SiteRow({ site }: { site: Site }) {
  const why = siteWhy(site);
  return (
    <a className="dk-site-row" href={`#${siteHref(site.id)}`}>
      <SiteTile framework={site.framework} tone={siteLamp(site)} announce />
      <span className="dk-site-row-main">
        <span className="dk-mono dk-strong">{site.domain}</span>
        <span className="dk-site-row-sub">{[site.framework, site.runtime && `${site.runtime.name} ${site.runtime.version}`].filter(Boolean).join(" · ")}</span>
      </span>
      {why && <span className="dk-site-row-why">{why}</span>}
    </a>
  );
}

export function Sites() {
  const sites = useWyvel((s) => s.sites);
  const loaded = useLoaded();
  return (
    <ScreenFrame name="sites" title="Sites" detail={loaded ? `${sites.length} ${sites.length === 1 ? "site" : "sites"}` : undefined}>
      {!loaded ? <Waiting /> : sites.length === 0 ? <p className="dk-empty">No sites yet. Park a folder to add some.</p> : (
        <div className="dk-site-list">{sites.map((s) => <SiteRow key={s.id} site={s} />)}</div>
      )}
    </ScreenFrame>
  );
}

export function SiteScreen({ site, page }: { site: string; page: SitePage }) {
  const found = useWyvel((s) => s.sites).find((s) => s.id === site);
  const [title] = PAGE_TITLES[page];
  return (
    <ScreenFrame name={`site-${page}`} title={title}
      detail={<span className="dk-site-head">{found && <Lamp tone={siteLamp(found)} />}<span className="dk-mono">{found?.domain ?? `${site}.test`}</span></span>} />
  );
}

// Screens whose own content comes later: their frame, named as the panels name them.
export function RouteScreen({ route }: { route: Route }) {
  const params = useRouteParams();
  const [title] = SCREEN_TITLES[route] ?? ["Home"];
  const path = `/${route}${params.toString() ? `?${params}` : ""}`;
  const detail = titleFor(path, []).detail;
  return <ScreenFrame name={route} title={title} detail={detail} />;
}
