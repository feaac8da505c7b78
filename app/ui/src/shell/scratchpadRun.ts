// A scratchpad's run as batches of its events arrive: output of one stream is joined, as the
// daemon joins it; a batch of an older run, or not newer than what is shown, is ignored.
export type RunEvent = { type: string; stream?: string; text?: string } & Record<string, unknown>;
export interface RunReplay { run: number; seq: number; status: string; startedMs: number; durationMs: number; events: RunEvent[] }
export interface RunBatch { run: number; seq: number; events: RunEvent[] }

export function addRunEvents(kept: RunEvent[], more: RunEvent[]): RunEvent[] {
  const out = [...kept];
  for (const e of more) {
    const last = out[out.length - 1];
    if (e.type === "output" && last?.type === "output" && last.stream === e.stream) out[out.length - 1] = { ...last, text: `${last.text ?? ""}${e.text ?? ""}` };
    else out.push(e);
  }
  return out;
}

export function applyBatch(shown: RunReplay | null, b: RunBatch, now = Date.now()): RunReplay | null {
  if (!shown || b.run > shown.run) return { run: b.run, seq: b.seq, status: "running", startedMs: now, durationMs: 0, events: addRunEvents([], b.events) };
  if (b.run < shown.run || b.seq <= shown.seq) return shown;
  return { ...shown, seq: b.seq, events: addRunEvents(shown.events, b.events) };
}

// A scratchpad event with its last run: a newer run starts empty; the same run takes its status.
export function applyLast(shown: RunReplay | null, last: { run: number; status: string; durationMs: number }, now = Date.now()): RunReplay | null {
  if (!shown || last.run > shown.run) return { run: last.run, seq: 0, status: last.status, startedMs: now, durationMs: last.durationMs, events: [] };
  if (last.run === shown.run) return { ...shown, status: last.status, durationMs: last.durationMs };
  return shown;
}
