// A site's first page: who it is and how to open it, its last hour, and what needs a look.
import { useState } from "react";
import { useClient } from "../../client/react";
import type { Site } from "../../client/state";
import { Button } from "../../controls/Button";
import { Lamp } from "../../controls/Lamp";
import { Sparkline } from "../../controls/Sparkline";
import { StatTiles } from "../../controls/StatTiles";
import { Switch } from "../../controls/Toggles";
import { Waiting } from "../../controls/Waiting";
import { portSilent, siteLamp } from "../../controls/sites";
import { siteHref } from "../../place";
import { goMain } from "../../placeHooks";
import { columnValue } from "../sites/bulk";
import { ago, medianFoot, ms, useSiteOverview, type OverviewCheck, type SiteStats } from "./overviewData";

const n = (v: number | undefined) => (v ?? 0).toLocaleString("en-US");
export const NUMBERS_UNREAD = "Quenlo couldn't read this site's numbers. They come back on their own; Requests, Dumps and Logs still have everything.";

function tiles(site: string, raw: SiteStats) {
  const s: SiteStats = { ...raw, requests5m: raw.requests5m ?? [], errors5m: raw.errors5m ?? [], p955m: raw.p955m ?? [], slow5m: raw.slow5m ?? [] };
  return [
    { key: "requests", label: "Requests in the last hour", value: n(s.requestsHour), foot: `${n(s.perMinuteNow)} in the last minute`,
      chart: <Sparkline values={s.requests5m} label="Requests, 5 minutes a bar" />, href: siteHref(site, "requests") },
    { key: "errors", label: "Server errors", value: n(s.errorsHour), bad: s.errorsHour > 0,
      foot: s.lastErrorMs ? (ago(s.lastErrorMs) === "now" ? "Last one just now" : `Last one ${ago(s.lastErrorMs)} ago`) : "None in the last hour",
      chart: <Sparkline values={s.errors5m} tone="fault" label="Server errors, 5 minutes a bar" />, href: siteHref(site, "requests", { status: "5" }) },
    { key: "slow", label: "Slowest 5% of pages", value: s.p95Ms === undefined ? "None yet" : ms(s.p95Ms), bad: (s.p95Ms ?? 0) >= 1000,
      foot: medianFoot(s.medianMs), chart: <Sparkline values={s.p955m} tone="slow" label="Slowest 5%, 5 minutes a bar" />, href: siteHref(site, "requests") },
    { key: "queries", label: "Slow queries", value: n(s.slowQueriesHour),
      foot: s.slowest ? `Slowest ${ms(s.slowest.ms)} on ${s.slowest.path}` : "None of 100 ms or more",
      chart: <Sparkline values={s.slow5m} tone="slow" label="Slow queries, 5 minutes a bar" />, href: siteHref(site, "dumps", { tab: "queries" }) },
  ];
}

export function NeedsALook({ site, checks, after }: { site: string; checks: OverviewCheck[]; after: () => void }) {
  const client = useClient();
  const [busy, setBusy] = useState<string | null>(null);
  if (!checks.length) return null;
  return (
    <section className="dk-card" aria-labelledby="needs-title">
      <h2 id="needs-title" className="dk-title-sm">Needs a look</h2>
      <ul className="dk-checks">
        {checks.map((c, i) => {
          const key = `${c.id}/${c.about?.key ?? i}`;
          return (
            <li key={key}>
              <Lamp tone="warn" />
              <span className="dk-check-text">{c.text}</span>
              {c.fix && (
                <Button size="small" disabled={busy === key} onClick={async () => {
                  setBusy(key);
                  await client.fixCheck(site, c.id, c.about?.key).catch(() => {});
                  setBusy(null);
                  after();
                }}>{c.fix}</Button>
              )}
            </li>
          );
        })}
      </ul>
    </section>
  );
}

function Identity({ site }: { site: Site }) {
  const client = useClient();
  const silent = portSilent(site);
  const status = silent ? site.error : columnValue(site, "status");
  const path = site.path ?? "";
  return (
    <section className="dk-identity" aria-label="The site">
      <div className="dk-identity-head">
        <Lamp tone={siteLamp(site)} size={10} />
        <span className="dk-mono dk-title-sm">{site.domain}</span>
        <span className="dk-muted">{status}</span>
      </div>
      <div className="dk-muted dk-mono">{[...((site.aliases as string[] | undefined) ?? []).filter((a) => a !== site.domain), (site.displayPath as string | undefined) ?? path].join(" · ")}</div>
      {site.state === "failed" && site.error && <p role="alert" className="dk-fault">{site.error}</p>}
      <div className="dk-row-gap">
        <Button icon="open" onClick={() => void client.openUrl(`${site.secure ? "https" : "http"}://${site.domain}`)}>Open</Button>
        <Button icon="editor" onClick={() => void client.openFolder(path, "editor")}>Editor</Button>
        <Button icon="terminal" onClick={() => goMain(siteHref(site.id, "terminals"))}>Terminal</Button>
        <Button icon="folder" onClick={() => void client.openFolder(path, "finder")}>Files</Button>
        <Switch checked={!!site.secure} label="HTTPS" onChange={(on) => void client.setSecure(site.id, on).catch(() => {})} />
        {!silent && (site.state === "stopped" ? <Button icon="start" onClick={() => void client.startSite(site.id).catch(() => {})}>Start</Button>
          : site.state === "failed" ? <Button icon="restart" onClick={() => void client.startSite(site.id).catch(() => {})}>Restart</Button>
          : <Button icon="stop" onClick={() => void client.stopSite(site.id).catch(() => {})}>Stop</Button>)}
      </div>
    </section>
  );
}

export function SiteOverviewPage({ site }: { site: Site }) {
  const { read, again } = useSiteOverview(site.id);
  return (
    <div className="dk-overview">
      <Identity site={site} />
      <div aria-label="The last hour" role="region">
        {read.state === "waiting" ? <Waiting /> : read.state === "failed" ? <p className="dk-note">{NUMBERS_UNREAD}</p>
          : <StatTiles label="The last hour" tiles={tiles(site.id, read.overview.stats)} />}
      </div>
      {read.state === "read" && <NeedsALook site={site.id} checks={read.overview.checks ?? []} after={again} />}
    </div>
  );
}
