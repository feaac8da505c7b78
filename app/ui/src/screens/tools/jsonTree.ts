// Finding values in a JSON document by a small path language, and the rows and colours of its tree.
export type PathStep = { key: string } | { index: number } | "each";
export type JsonPathSegments = (string | number)[];
export type JsonKind = "object" | "array" | "string" | "number" | "boolean" | "null";
export interface TreeRow {
  path: string; segments: JsonPathSegments; depth: number; label: string; kind: JsonKind;
  text: string; summary: string; folded: boolean; parent: boolean;
}

export function parsePath(text: string): PathStep[] | { error: string } {
  let p = text.trim().replace(/^\$/, "");
  if (p === "" || p === ".") return [];
  if (p[0] !== "." && p[0] !== "[") p = `.${p}`;
  const steps: PathStep[] = [];
  let i = 0;
  while (i < p.length) {
    const c = p[i];
    if (c === ".") {
      if (p[i + 1] === "[") { i += 1; continue; }
      let j = i + 1;
      while (j < p.length && !".[]".includes(p[j])) j += 1;
      const key = p.slice(i + 1, j).trim();
      if (!key) return { error: "A key is missing after a dot" };
      steps.push({ key });
      i = j;
    } else if (c === "[") {
      let j = i + 1;
      while (p[j] === " ") j += 1;
      const quoted = p[j] === "\"";
      if (quoted) {
        j += 1;
        while (j < p.length && p[j] !== "\"") j += p[j] === "\\" ? 2 : 1;
        if (j >= p.length) return { error: "A quoted key is never closed" };
        j += 1;
      }
      const close = p.indexOf("]", j);
      if (close < 0) return { error: quoted ? "A quoted key is never closed" : "A [ is never closed" };
      const inside = p.slice(i + 1, close).trim();
      if (inside === "" || inside === "*") steps.push("each");
      else if (/^\d+$/.test(inside)) steps.push({ index: Number(inside) });
      else if (inside.startsWith("\"")) {
        try {
          const key: unknown = JSON.parse(inside);
          if (typeof key !== "string") throw new Error();
          steps.push({ key });
        } catch {
          return { error: "A quoted key is never closed" };
        }
      } else return { error: "Use [0] for an item, [] for every item, or [\"key\"] for a key" };
      i = close + 1;
    } else {
      return { error: `Unexpected ${JSON.stringify(c)}: start a key with a dot` };
    }
  }
  return steps;
}

// Members as the interface's JSON reader enumerates them, which is Object.keys order.
const members = (v: Record<string, unknown>) => Object.keys(v);
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export function evalPath(doc: unknown, steps: PathStep[]): { value: unknown; at: JsonPathSegments }[] {
  let found: { value: unknown; at: JsonPathSegments }[] = [{ value: doc, at: [] }];
  for (const step of steps) {
    const next: typeof found = [];
    for (const { value, at } of found) {
      if (step === "each") {
        if (Array.isArray(value)) value.forEach((v, i) => next.push({ value: v, at: [...at, i] }));
        else if (isObject(value)) for (const k of members(value)) next.push({ value: value[k], at: [...at, k] });
      } else if ("index" in step) {
        if (Array.isArray(value) && step.index < value.length) next.push({ value: value[step.index], at: [...at, step.index] });
      } else if (isObject(value)) {
        if (Object.hasOwn(value, step.key)) next.push({ value: value[step.key], at: [...at, step.key] });
      } else if (Array.isArray(value) && /^\d+$/.test(step.key) && Number(step.key) < value.length) {
        next.push({ value: value[Number(step.key)], at: [...at, Number(step.key)] });
      }
    }
    found = next;
  }
  return found;
}

export function formatPath(at: JsonPathSegments): string {
  if (at.length === 0) return ".";
  return at.map((s) => (typeof s === "number" ? `[${s}]` : /^[A-Za-z_$][A-Za-z0-9_$-]*$/.test(s) ? `.${s}` : `[${JSON.stringify(s)}]`)).join("");
}

export function kindOf(v: unknown): JsonKind {
  if (v === null) return "null";
  if (Array.isArray(v)) return "array";
  return typeof v === "object" ? "object" : (typeof v as "string" | "number" | "boolean");
}

export function summarize(v: unknown): string {
  if (Array.isArray(v)) return `array, ${v.length} ${v.length === 1 ? "item" : "items"}`;
  if (isObject(v)) { const n = members(v).length; return `object, ${n} ${n === 1 ? "key" : "keys"}`; }
  return "";
}

const children = (v: unknown): [string | number, unknown][] =>
  Array.isArray(v) ? v.map((x, i) => [i, x]) : isObject(v) ? members(v).map((k) => [k, v[k]]) : [];

export function treeRows(doc: unknown, folded: ReadonlySet<string>, limit: number): TreeRow[] {
  const rows: TreeRow[] = [];
  const row = (value: unknown, at: JsonPathSegments, depth: number, label: string) => {
    const kind = kindOf(value);
    const kids = children(value);
    const path = formatPath(at);
    const isFolded = kids.length > 0 && folded.has(path);
    const container = kind === "object" || kind === "array";
    rows.push({ path, segments: at, depth, label, kind, text: container ? "" : JSON.stringify(value), summary: summarize(value), folded: isFolded, parent: kids.length > 0 });
    return { kids, isFolded };
  };
  const walk = (value: unknown, at: JsonPathSegments, depth: number) => {
    for (const [k, v] of children(value)) {
      if (rows.length >= limit) return;
      const here = [...at, k];
      const { kids, isFolded } = row(v, here, depth, String(k));
      if (kids.length && !isFolded) walk(v, here, depth + 1);
    }
  };
  if (children(doc).length === 0) row(doc, [], 0, "(value)");
  else walk(doc, [], 0);
  return rows.slice(0, limit);
}

export function ancestors(positions: JsonPathSegments[]): Set<string> {
  const out = new Set<string>();
  for (const at of positions) for (let n = 1; n < at.length; n += 1) out.add(formatPath(at.slice(0, n)));
  return out;
}

export type JsonToken = { kind: "key" | "string" | "number" | "literal" | "punct" | "space"; text: string };

export function jsonTokens(text: string): JsonToken[] {
  const out: JsonToken[] = [];
  let i = 0;
  while (i < text.length) {
    const rest = text.slice(i);
    const str = /^"(?:[^"\\\n]|\\.)*"/.exec(rest);
    if (str) {
      const after = /^(\s*):/.exec(text.slice(i + str[0].length));
      if (after) {
        out.push({ kind: "key", text: str[0] });
        if (after[1]) out.push({ kind: "space", text: after[1] });
        out.push({ kind: "punct", text: ":" });
        i += str[0].length + after[0].length;
      } else {
        out.push({ kind: "string", text: str[0] });
        i += str[0].length;
      }
      continue;
    }
    const m = /^-?\d[\d.eE+-]*/.exec(rest) ?? /^(?:true|false|null)/.exec(rest);
    if (m) { out.push({ kind: /^[tfn]/.test(m[0]) ? "literal" : "number", text: m[0] }); i += m[0].length; continue; }
    const ws = /^\s+/.exec(rest);
    if (ws) { out.push({ kind: "space", text: ws[0] }); i += ws[0].length; continue; }
    out.push({ kind: "punct", text: text[i] });
    i += 1;
  }
  return out;
}
