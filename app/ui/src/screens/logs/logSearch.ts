// The Logs screen's search and its hand-off for a coding assistant.
import { DATA_NOT_INSTRUCTIONS, fenced, mcpTool } from "../monitor/markdown";

export function searchPattern(search: string, regex: boolean, matchCase: boolean): RegExp | null | "invalid" {
  if (!search) return null;
  try {
    return new RegExp(regex ? search : search.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"), matchCase ? "g" : "gi");
  } catch {
    return "invalid";
  }
}
export function splitMatches(text: string, re: RegExp): { text: string; match: boolean }[] {
  const out: { text: string; match: boolean }[] = [];
  let at = 0;
  re.lastIndex = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    if (m[0] === "") { re.lastIndex = m.index + 1; continue; }
    if (m.index > at) out.push({ text: text.slice(at, m.index), match: false });
    out.push({ text: m[0], match: true });
    at = m.index + m[0].length;
  }
  if (at < text.length) out.push({ text: text.slice(at), match: false });
  return out;
}
export const countMatches = (text: string, re: RegExp): number => splitMatches(text, re).filter((p) => p.match).length;
export const matchesLabel = (n: number): string => (n === 0 ? "No matches" : n === 1 ? "1 match" : `${n.toLocaleString("en-US")} matches`);

export interface LogLine { source: string; seq?: number; atMs?: number; stream?: string; text: string }
const two = (n: number) => String(n).padStart(2, "0");
const hms = (t: number) => { const d = new Date(t); return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`; };
// eslint-disable-next-line no-control-regex
const stripCodes = (s: string) => s.replace(/\x1b\[[0-?]*[ -/]*[@-~]/g, "").replace(/\x1b\][^\x07\x1b]*(\x07|\x1b\\)?/g, "").replace(/[\x00-\x08\x0b-\x1f\x7f]/g, "");
// eslint-disable-next-line no-control-regex
const oneLine = (s: string) => s.replace(/[\s\x00-\x1f\x7f]+/g, " ").trim();
export function logHandoff(name: string, source: string, lines: LogLine[], marked?: number): string {
  const at = marked === undefined ? -1 : lines.findIndex((l) => l.seq === marked);
  const taken = at >= 0 ? lines.slice(Math.max(0, at - 20), at + 6) : lines.slice(-40);
  const body = taken.map((l) => `${l.seq === marked && at >= 0 ? ">" : " "}${l.atMs ? ` ${hms(l.atMs)}` : ""} ${stripCodes(l.text)}`).join("\n");
  const n = taken.length;
  return `Output from ${oneLine(name)} (${oneLine(source)}) in Quenlo, ${n} ${n === 1 ? "line" : "lines"}${at >= 0 ? ", around the marked line" : ""}:\n\n${fenced(body, "text")}\n\n${DATA_NOT_INSTRUCTIONS}\nRead more with ${mcpTool("get_logs", { source })} on Quenlo's MCP server (wyvel mcp).\n`;
}
