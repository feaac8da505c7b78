import { describe, expect, it } from "vitest";
import type { Site } from "../../client/state";
import { activeCount, applyFilters, blockedWhy, bulkMessage, bulkTargets, columnValue, facet, headingWords, matchesSearch, runEach, sharedRuntime, type BulkAction } from "./siteList";
import { afterwards, databaseOptions, installerCommand, typedName, validRequest, type NewSiteRequest } from "./newSite";
import { endPlace, FIRST_RUN_FEATURES, holderNames } from "../onboarding/features";

const site = (id: string, state: string, more: Partial<Site> = {}): Site => ({ id, domain: `${id}.test`, state, ...more });
const silent = site("api", "stopped", { kind: "port", error: "Nothing answers on port 3000" });

describe("which sites a bulk action takes", () => {
  const sites = [site("a", "running"), site("b", "stopped"), site("c", "failed", { secure: true }), site("d", "starting"), silent];
  it.each<[BulkAction, string[]]>([
    [{ kind: "start" }, ["b", "c"]],
    [{ kind: "stop" }, ["a", "d"]],
    [{ kind: "restart" }, ["a", "b", "c", "d"]],
    [{ kind: "https", on: true }, ["a", "b", "d", "api"]],
  ])("%j", (action, ids) => expect(bulkTargets(action, sites).map((s) => s.id)).toEqual(ids));

  it("says why an action has nothing to do", () => {
    expect(blockedWhy({ kind: "start" }, [site("a", "running"), site("b", "running")], false)).toBe("Both are running already");
    expect(blockedWhy({ kind: "start" }, [site("a", "running")], false)).toBe("a.test is running already");
    expect(blockedWhy({ kind: "start" }, [silent], false)).toBe("Nothing to start here. Start a port site's app on its port.");
    expect(blockedWhy({ kind: "stop" }, [site("a", "stopped"), site("b", "stopped"), site("c", "failed")], false)).toBe("All 3 are stopped already");
    expect(blockedWhy({ kind: "https", on: false }, [site("a", "running"), site("b", "running"), site("c", "stopped")], false)).toBe("HTTPS is off for all 3");
    expect(blockedWhy({ kind: "start" }, [site("b", "stopped")], true)).toBe("Wait for the current action to finish");
    expect(blockedWhy({ kind: "start" }, [site("b", "stopped")], false)).toBeUndefined();
  });
});

describe("the bulk toast", () => {
  const three = [site("shop", "running"), site("blog", "running"), site("docs", "running")];
  const five = ["a", "b", "c", "d", "e"].map((id) => site(id, "running"));
  const fail = (s: Site, reason: string) => ({ item: s, error: new Error(`Error: ${reason}`) });
  it.each<[BulkAction, Site[], { item: Site; error: unknown }[], string]>([
    [{ kind: "start" }, [three[0]], [], "Started shop.test"],
    [{ kind: "stop" }, three, [], "Stopped 3 sites"],
    [{ kind: "runtime", name: "PHP", version: "8.4" }, three, [], "3 sites now use PHP 8.4"],
    [{ kind: "runtime", name: "PHP", version: "8.4" }, [three[0]], [], "shop.test now uses PHP 8.4"],
    [{ kind: "https", on: true }, three.slice(0, 2), [], "HTTPS on for 2 sites"],
    [{ kind: "stop" }, three, [fail(three[0], "it is busy")], "Stopped 2 of 3 sites. shop.test: it is busy. Try again from its page."],
    [{ kind: "start" }, [three[0]], [fail(three[0], "PHP is missing.")], "Couldn't start shop.test: PHP is missing. Try again from its page."],
    [{ kind: "stop" }, five, [fail(five[0], "no"), fail(five[1], "no!"), fail(five[2], "no")], "Stopped 2 of 5 sites. a.test: no. b.test: no! 1 more failed. Try again from their pages."],
    [{ kind: "restart" }, three.slice(0, 2), three.slice(0, 2).map((s) => fail(s, "gone")), "Couldn't restart 2 sites. shop.test: gone. blog.test: gone. Try again from their pages."],
  ])("%#", (action, sites, failures, text) => expect(bulkMessage(action, sites, failures).text).toBe(text));
});

describe("runEach", () => {
  it("keeps at most four in flight and gives failures in the items' order", async () => {
    let now = 0;
    let most = 0;
    const items = [1, 2, 3, 4, 5, 6, 7, 8, 9];
    const failed = await runEach(items, async (i) => {
      most = Math.max(most, ++now);
      await new Promise((r) => setTimeout(r, 10 - i));
      now--;
      if (i % 3 === 0) throw new Error(`no ${i}`);
    });
    expect(most).toBe(4);
    expect(failed.map((f) => f.item)).toEqual([3, 6, 9]);
  });
});

describe("searching and columns", () => {
  const s = site("shop", "running", { framework: "Laravel", runtime: { name: "PHP", version: "8.4" }, path: "/home/me/Code/storefront", workspace: { parent: "shop", branch: "feature-x" } });
  it.each([["", true], ["LARAVEL", true], ["php 8.4", true], ["storefront", true], ["code", false], ["feature-x", true], ["blog", false]])("%s", (q, want) =>
    expect(matchesSearch(s, q as string)).toBe(want));
  it("reads each column", () => {
    expect([columnValue(s, "type"), columnValue(s, "runtime"), columnValue(s, "https"), columnValue(s, "status")]).toEqual(["Laravel", "PHP 8.4", "Off", "Serving"]);
    expect(columnValue(site("x", "running", { share: { state: "live", requests: 0 } }), "status")).toBe("Shared");
    expect(columnValue(site("x", "stopped"), "runtime")).toBe("None");
  });
});

describe("the new site form", () => {
  const base: NewSiteRequest = { name: "shop", parent: "/code", kit: "react", database: "sqlite", tests: "pest", npm: true, git: true, vite: true };
  it("cleans the name as typed and checks it", () => {
    expect(typedName("My Shop")).toBe("my-shop");
    expect(validRequest({ ...base, name: typedName("-shop") })).toBe(false);
    expect(validRequest({ ...base, parent: "" })).toBe(false);
    expect(validRequest(base)).toBe(true);
  });
  it("offers the SQL services with short versions and builds the command", () => {
    const options = databaseOptions([
      { id: "pg", kind: "postgres", label: "PostgreSQL", version: "17.4", port: 5432, state: "running" },
      { id: "my", kind: "mysql", label: "MySQL", version: "8.4.2", port: 3306, state: "stopped" },
      { id: "redis", kind: "redis", label: "Redis", version: "7.2", port: 6379, state: "running" },
    ]);
    expect(options.map((o) => [o.label, o.description])).toEqual([
      ["SQLite", "A file, nothing to run"], ["PostgreSQL 17", "Quenlo service, :5432"], ["MySQL 8.4", "Quenlo service, :3306 (starts it)"],
    ]);
    expect(installerCommand(base, "sqlite")).toBe("laravel new shop --react --database=sqlite --pest --npm --git --no-interaction");
    expect(installerCommand({ ...base, kit: "none", npm: false, git: false, tests: "phpunit" }, "mysql")).toBe("laravel new shop --database=mysql --phpunit --no-interaction");
    expect(installerCommand(base, "postgres")).toContain("--database=pgsql");
    expect(afterwards(base, "mysql")).toContain("creates the shop database");
  });
});

describe("first run", () => {
  it("names holders without their parenthesis and ends where the features say", () => {
    expect(holderNames(["nginx (pid 812)", "dnsmasq"])).toBe("nginx and dnsmasq");
    expect(endPlace(FIRST_RUN_FEATURES)).toBe("/sites");
    expect(endPlace({ ...FIRST_RUN_FEATURES, dictation: true, meetings: true })).toBe("/dictation-setup");
    expect(endPlace({ ...FIRST_RUN_FEATURES, meetings: true })).toBe("/meeting-notes-setup");
  });
});

describe("the runtime the chosen sites share", () => {
  const php = (v: string) => ({ name: "PHP", version: v });
  it.each<[Partial<Site>[], unknown]>([
    [[{ runtime: php("8.2") }, { runtime: php("8.2") }], { name: "PHP", version: "8.2" }],
    [[{ runtime: php("8.2") }, { runtime: php("8.4") }], { name: "PHP" }],
    [[{ runtime: php("8.2") }, { runtime: { name: "Node", version: "22" } }], undefined],
    [[{ runtime: php("8.2") }, { runtime: php("8.2"), kind: "port" }], undefined],
    [[{}, { runtime: php("8.2") }], undefined],
  ])("%#", (sites, want) => expect(sharedRuntime(sites.map((m, i) => site(`s${i}`, "running", m)))).toEqual(want));
});

describe("filter columns", () => {
  const sites = [site("a", "running", { framework: "Laravel" }), site("b", "failed", { framework: "Laravel" }), site("c", "running", { framework: "WordPress", secure: true })];
  it("ANDs across columns, ORs within one, and counts what a pick would show", () => {
    expect(applyFilters(sites, { type: ["Laravel"], status: ["Serving", "Failed"] }).map((s) => s.id)).toEqual(["a", "b"]);
    expect(applyFilters(sites, { type: ["Laravel"], https: ["On"] })).toEqual([]);
    expect(facet(sites, { type: ["Laravel"], status: ["Stopped"] }, "status")).toEqual([{ value: "Failed", count: 1 }, { value: "Serving", count: 1 }, { value: "Stopped", count: 0 }]);
    expect(activeCount({ type: ["Laravel"], https: [] })).toBe(1);
    expect(headingWords("Status", ["Failed", "Serving"])).toEqual({ text: "Status: 2 picked", name: "Status: Failed, Serving" });
  });
});
