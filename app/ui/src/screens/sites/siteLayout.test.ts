import { describe, expect, it } from "vitest";
import type { Site } from "../../client/state";
import { arrangeSites, createSiteGroup, groupNameProblem, listItems, placeSite, readSort, removeSiteGroup, removedNotice, sitesInOrder, slotByStep, slotFor, slotLabel, updateSiteGroup, type SiteLayout } from "./siteLayout";

const site = (id: string, more: Record<string, unknown> = {}) => ({ id, domain: `${id}.test`, state: "stopped", ...more }) as unknown as Site;
const sites = [site("shop", { state: "running" }), site("blog"), site("api", { state: "failed" }), site("docs"), site("shop-fix", { source: "workspace", workspace: { parent: "shop" } }), site("lost-fix", { source: "workspace", workspace: { parent: "gone" } })];
const layout = (more: Partial<SiteLayout> = {}): SiteLayout => ({ pinnedSites: [], siteOrder: [], siteGroups: [], ...more });
const clients = { id: "g1", name: "Clients", sites: ["blog", "api"], collapsed: false };
const names = (l: ReturnType<typeof arrangeSites>) => l.map((s) => [s.name, s.sites.map((x) => x.id), s.strays.map((x) => x.id)]);
const shown = ["shop", "blog", "api", "docs"];

describe("sections", () => {
  it("without favorites or groups every site is in Other sites, the unplaced by id", () => {
    expect(names(arrangeSites(sites, layout({ siteOrder: ["shop"] })))).toEqual([["Other sites", ["shop", "api", "blog", "docs"], ["lost-fix"]]]);
  });

  it("a favorite shows only under Favorites and keeps its group; repeats count once", () => {
    const l = layout({ pinnedSites: ["api", "api", "nope"], siteGroups: [clients, { ...clients, id: "g1", name: "again" }, { id: "g2", name: "Empty", sites: ["blog"], collapsed: true }], siteOrder: ["docs", "blog"] });
    expect(names(arrangeSites(sites, l))).toEqual([["Favorites", ["api"], []], ["Clients", ["blog"], []], ["Empty", [], []], ["Other sites", ["docs", "shop"], ["lost-fix"]]]);
    // Unstarred, it is back at its old place in the group.
    expect(names(arrangeSites(sites, { ...l, pinnedSites: [] }))[0]).toEqual(["Clients", ["blog", "api"], []]);
  });

  it.each<["name" | "running", string[]]>([["name", ["api", "blog", "docs", "shop"]], ["running", ["api", "shop", "blog", "docs"]]])("sorts by %s in each section", (sort, want) => {
    expect(arrangeSites(sites, layout({ siteOrder: ["shop", "docs"] }), sort)[0].sites.map((s) => s.id)).toEqual(want);
  });

  it("the tray's order puts each site's workspaces under it and strays last", () => {
    expect(sitesInOrder(sites, layout({ siteOrder: ["shop"] })).map((s) => s.id)).toEqual(["shop", "shop-fix", "api", "blog", "docs", "lost-fix"]);
  });
});

describe("layout rules", () => {
  it("placing in Other sites writes the order out, unstars and takes the site out of its group", () => {
    const l = placeSite(layout({ pinnedSites: ["api"], siteGroups: [clients] }), shown, "api", "ungrouped", 1);
    expect(l).toEqual({ pinnedSites: [], siteOrder: ["docs", "api", "shop"], siteGroups: [{ ...clients, sites: ["blog"] }] });
  });

  it("placing in favorites keeps the group; a missing group is refused", () => {
    const l = placeSite(layout({ pinnedSites: ["docs"], siteGroups: [clients] }), shown, "blog", "favorites", 0);
    expect(l.pinnedSites).toEqual(["blog", "docs"]);
    expect(l.siteGroups[0].sites).toEqual(["blog", "api"]);
    expect(() => placeSite(l, shown, "blog", { group: "g9" })).toThrow("There's no group with the id g9. Open the Sites screen again to see its groups.");
    // blog shows under Favorites, so the group's first visible place is before api.
    expect(placeSite(l, shown, "shop", { group: "g1" }, 0).siteGroups[0].sites).toEqual(["blog", "shop", "api"]);
    expect(placeSite(l, shown, "shop", { group: "g1" }, 1).siteGroups[0].sites).toEqual(["blog", "api", "shop"]);
  });

  it.each<[string, string | undefined]>([
    ["  ", "A group needs a name. Type one and try again."],
    ["clients", "There's already a group called Clients. Pick another name."],
    ["é".repeat(60), undefined],
    ["x".repeat(61), "A group's name can be at most 60 characters. Use a shorter name."],
  ])("the name %j", (name, problem) => expect(groupNameProblem(name, ["Clients"])).toBe(problem));

  it("a new group takes its members from everywhere, unstarring them when asked", () => {
    const { layout: l, id } = createSiteGroup(layout({ pinnedSites: ["shop"], siteOrder: ["shop", "docs"], siteGroups: [clients] }), " Work ", ["shop", "api", "shop"], 0, true);
    expect(id).toMatch(/^g-[0-9a-f]{8}$/);
    expect(l).toEqual({ pinnedSites: [], siteOrder: ["docs"], siteGroups: [{ id, name: "Work", sites: ["shop", "api"], collapsed: false }, { ...clients, sites: ["blog"] }] });
  });

  it("a group folds, moves and is renamed against the others only", () => {
    const two = layout({ siteGroups: [clients, { id: "g2", name: "Work", sites: [], collapsed: false }] });
    expect(updateSiteGroup(two, "g1", { collapsed: true, index: 5 }).siteGroups.map((g) => [g.id, g.collapsed])).toEqual([["g2", false], ["g1", true]]);
    expect(updateSiteGroup(two, "g1", { name: "clients" }).siteGroups[0].name).toBe("clients");
    expect(() => updateSiteGroup(two, "g1", { name: "work" })).toThrow("There's already a group called Work. Pick another name.");
  });

  it("removing a group puts its sites at the end of Other sites and says how many went there", () => {
    const l = layout({ pinnedSites: ["api"], siteGroups: [clients] });
    expect(removeSiteGroup(l, shown, "g1")).toEqual({ pinnedSites: ["api"], siteOrder: ["docs", "shop", "blog", "api"], siteGroups: [] });
    expect(removedNotice(clients, l, shown)).toBe("Removed the group Clients. Its site is in Other sites.");
    expect(removedNotice(clients, layout(), shown)).toBe("Removed the group Clients. Its 2 sites are in Other sites.");
    expect(() => removeSiteGroup(l, shown, "g9")).toThrow(/no group with the id g9/);
  });

  it("reads the sort from storage, falling back to Custom", () => {
    expect(readSort(() => "running")).toBe("running");
    expect(readSort(() => "sideways")).toBe("custom");
    expect(readSort(() => { throw new Error("denied"); })).toBe("custom");
  });
});

describe("rows and slots", () => {
  const all = new Set(sites.map((s) => s.id));
  const sections = arrangeSites(sites, layout({ pinnedSites: ["docs"], siteOrder: ["shop"], siteGroups: [clients] }));
  const items = listItems(sections, sites, all, false);
  const h = items.map(() => 50);
  const at = (key: string) => items.findIndex((i) => i.key === key);

  it("gives headings, units with their riding workspaces, strays last and slots for empty groups", () => {
    expect(items.map((i) => i.key)).toEqual(["head:favorites", "docs", "head:group:g1", "blog", "api", "head:other", "shop", "lost-fix"]);
    const shop = items[at("shop")];
    expect(shop.kind === "site" && [shop.rows.map((r) => r.id), shop.fixed]).toEqual([["shop", "shop-fix"], false]);
    expect(items.filter((i) => i.kind === "head").map((i) => i.kind === "head" && i.count)).toEqual([1, 2, 2]);
    const folded = arrangeSites(sites, layout({ siteGroups: [{ ...clients, collapsed: true }, { id: "g2", name: "Empty", sites: [], collapsed: false }] }));
    expect(listItems(folded, sites, all, false).map((i) => i.key)).toEqual(["head:group:g1", "head:group:g2", "empty:group:g2", "head:other", "docs", "shop", "lost-fix"]);
    // Narrowing opens folded groups and leaves out sections with nothing to show.
    expect(listItems(folded, sites, new Set(["api", "shop-fix"]), true).map((i) => [i.key, i.kind === "site" ? !!i.lead : null])).toEqual([
      ["head:group:g1", null], ["api", true], ["head:other", null], ["shop", false]]);
    expect(listItems(arrangeSites(sites, layout()), sites, all, false).some((i) => i.kind !== "site")).toBe(false);
  });

  // [moved, middle of the dragged row, where it lands]
  it.each<[string, number, string]>([
    ["shop", 0, "1 of 2 in Favorites"],
    ["shop", 1000, "1 of 1 in Other sites"],
    ["api", 160, "1 of 2 in Clients"],
    ["api", 210, "2 of 2 in Clients"],
    ["docs", 210, "3 of 3 in Clients"],
    ["docs", 260, "1 of 2 in Other sites"],
  ])("dragging %s with its middle at %i lands at %s", (key, middle, label) => {
    const slot = slotFor(items, h, at(key), middle);
    expect(slotLabel(slot, items[at(key)].section)).toBe(label);
  });

  it("a slot's index counts the section's sites without the moved one, and its top the rows above", () => {
    expect(slotFor(items, h, at("api"), 210)).toMatchObject({ at: 4, index: 1, top: 200 });
    // Strays stay last: a slot after them moves up before them.
    expect(slotFor(items, h, at("docs"), 1000)).toMatchObject({ at: 6, index: 1 });
  });

  it.each<[string, 1 | -1, string | null]>([
    ["docs", -1, null],
    ["docs", 1, "1 of 3 in Clients"],
    ["blog", -1, "2 of 2 in Favorites"],
    ["blog", 1, "2 of 2 in Clients"],
    ["shop", -1, "3 of 3 in Clients"],
    ["shop", 1, null],
  ])("a keyboard step moves %s by %i to %s", (key, step, label) => {
    const slot = slotByStep(items, h, at(key), step);
    expect(slot && slotLabel(slot, items[at(key)].section)).toBe(label);
  });
});
