// Tags, note links and pictures in a note's text, found by the same rules the daemon indexes them
// with, so what the editor and preview mark is what search and backlinks see.
export const MAX_TAG = 64;
export const MAX_TAGS = 100;
export const MAX_LINK = 200;
export const MAX_LINKS = 500;
export const IMAGE_SCHEME = "wyvel-image:";
export const IMAGE_PREFIX = IMAGE_SCHEME;
export const TITLE_MARKS = "A note's title can't contain |, [[, ]] or a line break, because links between notes use them. Take them out of the title.";

export interface Range { from: number; to: number }
export interface TagMark extends Range { tag: string }
export interface LinkMark extends Range { title: string; label: string }
export interface ImageMark extends Range { name: string }
export interface Marks { tags: TagMark[]; links: LinkMark[]; images: ImageMark[]; code: Range[] }
export interface Markup { tags: string[]; links: string[]; images: string[] }

const SPACE = /\s/u;
const ALPHA = /\p{Alphabetic}/u;
const ALNUM = /[\p{Alphabetic}\p{N}]/u;
const TAG_CHAR = /[\p{Alphabetic}\p{N}_\-/]/u;

const chars = (s: string) => [...s].length;
const trimSpace = (s: string) => s.replace(/^\s+|\s+$/gu, "");

export const isImageName = (name: string) => /^[0-9a-f]{64}\.(png|jpg|gif|webp)$/.test(name);

export function titleKey(title: string): string {
  return trimSpace(title).split(/\s+/u).join(" ").toLowerCase();
}

export function titleProblem(title: string): string | undefined {
  return /\||\[\[|\]\]/.test(title) || /[\n\r]/.test(trimSpace(title)) ? TITLE_MARKS : undefined;
}

interface Fence { mark: string; run: number }

function openingFence(line: string): Fence | undefined {
  const m = /^( {0,3})(`{3,}|~{3,})(.*)$/s.exec(line);
  if (!m) return undefined;
  if (m[2][0] === "`" && m[3].includes("`")) return undefined;
  return { mark: m[2][0], run: m[2].length };
}

function closesFence(line: string, f: Fence): boolean {
  const m = /^( {0,3})(`+|~+)([ \t\n\r\f\v]*)$/.exec(line);
  return !!m && m[2][0] === f.mark && m[2].length >= f.run;
}

const blank = (line: string) => /^[ \t\f\r]*$/.test(line);

function inlineSpans(text: string, s: number, e: number, out: Range[]) {
  let i = s;
  while (i < e) {
    if (text[i] !== "`" || (i > s && text[i - 1] === "\\")) { i++; continue; }
    let k = 0;
    while (i + k < e && text[i + k] === "`") k++;
    let j = i + k;
    let closed = false;
    while (j < e) {
      if (text[j] === "\n") {
        const next = text.indexOf("\n", j + 1);
        const stop = next < 0 || next > e ? e : next;
        if (blank(text.slice(j + 1, stop))) break;
        j++;
      } else if (text[j] === "`") {
        let m = 0;
        while (j + m < e && text[j + m] === "`") m++;
        if (m === k) { out.push({ from: i, to: j + m }); i = j + m; closed = true; break; }
        j += m;
      } else j++;
    }
    if (!closed) i += k;
  }
}

export function codeRanges(body: string): Range[] {
  const out: Range[] = [];
  let stretch = 0;
  let fence: Fence | undefined;
  let fenceStart = 0;
  for (let pos = 0; pos < body.length;) {
    const nl = body.indexOf("\n", pos);
    const end = nl < 0 ? body.length : nl + 1;
    const line = body.slice(pos, end);
    if (!fence) {
      const opened = openingFence(line);
      if (opened) { inlineSpans(body, stretch, pos, out); fence = opened; fenceStart = pos; }
    } else if (closesFence(line, fence)) {
      out.push({ from: fenceStart, to: end });
      fence = undefined;
      stretch = end;
    }
    pos = end;
  }
  if (fence) out.push({ from: fenceStart, to: body.length });
  else inlineSpans(body, stretch, body.length, out);
  return out.sort((a, b) => a.from - b.from);
}

const within = (ranges: Range[], at: number) => ranges.some((r) => r.from <= at && at < r.to);
const overlaps = (ranges: Range[], from: number, to: number) => ranges.some((r) => r.from < to && from < r.to);

function links(body: string, code: Range[]): LinkMark[] {
  const out: LinkMark[] = [];
  let from = 0;
  for (;;) {
    const open = body.indexOf("[[", from);
    if (open < 0) break;
    if (open > 0 && body[open - 1] === "\\") { from = open + 2; continue; }
    const close = body.indexOf("]]", open + 2);
    if (close < 0) break;
    const inner = body.slice(open + 2, close);
    from = open + 1;
    if (/[\n[]/.test(inner)) continue;
    const bar = inner.indexOf("|");
    const title = trimSpace(bar < 0 ? inner : inner.slice(0, bar));
    const n = chars(title);
    if (n < 1 || n > MAX_LINK || overlaps(code, open, close + 2)) continue;
    const label = bar < 0 ? "" : trimSpace(inner.slice(bar + 1));
    out.push({ from: open, to: close + 2, title, label: label || title });
    from = close + 2;
  }
  return out;
}

function tags(body: string, skip: Range[]): TagMark[] {
  const out: TagMark[] = [];
  let prev: string | undefined;
  for (let i = 0; i < body.length;) {
    const c = String.fromCodePoint(body.codePointAt(i)!);
    if (c === "#" && (prev === undefined || SPACE.test(prev)) && !within(skip, i)) {
      let end = i + 1;
      const first = body.codePointAt(end);
      if (first !== undefined && ALPHA.test(String.fromCodePoint(first))) {
        while (end < body.length) {
          const d = String.fromCodePoint(body.codePointAt(end)!);
          if (!TAG_CHAR.test(d)) break;
          end += d.length;
        }
        while (end > i + 1 && /[-/]/.test(body[end - 1])) end--;
        const tag = body.slice(i + 1, end);
        if (chars(tag) <= MAX_TAG) out.push({ from: i, to: end, tag: tag.toLowerCase() });
      }
    }
    prev = c;
    i += c.length;
  }
  return out;
}

function images(body: string, code: Range[]): ImageMark[] {
  const out: ImageMark[] = [];
  for (let from = 0; ;) {
    const at = body.indexOf(IMAGE_PREFIX, from);
    if (at < 0) break;
    from = at + IMAGE_PREFIX.length;
    if (at > 0) {
      const before = String.fromCodePoint(body.codePointAt(at - 1 - (/[\udc00-\udfff]/.test(body[at - 1]) ? 1 : 0))!);
      if (ALNUM.test(before) || before === "-") continue;
    }
    const name = /^[A-Za-z0-9.]*/.exec(body.slice(from))![0];
    if (!isImageName(name) || within(code, at)) continue;
    out.push({ from: at, to: from + name.length, name });
  }
  return out;
}

export function marks(body: string): Marks {
  const code = codeRanges(body);
  const found = links(body, code);
  return { code, links: found, tags: tags(body, [...code, ...found]), images: images(body, code) };
}

export function scan(body: string): Markup {
  const m = marks(body);
  const once = <T,>(items: T[], key: (x: T) => string, limit: number, value: (x: T) => string) => {
    const seen = new Set<string>();
    const out: string[] = [];
    for (const x of items) {
      if (out.length >= limit) break;
      const k = key(x);
      if (!seen.has(k)) { seen.add(k); out.push(value(x)); }
    }
    return out;
  };
  return {
    links: once(m.links, (l) => titleKey(l.title), MAX_LINKS, (l) => l.title),
    tags: once(m.tags, (t) => t.tag, MAX_TAGS, (t) => t.tag),
    images: once(m.images, (p) => p.name, Infinity, (p) => p.name),
  };
}
