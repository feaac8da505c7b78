// The text model under the Changes page's diff: hunks and numbered lines, the words that changed
// inside a changed line, split rows, hidden-line counts, and a drawn selection back to file lines.
export type LineKind = "ctx" | "add" | "del";
export type Range = [number, number];
export interface DiffLine {
  kind: LineKind;
  old?: number;
  new?: number;
  at?: number;
  text: string;
  changed?: Range[];
  noNewline?: boolean;
}
export interface Hunk { oldStart: number; oldLines: number; newStart: number; newLines: number; label: string; lines: DiffLine[] }
export interface SplitRow { left?: DiffLine; right?: DiffLine }
export interface LineRange { start: number; end: number }

// Word marks compare token lists in a square table, so a long line is left whole.
const maxTokens = 400;
const minShared = 0.4;

const header = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@ ?(.*)$/;
const stripCr = (s: string) => (s.endsWith("\r") ? s.slice(0, -1) : s);

export function parsePatch(patch: string): Hunk[] {
  const rows = patch.split("\n");
  if (rows.length > 0 && rows[rows.length - 1] === "") rows.pop();
  const hunks: Hunk[] = [];
  let hunk: Hunk | undefined;
  let oldAt = 0;
  let newAt = 0;
  for (const row of rows) {
    const h = header.exec(row);
    if (h) {
      hunk = {
        oldStart: Number(h[1]), oldLines: h[2] === undefined ? 1 : Number(h[2]),
        newStart: Number(h[3]), newLines: h[4] === undefined ? 1 : Number(h[4]),
        label: stripCr(h[5] ?? ""), lines: [],
      };
      hunks.push(hunk);
      oldAt = hunk.oldStart;
      // Git names the line before a pure deletion; its rows belong at the line now after it.
      newAt = hunk.newLines === 0 ? hunk.newStart + 1 : hunk.newStart;
      continue;
    }
    if (!hunk) continue;
    const sign = row[0];
    const text = stripCr(row.slice(1));
    if (sign === "\\") {
      const last = hunk.lines[hunk.lines.length - 1];
      if (last) last.noNewline = true;
    } else if (sign === "-") hunk.lines.push({ kind: "del", old: oldAt++, at: newAt, text });
    else if (sign === "+") hunk.lines.push({ kind: "add", new: newAt++, text });
    else hunk.lines.push({ kind: "ctx", old: oldAt++, new: newAt++, text });
  }
  for (const h of hunks) markWords(h.lines);
  return hunks;
}

export function tokens(line: string): string[] {
  return line.match(/[A-Za-z0-9_]+|\s+|[^A-Za-z0-9_\s]/g) ?? [];
}

const blank = (s: string) => /^\s*$/.test(s);
const visible = (s: string) => s.replace(/\s/g, "").length;

export function changedRanges(a: string, b: string): [Range[], Range[]] | undefined {
  const x = tokens(a);
  const y = tokens(b);
  if (x.length === 0 || y.length === 0 || x.length > maxTokens || y.length > maxTokens) return undefined;
  const w = y.length + 1;
  const table = new Uint16Array((x.length + 1) * w);
  for (let i = x.length - 1; i >= 0; i--)
    for (let j = y.length - 1; j >= 0; j--)
      table[i * w + j] = x[i] === y[j] ? table[(i + 1) * w + j + 1] + 1 : Math.max(table[(i + 1) * w + j], table[i * w + j + 1]);
  const keptX = new Array<boolean>(x.length).fill(false);
  const keptY = new Array<boolean>(y.length).fill(false);
  let kept = 0;
  let i = 0;
  let j = 0;
  while (i < x.length && j < y.length) {
    if (x[i] === y[j]) {
      keptX[i] = keptY[j] = true;
      if (!blank(x[i])) kept += x[i].length;
      i++;
      j++;
    } else if (table[(i + 1) * w + j] >= table[i * w + j + 1]) i++;
    else j++;
  }
  if (kept < minShared * Math.min(visible(a), visible(b))) return undefined;
  return [rangesOf(x, keptX, a), rangesOf(y, keptY, b)];
}

function rangesOf(toks: string[], kept: boolean[], line: string): Range[] {
  const raw: Range[] = [];
  let at = 0;
  toks.forEach((t, k) => {
    if (!kept[k]) {
      const last = raw[raw.length - 1];
      if (last && (last[1] === at || blank(line.slice(last[1], at)))) last[1] = at + t.length;
      else raw.push([at, at + t.length]);
    }
    at += t.length;
  });
  const out: Range[] = [];
  for (let [from, to] of raw) {
    while (from < to && /\s/.test(line[from])) from++;
    while (to > from && /\s/.test(line[to - 1])) to--;
    if (from < to) out.push([from, to]);
  }
  return out;
}

function markWords(lines: DiffLine[]) {
  let k = 0;
  while (k < lines.length) {
    if (lines[k].kind !== "del") { k++; continue; }
    const dels: DiffLine[] = [];
    while (k < lines.length && lines[k].kind === "del") dels.push(lines[k++]);
    const adds: DiffLine[] = [];
    while (k < lines.length && lines[k].kind === "add") adds.push(lines[k++]);
    for (let p = 0; p < Math.min(dels.length, adds.length); p++) {
      const marks = changedRanges(dels[p].text, adds[p].text);
      if (marks) [dels[p].changed, adds[p].changed] = marks;
    }
  }
}

export function splitRows(lines: DiffLine[]): SplitRow[] {
  const rows: SplitRow[] = [];
  let k = 0;
  while (k < lines.length) {
    const line = lines[k];
    if (line.kind === "ctx") { rows.push({ left: line, right: line }); k++; continue; }
    const dels: DiffLine[] = [];
    while (k < lines.length && lines[k].kind === "del") dels.push(lines[k++]);
    const adds: DiffLine[] = [];
    while (k < lines.length && lines[k].kind === "add") adds.push(lines[k++]);
    for (let r = 0; r < Math.max(dels.length, adds.length); r++) rows.push({ left: dels[r], right: adds[r] });
  }
  return rows;
}

export function hiddenBefore(hunks: Hunk[], index: number): number {
  const h = hunks[index];
  if (!h || (h.oldLines === 0 && h.oldStart === 0)) return 0;
  const prev = hunks[index - 1];
  const end = prev ? prev.oldStart + prev.oldLines : 1;
  return Math.max(0, h.oldStart - end);
}

// The line number in the file now that a drawn row stands for (a removed row: the line after it).
export const rowLine = (l: DiffLine) => (l.kind === "del" ? l.at : l.new);

// Every drawn row carries data-line; a row counts only when some of its own text lies inside the selection.
export function selectedRange(root: Element, selection: Selection | null): LineRange | undefined {
  if (!selection || selection.isCollapsed || selection.rangeCount === 0) return undefined;
  let lo = Infinity;
  let hi = -Infinity;
  const rows = root.querySelectorAll<HTMLElement>("[data-line]");
  for (let r = 0; r < selection.rangeCount; r++) {
    const range = selection.getRangeAt(r);
    if (range.collapsed) continue;
    for (const row of rows) {
      const n = Number(row.dataset.line);
      if (row.dataset.line === "" || !Number.isFinite(n) || !range.intersectsNode(row)) continue;
      const own = row.ownerDocument.createRange();
      own.selectNodeContents(row);
      if (range.compareBoundaryPoints(Range.START_TO_START, own) > 0) own.setStart(range.startContainer, range.startOffset);
      if (range.compareBoundaryPoints(Range.END_TO_END, own) < 0) own.setEnd(range.endContainer, range.endOffset);
      if (own.toString() === "") continue;
      lo = Math.min(lo, n);
      hi = Math.max(hi, n);
    }
  }
  return lo <= hi ? { start: lo, end: hi } : undefined;
}
