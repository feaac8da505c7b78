// Go to: a site, a page or an action, found by typing.
import { useEffect, useMemo, useState } from "react";
import { useClient, useWyvel } from "../client/react";
import type { Site } from "../client/state";
import { Dialog } from "../controls/Dialog";
import { Lamp } from "../controls/Lamp";
import { portSilent, siteLamp } from "../controls/sites";
import { SITE_PAGES, siteHref } from "../place";
import { goMain } from "../placeHooks";
import { PAGE_TITLES } from "../panels/titles";
import { HUBS } from "./hubs";
import { keyName, shortcut } from "./keys";
import { readRecent } from "./recent";
import { searchSites, siteWhy } from "./siteSearch";

interface Entry { group: "Sites" | "Pages" | "Actions"; text: string; hint?: string; site?: Site; note?: string; run: () => void }

const words = (q: string) => q.toLowerCase().split(/\s+/).filter(Boolean);
const keep = (q: string) => (e: Entry) => words(q).every((w) => e.text.toLowerCase().includes(w));

export function GoTo({ openSite, onClose, extra }: { openSite?: string; onClose: () => void; extra: Entry[] }) {
  const client = useClient();
  const sites = useWyvel((s) => s.sites);
  const pinned = useWyvel((s) => s.preferences.pinnedSites);
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const typing = query.trim() !== "";
  const entries = useMemo(() => {
    const current = sites.find((s) => s.id === openSite);
    const siteList: Site[] = typing
      ? searchSites(sites, query).slice(0, 6).map((m) => m.site)
      : [...new Set([openSite, ...pinned, ...readRecent().map((r) => r.id)])]
          .map((id) => sites.find((s) => s.id === id))
          .filter((s): s is Site => !!s)
          .slice(0, 4);
    const sitesGroup: Entry[] = siteList.map((s) => ({ group: "Sites", text: s.domain, site: s, note: s.id === openSite ? "Open now" : siteWhy(s), run: () => goMain(siteHref(s.id)) }));
    const scoped = [current, ...(typing ? sites.filter((s) => s.id !== openSite && words(query).some((w) => s.domain.includes(w))).slice(0, 3) : [])].filter((s): s is Site => !!s);
    const pages: Entry[] = [];
    for (const s of scoped)
      SITE_PAGES.forEach((p, i) =>
        pages.push({ group: "Pages", text: `${s.domain} › ${PAGE_TITLES[p][0]}`, hint: s.id === openSite && i < 9 ? shortcut(String(i + 1)) : undefined, run: () => goMain(siteHref(s.id, p)) }),
      );
    for (const h of HUBS) for (const p of h.pages) pages.push({ group: "Pages", text: h.pages.length > 1 ? `${h.label} › ${p.label}` : p.label, run: () => goMain(`/${p.route}`) });
    pages.push({ group: "Pages", text: "Settings", hint: shortcut(","), run: () => goMain("/settings") });
    const actions: Entry[] = [];
    for (const s of scoped) {
      const here = s.id === openSite;
      actions.push(
        { group: "Actions", text: `New terminal in ${s.domain}`, hint: here ? shortcut("T") : undefined, run: () => goMain(siteHref(s.id, "terminals", { new: 1 })) },
        { group: "Actions", text: `New scratchpad in ${s.domain}`, run: () => goMain(siteHref(s.id, "scratchpads", { new: 1 })) },
        { group: "Actions", text: `New call in ${s.domain}`, run: () => goMain(siteHref(s.id, "calls", { new: 1 })) },
        { group: "Actions", text: `Add a task to ${s.domain}`, run: () => goMain(siteHref(s.id, "tasks", { add: 1 })) },
      );
      for (const p of s.processes ?? []) {
        const on = p.state === "running" || p.state === "starting";
        if (p.once && !on) actions.push({ group: "Actions", text: `Run ${p.name} in ${s.domain}`, run: () => void client.processAction(s.id, p.id, "start").catch(() => {}) });
        else actions.push({ group: "Actions", text: `${on ? "Restart" : "Start"} ${p.name} for ${s.domain}`, run: () => void client.processAction(s.id, p.id, on ? "restart" : "start").catch(() => {}) });
      }
      const url = s.url;
      if (url) actions.push({ group: "Actions", text: `Open ${s.domain} in the browser`, run: () => void client.openUrl(url) });
      if (s.state === "running")
        actions.push(s.share ? { group: "Actions", text: `Stop sharing ${s.domain}`, run: () => void client.stopSharing(s.id).catch(() => {}) } : { group: "Actions", text: `Share ${s.domain}`, run: () => void client.shareSite(s.id).catch(() => {}) });
      if (!portSilent(s)) {
        const stopped = s.state === "stopped" || s.state === "failed";
        actions.push({ group: "Actions", text: `${stopped ? "Start" : "Stop"} ${s.domain}`, run: () => void (stopped ? client.startSite(s.id) : client.stopSite(s.id)).catch(() => {}) });
      }
    }
    const f = keep(query);
    return [
      ...sitesGroup,
      ...pages.filter(f).slice(0, typing ? 5 : openSite ? 4 : 6),
      ...[...actions.filter(f).slice(0, typing ? 6 : 3), ...(typing ? extra.filter(f) : [])],
    ];
  }, [sites, pinned, openSite, query, typing, client, extra]);
  useEffect(() => setActive(0), [query]);

  const run = (e?: Entry) => {
    if (!e) return;
    onClose();
    e.run();
  };

  return (
    <Dialog className="dk-goto" label="Go to" onClose={onClose}>
      <input className="dk-field dk-goto-field" autoFocus placeholder="Find a site, a page or an action" value={query} aria-label="Go to"
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown") { e.preventDefault(); setActive((a) => Math.min(entries.length - 1, a + 1)); }
          else if (e.key === "ArrowUp") { e.preventDefault(); setActive((a) => Math.max(0, a - 1)); }
          else if (e.key === "Enter") { e.preventDefault(); run(entries[active]); }
        }} />
      <div className="dk-goto-list" role="listbox" aria-label="Results">
        {entries.length === 0 && <p className="dk-empty">Nothing matches “{query.trim()}”.</p>}
        {entries.map((e, i) => (
          <div key={`${e.group}-${e.text}`}>
            {(i === 0 || entries[i - 1].group !== e.group) && <div className="dk-group-head">{e.group}</div>}
            <div role="option" aria-selected={i === active} className={`dk-goto-row${i === active ? " active" : ""}`} onMouseMove={() => setActive(i)} onClick={() => run(e)}>
              {e.site && <Lamp tone={siteLamp(e.site)} />}
              <span className={e.site ? "dk-mono" : undefined}>{e.text}</span>
              {e.note && <span className="dk-muted">{e.note}</span>}
              {e.hint && <kbd>{e.hint}</kbd>}
            </div>
          </div>
        ))}
      </div>
      <footer className="dk-pop-foot dk-goto-keys">
        <span><kbd>↑↓</kbd> to move</span>
        <span><kbd>{keyName("↩")}</kbd> to open</span>
        <span><kbd>{shortcut("1")}–{shortcut("9")}</kbd> site pages</span>
        <span><kbd>Esc</kbd> to close</span>
      </footer>
    </Dialog>
  );
}
export type { Entry as GoToEntry };
