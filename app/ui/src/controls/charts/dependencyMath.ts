// Where the map of what a site talks to puts its boxes, how thick each edge is, and which live
// calls may start a moving dot.
export type NodeKind = "browser" | "database" | "cache" | "outgoing" | "queue" | "mail";
export interface DependencyNode { key: string; kind: NodeKind; label: string; calls: number; failures: number; totalMs: number }
export interface Placed extends DependencyNode { x: number; y: number; incoming: boolean }

export const PW = 1000;
export const PH = 520;
export const CX = 500;
export const CY = 260;
export const MAP_MIN_WIDTH = 440;
export const PULSES_PER_SECOND = 4;
export const MAX_PULSES = 60;
export const KIND_WORD: Record<NodeKind, string> = { browser: "Browser", database: "Database", cache: "Cache", outgoing: "Outgoing", queue: "Queue", mail: "Mail" };
const ORDER: NodeKind[] = ["queue", "database", "cache", "outgoing", "mail"];

export function placeNodes(nodes: DependencyNode[]): Placed[] {
  const browsers = nodes.filter((n) => n.kind === "browser");
  const others = nodes.filter((n) => n.kind !== "browser")
    .sort((a, b) => ORDER.indexOf(a.kind) - ORDER.indexOf(b.kind) || b.calls - a.calls);
  const out: Placed[] = browsers.map((n, i) => ({ ...n, x: 110, y: CY + (i - (browsers.length - 1) / 2) * 120, incoming: true }));
  others.forEach((n, i) => {
    const deg = others.length === 1 ? 0 : -95 + (230 * i) / (others.length - 1);
    const r = (deg * Math.PI) / 180;
    out.push({ ...n, x: CX + 370 * Math.cos(r), y: CY + 200 * Math.sin(r), incoming: false });
  });
  return out;
}

export function edgeWidth(calls: number, most: number): number {
  if (most <= 0) return 1.5;
  return Math.max(1.5, Math.round(Math.sqrt(calls / most) * 7 * 2) / 2);
}

// A non-browser node's share of the site's own time, or of its dependencies' time when that's unknown.
export function shareOf(node: DependencyNode, nodes: DependencyNode[], siteMs?: number): number | undefined {
  if (node.kind === "browser") return undefined;
  const whole = siteMs && siteMs > 0 ? siteMs : nodes.filter((n) => n.kind !== "browser").reduce((a, n) => a + n.totalMs, 0);
  return whole > 0 ? Math.round((node.totalMs / whole) * 100) : undefined;
}

// At most PULSES_PER_SECOND dots start per edge per second; the rest are only counted.
export function mayPulse(started: number[], now: number): boolean {
  while (started.length && now - started[0] >= 1000) started.shift();
  if (started.length >= PULSES_PER_SECOND) return false;
  started.push(now);
  return true;
}

export function nodeName(n: DependencyNode, nodes: DependencyNode[], siteMs?: number): string {
  const share = shareOf(n, nodes, siteMs);
  const calls = n.kind === "browser" ? `${n.calls} ${n.calls === 1 ? "request" : "requests"}` : `${n.calls} ${n.calls === 1 ? "call" : "calls"}`;
  return [n.label, KIND_WORD[n.kind], calls, share !== undefined ? `${share}% of time` : "", n.failures ? `${n.failures} failed` : ""].filter(Boolean).join(", ");
}
