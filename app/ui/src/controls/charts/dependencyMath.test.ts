import { describe, expect, it } from "vitest";
import { CX, CY, edgeWidth, mayPulse, nodeName, placeNodes, shareOf, type DependencyNode } from "./dependencyMath";

const node = (key: string, kind: DependencyNode["kind"], calls = 10, more: Partial<DependencyNode> = {}): DependencyNode =>
  ({ key, kind, label: key, calls, failures: 0, totalMs: calls * 10, ...more });

describe("the dependency map", () => {
  it("puts a lone outgoing node at 0° and browsers on the left, spread around the middle", () => {
    const [b1, b2, host] = placeNodes([node("b1", "browser"), node("b2", "browser"), node("api", "outgoing")]);
    expect([host.x, host.y]).toEqual([CX + 370, CY]);
    expect([b1.x, b1.y, b2.y]).toEqual([110, CY - 60, CY + 60]);
    expect(b1.incoming && !host.incoming).toBe(true);
  });

  it("orders the arc by kind, then by calls, from −95° to 135°", () => {
    const placed = placeNodes([node("mail", "mail"), node("db-small", "database", 1), node("q", "queue"), node("db-big", "database", 50)]);
    expect(placed.map((p) => p.key)).toEqual(["q", "db-big", "db-small", "mail"]);
    const deg = (p: { x: number; y: number }) => Math.round((Math.atan2((p.y - CY) / 200, (p.x - CX) / 370) * 180) / Math.PI);
    expect(placed.map(deg)).toEqual([-95, -18, 58, 135]);
  });

  it.each([[100, 100, 7], [25, 100, 3.5], [1, 100, 1.5], [0, 0, 1.5]])("an edge of %i calls of %i is %f thick", (calls, most, want) => {
    expect(edgeWidth(calls, most)).toBe(want);
  });

  it("shares time against the site's own total, else its dependencies'", () => {
    const db = node("db", "database", 10, { totalMs: 300 });
    const all = [db, node("api", "outgoing", 10, { totalMs: 100 }), node("b", "browser", 10, { totalMs: 9999 })];
    expect(shareOf(db, all, 1000)).toBe(30);
    expect(shareOf(db, all)).toBe(75);
    expect(shareOf(all[2], all, 1000)).toBeUndefined();
    expect(nodeName({ ...db, failures: 2 }, all, 1000)).toBe("db, Database, 10 calls, 30% of time, 2 failed");
  });

  it("starts at most 4 dots per edge a second and counts the rest", () => {
    const started: number[] = [];
    const allowed = Array.from({ length: 10 }, (_, i) => mayPulse(started, 1000 + i * 50)).filter(Boolean).length;
    expect(allowed).toBe(4);
    expect(mayPulse(started, 2100)).toBe(true);
  });
});
