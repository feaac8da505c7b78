import { describe, expect, it } from "vitest";
import { completable, historyWhen, ms, queryTotal, runParts, scratchNote, type ScratchpadInfo } from "./scratchpads";

const NOW = new Date(2026, 5, 10, 15, 0).getTime();
const pad = (over: Partial<ScratchpadInfo>): ScratchpadInfo => ({ id: "p", site: "shop", title: "t", code: "", createdMs: 0, updatedMs: 0, running: false, ...over });
const run = (status: string, extra = {}) => ({ run: 1, status, startedMs: NOW - 5000, durationMs: 1234, ...extra });

describe("scratchpad times and notes", () => {
  it.each([[46, "46 ms"], [1234, "1.2 s"], [9999, "9.9 s"], [61_000, "1 min"], [3_600_000, "1 h"]])("%d ms reads %s", (n, text) => expect(ms(n)).toBe(text));

  it.each([
    [pad({ running: true }), "Running"],
    [pad({}), "Not run yet"],
    [pad({ last: run("failed", { message: "Class not found" }) }), "Failed: Class not found"],
    [pad({ last: run("failed") }), "Failed"],
    [pad({ last: run("stopped") }), "Stopped after 1.2 s"],
    [pad({ last: run("timedOut", { durationMs: 30_000 }) }), "Timed out after 30 s"],
    [pad({ last: run("done") }), "Ran just now"],
    [pad({ last: run("done", { startedMs: NOW - 5 * 60_000 }) }), "Ran 5 min ago"],
    [pad({ last: run("done", { startedMs: NOW - 30 * 3_600_000 }) }), "Ran yesterday"],
  ])("%# reads %s", (p, note) => expect(scratchNote(p, NOW)).toBe(note));

  it("writes a history run's start by day", () => {
    expect(historyWhen(NOW - 60_000, NOW)).toBe("14:59");
    expect(historyWhen(NOW - 20 * 3_600_000, NOW)).toBe("Yesterday 19:00");
    expect(historyWhen(NOW - 4 * 86_400_000, NOW)).toBe("4 days ago");
  });
});

describe("a run's events", () => {
  it("tells a boot failure, queries and their total apart", () => {
    const p = runParts([
      { type: "boot" },
      { type: "dump", id: 1, kind: "query", meta: "1.25 ms", values: [] },
      { type: "dump", id: 2, kind: "query", meta: "2 ms · mysql", values: [] },
      { type: "dump", id: 3, kind: "dump", values: ["1"] },
      { type: "error", class: "RuntimeException", message: "no", file: "app/Boot.php", line: 3 },
    ]);
    expect(p.booting).toBe(true);
    expect(p.queries).toHaveLength(2);
    expect(p.dumps).toHaveLength(1);
    expect(queryTotal(p.queries as { meta?: string }[])).toBe(3.3);
  });
  it("completes only plain names", () => expect(completable(["User", "App\\Models\\User", "$user", "Str::of", "a b"])).toEqual(["User", "$user", "Str::of"]));
});
