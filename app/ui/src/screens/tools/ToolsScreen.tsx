// The developer tools, each running on this computer: JSON, Regex, URL, Base64, JWT, UUIDs and Hashes.
import { useEffect, useRef, useState } from "react";
import { ScreenFrame } from "../ScreenFrame";
import { digestBytes, digestFile, encodeDigest, fromBase64, makeIds, matchDigest, readId, readUlid, toBase64, ALGORITHMS, type Digests } from "./digests";
import { RegexRunner, type RegexOutcome } from "./regex";
import { checkJson, sortKeys } from "./jsonCheck";
import { decodeJwt, type Jwt } from "./jwt";
import { decodeText, encodeText, urlParts, withQuery, type Encoding } from "./url";
import "./tools.css";

const TOOLS = [["regex", "Regex"], ["json", "JSON"], ["base64", "Base64"], ["url", "URL"], ["jwt", "JWT"], ["ids", "UUID and ULID"], ["hash", "Hashes"]] as const;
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
          <div hidden={tool !== "json"}><JsonTool /></div>
          <div hidden={tool !== "regex"}><RegexTool /></div>
          <div hidden={tool !== "jwt"}><JwtTool /></div>
          <div hidden={tool !== "url"}><UrlTool /></div>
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
  const [kind, setKind] = useState<"v4" | "v7" | "ulid">("v7");
  const [pasted, setPasted] = useState("");
  const asUlid = readUlid(pasted);
  const asUuid = readId(pasted);
  const [ids, setIds] = useState(() => makeIds("v7", 5));
  return (
    <section aria-label="UUID and ULID">
      <h2 className="dk-title-sm">UUID and ULID</h2>
      <div className="dk-tool-row">
        <select className="dk-field" aria-label="Kind" value={kind} onChange={(e) => { const k = e.target.value as "v4" | "v7" | "ulid"; setKind(k); setIds(makeIds(k, 5)); }}>
          <option value="v7">UUID version 7</option>
          <option value="v4">UUID version 4</option>
          <option value="ulid">ULID</option>
        </select>
        <button type="button" className="dk-btn dk-btn-secondary dk-btn-medium" onClick={() => setIds(makeIds(kind, 5))}>Generate</button>
      </div>
      <ul className="dk-tool-matches dk-mono">{ids.map((id) => <li key={id}>{id}</li>)}</ul>
      <input className="dk-field dk-mono" aria-label="Read an id" placeholder="Paste a UUID or a ULID" value={pasted} onChange={(e) => setPasted(e.target.value)} />
      {pasted.trim() && (
        <p role="status">{asUlid ? ("message" in asUlid ? asUlid.message : `ULID, made ${new Date(asUlid.ms).toISOString()}, 80 random bits`)
          : asUuid ? `UUID version ${asUuid.version}${asUuid.ms !== undefined ? `, made ${new Date(asUuid.ms).toISOString()}` : ""}` : "That isn't a UUID or a ULID."}</p>
      )}
    </section>
  );
}

function HashTool() {
  const [text, setText] = useState("");
  const [key, setKey] = useState("");
  const [as, setAs] = useState<"hex" | "base64">("hex");
  const [compare, setCompare] = useState("");
  const [digests, setDigests] = useState<Digests | undefined>();
  const [file, setFile] = useState<File>();
  const [share, setShare] = useState<number>();
  const [fileError, setFileError] = useState<string>();
  useEffect(() => {
    let live = true;
    setFileError(undefined);
    const t = setTimeout(() => {
      const run = file ? digestFile(file, key || undefined, (s) => live && setShare(s)) : digestBytes(new TextEncoder().encode(text), key || undefined);
      run.then((d) => live && setDigests(d), (e) => { if (live) { setDigests(undefined); setFileError(e instanceof Error ? e.message : String(e)); } });
    }, 150);
    return () => {
      live = false;
      clearTimeout(t);
    };
  }, [text, key, file]);
  const match = digests && compare.trim() ? matchDigest(compare, digests) : undefined;
  return (
    <section aria-label="Hashes">
      <h2 className="dk-title-sm">Hashes</h2>
      <p className="dk-muted">Of the text as UTF-8. For passwords, use bcrypt or Argon2 in your app.</p>
      {file ? (
        <p className="dk-tool-row"><span className="dk-mono">{file.name}</span> {share !== undefined && share < 1 && <progress max={1} value={share} aria-label={`Hashing ${file.name}`} />}
          <button type="button" className="dk-btn dk-btn-secondary dk-tone-default dk-btn-small" onClick={() => { setFile(undefined); setShare(undefined); }}>Hash text instead</button></p>
      ) : (
        <textarea className="dk-field dk-mono dk-tool-text" aria-label="Input" placeholder="Type or paste text, or drop a file" value={text} onChange={(e) => setText(e.target.value)}
          onDragOver={(e) => e.preventDefault()} onDrop={(e) => { const f = e.dataTransfer.files[0]; if (f) { e.preventDefault(); setShare(0); setFile(f); } }} />
      )}
      <label className="dk-tool-row">File <input type="file" aria-label="File to hash" onChange={(e) => { const f = e.target.files?.[0]; if (f) { setShare(0); setFile(f); } }} /></label>
      {fileError && <p role="alert" className="dk-fault">{fileError}</p>}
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

function JsonTool() {
  const [text, setText] = useState("");
  const [shown, setShown] = useState("");
  const problem = text.trim() ? checkJson(text) : undefined;
  const rewrite = (how: "format" | "minify" | "sort") => {
    if (problem || !text.trim()) return;
    const v = JSON.parse(text);
    setShown(how === "minify" ? JSON.stringify(v) : JSON.stringify(how === "sort" ? sortKeys(v) : v, null, 2));
  };
  return (
    <section aria-label="JSON">
      <h2 className="dk-title-sm">JSON</h2>
      <textarea className="dk-field dk-mono dk-tool-text" aria-label="JSON" aria-invalid={!!problem} placeholder="Paste JSON to check and format" spellCheck={false}
        value={text} onChange={(e) => { setText(e.target.value); setShown(""); }} />
      <p className="dk-tool-status" role={problem ? "alert" : "status"}>
        {problem ? `Line ${problem.line}, column ${problem.column}: ${problem.message}.` : text.trim() ? "Valid JSON" : ""}
        {problem?.fix && <> <button type="button" className="dk-btn dk-btn-secondary dk-tone-default dk-btn-small" onClick={() => setText(problem.fix!)}>Remove trailing commas</button></>}
      </p>
      <div className="dk-tool-row">
        {(["format", "minify", "sort"] as const).map((h) => (
          <button key={h} type="button" className="dk-btn dk-btn-secondary dk-tone-default dk-btn-small" disabled={!!problem || !text.trim()} onClick={() => rewrite(h)}>
            {h === "format" ? "Format" : h === "minify" ? "Minify" : "Sort keys"}</button>
        ))}
      </div>
      {shown && <pre className="dk-mono dk-tool-out selectable" aria-label="Result" tabIndex={0}>{shown}</pre>}
    </section>
  );
}

function JwtTool() {
  const [token, setToken] = useState("");
  let jwt: Jwt | undefined;
  let error = "";
  if (token.trim()) {
    try { jwt = decodeJwt(token); } catch (e) { error = e instanceof Error ? e.message : String(e); }
  }
  const exp = typeof jwt?.payload.exp === "number" ? jwt.payload.exp * 1000 : undefined;
  return (
    <section aria-label="JWT">
      <h2 className="dk-title-sm">JWT</h2>
      <textarea className="dk-field dk-mono dk-tool-text" aria-label="Token" placeholder="Paste a JSON Web Token" spellCheck={false} value={token} onChange={(e) => setToken(e.target.value)} />
      {error && <p role="alert" className="dk-fault">{error}</p>}
      {jwt && (
        <>
          <h3 className="dk-title-sm">Header</h3>
          <pre className="dk-mono dk-tool-out selectable" aria-label="Header" tabIndex={0}>{JSON.stringify(jwt.header, null, 2)}</pre>
          <h3 className="dk-title-sm">Payload</h3>
          <pre className="dk-mono dk-tool-out selectable" aria-label="Payload" tabIndex={0}>{JSON.stringify(jwt.payload, null, 2)}</pre>
          {exp !== undefined && <p role="status">{exp < Date.now() ? "Expired" : "Expires"} {new Date(exp).toISOString().replace("T", " ").replace(/\.\d+Z$/, " UTC")}</p>}
        </>
      )}
    </section>
  );
}

function UrlTool() {
  const [url, setUrl] = useState("");
  const [text, setText] = useState("");
  const [how, setHow] = useState<Encoding>("component");
  const parts = urlParts(url);
  const rows = parts?.query ?? [];
  const setRow = (i: number, k: string, v: string) => setUrl(withQuery(url, rows.map((r, j) => (j === i ? [k, v] : r))));
  const decodedText = decodeText(text, how);
  return (
    <section aria-label="URL">
      <h2 className="dk-title-sm">URL</h2>
      <input className="dk-field dk-mono" aria-label="URL" placeholder="Paste a URL to take apart" spellCheck={false} value={url} onChange={(e) => setUrl(e.target.value)} />
      {!parts && <p className="dk-muted">{url.trim() ? "Not a URL" : "No URL yet"}. The parts show for a URL with a scheme, like https://shop.test:8443/orders?page=2.</p>}
      {parts && (
        <>
          <dl className="dk-tool-digests">
            {([["Scheme", parts.scheme], ["User", parts.user], ["Host", parts.host], ["Port", parts.port], ["Path", parts.path], ["Fragment", parts.fragment]] as const)
              .filter(([, v]) => v).map(([k, v]) => <div key={k}><dt>{k}</dt><dd className="dk-mono selectable">{v}</dd></div>)}
          </dl>
          <h3 className="dk-title-sm">Query <span className="dk-muted">{rows.filter(([k]) => k).length} parameters</span></h3>
          <table className="dk-tool-query">
            <thead><tr><th>Key</th><th>Value</th></tr></thead>
            <tbody>
              {rows.map(([k, v], i) => (
                <tr key={i}>
                  <td><input className="dk-field dk-mono" aria-label={`Key ${i + 1}`} value={k} onChange={(e) => setRow(i, e.target.value, v)} /></td>
                  <td><input className="dk-field dk-mono" aria-label={`Value ${i + 1}`} value={v} onChange={(e) => setRow(i, k, e.target.value)} /></td>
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
