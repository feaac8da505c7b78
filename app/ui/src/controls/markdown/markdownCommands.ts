// Formatting a Markdown text around its selection: each command gives the new text and where the
// selection lands, or none when it has nothing to do.
export interface Sel { from: number; to: number }
export interface Change { from: number; to: number; insert: string }
export interface Edited { text: string; sel: Sel }
export type MarkdownCommand = "heading" | "bold" | "italic" | "code" | "strike" | "link" | "bullet" | "numbered" | "checklist" | "quote" | "codeBlock" | "table";

export const TABLE_TEMPLATE = ["| Column | Column |", "| --- | --- |", "|  |  |"].join("\n");
const MARKERS = { bold: "**", italic: "_", code: "`", strike: "~~" } as const;

// A position moves by what changed before it; inside a replaced stretch, or at an insertion, it
// lands after the replacement.
export function mapPos(pos: number, changes: readonly Change[]): number {
  let shift = 0;
  for (const c of changes) {
    if (pos < c.from || (pos === c.from && c.to > c.from)) break;
    if (pos < c.to) return c.from + shift + c.insert.length;
    shift += c.insert.length - (c.to - c.from);
  }
  return pos + shift;
}

export function applyChanges(text: string, changes: readonly Change[]): string {
  let out = "";
  let at = 0;
  for (const c of changes) {
    out += text.slice(at, c.from) + c.insert;
    at = c.to;
  }
  return out + text.slice(at);
}

const edited = (text: string, sel: Sel, changes: Change[]): Edited | undefined =>
  changes.length ? { text: applyChanges(text, changes), sel: { from: mapPos(sel.from, changes), to: mapPos(sel.to, changes) } } : undefined;

export function toggleWrap(text: string, sel: Sel, marker: string): Edited {
  const n = marker.length;
  const inner = text.slice(sel.from, sel.to);
  const before = text.slice(0, sel.from);
  const after = text.slice(sel.to);
  if (inner.length >= 2 * n && inner.startsWith(marker) && inner.endsWith(marker))
    return { text: before + inner.slice(n, -n) + after, sel: { from: sel.from, to: sel.to - 2 * n } };
  if (before.endsWith(marker) && after.startsWith(marker) && !(marker === "_" && before[before.length - 2] === "_"))
    return { text: before.slice(0, -n) + inner + after.slice(n), sel: { from: sel.from - n, to: sel.to - n } };
  return { text: before + marker + inner + marker + after, sel: { from: sel.from + n, to: sel.to + n } };
}

export const isUrl = (s: string): boolean => /^https?:\/\/[^\s<>()]+$/i.test(s.trim());

export function link(text: string, sel: Sel): Edited {
  const words = text.slice(sel.from, sel.to);
  const before = text.slice(0, sel.from);
  const after = text.slice(sel.to);
  if (words && isUrl(words)) return { text: `${before}[](${words.trim()})${after}`, sel: { from: sel.from + 1, to: sel.from + 1 } };
  if (!words) return { text: `${before}[text](url)${after}`, sel: { from: sel.from + 1, to: sel.from + 5 } };
  const at = sel.from + words.length + 3;
  return { text: `${before}[${words}](url)${after}`, sel: { from: at, to: at + 3 } };
}

// Words chosen on one line, with an address pasted over them, become a link to it.
export function pasteLink(text: string, sel: Sel, pasted: string): Edited | undefined {
  const words = text.slice(sel.from, sel.to);
  if (!words || words.includes("\n") || isUrl(words) || !isUrl(pasted)) return undefined;
  const made = `[${words}](${pasted.trim()})`;
  const end = sel.from + made.length;
  return { text: text.slice(0, sel.from) + made + text.slice(sel.to), sel: { from: end, to: end } };
}

interface Line { start: number; end: number; text: string }
// The lines a selection touches; a selection ending right after a line break leaves the next line out.
function touched(text: string, sel: Sel): Line[] {
  const start = sel.from === 0 ? 0 : text.lastIndexOf("\n", sel.from - 1) + 1;
  const to = sel.to > sel.from && text[sel.to - 1] === "\n" ? sel.to - 1 : sel.to;
  const out: Line[] = [];
  for (let at = start; ;) {
    const nl = text.indexOf("\n", at);
    const end = nl < 0 ? text.length : nl;
    out.push({ start: at, end, text: text.slice(at, end) });
    if (nl < 0 || end >= to) return out;
    at = nl + 1;
  }
}

const PREFIX = /^(\s*)((?:[-*+] \[[ xX]\] )|(?:[-*+] )|(?:\d{1,9}[.)] ))?/;
type ListKind = "bullet" | "numbered" | "checklist";
const kindOf = (marker: string | undefined): ListKind | undefined =>
  !marker ? undefined : /\[[ xX]\]/.test(marker) ? "checklist" : /^\d/.test(marker) ? "numbered" : "bullet";

export function toggleList(text: string, sel: Sel, kind: ListKind): Edited | undefined {
  const all = touched(text, sel);
  const lines = all.length > 1 ? all.filter((l) => l.text.trim()) : all;
  const parsed = lines.map((l) => { const m = PREFIX.exec(l.text)!; return { l, indent: m[1], marker: m[2] ?? "" }; });
  const off = parsed.every((p) => kindOf(p.marker) === kind);
  const changes: Change[] = [];
  parsed.forEach((p, i) => {
    const want = off ? "" : kind === "bullet" ? "- " : kind === "checklist" ? "- [ ] " : `${i + 1}. `;
    if (want === p.marker) return;
    const at = p.l.start + p.indent.length;
    changes.push({ from: at, to: at + p.marker.length, insert: want });
  });
  return edited(text, sel, changes);
}

export function toggleQuote(text: string, sel: Sel): Edited | undefined {
  const lines = touched(text, sel);
  const filled = lines.filter((l) => l.text.trim());
  const changes: Change[] = [];
  if (filled.length && filled.every((l) => /^ {0,3}>/.test(l.text))) {
    for (const l of filled) {
      const m = /^( {0,3})> ?/.exec(l.text)!;
      changes.push({ from: l.start + m[1].length, to: l.start + m[0].length, insert: "" });
    }
  } else {
    for (const l of filled.length ? filled : lines.slice(0, 1)) changes.push({ from: l.start, to: l.start, insert: "> " });
  }
  return edited(text, sel, changes);
}

// Plain text, `##`, `###`, and back: the note's own title stands above its text, so `#` isn't offered.
export function cycleHeading(text: string, sel: Sel): Edited | undefined {
  const [l] = touched(text, { from: sel.from, to: sel.from });
  const m = /^(#{1,6})(?: +|$)/.exec(l.text);
  const level = m ? m[1].length : 0;
  const insert = level <= 1 ? "## " : level === 2 ? "### " : "";
  return edited(text, sel, [{ from: l.start, to: l.start + (m ? m[0].length : 0), insert }]);
}

export function codeBlock(text: string, sel: Sel): Edited {
  const lines = touched(text, sel);
  const first = lines[0];
  const last = lines[lines.length - 1];
  if (lines.every((l) => !l.text.trim())) {
    const out = `${text.slice(0, first.start)}\`\`\`\n\n\`\`\`${text.slice(last.end)}`;
    return { text: out, sel: { from: first.start + 4, to: first.start + 4 } };
  }
  const out = `${text.slice(0, first.start)}\`\`\`\n${text.slice(first.start, last.end)}\n\`\`\`${text.slice(last.end)}`;
  return { text: out, sel: { from: first.start + 4, to: last.end + 4 } };
}

export function table(text: string, sel: Sel): Edited {
  const lines = touched(text, sel);
  const line = lines[lines.length - 1];
  const blank = !line.text.trim();
  const before = text.slice(0, line.start).replace(/\n$/, "");
  const prevBlank = line.start === 0 || !before.slice(before.lastIndexOf("\n") + 1).trim();
  const lead = blank ? (prevBlank ? "" : "\n") : "\n\n";
  const at = blank ? line.start : line.end;
  const rest = text.slice(line.end);
  const next = rest.startsWith("\n") ? rest.slice(1).split("\n")[0] : "";
  const trail = next.trim() ? "\n" : "";
  const colAt = at + lead.length + 2;
  return { text: text.slice(0, at) + lead + TABLE_TEMPLATE + trail + rest, sel: { from: colAt, to: colAt + "Column".length } };
}

export function indentList(text: string, sel: Sel, dir: 1 | -1): Edited | undefined {
  const changes: Change[] = [];
  for (const l of touched(text, sel)) {
    const m = PREFIX.exec(l.text)!;
    if (!m[2]) continue;
    const width = /^\d/.test(m[2]) ? /^\d{1,9}[.)] /.exec(m[2])![0].length : 2;
    if (dir > 0) changes.push({ from: l.start, to: l.start, insert: " ".repeat(width) });
    else if (l.text.startsWith("\t")) changes.push({ from: l.start, to: l.start + 1, insert: "" });
    else {
      const spaces = /^ */.exec(l.text)![0].length;
      if (spaces) changes.push({ from: l.start, to: l.start + Math.min(width, spaces), insert: "" });
    }
  }
  return edited(text, sel, changes);
}

// Enter on a list item or a quote continues its markup; on an empty item it ends the list.
export function continueMarkup(text: string, sel: Sel): Edited | undefined {
  if (sel.from !== sel.to) return undefined;
  const [l] = touched(text, sel);
  const q = /^( {0,3}> ?)/.exec(l.text);
  const m = PREFIX.exec(l.text)!;
  const marker = m[2];
  const lead = marker ? m[1] + marker : q?.[1];
  if (!lead) return undefined;
  if (!l.text.slice(lead.length).trim() && sel.from === l.end) return edited(text, sel, [{ from: l.start, to: l.end, insert: "" }]);
  const next = !marker ? lead : kindOf(marker) === "checklist" ? `${m[1]}${marker.slice(0, 2)}[ ] `
    : kindOf(marker) === "numbered" ? `${m[1]}${Number(/\d+/.exec(marker)![0]) + 1}${/[.)]/.exec(marker)![0]} ` : m[1] + marker;
  const insert = `\n${next}`;
  return { text: text.slice(0, sel.from) + insert + text.slice(sel.to), sel: { from: sel.from + insert.length, to: sel.from + insert.length } };
}

export function command(text: string, sel: Sel, cmd: MarkdownCommand): Edited | undefined {
  switch (cmd) {
    case "bold": case "italic": case "code": case "strike": return toggleWrap(text, sel, MARKERS[cmd]);
    case "link": return link(text, sel);
    case "bullet": case "numbered": case "checklist": return toggleList(text, sel, cmd);
    case "quote": return toggleQuote(text, sel);
    case "heading": return cycleHeading(text, sel);
    case "codeBlock": return codeBlock(text, sel);
    case "table": return table(text, sel);
  }
}
