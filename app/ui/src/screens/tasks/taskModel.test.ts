import { waitsText } from "./taskModel";
import { latestText } from "./taskActivity";
import { afterEach, describe, expect, it, vi } from "vitest";
import { activitySentence, type TaskEntry } from "./taskActivity";
import {
  doneText, filterTasks, GENERAL, listName, parseQuickAdd, placed, readPrefs, reviewerOf, stepOf, stepsOf, undoStatus, waitsFor, waitsOnYou, workingAgent, writePrefs,
  type Task, type TaskFilter,
} from "./taskModel";
import { task } from "./testing";

const NOW = new Date(2027, 8, 3, 15, 0).getTime();

describe("steps", () => {
  it.each<[string, { text: string; done: boolean } | undefined]>([
    ["2) [x] Ship it", { text: "Ship it", done: true }],
    ["- [ ] Write the test", { text: "Write the test", done: false }],
    ["  * [X] Indented", { text: "Indented", done: true }],
    ["-  [ ] Two spaces before the box", { text: "Two spaces before the box", done: false }],
    ["+ [x]no space after the box", { text: "no space after the box", done: true }],
    ["- [ ]    ", undefined],
    ["-[ ] No space after the marker", undefined],
    ["1234567890. [ ] Ten digits", undefined],
    ["[ ] No marker", undefined],
    ["- [y] Other box", undefined],
    ["- [x] Windows line\r", { text: "Windows line", done: true }],
  ])("%j", (line, step) => expect(stepOf(line)).toEqual(step));

  it("counts steps over the description's lines", () => {
    expect(stepsOf("Intro\n- [x] one\n- [ ] two\n3. [X] three\n- not a step")).toEqual({ total: 3, done: 2 });
  });
});

describe("quick add", () => {
  it.each<[string, string, string[], string]>([
    ["Retry payouts #payouts !high", "Retry payouts", ["payouts"], "high"],
    ["#Cart fix  the   cart #cart", "fix the cart", ["cart"], "normal"],
    ["Ship !low it !high", "Ship it", [], "high"],
    ["Fix C# build", "Fix C# build", [], "normal"],
    ["Look at #urgent! now", "Look at #urgent! now", [], "normal"],
    ["#a/b #x_y-z title", "title", ["a/b", "x_y-z"], "normal"],
    ["# lone hash", "# lone hash", [], "normal"],
    ["  !HIGH  ", "", [], "high"],
  ])("%j", (text, title, tags, priority) => expect(parseQuickAdd(text)).toEqual({ title, tags, priority }));
});

describe("the toolbar's filter", () => {
  const tasks = [
    task({ id: "1", title: "PDF export breaks in Safari", tags: ["pdf"] }),
    task({ id: "2", title: "PDF export", notes: "Only on safari", tags: ["pdfs"] }),
    task({ id: "3", title: "Fix C# build", list: GENERAL, priority: "high" }),
    task({ id: "4", title: "Cart", tags: ["safari", "pdf"] }),
  ];
  const f = (more: Partial<TaskFilter>): TaskFilter => ({ text: "", site: "", priority: "", ...more });
  it.each<[Partial<TaskFilter>, string[]]>([
    [{}, ["1", "2", "3", "4"]],
    [{ text: "#pdf safari" }, ["1", "4"]],
    [{ text: "SAFARI" }, ["1", "2", "4"]],
    [{ text: "#" }, ["3"]],
    [{ text: "export  pdf" }, ["1", "2"]],
    [{ site: GENERAL }, ["3"]],
    [{ priority: "high" }, ["3"]],
    [{ text: "cart", site: "shop", priority: "normal" }, ["4"]],
  ])("%j", (filter, ids) => expect(filterTasks(tasks, f(filter)).map((t) => t.id)).toEqual(ids));
});

describe("moving among rows", () => {
  it.each<[string, string, "before" | "after", string[]]>([
    ["9", "13", "after", ["7", "11", "13", "9"]],
    ["13", "7", "before", ["13", "7", "9", "11"]],
    ["7", "9", "after", ["9", "7", "11", "13"]],
    ["9", "9", "after", ["7", "9", "11", "13"]],
    ["5", "9", "after", ["7", "9", "11", "13"]],
  ])("%s %s %s", (id, target, side, out) => expect(placed(["7", "9", "11", "13"], id, target, side)).toEqual(out));
});

describe("claims, blocks and reviews", () => {
  const soon = NOW + 60_000;
  it.each<[string, Partial<Task>, string, string | undefined]>([
    ["a claim that ran out", { status: "doing", claimedBy: "claude", claimedUntilMs: NOW - 1 }, "doing", undefined],
    ["a live claim", { status: "doing", claimedBy: "claude", claimedUntilMs: soon }, "todo", "claude"],
    ["a claim with no end", { status: "doing", claimedBy: "claude" }, "doing", "claude"],
    ["blocked", { status: "doing", claimedBy: "claude", blocked: { by: "claude", reason: "key", atMs: 1 } }, "todo", undefined],
    ["in review", { status: "review", claimedBy: "claude", claimedUntilMs: soon }, "review", undefined],
    ["to do", { status: "todo" }, "todo", undefined],
  ])("%s", (_, more, undo, agent) => {
    expect(undoStatus(task(more), NOW)).toBe(undo);
    expect(workingAgent(task(more), NOW)).toBe(agent);
  });

  it.each<[Partial<Task>, string, boolean]>([
    [{ status: "review" }, "An agent", true],
    [{ status: "review", review: { by: " You ", summary: "", atMs: 1 } }, "", true],
    [{ status: "review", review: { by: "codex", summary: "", atMs: 1 } }, "codex", true],
    [{ status: "todo", blocked: { by: "claude", reason: "", atMs: 1 } }, "An agent", true],
    [{ status: "done", done: true, blocked: { by: "claude", reason: "", atMs: 1 } }, "An agent", false],
  ])("review %j", (more, reviewer, waits) => {
    expect(reviewerOf(task(more))).toBe(reviewer);
    expect(waitsOnYou(task(more))).toBe(waits);
  });

  it("waits only for open tasks still in the list", () => {
    const list = [task({ id: "1" }), task({ id: "2", status: "done", done: true }), task({ id: "4", after: ["1", "2", "3"] })];
    expect(waitsFor(list[2], list).map((t) => t.id)).toEqual(["1"]);
    expect(waitsFor({ ...list[2], status: "done" }, list)).toEqual([]);
  });
});

describe("names", () => {
  it.each<[Partial<Task>, string]>([
    [{ doneBy: "claude", doneAtMs: new Date(2027, 8, 3, 9, 5).getTime() }, "Done by claude at 09:05"],
    [{ doneAtMs: new Date(2027, 8, 2, 23, 59).getTime() }, "Done by you yesterday"],
    [{ doneBy: "codex", doneAtMs: new Date(2027, 7, 30, 12).getTime() }, "Done by codex on Aug 30, 2027"],
    [{ doneBy: "claude" }, "Done by claude"],
  ])("%j", (more, text) => expect(doneText(task(more), NOW)).toBe(text));

  it("names lists by their site's domain", () => {
    const sites = [{ id: "shop", domain: "shop.test" }];
    expect([GENERAL, "shop", "gone"].map((l) => listName(l, sites))).toEqual(["General", "shop.test", "gone.test"]);
  });
});

describe("remembered view and filters", () => {
  const store = new Map<string, string>();
  afterEach(() => {
    store.clear();
    vi.unstubAllGlobals();
  });
  const stub = (refuse = false) =>
    vi.stubGlobal("localStorage", {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => {
        if (refuse) throw new Error("full");
        store.set(k, v);
      },
    });

  it.each<[string, unknown, object]>([
    ["a view that names no view", { view: "calendar", text: "cart", site: "shop", priority: "high" }, { view: "list", text: "cart", site: "shop", priority: "high" }],
    ["members of the wrong kind", { view: "board", text: 3, site: null, priority: "urgent" }, { view: "board", text: "", site: "", priority: "" }],
    ["not an object", [1, 2], { view: "list", text: "", site: "", priority: "" }],
    ["unreadable JSON", "{", { view: "list", text: "", site: "", priority: "" }],
  ])("%s", (_, stored, prefs) => {
    stub();
    store.set("wyvel:tasks:site:shop", typeof stored === "string" ? stored : JSON.stringify(stored));
    expect(readPrefs("site:shop")).toEqual(prefs);
  });

  it("writes under the place's key, and forgets when storage refuses or is missing", () => {
    stub();
    writePrefs("work", { view: "agents", text: "#pdf", site: "", priority: "low" });
    expect(JSON.parse(store.get("wyvel:tasks:work")!)).toEqual({ view: "agents", text: "#pdf", site: "", priority: "low" });
    expect(readPrefs("work").view).toBe("agents");
    stub(true);
    expect(() => writePrefs("work", { view: "board", text: "", site: "", priority: "" })).not.toThrow();
    vi.unstubAllGlobals();
    expect(readPrefs("work")).toEqual({ view: "list", text: "", site: "", priority: "" });
  });
});

describe("a task's activity in words", () => {
  it.each<[TaskEntry["kind"], string, string]>([
    ["added", "", " added this task"],
    ["step", "Coupons", " ticked “Coupons”"],
    ["status", "review", " set it to Review"],
    ["status", "later", " set it to later"],
    ["claim_ran_out", "", "’s claim ran out"],
  ])("%s %j", (kind, text, want) => expect(activitySentence({ kind, text })).toBe(want));
});

describe("what a task waits for, and an agent's latest activity", () => {
  const task = (id: string, title: string, status: Task["status"]) => ({ id, title, status, notes: "", done: status === "done", order: 0, createdMs: 0, priority: "normal", tags: [], addedBy: "you", updatedMs: 0 }) as Task;
  const list = [task("1", "Write the tests", "todo"), task("2", "Fix the cart", "done"), task("3", "Ship", "doing")];
  it.each([
    [["1"], "After “Write the tests”"],
    [["1", "3"], "After 2 other tasks"],
    [["2"], undefined],
    [["9"], undefined],
    [undefined, undefined],
  ])("after %j", (after, want) => expect(waitsText({ ...task("5", "Next", "todo"), after: after as string[] | undefined }, list)).toBe(want));
  it.each<[TaskEntry[], string | undefined]>([
    [[{ atMs: 1, by: "claude", kind: "claimed", text: "" }, { atMs: 3, by: "claude", kind: "step", text: "Coupons" }], "Ticked “Coupons”"],
    [[{ atMs: 5, by: "claude", kind: "status", text: "doing" }, { atMs: 4, by: "claude", kind: "note", text: "Half done" }], "Half done"],
    [[{ atMs: 60_000, by: "claude", kind: "claimed", text: "" }], "Claimed at 60000"],
    [[{ atMs: 1, by: "claude", kind: "released", text: "" }], undefined],
  ])("latest %#", (activity, want) => expect(latestText(activity, String)).toBe(want));
});
