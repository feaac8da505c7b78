// How the Monitor's history is sized and dated, for Settings › Monitor and Home.
import { dateFormatter } from "../../client/format";
export const KEEP_DAYS = [1, 3, 7, 14, 30];
export const MAX_MB = [256, 512, 1024, 2048];

// The choices with a hand-set value among them, ascending.
export const withCurrent = (choices: readonly number[], current?: number): number[] =>
  current === undefined || choices.includes(current) ? [...choices] : [...choices, current].sort((a, b) => a - b);

export function sizeLabel(mb: number): string {
  if (mb < 1024) return `${Math.round(mb)} MB`;
  return mb % 1024 === 0 ? `${mb / 1024} GB` : `${(mb / 1024).toFixed(1).replace(/\.0$/, "")} GB`;
}

export const usedMb = (bytes?: number): number => (!bytes || bytes <= 0 ? 0 : Math.max(1, Math.round(bytes / 1_048_576)));

const monthDay = dateFormatter("en-US", { month: "long", day: "numeric" });
export const backTo = (ms: number): string => monthDay().format(ms);

export const holdsHistory = (u?: { usage?: { bytes?: number; oldestMs?: number } }): boolean => (u?.usage?.bytes ?? 0) > 0 && !!u?.usage?.oldestMs;
