// What the Terminals page decides without drawing: which terminal shows, how each reads in the
// list, and how replayed and live output and typed input are put in order.

export interface TerminalInfo {
  id: string; site: string; title: string; cwd: string; running: boolean; stoppedByRestart?: boolean;
  exitCode?: number; attention?: boolean; activity?: string; startedMs: number; cols: number; rows: number;
}
export interface ProcessInfo { id: string; name: string; state?: string; detail?: string; command?: string; logSource?: string }

export const DEFAULT_SIZE = { cols: 120, rows: 32 };

export function terminalNote(t: TerminalInfo): string {
  if (t.attention) return "Waiting for you";
  if (!t.running) {
    if (t.stoppedByRestart) return "Stopped when Quenlo restarted";
    if (t.exitCode !== undefined && t.exitCode !== null) return `Exited with status ${t.exitCode}`;
    return "Stopped";
  }
  return t.activity || "Idle";
}

export const processNote = (p: ProcessInfo): string => p.detail || (p.state === "stopped" ? "Stopped" : "Output, read-only");

export type Shown = { kind: "terminal"; id: string } | { kind: "process"; id: string } | null;

// The chosen terminal, else the chosen process, else the first running terminal, else the first.
export function shownItem(terminals: TerminalInfo[], processes: ProcessInfo[], id: string | null, proc: string | null): Shown {
  if (id && terminals.some((t) => t.id === id)) return { kind: "terminal", id };
  if (proc && processes.some((p) => p.id === proc)) return { kind: "process", id: proc };
  const first = terminals.find((t) => t.running) ?? terminals[0];
  return first ? { kind: "terminal", id: first.id } : null;
}

export function stoppedStrip(t: TerminalInfo): string {
  if (t.stoppedByRestart) return "This shell stopped when Quenlo restarted. Its output is kept.";
  if (t.exitCode !== undefined && t.exitCode !== null) return `${t.title} exited with status ${t.exitCode}.`;
  return `${t.title} exited.`;
}

// Joins the kept output and live chunks: chunks before the replay wait; afterwards a chunk is
// written only when it is newer than the last one written.
export class OutputGate {
  private last = -1;
  private waiting: { seq: number; data: string }[] | null = [];
  constructor(private write: (data: string) => void) {}
  live(seq: number, data: string): void {
    if (this.waiting) {
      if (this.waiting.length < 10_000) this.waiting.push({ seq, data });
      return;
    }
    if (seq > this.last) {
      this.last = seq;
      this.write(data);
    }
  }
  replay(seq: number, data: string): void {
    if (!this.waiting) return;
    const waiting = this.waiting.sort((a, b) => a.seq - b.seq);
    this.waiting = null;
    if (data) this.write(data);
    this.last = seq;
    for (const c of waiting) this.live(c.seq, c.data);
  }
}

// Sends typed input one request at a time; what is typed meanwhile goes as one piece after it.
export class InputQueue {
  private pending = "";
  private busy = false;
  constructor(private send: (text: string) => Promise<unknown>) {}
  type(text: string): void {
    this.pending += text;
    if (!this.busy) void this.pump();
  }
  private async pump(): Promise<void> {
    this.busy = true;
    while (this.pending) {
      const piece = this.pending;
      this.pending = "";
      try {
        await this.send(piece);
      } catch {
        // A lost keystroke isn't worth a toast; the shell's echo shows what arrived.
      }
    }
    this.busy = false;
  }
}

export interface LogLine { atMs: number; text: string; stream?: string }

// A process's log as terminal text: line feeds as CR LF, standard error in red.
export const processLine = (l: LogLine): string => {
  const text = l.text.replace(/\r?\n/g, "\r\n");
  return `${l.stream === "stderr" ? `\x1b[31m${text}\x1b[0m` : text}\r\n`;
};

// The lines that arrived while the replay was read, less those it already has.
export function afterReplay(replay: LogLine[], arrived: LogLine[]): LogLine[] {
  const last = replay[replay.length - 1];
  if (!last) return arrived;
  const seen = new Set(replay.map((l) => `${l.atMs}\n${l.text}`));
  return arrived.filter((l) => l.atMs >= last.atMs && !seen.has(`${l.atMs}\n${l.text}`));
}
