// The site switcher: find a site by typing, or pick from favourites, running and recent ones.
import { useEffect, useMemo, useState } from "react";
import { Icon } from "@quenlo/icons";
import { useClient, useWyvel } from "../client/react";
import type { Site } from "../client/state";
import { Lamp } from "../controls/Lamp";
import { siteLamp } from "../controls/sites";
import { siteHref, type SitePage } from "../place";
import { goMain } from "../placeHooks";
import { shortcut } from "./keys";
import { openedWhen, readRecent } from "./recent";
import { browseSites, searchSites, siteWhy } from "./siteSearch";

type Row = { kind: "site"; site: Site; note?: string; mark?: [number, number] } | { kind: "all"; label: string };

export function SiteSwitcher({ page, onClose, anchor }: { page?: SitePage; onClose: () => void; anchor: "rail" | "header" }) {
  const client = useClient();
  const sites = useWyvel((s) => s.sites);
  const pinned = useWyvel((s) => s.preferences.pinnedSites);
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const recent = useMemo(() => readRecent(), []);
  const typing = query.trim() !== "";
  const rows: (Row | { kind: "head"; label: string })[] = useMemo(() => {
    if (typing) {
      const found = searchSites(sites, query);
      return [
        { kind: "head", label: found.length ? `${found.length} of ${sites.length} sites` : `No site matches “${query.trim()}”` },
        ...found.map((m): Row => ({ kind: "site", site: m.site, mark: m.mark })),
      ];
    }
    const b = browseSites(sites, pinned, recent);
    const out: (Row | { kind: "head"; label: string })[] = [];
    if (b.favorites.length) out.push({ kind: "head", label: "Favorites" }, ...b.favorites.map((s): Row => ({ kind: "site", site: s })));
    if (b.running.length) {
      out.push({ kind: "head", label: `Running ${b.running.length + b.moreRunning}` }, ...b.running.map((s): Row => ({ kind: "site", site: s })));
      if (b.moreRunning) out.push({ kind: "all", label: `${b.moreRunning} more running` });
    }
    if (b.recent.length) out.push({ kind: "head", label: "Recent" }, ...b.recent.map((r): Row => ({ kind: "site", site: r.site, note: openedWhen(r.atMs) })));
    return out;
  }, [typing, query, sites, pinned, recent]);
  const choosable = rows.map((r, i) => (r.kind === "head" ? -1 : i)).filter((i) => i >= 0);
  useEffect(() => setActive(choosable[0] ?? -1), [query]); // eslint-disable-line react-hooks/exhaustive-deps

  const openRow = (r: Row | { kind: "head" } | undefined) => {
    if (!r || r.kind === "head") return;
    onClose();
    goMain(r.kind === "all" ? "/sites" : siteHref(r.site.id, page ?? "overview"));
  };
  const empty = !typing && rows.length === 0;

  return (
    <>
      <div className="dk-menu-layer" onMouseDown={onClose} />
      <div className={`dk-popover dk-switcher dk-switcher-${anchor}`} role="dialog" aria-label="Switch site">
        <input className="dk-field" autoFocus placeholder="Find a site" value={query} aria-label="Find a site"
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            const k = choosable.indexOf(active);
            if (e.key === "ArrowDown") { e.preventDefault(); setActive(choosable[Math.min(choosable.length - 1, k + 1)] ?? active); }
            else if (e.key === "ArrowUp") { e.preventDefault(); setActive(choosable[Math.max(0, k - 1)] ?? active); }
            else if (e.key === "Enter") { e.preventDefault(); openRow(rows[active] as Row); }
            else if (e.key === "Escape") onClose();
          }} />
        <div className="dk-switcher-list" role="listbox" aria-label="Sites">
          {empty && <p className="dk-empty">{sites.length === 0 ? "No sites yet. Park a folder on Sites to add some." : "Type to find a site. Star the ones you use most."}</p>}
          {rows.map((r, i) => {
            if (r.kind === "head") return <div key={`h${i}`} className="dk-group-head">{r.label}</div>;
            if (r.kind === "all") return <div key={`a${i}`} role="option" aria-selected={i === active} className={`dk-switch-row${i === active ? " active" : ""}`} onMouseMove={() => setActive(i)} onClick={() => openRow(r)}>{r.label}</div>;
            const s = r.site;
            const star = pinned.includes(s.id);
            const d = s.domain;
            const domain = r.mark ? <>{d.slice(0, r.mark[0])}<mark>{d.slice(r.mark[0], r.mark[1])}</mark>{d.slice(r.mark[1])}</> : d;
            return (
              <div key={s.id} role="option" aria-selected={i === active} className={`dk-switch-row${i === active ? " active" : ""}`} onMouseMove={() => setActive(i)} onClick={() => openRow(r)}>
                <Lamp tone={siteLamp(s)} />
                <span className="dk-mono dk-strong">{domain}</span>
                <span className="dk-muted">{r.note ?? siteWhy(s)}</span>
                <button type="button" className={`dk-icon-btn dk-star${star ? " on" : ""}`} aria-label={star ? `Remove ${d} from favorites` : `Add ${d} to favorites`}
                  onClick={(e) => { e.stopPropagation(); void client.setPinned(s.id, !star).catch(() => {}); }}>
                  <Icon name="star" size={14} />
                </button>
              </div>
            );
          })}
        </div>
        <footer className="dk-pop-foot">
          <span className="dk-muted"><kbd>{shortcut("O")}</kbd> opens this anywhere</span>
          <button type="button" className="dk-link-btn" onClick={() => openRow({ kind: "all", label: "" })}>All {sites.length} sites</button>
        </footer>
      </div>
    </>
  );
}
