import { describe, expect, it } from "vitest";
import { fittedMarks, scratchEditorLanguage } from "./editorMarks";

describe("marks fitted to the text", () => {
  it.each([
    ["clipped at the end", [{ from: 8, to: 20, style: "match" }], [{ from: 8, to: 10, style: "match" }]],
    ["clipped at the start", [{ from: -3, to: 2, style: "match" }], [{ from: 0, to: 2, style: "match" }]],
    ["past the text, empty or unstyled: left out", [{ from: 12, to: 14, style: "match" }, { from: 3, to: 3, style: "group" }, { from: 1, to: 4, style: "" }], []],
    ["in order of start, then end", [{ from: 4, to: 9, style: "match" }, { from: 1, to: 6, style: "group" }, { from: 4, to: 5, style: "group" }],
      [{ from: 1, to: 6, style: "group" }, { from: 4, to: 5, style: "group" }, { from: 4, to: 9, style: "match" }]],
  ])("%s", (_, marks, want) => expect(fittedMarks(marks, 10)).toEqual(want));
});

describe("a scratchpad's language in the editor", () => {
  it.each([["php", "php"], ["python", "python"], ["ruby", "ruby"], ["typeScript", "typeScript"], ["go", "go"], ["cobol", "plain"], [undefined, "plain"]])(
    "%s", (given, want) => expect(scratchEditorLanguage(given)).toBe(want));
});
