// The canonical log's field search and how its lines read; the daemon applies the same grammar.
import type { Json } from "../requests/traceModel";
import { atText, logfmtValue } from "../requests/traceModel";

export type CanonicalFields = Record<string, Json>;
export const MAX_LINES = 400;
export const SEARCH_MS = 250;
export const DEFAULT_COLUMNS = ["at", "site", "kind", "http.method", "http.route", "http.status", "duration_ms", "db.queries", "user.id"];
export const ALIAS: Record<string, string> = {
  status: "http.status", route: "http.route", method: "http.method", path: "http.path", duration: "duration_ms", queries: "db.queries", user: "user.id", exception: "exception.class",
};
export type Term = { word: string } | { field: string; op: ">=" | "<=" | "!=" | "=" | ">" | "<" | "~"; value: string };

export function parseSearch(q: string): Term[] {
  return q.split(/\s+/).filter(Boolean).map((piece) => {
    const m = /^([A-Za-z0-9_.]+)(>=|<=|!=|=|>|<|~)(.*)$/.exec(piece);
    if (!m) return { word: piece.toLowerCase() };
    return { field: ALIAS[m[1]] ?? m[1], op: m[2] as "=", value: m[3] };
  });
}
export const searchedKeys = (q: string): Set<string> => new Set(parseSearch(q).flatMap((t) => ("field" in t ? [t.field] : [])));
const asText = (v: Json): string => (typeof v === "string" ? v : typeof v === "object" && v !== null ? JSON.stringify(v) : String(v));
const asNumber = (v: Json | string): number | undefined => {
  if (typeof v === "number") return v;
  if (typeof v === "string" && v.trim() !== "" && Number.isFinite(Number(v))) return Number(v);
  return undefined;
};
export function matchesSearch(fields: CanonicalFields, terms: Term[]): boolean {
  return terms.every((t) => {
    if ("word" in t) return Object.entries(fields).some(([k, v]) => k.toLowerCase().includes(t.word) || (v !== null && asText(v).toLowerCase().includes(t.word)));
    const v = fields[t.field];
    if (v === undefined || v === null) return t.op === "!=";
    const a = asNumber(v);
    const b = t.value !== "" ? asNumber(t.value) : undefined;
    if (a !== undefined && b !== undefined) {
      switch (t.op) {
        case "=": return a === b; case "!=": return a !== b; case ">": return a > b; case ">=": return a >= b; case "<": return a < b; case "<=": return a <= b;
        case "~": return asText(v).toLowerCase().includes(t.value.toLowerCase());
      }
    }
    const x = asText(v).toLowerCase(), y = t.value.toLowerCase();
    return t.op === "=" ? x === y : t.op === "!=" ? x !== y : t.op === "~" ? x.includes(y) : false;
  });
}
export const shown = (key: string, v: Json): string => (v === null ? "" : key === "at" && typeof v === "number" ? atText(v) : asText(v));
export function valueTone(key: string, v: Json): "bad" | "warn" | undefined {
  const n = asNumber(v as Json);
  if ((key === "http.status" && (n ?? 0) >= 500) || ((key === "status" || key === "job.status") && v === "failed") || key.startsWith("exception")) return "bad";
  if ((key === "http.status" && (n ?? 0) >= 400) || (key === "db.n_plus_one" && (n ?? 0) > 0) || (key === "duration_ms" && (n ?? 0) >= 1000)) return "warn";
  return undefined;
}
export const failed = (f: CanonicalFields): boolean => (asNumber(f["http.status"] ?? null) ?? 0) >= 500 || f.status === "failed" || f["job.status"] === "failed";
export const isAppField = (k: string): boolean => k.startsWith("app.");
export const toLogfmt = (f: CanonicalFields): string => Object.entries(f).filter(([, v]) => v !== null).map(([k, v]) => `${k}=${logfmtValue(v)}`).join(" ");
export const toJsonLines = (lines: CanonicalFields[]): string => lines.map((f) => JSON.stringify(f)).join("\n");
export function fieldsSeen(lines: CanonicalFields[]): { key: string; share: number }[] {
  const order: string[] = [];
  const counts = new Map<string, number>();
  for (const f of lines) for (const [k, v] of Object.entries(f)) {
    if (v === null) continue;
    if (!counts.has(k)) order.push(k);
    counts.set(k, (counts.get(k) ?? 0) + 1);
  }
  return order.map((key) => ({ key, share: lines.length ? Math.round((100 * counts.get(key)!) / lines.length) : 0 }));
}
// The table's columns after a box in the picker is ticked or cleared: a tick puts the chosen ones in
// the order the lines use them and drops those no shown line uses; a clear just removes.
export function pickColumn(chosen: string[], seen: string[], key: string, on: boolean): string[] {
  if (!on) return chosen.filter((c) => c !== key);
  const want = new Set([...chosen, key]);
  return seen.filter((k) => want.has(k));
}
export type LineTarget = { request: string } | { execution: string } | undefined;
export function lineTarget(f: CanonicalFields): LineTarget {
  const id = f.id;
  if (typeof id === "number") return { request: String(id) };
  if (typeof id === "string" && /^\d+$/.test(id)) return { request: id };
  if (typeof id === "string" && id !== "") return { execution: id };
  return undefined;
}
export function lineTitle(f: CanonicalFields): string {
  if (f["http.route"]) return `${f["http.method"] ?? ""} ${f["http.route"]}`.trim();
  for (const k of ["name", "job.name", "command", "kind"]) if (typeof f[k] === "string" && f[k]) return f[k] as string;
  return "line";
}
