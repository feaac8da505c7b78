import { describe, expect, it } from "vitest";
import { monitorHref, parsePlace, siteHref, taskParam, traceHref } from "./place";

describe("parsePlace", () => {
  it.each([
    ["", { route: "home" }],
    ["#/", { route: "home" }],
    ["#/nonsense", { route: "home" }],
    ["#/logs?source=php:8.4", { route: "logs" }],
    ["#logs", { route: "logs" }],
    ["#/site", { route: "sites" }],
    ["#/site/", { route: "sites" }],
    ["#/site/%E0%A4", { route: "sites" }],
    ["#/site/shop/bogus", { route: "site", site: "shop", page: "overview" }],
    ["#/site/shop", { route: "site", site: "shop", page: "overview" }],
    ["#/site/my%20shop/terminals?id=t-1", { route: "site", site: "my shop", page: "terminals" }],
    ["#/panel/p1", { route: "panel" }],
  ])("%s", (hash, place) => expect(parsePlace(hash)).toEqual(place));
});

describe("links", () => {
  it("encode names and parameters", () => {
    expect(siteHref("shop", "logs", { source: "proc:shop:queue" })).toBe("/site/shop/logs?source=proc%3Ashop%3Aqueue");
    expect(siteHref("a/b")).toBe("/site/a%2Fb/overview");
    expect(traceHref("r1")).toBe("/requests?id=r1");
    expect(traceHref("r1", "shop")).toBe("/site/shop/requests?id=r1");
    expect(monitorHref({ tab: "jobs", execution: "job-4" })).toBe("/monitor?tab=jobs&execution=job-4");
    expect(monitorHref({ tab: "jobs", site: "shop" }, true)).toBe("/site/shop/monitor?tab=jobs");
    expect(monitorHref({ site: "shop" })).toBe("/monitor?site=shop");
  });

  it.each([
    ["@general/3", undefined, { list: "@general", id: "3" }],
    ["21", "shop", { list: "shop", id: "21" }],
    ["21", undefined, undefined],
    ["a/b/7", undefined, { list: "a/b", id: "7" }],
    ["shop/", undefined, undefined],
  ])("taskParam(%s, %s)", (value, site, want) => expect(taskParam(value, site)).toEqual(want));
});
