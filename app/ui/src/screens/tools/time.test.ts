import { describe, expect, it } from "vitest";
import { formatClock, formatDay, formatInZone, formatMonth, httpDate, monthGrid, parseClock, parseDay, readTime, relative, sqlUtc, zonedTime } from "./time";

describe("reading and writing times", () => {
  it.each([
    ["1700000000", { ms: 1_700_000_000_000, as: "seconds" }],
    ["1700000000000", { ms: 1_700_000_000_000, as: "milliseconds" }],
    ["-5", { ms: -5000, as: "seconds" }],
    ["2026-10-21T18:20:31Z", { ms: Date.UTC(2026, 9, 21, 18, 20, 31), as: "date" }],
    ["soon", undefined],
    ["", undefined],
  ])("%s", (text, want) => expect(readTime(text)).toEqual(want));
  it("writes a moment for people and for code", () => {
    const ms = Date.UTC(2026, 9, 21, 18, 20, 31);
    expect(formatInZone(ms, "America/New_York")).toBe("Wed, Oct 21, 2026, 2:20:31 PM EDT");
    expect([httpDate(ms), sqlUtc(ms)]).toEqual(["Wed, 21 Oct 2026 18:20:31 GMT", "2026-10-21 18:20:31"]);
    expect([relative(0, 0), relative(61_000, 0), relative(-3_600_000, 0), relative(-2.6 * 86_400_000, 0)]).toEqual(["in 0 seconds", "in 1 minute", "1 hour ago", "3 days ago"]);
  });
  it.each([
    ["9:00:00 AM", { hours: 9, minutes: 0, seconds: 0 }],
    ["12:30 am", { hours: 0, minutes: 30, seconds: 0 }],
    ["12 am", { hours: 0, minutes: 0, seconds: 0 }],
    ["9pm", { hours: 21, minutes: 0, seconds: 0 }],
    ["21:05", { hours: 21, minutes: 5, seconds: 0 }],
    ["13pm", undefined],
    ["24:00", undefined],
    ["9:60", undefined],
  ])("clock %s", (text, want) => expect(parseClock(text)).toEqual(want));
  it("days and months", () => {
    expect([formatClock({ hours: 21, minutes: 5, seconds: 9 }), formatClock({ hours: 0, minutes: 0, seconds: 0 })]).toEqual(["9:05:09 PM", "12:00:00 AM"]);
    expect([parseDay("2026-10-31"), parseDay("2026-02-30"), parseDay("Oct 31, 2026")]).toEqual([{ year: 2026, month: 10, day: 31 }, undefined, { year: 2026, month: 10, day: 31 }]);
    expect([formatDay({ year: 2026, month: 10, day: 31 }), formatMonth(2026, 10)]).toEqual(["Oct 31, 2026", "October 2026"]);
    const grid = monthGrid(2026, 10);
    expect([grid.length, grid[0], grid.filter((d) => d.inMonth).length]).toEqual([42, { year: 2026, month: 9, day: 27, inMonth: false }, 31]);
  });
  it("turns a wall time in a zone into a moment, across daylight saving", () => {
    expect(zonedTime({ year: 2026, month: 10, day: 21 }, { hours: 14, minutes: 20, seconds: 31 }, "America/New_York")).toBe(Date.UTC(2026, 9, 21, 18, 20, 31));
    expect(zonedTime({ year: 2026, month: 1, day: 5 }, { hours: 9, minutes: 0, seconds: 0 }, "Europe/Berlin")).toBe(Date.UTC(2026, 0, 5, 8));
    // 02:30 doesn't exist on the spring-forward day; it still comes out as a moment beside the gap.
    const gap = zonedTime({ year: 2026, month: 3, day: 8 }, { hours: 2, minutes: 30, seconds: 0 }, "America/New_York");
    expect([Date.UTC(2026, 2, 8, 6, 30), Date.UTC(2026, 2, 8, 7, 30)]).toContain(gap);
  });
});
