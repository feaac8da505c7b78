import { describe, expect, it } from "vitest";
import { failureLine, onceStatus, processesHint, startsOf, took, type Proc } from "./processes";

const now = 1_800_000_000_000;
const run = (more: Partial<Proc>): Proc => ({ id: "p", name: "migrate", once: true, ...more });

describe("a run-once command's status", () => {
  it.each<[Partial<Proc>, string]>([
    [{}, "Not run yet"],
    [{ state: "running" }, "Running"],
    [{ state: "running", startedMs: now - 4_200 }, "Running for 4.2 s"],
    [{ lastRun: { outcome: "done", endedMs: now - 120_000, tookMs: 1800 } }, "Done 2 min ago, took 1.8 s"],
    [{ lastRun: { outcome: "stopped", endedMs: now - 3 * 3_600_000, tookMs: 134 * 60_000 } }, "Stopped 3 h ago, after 2 h 14 min"],
    [{ lastRun: { outcome: "failed", endedMs: now - 5_000, tookMs: 10, code: 2 } }, "Failed just now: exit status 2"],
    [{ lastRun: { outcome: "failed", endedMs: now - 30 * 3_600_000, tookMs: 10 } }, "Failed yesterday: it was killed"],
  ])("%j", (more, want) => expect(onceStatus(run(more), now)).toBe(want));

  it("shows the last line that says something, only for a failure", () => {
    expect(failureLine({ outcome: "failed", endedMs: 0, tookMs: 0, code: 1, message: "Migrating\n  SQLSTATE[HY000] no such table  \n\n" })).toBe("SQLSTATE[HY000] no such table");
    expect(failureLine({ outcome: "done", endedMs: 0, tookMs: 0, message: "ok" })).toBeUndefined();
    expect(took(3 * 86_400_000)).toBe("3 days");
  });
});

describe("kept processes and the page head", () => {
  it("reads when a process starts and what is first on the PATH", () => {
    expect([startsOf(run({ keepRunning: true })), startsOf(run({ startOnVisit: true })), startsOf(run({}))]).toEqual(["wyvel", "visit", "manual"]);
    const site = { id: "shop", domain: "shop.test", displayPath: "~/Code/shop", runtime: { name: "PHP", version: "8.4" } };
    expect(processesHint({ ...site, node: "22" })).toBe("Run in ~/Code/shop with PHP 8.4 and Node 22 first on the PATH.");
    expect(processesHint({ ...site, runtime: { name: "Node", version: "system" } })).toBe("Run in ~/Code/shop.");
  });
});
