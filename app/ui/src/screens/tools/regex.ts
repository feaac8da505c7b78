// Running a pattern over a text the way the Regex tool shows it: every match with each group's
// position, and with a replacement where each one landed.
export const MAX_MATCHES = 5000;

export interface RegexGroup { name?: string; number: number; value?: string; start: number; end: number }
export interface RegexMatch { index: number; end: number; text: string; groups: RegexGroup[] }
export interface RegexResult {
  matches: RegexMatch[]; groupLabels: string[]; error?: string; capped: boolean;
  replaced?: { text: string; count: number; spans: [number, number][] };
}
export interface RegexInput { pattern: string; flags: string; text: string; replace?: string }

// The names of a pattern's groups in the order they open; numbered groups have none.
export function captureNames(pattern: string): (string | undefined)[] {
  const out: (string | undefined)[] = [];
  let klass = false;
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i];
    if (c === "\\") i++;
    else if (klass) klass = c !== "]";
    else if (c === "[") klass = true;
    else if (c === "(") {
      const named = /^\?<([A-Za-z_$][\w$]*)>/.exec(pattern.slice(i + 1));
      if (named) out.push(named[1]);
      else if (pattern[i + 1] !== "?") out.push(undefined);
    }
  }
  return out;
}

export function runRegex(pattern: string, flags: string, text: string, replace?: string): RegexResult {
  const empty: RegexResult = { matches: [], groupLabels: [], capped: false };
  if (!pattern) return empty;
  const kept = [...new Set(flags.split("").filter((f) => "dgimsuyv".includes(f)))];
  const all = kept.includes("g");
  let re: RegExp;
  try {
    re = new RegExp(pattern, [...new Set([...kept, "g", "d"])].join(""));
  } catch (e) {
    return { ...empty, error: e instanceof Error ? e.message : String(e) };
  }
  const names = captureNames(pattern);
  const unicode = kept.includes("u") || kept.includes("v");
  const matches: RegexMatch[] = [];
  let capped = false;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    if (matches.length === MAX_MATCHES) {
      capped = true;
      break;
    }
    const groups = m.slice(1).map((value, i): RegexGroup => {
      const at = m.indices?.[i + 1];
      return { name: names[i], number: i + 1, value, start: at ? at[0] : -1, end: at ? at[1] : -1 };
    });
    matches.push({ index: m.index, end: m.index + m[0].length, text: m[0], groups });
    if (!all) break;
    if (m[0] === "") re.lastIndex = m.index + (unicode && (text.codePointAt(m.index) ?? 0) > 0xffff ? 2 : 1);
  }
  const groupLabels = names.map((n, i) => n ?? `Group ${i + 1}`);
  if (replace === undefined) return { matches, groupLabels, capped };
  const spans: [number, number][] = [];
  let out = "";
  let from = 0;
  const named = names.some((n) => n !== undefined);
  for (const m of matches) {
    out += text.slice(from, m.index);
    const piece = expandTemplate(replace, m, text, named);
    spans.push([out.length, out.length + piece.length]);
    out += piece;
    from = m.end;
  }
  out += text.slice(from);
  return { matches, groupLabels, capped, replaced: { text: out, count: matches.length, spans } };
}

// A replacement template's text for one match, by the standard's rules for $ escapes.
export function expandTemplate(template: string, m: RegexMatch, text: string, named: boolean): string {
  const count = m.groups.length;
  const group = (n: number) => m.groups[n - 1]?.value ?? "";
  let out = "";
  for (let i = 0; i < template.length; i++) {
    const c = template[i];
    if (c !== "$" || i === template.length - 1) { out += c; continue; }
    const d = template[i + 1];
    if (d === "$") { out += "$"; i++; }
    else if (d === "&") { out += m.text; i++; }
    else if (d === "`") { out += text.slice(0, m.index); i++; }
    else if (d === "'") { out += text.slice(m.end); i++; }
    else if (/\d/.test(d)) {
      const two = /^\d\d/.test(template.slice(i + 1)) ? Number(template.slice(i + 1, i + 3)) : NaN;
      if (two >= 1 && two <= count) { out += group(two); i += 2; }
      else if (Number(d) >= 1 && Number(d) <= count) { out += group(Number(d)); i++; }
      else out += "$";
    } else if (d === "<" && named) {
      const close = template.indexOf(">", i + 2);
      if (close < 0) { out += "$"; continue; }
      const name = template.slice(i + 2, close);
      out += m.groups.find((g) => g.name === name)?.value ?? "";
      i = close;
    } else out += "$";
  }
  return out;
}

export interface RegexOutcome { input: RegexInput; result?: RegexResult; stopped: boolean }
interface WorkerLike { postMessage(m: unknown): void; terminate(): void; onmessage: ((e: MessageEvent) => void) | null }

// One job at a time in a worker that is ended, not waited for, when a pattern runs past the cut-off.
export class RegexRunner {
  private worker?: WorkerLike;
  private job?: { id: number; input: RegexInput; started: number };
  private waiting?: RegexInput;
  private timer?: ReturnType<typeof setTimeout>;
  private ids = 0;
  constructor(private make: () => WorkerLike, private report: (o: RegexOutcome) => void, private cutOffMs = 500, private now = () => performance.now()) {}

  run(input: RegexInput): void {
    if (!this.job) return this.start(input);
    if (this.now() - this.job.started >= 100) {
      this.end();
      return this.start(input);
    }
    this.waiting = input;
  }

  dispose(): void {
    this.end();
    this.waiting = undefined;
  }

  private end(): void {
    clearTimeout(this.timer);
    this.worker?.terminate();
    this.worker = undefined;
    this.job = undefined;
  }

  private start(input: RegexInput): void {
    this.worker ??= this.spawn();
    const id = ++this.ids;
    this.job = { id, input, started: this.now() };
    this.worker.postMessage({ id, input });
    this.timer = setTimeout(() => {
      this.end();
      const next = this.waiting;
      this.waiting = undefined;
      if (next) this.start(next);
      else this.report({ input, stopped: true });
    }, this.cutOffMs);
  }

  private spawn(): WorkerLike {
    const w = this.make();
    w.onmessage = (e: MessageEvent) => {
      const { id, result } = e.data as { id: number; result: RegexResult };
      if (id !== this.job?.id) return;
      clearTimeout(this.timer);
      const input = this.job.input;
      this.job = undefined;
      const next = this.waiting;
      this.waiting = undefined;
      if (next) this.start(next);
      else this.report({ input, result, stopped: false });
    };
    return w;
  }
}

// The pattern as PHP code, for pasting into an app.
export function asPhp(pattern: string, flags: string): string {
  const fn = flags.includes("g") ? "preg_match_all" : "preg_match";
  const php = flags.replace(/[gyd]/g, "");
  return `${fn}('/${pattern.replace(/\//g, "\\/").replace(/'/g, "\\'")}/${php}', $subject, $matches);`;
}
