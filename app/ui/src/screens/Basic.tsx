// Home and a site's frame; every other route has its frame
// until its own screen lands.
import { useWyvel, useLoaded } from "../client/react";
import { Button } from "../controls/Button";
import { siteLamp } from "../controls/sites";
import { Waiting } from "../controls/Waiting";
import { Lamp } from "../controls/Lamp";
import type { SitePage } from "../place";
import { goMain } from "../placeHooks";
import { PAGE_TITLES } from "../panels/titles";
import { ScreenFrame } from "./ScreenFrame";
import { BootRising, BootSequence, useBoot, useBootReveal } from "./boot/BootSequence";
import { SiteOverviewPage, SiteProcessesPage, SiteSettingsPage, SiteWorkPage } from "./LazyScreens";
import { SITE_SCREENS } from "./sitePages";
import { HomeScreen } from "./home/HomeScreen";

export function Home() {
  const boot = useBoot();
  const rising = useBootReveal(boot.booting);
  if (boot.booting)
    return <ScreenFrame name="home" title="Home"><BootSequence steps={boot.steps} slow={boot.slow} after="Home fills in" /></ScreenFrame>;
  return <BootRising value={rising}><HomeTiles /></BootRising>;
}

function HomeTiles() {
  return <ScreenFrame name="home" title="Home"><HomeScreen /></ScreenFrame>;
}

export function SiteScreen({ site, page }: { site: string; page: SitePage }) {
  const found = useWyvel((s) => s.sites).find((s) => s.id === site);
  const loaded = useLoaded();
  const [title] = PAGE_TITLES[page];
  if (loaded && !found)
    return (
      <ScreenFrame name={`site-${page}`} title={title}>
        <div className="dk-empty-screen">
          <h2 className="dk-title-sm">{site}.test isn't one of your sites any more</h2>
          <p>Its folder may have moved or been unlinked, or it has a new address. Find it in All sites.</p>
          <Button variant="primary" onClick={() => goMain("/sites")}>All sites</Button>
        </div>
      </ScreenFrame>
    );
  return (
    <ScreenFrame name={`site-${page}`} title={title}
      detail={<span className="dk-site-head">{found && <Lamp tone={siteLamp(found)} />}<span className="dk-mono">{found?.domain ?? `${site}.test`}</span></span>}>
      {!found ? <Waiting words="Waiting for Quenlo…" /> : page === "overview" ? <SiteOverviewPage site={found} /> : page === "processes" ? <SiteProcessesPage site={found} /> : page === "settings" ? <SiteSettingsPage site={found} />
        : SITE_SCREENS[page]?.(found.id) ?? <SiteWorkPage site={found} page={page} />}
    </ScreenFrame>
  );
}
