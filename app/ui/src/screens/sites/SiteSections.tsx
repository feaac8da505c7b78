// The Sites list's sections on screen: the layout shown ahead of the daemon's answer, the sort,
// section headings and the group name field.
import { useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../../client/core";
import { useClient, useWyvel } from "../../client/react";
import type { Site } from "../../client/state";
import { Button } from "../../controls/Button";
import { Lamp } from "../../controls/Lamp";
import { Menu, type MenuItem } from "../../controls/Menu";
import { siteLamp } from "../../controls/sites";
import { LAMP_WORDS, type LampTone } from "../../controls/lampTone";
import {
  SITE_SORTS, SORT_KEY, createSiteGroup, groupNameProblem, layoutOf, placeSite, readSort, removeSiteGroup, removedNotice, shownSites, updateSiteGroup,
  type SiteDestination, type SiteLayout, type SiteSection, type SiteSort,
} from "./siteLayout";

// What shows is the last layout computed here until every call sent has answered; a refusal puts
// the daemon's layout back at once.
export function useSiteLayout(sites: Site[]) {
  const client = useClient();
  const prefs = useWyvel((s) => s.preferences);
  const saved = useMemo(() => layoutOf(prefs), [prefs.pinnedSites, prefs.siteOrder, prefs.siteGroups]); // eslint-disable-line react-hooks/exhaustive-deps
  const [pending, setPending] = useState<SiteLayout | null>(null);
  const out = useRef(0);
  const now = useRef(saved);
  now.current = pending ?? saved;
  useEffect(() => {
    if (out.current === 0) setPending(null);
  }, [saved]);
  const shown = shownSites(sites);

  const show = (next: SiteLayout) => {
    now.current = next;
    setPending(next);
  };
  const send = async (call: () => Promise<unknown>) => {
    out.current++;
    try {
      await call();
      if (--out.current === 0) setPending(null);
    } catch (e) {
      out.current--;
      setPending(null);
      throw e;
    }
  };
  const quietly = (p: Promise<unknown>) => void p.catch(() => {});
  const groupOf = (id: string) => now.current.siteGroups.find((g) => g.id === id);

  return {
    layout: pending ?? saved,
    place: (site: string, to: SiteDestination, index?: number) => {
      show(placeSite(now.current, shown, site, to, index));
      quietly(send(() => client.placeSite(site, to, index)));
    },
    star: (site: string, on: boolean) => {
      const pinned = now.current.pinnedSites.filter((id) => id !== site);
      show({ ...now.current, pinnedSites: on ? [...pinned, site] : pinned });
      quietly(send(() => client.setPinned(site, on)));
    },
    starMany: (ids: string[]) => {
      const adding = ids.filter((id) => !now.current.pinnedSites.includes(id));
      if (!adding.length) return;
      show({ ...now.current, pinnedSites: [...now.current.pinnedSites, ...adding] });
      quietly(send(async () => { for (const id of adding) await client.setPinned(id, true); }));
    },
    placeMany: (ids: string[], to: SiteDestination) => {
      let next = now.current;
      for (const id of ids) next = placeSite(next, shown, id, to);
      show(next);
      quietly(send(async () => { for (const id of ids) await client.placeSite(id, to); }));
    },
    fold: (id: string, collapsed: boolean) => {
      show(updateSiteGroup(now.current, id, { collapsed }));
      quietly(send(() => client.updateSiteGroup(id, { collapsed })));
    },
    // Refusals of a name show under its field, not as a toast.
    rename: async (id: string, name: string) => {
      const hold = client.holdErrors();
      try {
        await client.updateSiteGroup(id, { name });
        hold.release();
      } catch (e) {
        hold.release([errorText(e)]);
        throw e;
      }
    },
    create: async (name: string, members: string[]) => {
      show(createSiteGroup(now.current, name, members, undefined, true).layout);
      const hold = client.holdErrors();
      try {
        await send(() => client.createSiteGroup(name, { sites: members, unstar: true }));
        hold.release();
      } catch (e) {
        hold.release([errorText(e)]);
        throw e;
      }
    },
    remove: (id: string) => {
      const group = groupOf(id);
      if (!group) return;
      const before = now.current;
      const index = before.siteGroups.indexOf(group);
      show(removeSiteGroup(before, shown, id));
      const undo = () => {
        const still = group.sites.filter((s) => shown.includes(s));
        void client.createSiteGroup(group.name, { sites: still, index, unstar: false })
          .then((newId) => group.collapsed && client.updateSiteGroup(newId, { collapsed: true }))
          .catch(() => {});
      };
      void send(() => client.removeSiteGroup(id)).then(() => client.reportNotice(removedNotice(group, before, shown), { label: "Undo", run: undo }), () => {});
    },
  };
}

export function useSiteSort(): [SiteSort, (s: SiteSort) => void] {
  const [sort, setSort] = useState<SiteSort>(() => readSort(() => localStorage.getItem(SORT_KEY)));
  return [sort, (s) => {
    setSort(s);
    try {
      localStorage.setItem(SORT_KEY, s);
    } catch {
      // Storage that refuses keeps the choice for this window only.
    }
  }];
}

export function SortMenu({ sort, onSort }: { sort: SiteSort; onSort: (s: SiteSort) => void }) {
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  const items: MenuItem[] = SITE_SORTS.map((s) => ({ label: s.label, hint: s.hint, checked: s.value === sort, radio: true, run: () => onSort(s.value) }));
  return (
    <>
      <Button size="small" variant="quiet" aria-haspopup="menu" onClick={(e) => { const r = e.currentTarget.getBoundingClientRect(); setAt({ x: r.left, y: r.bottom + 4 }); }}>
        Sort: {SITE_SORTS.find((s) => s.value === sort)!.label}
      </Button>
      {at && <Menu items={items} at={at} label="Sort sites" onClose={() => setAt(null)} />}
    </>
  );
}

export function GroupNameField({ label, initial = "", taken, save, close }: { label: string; initial?: string; taken: string[]; save: (name: string) => Promise<unknown>; close: () => void }) {
  const [text, setText] = useState(initial);
  const [refusal, setRefusal] = useState("");
  const [busy, setBusy] = useState(false);
  const problem = text === initial && !initial ? undefined : groupNameProblem(text, taken);
  const submit = async () => {
    if (groupNameProblem(text, taken) || busy) return;
    setBusy(true);
    setRefusal("");
    try {
      await save(text.trim());
      close();
    } catch (e) {
      setRefusal(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const said = refusal || problem;
  return (
    <form className="dk-form dk-group-field" onSubmit={(e) => { e.preventDefault(); void submit(); }}>
      <div className="dk-row-gap">
        <input className="dk-field dk-name-field" aria-label={label} autoFocus value={text} onFocus={(e) => e.target.select()} onChange={(e) => { setText(e.target.value); setRefusal(""); }}
          onKeyDown={(e) => e.key === "Escape" && (e.preventDefault(), close())} />
        <Button size="small" variant="primary" submit disabled={busy}>Save</Button>
        <Button size="small" variant="quiet" onClick={close}>Cancel</Button>
      </div>
      <p className={said ? "dk-fault" : "dk-muted"} role={said ? "alert" : undefined}>{said || "Return saves it. Esc cancels."}</p>
    </form>
  );
}

// "2 running, 1 failed", in order of first appearance.
function lampWords(tones: LampTone[]): string {
  const counts = new Map<LampTone, number>();
  for (const t of tones) counts.set(t, (counts.get(t) ?? 0) + 1);
  return [...counts].map(([t, n]) => `${n} ${LAMP_WORDS[t].toLowerCase()}`).join(", ");
}

export function SectionHead({ section, count, folded = !!section.group?.collapsed, target, spring, onFold, onRename, onRemove, renaming }: {
  section: SiteSection; count: number; folded?: boolean; target?: boolean; spring?: number; onFold?: () => void; onRename?: () => void; onRemove?: () => void; renaming?: React.ReactNode;
}) {
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  // A count that just changed springs; the key starts its animation again.
  const counted = <span key={spring ?? "count"} className={`dk-count${spring !== undefined ? " dk-spring" : ""}`}>{count}</span>;
  const cls = `dk-section-head${target ? " dk-drop-target" : ""}`;
  if (section.kind !== "group")
    return <h3 className={cls}>{section.kind === "favorites" && <span aria-hidden="true">★ </span>}{section.name}{counted}</h3>;
  if (renaming) return <div className="dk-section-head">{renaming}</div>;
  const tones = section.sites.map(siteLamp);
  const failed = tones.filter((t) => t === "failed").length;
  return (
    <h3 className={`${cls} dk-row-gap`}>
      <button type="button" className="dk-section-fold" aria-expanded={!folded} onClick={onFold}>
        <span aria-hidden="true">{folded ? "▸" : "▾"}</span> {section.name}{counted}
      </button>
      {folded && tones.length > 0 && (
        <span className="dk-row-gap dk-lamps" role="img" aria-label={lampWords(tones)}>
          {tones.map((t, i) => <Lamp key={i} tone={t} size={6} announce={false} />)}
          {failed > 0 && <span className="dk-fault">{failed} failed</span>}
        </span>
      )}
      <Button size="small" variant="quiet" icon="more" label={`More for ${section.name}`} aria-haspopup="menu"
        onClick={(e) => { const r = e.currentTarget.getBoundingClientRect(); setAt({ x: r.left, y: r.bottom + 4 }); }} />
      {at && <Menu items={[{ label: "Rename", run: () => onRename?.() }, { label: "Remove group", run: () => onRemove?.() }]} at={at} label={`More for ${section.name}`} onClose={() => setAt(null)} />}
    </h3>
  );
}
