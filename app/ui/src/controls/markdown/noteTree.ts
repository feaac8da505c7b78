// What the note preview adds to the parsed text: heading ids for the outline, tag and link chips
// cut out of text nodes, and source lines so the editor and preview can scroll in step.
import type { Heading, Nodes, Parent, Root, RootContent, Text } from "mdast";
import type { Element, Root as HastRoot } from "hast";
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import { unified, type PluggableList } from "unified";
import { SKIP, visit } from "unist-util-visit";
import type { VFile } from "vfile";
import { IMAGE_PREFIX, isImageName, marks } from "./noteMarkup";

// Strikethrough needs two tildes, so a lone ~ (a path, "about") stays as written.
const GFM = { singleTilde: false };

export interface NoteHeading { level: number; text: string; id: string; line: number }

export function safeUrl(address: string): string {
  try {
    const u = new URL(address.trim());
    return u.protocol === "http:" || u.protocol === "https:" ? u.href : "";
  } catch {
    return "";
  }
}

export function slug(words: string): string {
  const s = words.toLowerCase().trim().replace(/[^\p{L}\p{N}\s_-]/gu, "").replace(/\s+/gu, "-");
  return `note-${s || "section"}`;
}

export function imageName(source: string): string | undefined {
  if (!source.startsWith(IMAGE_PREFIX)) return undefined;
  const name = source.slice(IMAGE_PREFIX.length);
  return isImageName(name) ? name : undefined;
}

export const isLocalImageUrl = (url: string) => url.startsWith("blob:") || /^data:image\/(png|jpeg|gif|webp)[;,]/i.test(url);

// A task line's box: any quote markers, a list marker, then [mark].
const TASK_LINE = /^(\s*(?:>\s*)*(?:[-*+]|\d{1,9}[.)])\s+\[)(.)(\].*)$/s;

export function toggleTask(text: string, line: number): string {
  const lines = text.split("\n");
  if (!Number.isInteger(line) || line < 1 || line > lines.length) return text;
  const m = TASK_LINE.exec(lines[line - 1]);
  if (!m) return text;
  const mark = m[2] === " " ? "x" : m[2] === "x" || m[2] === "X" ? " " : undefined;
  if (mark === undefined) return text;
  lines[line - 1] = m[1] + mark + m[3];
  return lines.join("\n");
}

function words(node: Nodes): string {
  if (node.type === "html") return "";
  if ("value" in node && typeof node.value === "string") return node.value;
  return "children" in node ? (node.children as Nodes[]).map(words).join("") : "";
}

function headingIds(tree: Root, each: (h: Heading, id: string, text: string) => void) {
  const seen = new Map<string, number>();
  visit(tree, "heading", (h: Heading) => {
    const text = words(h).trim();
    const base = slug(text);
    const n = seen.get(base) ?? 0;
    seen.set(base, n + 1);
    each(h, n === 0 ? base : `${base}-${n}`, text);
  });
}

export function remarkHeadingIds() {
  return (tree: Root) => headingIds(tree, (h, id) => {
    h.data = { ...h.data, hProperties: { ...(h.data?.hProperties ?? {}), id } };
  });
}

export function noteOutline(text: string): NoteHeading[] {
  const tree = unified().use(remarkParse).use(remarkGfm, GFM).parse(text);
  const out: NoteHeading[] = [];
  headingIds(tree, (h, id, words_) => out.push({ level: Math.min(h.depth, 4), text: words_, id, line: h.position?.start.line ?? 1 }));
  return out;
}

const REF = /^&(?:#[0-9]{1,7};|#[xX][0-9a-fA-F]{1,6};|[A-Za-z][A-Za-z0-9]{1,31};)/;

// Where each source offset of [start, end) falls in the node's value, or none when they can't be
// lined up (a reference or prefix this doesn't know).
export function alignSource(source: string, start: number, end: number, value: string): Map<number, number> | undefined {
  const at = new Map<number, number>();
  let i = start;
  let j = 0;
  while (i < end) {
    at.set(i, j);
    const ref = REF.exec(source.slice(i, end));
    if (ref && value.slice(j, j + ref[0].length) !== ref[0] && j < value.length) {
      i += ref[0].length;
      j += value.codePointAt(j)! > 0xffff ? 2 : 1;
    } else if (source[i] === value[j]) {
      i++;
      j++;
    } else if (source[i] === "\\" && i + 1 < end && source[i + 1] === value[j]) {
      i++;
    } else if (source[i] === " " || source[i] === "\t" || source[i] === ">") {
      i++;
    } else return undefined;
  }
  at.set(end, j);
  return j === value.length ? at : undefined;
}

type Cut = { from: number; to: number; node: RootContent };

export function remarkNoteMarks() {
  return (tree: Root, file: VFile) => {
    const source = String(file.value ?? "");
    const m = marks(source);
    const all: Cut[] = [
      ...m.tags.map((t) => ({ from: t.from, to: t.to, node: chip("noteTag", { dataTag: t.tag }, source.slice(t.from, t.to)) })),
      ...m.links.map((l) => ({ from: l.from, to: l.to, node: chip("noteLink", { dataNote: l.title }, l.label) })),
    ].sort((a, b) => a.from - b.from);
    if (!all.length) return;
    visit(tree, (node, index, parent: Parent | undefined) => {
      if (node.type === "link" || node.type === "linkReference") return SKIP;
      if (node.type !== "text" || !parent || index === undefined) return;
      const text = node as Text;
      const s = text.position?.start.offset;
      const e = text.position?.end.offset;
      if (s === undefined || e === undefined) return;
      const inside = all.filter((c) => c.from >= s && c.to <= e);
      if (!inside.length) return;
      const at = alignSource(source, s, e, text.value);
      if (!at) return;
      const parts: RootContent[] = [];
      let last = 0;
      for (const c of inside) {
        const a = at.get(c.from);
        const b = at.get(c.to);
        if (a === undefined || b === undefined || a < last || b <= a) continue;
        if (a > last) parts.push({ type: "text", value: text.value.slice(last, a) });
        parts.push(c.node);
        last = b;
      }
      if (last < text.value.length) parts.push({ type: "text", value: text.value.slice(last) });
      parent.children.splice(index, 1, ...(parts as typeof parent.children));
      return index + parts.length;
    });
  };
}

function chip(kind: string, props: Record<string, string>, shown: string): RootContent {
  return { type: "text", value: shown, data: { hName: "span", hProperties: { ...props, className: [kind] }, hChildren: [{ type: "text", value: shown }] } } as RootContent;
}

const BLOCKS = new Set(["p", "h1", "h2", "h3", "h4", "h5", "h6", "li", "ul", "ol", "blockquote", "pre", "table", "hr"]);

export function rehypeSourceLines() {
  return (tree: HastRoot) => {
    visit(tree, "element", (el: Element) => {
      if (BLOCKS.has(el.tagName) && el.position) el.properties = { ...el.properties, dataLine: el.position.start.line };
    });
  };
}

export const notePlugins: { remark: PluggableList; rehype: PluggableList } = { remark: [[remarkGfm, GFM], remarkHeadingIds, remarkNoteMarks], rehype: [rehypeSourceLines] };
