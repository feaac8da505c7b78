import { describe, expect, it } from "vitest";
import { command, continueMarkup, indentList, pasteLink, type MarkdownCommand } from "./markdownCommands";

// Text with the selection marked: [ and ] around it, or | for a caret.
const parse = (marked: string) => {
  const caret = marked.indexOf("|");
  if (caret >= 0) return { text: marked.replace("|", ""), sel: { from: caret, to: caret } };
  const from = marked.indexOf("[");
  const to = marked.indexOf("]") - 1;
  return { text: marked.replace("[", "").replace("]", ""), sel: { from, to } };
};
const show = (e: { text: string; sel: { from: number; to: number } } | undefined) =>
  !e ? "none" : e.sel.from === e.sel.to ? e.text.slice(0, e.sel.from) + "|" + e.text.slice(e.sel.from) : e.text.slice(0, e.sel.from) + "[" + e.text.slice(e.sel.from, e.sel.to) + "]" + e.text.slice(e.sel.to);

describe("formatting commands", () => {
  it.each<[string, MarkdownCommand, string, string]>([
    ["bold wraps the chosen word", "bold", "make it [bold]", "make it **[bold]**"],
    ["italic inside bold adds its own marks", "italic", "**[x]**", "**_[x]_**"],
    ["bold with nothing chosen puts the marks in", "bold", "a|b", "a**|**b"],
    ["bold again at once takes them off", "bold", "a**|**b", "a|b"],
    ["bold on a word wrapped outside the selection unwraps it", "bold", "make **[bold]** now", "make [bold] now"],
    ["italic beside a bold word's __ is not taken for its marks", "italic", "__[x]__", "___[x]___"],
    ["numbered over three lines leaves the blank one", "numbered", "[a\n\nb]", "1. [a\n\n2. b]"],
    ["checklist over bullets", "checklist", "[- a\n- b]", "[- [ ] a\n- [ ] b]"],
    ["a list command at the very start acts on an empty first line", "bullet", "|\nnext", "- |\nnext"],
    ["heading on ### makes plain text", "heading", "### T|itle", "T|itle"],
    ["heading on plain text makes ##", "heading", "Ti|tle", "## Ti|tle"],
    ["quote on an empty line", "quote", "|", "> |"],
    ["quote again removes it", "quote", "> |", "|"],
    ["table on the first line of an empty note has no blank line before it", "table", "|", "| [Column] | Column |\n| --- | --- |\n|  |  |"],
    ["code block on blank lines puts the caret inside", "codeBlock", "|", "```\n|\n```"],
    ["link with words chosen selects its target", "link", "see [docs] here", "see [docs](url) here"],
  ])("%s", (_, cmd, before, after) => {
    const { text, sel } = parse(before);
    if (cmd === "link") return expect(command(text, sel, cmd)).toEqual({ text: after, sel: { from: 11, to: 14 } });
    expect(show(command(text, sel, cmd))).toBe(after);
  });

  it("Tab on a line without a list marker gives no edit, so the focus moves on", () => {
    expect(indentList("plain", { from: 2, to: 2 }, 1)).toBeUndefined();
    expect(show(indentList("1. one", { from: 6, to: 6 }, 1))).toBe("   1. one|");
  });

  it("an address pasted over words on two lines goes in as text", () => {
    expect(pasteLink("a\nb", { from: 0, to: 3 }, "https://x.test")).toBeUndefined();
    expect(pasteLink("see docs", { from: 4, to: 8 }, " https://x.test ")?.text).toBe("see [docs](https://x.test)");
  });

  it.each([
    ["a bullet continues", "- one|", "- one\n- |"],
    ["a numbered item counts on", "3) three|", "3) three\n4) |"],
    ["a step continues unticked", "- [x] done|", "- [x] done\n- [ ] |"],
    ["a quote continues", "> said|", "> said\n> |"],
    ["an empty item ends the list", "- one\n- |", "- one\n|"],
  ])("Enter: %s", (_, before, after) => {
    const { text, sel } = parse(before);
    expect(show(continueMarkup(text, sel))).toBe(after);
  });
});
