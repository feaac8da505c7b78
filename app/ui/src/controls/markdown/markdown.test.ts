import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { ClientProvider } from "../../client/react";
import { WyvelClient } from "../../client/operations";
import { mockTransport } from "../../client/mock";
import { Markdown, type NoteActions } from "./Markdown";
import { codeRanges, marks, scan, titleKey, titleProblem, TITLE_MARKS } from "./noteMarkup";
import { alignSource, isLocalImageUrl, noteOutline, safeUrl, slug, toggleTask } from "./noteTree";

const client = new WyvelClient(mockTransport());
const draw = (text: string, variant: "chat" | "note" = "chat", actions?: NoteActions) =>
  renderToStaticMarkup(createElement(ClientProvider, { client, children: createElement(Markdown, { text, variant, actions }) }));
const NAME = `${"ab12".repeat(16)}.png`;

describe("the note markup scanner", () => {
  it("finds tags, links and pictures once each, in order, skipping code", () => {
    expect(scan("Ship #Release, see [[Server move|the move]]. `#not`")).toEqual({ tags: ["release"], links: ["Server move"], images: [] });
    expect(scan(`[[A]] [[ a ]] #x #X wyvel-image:${NAME} wyvel-image:${NAME}`)).toEqual({ tags: ["x"], links: ["A"], images: [NAME] });
  });

  it.each([
    ["a fenced block", "```\n#inside\n```\n"],
    ["an unclosed fence", "~~~\n#inside"],
    ["inline code", "say `#inside` here"],
    ["a note link's brackets", "[[ #inside ]]"],
    ["a word before it", "foo#bar"],
    ["a digit first", "#123"],
    ["a heading mark", "# Heading"],
    ["an escape", "\\#x"],
    ["a fragment", "http://x.test/#part"],
    ["an anchor link", "[link](#anchor)"],
    ["65 letters", `#${"a".repeat(65)}`],
  ])("no tag in %s", (_, body) => {
    expect(marks(body).tags.filter((t) => t.tag === "inside" || body.includes(`#${t.tag}`))).toEqual([]);
  });

  it("trims trailing hyphens and slashes, and keeps 64 letters", () => {
    expect(marks("#a-/ ok").tags).toEqual([{ from: 0, to: 2, tag: "a" }]);
    expect(marks(`#${"b".repeat(64)}`).tags).toHaveLength(1);
  });

  it.each([
    ["a title, a bar and a label", "[[Deploy plan|the plan]]", [{ from: 0, to: 24, title: "Deploy plan", label: "the plan" }]],
    ["a blank label falls back to the title", "[[Deploy| ]]", [{ from: 0, to: 12, title: "Deploy", label: "Deploy" }]],
    ["a blank title", "[[ |label]]", []],
    ["a backslash before it", "\\[[Deploy]]", []],
    ["a line break inside", "[[a\nb]]", []],
    ["a title of 201 characters", `[[${"t".repeat(201)}]]`, []],
    ["overlapping code", "`[[a` ]]", []],
  ])("links: %s", (_, body, want) => {
    expect(marks(body).links).toEqual(want);
  });

  it.each([
    ["upper-case digits", `wyvel-image:${NAME.toUpperCase().replace("PNG", "png")}`, 0],
    ["right after a letter", `xwyvel-image:${NAME}`, 0],
    ["a longer run than the name", `wyvel-image:${NAME}0`, 0],
    ["after a space", ` wyvel-image:${NAME}`, 1],
  ])("pictures: %s", (_, body, n) => {
    expect(marks(body).images).toHaveLength(n);
  });

  it("doesn't close a backtick run in the next paragraph", () => {
    expect(codeRanges("a `open\n\nnext` #tag")).toEqual([]);
    expect(marks("a `open\n\nnext` #tag").tags.map((t) => t.tag)).toEqual(["tag"]);
    expect(codeRanges("``a ` b``")).toEqual([{ from: 0, to: 9 }]);
  });

  it("keys and checks titles", () => {
    expect(titleKey("  Server\u00a0\t Move ")).toBe("server move");
    expect(titleProblem("a | b")).toBe(TITLE_MARKS);
    expect(titleProblem("a ]] b")).toBe(TITLE_MARKS);
    expect(titleProblem("a\nb")).toBe(TITLE_MARKS);
    expect(titleProblem(" fine \n")).toBeUndefined();
  });
});

describe("note helpers", () => {
  it.each([
    ["  - [ ] ship", "  - [x] ship"],
    ["> - [ ] quoted", "> - [x] quoted"],
    ["12) [X] done", "12) [ ] done"],
    ["plain line", "plain line"],
    ["- [?] odd", "- [?] odd"],
  ])("toggleTask %j", (line, want) => {
    expect(toggleTask(`top\n${line}\nend`, 2)).toBe(`top\n${want}\nend`);
  });

  it("leaves the text alone for a line outside it", () => {
    expect(toggleTask("- [ ] a", 2)).toBe("- [ ] a");
    expect(toggleTask("- [ ] a", 0)).toBe("- [ ] a");
  });

  it("slugs headings and makes repeats unique", () => {
    expect(slug("Before tagging!")).toBe("note-before-tagging");
    expect(slug("?!")).toBe("note-section");
    expect(noteOutline("# Deploy\n\ntext\n\n## Deploy\n\n###### Deep *one*\n\n# !!")).toEqual([
      { level: 1, text: "Deploy", id: "note-deploy", line: 1 },
      { level: 2, text: "Deploy", id: "note-deploy-1", line: 5 },
      { level: 4, text: "Deep one", id: "note-deep-one", line: 7 },
      { level: 1, text: "!!", id: "note-section", line: 9 },
    ]);
  });

  it.each([
    ["https://example.test/a b", "https://example.test/a%20b"],
    ["HTTP://Example.test", "http://example.test/"],
    ["javascript:alert(1)", ""],
    ["/relative/path", ""],
    ["file:///etc/passwd", ""],
  ])("safeUrl %j", (url, want) => {
    expect(safeUrl(url)).toBe(want);
  });

  it("takes only pictures made on this computer", () => {
    expect(isLocalImageUrl("blob:http://x/1")).toBe(true);
    expect(isLocalImageUrl("data:image/webp;base64,AA")).toBe(true);
    expect(isLocalImageUrl("data:image/svg+xml,<svg/>")).toBe(false);
    expect(isLocalImageUrl("https://x.test/a.png")).toBe(false);
  });

  it("lines source up with a text node's value", () => {
    const src = "a &amp; \\* > b";
    expect(alignSource(src, 0, src.length, "a & * > b")?.get(src.indexOf("b"))).toBe(8);
    expect(alignSource("abc", 0, 3, "abd")).toBeUndefined();
  });
});

describe("drawing Markdown", () => {
  it("draws an answer without HTML, pictures or tables, and headings as paragraphs", () => {
    const html = draw("# Title\n\n<b>raw</b> ok ![alt words](https://x.test/p.png)\n\n| a | b |\n|---|---|\n| 1 | 2 |");
    expect(html).not.toMatch(/<b>|<img|<table|<h1/);
    expect(html).toContain("<strong>Title</strong>");
    expect(html).toContain("alt words");
    expect(html).toContain("| a | b |");
  });

  it("draws links as buttons with their address, and nothing for a refused one", () => {
    expect(draw("[site](https://example.test/x)")).toContain(">https://example.test/x</button>");
    const refused = draw("[bad](javascript:alert(1)) and [rel](/x)");
    expect(refused).not.toContain("bad");
    expect(refused).not.toContain("rel");
    const note = draw("[bad](javascript:alert(1)) and [rel](/x)", "note");
    expect(note).toContain("bad");
    expect(note).not.toContain("<button");
  });

  it("draws a code block with its language and copy button, coloured only in notes", () => {
    const text = "```php\n<?php echo $a;\n```";
    expect(draw(text)).toMatch(/<span class="dk-mono">php<\/span>.*Copy/s);
    expect(draw(text)).not.toContain("tk-");
    expect(draw(text, "note")).toContain('class="tk-');
    expect(draw("```\nplain\n```")).toContain(">code</span>");
  });

  it("cuts tags and note links out of note text, at the right place after a reference", () => {
    const html = draw("Fish &amp; #Chips, see [[Server move|the move]] and `#no`", "note");
    expect(html).toContain('aria-label="Notes tagged chips">#Chips</button>');
    expect(html).toMatch(/Fish &amp; <button/);
    expect(html).toMatch(/class="dk-md-note-link">.*the move<\/button>/);
    expect(html).not.toContain("Notes tagged no");
    expect(draw("an escaped \\#tag", "note")).not.toContain("Notes tagged");
  });

  it("gives note headings ids and source lines, and tables and blocks their lines", () => {
    const html = draw("# Deploy\n\n## Deploy\n\n| a |\n|---|\n| 1 |\n\n~one~ ~~two~~", "note");
    expect(html).toContain('<h1 id="note-deploy" data-line="1">');
    expect(html).toContain('<h2 id="note-deploy-1" data-line="3">');
    expect(html).toContain('<div class="dk-md-table" data-line="5"><table>');
    expect(html).toContain('<p data-line="9">~one~ <del>two</del></p>');
  });

  it("draws task items as boxes and pictures only from this computer", () => {
    const html = draw(`- [ ] open\n- [x] done\n\n![Chart](wyvel-image:${NAME}) ![x](https://x.test/a.png)`, "note", {
      imageUrl: () => "https://x.test/a.png", taskAside: (line) => `line ${line}`,
    });
    expect(html).toContain('role="checkbox" aria-label="open" aria-checked="false"');
    expect(html).toMatch(/aria-checked="true".*dk-md-task-text done.*line 2/s);
    expect(html).not.toContain("<img");
    expect(html).toContain('role="img" aria-label="Chart"');
    expect(html).toContain('class="dk-md-caption">Chart<');
    expect(draw(`![](wyvel-image:${NAME})`, "note", { imageUrl: () => "blob:http://x/1" })).toContain('<img src="blob:http://x/1"');
  });
});
