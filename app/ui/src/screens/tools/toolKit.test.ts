import { describe, expect, it } from "vitest";
import { clampShare, readSplits } from "./toolKit";

describe("tool dividers", () => {
  it("keeps only shares strictly between 0 and 1", () => {
    expect(readSplits('{"json":0.3,"a":0,"b":1,"c":"0.5","d":-2,"json.stacked":0.71}')).toEqual({ json: 0.3, "json.stacked": 0.71 });
    expect([readSplits("not json"), readSplits("[0.5]"), readSplits(null)]).toEqual([{}, {}, {}]);
  });
  it.each([
    [0.05, 1000, 140, 0.14], [0.99, 1000, 140, 0.86], [0.5, 1000, 140, 0.5], [0.1, 200, 140, 0.45], [0.9, 200, 140, 0.55],
  ])("share %d of %d px with parts of at least %d px", (share, length, smallest, want) => expect(clampShare(share, length, smallest)).toBeCloseTo(want));
});
