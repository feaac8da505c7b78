import { describe, expect, it } from "vitest";
import { appsList, at, byDay, chosenNames, dayName, daysWord, exportName, keepLine, keptSentence, minutes, SUMMARY_DAYS, TRANSCRIPT_DAYS, withMd, type MeetingSummary } from "./meetingFormat";
import { keepChoices } from "./MeetingNotesSetup";

const local = (y: number, mo: number, d: number, h = 10) => new Date(y, mo - 1, d, h).getTime();

describe("meeting formats", () => {
  it("keeps transcripts and summaries as the settings say", () => {
    const cases: [number, number, string][] = [
      [36_500, 90, "Transcripts and summaries are kept until you delete them."],
      [30, 36_500, "Transcripts are deleted after 30 days; summaries are kept until you delete them."],
      [90, 90, "Transcripts and summaries are deleted after 90 days."],
      [30, 365, "Transcripts are deleted after 30 days and summaries after a year."],
      [365, 90, "Transcripts and summaries are deleted after a year."],
    ];
    for (const [t, s, text] of cases) expect(keptSentence(t, s)).toBe(text);
    expect([daysWord(36_500), daysWord(365), daysWord(730), daysWord(14)]).toEqual(["Forever", "1 year", "2 years", "14 days"]);
  });

  it("names days, times into a call and lengths", () => {
    const now = local(2026, 12, 29, 15);
    expect([dayName(local(2026, 12, 29, 1), now), dayName(local(2026, 12, 28, 23), now), dayName(local(2026, 10, 15), now), dayName(local(2025, 10, 15), now)])
      .toEqual(["Today", "Yesterday", "Thursday, October 15", "Wednesday, October 15, 2025"]);
    expect([at(247_000), at(3_729_000), at(0)]).toEqual(["04:07", "1:02:09", "00:00"]);
    const m = (start: number, end?: number): MeetingSummary => ({ id: "m", title: "t", startedMs: start, endedMs: end });
    expect([minutes(m(0, 20_000)), minutes(m(0, 61_000)), minutes(m(0))]).toEqual(["1 min", "2 min", undefined]);
    expect(byDay([m(local(2026, 12, 29)), m(local(2026, 12, 29, 9)), m(local(2026, 12, 27)), m(local(2026, 12, 29, 8))], now).map((g) => [g.day, g.meetings.length]))
      .toEqual([["Today", 2], ["Sunday, December 27", 1], ["Today", 1]]);
  });

  it("lists the chosen call apps this system has", () => {
    expect(appsList(chosenNames(["zoom", "meet", "facetime"], "linux"))).toBe("Zoom or Google Meet");
    expect(appsList(chosenNames(["zoom", "slack", "facetime"], "macos"))).toBe("Zoom, Slack or FaceTime");
    expect(appsList([])).toBe("one of your apps");
  });
});

describe("one meeting's export and keep line", () => {
  it("names the exported file as the desktop accepts it", () => {
    expect([exportName('Plan: Q1/Q2 "draft"'), exportName(" <|> "), exportName("Standup")]).toEqual(["Plan  Q1 Q2  draft.md", "Meeting.md", "Standup.md"]);
    expect([withMd("/home/a/notes"), withMd("/home/a/notes.MD")]).toEqual(["/home/a/notes.md", "/home/a/notes.MD"]);
  });

  it("says how long the transcript stays", () => {
    const start = local(2026, 9, 15);
    const ended = { startedMs: start, endedMs: start + 60_000 };
    const cases: [Parameters<typeof keepLine>[0], number, number, string | undefined][] = [
      [{ ...ended, transcriptDeletedMs: local(2026, 10, 15) }, 30, 365, "Transcript deleted on October 15. Summary kept."],
      [{ ...ended, keepTranscript: true }, 30, 365, "Transcript kept until you delete this meeting."],
      [ended, 36_500, 365, "Transcript kept while Settings keeps transcripts forever."],
      [ended, 90, 90, "Transcript and summary deleted on December 14."],
      [ended, 30, 365, "Transcript deleted on October 15. Summary kept."],
      [{ startedMs: start }, 30, 365, undefined],
    ];
    for (const [m, t, s, line] of cases) expect(keepLine(m, t, s)).toBe(line);
  });

  it("adds a stored keep time among the offered ones in order", () => {
    expect(keepChoices(TRANSCRIPT_DAYS, 14)).toEqual([7, 14, 30, 90, 365, 36_500]);
    expect(keepChoices(SUMMARY_DAYS, 365)).toBe(SUMMARY_DAYS);
  });
});
