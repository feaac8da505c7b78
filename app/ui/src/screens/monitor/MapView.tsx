// What a site talks to, drawn as a map from its dependency groups, with a dot for each live call.
import { useEffect, useMemo, useRef, useState } from "react";
import { useClient } from "../../client/react";
import { DependencyMap, type Pulse } from "../../controls/charts/DependencyMap";
import { KIND_WORD, type DependencyNode, type NodeKind } from "../../controls/charts/dependencyMath";
import { Button } from "../../controls/Button";
import type { GroupTab, MonitorGroup } from "./format";
import { Chips } from "./parts";

export const PULSE_MS = 1200;
export const FETCH_EVERY_MS = 2000;
const KINDS: NodeKind[] = ["browser", "database", "cache", "outgoing", "queue", "mail"];

export const nodeOf = (g: MonitorGroup): DependencyNode => ({
  key: g.key, kind: KINDS.includes(g.detail as NodeKind) ? (g.detail as NodeKind) : "outgoing", label: g.label,
  calls: g.count, failures: g.failed, totalMs: g.avgMs * g.count,
});

export function showFor(kind: NodeKind): { tab: GroupTab; words: string } {
  if (kind === "database") return { tab: "queries", words: "Show its queries" };
  if (kind === "queue" || kind === "mail") return { tab: "jobs", words: "Show its jobs" };
  if (kind === "browser") return { tab: "pages", words: "Show its pages" };
  return { tab: "outgoing", words: "Show its calls" };
}

interface TraceEvent { type: string; site?: string; id?: string | number; status?: number; queries?: number; kind?: string }
interface FullTrace { executions?: { kind?: string; source?: string; runtime?: string; events?: { type?: string; kind?: string; name?: string }[] }[] }

// The nodes a request's trace reached, other than browsers and databases (those come from the event).
export function reachedBy(trace: FullTrace, nodes: DependencyNode[]): string[] {
  const hit = new Set<string>();
  for (const ex of trace.executions ?? []) {
    if (ex.kind === "browser" || ex.source === "browser" || ex.runtime === "browser") continue;
    for (const ev of ex.events ?? []) {
      const type = ev.type ?? ev.kind;
      if (type === "http") {
        const host = /\/\/([^/]*)/.exec(ev.name ?? "")?.[1];
        if (host) for (const n of nodes) if (n.kind === "outgoing" && n.key.endsWith(host)) hit.add(n.key);
      } else {
        const kind: NodeKind | undefined = type === "cache" ? "cache" : type === "job.queued" ? "queue" : type === "mail" ? "mail" : undefined;
        if (kind) for (const n of nodes) if (n.kind === kind) hit.add(n.key);
      }
    }
  }
  return [...hit];
}

export function MapView({ sites, site, domainOf, dependencies, routes, back, live = true }: {
  sites: string[]; site?: string; domainOf: (s: string) => string; dependencies: MonitorGroup[]; routes: MonitorGroup[]; back: (tab: GroupTab, site?: string) => void; live?: boolean;
}) {
  const client = useClient();
  const [own, setOwn] = useState<string | undefined>();
  const shownSite = site ?? own ?? dependencies[0]?.site;
  const [selected, setSelected] = useState<string>();
  const [pulses, setPulses] = useState<(Pulse & { at: number })[]>([]);
  useEffect(() => setSelected(undefined), [shownSite]);
  const nodes = useMemo(() => dependencies.filter((g) => g.site === shownSite).map(nodeOf), [dependencies, shownSite]);
  const siteMs = routes.filter((g) => g.site === shownSite).reduce((a, g) => a + g.avgMs * g.count, 0) || undefined;
  const counter = useRef(0);
  const lastRead = useRef(0);
  useEffect(() => {
    if (!live || !shownSite || !nodes.length) return;
    const add = (keys: string[], ok: boolean) => {
      if (!keys.length) return;
      const now = Date.now();
      setPulses((p) => [...p.filter((x) => now - x.at < PULSE_MS), ...keys.map((key) => ({ key, ok, id: ++counter.current, at: now }))]);
    };
    const others = nodes.some((n) => n.kind !== "browser" && n.kind !== "database");
    return client.onEvent((e) => {
      const ev = e as unknown as TraceEvent;
      if (ev.type !== "trace" || ev.site !== shownSite) return;
      const ok = (ev.status ?? 200) < 500;
      add([...nodes.filter((n) => (n.kind === "browser" && (ev.kind ?? "request") === "request") || (n.kind === "database" && (ev.queries ?? 0) > 0)).map((n) => n.key)], ok);
      if (!others || ev.id === undefined || Date.now() - lastRead.current < FETCH_EVERY_MS) return;
      lastRead.current = Date.now();
      client.monitorTrace(String(ev.id)).then((t) => add(reachedBy(t as FullTrace, nodes), ok), () => {});
    });
  }, [client, live, shownSite, nodes]);
  const domain = shownSite ? domainOf(shownSite) : undefined;
  const picked = nodes.find((n) => n.key === selected);
  return (
    <div className="dk-map">
      <h3 className="dk-title-sm">{domain ? `What ${domain} talks to` : "What your sites talk to"}</h3>
      {!site && sites.length > 1 && shownSite && <Chips label="Site on the map" value={shownSite} options={sites.map((s) => ({ value: s, label: domainOf(s) }))} onChange={setOwn} />}
      {!shownSite || !nodes.length ? (
        <p className="dk-empty">Nothing to draw yet. Once a site queries a database, calls a host, queues a job or sends mail, it shows here.</p>
      ) : (
        <>
          <DependencyMap site={domain!} nodes={nodes} totalMs={siteMs} pulses={live ? pulses : []} selected={selected} onPick={setSelected} />
          {picked && (
            <p className="dk-map-picked">
              {KIND_WORD[picked.kind]}: {picked.label}, {picked.calls} {picked.kind === "browser" ? "page loads" : picked.calls === 1 ? "call" : "calls"}{picked.failures ? `, ${picked.failures} failed` : ""}.{" "}
              <Button size="small" onClick={() => back(showFor(picked.kind).tab, !site && own ? own : undefined)}>{showFor(picked.kind).words}</Button>
            </p>
          )}
          <p className="dk-muted">A moving dot is a call as it happens. Select a box to see only its line.</p>
        </>
      )}
    </div>
  );
}
