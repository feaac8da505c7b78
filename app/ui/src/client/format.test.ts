import { describe, expect, it } from "vitest";
import { bytesToBase64, base64ToText, textToBase64 } from "./base64";
import { ago, count, daysLabel, duration, megabytes, SECRET } from "./format";
import { keepUnchanged } from "./keep";
import { committed, written } from "./git";

const NOW = 1_800_000_000_000;
describe("formats", () => {
  it.each([
    [NOW - 30_000, "now"],
    [NOW + 60_000, "now"],
    [NOW - 90_000, "1 min"],
    [NOW - 3 * 3600_000, "3 h"],
    [NOW - 30 * 3600_000, "Yesterday"],
    [NOW - 4 * 86400_000, "4 days"],
  ])("ago(%d)", (at, want) => expect(ago(at, NOW)).toBe(want));

  it.each([
    [40.4, "40 s"], [59.6, "1 min"], [600, "10 min"], [7260, "2 h 1 min"], [7200, "2 h"], [8040, "2 h 14 min"], [48 * 3600, "2 days"],
  ])("duration(%d)", (secs, want) => expect(duration(secs)).toBe(want));

  it("sizes, counts and secrets", () => {
    expect(megabytes(10)).toBe("1 MB");
    expect(megabytes(2_600_000)).toBe("3 MB");
    expect(count(1284)).toBe("1,284");
    expect(daysLabel(1)).toBe("1 day");
    expect(daysLabel(14)).toBe("14 days");
    expect(["Authorization", "set-cookie", "X-CSRF-Token", "client_secret"].map((n) => SECRET.test(n))).toEqual([true, true, true, true]);
    expect(["Accept", "x-api-keys"].map((n) => SECRET.test(n))).toEqual([false, false]);
  });

  it("base64 of UTF-8 both ways, in slices", () => {
    expect(textToBase64("é")).toBe("w6k=");
    expect(base64ToText(textToBase64("héllo ✓"))).toBe("héllo ✓");
    const big = new Uint8Array(100_000).map((_, i) => i % 251);
    expect(atob(bytesToBase64(big)).length).toBe(100_000);
  });
});

describe("keepUnchanged", () => {
  it("keeps the identity of parts that did not change", () => {
    const prev = { sites: [{ id: "shop" }], count: 1, prefs: { a: [1] } };
    const next = keepUnchanged(prev, { sites: [{ id: "shop" }], count: 2, prefs: { a: [1] } });
    expect(next).not.toBe(prev);
    expect(next.sites).toBe(prev.sites);
    expect(next.prefs).toBe(prev.prefs);
    expect(keepUnchanged(prev, structuredClone(prev))).toBe(prev);
  });
  it("treats a member added or removed as a change", () => {
    const prev = { a: 1 } as Record<string, unknown>;
    expect(keepUnchanged(prev, { a: 1, b: undefined })).not.toBe(prev);
    expect(keepUnchanged({ a: 1, b: 2 }, { a: 1 })).toEqual({ a: 1 });
    expect(keepUnchanged([1, 2], [1])).toEqual([1]);
  });
});

describe("git write answers", () => {
  it("split the changes from the note and what was discarded", () => {
    expect(written({ state: "changes", files: [], note: "n", discarded: [] })).toEqual({ changes: { state: "changes", files: [] }, note: "n" });
    expect(written({ note: "only a note" })).toEqual({ note: "only a note" });
    expect(committed({ outcome: "committed", commit: "abc", message: "m", output: "", hooksRan: "yes", state: "clean" })).toEqual({
      outcome: "committed", commit: "abc", message: "m", output: "", hooksRan: false, changes: { state: "clean" },
    });
    expect(committed({ outcome: "refused", reason: "x" })).toEqual({ outcome: "refused", reason: "x" });
  });
});
