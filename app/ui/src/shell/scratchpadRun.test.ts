import { describe, expect, it } from "vitest";
import { addRunEvents, applyBatch, applyLast, type RunReplay } from "./scratchpadRun";

const out = (stream: string, text: string) => ({ type: "output", stream, text });

describe("a scratchpad's run", () => {
  it("joins output of one stream and keeps others apart", () => {
    expect(addRunEvents([out("stdout", "a")], [out("stdout", "b"), out("stderr", "c"), { type: "dump" }, out("stderr", "d")])).toEqual([
      out("stdout", "ab"), out("stderr", "c"), { type: "dump" }, out("stderr", "d"),
    ]);
  });
  it("ignores an old or repeated batch and starts a newer run fresh", () => {
    const shown: RunReplay = { run: 4, seq: 3, status: "running", startedMs: 0, durationMs: 0, events: [out("stdout", "x")] };
    expect(applyBatch(shown, { run: 4, seq: 3, events: [out("stdout", "again")] })).toBe(shown);
    expect(applyBatch(shown, { run: 3, seq: 9, events: [] })).toBe(shown);
    expect(applyBatch(shown, { run: 4, seq: 4, events: [out("stdout", "y")] })?.events).toEqual([out("stdout", "xy")]);
    expect(applyBatch(shown, { run: 5, seq: 1, events: [out("stdout", "new")] }, 7)).toEqual({ run: 5, seq: 1, status: "running", startedMs: 7, durationMs: 0, events: [out("stdout", "new")] });
    expect(applyLast(shown, { run: 4, status: "done", durationMs: 12 })).toMatchObject({ status: "done", durationMs: 12, events: shown.events });
    expect(applyLast(shown, { run: 6, status: "running", durationMs: 0 })).toMatchObject({ run: 6, seq: 0, events: [] });
  });
});
