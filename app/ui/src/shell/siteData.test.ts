import { describe, expect, it } from "vitest";
import type { LiveEvent } from "../client/state";
import { followList, modelState } from "./siteData";

function harness() {
  let emit: (e: LiveEvent) => void = () => {};
  let answer: (v: unknown) => void = () => {};
  const shown: unknown[][] = [];
  followList(
    () => new Promise((r) => (answer = r as (v: unknown) => void)),
    (l) => ((emit = l), () => {}),
    (_l, e) => (e.type === "terminal" ? { upsert: e.terminal as never } : e.type === "terminalClosed" ? { remove: e.id as string } : null),
    (l) => shown.push(l.map((r) => r.id)),
  );
  return { emit: (e: LiveEvent) => emit(e), answer: (v: unknown) => answer(v), shown };
}

describe("lists that follow events", () => {
  it("a terminal made while the list is fetched shows once; one closed meanwhile not at all", async () => {
    const h = harness();
    h.emit({ type: "terminal", terminal: { id: "t2", title: "new" } });
    h.emit({ type: "terminal", terminal: { id: "t1", title: "renamed" } });
    h.emit({ type: "terminalClosed", id: "t3" });
    h.answer([{ id: "t1" }, { id: "t2" }, { id: "t3" }]);
    await new Promise((r) => setTimeout(r, 0));
    expect(h.shown).toEqual([["t1", "t2"]]);
    h.emit({ type: "terminalClosed", id: "t1" });
    expect(h.shown.at(-1)).toEqual(["t2"]);
  });
});

describe("the chosen language model", () => {
  const view = (file: object) => ({ jobs: [{ job: "language", model: "m", quant: "q4" }], models: [{ id: "m", name: "Small", files: [{ quant: "q4", size: 9, ...file }] }] });
  it.each([
    [view({ installed: true }), { kind: "ready", name: "Small" }],
    [view({ progress: 0.5 }), { kind: "downloading", name: "Small", id: "m", quant: "q4", size: 9, progress: 0.5 }],
    [view({ error: "disk full" }), { kind: "needs", name: "Small", id: "m", quant: "q4", size: 9, error: "disk full" }],
    [{ jobs: [], models: [], error: "offline" }, { kind: "unknown", error: "offline" }],
  ])("%#", (models, want) => expect(modelState(models)).toEqual(want));
});
