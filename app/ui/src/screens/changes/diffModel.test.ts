import { describe, expect, it } from "vitest";
import { changedRanges, hiddenBefore, parsePatch, splitRows, tokens } from "./diffModel";
import { foldFor, plainBody, type ChangedFile, type FileDiff } from "./cards";
import { highlightHunks, highlightLines, parserFor, segments } from "./syntax";

const phpPatch = [
  "@@ -10,6 +10,7 @@ class Cart",
  "     /* Totals are kept",
  "        in cents */",
  "     public function total() {",
  "-        return $a;",
  "+        return $b;",
  "+        // rounded",
  "     }",
  " }",
  "\\ No newline at end of file",
  "",
].join("\n");

describe("reading a patch", () => {
  it("numbers the lines of a PHP hunk and marks only the changed word", () => {
    const [h] = parsePatch(phpPatch);
    expect(h).toMatchObject({ oldStart: 10, oldLines: 6, newStart: 10, newLines: 7, label: "class Cart" });
    expect(h.lines.map((l) => [l.kind, l.old, l.new])).toEqual([
      ["ctx", 10, 10], ["ctx", 11, 11], ["ctx", 12, 12], ["del", 13, undefined], ["add", undefined, 13],
      ["add", undefined, 14], ["ctx", 14, 15], ["ctx", 15, 16],
    ]);
    expect(h.lines[3]).toMatchObject({ text: "        return $a;", at: 13, changed: [[16, 17]] });
    expect(h.lines[4].changed).toEqual([[16, 17]]);
    expect(h.lines[5].changed).toBeUndefined();
    expect(h.lines[7].noNewline).toBe(true);
    expect(changedRanges("return $a;", "return $b;")).toEqual([[[8, 9]], [[8, 9]]]);
  });

  it.each([
    ["a header without counts", "@@ -1 +1 @@\n-a\n+b\n", { oldLines: 1, newLines: 1 }, [["del", 1, 1], ["add", undefined, 1]]],
    ["a deletion-only hunk", "@@ -10,2 +9,0 @@\n-x\n-y\n", { oldLines: 2, newLines: 0 }, [["del", 10, 10], ["del", 11, 10]]],
    ["lines before the first header", "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -3 +3 @@\n-p\r\n+q\r\n", {}, [["del", 3, 3], ["add", undefined, 3]]],
  ])("%s", (_name, patch, counts, rows) => {
    const hunks = parsePatch(patch);
    expect(hunks).toHaveLength(1);
    expect(hunks[0]).toMatchObject(counts);
    expect(hunks[0].lines.map((l) => [l.kind, l.old, l.kind === "del" ? l.at : l.new])).toEqual(rows);
    expect(hunks[0].lines.every((l) => !l.text.endsWith("\r"))).toBe(true);
  });

  it("leaves lines that share little, or are too long, without word marks", () => {
    expect(changedRanges("$total = $price * $qty;", "return view('cart');")).toBeUndefined();
    const long = Array.from({ length: 201 }, () => "a").join(" ");
    expect(tokens(long)).toHaveLength(401);
    expect(changedRanges(long, long + "b")).toBeUndefined();
    // Changed words with only white space between them read as one mark.
    expect(changedRanges("if (a && b) go();", "if (c || d) go();")).toEqual([[[4, 10]], [[4, 10]]]);
  });

  it("lays a hunk side by side and counts the lines hidden between hunks", () => {
    const [h] = parsePatch(phpPatch);
    const rows = splitRows(h.lines);
    expect(rows).toHaveLength(7);
    expect(rows[3]).toMatchObject({ left: { kind: "del" }, right: { kind: "add", new: 13 } });
    expect(rows[4].left).toBeUndefined();
    const two = parsePatch("@@ -1,2 +1,2 @@\n a\n-b\n+c\n@@ -10,1 +10,1 @@\n-d\n+e\n");
    expect([hiddenBefore(two, 0), hiddenBefore(two, 1)]).toEqual([0, 7]);
    expect(hiddenBefore(parsePatch("@@ -10 +10 @@\n-d\n+e\n"), 0)).toBe(9);
    expect(hiddenBefore(parsePatch("@@ -0,0 +1,2 @@\n+a\n+b\n"), 0)).toBe(0);
  });
});

describe("syntax colours", () => {
  it("colours a PHP hunk from the text before and after, a block comment on all its lines", () => {
    const hunks = parsePatch(phpPatch);
    const spans = highlightHunks("app/Cart.php", hunks);
    const lines = hunks[0].lines;
    const cls = (k: number, word: string) => {
      const at = lines[k].text.indexOf(word);
      return spans.get(lines[k])?.find((s) => s.from <= at && s.to >= at + word.length)?.cls;
    };
    expect([cls(0, "Totals"), cls(1, "cents")]).toEqual(["tk-m", "tk-m"]);
    expect(cls(2, "public")).toBe("tk-k");
    expect(cls(2, "total")).not.toBe("tk-m");
    expect([cls(3, "return"), cls(3, "$a"), cls(4, "$b")]).toEqual(["tk-k", "tk-v", "tk-v"]);
    expect(cls(5, "// rounded")).toBe("tk-m");
    expect(spans.get(lines[6])?.some((s) => s.cls === "tk-m")).toBe(false);
    expect(segments(lines[4].text, spans.get(lines[4]), lines[4].changed)).toEqual([
      { text: "        ", cls: "", changed: false },
      { text: "return", cls: "tk-k", changed: false },
      { text: " ", cls: "", changed: false },
      { text: "$", cls: "tk-v", changed: false },
      { text: "b", cls: "tk-v", changed: true },
      { text: ";", cls: "", changed: false },
    ]);
  });

  it.each([
    ["resources/views/cart.blade.php", true], ["index.PHTML", true], ["src/app.mts", true], ["x.cjs", true],
    ["a.vue", true], ["page.twig", true], ["tool.pyi", true], ["main.go", true], ["Gemfile", true],
    ["lib/tasks/db.rake", true], ["README.md", false], ["Makefile", false],
  ])("%s has a grammar: %s", (path, has) => {
    expect(parserFor(path) !== undefined).toBe(has);
  });

  it("colours JSON bodies and leaves too-long texts plain", () => {
    const spans = highlightLines("json", ['{"ok": true, "n": 3}']);
    expect(spans?.[0].map((s) => s.cls)).toEqual(["tk-f", "tk-k", "tk-f", "tk-v"]);
    expect(highlightLines("json", Array.from({ length: 3001 }, () => "1"))).toBeUndefined();
    expect(highlightLines("notes.txt", ["x"])).toBeUndefined();
  });
});

describe("rows without lines", () => {
  it.each<[string, FileDiff, string, string?]>([
    ["a binary change", { kind: "binary", patch: "", oldSize: 1200, newSize: 3_400_000 }, "Binary file. 1.2 KB before, 3.4 MB now."],
    ["a binary change without sizes", { kind: "binary", patch: "" }, "Binary file."],
    ["a mode change to runnable", { kind: "mode", patch: "", oldMode: "100644", newMode: "100755" }, "Mode changed from 644 to 755, so the file can run. Nothing inside changed."],
    ["a mode change back", { kind: "mode", patch: "", oldMode: "100755", newMode: "100644" }, "Mode changed from 755 to 644. Nothing inside changed."],
    ["line endings", { kind: "lineEndings", patch: "@@ -1 +1 @@\n-a\r\n+a\n" }, "Only line endings changed (CRLF and LF).", "Show lines"],
    ["a file too large", { kind: "tooLarge", patch: "", newSize: 2_500_000 }, "2.5 MB. Files over 1 MB are folded so the page stays fast.", "Load diff"],
  ])("%s", (_name, diff, text, button) => {
    expect(plainBody(diff)).toEqual(button ? { text, button } : { text });
  });

  it("folds deleted files, lockfiles, minified files and large diffs", () => {
    const f = (path: string, extra: Partial<ChangedFile> = {}): ChangedFile => ({ path, status: "modified", staged: "no", ...extra });
    expect(foldFor(f("a.php", { status: "deleted", removed: 0 }))?.button).toBe("Show it");
    expect(foldFor(f("x/Composer.lock", { status: "renamed", added: 3, removed: 2 }))?.text).toBe("Lockfiles are folded. Composer.lock changed 5 lines.");
    expect(foldFor(f("public/app.min.js"))?.text).toBe("Minified files are folded.");
    expect(foldFor(f("big.php", { added: 1501 }))?.text).toBe("1501 lines changed. Large diffs are folded so the page stays fast.");
    expect(foldFor(f("big.php", { added: 1500 }))).toBeUndefined();
    expect(plainBody({ kind: "text", patch: "" })).toBeUndefined();
  });
});
