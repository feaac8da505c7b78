import { describe, expect, it } from "vitest";
import { foundLine, importedText, installingLine, knownTools, phpLeftOut, visibleText, type ImportItem, type ImportReport } from "./importPlan";

describe("the tools found", () => {
  it("keeps the tools this interface knows, not project files or a newer daemon's", () => {
    const found = [{ source: "herd", root: "/h" }, { source: "lando", root: "/l" }, { source: "projects", root: "/p" }, { source: "toString", root: "/t" }, { source: "valet", root: "/v" }, null];
    expect(knownTools(found).map((t) => t.source)).toEqual(["herd", "valet"]);
    expect(knownTools({ error: "no" })).toEqual([]);
  });

  it.each([
    [["herd"], "Quenlo found Herd's settings. Bring its sites across, or park a folder."],
    [["herd", "valet"], "Quenlo found Herd's and Valet's settings. Bring their sites across, or park a folder."],
    [["herd", "valet", "flock"], "Quenlo found Herd's, Valet's and Flock's settings. Bring their sites across, or park a folder."],
  ])("%j", (sources, line) => expect(foundLine(sources.map((source) => ({ source, root: "/" }) as never))).toBe(line));
});

describe("text from another tool's files", () => {
  it.each([
    ["/home/me/\u202eCode", "/home/me/Code"],
    ["a\u0000b\u001fc\u007fd\u009fe", "abcde"],
    ["sh\u00adop\u200b.test\ufeff", "shop.test"],
    ["tag\u{e0041}ged", "tagged"],
    ["café → ok", "café → ok"],
  ])("%j", (text, shown) => expect(visibleText(text)).toBe(shown));
});

describe("the PHP a ticked site needs", () => {
  const item = (id: string, kind: ImportItem["kind"], detail?: string): ImportItem => ({ id, kind, title: id, detail, notes: [], checked: true, digest: "d" });
  const items = [item("site:blog", "settings", "HTTPS and PHP 8.3"), item("php:8.3", "php", "Used by blog.test"), item("site:docs", "settings", "HTTPS")];
  it.each<[string[], string, string | undefined]>([
    [["site:blog"], "site:blog", "PHP 8.3 won't be installed. Install it in Runtimes, or tick PHP 8.3."],
    [["site:blog", "php:8.3"], "site:blog", undefined],
    [["php:8.3"], "site:blog", undefined],
    [["site:docs"], "site:docs", undefined],
  ])("ticked %j", (ticked, id, warning) => expect(phpLeftOut(items.find((i) => i.id === id)!, items, new Set(ticked))).toBe(warning));
  it("says nothing when the plan has no such version to install", () =>
    expect(phpLeftOut(items[0], items.slice(0, 1), new Set(["site:blog"]))).toBeUndefined());
});

describe("what an import did", () => {
  const none: ImportReport = { folders: 0, sites: 0, settings: 0, projectFiles: 0, installingPhp: [], failed: [] };
  it.each<[Partial<ImportReport>, string]>([
    [{ folders: 1 }, "Imported 1 folder"],
    [{ folders: 2, sites: 1 }, "Imported 2 folders and 1 site"],
    [{ folders: 1, sites: 3, projectFiles: 2, settings: 4 }, "Imported 1 folder, 3 sites and 2 wyvel.toml files"],
    [{ projectFiles: 1 }, "Imported 1 wyvel.toml"],
    [{ settings: 1 }, "Imported HTTPS and PHP for 1 site"],
    [{ settings: 2 }, "Imported HTTPS and PHP for 2 sites"],
    [{}, "Nothing was imported"],
  ])("%j", (counts, text) => expect(importedText({ ...none, ...counts })).toBe(text));
  it("lists the PHP versions installing", () =>
    expect(installingLine(["8.3", "8.4"])).toBe("Installing PHP 8.3 and PHP 8.4 in the background. Runtimes shows how it's going."));
});
