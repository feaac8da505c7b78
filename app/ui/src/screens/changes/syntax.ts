// Syntax colours for drawn code: the diff's lines, JSON bodies and Markdown code blocks, with the
// grammars the code editor uses. One grammar is built per kind and kept.
import "./syntax.css";
import type { Parser } from "@lezer/common";
import { highlightTree, tagHighlighter, tags as t } from "@lezer/highlight";
import { StreamLanguage } from "@codemirror/language";
import { php } from "@codemirror/lang-php";
import { javascript } from "@codemirror/lang-javascript";
import { python } from "@codemirror/lang-python";
import { go } from "@codemirror/lang-go";
import { json } from "@codemirror/lang-json";
import { ruby } from "@codemirror/legacy-modes/mode/ruby";
import type { DiffLine, Hunk, Range } from "./diffModel";

export interface Span { from: number; to: number; cls: string }
export interface Segment { text: string; cls: string; changed: boolean }

// Past this a hunk or text is drawn plain, so a huge diff stays responsive.
const maxLines = 3000;

const classes = tagHighlighter([
  { tag: [t.keyword, t.modifier, t.bool, t.null, t.operatorKeyword, t.definitionKeyword, t.controlKeyword], class: "tk-k" },
  { tag: [t.string, t.special(t.string), t.regexp], class: "tk-s" },
  { tag: [t.variableName, t.number, t.atom], class: "tk-v" },
  { tag: [t.function(t.variableName), t.function(t.propertyName), t.propertyName], class: "tk-f" },
  { tag: [t.className, t.typeName, t.namespace, t.tagName], class: "tk-c" },
  { tag: [t.comment, t.lineComment, t.blockComment], class: "tk-m" },
  { tag: t.invalid, class: "tk-x" },
]);

type Kind = "mixed" | "php" | "script" | "python" | "go" | "ruby" | "json";
const makers: Record<Kind, () => Parser> = {
  mixed: () => php().language.parser,
  php: () => php({ plain: true }).language.parser,
  script: () => javascript({ typescript: true, jsx: true }).language.parser,
  python: () => python().language.parser,
  go: () => go().language.parser,
  ruby: () => StreamLanguage.define(ruby).parser,
  json: () => json().language.parser,
};
const built = new Map<Kind, Parser>();
function grammar(kind: Kind): Parser {
  let p = built.get(kind);
  if (!p) built.set(kind, (p = makers[kind]()));
  return p;
}

function kindFor(path: string): Kind | undefined {
  const p = path.toLowerCase();
  if (p.endsWith(".blade.php")) return "mixed";
  if (/\.(php|phtml)$/.test(p)) return "php";
  if (/\.(m?[jt]sx?|cjs|cts|json|vue|svelte)$/.test(p)) return "script";
  if (/\.(html?|twig)$/.test(p)) return "mixed";
  if (/\.pyi?$/.test(p)) return "python";
  if (p.endsWith(".go")) return "go";
  if (/(\.rb|\.rake|gemfile|rakefile)$/.test(p)) return "ruby";
  return undefined;
}

export function parserFor(path: string): Parser | undefined {
  const kind = kindFor(path);
  return kind && grammar(kind);
}

// One text is parsed whole so a comment or string spanning lines is coloured as one, then cut per line.
export function spansFor(parser: Parser, lines: string[]): Span[][] {
  const out: Span[][] = lines.map(() => []);
  const starts: number[] = [];
  let at = 0;
  for (const l of lines) { starts.push(at); at += l.length + 1; }
  const text = lines.join("\n");
  highlightTree(parser.parse(text), classes, (from, to, cls) => {
    let k = lineAt(starts, from);
    while (k < lines.length && starts[k] < to) {
      const a = Math.max(from, starts[k]) - starts[k];
      const b = Math.min(to, starts[k] + lines[k].length) - starts[k];
      if (b > a) out[k].push({ from: a, to: b, cls });
      k++;
    }
  });
  return out;
}

function lineAt(starts: number[], pos: number): number {
  let lo = 0;
  let hi = starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= pos) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

function tryPass(parser: Parser, lines: DiffLine[], into: Map<DiffLine, Span[]>) {
  try {
    const spans = spansFor(parser, lines.map((l) => l.text));
    lines.forEach((l, k) => into.set(l, spans[k]));
  } catch {
    // A fragment the grammar can't take stays plain.
  }
}

export function highlightHunks(path: string, hunks: Hunk[]): Map<DiffLine, Span[]> {
  const out = new Map<DiffLine, Span[]>();
  const parser = parserFor(path);
  if (!parser) return out;
  for (const h of hunks) {
    if (h.lines.length > maxLines) continue;
    tryPass(parser, h.lines.filter((l) => l.kind !== "add"), out);
    // The after pass overwrites unchanged lines, which take the text-now colours.
    tryPass(parser, h.lines.filter((l) => l.kind !== "del"), out);
  }
  return out;
}

export function highlightLines(kind: string, lines: string[]): Span[][] | undefined {
  const parser = kind === "json" ? grammar("json") : parserFor(kind);
  if (!parser || lines.length > maxLines) return undefined;
  try {
    return spansFor(parser, lines);
  } catch {
    return undefined;
  }
}

export function segments(text: string, spans: Span[] = [], changed: Range[] = []): Segment[] {
  const cuts = new Set<number>([0, text.length]);
  const inside = (n: number) => n > 0 && n < text.length;
  for (const s of spans) for (const n of [s.from, s.to]) if (inside(n)) cuts.add(n);
  for (const [a, b] of changed) for (const n of [a, b]) if (inside(n)) cuts.add(n);
  const points = [...cuts].sort((a, b) => a - b);
  const out: Segment[] = [];
  for (let k = 0; k + 1 < points.length; k++) {
    const [a, b] = [points[k], points[k + 1]];
    let cls = "";
    for (const s of spans) if (s.from <= a && s.to >= b) cls = s.cls;
    const mark = changed.some(([x, y]) => x <= a && y >= b);
    const last = out[out.length - 1];
    if (last && last.cls === cls && last.changed === mark) last.text += text.slice(a, b);
    else out.push({ text: text.slice(a, b), cls, changed: mark });
  }
  return out;
}
