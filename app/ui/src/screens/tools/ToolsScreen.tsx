// The developer tools, each running on this computer: Regex, Base64, UUIDs and Hashes.
import { useEffect, useRef, useState } from "react";
import { ScreenFrame } from "../ScreenFrame";
import { digestBytes, encodeDigest, fromBase64, makeIds, matchDigest, toBase64, ALGORITHMS, type Digests } from "./digests";
import { RegexRunner, type RegexOutcome } from "./regex";
import "./tools.css";

const TOOLS = [["regex", "Regex"], ["base64", "Base64"], ["ids", "UUID and ULID"], ["hash", "Hashes"]] as const;
type ToolId = (typeof TOOLS)[number][0];
const plural = (n: number, one: string, many: string) => `${n.toLocaleString("en-US")} ${n === 1 ? one : many}`;

export function ToolsScreen() {
  const [tool, setTool] = useState<ToolId>("regex");
  return (
    <ScreenFrame name="tools" title="Tools">
      <div className="dk-tools">
        <nav className="dk-tool-list" aria-label="Tools">
          <h2 className="dk-title-sm">Tools</h2>
          <ul>{TOOLS.map(([id, label]) => <li key={id}><button type="button" className={id === tool ? "on" : undefined} aria-current={id === tool ? "page" : undefined} onClick={() => setTool(id)}>{label}</button></li>)}</ul>
          <p className="dk-muted">Everything runs on this computer. Nothing you paste leaves it.</p>
        </nav>
        <div className="dk-tool">
          <div hidden={tool !== "regex"}><RegexTool /></div>
          <div hidden={tool !== "base64"}><Base64Tool /></div>
          <div hidden={tool !== "ids"}><IdsTool /></div>
          <div hidden={tool !== "hash"}><HashTool /></div>
        </div>
      </div>
    </ScreenFrame>
  );
}

const FLAGS = [["g", "All matches"], ["i", "Ignore case"], ["m", "^ and $ match at line breaks"], ["s", "Dot matches newlines"], ["u", "Unicode"]] as const;

function RegexTool() {
  const [pattern, setPattern] = useState("");
  const [flags, setFlags] = useState("g");
  const [text, setText] = useState("");
  const [outcome, setOutcome] = useState<RegexOutcome | undefined>();
  const runner = useRef<RegexRunner | null>(null);
  useEffect(() => {
    const r = new RegexRunner(() => new Worker(new URL("./regexWorker.ts", import.meta.url), { type: "module" }), setOutcome, 500);
    runner.current = r;
    return () => r.dispose();
  }, []);
  useEffect(() => runner.current?.run({ pattern, flags, text }), [pattern, flags, text]);
  const r = outcome?.result;
  const bad = outcome?.stopped || !!r?.error;
  return (
    <section aria-label="Regex">
      <h2 className="dk-title-sm">Regex</h2>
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
        {outcome?.stopped ? "Stopped after 500 ms: the pattern backtracks too much." : r?.error ? r.error : pattern && r ? `${plural(r.matches.length, "match", "matches")}${r.capped ? " (the first ones)" : ""}` : ""}
      </p>
      <textarea className="dk-field dk-mono dk-tool-text" aria-label="Test text" placeholder="Paste text to test the pattern on" spellCheck={false} value={text} onChange={(e) => setText(e.target.value)} />
      {r && r.matches.length > 0 && (
        <ol className="dk-tool-matches" aria-label="Matches">
          {r.matches.slice(0, 200).map((m) => <li key={m.index}><span className="dk-mono">{m.text}</span> <span className="dk-muted">at {m.index}{m.groups.map((g) => ` · ${r.groupLabels[g.number - 1]}: ${g.value ?? "—"}`).join("")}</span></li>)}
        </ol>
      )}
    </section>
  );
}

function Base64Tool() {
  const [text, setText] = useState("");
  const [b64, setB64] = useState("");
  const [urlSafe, setUrlSafe] = useState(false);
  const [error, setError] = useState("");
  return (
    <section aria-label="Base64">
      <h2 className="dk-title-sm">Base64</h2>
      <label className="dk-tool-flag"><input type="checkbox" checked={urlSafe} onChange={(e) => { setUrlSafe(e.target.checked); setB64(toBase64(text, e.target.checked)); }} /> URL-safe</label>
      <div className="dk-tool-split">
        <textarea className="dk-field dk-mono dk-tool-text" aria-label="Text" placeholder="Type or paste text" value={text}
          onChange={(e) => { setText(e.target.value); setB64(toBase64(e.target.value, urlSafe)); setError(""); }} />
        <textarea className="dk-field dk-mono dk-tool-text" aria-label="Base64" placeholder="Paste Base64 or a data: URI" value={b64}
          onChange={(e) => {
            setB64(e.target.value);
            try {
              setText(fromBase64(e.target.value.replace(/^data:[^,]*;base64,/, "")));
              setError("");
            } catch (err) {
              setError(err instanceof Error ? err.message : String(err));
            }
          }} />
      </div>
      {error && <p role="alert" className="dk-fault">{error}</p>}
    </section>
  );
}

function IdsTool() {
  const [kind, setKind] = useState<"v4" | "v7">("v7");
  const [ids, setIds] = useState(() => makeIds("v7", 5));
  return (
    <section aria-label="UUID and ULID">
      <h2 className="dk-title-sm">UUID and ULID</h2>
      <div className="dk-tool-row">
        <select className="dk-field" aria-label="Kind" value={kind} onChange={(e) => { const k = e.target.value as "v4" | "v7"; setKind(k); setIds(makeIds(k, 5)); }}>
          <option value="v7">UUID version 7</option>
          <option value="v4">UUID version 4</option>
        </select>
        <button type="button" className="dk-btn dk-btn-secondary dk-btn-medium" onClick={() => setIds(makeIds(kind, 5))}>Generate</button>
      </div>
      <ul className="dk-tool-matches dk-mono">{ids.map((id) => <li key={id}>{id}</li>)}</ul>
    </section>
  );
}

function HashTool() {
  const [text, setText] = useState("");
  const [key, setKey] = useState("");
  const [as, setAs] = useState<"hex" | "base64">("hex");
  const [compare, setCompare] = useState("");
  const [digests, setDigests] = useState<Digests | undefined>();
  useEffect(() => {
    let live = true;
    const t = setTimeout(() => void digestBytes(new TextEncoder().encode(text), key || undefined).then((d) => live && setDigests(d)), 150);
    return () => {
      live = false;
      clearTimeout(t);
    };
  }, [text, key]);
  const match = digests && compare.trim() ? matchDigest(compare, digests) : undefined;
  return (
    <section aria-label="Hashes">
      <h2 className="dk-title-sm">Hashes</h2>
      <p className="dk-muted">Of the text as UTF-8. For passwords, use bcrypt or Argon2 in your app.</p>
      <textarea className="dk-field dk-mono dk-tool-text" aria-label="Input" placeholder="Type or paste text, or drop a file" value={text} onChange={(e) => setText(e.target.value)} />
      <div className="dk-tool-row">
        <input className="dk-field" aria-label="HMAC key" placeholder="Optional. With a key, each digest is an HMAC." value={key} onChange={(e) => setKey(e.target.value)} />
        <select className="dk-field" aria-label="Encoding" value={as} onChange={(e) => setAs(e.target.value as "hex" | "base64")}><option value="hex">Hex</option><option value="base64">Base64</option></select>
      </div>
      <h3 className="dk-title-sm">{key ? "HMACs" : "Digests"}</h3>
      <dl className="dk-tool-digests">
        {digests && ALGORITHMS.map((a) => <div key={a}><dt>{key ? `HMAC-${a}` : a}{match === a && <span className="dk-badge">Matches</span>}</dt><dd className="dk-mono selectable">{encodeDigest(digests[a], as)}</dd></div>)}
      </dl>
      <input className="dk-field" aria-label="Compare with" placeholder="Paste a digest to check, hex or Base64" value={compare} onChange={(e) => setCompare(e.target.value)} />
      {compare.trim() && digests && <p role="status">{match ? `✓ Matches ${key ? `HMAC-${match}` : match}` : "No match"}</p>}
    </section>
  );
}
