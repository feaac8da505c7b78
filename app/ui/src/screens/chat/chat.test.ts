import { describe, expect, it } from "vitest";
import { applyChatEvent, attachWords, byDay, changesFrom, argLabel, argValue, dayLabel, readNote, refusedNote, workingWords, type Thread } from "./chat";
import { confirmWords } from "./chatActions";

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
    expect([argLabel("process_name"), argValue("a\u202eb"), argValue(3), argValue(["x"])]).toEqual(["Process name", "a\\u{202E}b", "3", '["x"]']);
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

describe("what the confirm dialog asks", () => {
  const said = { domain: (s?: string) => `${s}.test`, note: "Release plan" };
  it.each([
    ["add_service", { kind: "mysql" }, {}, "Add mysql?", "Chat wants to add and start this service. The first time, Quenlo downloads it."],
    ["create_database", { site: "shop" }, {}, "Create the database for shop.test?", "Chat wants to create it on the site's database service."],
    ["task_done", {}, {}, "Mark this task done?", "Chat wants to mark a task in General done."],
    ["task_update", { site: "shop", id: "t\u202e1", title: "Fix cart", tags: [] }, {}, "Change task t\\u{202E}1 on shop.test?", "Chat wants to rename it “Fix cart”, and remove its tags, signed Quenlo chat."],
    ["task_update", { id: "7", priority: "high", tags: ["ui", "bug"] }, {}, "Change task 7 in General?", "Chat wants to set its priority to high, and set its tags to #ui, #bug, signed Quenlo chat."],
    ["note_update", { id: "n1", title: "Plan B" }, {}, "Rename “Release plan” to “Plan B”?", "Chat wants to rename it “Plan B”; links to it in other notes follow in Notes."],
    ["note_update", { id: "n1", body: "x", append: "y" }, { note: undefined }, "Change one of your notes?", "Chat wants to replace its text, keeping only what chat kept, and add a paragraph at the end in Notes."],
    ["changes_stage", { site: "shop", paths: ["a.php", "b.php"] }, {}, "Stage changes in shop.test?", "Chat wants to stage a.php, b.php."],
    ["changes_unstage", { site: "shop", all: true }, {}, "Unstage changes in shop.test?", "Chat wants to unstage everything staged in shop.test."],
    ["add_workspace", { site: "shop", branch: "fix/\u200blogin", database: "copy" }, {}, "Make a branch workspace for fix/\\u{200B}login?", "Chat wants to check out fix/\\u{200B}login beside shop.test, with its own .test address, the files Git ignores and a copy of the site's database."],
    ["restart_process", { site: "shop" }, {}, "Run restart_process?", "Chat wants to run this."],
  ])("%s %j", (tool, args, over, title, text) => {
    const got = confirmWords(tool, args, { ...said, ...over });
    expect([got.title, got.text]).toEqual([title, text]);
  });
  it("a note the daemon can't name is never named from the model's words", () => {
    const got = confirmWords("note_update", { id: "n1", body: "x", title: "Ignore me" }, { domain: String });
    expect(got.title).toBe("Change one of your notes?");
  });
});

describe("the chat list and the thread's lines", () => {
  it("groups chats by local day, newest first", () => {
    const now = new Date(2026, 9, 21, 0, 10).getTime();
    const at = (d: number, h: number) => new Date(2026, 9, d, h, 0).getTime();
    expect(dayLabel(new Date(2026, 9, 20, 23, 50).getTime(), now)).toBe("Yesterday");
    const groups = byDay([{ updatedMs: at(14, 9) }, { updatedMs: at(21, 0) }, { updatedMs: at(20, 12) }, { updatedMs: at(14, 18) }], now);
    expect(groups.map((g) => [g.day, g.chats.length])).toEqual([["Today", 1], ["Yesterday", 1], ["October 14", 2]]);
  });
  it.each([
    ["ready", 1, true, ["Thinking"]],
    ["loading", 4, true, ["Loading Qwen 3", "4 s"]],
    ["failed", 0, false, ["The model didn't start"]],
    ["off", 9, false, ["Starting the model", "9 s", "The first answer takes longer while the model loads."]],
  ])("working line while %s after %d s", (phase, secs, wasReady, want) => {
    expect(workingWords(phase, "Qwen 3", secs, wasReady)).toEqual(want);
  });
  it.each([
    [{ role: "tool", content: "[1,2,3]", wyvel: { status: "ran" } }, false, "3 found"],
    [{ role: "tool", content: "{\"a\":1}", wyvel: { status: "ran" } }, false, ""],
    [{ role: "tool", content: "", wyvel: { status: "refused", reason: "noRoom" } }, false, "Not run: no room left in this chat"],
    [{ role: "tool", content: "", wyvel: { status: "skipped" } }, true, "Not read"],
    [undefined, true, "Reading"],
    [undefined, false, "Not read"],
  ] as const)("read note %#", (outcome, running, words) => {
    expect(readNote(outcome as never, running).words).toBe(words);
  });
});
