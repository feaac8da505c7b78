import { describe, expect, it } from "vitest";
import { edgeSpeed } from "./siteDrag";

describe("scrolling near the list's edges", () => {
  // A list from 100 to 600 px; [pointer, px a second]
  it.each([[300, 0], [148, 0], [124, -450], [100, -900], [20, -900], [588, 675], [700, 900]])("at %i scrolls %i px a second", (y, speed) =>
    expect(edgeSpeed(y, 100, 600)).toBe(speed));
});
