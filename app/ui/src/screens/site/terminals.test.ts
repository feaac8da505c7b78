import { describe, expect, it } from "vitest";
import { InputQueue, OutputGate, afterReplay, processLine, shownItem, terminalNote, type TerminalInfo } from "./terminals";

const term = (over: Partial<TerminalInfo>): TerminalInfo => ({ id: "t", site: "shop", title: "zsh", cwd: "/p", running: true, startedMs: 0, cols: 80, rows: 24, ...over });

describe("the output gate", () => {
  it("joins a replay and live chunks that came while it was read, each once and in order", () => {
    const out: string[] = [];
    const gate = new OutputGate((d) => out.push(d));
    gate.live(7, "g");
    gate.live(5, "e");
    gate.live(6, "f");
    gate.replay(6, "abcdef");
    gate.live(7, "g");
    gate.live(8, "h");
    expect(out).toEqual(["abcdef", "g", "h"]);
  });
  it("counts an unreadable replay as empty at 0", () => {
    const out: string[] = [];
    const gate = new OutputGate((d) => out.push(d));
    gate.live(1, "a");
    gate.replay(0, "");
    expect(out).toEqual(["a"]);
  });
});

describe("typed input", () => {
  it("goes one request at a time, what was typed meanwhile as one piece, never reordered", async () => {
    const sent: string[] = [];
    let release: () => void = () => {};
    const q = new InputQueue((t) => {
      sent.push(t);
      return new Promise<void>((r) => (release = r));
    });
    for (const c of "echo") q.type(c);
    expect(sent).toEqual(["e"]);
    release();
    await new Promise((r) => setTimeout(r, 0));
    expect(sent).toEqual(["e", "cho"]);
    release();
    await new Promise((r) => setTimeout(r, 0));
    expect(sent.join("")).toBe("echo");
  });
});

describe("terminal notes and what shows", () => {
  it.each([
    [{ attention: true }, "Waiting for you"],
    [{ running: false, stoppedByRestart: true }, "Stopped when Quenlo restarted"],
    [{ running: false, exitCode: 2 }, "Exited with status 2"],
    [{ running: false }, "Stopped"],
    [{ activity: "npm run dev" }, "npm run dev"],
    [{}, "Idle"],
  ] as [Partial<TerminalInfo>, string][])("%o reads %s", (over, note) => expect(terminalNote(term(over))).toBe(note));

  it("prefers the chosen terminal, then the chosen process, then the first running one", () => {
    const ts = [term({ id: "a", running: false }), term({ id: "b" })];
    const ps = [{ id: "vite", name: "vite" }];
    expect(shownItem(ts, ps, "a", null)).toEqual({ kind: "terminal", id: "a" });
    expect(shownItem(ts, ps, "gone", "vite")).toEqual({ kind: "process", id: "vite" });
    expect(shownItem(ts, ps, null, null)).toEqual({ kind: "terminal", id: "b" });
    expect(shownItem([], ps, null, null)).toBeNull();
  });
});

describe("a process's output", () => {
  it("writes standard error in red with CR LF line ends", () => {
    expect(processLine({ atMs: 1, text: "a\nb", stream: "stderr" })).toBe("\x1b[31ma\r\nb\x1b[0m\r\n");
    expect(processLine({ atMs: 1, text: "ok", stream: "stdout" })).toBe("ok\r\n");
  });
  it("drops lines the replay has, by time and text", () => {
    const replay = [{ atMs: 5, text: "x" }, { atMs: 9, text: "y" }];
    expect(afterReplay(replay, [{ atMs: 4, text: "old" }, { atMs: 9, text: "y" }, { atMs: 9, text: "z" }, { atMs: 12, text: "new" }]))
      .toEqual([{ atMs: 9, text: "z" }, { atMs: 12, text: "new" }]);
  });
});
