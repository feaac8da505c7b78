// How meetings read: times into a call, day headings, how long notes are kept, and the call apps
// Quenlo watches.
import type { LampTone } from "../../controls/lampTone";
import { platform, type Platform } from "../../platform";
import { orList } from "../pair/pairView";

export interface MeetingSummary { id: string; title: string; app?: string; startedMs: number; endedMs?: number; farSide?: boolean; summaryState?: string }

export const CALL_APPS = [
  { id: "zoom", name: "Zoom" },
  { id: "meet", name: "Google Meet", note: "In any browser" },
  { id: "teams", name: "Microsoft Teams" },
  { id: "slack", name: "Slack", note: "Huddles and calls" },
  { id: "facetime", name: "FaceTime", note: "macOS only" },
];
// FaceTime exists only on macOS.
export const callAppsHere = (p: Platform = platform) => CALL_APPS.filter((a) => a.id !== "facetime" || p === "macos");
export const chosenNames = (ids: string[], p: Platform = platform) => callAppsHere(p).filter((a) => ids.includes(a.id)).map((a) => a.name);
export const appsList = (names: string[]): string => (names.length ? orList(names) : "one of your apps");
export const appLabel = (app?: string) => (app === "pair" ? "Rova" : CALL_APPS.find((a) => a.id === app)?.name ?? "Call");

const two = (n: number) => String(n).padStart(2, "0");
export function at(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(s / 3600);
  return h > 0 ? `${h}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}` : `${two(Math.floor(s / 60))}:${two(s % 60)}`;
}
// Notes count the way a call's clock does.
export { clock as notesClock } from "../pair/pairView";

const dayStart = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
export function dayName(ms: number, now = Date.now()): string {
  const d = new Date(ms);
  const today = dayStart(new Date(now));
  const day = dayStart(d);
  if (day === today) return "Today";
  if (Math.round((today - day) / 86_400_000) === 1) return "Yesterday";
  const sameYear = d.getFullYear() === new Date(now).getFullYear();
  return d.toLocaleDateString("en-US", { weekday: "long", month: "long", day: "numeric", ...(sameYear ? {} : { year: "numeric" }) });
}
export const startTime = (ms: number) => { const d = new Date(ms); return `${two(d.getHours())}:${two(d.getMinutes())}`; };
export const minutes = (m: MeetingSummary): string | undefined =>
  m.endedMs === undefined ? undefined : `${Math.max(1, Math.ceil((m.endedMs - m.startedMs) / 60_000))} min`;

export function summaryStatus(m: MeetingSummary): { tone: LampTone; text: string } | undefined {
  if (m.endedMs === undefined) return { tone: "starting", text: "Taking notes" };
  switch (m.summaryState) {
    case "running": return { tone: "starting", text: "Summarizing…" };
    case "pending": return { tone: "stopped", text: "Summary waits" };
    case "failed": return { tone: "failed", text: "Summary failed" };
    case "cancelled": return { tone: "stopped", text: "Summary canceled" };
    default: return undefined;
  }
}

export const FOREVER = 36_500;
export const TRANSCRIPT_DAYS = [7, 30, 90, 365, FOREVER];
export const SUMMARY_DAYS = [90, 365, FOREVER];
export function daysWord(n: number): string {
  if (n >= FOREVER) return "Forever";
  if (n === 365) return "1 year";
  if (n === 730) return "2 years";
  return `${n} days`;
}
const after = (n: number) => (n === 365 ? "after a year" : `after ${n} days`);
export function keptSentence(transcriptDays: number, summaryDays: number): string {
  const summary = Math.max(transcriptDays, summaryDays);
  if (transcriptDays >= FOREVER) return "Transcripts and summaries are kept until you delete them.";
  if (summary >= FOREVER) return `Transcripts are deleted ${after(transcriptDays)}; summaries are kept until you delete them.`;
  if (summary === transcriptDays) return `Transcripts and summaries are deleted ${after(transcriptDays)}.`;
  return `Transcripts are deleted ${after(transcriptDays)} and summaries ${after(summary)}.`;
}

// Consecutive meetings of one day under one heading, in the daemon's order.
export function byDay(list: MeetingSummary[], now = Date.now()): { day: string; meetings: MeetingSummary[] }[] {
  const out: { day: string; meetings: MeetingSummary[] }[] = [];
  for (const m of list) {
    const day = dayName(m.startedMs, now);
    if (out.length && out[out.length - 1].day === day) out[out.length - 1].meetings.push(m);
    else out.push({ day, meetings: [m] });
  }
  return out;
}

// A file name the desktop accepts: runs of characters file systems refuse become one space.
export function exportName(title: string): string {
  const name = title.replace(/[\\/:*?"<>|]+/g, " ").trim();
  return `${name || "Meeting"}.md`;
}
export const withMd = (path: string): string => (/\.md$/i.test(path) ? path : `${path}.md`);

const DAY_MS = 24 * 3600 * 1000;
const monthDay = (ms: number) => new Date(ms).toLocaleDateString("en-US", { month: "long", day: "numeric" });

// How long one meeting's transcript stays, under its transcript.
export function keepLine(m: { startedMs: number; endedMs?: number; transcriptDeletedMs?: number; keepTranscript?: boolean }, transcriptDays: number, summaryDays: number): string | undefined {
  if (m.transcriptDeletedMs !== undefined) return `Transcript deleted on ${monthDay(m.transcriptDeletedMs)}. Summary kept.`;
  if (m.keepTranscript) return "Transcript kept until you delete this meeting.";
  if (m.endedMs === undefined) return undefined;
  if (transcriptDays >= FOREVER) return "Transcript kept while Settings keeps transcripts forever.";
  const date = monthDay(m.startedMs + transcriptDays * DAY_MS);
  return transcriptDays >= summaryDays ? `Transcript and summary deleted on ${date}.` : `Transcript deleted on ${date}. Summary kept.`;
}
