import { describe, expect, it, vi } from "vitest";
import type { SiteTasks, Task } from "./taskModel";
import { applyTaskChanges, changedMessage, deleteWithUndo, setTaskDone, type BulkChange } from "./taskChanges";
import { archivedOf, archivedSignature, arrivalGate, carryMoments, followPlace, markRestoring, taskMoments, type TasksRead } from "./taskReads";
import { task } from "./testing";

const list = (tasks: Partial<Task>[], more: Partial<SiteTasks> = {}): SiteTasks => ({
  site: "shop", agents: true, archivedCount: 0, ...more,
  tasks: tasks.map((t) => {
    const { list: _list, domain: _domain, ...listed } = task(t);
    return listed;
  }),
});
const settle = () => new Promise((r) => setTimeout(r, 0));

// A read that answers when the test says so.
function daemon() {
  const waiting: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  return {
    read: () => new Promise((resolve, reject) => waiting.push({ resolve, reject })),
    answer: async (i: number, v: unknown) => (waiting[i].resolve(v), settle()),
    refuse: async (i: number) => (waiting[i].reject(new Error("No such site.")), settle()),
    count: () => waiting.length,
  };
}
function follow(d: ReturnType<typeof daemon>, o: { site?: string; allow?: () => boolean; now?: () => number } = {}) {
  const shown: TasksRead[] = [];
  const r = followPlace({ read: d.read, site: "site" in o ? o.site : "shop", nameOf: (l) => `${l}.test`, allow: o.allow ?? (() => true), show: (v) => shown.push(v), now: o.now });
  return { ...r, shown, last: () => shown[shown.length - 1] };
}

describe("reading a place", () => {
  it("keeps only the latest read's answer", async () => {
    const d = daemon();
    const f = follow(d);
    f.reload();
    await d.answer(1, list([{ id: "1", title: "new" }]));
    await d.answer(0, list([{ id: "1", title: "old" }]));
    expect(f.shown.map((s) => s.tasks.map((t) => t.title))).toEqual([["new"]]);
  });

  it("moves nothing on the first read, then names what arrived, and keeps unchanged tasks' objects", async () => {
    const d = daemon();
    const f = follow(d, { now: () => 5_000 });
    await d.answer(0, list([{ id: "1" }, { id: "2" }]));
    expect(f.last().moments).toEqual({});
    const [one, two] = f.last().tasks;
    expect(one).toMatchObject({ list: "shop", domain: "shop.test" });
    f.reload();
    await d.answer(1, list([{ id: "1" }, { id: "2", title: "Renamed" }, { id: "3" }]));
    expect(f.last().moments).toEqual({ "shop/3": { kind: "arrive", at: 5_000 } });
    expect(f.last().tasks[0]).toBe(one);
    expect(f.last().tasks[1]).not.toBe(two);
  });

  it.each<[string, string | undefined, SiteTasks[]]>([
    ["a site place counts as its own empty list", "shop", [{ site: "shop", agents: false, tasks: [], archivedCount: 0 }]],
    ["Work counts as no lists", undefined, []],
  ])("when the first read fails, %s", async (_, site, lists) => {
    const d = daemon();
    const f = follow(d, { site });
    await d.refuse(0);
    expect(f.last().lists).toEqual(lists);
  });

  it("keeps what is shown when a later read fails, and reads nothing once stopped", async () => {
    const d = daemon();
    const f = follow(d);
    await d.answer(0, list([{ id: "1" }]));
    f.reload();
    await d.refuse(1);
    expect(f.shown).toHaveLength(1);
    f.reload();
    f.stop();
    await d.answer(2, list([]));
    f.reload();
    expect([f.shown.length, d.count()]).toEqual([1, 3]);
  });
});

describe("what moved between two reads", () => {
  const before = (tasks: Partial<Task>[]) => new Map(tasks.map((t) => [`shop/${t.id}`, task(t)]));

  it("lets four of five new tasks rise and shows the fifth in place", () => {
    let t = 0;
    const gate = arrivalGate(4, 1000, () => false, () => t);
    const fresh = ["1", "2", "3", "4", "5"].map((id) => task({ id }));
    expect(Object.keys(taskMoments(before([]), fresh, gate, 0))).toEqual(["shop/1", "shop/2", "shop/3", "shop/4"]);
    t = 999;
    expect(gate()).toBe(false);
    t = 1000;
    expect(gate()).toBe(true);
    expect(arrivalGate(4, 1000, () => true)()).toBe(true);
  });

  it.each<[string, Partial<Task>[], Partial<Task>, number | undefined, string | undefined]>([
    ["restored by Undo within 10 s", [], { id: "7" }, 9_000, "undo"],
    ["restored later", [], { id: "7" }, 10_000, "arrive"],
    ["restored by another client", [], { id: "7" }, undefined, "arrive"],
    ["put back to another status by Undo", [{ id: "7", status: "done" }], { id: "7", status: "todo" }, 100, "undo"],
    ["sent to Review by an agent", [{ id: "7", status: "doing" }], { id: "7", status: "review", review: { by: "claude", summary: "", atMs: 1 } }, undefined, "agent"],
    ["moved to Review by the user", [{ id: "7", status: "doing" }], { id: "7", status: "review", review: { by: "you", summary: "", atMs: 1 } }, undefined, undefined],
    ["unchanged", [{ id: "7" }], { id: "7" }, undefined, undefined],
  ])("a task %s", (_, was, now, undoneAgo, kind) => {
    if (undoneAgo !== undefined) markRestoring(["shop/7"], 50_000 - undoneAgo);
    expect(taskMoments(before(was), [task(now)], () => true, 50_000)["shop/7"]?.kind).toBe(kind);
    expect(taskMoments(before([]), [task({ id: "7" })], () => true, 50_000)["shop/7"]?.kind).toBe("arrive");
  });

  it("carries moments still playing into the next read", () => {
    const playing = { "shop/1": { kind: "agent" as const, at: 0 }, "shop/2": { kind: "arrive" as const, at: 0 }, "shop/3": { kind: "undo" as const, at: 0 } };
    expect(carryMoments(playing, { "shop/3": { kind: "arrive", at: 1_100 } }, 1_100)).toEqual({ "shop/1": { kind: "agent", at: 0 }, "shop/3": { kind: "arrive", at: 1_100 } });
  });

  it("reads archived tasks again only when the lists holding them change", () => {
    const lists = [list([], { site: "@general", archivedCount: 0 }), list([], { archivedCount: 3 }), list([], { site: "blog", archivedCount: 1 })];
    expect(archivedSignature(lists)).toBe("shop:3,blog:1");
    const answer = [list([{ id: "1", archivedMs: 5, status: "done" }, { id: "2" }]), list([{ id: "9", archivedMs: 5 }], { site: "other" })];
    expect(archivedOf(answer, ["shop", "blog"], (l) => `${l}.test`).map((t) => `${t.list}/${t.id}`)).toEqual(["shop/1"]);
  });
});

function client(o: { fail?: boolean; slowMs?: number; now?: { t: number } } = {}) {
  const c = {
    bulkTasks: vi.fn(async (_changes: unknown[]) => {
      if (o.now && o.slowMs) o.now.t += o.slowMs;
      if (o.fail) throw new Error("shop.test has no task 9.");
      return [];
    }),
    restoreTasks: vi.fn(async (_refs: unknown[]): Promise<unknown> => { throw new Error("Task 3 isn't deleted."); }),
    updateTask: vi.fn(async (_s: string, _i: string, _p: Record<string, unknown>): Promise<unknown> => {
      if (o.fail) throw new Error("No such task.");
      return {};
    }),
    reportNotice: vi.fn(),
    reportError: vi.fn(),
  };
  const undo = () => c.reportNotice.mock.calls.at(-1)?.[1] as { label: string; stayMs: number; riseMs: number; run: () => void } | undefined;
  return { c, undo };
}

describe("changes and Undo", () => {
  const claimed = { ...task({ id: "4", status: "doing", priority: "low", claimedBy: "claude", claimedUntilMs: Date.now() + 60_000 }) };

  it.each<[string, BulkChange[], string]>([
    ["one done", [{ site: "shop", id: "1", status: "done" }], "Marked done"],
    ["three done", [1, 2, 3].map((i) => ({ site: "shop", id: `${i}`, status: "done" as const })), "Marked 3 tasks done"],
    ["one to review", [{ site: "shop", id: "1", status: "review" }], "Moved to Review"],
    ["two in progress", [{ site: "shop", id: "1", status: "doing" }, { site: "@general", id: "1", status: "doing" }], "Moved 2 tasks to In progress"],
    ["one high", [{ site: "shop", id: "1", priority: "high" }], "Set priority to High"],
    ["two low", [{ site: "shop", id: "1", priority: "low" }, { site: "shop", id: "2", priority: "low" }], "Set 2 tasks to Low priority"],
    ["status and priority", [{ site: "shop", id: "1", status: "done", priority: "low" }], "Changed the task"],
    ["mixed statuses", [{ site: "shop", id: "1", status: "done" }, { site: "shop", id: "2", status: "todo" }], "Changed 2 tasks"],
  ])("%s", (_, changes, message) => expect(changedMessage(changes)).toBe(message));

  it("changes tasks in one request and Undo sends back what they were", async () => {
    const { c, undo } = client();
    expect(await applyTaskChanges(c, [claimed, task({ id: "5", status: "review" })], { status: "done" })).toBe(true);
    expect(c.bulkTasks.mock.calls[0][0]).toEqual([{ site: "shop", id: "4", status: "done" }, { site: "shop", id: "5", status: "done" }]);
    expect(c.reportNotice.mock.calls[0][0]).toBe("Marked 2 tasks done");
    expect(undo()).toMatchObject({ label: "Undo", stayMs: 10_000, riseMs: 220 });
    undo()!.run();
    expect(c.bulkTasks.mock.calls[1][0]).toEqual([{ site: "shop", id: "4", status: "todo" }, { site: "shop", id: "5", status: "review" }]);
    await applyTaskChanges(c, [claimed], { priority: "high" });
    undo()!.run();
    expect(c.bulkTasks.mock.calls.at(-1)![0]).toEqual([{ site: "shop", id: "4", priority: "low" }]);
  });

  it("offers nothing when the daemon refuses or there is nothing to change", async () => {
    const { c } = client({ fail: true });
    expect(await applyTaskChanges(c, [claimed], { status: "done" })).toBe(false);
    expect(await applyTaskChanges(c, [], { status: "done" })).toBe(false);
    expect(await setTaskDone(c, claimed, true)).toBe(false);
    expect(c.reportNotice).not.toHaveBeenCalled();
  });

  it.each<[string, number, number | undefined]>([
    ["a quick delete keeps the rest of the daemon's window", 1_000, 8_500],
    ["a delete that took 9.6 s has no Undo", 9_600, undefined],
  ])("%s", async (_, took, stay) => {
    const now = { t: 0 };
    const { c } = client({ slowMs: took, now });
    expect(await deleteWithUndo(c, [{ list: "shop", id: "3", title: "Third" }], () => now.t)).toBe(true);
    expect(c.bulkTasks.mock.calls[0][0]).toEqual([{ site: "shop", id: "3", delete: true }]);
    const [message, action] = c.reportNotice.mock.calls[0];
    expect([message, action?.stayMs]).toEqual(["Deleted “Third”", stay]);
  });

  it("Undo of a delete restores in one request and shows the daemon's refusal", async () => {
    const { c, undo } = client();
    await applyTaskChanges(c, [task({ id: "3" }), task({ id: "1", list: "@general" })], { delete: true });
    expect(c.reportNotice.mock.calls[0][0]).toBe("Deleted 2 tasks");
    undo()!.run();
    expect(c.restoreTasks.mock.calls[0][0]).toEqual([{ site: "shop", id: "3" }, { site: "@general", id: "1" }]);
    await settle();
    expect(c.reportError).toHaveBeenCalledWith("Task 3 isn't deleted.");
  });

  it("ticking a task done offers Undo to what it was; opening it again offers none", async () => {
    const { c, undo } = client();
    expect(await setTaskDone(c, claimed, true)).toBe(true);
    expect(c.updateTask.mock.calls[0]).toEqual(["shop", "4", { done: true }]);
    expect(c.reportNotice.mock.calls[0][0]).toBe("Marked done");
    undo()!.run();
    expect(c.bulkTasks.mock.calls[0][0]).toEqual([{ site: "shop", id: "4", status: "todo" }]);
    await setTaskDone(c, task({ status: "done", done: true }), false);
    expect(c.reportNotice).toHaveBeenCalledTimes(1);
  });
});
