// The list of every site in its sections (Favorites, the user's groups, Other sites): search,
// choose many, start, stop or restart them four at a time, star, group and move them, and add sites
// by parking, linking or creating one.
import { Fragment, useMemo, useRef, useState } from "react";
import { Icon } from "@quenlo/icons";
import { useClient, useLoaded, useWyvel } from "../../client/react";
import type { Site } from "../../client/state";
import { Button } from "../../controls/Button";
import { SiteTile } from "../../controls/Marks";
import { Menu, type MenuItem } from "../../controls/Menu";
import { Checkbox } from "../../controls/Toggles";
import { Waiting } from "../../controls/Waiting";
import { siteLamp } from "../../controls/sites";
import type { LampTone } from "../../controls/lampTone";
import { siteHref } from "../../place";
import { ScreenFrame } from "../ScreenFrame";
import { NewSiteDialog } from "./NewSiteDialog";
import { BootRising, BootSequence, useBoot, useBootReveal } from "../boot/BootSequence";
import { GroupNameField, SectionHead, SortMenu, useSiteLayout, useSiteSort } from "./SiteSections";
import { arrangeSites, destinationOf, type SiteDestination, type SiteSection } from "./siteLayout";
import { FILTER_COLUMNS, activeCount, applyFilters, blockedWhy, bulkMessage, bulkTargets, facet, headingWords, lastSegment, matchesSearch, runEach, said, sharedRuntime, versionLabel, type BulkAction, type FilterColumn, type Filters } from "./siteList";

const WORKING: Record<string, string> = { start: "Starting…", stop: "Stopping…", restart: "Restarting…" };

function statusText(site: Site, working?: string): string {
  if (working) return working;
  if (site.state === "failed") return "Failed";
  if (site.share?.state === "live") return "Shared";
  if (site.share?.state === "connecting") return "Connecting…";
  if (site.state === "stopped") return site.error ?? "Stopped";
  if (site.state === "starting") return "Starting…";
  return "Serving";
}

// Park or link through the folder picker; true when a folder was picked (a refusal is the client's toast).
export function useAddSite() {
  const client = useClient();
  return {
    park: async (): Promise<boolean> => {
      const path = await client.pickFolder("Choose a folder of projects to park");
      if (path) await client.park(path).catch(() => {});
      return !!path;
    },
    link: async (): Promise<boolean> => {
      const path = await client.pickFolder("Choose a project folder to link");
      if (path) await client.link(lastSegment(path) || "site", path).catch(() => {});
      return !!path;
    },
  };
}

function SiteRow({ site, chosen, working, onChoose, actions }: { site: Site; chosen: boolean; working?: string; onChoose: (on: boolean, shift: boolean) => void; actions?: React.ReactNode }) {
  const tone: LampTone = working ? "starting" : siteLamp(site);
  const failed = site.state === "failed";
  return (
    <div className={`dk-site-row${chosen ? " chosen" : ""}`} data-site={site.id}>
      <span className="dk-site-choose">
        <span className="dk-site-choose-tile"><SiteTile framework={site.framework} tone={tone} announce /></span>
        <Checkbox checked={chosen} label={`Choose ${site.domain}`} onChange={onChoose} />
      </span>
      <a className="dk-site-row-main" href={`#${siteHref(site.id)}`}>
        <span className="dk-mono dk-strong">{site.domain}</span>
        <span className="dk-site-row-sub">{[site.framework, site.runtime ? `${site.runtime.name} ${site.runtime.version}` : "None", site.secure ? "HTTPS on" : "HTTPS off"].filter(Boolean).join(" · ")}</span>
      </a>
      <span className={`dk-site-row-status${failed ? " fault" : ""}`}>{statusText(site, working)}</span>
      {actions}
      <span className="dk-site-chevron" aria-hidden="true">›</span>
    </div>
  );
}

function EmptySites({ parked }: { parked: string[] }) {
  const add = useAddSite();
  if (!parked.length)
    return (
      <div className="dk-empty-screen">
        <Icon name="rack" size={28} />
        <h2 className="dk-title-sm">Add a folder to serve it at name.test</h2>
        <p>Park a folder and every project inside it gets its own address, or link a single project. Quenlo detects PHP, Python, static and Node projects.</p>
        <div className="dk-row-gap"><Button variant="primary" onClick={() => void add.park()}>Park a folder</Button><Button onClick={() => void add.link()}>Link a project</Button></div>
      </div>
    );
  return (
    <div className="dk-empty-screen">
      <Icon name="rack" size={28} />
      <h2 className="dk-title-sm">No projects in your parked folders yet</h2>
      <p>Every folder inside a parked folder becomes a site. Add a project to {parked.length === 1 ? "this folder" : "one of these"} and it shows here:</p>
      <ul className="dk-parked-list">{parked.map((p) => <li key={p} className="dk-mono">{p}</li>)}</ul>
      <p>To serve one project from anywhere, link it instead.</p>
      <div className="dk-row-gap"><Button variant="primary" onClick={() => void add.link()}>Link a project</Button><Button onClick={() => void add.park()}>Park another folder</Button></div>
    </div>
  );
}

export function SitesScreen() {
  const boot = useBoot();
  const rising = useBootReveal(boot.booting);
  if (boot.booting)
    return <ScreenFrame name="sites" title="Sites"><BootSequence steps={boot.steps} slow={boot.slow} /></ScreenFrame>;
  return <BootRising value={rising}><SitesList /></BootRising>;
}

function SitesList() {
  const client = useClient();
  const sites = useWyvel((s) => s.sites);
  const parked = useWyvel((s) => s.parkedPaths);
  const loaded = useLoaded();
  const add = useAddSite();
  const [query, setQuery] = useState("");
  const [chosenIds, setChosenIds] = useState<Set<string>>(new Set());
  const [anchor, setAnchor] = useState<string | null>(null);
  const [working, setWorking] = useState<Map<string, string>>(new Map());
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [more, setMore] = useState<{ x: number; y: number } | null>(null);
  const runtimes = useWyvel((s) => s.runtimes) as unknown as { name: string; version: string; installed?: boolean; unavailable?: string; preview?: boolean }[];
  const [creating, setCreating] = useState(false);
  const busy = useRef(false);
  const [running, setRunning] = useState(false);

  const [filters, setFilters] = useState<Filters>({});
  const [filterMenu, setFilterMenu] = useState<{ column: FilterColumn; at: { x: number; y: number } } | null>(null);
  const searched = useMemo(() => sites.filter((s) => matchesSearch(s, query)), [sites, query]);
  const visible = useMemo(() => applyFilters(searched, filters), [searched, filters]);
  const filtering = activeCount(filters) > 0;
  const pickFilter = (column: FilterColumn, value: string) => {
    const picks = filters[column] ?? [];
    const next = { ...filters, [column]: picks.includes(value) ? picks.filter((v) => v !== value) : [...picks, value] };
    setFilters(next);
    const shown = new Set(applyFilters(searched, next).map((s) => s.id));
    setChosenIds((ids) => new Set([...ids].filter((id) => shown.has(id))));
  };
  const [sort, setSort] = useSiteSort();
  const lay = useSiteLayout(sites);
  const [naming, setNaming] = useState<{ members: string[] } | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [siteMenu, setSiteMenu] = useState<{ site: Site; at: { x: number; y: number } } | null>(null);
  const [spoken, setSpoken] = useState("");
  const sections = useMemo(() => arrangeSites(sites, lay.layout, sort), [sites, lay.layout, sort]);
  const narrowing = !!query.trim() || filtering;
  const shownIds = useMemo(() => new Set(visible.map((s) => s.id)), [visible]);
  const riders = (s: Site) => sites.filter((w) => w.source === "workspace" && (w.workspace as { parent?: string } | undefined)?.parent === s.id && w.id !== s.id);
  const headings = sections.some((sec) => sec.kind !== "other") || !!naming;
  const drawn = sections.map((sec) => {
    const rows = [...sec.sites.flatMap((s) => [s, ...riders(s)]), ...sec.strays].filter((s) => shownIds.has(s.id));
    const folded = !!sec.group?.collapsed && !narrowing;
    return { sec, rows: folded ? [] : rows, folded, count: sec.sites.length + sec.strays.length };
  }).filter((d) => !narrowing || d.rows.length > 0);
  const ordered = drawn.flatMap((d) => d.rows);
  const homeOf = (site: Site): SiteSection | undefined => sections.find((sec) => sec.kind !== "favorites" && sec.group?.sites.includes(site.id)) ?? sections.find((sec) => sec.kind === "other");
  const isFav = (site: Site) => lay.layout.pinnedSites.includes(site.id);
  const announce = (text: string) => setSpoken(text);
  const star = (site: Site, on: boolean) => {
    lay.star(site.id, on);
    announce(on ? `${site.domain} added to favorites` : `${site.domain} removed from favorites`);
  };
  const moveTo = (site: Site, sec: SiteSection) => {
    lay.place(site.id, destinationOf(sec));
    announce(`Moved ${site.domain} to ${sec.name}`);
  };
  const groupsAndOther = sections.filter((sec) => sec.kind !== "favorites");
  // Named where the group will sit: after the other groups.
  const newGroup = naming && (
    <div className="dk-site-section" role="group" aria-label="New group">
      <div className="dk-section-head">
        <GroupNameField label="Name of the new group" taken={lay.layout.siteGroups.map((g) => g.name)}
          save={(name) => lay.create(name, naming.members)} close={() => setNaming(null)} />
      </div>
      {naming.members.length === 0 && <p className="dk-empty dk-section-empty">Drag sites here, or use Move to in a site's menu.</p>}
    </div>
  );
  const chosen = ordered.filter((s) => chosenIds.has(s.id));

  const choose = (site: Site, on: boolean, shift: boolean) => {
    const next = new Set(chosenIds);
    const from = anchor ? ordered.findIndex((s) => s.id === anchor) : -1;
    const to = ordered.findIndex((s) => s.id === site.id);
    const range = shift && from >= 0 ? ordered.slice(Math.min(from, to), Math.max(from, to) + 1) : [site];
    for (const s of range) on ? next.add(s.id) : next.delete(s.id);
    setChosenIds(next);
    setAnchor(site.id);
  };
  // A site a search hides leaves the choice.
  const search = (text: string) => {
    setQuery(text);
    setChosenIds((ids) => new Set([...ids].filter((id) => sites.some((s) => s.id === id && matchesSearch(s, text)))));
  };

  const act = async (action: BulkAction) => {
    const targets = bulkTargets(action, chosen);
    if (!targets.length || busy.current) return;
    busy.current = true;
    setRunning(true);
    const word = WORKING[action.kind];
    if (word) setWorking(new Map(targets.map((s) => [s.id, word])));
    const hold = client.holdErrors();
    const done = (id: string) => setWorking((m) => { const n = new Map(m); n.delete(id); return n; });
    const failures = await runEach(targets, async (site) => {
      try {
        switch (action.kind) {
          case "start": await client.startSite(site.id); break;
          case "stop": await client.stopSite(site.id); break;
          case "restart":
            if (site.state === "running" || site.state === "starting") await client.stopSite(site.id);
            await client.startSite(site.id);
            break;
          case "https": await client.setSecure(site.id, action.on); break;
          case "runtime": await client.setSiteRuntime(site.id, action.version); break;
        }
      } finally {
        done(site.id);
      }
    });
    hold.release(failures.map((f) => said(f.error)));
    const { text, failed } = bulkMessage(action, targets, failures);
    if (failed) client.reportError(text);
    else client.reportNotice(text);
    busy.current = false;
    setRunning(false);
  };

  const addItems: MenuItem[] = [
    { label: "Park a folder…", hint: "Every folder inside becomes a site", run: () => void add.park() },
    { label: "Link a project…", hint: "Serve one folder under a name you choose", run: () => void add.link() },
    { label: "New Laravel site…", hint: "A fresh app with Quenlo's database, mail and HTTPS", run: () => setCreating(true) },
  ];

  const bulkButton = (action: BulkAction, words: string) => {
    const why = blockedWhy(action, chosen, running);
    return <Button size="small" aria-disabled={why ? true : undefined} title={why} onClick={() => !why && void act(action)}>{words}</Button>;
  };
  const httpsItem = (on: boolean): MenuItem => {
    const why = blockedWhy({ kind: "https", on }, chosen, running);
    const nothing = !bulkTargets({ kind: "https", on }, chosen).length;
    return { label: on ? "Turn HTTPS on" : "Turn HTTPS off", disabled: !!why, note: why,
      hint: nothing && !running ? (chosen.length === 1 ? (on ? "On" : "Off") : on ? "All on" : "All off") : undefined, run: () => void act({ kind: "https", on }) };
  };
  const shared = sharedRuntime(chosen);
  const versions = shared ? runtimes.filter((r) => r.name === shared.name && r.installed && !r.unavailable) : [];
  const movable = chosen.filter((s) => s.source !== "workspace");
  const moreItems: MenuItem[] = [
    { label: "Add to favorites", disabled: !movable.length, run: () => lay.starMany(movable.map((s) => s.id)) },
    { kind: "group", label: "Move to" },
    ...groupsAndOther.map((sec): MenuItem => ({ label: sec.name, disabled: !movable.length, run: () => lay.placeMany(movable.map((s) => s.id), destinationOf(sec) as SiteDestination) })),
    { label: "New group with these sites", disabled: !movable.length, run: () => setNaming({ members: movable.map((s) => s.id) }) },
    { kind: "separator" },
    httpsItem(true), httpsItem(false),
    ...(shared && versions.length ? [{ kind: "separator" } as MenuItem, { kind: "group", label: `Change ${shared.name} version…` } as MenuItem,
      ...versions.map((r): MenuItem => ({ label: `${shared.name} ${versionLabel(r)}`, checked: r.version === shared.version, disabled: running,
        run: () => void act({ kind: "runtime", name: shared.name, version: r.version }) }))] : []),
  ];
  const allChosen = visible.length > 0 && chosen.length === visible.length;

  return (
    <ScreenFrame name="sites" title="Sites"
      detail={loaded ? `${sites.length} ${sites.length === 1 ? "site" : "sites"}` : undefined}
      actions={loaded && (
        <>
          <input className="dk-field dk-search" type="search" aria-label="Filter sites" placeholder="Filter by name, framework or path" value={query}
            onChange={(e) => search(e.target.value)} />
          {sites.length > 0 && <SortMenu sort={sort} onSort={setSort} />}
          {sites.length > 0 && <Button icon="plus" onClick={() => setNaming({ members: [] })}>New group</Button>}
          <Button variant="primary" icon="plus" aria-haspopup="menu" onClick={(e) => { const r = e.currentTarget.getBoundingClientRect(); setMenu({ x: r.left, y: r.bottom + 4 }); }}>Add site</Button>
        </>
      )}>
      {!loaded ? <Waiting /> : sites.length === 0 ? <EmptySites parked={parked} /> : (
        <div className="dk-sites"
          onKeyDown={(e) => {
            const t = e.target as HTMLElement;
            const typing = t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.isContentEditable;
            if ((e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "a" && !typing) {
              e.preventDefault();
              setChosenIds(new Set(visible.map((s) => s.id)));
            } else if (e.key === "Escape" && chosen.length) setChosenIds(new Set());
          }}>
          {chosen.length === 0 && (
            <div className="dk-column-row" role="group" aria-label="Filter the list">
              {FILTER_COLUMNS.map(({ column, label }) => {
                const words = headingWords(label, filters[column]);
                return <Button key={column} size="small" variant={filters[column]?.length ? "secondary" : "quiet"} aria-haspopup="menu" aria-label={words.name}
                  onClick={(e) => { const r = e.currentTarget.getBoundingClientRect(); setFilterMenu({ column, at: { x: r.left, y: r.bottom + 4 } }); }}>{words.text}</Button>;
              })}
            </div>
          )}
          {filtering && (
            <p className="dk-row-gap dk-muted">{visible.length} of {sites.length} sites<Button size="small" variant="quiet" onClick={() => setFilters({})}>Clear filters</Button></p>
          )}
          {chosen.length > 0 && (
            <div className="dk-selection-row" role="toolbar" aria-label="The chosen sites">
              <Checkbox checked={allChosen} indeterminate={!allChosen} label="Choose every site shown"
                onChange={(on) => setChosenIds(on ? new Set(visible.map((s) => s.id)) : new Set())} />
              <span aria-live="polite">{chosen.length === 1 ? "1 site chosen" : `${chosen.length} sites chosen`}</span>
              {bulkButton({ kind: "start" }, "Start")}
              {bulkButton({ kind: "stop" }, "Stop")}
              {bulkButton({ kind: "restart" }, "Restart")}
              <Button size="small" aria-haspopup="menu" label="More for the chosen sites" icon="more"
                onClick={(e) => { const r = e.currentTarget.getBoundingClientRect(); setMore({ x: r.left, y: r.bottom + 4 }); }} />
              <Button size="small" variant="quiet" onClick={() => setChosenIds(new Set())}>Clear</Button>
            </div>
          )}
          {visible.length === 0 ? <p className="dk-empty">{query.trim() && !filtering ? `No sites match “${query}”.` : "No sites match these filters. Clear a filter to see more."}</p> : (
            <div className="dk-site-list">
              {drawn.map(({ sec, rows, folded, count }) => (
                <Fragment key={sec.key}>
                  {sec.kind === "other" && newGroup}
                  <div className="dk-site-section" role="group" aria-label={sec.name}>
                  {headings && (
                    <SectionHead section={sec} count={count} onFold={() => sec.group && lay.fold(sec.group.id, !folded)}
                      onRename={() => setRenaming(sec.group?.id ?? null)} onRemove={() => sec.group && lay.remove(sec.group.id)}
                      renaming={renaming && sec.group?.id === renaming && (
                        <GroupNameField label={`New name for ${sec.name}`} initial={sec.name} taken={lay.layout.siteGroups.filter((g) => g.id !== renaming).map((g) => g.name)}
                          save={(name) => lay.rename(renaming, name)} close={() => setRenaming(null)} />
                      )} />
                  )}
                  {rows.map((s) => (
                    <SiteRow key={s.id} site={s} chosen={chosenIds.has(s.id)} working={working.get(s.id)} onChoose={(on, shift) => choose(s, on, shift)}
                      actions={s.source !== "workspace" && (
                        <span className="dk-site-row-actions">
                          <Button size="small" variant="quiet" icon="star" aria-pressed={isFav(s)} label={isFav(s) ? `Remove ${s.domain} from favorites` : `Add ${s.domain} to favorites`}
                            className={isFav(s) ? "dk-starred" : undefined} onClick={() => star(s, !isFav(s))} />
                          <Button size="small" variant="quiet" icon="more" aria-haspopup="menu" label={`More for ${s.domain}`}
                            onClick={(e) => { const r = e.currentTarget.getBoundingClientRect(); setSiteMenu({ site: s, at: { x: r.left, y: r.bottom + 4 } }); }} />
                        </span>
                      )} />
                  ))}
                  {headings && !folded && rows.length === 0 && !narrowing && (
                    <p className="dk-empty dk-section-empty">{sec.kind === "other" ? "Sites outside your groups land here." : "Drag sites here, or use Move to in a site's menu."}</p>
                  )}
                </div>
                </Fragment>
              ))}
              {!drawn.some((d) => d.sec.kind === "other") && newGroup}
            </div>
          )}
        </div>
      )}
      {menu && <Menu items={addItems} at={menu} label="Add site" onClose={() => setMenu(null)} />}
      {filterMenu && (() => {
        const { column } = filterMenu;
        const label = FILTER_COLUMNS.find((c) => c.column === column)!.label;
        const items: MenuItem[] = facet(searched, filters, column).map((f) => ({ label: f.value, note: String(f.count), checked: (filters[column] ?? []).includes(f.value), run: () => pickFilter(column, f.value) }));
        if (filters[column]?.length) items.push({ kind: "separator" }, { label: column === "https" ? "Show every HTTPS setting" : `Show every ${label.toLowerCase()}`, run: () => setFilters({ ...filters, [column]: [] }) });
        return <Menu items={items} at={filterMenu.at} label={`Filter by ${label}`} onClose={() => setFilterMenu(null)} />;
      })()}
      {siteMenu && (() => {
        const { site } = siteMenu;
        const fav = isFav(site);
        const home = fav ? undefined : homeOf(site);
        const items: MenuItem[] = [
          { label: fav ? "Remove from favorites" : "Add to favorites", run: () => star(site, !fav) },
          { kind: "group", label: "Move to" },
          ...groupsAndOther.map((sec): MenuItem => ({ label: sec.name, checked: sec.key === home?.key, run: () => moveTo(site, sec) })),
          { kind: "separator" },
          { label: "New group with this site", run: () => setNaming({ members: [site.id] }) },
        ];
        return <Menu items={items} at={siteMenu.at} label={`More for ${site.domain}`} onClose={() => setSiteMenu(null)} />;
      })()}
      <p className="sr-only" aria-live="polite">{spoken}</p>
      {more && <Menu items={moreItems} at={more} label="More for the chosen sites" onClose={() => setMore(null)} />}
      <NewSiteDialog open={creating} onOpenChange={setCreating} />
    </ScreenFrame>
  );
}

