// The list of every site in its sections (Favorites, the user's groups, Other sites): search,
// choose many, start, stop or restart them four at a time, star, group and move them, and add sites
// by parking, linking or creating one.
import { memo, useEffect, useMemo, useRef, useState } from "react";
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
import { isMac } from "../../platform";
import { escapeHidden } from "../../controls/hidden";
import { VirtualList, type VirtualListHandle } from "../../controls/VirtualList";
import "./sites.css";
import { ScreenFrame } from "../ScreenFrame";
import { NewSiteDialog } from "./NewSiteDialog";
import { BootSequence, useBoot } from "../boot/BootSequence";
import { GroupNameField, SectionHead, SortMenu, useSiteLayout, useSiteSort } from "./SiteSections";
import { arrangeSites, destinationOf, listItems, slotLabel, type SiteDestination, type SiteListItem, type SiteSection, type SiteSort, type Slot } from "./siteLayout";
import { reducedMotion, useListGlide, useSiteDrag, type DropHow, type GripHandlers } from "./siteDrag";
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

const GRIP_HINT_ID = "dk-grip-hint";
const GRIP_HINT = isMac ? "Drag to move it, or press Option with the up or down arrow." : "Drag to move it, or press Alt with the up or down arrow.";
const RISE_ROWS = 14;
const kept = (i: number) => (i >= 0 ? i : undefined);

function workspaceLine(site: Site): string | undefined {
  const w = site.workspace as { parent?: string; branch?: string; siteGone?: boolean } | undefined;
  if (site.source !== "workspace" || !w?.parent) return undefined;
  return `${w.parent}'s branch workspace for ${escapeHidden(w.branch ?? "")}${w.siteGone ? ". Its site is gone." : ""}`;
}

const runtimeWords = (site: Site) => (site.runtime ? `${site.runtime.name} ${site.runtime.version}` : undefined);

// What a row calls back; one object for the whole list, so rows that didn't change needn't draw again.
interface RowHooks {
  choose: (site: Site, on: boolean, shift: boolean) => void;
  star: (site: Site, on: boolean) => void;
  menu: (site: Site, at: { x: number; y: number }) => void;
  grip: (index: number) => GripHandlers;
}

function SiteRow({ site, chosen, working, hooks, lead, rider, fav, grip }: {
  site: Site; chosen: boolean; working?: string; hooks: RowHooks; lead: boolean; rider: boolean; fav: boolean; grip?: GripHandlers;
}) {
  const tone: LampTone = working ? "starting" : siteLamp(site);
  const runtime = runtimeWords(site);
  const line = workspaceLine(site);
  return (
    <div className={`dk-site-row${chosen ? " chosen" : ""}${rider ? " rider" : ""}`} data-site={site.id}>
      <span className="dk-site-grip-cell">
        {grip && <button type="button" className="dk-site-grip" data-grip={site.id} aria-label={`Move ${site.domain}`} aria-describedby={GRIP_HINT_ID} {...grip}><Icon name="grip" size={14} /></button>}
      </span>
      <span className="dk-site-choose">
        <span className="dk-site-choose-tile"><SiteTile framework={site.framework} tone={tone} announce /></span>
        <Checkbox checked={chosen} label={`Choose ${site.domain}`} onChange={(on, shift) => hooks.choose(site, on, shift)} />
      </span>
      <a className="dk-site-row-main" href={`#${siteHref(site.id)}`}>
        <span className="dk-site-address">
          <span className="dk-mono dk-strong">{site.domain}</span>
          {line && <span className="dk-site-row-sub">{line}</span>}
          <span className="dk-site-row-sub dk-site-narrow">{[site.framework, runtime ?? "None", site.secure ? "HTTPS on" : "HTTPS off"].filter(Boolean).join(" · ")}</span>
        </span>
        <span className="dk-site-col dk-site-wide">{site.framework}</span>
        <span className={`dk-site-col dk-site-wide${runtime ? " dk-mono" : " dk-muted"}`}>{runtime ?? "None"}</span>
        <span className="dk-site-col dk-site-wide">{site.secure && <Icon name="lock" size={12} />}{site.secure ? "on" : "off"}</span>
        <span className={`dk-site-row-status${site.state === "failed" ? " fault" : ""}`}>{statusText(site, working)}</span>
        <span className="dk-site-chevron" aria-hidden="true">›</span>
      </a>
      <span className="dk-site-row-actions">
        {lead && (
          <>
            <Button size="small" variant="quiet" icon="star" aria-pressed={fav} label={fav ? `Remove ${site.domain} from favorites` : `Add ${site.domain} to favorites`}
              className={fav ? "dk-starred" : undefined} onClick={() => hooks.star(site, !fav)} />
            <Button size="small" variant="quiet" icon="more" aria-haspopup="menu" label={`More for ${site.domain}`}
              onClick={(e) => { const r = e.currentTarget.getBoundingClientRect(); hooks.menu(site, { x: r.left, y: r.bottom + 4 }); }} />
          </>
        )}
      </span>
    </div>
  );
}

type UnitProps = { item: SiteListItem & { kind: "site" }; index: number; chosen: string; working: string; fav: boolean; movable: boolean; hooks: RowHooks };

// Every state refresh brings new site records; a unit draws again only when what it shows changed.
function sameUnit(a: UnitProps, b: UnitProps): boolean {
  if (a.index !== b.index || a.chosen !== b.chosen || a.working !== b.working || a.fav !== b.fav || a.movable !== b.movable || a.hooks !== b.hooks) return false;
  const x = a.item;
  const y = b.item;
  if (x === y) return true;
  if (x.key !== y.key || x.fixed !== y.fixed || x.lead?.id !== y.lead?.id || x.section.key !== y.section.key || x.section.name !== y.section.name || x.rows.length !== y.rows.length) return false;
  return x.rows.every((r, i) => r === y.rows[i] || JSON.stringify(r) === JSON.stringify(y.rows[i]));
}

// A site with the workspaces that ride under it; only the first row moves, stars and has a menu.
const SiteUnit = memo(function SiteUnit({ item, index, chosen, working, fav, movable, hooks }: UnitProps) {
  const words = working.split("|");
  const mine = item.lead && !item.fixed && item.lead.source !== "workspace";
  return (
    <div className="dk-site-unit" data-section={item.section.key} data-section-name={item.section.name}>
      {item.rows.map((s, i) => (
        <SiteRow key={s.id} site={s} chosen={chosen[i] === "1"} working={words[i] || undefined} hooks={hooks} fav={fav}
          lead={i === 0 && !!mine} rider={i > 0} grip={i === 0 && mine && movable ? hooks.grip(index) : undefined} />
      ))}
    </div>
  );
}, sameUnit);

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
      <p>{parked.length === 1 ? "Every folder inside a parked folder becomes a site. Add a project to this folder and it shows here:" : "Every folder inside a parked folder becomes a site. Add a project to one of these and it shows here:"}</p>
      <ul className="dk-parked-list">{parked.map((p) => <li key={p} className="dk-mono">{p}</li>)}</ul>
      <p>To serve one project from anywhere, link it instead.</p>
      <div className="dk-row-gap"><Button variant="primary" onClick={() => void add.link()}>Link a project</Button><Button onClick={() => void add.park()}>Park another folder</Button></div>
    </div>
  );
}

export function SitesScreen() {
  const boot = useBoot();
  const wasBooting = useRef(boot.booting);
  if (boot.booting)
    return <ScreenFrame name="sites" title="Sites"><BootSequence steps={boot.steps} slow={boot.slow} /></ScreenFrame>;
  return <SitesList rise={wasBooting.current} />;
}

type ListRow = SiteListItem | { kind: "naming"; key: string };

function SitesList({ rise }: { rise: boolean }) {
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
  const [moveMenu, setMoveMenu] = useState<{ x: number; y: number } | null>(null);
  const runtimes = useWyvel((s) => s.runtimes) as unknown as { name: string; version: string; installed?: boolean; unavailable?: string; preview?: boolean }[];
  const [creating, setCreating] = useState(false);
  const busy = useRef(false);
  const [running, setRunning] = useState(false);
  const [rising, setRising] = useState(() => rise && !reducedMotion());
  useEffect(() => {
    if (!rising) return;
    const t = setTimeout(() => setRising(false), 1200);
    return () => clearTimeout(t);
  }, [rising]);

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
  const [sort, setSortNow] = useSiteSort();
  const lay = useSiteLayout(sites);
  const [naming, setNaming] = useState<{ members: string[] } | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [siteMenu, setSiteMenu] = useState<{ site: Site; at: { x: number; y: number } } | null>(null);
  const [spoken, setSpoken] = useState("");
  const [spring, setSpring] = useState<{ key: string; n: number } | null>(null);
  const [dragOpened, setDragOpened] = useState<Set<string>>(new Set());
  const focusGrip = useRef<string | null>(null);
  // The row holding focus stays drawn while the list scrolls, so focus isn't lost with it.
  const [focusRow, setFocusRow] = useState<string | null>(null);
  const list = useRef<VirtualListHandle>(null);
  const columns = useRef<HTMLDivElement>(null);
  const glide = useListGlide(() => list.current?.scroller() ?? null);

  // Groups a drag holds open show open for this drag only.
  const shownLayout = useMemo(() => (dragOpened.size ? { ...lay.layout, siteGroups: lay.layout.siteGroups.map((g) => (dragOpened.has(g.id) ? { ...g, collapsed: false } : g)) } : lay.layout), [lay.layout, dragOpened]);
  const sections = useMemo(() => arrangeSites(sites, shownLayout, sort), [sites, shownLayout, sort]);
  const narrowing = !!query.trim() || filtering;
  const shownIds = useMemo(() => new Set(visible.map((s) => s.id)), [visible]);
  const items = useMemo(() => listItems(sections, sites, shownIds, narrowing), [sections, sites, shownIds, narrowing]);
  const rows = useMemo<ListRow[]>(() => {
    if (!naming) return items;
    const other = items.findIndex((it) => it.key === "head:other");
    const at = other < 0 ? items.length : other;
    return [...items.slice(0, at), { kind: "naming", key: "naming" }, ...items.slice(at)];
  }, [items, naming]);
  // The visible sites in list order, with their positions looked up once per list.
  const ordered = useMemo(() => items.flatMap((it) => (it.kind === "site" ? it.rows : [])), [items]);
  const position = useMemo(() => new Map(ordered.map((s, i) => [s.id, i])), [ordered]);
  const pinned = useMemo(() => new Set(lay.layout.pinnedSites), [lay.layout.pinnedSites]);
  const homeOf = (site: Site): SiteSection | undefined => sections.find((sec) => sec.kind !== "favorites" && sec.group?.sites.includes(site.id)) ?? sections.find((sec) => sec.kind === "other");
  const springs = (key: string) => setSpring((s) => ({ key, n: (s?.n ?? 0) + 1 }));
  useEffect(() => {
    if (!spring) return;
    const t = setTimeout(() => setSpring(null), 300);
    return () => clearTimeout(t);
  }, [spring]);
  const star = (site: Site, on: boolean) => {
    glide.capture("change");
    lay.star(site.id, on);
    setSpoken(on ? `${site.domain} added to favorites` : `${site.domain} removed from favorites`);
    springs(on ? "favorites" : (homeOf(site)?.key ?? "other"));
  };
  const moveTo = (site: Site, sec: SiteSection) => {
    glide.capture("change");
    lay.place(site.id, destinationOf(sec));
    setSpoken(`Moved ${site.domain} to ${sec.name}`);
    springs(sec.key);
  };
  const setSort = (s: SiteSort) => {
    glide.capture("sort");
    setSortNow(s);
  };

  const dropAt = (item: SiteListItem & { kind: "site" }, slot: Slot, how: DropHow) => {
    const site = item.lead!;
    const group = slot.section.group;
    // Landing in a folded group, or one the drag opened, unfolds it for good.
    if (group && (dragOpened.has(group.id) || lay.layout.siteGroups.find((g) => g.id === group.id)?.collapsed)) lay.fold(group.id, false);
    if (how === "key") glide.capture("keyboard");
    lay.place(site.id, destinationOf(slot.section), slot.index);
    setSpoken(`Moved ${site.domain} to ${slotLabel(slot, item.section)}`);
    if (slot.section.key !== item.section.key) springs(slot.section.key);
    if (how === "key") focusGrip.current = site.id;
  };
  const drag = useSiteDrag({
    items, sizes: () => list.current?.rowSizes() ?? [], scroller: () => list.current?.scroller() ?? null,
    on: sort === "custom" && !naming && !renaming, drop: dropAt, opened: dragOpened, setOpened: setDragOpened,
  });
  // A keyboard move keeps the row in view and its grip focused.
  useEffect(() => {
    const key = focusGrip.current;
    if (!key) return;
    focusGrip.current = null;
    const i = rows.findIndex((r) => r.key === key);
    if (i >= 0) list.current?.scrollToIndex(i);
    requestAnimationFrame(() => list.current?.scroller()?.querySelector<HTMLElement>(`[data-grip="${CSS.escape(key)}"]`)?.focus());
  }, [rows]);

  const chosen = useMemo(() => ordered.filter((s) => chosenIds.has(s.id)), [ordered, chosenIds]);
  // When the selection row goes away with focus fallen to the page, focus goes to the column headings.
  const hadChoice = useRef(false);
  useEffect(() => {
    if (hadChoice.current && !chosen.length && (!document.activeElement || document.activeElement === document.body)) columns.current?.querySelector("button")?.focus();
    hadChoice.current = chosen.length > 0;
  }, [chosen.length]);

  const choose = (site: Site, on: boolean, shift: boolean) => {
    const next = new Set(chosenIds);
    const from = anchor ? (position.get(anchor) ?? -1) : -1;
    const to = position.get(site.id) ?? -1;
    const range = shift && from >= 0 && to >= 0 ? ordered.slice(Math.min(from, to), Math.max(from, to) + 1) : [site];
    for (const s of range) on ? next.add(s.id) : next.delete(s.id);
    setChosenIds(next);
    setAnchor(site.id);
  };
  // A site a search hides leaves the choice.
  const search = (text: string) => {
    setQuery(text);
    const byId = new Map(sites.map((s) => [s.id, s]));
    setChosenIds((ids) => new Set([...ids].filter((id) => { const s = byId.get(id); return !!s && matchesSearch(s, text); })));
  };
  const latest = useRef({ choose, star, menu: (site: Site, at: { x: number; y: number }) => setSiteMenu({ site, at }) });
  latest.current = { choose, star, menu: (site, at) => setSiteMenu({ site, at }) };
  const hooks = useMemo<RowHooks>(() => ({
    choose: (s, on, shift) => latest.current.choose(s, on, shift),
    star: (s, on) => latest.current.star(s, on),
    menu: (s, at) => latest.current.menu(s, at),
    grip: drag.grip,
  }), [drag.grip]);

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
  const openAt = (set: (at: { x: number; y: number }) => void) => (e: React.MouseEvent<HTMLElement>) => { const r = e.currentTarget.getBoundingClientRect(); set({ x: r.left, y: r.bottom + 4 }); };

  // A blocked action stays focusable, says why as its tooltip and does nothing.
  const blockable = (why: string | undefined, words: string, run: () => void, more: Partial<React.ComponentProps<typeof Button>> = {}) =>
    <Button size="small" aria-disabled={why ? true : undefined} title={why} onClick={() => !why && run()} {...more}>{words}</Button>;
  const bulkButton = (action: BulkAction, words: string) => blockable(blockedWhy(action, chosen, running), words, () => void act(action));
  const httpsItem = (on: boolean): MenuItem => {
    const why = blockedWhy({ kind: "https", on }, chosen, running);
    const nothing = !bulkTargets({ kind: "https", on }, chosen).length;
    return { label: on ? "Turn HTTPS on" : "Turn HTTPS off", disabled: !!why, note: why,
      hint: nothing && !running ? (chosen.length === 1 ? (on ? "On" : "Off") : on ? "All on" : "All off") : undefined, run: () => void act({ kind: "https", on }) };
  };
  const shared = sharedRuntime(chosen);
  const versions = shared ? runtimes.filter((r) => r.name === shared.name && r.installed && !r.unavailable) : [];
  const movable = chosen.filter((s) => s.source !== "workspace");
  const groupsAndOther = sections.filter((sec) => sec.kind !== "favorites");
  const moreItems: MenuItem[] = [
    httpsItem(true), httpsItem(false),
    ...(shared && versions.length ? [{ kind: "separator" } as MenuItem, { kind: "group", label: `Change ${shared.name} version…` } as MenuItem,
      ...versions.map((r): MenuItem => ({ label: `${shared.name} ${versionLabel(r)}`, checked: r.version === shared.version, disabled: running,
        run: () => void act({ kind: "runtime", name: shared.name, version: r.version }) }))] : []),
  ];
  const moveItems: MenuItem[] = [
    ...groupsAndOther.map((sec): MenuItem => ({ label: sec.name, run: () => { glide.capture("change"); lay.placeMany(movable.map((s) => s.id), destinationOf(sec) as SiteDestination); springs(sec.key); } })),
    { kind: "separator" },
    { label: "New group with these sites", run: () => setNaming({ members: movable.map((s) => s.id) }) },
  ];
  const allChosen = ordered.length > 0 && chosen.length === ordered.length;
  const allFavorites = movable.every((s) => pinned.has(s.id));

  // Named where the group will sit: after the other groups.
  const newGroup = naming && (
    <div className="dk-site-naming" role="group" aria-label="New group">
      <div className="dk-section-head">
        <GroupNameField label="Name of the new group" taken={lay.layout.siteGroups.map((g) => g.name)}
          save={(name) => lay.create(name, naming.members)} close={() => setNaming(null)} />
      </div>
      {naming.members.length === 0 && <p className="dk-empty dk-section-empty">Drag sites here, or use Move to in a site's menu.</p>}
    </div>
  );

  const drawRow = (row: ListRow, index: number) => {
    switch (row.kind) {
      case "naming": return newGroup;
      case "empty":
        return <p className={`dk-empty dk-section-empty${drag.slot?.section.key === row.section.key ? " dk-drop-target" : ""}`} data-section={row.section.key} data-section-name={row.section.name}>{row.section.kind === "other" ? "Sites outside your groups land here." : "Drag sites here, or use Move to in a site's menu."}</p>;
      case "head": {
        const sec = row.section;
        const folded = !!sec.group?.collapsed && !narrowing;
        return (
          <div className="dk-site-head-row" data-section={sec.key} data-section-name={sec.name}>
            <SectionHead section={sec} count={row.count} folded={folded} target={drag.slot?.section.key === sec.key} spring={spring?.key === sec.key ? spring.n : undefined}
              onFold={() => { if (!sec.group) return; glide.capture("change"); lay.fold(sec.group.id, !folded); }}
              onRename={() => setRenaming(sec.group?.id ?? null)} onRemove={() => { if (!sec.group) return; glide.capture("change"); lay.remove(sec.group.id); }}
              renaming={renaming && sec.group?.id === renaming && (
                <GroupNameField label={`New name for ${sec.name}`} initial={sec.name} taken={lay.layout.siteGroups.filter((g) => g.id !== renaming).map((g) => g.name)}
                  save={(name) => lay.rename(renaming, name)} close={() => setRenaming(null)} />
              )} />
          </div>
        );
      }
      case "site":
        return <SiteUnit item={row} index={index} hooks={hooks} fav={!!row.lead && pinned.has(row.lead.id)} movable={sort === "custom"}
          chosen={row.rows.map((s) => (chosenIds.has(s.id) ? "1" : "0")).join("")} working={row.rows.map((s) => working.get(s.id) ?? "").join("|")} />;
    }
  };

  const sortNote = sort === "name" ? "Sorted by name in each group. Choose Custom to drag." : sort === "running" ? "Running sites first in each group. Choose Custom to drag." : undefined;

  return (
    <ScreenFrame name="sites" title="Sites"
      detail={loaded ? <span className={rising ? "dk-rise" : undefined}>{sites.length === 1 ? "1 site" : `${sites.length} sites`}</span> : undefined}
      actions={loaded && (
        <>
          <input className="dk-field dk-search" type="search" aria-label="Filter sites" placeholder="Filter by name, framework or path" value={query}
            onChange={(e) => search(e.target.value)} />
          {sites.length > 0 && <SortMenu sort={sort} onSort={setSort} />}
          {sites.length > 0 && <Button icon="plus" onClick={() => setNaming({ members: [] })}>New group</Button>}
          <Button variant="primary" icon="plus" aria-haspopup="menu" onClick={openAt(setMenu)}>Add site</Button>
        </>
      )}>
      {!loaded ? <Waiting /> : sites.length === 0 ? <EmptySites parked={parked} /> : (
        <div className={`dk-sites${drag.dragging ? " dragging" : ""}`}
          onFocus={(e) => setFocusRow((e.target as HTMLElement).closest<HTMLElement>(".dk-site-list [data-vkey]")?.dataset.vkey ?? null)}
          onKeyDown={(e) => {
            const t = e.target as HTMLElement;
            const typing = (t.tagName === "INPUT" && !["checkbox", "radio", "button"].includes((t as HTMLInputElement).type)) || t.tagName === "TEXTAREA" || t.isContentEditable;
            if ((e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "a" && !typing) {
              e.preventDefault();
              setChosenIds(new Set(ordered.map((s) => s.id)));
            } else if (e.key === "Escape" && chosen.length) setChosenIds(new Set());
          }}>
          {chosen.length === 0 ? (
            <div className="dk-column-row" role="group" aria-label="Filter the list" ref={columns}>
              <span className="dk-column-blank" />
              <span className="dk-column-address">Address</span>
              {FILTER_COLUMNS.map(({ column, label }) => {
                const words = headingWords(label, filters[column]);
                return <Button key={column} size="small" variant={filters[column]?.length ? "secondary" : "quiet"} aria-haspopup="menu" aria-label={words.name}
                  className={`dk-column-filter${column === "status" ? "" : " dk-site-wide"}`} onClick={openAt((at) => setFilterMenu({ column, at }))}>{words.text}</Button>;
              })}
            </div>
          ) : (
            <div className="dk-selection-row" role="toolbar" aria-label="The chosen sites">
              <Checkbox checked={allChosen} indeterminate={!allChosen} label="Choose every site shown"
                onChange={(on) => setChosenIds(on ? new Set(ordered.map((s) => s.id)) : new Set())} />
              <span aria-live="polite">{chosen.length === 1 ? "1 site chosen" : `${chosen.length} sites chosen`}</span>
              {bulkButton({ kind: "start" }, "Start")}
              {bulkButton({ kind: "stop" }, "Stop")}
              {bulkButton({ kind: "restart" }, "Restart")}
              {movable.length > 0 && (
                <>
                  {blockable(allFavorites ? "They're all favorites already" : undefined, "Add to favorites", () => { glide.capture("change"); lay.starMany(movable.map((s) => s.id)); springs("favorites"); }, { icon: "star" })}
                  <Button size="small" aria-haspopup="menu" onClick={openAt(setMoveMenu)}>Move to</Button>
                </>
              )}
              <Button size="small" aria-haspopup="menu" label="More for the chosen sites" icon="more" onClick={openAt(setMore)} />
              <Button size="small" variant="quiet" onClick={() => setChosenIds(new Set())}>Clear</Button>
            </div>
          )}
          {filtering && (
            <p className="dk-row-gap dk-muted dk-list-note">{ordered.length} of {sites.length} sites<Button size="small" variant="quiet" onClick={() => setFilters({})}>Clear filters</Button></p>
          )}
          {sortNote && (
            <p className="dk-row-gap dk-muted dk-list-note">{sortNote}<Button size="small" variant="quiet" onClick={() => setSort("custom")}>Choose Custom</Button></p>
          )}
          {ordered.length === 0 && narrowing ? <p className="dk-empty">{query.trim() && !filtering ? `No sites match “${query}”.` : "No sites match these filters. Clear a filter to see more."}</p> : (
            <VirtualList ref={list} className="dk-site-list" items={rows} itemKey={(r) => r.key} estimateSize={54}
              keepIndex={drag.keepIndex ?? kept(rows.findIndex((r) => r.key === focusRow))}
              row={drawRow}
              rowProps={(r, i) => ({
                className: `dk-site-item${r.key === drag.dragging ? ` held${drag.lifted ? " lifted" : ""}` : ""}${rising && i < RISE_ROWS ? " dk-rise" : ""}`,
                style: { ...drag.rowStyle(i), ...(rising && i < RISE_ROWS ? { animationDelay: `${i * 40}ms` } : {}) },
              })} />
          )}
          <p id={GRIP_HINT_ID} hidden>{GRIP_HINT}</p>
        </div>
      )}
      {menu && <Menu items={addItems} at={menu} label="Add site" onClose={() => setMenu(null)} />}
      {filterMenu && (() => {
        const { column } = filterMenu;
        const label = FILTER_COLUMNS.find((c) => c.column === column)!.label;
        const items: MenuItem[] = facet(searched, filters, column).map((f) => ({ label: f.value, note: String(f.count), checked: (filters[column] ?? []).includes(f.value), stay: true,
          mono: column === "runtime" && f.value !== "None", run: () => pickFilter(column, f.value) }));
        if (filters[column]?.length) items.push({ kind: "separator" }, { label: column === "https" ? "Show every HTTPS setting" : `Show every ${label.toLowerCase()}`, run: () => setFilters({ ...filters, [column]: [] }) });
        return <Menu items={items} at={filterMenu.at} label={`Filter by ${label}`} onClose={() => setFilterMenu(null)} />;
      })()}
      {siteMenu && (() => {
        const { site } = siteMenu;
        const fav = pinned.has(site.id);
        const home = fav ? undefined : homeOf(site);
        const items: MenuItem[] = [
          { label: fav ? "Remove from favorites" : "Add to favorites", run: () => star(site, !fav) },
          { kind: "group", label: "Move to" },
          ...groupsAndOther.map((sec): MenuItem => ({ label: sec.name, checked: sec.key === home?.key, radio: true, run: () => moveTo(site, sec) })),
          { kind: "separator" },
          { label: "New group with this site", run: () => setNaming({ members: [site.id] }) },
        ];
        return <Menu items={items} at={siteMenu.at} label={`More for ${site.domain}`} onClose={() => setSiteMenu(null)} />;
      })()}
      <p className="sr-only" aria-live="polite">{spoken}</p>
      {more && <Menu items={moreItems} at={more} label="More for the chosen sites" onClose={() => setMore(null)} />}
      {moveMenu && <Menu items={moveItems} at={moveMenu} label="Move the chosen sites to" onClose={() => setMoveMenu(null)} />}
      <NewSiteDialog open={creating} onOpenChange={setCreating} />
    </ScreenFrame>
  );
}
