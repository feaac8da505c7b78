import { describe, expect, it } from "vitest";
import { agoWords, caughtLine, type DumpRow } from "./overviewData";

const dump = (more: Partial<DumpRow>): DumpRow => ({ id: 1, atMs: 0, kind: "dump", values: ["array:2 [\n  0 => 1\n]"], ...more });

describe("just caught", () => {
  it.each<[Partial<DumpRow>, string, string]>([
    [{ file: "app/Http/Cart.php", line: 42 }, "dump() array:2 [", "app/Http/Cart.php:42"],
    [{ kind: "dd", request: "GET /cart" }, "dd() array:2 [", "GET /cart"],
    [{ kind: "query", slow: true, meta: "212 ms", query: { sql: "select *\nfrom carts" } }, "Slow query, 212 ms", "select *"],
    [{ kind: "query", slow: true }, "Slow query", "array:2 ["],
    [{ kind: "log", slow: true, values: ["took long\nmore"] }, "Log: took long", ""],
  ])("%j", (more, title, detail) => expect(caughtLine(dump(more))).toEqual({ title, detail }));

  it("says how long ago", () => {
    const now = 1_800_000_000_000;
    expect([agoWords(now - 5_000, now), agoWords(now - 180_000, now), agoWords(now - 90_000_000, now)]).toEqual(["now", "3 min ago", "Yesterday"]);
  });
});
