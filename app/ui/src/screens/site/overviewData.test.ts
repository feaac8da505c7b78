import { describe, expect, it } from "vitest";
import { agoWords, caughtLine, caughtMail, overviewTasks, type DumpRow } from "./overviewData";
import { task } from "../tasks/testing";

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

describe("the Tasks card", () => {
  it("puts blocked tasks first, then review, then work in progress, each in list order; done ones leave", () => {
    const tasks = [
      task({ id: "1", order: 0 }),
      task({ id: "2", order: 1, status: "review" }),
      task({ id: "3", order: 2, status: "doing", blocked: { by: "claude", reason: "key", atMs: 1 } }),
      task({ id: "4", order: 3, status: "doing" }),
      task({ id: "5", order: 4, status: "done", done: true }),
      task({ id: "6", order: 5, status: "review" }),
    ];
    expect(overviewTasks(tasks).map((t) => t.id)).toEqual(["3", "2", "6", "4", "1"]);
  });
});

describe("caught mail", () => {
  it.each<[object, { title: string; detail: string; atMs: number }]>([
    [{ id: "a", subject: "Your order", to: "ann@shop.test", receivedAt: "2027-09-03T10:00:00Z" }, { title: "Your order", detail: "To ann@shop.test", atMs: Date.UTC(2027, 8, 3, 10) }],
    [{ id: "b", subject: "", to: ["ann@shop.test", "bo@shop.test"], receivedAt: "soon" }, { title: "(no subject)", detail: "To ann@shop.test, bo@shop.test", atMs: 0 }],
  ])("%j", (mail, line) => expect(caughtMail(mail as Parameters<typeof caughtMail>[0])).toEqual(line));
});
