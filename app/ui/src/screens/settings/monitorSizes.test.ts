import { describe, expect, it } from "vitest";
import { holdsHistory, KEEP_DAYS, sizeLabel, usedMb, withCurrent } from "./monitorSizes";

describe("the Monitor's sizes", () => {
  it.each([[512, "512 MB"], [1024, "1 GB"], [1536, "1.5 GB"], [2048, "2 GB"], [300.4, "300 MB"]])("sizeLabel(%s) is %s", (mb, words) => expect(sizeLabel(mb)).toBe(words));
  it("counts anything stored as at least 1 MB, and nothing as 0", () => {
    expect([usedMb(300_000), usedMb(0), usedMb(undefined), usedMb(3 * 1_048_576)]).toEqual([1, 0, 0, 3]);
  });
  it("puts a hand-set value among the choices in order", () => {
    expect(withCurrent(KEEP_DAYS, 10)).toEqual([1, 3, 7, 10, 14, 30]);
    expect(withCurrent(KEEP_DAYS, 7)).toEqual(KEEP_DAYS);
  });
  it("holds history only with bytes and an oldest time", () => {
    expect([holdsHistory({ usage: { bytes: 10, oldestMs: 1 } }), holdsHistory({ usage: { bytes: 0, oldestMs: 1 } }), holdsHistory({ usage: { bytes: 10 } })]).toEqual([true, false, false]);
  });
});
