import { afterEach, describe, expect, it, vi } from "vitest";
import { onWaiting, retryDescription, saveStamp, takeHeld } from "./descriptionQueue";

const offline = () => {
  const errors: string[] = [];
  return { errors, updateTask: () => Promise.reject(new Error("Quenlo isn't running.")), reportError: (m: string) => void errors.push(m) };
};

describe("a description the queue gives up on", () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    { pane: "closed", heard: 0, kept: { text: "- [ ] Gift cards", ifUpdatedMs: 7 } },
    { pane: "open", heard: 1, kept: undefined },
  ])("with the pane $pane, names the task and leaves the text where the user will find it", async ({ pane, heard, kept }) => {
    vi.useFakeTimers();
    const c = offline();
    const id = `t-${pane}`;
    let gaveUp = 0;
    const off = pane === "open" ? onWaiting("shop", id, { saved: () => {}, stale: () => {}, gaveUp: () => void gaveUp++ }) : () => {};
    retryDescription(c, "shop", id, { text: "- [ ] Gift cards", ifUpdatedMs: 7 }, " Checkout ", saveStamp("shop", id));
    for (const wait of [3_000, 10_000, 30_000]) await vi.advanceTimersByTimeAsync(wait);
    off();
    expect(c.errors).toEqual(["Couldn't save the description of “Checkout”. Open the task and try again."]);
    expect(gaveUp).toBe(heard);
    // An open pane keeps the text in its editor, so nothing is held twice.
    expect(takeHeld("shop", id)).toEqual(kept);
  });
});
