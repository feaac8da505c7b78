import { describe, expect, it } from "vitest";
import { linksNotice, wrapSelection } from "./notes";

describe("the note editor's formatting", () => {
  it.each([
    ["wraps the chosen word", "make it bold", 8, 12, "**", "make it **bold**", 10, 14],
    ["unwraps text already bold", "make it **bold**", 10, 14, "**", "make it bold", 8, 12],
    ["puts empty marks at the caret", "ab", 1, 1, "*", "a**b", 2, 2],
    ["italic inside bold adds its own marks", "**x**", 2, 3, "*", "***x***", 3, 4],
  ])("%s", (_, text, start, end, mark, out, s, e) => {
    expect(wrapSelection(text, start, end, mark)).toEqual({ text: out, start: s, end: e });
  });
});

describe("the rename notice", () => {
  it("counts the notes whose links changed, and says nothing when none did", () => {
    expect(linksNotice({ linksUpdated: 2 })).toBe("Links in 2 other notes now use the new title");
    expect(linksNotice({ linksUpdated: 1 })).toBe("Links in 1 other note now use the new title");
    expect(linksNotice({ linksUpdated: 0 })).toBeUndefined();
  });
});
