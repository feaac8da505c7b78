import { describe, expect, it } from "vitest";
import { applyChatEvent, attachWords, changesFrom, argLabel, argValue, refusedNote, type Thread } from "./chat";

const start: Thread = { title: "Why slow", messages: [{ role: "user", content: "Why is shop.test slow?" }], running: true, pending: null, tainted: false, answer: "" };

describe("a chat's live events", () => {
  it("streams words, starts over on retry, and lets the whole message replace them", () => {
    let t = applyChatEvent(start, { chat: "c", kind: "delta", data: { content: "The " } });
    t = applyChatEvent(t, { chat: "c", kind: "delta", data: { content: "query" } });
    expect(t.answer).toBe("The query");
    expect(applyChatEvent(t, { chat: "c", kind: "retry" }).answer).toBe("");
    t = applyChatEvent(t, { chat: "c", kind: "message", data: { message: { role: "assistant", content: "The query is slow." }, seq: 2, tainted: true } });
    expect([t.answer, t.messages.length, t.tainted]).toEqual(["", 2, true]);
    // A message the chat already holds is not added twice.
    expect(applyChatEvent(t, { chat: "c", kind: "message", data: { message: { role: "assistant", content: "again" }, seq: 2 } }).messages).toHaveLength(2);
  });
  it("a confirmation waits until done; an error ends the turn with its message", () => {
    const pending = { callId: "k1", tool: "restart_process", args: { site: "shop", name: "queue" } };
    let t = applyChatEvent(start, { chat: "c", kind: "confirm", data: pending });
    expect(t.pending).toEqual(pending);
    t = applyChatEvent(t, { chat: "c", kind: "done" });
    expect([t.pending, t.running]).toEqual([null, false]);
    const failed = applyChatEvent({ ...start, answer: "half" }, { chat: "c", kind: "error", data: { message: "The model stopped." } });
    expect([failed.answer, failed.error, failed.running]).toEqual(["", "The model stopped.", false]);
  });
  it("names refusals and arguments in words", () => {
    expect([refusedNote("tooMany"), refusedNote("noRoom"), refusedNote()]).toEqual(["Not run: too many in one answer", "Not run: no room left in this chat", "Not allowed in chat"]);
    expect([argLabel("process_name"), argValue("a\nb"), argValue(3)]).toEqual(["Process name", "a\\nb", "3"]);
  });
});

describe("changes a new chat is about", () => {
  it.each([
    ["changes=uncommitted", { mode: "uncommitted" }, "About every uncommitted change"],
    ["changes=branch&file=app/Cart.php&from=3&to=2", { mode: "branch", file: "app/Cart.php" }, "About this branch's changes to Cart.php"],
    ["changes=uncommitted&file=%20app/Cart.php%20&from=12&to=30", { mode: "uncommitted", file: "app/Cart.php", lines: { start: 12, end: 30 } }, "About the uncommitted changes to Cart.php, lines 12–30"],
    ["changes=uncommitted&from=1&to=2", { mode: "uncommitted" }, "About every uncommitted change"],
    ["changes=uncommitted&file=a&from=0&to=2", { mode: "uncommitted", file: "a" }, "About the uncommitted changes to a"],
    ["changes=uncommitted&file=a&from=1.5&to=2", { mode: "uncommitted", file: "a" }, "About the uncommitted changes to a"],
  ])("%s", (q, want, words) => {
    const got = changesFrom(new URLSearchParams(q));
    expect(got).toEqual(want);
    expect(attachWords(got!)).toBe(words);
  });

  it("takes nothing without a known mode", () => {
    expect(changesFrom(new URLSearchParams("changes=all&file=a"))).toBeUndefined();
    expect(changesFrom(new URLSearchParams(""))).toBeUndefined();
  });
});
