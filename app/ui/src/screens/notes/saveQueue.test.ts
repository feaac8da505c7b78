import { afterEach, describe, expect, it, vi } from "vitest";
import { retrySave, saveStamp, takeWaiting } from "./saveQueue";

const fakeClient = (answers: ("ok" | "fail")[]) => {
  const sent: Record<string, unknown>[] = [];
  const errors: string[] = [];
  return {
    sent, errors,
    updateNote: (_id: string, patch: Record<string, unknown>) => {
      sent.push(patch);
      return answers.shift() === "ok" ? Promise.resolve({ id: "n", linksUpdated: 0 }) : Promise.reject(new Error("down"));
    },
    reportError: (m: string) => void errors.push(m),
    reportNotice: () => {},
  };
};

describe("note saves tried again", () => {
  afterEach(() => vi.useRealTimers());

  it("keeps the later of two changes to a field, and gives up after three tries naming the note", async () => {
    vi.useFakeTimers();
    const c = fakeClient(["fail", "fail", "fail"]);
    const older = saveStamp();
    const newer = saveStamp();
    retrySave(c, "a", { body: "newer" }, "Plans", newer);
    retrySave(c, "a", { body: "older", title: "Plans" }, "Plans", older);
    for (const wait of [3_000, 10_000, 30_000]) await vi.advanceTimersByTimeAsync(wait);
    expect(c.sent).toEqual([{ body: "newer", title: "Plans" }, { body: "newer", title: "Plans" }, { body: "newer", title: "Plans" }]);
    expect(c.errors).toEqual(["Couldn't save your changes to “Plans”. Open the note and try again."]);
  });

  it("hands what waits to the open note, which sends it itself", async () => {
    vi.useFakeTimers();
    const c = fakeClient(["ok"]);
    retrySave(c, "b", { title: "" }, "", saveStamp());
    expect(takeWaiting("b")).toEqual({ title: "" });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(c.sent).toEqual([]);
    expect(takeWaiting("b")).toEqual({});
  });
});
