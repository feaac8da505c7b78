// The developer tools, each running on this computer: JSON, Regex, URL, Base64, JWT, UUIDs and Hashes.
import { useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import { CodeEditor, type CodeEditorHandle, type EditorMark } from "../../controls/CodeEditor";
import { useCursor } from "../../controls/editorCursor";
import { CopyButton } from "../../controls/CopyButton";
import { ScreenFrame } from "../ScreenFrame";
import { base64Bytes, describeId, digestBytes, digestFile, encodeDigest, formatId, imageType, makeIds, matchDigest, toBase64, ALGORITHMS, type Digests } from "./digests";
import { bytesToBase64 } from "../../client/base64";
import { asPhp, RegexRunner, type RegexOutcome } from "./regex";
import { checkJson, sortKeys } from "./jsonCheck";
import { decodeJwt, keyKind, PEM_BEGIN, segments, verifyJwt, type Jwt } from "./jwt";
import { decodeText, encodeText, urlMarks, urlParts, withQuery, type Encoding } from "./url";
import { ancestors, evalPath, formatPath, jsonTokens, parsePath, treeRows } from "./jsonTree";
import { storage } from "../../shell/storage";
import { useClient } from "../../client/react";
import { Button, buttonClass } from "../../controls/Button";
import { Tabs } from "../../controls/Tabs";
import { relative } from "./time";
import { TimeTool } from "./TimeTool";
import { PasteButton, plural, Split, useKept } from "./toolKit";
import "./tools.css";

const TOOLS = [["regex", "Regex"], ["json", "JSON"], ["base64", "Base64"], ["url", "URL"], ["jwt", "JWT"], ["time", "Timestamps"], ["ids", "UUID and ULID"], ["hash", "Hashes"]] as const;
type ToolId = (typeof TOOLS)[number][0];
const TOOL_KEY = "wyvel.tool";
const savedTool = (): ToolId => { const t = storage.get(TOOL_KEY); return TOOLS.some(([id]) => id === t) ? (t as ToolId) : "regex"; };

export function ToolsScreen() {
  const [tool, pickTool] = useState<ToolId>(savedTool);
  const setTool = (t: ToolId) => { pickTool(t); storage.set(TOOL_KEY, t); };
  return (
    <ScreenFrame name="tools" title="Tools">
      <div className="dk-tools">
        <nav className="dk-tool-list" aria-label="Tools">
          <h2 className="dk-title-sm">Tools</h2>
          <ul>{TOOLS.map(([id, label]) => <li key={id}><button type="button" className={id === tool ? "on" : undefined} aria-current={id === tool ? "page" : undefined} onClick={() => setTool(id)}>{label}</button></li>)}</ul>
          <p className="dk-muted">Everything runs on this computer. Nothing you paste leaves it.</p>
        </nav>
        <div className="dk-tool">
          <div hidden={tool !== "json"}><JsonTool /></div>
          <div hidden={tool !== "regex"}><RegexTool /></div>
          <div hidden={tool !== "jwt"}><JwtTool /></div>
          <div hidden={tool !== "url"}><UrlTool /></div>
          <div hidden={tool !== "base64"}><Base64Tool /></div>
          <div hidden={tool !== "time"}><TimeTool /></div>
          <div hidden={tool !== "ids"}><IdsTool /></div>
          <div hidden={tool !== "hash"}><HashTool /></div>
        </div>
      </div>
    </ScreenFrame>
  );
}

// Two ways of one pane, drawn as small buttons: the chosen one filled.
const smallTab = (on: boolean) => buttonClass({ size: "small", variant: on ? "primary" : "secondary" });

const FLAGS = [["g", "All matches"], ["i", "Ignore case"], ["m", "^ and $ match at line breaks"], ["s", "Dot matches newlines"], ["u", "Unicode"]] as const;

const SAMPLE_LOG = [
  "09:14:02 signup ada@shop.test from 10.0.0.4",
  "09:14:09 login ada@shop.test ok",
  "09:15:31 mail sent to grace+orders@shop.test",
  "09:16:00 login LINUS@BLOG.TEST ok",
  "09:16:44 cron ran in 220 ms",
  "09:17:12 signup margaret@api.test from 10.0.0.9",
  "09:18:03 password reset for alan@",
  "shop.test requested",
  "09:19:27 login barbara@shop.test failed",
  "09:20:00 queue drained",
].join("\n");

function RegexTool() {
  const [pattern, setPattern] = useKept("regex.pattern", "(?<user>[\\w.+-]+)@(?<domain>[\\w-]+\\.test)");
  const [flags, setFlags] = useKept("regex.flags", "gi");
  const [text, setText] = useKept("regex.text", SAMPLE_LOG);
  const [replace, setReplace] = useKept("regex.replace", "$<user>@example.com");
  const [outcome, setOutcome] = useState<RegexOutcome | undefined>();
  const [at, setAt] = useState(0);
  const runner = useRef<RegexRunner | null>(null);
  const editor = useRef<CodeEditorHandle>(null);
  const [where, follower] = useCursor();
  useEffect(() => {
    const r = new RegexRunner(() => new Worker(new URL("./regexWorker.ts", import.meta.url), { type: "module" }), setOutcome, 500);
    runner.current = r;
    return () => r.dispose();
  }, []);
  useEffect(() => runner.current?.run({ pattern, flags, text, ...(replace && { replace }) }), [pattern, flags, text, replace]);
  // The current match goes back to the first whenever what is matched changes.
  useEffect(() => setAt(0), [pattern, flags, text]);
  const r = outcome?.result;
  const bad = outcome?.stopped || !!r?.error;
  const n = r?.matches.length ?? 0;
  const cur = Math.min(at, Math.max(0, n - 1));
  const pick = (i: number) => {
    setAt(i);
    const m = r?.matches[i];
    if (m) editor.current?.setSelection(m.index, m.end);
  };
  // Every match, the current one in its own style and the others alternating, and under them each
  // group's span in one of four underlines by its number.
  const marks = useMemo<EditorMark[]>(() => (r?.matches ?? []).flatMap((m, i) => [
    { from: m.index, to: m.end, style: i === cur ? "current" : i % 2 ? "alt" : "match" },
    ...m.groups.filter((g) => g.start >= 0 && g.end > g.start).map((g) => ({ from: g.start, to: g.end, style: `group-${(g.number - 1) % 4}` })),
  ]), [r, cur]);
  const replacedMarks = useMemo(() => (r?.replaced?.spans ?? []).map(([from, to]) => ({ from, to, style: "match" })), [r]);
  const lineOf = (offset: number) => text.slice(0, offset).split("\n").length;
  return (
    <section aria-label="Regex">
      <h2 className="dk-title-sm">Regex</h2>
      <div className="dk-tool-row">
        <p className="dk-muted">JavaScript syntax, which matches PHP's PCRE for everyday patterns.</p>
        {pattern ? <><CopyButton text={asPhp(pattern, flags)} words="Copy as PHP" /><CopyButton text={`/${pattern}/${flags}`} words="Copy as JavaScript" /></>
          : <><Button size="small" disabled>Copy as PHP</Button><Button size="small" disabled>Copy as JavaScript</Button></>}
      </div>
      <div className="dk-tool-row">
        <span className="dk-mono">/</span>
        <input className="dk-field dk-mono" aria-label="Pattern" aria-invalid={bad} spellCheck={false} value={pattern} onChange={(e) => setPattern(e.target.value)} />
        <span className="dk-mono">/</span>
        {FLAGS.map(([f, words]) => (
          <label key={f} className="dk-tool-flag" title={words}>
            <input type="checkbox" checked={flags.includes(f)} onChange={(e) => setFlags(e.target.checked ? flags + f : flags.replace(f, ""))} />
            <span className="dk-mono">{f}</span> {words}
          </label>
        ))}
      </div>
      <p className="dk-tool-status" role={bad ? "alert" : "status"}>
        {outcome?.stopped ? "Stopped after 500 ms: the pattern backtracks too much." : r?.error ? r.error : pattern && r ? `${plural(n, "match", "matches")}${r.capped ? " (the first ones)" : ""}` : ""}
      </p>
      <Split id="regex" initial={0.55}>
        <div className="dk-tool-pane">
          <div className="dk-tool-row"><span className="dk-strong">Test text</span><PasteButton onText={setText} /><Button size="small" onClick={() => setText("")}>Clear</Button></div>
          <CodeEditor ref={editor} label="Test text" placeholder="Paste the text to match" value={text} onChange={setText} wrap rows={6} marks={marks} extensions={follower} />
          <p className="dk-muted">{plural(text ? text.split("\n").length : 0, "line", "lines")} · {where}</p>
        </div>
        <div className="dk-tool-pane">
          <div className="dk-tool-row">
            <span className="dk-strong">Matches</span>
            {n > 0 && <><span className="dk-muted">{cur + 1} of {n}</span>
              <Button size="small" variant="quiet" aria-label="Previous match" onClick={() => pick((cur - 1 + n) % n)}>‹</Button>
              <Button size="small" variant="quiet" aria-label="Next match" onClick={() => pick((cur + 1) % n)}>›</Button></>}
          </div>
          {r && r.groupLabels.length > 0 && n > 0 && <p className="dk-muted">Groups: {r.groupLabels.map((g, i) => <span key={g} className={`dk-mark-group-${i % 4}`}>{i > 0 && " "}{g}</span>)}</p>}
          {!pattern ? <div className="dk-tool-empty"><p className="dk-strong">No pattern yet</p><p className="dk-muted">Type a pattern above to find it in the text.</p></div>
            : r && n === 0 && !r.error ? <div className="dk-tool-empty"><p className="dk-strong">No matches</p><p className="dk-muted">Try another pattern, or turn on i to ignore case.</p></div>
            : r && n > 0 && (
              <ol className="dk-tool-matches" aria-label="Matches">
                {r.matches.slice(0, 200).map((m, i) => (
                  <li key={m.index} className={i === cur ? "on" : undefined}>
                    <button type="button" className="dk-tool-match" onClick={() => pick(i)}>
                      <span className="dk-muted">Match {i + 1}</span> <span className="dk-mono">{m.text || "(empty)"}</span> <span className="dk-muted">Line {lineOf(m.index)}</span>
                    </button>
                    {i === cur && m.groups.length > 0 && (
                      <dl className="dk-tool-groups">{m.groups.map((g) => <div key={g.number}><dt>{g.name ?? `Group ${g.number}`}</dt><dd className="dk-mono">{g.value ?? "(no match)"}</dd></div>)}</dl>
                    )}
                  </li>
                ))}
              </ol>
            )}
          <h3 className="dk-title-sm">Replace with</h3>
          <input className="dk-field dk-mono" aria-label="Replace with" placeholder="$1 is the first group, $<name> a named one" spellCheck={false} value={replace} onChange={(e) => setReplace(e.target.value)} />
          {!replace ? <div className="dk-tool-empty"><p className="dk-strong">Nothing replaced yet</p><p className="dk-muted">Type a replacement to see the text with it.</p></div>
            : r?.replaced && (
              <>
                <div className="dk-tool-row"><span className="dk-muted">{r.replaced.count.toLocaleString("en-US")} replaced</span><CopyButton text={r.replaced.text} words="Copy result" /></div>
                <CodeEditor label="Replaced text" value={r.replaced.text} readOnly wrap bare rows={4} marks={replacedMarks} />
              </>
            )}
        </div>
      </Split>
    </section>
  );
}

interface Picture { type: string; size: number; uri: string; width?: number; height?: number }
type Right = { picture: Picture } | { binary: number } | { error: string } | undefined;
const SUBTYPE: Record<string, string> = { "image/svg+xml": "svg", "image/x-icon": "ico" };
const extOf = (type: string) => SUBTYPE[type] ?? type.split("/")[1];

function Base64Tool() {
  const [text, setText] = useKept("base64.text", "Quenlo ✓");
  const [urlSafe, setUrlSafe] = useKept("base64.urlSafe", false);
  const [b64, setB64] = useKept("base64.b64", () => toBase64("Quenlo ✓", false));
  const [right, setRight] = useKept<Right>("base64.right", undefined);
  const fileInput = useRef<HTMLInputElement>(null);
  const typed = (t: string) => { setText(t); setB64(t ? toBase64(t, urlSafe) : ""); setRight(undefined); };
  const fromBytes = (bytes: Uint8Array, type?: string) => {
    const picture = imageType(bytes) ?? (type?.startsWith("image/") ? type : undefined);
    if (picture) { setText(""); setRight({ picture: { type: picture, size: bytes.length, uri: `data:${picture};base64,${bytesToBase64(bytes)}` } }); return; }
    try {
      setText(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
      setRight(undefined);
    } catch {
      setText("");
      setRight({ binary: bytes.length });
    }
  };
  const typedB64 = (v: string) => {
    setB64(v);
    if (!v.trim()) { setText(""); setRight(undefined); return; }
    let bytes: Uint8Array;
    try { bytes = base64Bytes(v); } catch { setRight({ error: "That isn't Base64." }); return; }
    fromBytes(bytes);
  };
  const file = async (f: File) => {
    const bytes = new Uint8Array(await f.arrayBuffer());
    const standard = bytesToBase64(bytes);
    setB64(urlSafe ? standard.replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "") : standard);
    setText("");
    fromBytes(bytes, f.type);
  };
  const drop = (e: React.DragEvent) => { const f = e.dataTransfer.files[0]; if (f) { e.preventDefault(); void file(f); } };
  const picture = right && "picture" in right ? right.picture : undefined;
  const body = b64.trim().replace(/^data:[^,]*;base64,/i, "");
  const kind = `${/^data:/i.test(b64.trim()) ? "Data URI, " : ""}${/[-_]/.test(body) ? "URL-safe Base64" : "Standard Base64"}`;
  return (
    <section aria-label="Base64">
      <h2 className="dk-title-sm">Base64</h2>
      <div className="dk-tool-row">
        <p className="dk-muted">Edit either side; the other follows. Images show as pictures.</p>
        <select className="dk-field" aria-label="Alphabet" value={urlSafe ? "url" : "standard"} onChange={(e) => { const u = e.target.value === "url"; setUrlSafe(u); if (text) setB64(toBase64(text, u)); }}>
          <option value="standard">Standard</option><option value="url">URL-safe</option>
        </select>
        <Button size="small" onClick={() => fileInput.current?.click()}>Encode a file…</Button>
        <input ref={fileInput} type="file" hidden aria-label="File to encode" onChange={(e) => { const f = e.target.files?.[0]; if (f) void file(f); }} />
      </div>
      <Split id="base64" initial={0.5}>
        <div className="dk-tool-pane" onDragOver={(e) => e.preventDefault()} onDrop={drop}>
          <div className="dk-tool-row"><span className="dk-strong">Text</span><PasteButton onText={typed} /><CopyButton text={text} /></div>
          <div className="dk-tool-over">
            <CodeEditor label="Text" placeholder={right && !("error" in right) ? "" : "Type text, or drop a file here"} value={text} onChange={typed} bare wrap rows={7} />
            {!text && picture && <div className="dk-tool-empty dk-tool-lay"><p className="dk-strong">No text: this Base64 is an image</p><p className="dk-muted">It shows beside it. Type here to encode text instead.</p></div>}
            {!text && right && "binary" in right && <div className="dk-tool-empty dk-tool-lay"><p className="dk-strong">Binary data ({plural(right.binary, "byte", "bytes")}), not text or an image.</p><p className="dk-muted">Type here to encode text instead.</p></div>}
          </div>
          <p className="dk-muted">UTF-8 text · {plural([...text].length, "character", "characters")}</p>
        </div>
        <div className="dk-tool-pane" onDragOver={(e) => e.preventDefault()} onDrop={drop}>
          <div className="dk-tool-row"><span className="dk-strong">Base64</span><PasteButton onText={typedB64} /><CopyButton text={b64} />
            <Button size="small" disabled={!text && !b64} onClick={() => { setText(""); setB64(""); setRight(undefined); }}>Clear</Button></div>
          <CodeEditor label="Base64" placeholder="Paste Base64 or a data: URI" value={b64} onChange={typedB64} wrap rows={7} />
          <p className={right && "error" in right ? "dk-fault" : "dk-muted"} role={right && "error" in right ? "alert" : undefined}>
            {right && "error" in right ? right.error : b64.trim() ? `✓ ${kind}` : "Paste Base64 or a data: URI"} · {plural(b64.trim().length, "character", "characters")}
          </p>
          {picture && (
            <div className="dk-tool-image" role="group" aria-label="Image">
              <div className="dk-tool-row">
                <a className="dk-btn dk-btn-secondary dk-tone-default dk-btn-small" href={picture.uri} download={`decoded.${extOf(picture.type)}`}>Save image</a>
                <CopyButton text={picture.uri} words="Copy as data URI" />
              </div>
              <img src={picture.uri} alt="The decoded picture" onLoad={(e) => setRight({ picture: { ...picture, width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight } })} />
              <p className="dk-muted">{extOf(picture.type).toUpperCase()} image{picture.width !== undefined && ` · ${picture.width} × ${picture.height} pixels`} · {(picture.size / 1024).toFixed(1)} KB</p>
            </div>
          )}
        </div>
      </Split>
    </section>
  );
}

const ID_KINDS = [["v7", "UUID v7"], ["v4", "UUID v4"], ["ulid", "ULID"]] as const;
type IdKind = (typeof ID_KINDS)[number][0];
const medium = (ms: number) => new Intl.DateTimeFormat("en-US", { dateStyle: "medium", timeStyle: "medium" }).format(ms);

function IdsTool() {
  const [kind, setKind] = useKept<IdKind>("ids.kind", "v7");
  const [countShown, setCountShown] = useState<string | undefined>();
  const [n, setN] = useKept("ids.count", 5);
  const [upper, setUpper] = useKept("ids.upper", false);
  const [hyphens, setHyphens] = useKept("ids.hyphens", true);
  const [ids, setIds] = useKept("ids.list", () => makeIds("v7", 5));
  const [pasted, setPasted] = useKept("ids.read", ids[0] ?? "");
  const [now, setNow] = useState(Date.now());
  useEffect(() => { const t = setInterval(() => setNow(Date.now()), 30_000); return () => clearInterval(t); }, []);
  const fresh = (k: IdKind, count: number) => { const made = makeIds(k, count); setIds(made); setPasted(made[0]); };
  const ulidKind = kind === "ulid";
  const shown = ids.map((id) => formatId(id, upper && !ulidKind, hyphens || ulidKind));
  const setCount = (text: string) => {
    setCountShown(text);
    if (!text.trim()) return;
    const v = Number(text);
    const c = Number.isFinite(v) ? Math.max(1, Math.min(100, Math.floor(v))) : 1;
    setN(c);
    fresh(kind, c);
  };
  const read = describeId(pasted);
  return (
    <section aria-label="UUID and ULID">
      <h2 className="dk-title-sm">UUID and ULID</h2>
      <p className="dk-muted">UUID v7 and ULID sort by time, which suits database keys.</p>
      <div className="dk-tool-row">
        <select className="dk-field" aria-label="Kind" value={kind} onChange={(e) => { const k = e.target.value as IdKind; setKind(k); fresh(k, n); }}>
          {ID_KINDS.map(([k, l]) => <option key={k} value={k}>{l}</option>)}
        </select>
        <span>How many</span>
        <Button size="small" disabled={n <= 1} onClick={() => setCount(String(n - 1))}>Fewer</Button>
        <input className="dk-field dk-tool-count" aria-label="How many" inputMode="numeric" value={countShown ?? String(n)} onChange={(e) => setCount(e.target.value)} onBlur={() => setCountShown(undefined)} />
        <Button size="small" disabled={n >= 100} onClick={() => setCount(String(n + 1))}>More</Button>
        <label className="dk-tool-flag"><input type="checkbox" disabled={ulidKind} checked={upper && !ulidKind} onChange={(e) => setUpper(e.target.checked)} /> Uppercase</label>
        <label className="dk-tool-flag"><input type="checkbox" disabled={ulidKind} checked={!hyphens && !ulidKind} onChange={(e) => setHyphens(!e.target.checked)} /> No hyphens</label>
        <Button variant="primary" size="small" onClick={() => fresh(kind, n)}>Generate</Button>
      </div>
      <Split id="ids" initial={0.58}>
        <div className="dk-tool-pane">
          <div className="dk-tool-row"><span className="dk-muted">{plural(ids.length, ID_KINDS.find(([k]) => k === kind)![1], ID_KINDS.find(([k]) => k === kind)![1])}</span><CopyButton text={shown.join("\n")} words="Copy all" /></div>
          <ol className="dk-tool-matches dk-mono">{shown.map((id, i) => (
            <li key={ids[i]}><button type="button" className="dk-tool-match" onClick={() => setPasted(id)}>{id}</button> <CopyButton text={id} label={`Copy id ${i + 1}`} copiedNote={`Copied id ${i + 1}`} /></li>
          ))}</ol>
          <p className="dk-muted">{kind === "v4" ? "Random, in no order" : "Sorted by time, oldest first"} · {plural(shown[0]?.length ?? 0, "character", "characters")} each</p>
        </div>
        <div className="dk-tool-pane">
          <input className="dk-field dk-mono" aria-label="Read an id" placeholder="017f22e2-79b0-7cc3-98c4-dc0c0c07398f" value={pasted} onChange={(e) => setPasted(e.target.value)} />
          {read.valid && (
            <>
              <p className="dk-strong">{read.time !== undefined ? `Made ${medium(read.time)}` : `A ${read.kind} holds no time: it's random.`}</p>
              <dl className="dk-tool-digests">
                <div><dt>Kind</dt><dd>{read.kind}</dd></div>
                {read.time !== undefined && <>
                  <div><dt>Relative</dt><dd>{relative(read.time, now)}</dd></div>
                  <div><dt>UTC</dt><dd className="dk-mono">{new Date(read.time).toISOString()}</dd></div>
                  <div><dt>Unix ms</dt><dd className="dk-mono">{read.time} <CopyButton text={String(read.time)} label="Copy Unix ms" /></dd></div>
                </>}
                {read.randomBits !== undefined && <div><dt>Random bits</dt><dd>{read.randomBits}</dd></div>}
              </dl>
            </>
          )}
          <p role="status" className={!read.valid && read.message ? "dk-fault" : "dk-muted"}>{read.valid ? `✓ Valid ${read.short}` : read.message || "Paste a UUID or a ULID"}</p>
        </div>
      </Split>
    </section>
  );
}

const SAMPLE_EVENT = '{"event":"order.shipped","order":1042,"carrier":"DHL","tracking":"JD014600006281234567"}';
export const sizeText = (n: number): string => (n < 1024 ? plural(n, "byte", "bytes") : n < 1024 * 1024 ? `${(n / 1024).toFixed(1)} KB` : `${(n / 1024 / 1024).toFixed(1)} MB`);

function HashTool() {
  const [source, setSource] = useKept<"text" | "file">("hash.source", "text");
  const [text, setText] = useKept("hash.text", SAMPLE_EVENT);
  const [key, setKey] = useKept("hash.key", "");
  const [as, setAs] = useKept<"hex" | "base64">("hash.as", "hex");
  const [compare, setCompare] = useKept("hash.compare", "");
  const [file, setFile] = useKept<File | undefined>("hash.file", undefined);
  const [digests, setDigests] = useState<Digests | undefined>();
  const [share, setShare] = useState<number>();
  const [fileError, setFileError] = useState<string>();
  const chooser = useRef<HTMLInputElement>(null);
  useEffect(() => {
    let live = true;
    setFileError(undefined);
    setDigests(undefined);
    const hashing = source === "file";
    if (hashing && !file) return;
    const run = () => {
      const job = hashing ? digestFile(file!, key || undefined, (x) => live && setShare(x)) : digestBytes(new TextEncoder().encode(text), key || undefined);
      job.then((d) => live && setDigests(d), (e) => { if (live) setFileError(e instanceof Error ? e.message : String(e)); });
    };
    // Text waits for typing to settle; a file is hashed at once.
    const t = setTimeout(run, hashing ? 0 : 150);
    return () => { live = false; clearTimeout(t); };
  }, [text, key, file, source]);
  const take = (f: File) => { setShare(0); setFile(f); setSource("file"); };
  const drop = (e: React.DragEvent) => { const f = e.dataTransfer.files[0]; if (f) { e.preventDefault(); take(f); } };
  const match = digests && compare.trim() ? matchDigest(compare, digests) : undefined;
  const reading = source === "file" && file && share !== undefined && share < 1 && !digests;
  return (
    <section aria-label="Hashes">
      <h2 className="dk-title-sm">Hashes</h2>
      <p className="dk-muted">{source === "file" ? "Of the file's bytes, read on this computer. For passwords, use bcrypt or Argon2." : "Of the text as UTF-8. For passwords, use bcrypt or Argon2 in your app."}</p>
      <div className="dk-tool-pane" onDragOver={(e) => e.preventDefault()} onDrop={drop}>
        <div className="dk-tool-row">
          <Tabs className="dk-tool-row" tabClassName={smallTab} label="Input" value={source} onChange={setSource}
            tabs={[{ value: "text", label: "Text" }, { value: "file", label: "File" }]} />
          {source === "text" ? <><PasteButton onText={setText} /><Button size="small" onClick={() => setText("")}>Clear</Button></> : <Button size="small" disabled={!file} onClick={() => setFile(undefined)}>Clear</Button>}
        </div>
        {source === "text" ? (
          <>
            <CodeEditor label="Input" placeholder="Type or paste text, or drop a file" value={text} onChange={setText} wrap rows={6} />
            <p className="dk-muted">{plural(new TextEncoder().encode(text).length, "byte", "bytes")} as UTF-8 · {plural(text ? text.split("\n").length : 0, "line", "lines")}</p>
          </>
        ) : (
          <div className="dk-tool-drop">
            {file ? <><p className="dk-strong dk-mono">{file.name}</p><p className="dk-muted">{sizeText(file.size)}. Drop another file, or choose one.</p></>
              : <><p className="dk-strong">Drop a file here</p><p className="dk-muted">Or choose one. Files up to 512.0 MB are hashed on this computer.</p></>}
            <Button size="small" onClick={() => chooser.current?.click()}>Choose a file…</Button>
            <input ref={chooser} type="file" hidden aria-label="File to hash" onChange={(e) => { const f = e.target.files?.[0]; if (f) take(f); }} />
          </div>
        )}
      </div>
      <div className="dk-tool-row">
        <input className="dk-field" aria-label="HMAC key" placeholder="Optional. With a key, each digest is an HMAC." value={key} onChange={(e) => setKey(e.target.value)} />
        <select className="dk-field" aria-label="Encoding" value={as} onChange={(e) => setAs(e.target.value as "hex" | "base64")}><option value="hex">Hex</option><option value="base64">Base64</option></select>
      </div>
      <h3 className="dk-title-sm">{key ? "HMACs" : "Digests"}</h3>
      {reading && <p role="status"><progress max={1} value={share} aria-label={`Hashing ${file.name}`} /> Hashing… {Math.round((share ?? 0) * 100)}%</p>}
      {fileError ? <p role="alert" className="dk-fault">{fileError}</p> : (
        <dl className="dk-tool-digests">
          {digests && ALGORITHMS.map((a) => {
            const v = encodeDigest(digests[a], as);
            return <div key={a}><dt>{key ? `HMAC-${a}` : a}{match === a && <span className="dk-badge">Matches</span>}</dt><dd className="dk-mono selectable">{v} <CopyButton text={v} label={`Copy ${key ? `HMAC-${a}` : a}`} /></dd></div>;
          })}
        </dl>
      )}
      <input className="dk-field" aria-label="Compare with" placeholder="Paste a digest to check, hex or Base64" value={compare} onChange={(e) => setCompare(e.target.value)} />
      {compare.trim() && digests && <p role="status">{match ? `✓ Matches ${key ? `HMAC-${match}` : match}` : "No match"}</p>}
    </section>
  );
}

const TREE_LIMIT = 2000;
const PATH_COPY_FAILED = "Couldn't copy to the clipboard. Select the path and copy it yourself.";

function Coloured({ text }: { text: string }) {
  return <>{jsonTokens(text).map((t, i) => <span key={i} className={`dk-tok-${t.kind}`}>{t.text}</span>)}</>;
}

function JsonTree({ doc }: { doc: unknown }) {
  const client = useClient();
  const [path, setPath] = useKept("json.path", "");
  const [folded, setFolded] = useKept<string[]>("json.folded", []);
  const [copied, setCopied] = useState<string>();
  const searching = !["", ".", "$"].includes(path.trim());
  const steps = searching ? parsePath(path) : [];
  const found = Array.isArray(steps) && searching ? evalPath(doc, steps) : [];
  const hits = new Set(found.map((f) => formatPath(f.at)));
  // A match inside a folded part shows it open while the path is set.
  const open = ancestors(found.map((f) => f.at));
  const rows = treeRows(doc, new Set(folded.filter((f) => !open.has(f))), TREE_LIMIT + 1);
  const copy = (p: string) => navigator.clipboard.writeText(p).then(() => { setCopied(p); setTimeout(() => setCopied((c) => (c === p ? undefined : c)), 1600); }, () => client.reportError(PATH_COPY_FAILED));
  return (
    <div className="dk-tool-pane">
      <div className="dk-tool-row">
        <input className="dk-field dk-mono" aria-label="Path" placeholder=".items[].sku" value={path} onChange={(e) => setPath(e.target.value)} />
        {searching && <span role="status" className={Array.isArray(steps) ? "dk-muted" : "dk-fault"}>{!Array.isArray(steps) ? steps.error : found.length ? plural(found.length, "match", "matches") : "No matches"}</span>}
      </div>
      <ul className="dk-tool-tree" aria-label="Tree">
        {rows.slice(0, TREE_LIMIT).map((r) => (
          <li key={r.path} className={hits.has(r.path) ? "hit" : undefined} style={{ paddingLeft: r.depth * 16 }}>
            {r.parent ? <Button size="small" variant="quiet" aria-label={`${r.folded ? "Open" : "Fold"} ${r.label}`} onClick={() => setFolded(r.folded ? folded.filter((f) => f !== r.path) : [...folded, r.path])}>{r.folded ? "▸" : "▾"}</Button> : <span className="dk-tool-gap" />}
            <span className="dk-strong">{r.label}</span>
            {r.summary ? <span className="dk-muted">{r.summary}</span> : <span className="dk-mono"><Coloured text={r.text} /></span>}
            <Button size="small" variant="quiet" title={r.path} onClick={() => void copy(r.path)}>{copied === r.path ? "Copied" : "Copy path"}</Button>
          </li>
        ))}
      </ul>
      {rows.length > TREE_LIMIT && <p className="dk-muted">Showing the first 2,000 rows. Fold some, or find values with a path.</p>}
    </div>
  );
}

// A problem's whole line, newline included, so an empty line still shows its mark.
function lineMark(text: string, line: number): EditorMark {
  const lines = text.split("\n");
  const from = lines.slice(0, line - 1).reduce((n, l) => n + l.length + 1, 0);
  return { from, to: from + (lines[line - 1]?.length ?? 0) + 1, style: "problem" };
}

const SAMPLE_JSON = '{\n  "id": 1042,\n  "status": "paid",\n  "customer": { "name": "Ada", "email": "ada@shop.test" },\n  "items": [\n    { "sku": "MUG-01", "qty": 2 },\n    { "sku": "TEE-07", "qty": 1 },\n  ],\n  "total": 38.5,\n  "shipped": false,\n  "note": null\n}';
const INDENTS = [["2", "2 spaces"], ["4", "4 spaces"], ["tab", "Tab"], ["min", "Minified"]] as const;

function JsonTool() {
  const [text, setText] = useKept("json.text", SAMPLE_JSON);
  const [view, setView] = useKept<"formatted" | "tree">("json.view", "formatted");
  const [indent, setIndent] = useKept<string>("json.indent", "2");
  const [sorted, setSorted] = useKept("json.sort", false);
  const input = useRef<CodeEditorHandle>(null);
  const [where, follower] = useCursor();
  // The check runs on a deferred copy; while that copy is behind, the text as typed is checked, so
  // the marked problem line never lags the typing.
  const settled = useDeferredValue(text);
  const checked = useMemo(() => (settled.trim() ? checkJson(settled) : undefined), [settled]);
  const problem = settled === text ? checked : text.trim() ? checkJson(text) : undefined;
  const problemMark = useMemo<EditorMark[]>(() => (problem ? [lineMark(text, problem.line)] : []), [problem, text]);
  const doc: unknown = !problem && text.trim() ? JSON.parse(text) : undefined;
  const value = sorted ? sortKeys(doc) : doc;
  const shown = doc === undefined ? "" : indent === "min" ? JSON.stringify(value) : JSON.stringify(value, null, indent === "tab" ? "\t" : Number(indent));
  const lines = text.split("\n").length;
  const kind = Array.isArray(doc) ? `Array, ${plural(doc.length, "item", "items")}` : doc && typeof doc === "object" ? `Object, ${plural(Object.keys(doc).length, "key", "keys")}` : doc === null ? "Null" : typeof doc === "string" ? "String" : typeof doc === "number" ? "Number" : "Boolean";
  return (
    <section aria-label="JSON">
      <h2 className="dk-title-sm">JSON</h2>
      <p className="dk-muted">Format, minify and check JSON.</p>
      <Split id="json" initial={0.47}>
        <div className="dk-tool-pane">
          <div className="dk-tool-row"><span className="dk-strong">Input</span><PasteButton onText={setText} /><Button size="small" onClick={() => setText("")}>Clear</Button></div>
          <CodeEditor ref={input} label="JSON" language="json" placeholder="Paste JSON here" value={text} onChange={setText} rows={6} marks={problemMark} extensions={follower} />
          <p className="dk-tool-status" role={problem ? "alert" : "status"}>
            {problem ? `Line ${problem.line}, column ${problem.column}: ${problem.message}.` : text.trim() ? `✓ Valid JSON, ${plural(lines, "line", "lines")}` : "Paste or type JSON"}
            {problem && <> <Button size="small" onClick={() => input.current?.goToLine(problem.line)}>Go to line</Button></>}
            {problem?.fix && <> <Button size="small" onClick={() => setText(problem.fix!)}>Remove trailing commas</Button></>}
            {!problem && <span className="dk-muted"> · {where}</span>}
          </p>
        </div>
        <div className="dk-tool-pane">
          <div className="dk-tool-row">
            <Tabs className="dk-tool-row" tabClassName={smallTab} label="Output" value={view} onChange={setView}
              tabs={[{ value: "formatted", label: "Formatted" }, { value: "tree", label: "Tree" }]} />
            <select className="dk-field" aria-label="Indent" value={indent} onChange={(e) => setIndent(e.target.value)}>{INDENTS.map(([v, l]) => <option key={v} value={v}>{l}</option>)}</select>
            <label className="dk-tool-flag"><input type="checkbox" checked={sorted} onChange={(e) => setSorted(e.target.checked)} /> Sort keys</label>
            {shown && <CopyButton text={shown} />}
          </div>
          {doc === undefined ? (
            <div className="dk-tool-empty"><p className="dk-strong">{problem ? "Nothing to show yet" : "No JSON yet"}</p><p className="dk-muted">{problem ? "Fix the input and the output shows here." : "Paste JSON on the left to format it."}</p></div>
          ) : view === "tree" ? <JsonTree doc={value} /> : <CodeEditor label="Result" language="json" value={shown} readOnly wrap={indent === "min"} rows={6} />}
          {doc !== undefined && <p className="dk-muted">{kind} · {plural(new TextEncoder().encode(JSON.stringify(doc)).length, "byte", "bytes")} minified</p>}
        </div>
      </Split>
    </section>
  );
}

const CLAIMS: Record<string, string> = { sub: "Subject", iss: "Issuer", aud: "Audience", exp: "Expires", nbf: "Not before", iat: "Issued", jti: "Token id", name: "Name", email: "Email", scope: "Scope", azp: "Authorized party", sid: "Session" };
const TIME_CLAIMS = ["exp", "nbf", "iat", "auth_time", "updated_at"];
const SAMPLE_JWT = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJ1c2VyXzQyIiwibmFtZSI6IkFkYSBMb3ZlbGFjZSIsImlzcyI6Imh0dHBzOi8vc2hvcC50ZXN0IiwiaWF0IjoxNzkyNjA2ODMxLCJleHAiOjE3OTI2MTQwMzF9.vcIvMuq3e-RLWa1noNBFb9r9hcL82WGtCTycH1XiGt4";
const moment = (ms: number) => new Intl.DateTimeFormat("en-US", { dateStyle: "medium", timeStyle: "short" }).format(ms);

function JwtTool() {
  const [token, setToken] = useKept("jwt.token", SAMPLE_JWT);
  const [secret, setSecret] = useKept("jwt.secret", "");
  const [pem, setPem] = useKept("jwt.pem", "");
  const [verdict, setVerdict] = useState<{ ok: boolean } | { error: string } | undefined>();
  const [checking, setChecking] = useState(false);
  const [now, setNow] = useState(Date.now());
  useEffect(() => { const t = setInterval(() => setNow(Date.now()), 30_000); return () => clearInterval(t); }, []);
  let jwt: Jwt | undefined;
  let error = "";
  if (token.trim()) {
    try { jwt = decodeJwt(token); } catch (e) { error = e instanceof Error ? e.message : String(e); }
  }
  const alg = typeof jwt?.header.alg === "string" ? jwt.header.alg : "";
  const kind = keyKind(alg);
  const key = kind === "pem" ? pem : secret;
  useEffect(() => setVerdict(undefined), [token, key]);
  const verify = () => {
    setChecking(true);
    verifyJwt(token, key).then((ok) => setVerdict({ ok }), (e: unknown) => setVerdict({ error: e instanceof Error ? e.message : String(e) })).finally(() => setChecking(false));
  };
  const exp = typeof jwt?.payload.exp === "number" ? jwt.payload.exp * 1000 : undefined;
  const tokenMarks = useMemo(() => segments(token).map((sg) => ({ from: sg.start, to: sg.end, style: sg.part })), [token]);
  return (
    <section aria-label="JWT">
      <h2 className="dk-title-sm">JWT</h2>
      <p className="dk-muted">Read a token's claims and check its signature.</p>
      <Split id="jwt" initial={0.5}>
        <div className="dk-tool-pane">
          <div className="dk-tool-row"><span className="dk-strong">Token</span><PasteButton onText={setToken} /><Button size="small" onClick={() => setToken("")}>Clear</Button></div>
          <CodeEditor label="Token" placeholder="Paste a token: header.payload.signature" value={token} onChange={setToken} bare wrap rows={5}
            marks={tokenMarks} />
          <p className="dk-muted"><span className="dk-mark dk-mark-header">Header</span> · <span className="dk-mark dk-mark-payload">Payload</span> · <span className="dk-mark dk-mark-signature">Signature</span> · {plural(token.trim().length, "character", "characters")}</p>
          <h3 className="dk-title-sm">Verify signature {alg && <span className="dk-badge">{alg}</span>}</h3>
          {!jwt ? <p className="dk-muted">Paste a token to check its signature.</p>
            : alg.toLowerCase() === "none" ? <p>This token says it isn't signed (alg none).</p>
            : !kind ? <p>Quenlo can't check {alg || "unnamed"} signatures.</p>
            : (
              <>
                {kind === "secret"
                  ? <input className="dk-field" type="password" aria-label="Secret" value={secret} onChange={(e) => setSecret(e.target.value)} onKeyDown={(e) => e.key === "Enter" && key && verify()} />
                  : <textarea className="dk-field dk-mono dk-tool-text" aria-label="Public key (PEM)" placeholder={`${PEM_BEGIN}\n…\n-----END PUBLIC KEY-----`} value={pem} onChange={(e) => setPem(e.target.value)} />}
                <div className="dk-tool-row">
                  <Button variant="primary" disabled={!key || checking} onClick={verify}>Verify</Button>
                  {verdict && <span role={"ok" in verdict && verdict.ok ? "status" : "alert"} className={"ok" in verdict && verdict.ok ? undefined : "dk-fault"}>
                    {"error" in verdict ? verdict.error : verdict.ok ? `✓ Signature valid (${alg})` : `Signature doesn't match (${alg})`}</span>}
                </div>
                <p className="dk-muted">{kind === "secret" ? "For RS, PS, ES and EdDSA tokens, paste the public key (PEM)." : `The key that pairs with the one the token was signed with, as ${PEM_BEGIN}.`}</p>
              </>
            )}
        </div>
        <div className="dk-tool-pane">
          <h3 className="dk-title-sm">Decoded</h3>
          {!token.trim() ? <div className="dk-tool-empty"><p className="dk-strong">No token yet</p><p className="dk-muted">Paste a JWT on the left to read it.</p></div>
            : error ? <div className="dk-tool-empty" role="alert"><p className="dk-strong">This token can't be read</p><p className="dk-fault">{error}</p></div>
            : jwt && (
              <>
                <h3 className="dk-title-sm">Claims {exp !== undefined && <span className={exp < now ? "dk-badge dk-fault" : "dk-badge"}>{exp < now ? `Expired ${relative(exp, now)}` : `Expires ${relative(exp, now)}`}</span>}</h3>
                <dl className="dk-tool-digests">
                  {Object.entries(jwt.payload).map(([k, v]) => (
                    <div key={k}><dt>{k}</dt><dd>{TIME_CLAIMS.includes(k) && typeof v === "number"
                      ? <>{moment(v * 1000)} <span className="dk-muted">{relative(v * 1000, now)}</span></>
                      : <><span className="dk-mono">{typeof v === "string" ? v : JSON.stringify(v)}</span> {CLAIMS[k] && <span className="dk-muted">{CLAIMS[k]}</span>}</>}</dd></div>
                  ))}
                </dl>
                <h3 className="dk-title-sm"><span className="dk-mark-header">Header</span> <CopyButton text={JSON.stringify(jwt.header, null, 2)} /></h3>
                <pre className="dk-mono dk-tool-out selectable" aria-label="Header" tabIndex={0}><Coloured text={JSON.stringify(jwt.header, null, 2)} /></pre>
                <h3 className="dk-title-sm"><span className="dk-mark-payload">Payload</span> <CopyButton text={JSON.stringify(jwt.payload, null, 2)} /></h3>
                <pre className="dk-mono dk-tool-out selectable" aria-label="Payload" tabIndex={0}><Coloured text={JSON.stringify(jwt.payload, null, 2)} /></pre>
              </>
            )}
        </div>
      </Split>
    </section>
  );
}

const SAMPLE_URL = "https://shop.test:8443/orders/1042?page=2&q=blue%20mug&sort=-date&lang=en#items";

function UrlTool() {
  const [url, setUrl] = useKept("url.text", SAMPLE_URL);
  const [text, setText] = useKept("url.encode", "");
  const [how, setHow] = useKept<Encoding>("url.encoding", "component");
  const parts = urlParts(url);
  const rows = parts?.query ?? [];
  const setRow = (i: number, k: string, v: string) => setUrl(withQuery(url, rows.map((r, j) => (j === i ? [k, v] : r))));
  const decodedText = decodeText(text, how);
  const marks = useMemo(() => urlMarks(url).map((m) => ({ from: m.start, to: m.end, style: m.kind })), [url]);
  return (
    <section aria-label="URL">
      <h2 className="dk-title-sm">URL</h2>
      <p className="dk-muted">Encode, decode and take apart URLs and query strings.</p>
      <div className="dk-tool-row"><span className="dk-strong">URL or text</span><PasteButton onText={setUrl} /><CopyButton text={url} /><Button size="small" onClick={() => setUrl("")}>Clear</Button></div>
      <CodeEditor label="URL" placeholder="Paste a URL, a query string or text to encode" value={url} onChange={setUrl} bare wrap rows={2} marks={marks} />
      {!parts && <p className="dk-muted">{url.trim() ? "Not a URL" : "No URL yet"}. The parts show for a URL with a scheme, like https://shop.test:8443/orders?page=2.</p>}
      {parts && (
        <>
          <dl className="dk-tool-digests">
            {([["Scheme", parts.scheme], ["User", parts.user], ["Host", parts.host], ["Port", parts.port], ["Path", parts.path], ["Fragment", parts.fragment]] as const)
              .filter(([, v]) => v).map(([k, v]) => <div key={k}><dt>{k}</dt><dd className="dk-mono selectable">{v}</dd></div>)}
          </dl>
          <h3 className="dk-title-sm">Query <span className="dk-muted">{rows.filter(([k]) => k).length} parameters</span></h3>
          <table className="dk-tool-query">
            <thead><tr><th>Key</th><th>Value</th><th><span className="sr-only">Remove</span></th></tr></thead>
            <tbody>
              {rows.map(([k, v], i) => (
                <tr key={i}>
                  <td><input className="dk-field dk-mono" aria-label={`Key ${i + 1}`} value={k} onChange={(e) => setRow(i, e.target.value, v)} /></td>
                  <td><input className="dk-field dk-mono" aria-label={`Value ${i + 1}`} value={v} onChange={(e) => setRow(i, k, e.target.value)} /></td>
                  <td><Button size="small" variant="quiet" icon="close" label={k ? `Remove ${k}` : `Remove row ${i + 1}`} onClick={() => setUrl(withQuery(url, rows.filter((_, j) => j !== i)))} /></td>
                </tr>
              ))}
            </tbody>
          </table>
          <button type="button" className="dk-btn dk-btn-secondary dk-tone-default dk-btn-small" onClick={() => setUrl(withQuery(url, [...rows, ["key", ""]]))}>Add parameter</button>
        </>
      )}
      <h3 className="dk-title-sm">Encode and decode</h3>
      <div className="dk-tool-row">
        <select className="dk-field" aria-label="Encoding kind" value={how} onChange={(e) => setHow(e.target.value as Encoding)}>
          <option value="component">Component</option><option value="whole">Whole URL</option><option value="form">Form</option>
        </select>
      </div>
      <p className="dk-muted">{how === "component" ? "Component encodes everything but letters, digits and - _ . ! ~ * ' ( ): for one key or value."
        : how === "whole" ? "Whole URL keeps : / ? # & = so the URL still works." : "Form writes spaces as +, as HTML forms send them."}</p>
      <textarea className="dk-field dk-mono dk-tool-text" aria-label="Text to encode or decode" spellCheck={false} value={text} onChange={(e) => setText(e.target.value)} />
      {text && (
        <dl className="dk-tool-digests">
          <div><dt>Encoded</dt><dd className="dk-mono selectable">{encodeText(text, how)}</dd></div>
          <div><dt>Decoded</dt><dd className="dk-mono selectable">{decodedText ?? "Not valid percent-encoding"}</dd></div>
        </dl>
      )}
    </section>
  );
}
