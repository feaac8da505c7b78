import { describe, expect, it } from "vitest";
import type { Site } from "../../client/state";
import { arrangeSites, createSiteGroup, groupNameProblem, placeSite, readSort, removeSiteGroup, removedNotice, sitesInOrder, updateSiteGroup, type SiteLayout } from "./siteLayout";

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
