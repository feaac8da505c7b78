import { describe, expect, it } from "vitest";
import type { Site } from "../../client/state";
import { applyLines, asked, listSource, projectSummary, replaceLine, trustLine, waitingProcesses, type ProjectDifference, type ProjectView } from "./project";

const view = (more: Partial<ProjectView> = {}): ProjectView => ({ committed: true, local: false, trust: "untrusted", fingerprint: "f1", processes: [], services: [], env: {}, ...more });
const site = (more: Record<string, unknown> = {}) => ({ id: "shop", domain: "shop.test", path: "/home/me/Code/shop", state: "running", runtime: { name: "PHP", version: "8.3" }, ...more }) as unknown as Site;
const php: ProjectDifference = { key: "php", file: "8.4", wyvel: "8.3", fileName: "wyvel.toml" };
const proc = (id: string, overridden = false) => ({ id, name: id, command: `php artisan ${id}`, once: false, overridden });

describe("project wording", () => {
  it("names a replacement with both settings", () => {
    expect(replaceLine(php)).toBe("Use wyvel.toml's PHP 8.4 instead of PHP 8.3");
    expect(replaceLine({ key: "secure", file: "true", wyvel: "false", fileName: "wyvel.local.toml" })).toBe("Use wyvel.local.toml's HTTPS on instead of HTTPS off");
  });

  it("sums up what the files ask for", () => {
    expect(projectSummary(site(), view({ differs: [php], services: ["PostgreSQL 17"], processes: [proc("queue")] }))).toBe("PHP 8.4, PostgreSQL 17, 1 process");
    expect(projectSummary(site({ node: "22" }), view({ sources: { php: "wyvel.toml", node: "wyvel.local.toml" }, processes: [proc("a"), proc("b")], env: { A: "1", B: "2" } })))
      .toBe("PHP 8.3, Node 22, 2 processes, 2 environment variables");
  });

  it("reports what Apply did in order, with a restart hint for a running site's runtime", () => {
    const report = { cleared: ["php", "secure"], installed: ["PHP 8.4"], services: ["Started PostgreSQL 17"], started: ["queue"], problems: ["Couldn't start vite"] };
    expect(applyLines(report, [php], true)).toEqual(["Using wyvel.toml's PHP 8.4. Restart the site to use it.", "Installed PHP 8.4", "Started PostgreSQL 17", "Started queue", "Couldn't start vite"]);
    expect(applyLines({ ...report, installed: [], services: [], started: [], problems: [] }, [php], false)).toEqual(["Using wyvel.toml's PHP 8.4"]);
  });

  it("names the sources of a list row", () => {
    expect(listSource({ a: "wyvel.toml", b: "wyvel.toml" }, ["a", "b"])).toBe("From wyvel.toml");
    expect(listSource({ a: "wyvel.toml", b: "wyvel.local.toml" }, ["a", "b"])).toBe("From wyvel.toml and wyvel.local.toml");
    expect(listSource({ a: "wyvel" }, ["a"])).toBeUndefined();
  });
});

describe("trust", () => {
  it("lists the file's processes that wait, not the ones the site already has or overrides", () => {
    const p = view({ local: true, processes: [proc("queue"), proc("vite"), proc("horizon", true)], sources: { processes: { vite: "wyvel.local.toml" } } });
    const waiting = waitingProcesses(site({ processes: [{ id: "queue" }] }), p);
    expect(waiting.map((w) => [w.id, w.file])).toEqual([["vite", "wyvel.local.toml"]]);
    expect(waitingProcesses(site(), { ...p, trust: "trusted" })).toEqual([]);
    expect(waitingProcesses(site(), undefined)).toEqual([]);
  });

  it.each<[Partial<ProjectView>, string, boolean, boolean]>([
    [{ trust: "trusted", processes: [proc("q")] }, "Trusted", false, true],
    [{ trust: "changed", processes: [proc("q")] }, "Changed since you trusted it", true, true],
    [{ trust: "changed", processes: [proc("q")], offer: true }, "Changed since you trusted it", false, true],
    [{ processes: [proc("q")] }, "Not trusted", true, false],
    [{ processes: [proc("q")], offer: true }, "Not trusted", false, false],
    [{ env: { A: "1" } }, "Not trusted", true, false],
    [{}, "Nothing in it needs trust", false, false],
  ])("%j", (more, text, review, untrust) => expect(trustLine(view(more))).toEqual({ text, review, untrust }));

  it("a grant covers the fingerprint and the replacements shown", () => {
    expect(asked(view({ replaces: [php] }))).toBe("f1\nphp=8.3>8.4");
    expect(asked(view({ replaces: [php] }))).not.toBe(asked(view({ replaces: [{ ...php, file: "8.5" }] })));
  });
});
