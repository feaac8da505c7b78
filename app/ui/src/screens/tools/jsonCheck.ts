// Where and why a text isn't JSON, in plain words, and the trailing-comma fix when that's all it takes.
export interface JsonProblem { line: number; column: number; message: string; fix?: string }

class Stop { constructor(readonly at: number, readonly message: string) {} }

function scan(t: string): void {
  let i = 0;
  const ws = () => { while (i < t.length && " \t\n\r".includes(t[i])) i++; };
  const fail = (m: string): never => { throw new Stop(i, m); };
  const value = (): void => {
    ws();
    if (i >= t.length) fail("The text ends where a value should be");
    const c = t[i];
    if (c === "{") return object();
    if (c === "[") return array();
    if (c === '"') return string();
    if (c === "-" || (c >= "0" && c <= "9")) return number();
    if (c === "'") fail("Strings need double quotes, not single quotes");
    for (const w of ["true", "false", "null"]) if (t.startsWith(w, i)) { i += w.length; return; }
    fail(`Unexpected ${JSON.stringify(c)} where a value should be`);
  };
  const string = () => {
    const start = i;
    i++;
    while (i < t.length && t[i] !== '"') {
      if (t[i] === "\n") fail("A string can't run onto the next line");
      if (t[i] === "\\") i++;
      i++;
    }
    if (i >= t.length) fail("A string is never closed");
    i++;
    try {
      JSON.parse(t.slice(start, i));
    } catch {
      throw new Stop(start, "This string has an escape or a control character that JSON doesn't allow");
    }
  };
  const number = () => {
    const m = /^-?(0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?/.exec(t.slice(i));
    const end = m ? i + m[0].length : i;
    if (!m || (end < t.length && /[\d.eE+-]/.test(t[end]))) fail("This number isn't valid JSON");
    i = end;
  };
  const object = () => {
    i++;
    ws();
    if (t[i] === "}") { i++; return; }
    for (;;) {
      ws();
      if (t[i] === "}") fail("A trailing comma before }. Remove it");
      if (t[i] !== '"') fail("Keys need double quotes");
      string();
      ws();
      if (t[i] !== ":") fail("Expected : after the key");
      i++;
      value();
      ws();
      if (t[i] === ",") { i++; continue; }
      if (t[i] === "}") { i++; return; }
      fail("Expected , or } here");
    }
  };
  const array = () => {
    i++;
    ws();
    if (t[i] === "]") { i++; return; }
    for (;;) {
      ws();
      if (t[i] === "]") fail("A trailing comma before ]. Remove it");
      value();
      ws();
      if (t[i] === ",") { i++; continue; }
      if (t[i] === "]") { i++; return; }
      fail("Expected , or ] here");
    }
  };
  value();
  ws();
  if (i < t.length) fail("There's more after the end of the JSON");
}

function stopAt(text: string): Stop | undefined {
  try {
    scan(text);
    return undefined;
  } catch (e) {
    if (e instanceof Stop) return e;
    throw e;
  }
}

export function checkJson(text: string): JsonProblem | undefined {
  const stop = stopAt(text);
  if (!stop) return undefined;
  const before = text.slice(0, stop.at);
  const line = before.split("\n").length;
  const column = stop.at - (before.lastIndexOf("\n") + 1) + 1;
  const fixed = text.replace(/,(\s*[}\]])/g, "$1");
  return { line, column, message: stop.message, ...(fixed !== text && !stopAt(fixed) && { fix: fixed }) };
}

export function sortKeys(v: unknown): unknown {
  if (Array.isArray(v)) return v.map(sortKeys);
  if (v && typeof v === "object") {
    const out: Record<string, unknown> = {};
    for (const k of Object.keys(v).sort()) out[k] = sortKeys((v as Record<string, unknown>)[k]);
    return out;
  }
  return v;
}
