import { describe, expect, it } from "vitest";
import { tipPlace } from "./Marks";

describe("the outside-text tooltip", () => {
  const win = { width: 1000, height: 700 };
  it.each([
    [{ left: 600, right: 700, top: 100, bottom: 120 }, { left: 400, width: 300, top: 128 }],
    [{ left: 20, right: 120, top: 100, bottom: 120 }, { left: 20, width: 300, top: 128 }],
    [{ left: 600, right: 700, top: 600, bottom: 620 }, { left: 400, width: 300, bottom: 108 }],
    [{ left: 900, right: 990, top: 10, bottom: 30 }, { left: 690, width: 300, top: 38 }],
  ])("%j", (pill, want) => expect(tipPlace(pill, win)).toEqual(want));
  it("narrows on a narrow window", () => expect(tipPlace({ left: 10, right: 50, top: 0, bottom: 20 }, { width: 200, height: 700 }).width).toBe(184));
});
