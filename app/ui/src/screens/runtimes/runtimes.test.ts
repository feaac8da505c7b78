import { describe, expect, it } from "vitest";
import { checkedLine, sitesLine, sitesUsing, updateFailure, validPort } from "./runtimes";

const site = (id: string, runtime?: { name: string; version: string }, node?: string) => ({ id, domain: `${id}.test`, runtime, node });

describe("runtimes", () => {
  it("finds the sites pinned to a version, by prefix at a dot only", () => {
    const sites = [site("a", { name: "Python", version: "3.12.4" }), site("b", { name: "Python", version: "3.1" }), site("c", undefined, "22.1.0")];
    expect(sitesUsing(sites, { name: "Python", version: "3.12" }).map((s) => s.id)).toEqual(["a"]);
    expect(sitesUsing(sites, { name: "Python", version: "3.1" }).map((s) => s.id)).toEqual(["b"]);
    expect(sitesUsing(sites, { name: "Node", version: "22" }).map((s) => s.id)).toEqual(["c"]);
    expect(sitesLine(sites.slice(0, 2) as never)).toBe("a.test, b.test");
    expect(sitesLine(sites as never)).toBe("a.test and 2 more");
  });
  it("words the last check, update failures and ports", () => {
    const now = new Date(2026, 11, 19, 12, 0);
    expect(checkedLine({ checkedAtMs: new Date(2026, 11, 19, 3, 0).getTime(), updates: [], errors: [] }, false, now)).toBe("Checked today at 03:00. Everything is up to date.");
    expect(checkedLine({ updates: [], errors: [] }, false, now)).toBe("Not checked yet.");
    expect(checkedLine(null, true, now)).toBe("Checking PHP, Node, Go and Ruby for newer releases…");
    expect(updateFailure("Couldn't reach the mirror.")).toBe("Couldn't reach the mirror.");
    expect(updateFailure("disk full")).toBe("Couldn't update: disk full");
    expect([validPort("9003"), validPort("80"), validPort("65536"), validPort("9a")]).toEqual([true, false, false, false]);
  });
});
