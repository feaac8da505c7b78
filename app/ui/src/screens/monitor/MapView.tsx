// What a site talks to: its pages and routes on one side, the databases, caches, queues and hosts
// it reaches on the other, each with its numbers.
import { useState } from "react";
import { count, ms, type GroupTab, type MonitorGroup } from "./format";
import { Chips } from "./parts";

const KIND_TAB: Record<string, GroupTab> = { database: "queries", cache: "routes", queue: "jobs", outgoing: "outgoing", browser: "pages", mail: "routes" };
const KIND_WORDS: Record<string, string> = { browser: "Browser", database: "Databases", cache: "Caches", outgoing: "Outgoing hosts", queue: "Queues", mail: "Mail" };

export function MapView({ sites, site, domainOf, dependencies, routes, back }: {
  sites: string[]; site?: string; domainOf: (s: string) => string; dependencies: MonitorGroup[]; routes: MonitorGroup[]; back: (tab: GroupTab, site?: string) => void;
}) {
  const [own, setOwn] = useState(sites[0] ?? "");
  const shownSite = site ?? own;
  const nodes = dependencies.filter((g) => g.site === shownSite);
  const kinds = [...new Set(nodes.map((g) => (KIND_WORDS[g.detail ?? ""] ? g.detail! : "outgoing")))];
  const siteRoutes = routes.filter((g) => g.site === shownSite);
  if (!nodes.length) return <p className="dk-empty">Nothing to draw yet. The map fills in as {shownSite ? domainOf(shownSite) : "a site"} reads its databases, caches, queues and other hosts.</p>;
  return (
    <div className="dk-map" aria-label={`What ${domainOf(shownSite)} talks to`}>
      {!site && sites.length > 1 && <Chips label="Site on the map" value={own} options={sites.map((s) => ({ value: s, label: domainOf(s) }))} onChange={setOwn} />}
      <div className="dk-map-cols">
        <section><h3 className="dk-title-sm">{domainOf(shownSite)}</h3>
          <ul>{siteRoutes.slice(0, 8).map((g) => <li key={g.key}><button type="button" className="dk-link-btn dk-mono" onClick={() => back("routes", shownSite)}>{g.key}</button> <span className="dk-muted">{count(g.count)}</span></li>)}</ul>
        </section>
        {kinds.map((k) => (
          <section key={k}><h3 className="dk-title-sm">{KIND_WORDS[k]}</h3>
            <ul>{nodes.filter((g) => (KIND_WORDS[g.detail ?? ""] ? g.detail : "outgoing") === k).map((g) => (
              <li key={g.key}><button type="button" className="dk-link-btn dk-mono" onClick={() => back(KIND_TAB[k] ?? "outgoing", shownSite)}>{g.label}</button>
                <span className="dk-muted"> {count(g.count)} · {ms(g.avgMs)}</span>{g.failed > 0 && <span className="dk-bad"> {count(g.failed)} failed</span>}</li>
            ))}</ul>
          </section>
        ))}
      </div>
    </div>
  );
}
