import { describe, expect, it } from "vitest";
import { applyChatEvent, argLabel, argValue, refusedNote, type Thread } from "./chat";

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
