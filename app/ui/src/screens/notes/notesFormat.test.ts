import { describe, expect, it } from "vitest";
import { agentMark, creditLine, dayAndTime, shortDay, shortImageName, sizeText, wordCount, wordsText } from "./notesFormat";

const at = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const now = at(2026, 10, 9, 0, 10);

describe("notes' days", () => {
  it.each([
    [at(2026, 10, 9, 0, 5), "Today"],
    [at(2026, 10, 8, 23, 50), "Yesterday"],
    [at(2026, 10, 7), "Wed"],
    [at(2026, 10, 3), "Sat"],
    [at(2026, 10, 2), "Oct 2"],
    [at(2025, 12, 31), "Dec 31, 2025"],
  ])("%d reads %j", (ms, text) => expect(shortDay(ms, now)).toBe(text));

  it("gives the time with two-digit hours and minutes", () => expect(dayAndTime(at(2026, 10, 9, 0, 7), now)).toBe("Today, 00:07"));
});

describe("notes' counts and names", () => {
  it("counts only the words holding a letter or digit", () => {
    expect(wordCount("## Plan — ship it\n\n- [ ] 3 steps ---")).toBe(5);
    expect(wordsText(1)).toBe("1 word");
    expect(wordsText(12345)).toBe("12,345 words");
  });

  it.each([[1023, "1023 bytes"], [86_000, "84 KB"], [1024 * 1024 - 1, "1024 KB"], [1.25 * 1024 * 1024, "1.3 MB"]])("%d bytes read %j", (n, t) => expect(sizeText(n)).toBe(t));

  it.each([["3f9a1c2e77aa01.png", "3f9a1c2e.png"], ["short.png", "short.png"], ["12345678.png", "12345678.png"], ["noextension", "noextension"]])("%s shows as %s", (n, t) => expect(shortImageName(n)).toBe(t));
});

describe("who wrote a note", () => {
  const today = at(2026, 10, 8, 23, 0);
  it.each([
    [{ by: "you", updatedMs: today }, "Written by you, Yesterday", undefined],
    [{ by: "you", changedBy: "you", updatedMs: today }, "Written by you, Yesterday", undefined],
    [{ by: "you", changedBy: "Claude Code", updatedMs: today }, "Written by you. Changed by Claude Code, Yesterday", "Changed by Claude Code"],
    [{ by: "Quenlo chat", updatedMs: today }, "Written by Quenlo chat, Yesterday", "Written by Quenlo chat"],
    [{ by: "Quenlo chat", changedBy: "Codex", updatedMs: today }, "Written by Quenlo chat. Changed by Codex, Yesterday", "Written by Quenlo chat. Changed by Codex"],
  ])("%j", (note, credit, mark) => {
    expect(creditLine(note, now)).toBe(credit);
    expect(agentMark(note)).toBe(mark);
  });
});
