// The call editor: method and address with Send, then one tab of the request at a time, and the
// auth editor that also serves a folder's dialog.
import { useEffect, useState, type ReactNode } from "react";
import { Icon } from "@quenlo/icons";
import { useClient } from "../../client/react";
import { time } from "../../client/format";
import { Button } from "../../controls/Button";
import { pillTab, Tabs } from "../../controls/Tabs";
import { CodeEditor } from "../../controls/CodeEditor";
import { KeyValueEditor, VarInput } from "../../controls/Fields";
import { CopyButton } from "../../controls/CopyButton";
import { Lamp } from "../../controls/Lamp";
import { Checkbox } from "../../controls/Toggles";
import { useBusy } from "../../controls/useBusy";
import { variablePieces } from "../../controls/variables";
import { shortcut } from "../../shell/keys";
import {
  AUTH_KINDS, BODY_KINDS, EDITOR_TABS, METHODS, authFrom, authWords, contentType, inheritedHeaders, newAuth, statusText, switchBody, untilText,
  type CallAuth, type CallBody, type CallEnvironment, type CallFolder, type CallRequest, type CallSent, type CallTarget, type CallsView, type EditorTab,
} from "./calls";

const SEND_KEY = shortcut("↩");
const STOP_KEY = shortcut(".");

export function CallBox({ request, onChange, view, callId, folder, domain, target, tab, setTab, sending, onSend, onStop, saved, more, lastSend, environment }: {
  request: CallRequest; onChange: (r: CallRequest) => void; view: CallsView; callId?: string; folder?: string; domain: string; target: CallTarget;
  tab: EditorTab; setTab: (t: EditorTab) => void; sending: boolean; onSend: () => void; onStop: () => void; saved: ReactNode; more?: ReactNode;
  lastSend?: CallSent; environment?: CallEnvironment;
}) {
  const set = (change: Partial<CallRequest>) => onChange({ ...request, ...change });
  const on = (rows?: { enabled?: boolean }[]) => (rows ?? []).filter((r) => r.enabled !== false).length;
  const counts: Partial<Record<EditorTab, number>> = { Params: on(request.params), Headers: on(request.headers), Checks: on(request.checks as { enabled?: boolean }[]) };
  return (
    <section className="dk-card dk-calls-box" aria-label="Request">
      <div className="dk-calls-line">
        <select className="dk-field dk-calls-verb" aria-label="Method" value={request.method} onChange={(e) => set({ method: e.target.value })}>
          {METHODS.map((m) => <option key={m}>{m}</option>)}
        </select>
        <VarInput value={request.url} label="Address" size="url" placeholder="{{site.url}}/api/orders" onChange={(url) => set({ url })}
          onKeyDown={(e) => e.key === "Enter" && !e.ctrlKey && !e.metaKey && !sending && (e.preventDefault(), onSend())} />
        {sending
          ? <Button variant="primary" icon="stop" title={`Stop (${STOP_KEY})`} onClick={onStop}>Stop</Button>
          : <Button variant="primary" icon="send" title={`Send (${SEND_KEY})`} onClick={onSend}>Send</Button>}
      </div>
      <div className="dk-calls-tabs">
        <Tabs className="dk-pills" tabClassName={pillTab} label="Request parts" value={tab} onChange={setTab}
          tabs={EDITOR_TABS.map((t) => ({ value: t, label: t, note: counts[t] ? <span className="dk-calls-count"> {counts[t]}</span> : null }))} />
        <span className="dk-spacer" />
        {saved}
        {more}
      </div>
      <div role="tabpanel" aria-label={tab} className="dk-calls-tab">
        {tab === "Params" && <ParamsTab request={request} set={set} />}
        {tab === "Headers" && <HeadersTab request={request} set={set} view={view} folder={folder} target={target} />}
        {tab === "Body" && <BodyTab request={request} set={set} onSend={onSend} onStop={onStop} />}
        {tab === "Auth" && (
          <AuthEditor auth={request.auth as CallAuth | undefined} onChange={(auth) => set({ auth })} view={view} parent={folder} owner={callId} domain={domain} environment={environment} />
        )}
        {tab === "Checks" && <ChecksTab request={request} set={set} lastSend={lastSend} view={view} />}
        {tab === "Docs" && <DocsTab request={request} set={set} callId={callId} />}
      </div>
    </section>
  );
}

function ParamsTab({ request, set }: { request: CallRequest; set: (c: Partial<CallRequest>) => void }) {
  const vars = [...new Set(variablePieces(request.url).filter((p) => p.variable).map((p) => p.text.replace(/[{}\s]/g, "")))].filter((v) => v !== "site.url" && v !== "share.url");
  return (
    <>
      <KeyValueEditor rows={request.params ?? []} onChange={(params) => set({ params })} nameLabel="Query" addLabel="Add parameter" placeholders={{ name: "page", value: "1" }} />
      <p className="dk-muted">
        {vars.length
          ? `${vars.map((v) => `{{${v}}}`).join(", ")} in the URL ${vars.length === 1 ? "comes" : "come"} from the call's values, its folder's or the environment's, or from Keep for the next call.`
          : "Path parameters like {{order}} come from the URL and show here once you type them."}
      </p>
    </>
  );
}

function HeadersTab({ request, set, view, folder, target }: { request: CallRequest; set: (c: Partial<CallRequest>) => void; view: CallsView; folder?: string; target: CallTarget }) {
  return (
    <>
      <KeyValueEditor rows={request.headers} onChange={(headers) => set({ headers })} nameLabel="Header" addLabel="Add header" placeholders={{ name: "Accept", value: "application/json" }}
        inherited={inheritedHeaders(request, view.folders, folder, target)} />
      {request.signAs && (
        <p className="dk-muted">
          Signed for webhook <span className="dk-mono">{request.signAs}</span> on each send, with its current secret, in place of the signature headers below.{" "}
          <Button size="small" variant="quiet" tone="link" onClick={() => { const { signAs: _, ...rest } = request; set({ ...rest, signAs: undefined }); }}>Stop signing</Button>
        </p>
      )}
    </>
  );
}

function BodyTab({ request, set, onSend, onStop }: { request: CallRequest; set: (c: Partial<CallRequest>) => void; onSend: () => void; onStop: () => void }) {
  const body: CallBody = request.body ?? { kind: "none" };
  const type = contentType(body.kind);
  const put = (b: CallBody) => set({ body: b });
  return (
    <>
      <div className="dk-calls-line">
        <select className="dk-field dk-calls-verb" aria-label="Body kind" value={body.kind} onChange={(e) => put(switchBody(body, e.target.value as CallBody["kind"]))}>
          {BODY_KINDS.map((k) => <option key={k.id} value={k.id}>{k.label}</option>)}
        </select>
        <span className="dk-muted">{type ? `Sent with Content-Type: ${type}` : body.kind === "file" ? "Sent as the file's bytes, with the Content-Type you set in Headers" : "Sent without a body"}</span>
      </div>
      {(body.kind === "json" || body.kind === "text" || body.kind === "xml") && (
        <CodeEditor value={body.text} onChange={(text) => put({ ...body, text })} label="Body" language={body.kind === "json" ? "json" : "plain"} rows={10} marksVariables onRun={onSend} onStop={onStop} />
      )}
      {body.kind === "form" && <KeyValueEditor rows={body.fields} onChange={(fields) => put({ kind: "form", fields })} nameLabel="Field" addLabel="Add field" />}
      {body.kind === "multipart" && (
        <div className="dk-kv">
          {body.parts.map((p, i) => {
            const who = p.name || `part ${i + 1}`;
            const edit = (c: Partial<typeof p>) => put({ kind: "multipart", parts: body.parts.map((x, j) => (j === i ? { ...x, ...c } : x)) });
            return (
              <div key={i} className="dk-kv-row">
                <VarInput value={p.name} label="Part name" onChange={(name) => edit({ name })} />
                <select className="dk-field" aria-label={`Kind of ${who}`} value={p.file !== undefined ? "file" : "text"}
                  onChange={(e) => put({ kind: "multipart", parts: body.parts.map((x, j) => (j !== i ? x : e.target.value === "file" ? { ...x, file: "" } : { name: x.name, value: x.value })) })}>
                  <option value="text">Text</option><option value="file">File</option>
                </select>
                {p.file !== undefined
                  ? <VarInput value={p.file} label={`File for ${who}`} onChange={(file) => edit({ file })} />
                  : <VarInput value={p.value} label={`Value of ${who}`} onChange={(value) => edit({ value })} />}
                <Button size="small" variant="quiet" icon="trash" label={`Remove ${who}`} onClick={() => put({ kind: "multipart", parts: body.parts.filter((_, j) => j !== i) })} />
              </div>
            );
          })}
          <div className="dk-kv-foot"><Button size="small" icon="plus" onClick={() => put({ kind: "multipart", parts: [...body.parts, { name: "", value: "" }] })}>Add part</Button></div>
        </div>
      )}
      {body.kind === "file" && <VarInput value={body.path} label="File" onChange={(path) => put({ kind: "file", path })} />}
      {body.kind === "graphql" && (
        <>
          <CodeEditor value={body.query} onChange={(query) => put({ ...body, query })} label="Query" rows={8} onRun={onSend} onStop={onStop} />
          <CodeEditor value={body.variables} onChange={(variables) => put({ ...body, variables })} label="Variables" language="json" rows={4} onRun={onSend} onStop={onStop} />
        </>
      )}
    </>
  );
}

type Check = { target: { kind: string; path?: string; name?: string }; op: string; value: string; enabled?: boolean };
type Capture = { from: { kind: string; path?: string; name?: string }; into: string; enabled?: boolean };
export const OPS = [
  { id: "is", label: "is" }, { id: "isNot", label: "is not" }, { id: "under", label: "is under" }, { id: "over", label: "is over" },
  { id: "contains", label: "contains" }, { id: "exists", label: "exists" }, { id: "matches", label: "matches" },
];
export function parseTarget(text: string): Check["target"] {
  const t = text.trim();
  const word = t.toLowerCase();
  if (word === "status" || word === "duration" || word === "body") return { kind: word };
  if (t.startsWith("$")) return { kind: "json", path: t };
  return { kind: "header", name: t };
}
export const targetText = (t: Check["target"]): string =>
  t.kind === "status" ? "Status" : t.kind === "duration" ? "Duration" : t.kind === "body" ? "Body" : t.kind === "json" ? t.path ?? "" : t.name ?? "";
export function parseCapture(text: string): Capture["from"] {
  const t = text.trim();
  if (t.startsWith("$")) return { kind: "json", path: t };
  const m = /^cookie\s+(.+)$/i.exec(t);
  if (m) return { kind: "cookie", name: m[1] };
  return { kind: "header", name: t };
}
export const captureText = (f: Capture["from"]): string => (f.kind === "json" ? f.path ?? "" : f.kind === "cookie" ? `cookie ${f.name ?? ""}` : f.name ?? "");

// A typed field that reads back on every keystroke; an outside change replaces it only when it no longer reads the same.
function ReadBackField<T>({ value, write, read, same, label, placeholder, onChange }: {
  value: T; write: (v: T) => string; read: (s: string) => T; same: (a: T, b: T) => boolean; label: string; placeholder?: string; onChange: (v: T) => void;
}) {
  const [text, setText] = useState(() => write(value));
  useEffect(() => {
    if (!same(read(text), value)) setText(write(value));
  }, [value]); // eslint-disable-line react-hooks/exhaustive-deps
  return <input className="dk-field" aria-label={label} placeholder={placeholder} value={text} onChange={(e) => { setText(e.target.value); onChange(read(e.target.value)); }} />;
}
const sameJson = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

function ChecksTab({ request, set, lastSend, view }: { request: CallRequest; set: (c: Partial<CallRequest>) => void; lastSend?: CallSent; view: CallsView }) {
  const checks = (request.checks ?? []) as Check[];
  const captures = (request.captures ?? []) as Capture[];
  const results = lastSend?.outcome.kind === "response" ? lastSend.outcome.checks : [];
  const kept = lastSend?.outcome.kind === "response" && lastSend.outcome.captured.length ? lastSend.outcome.captured : view.captured;
  const putChecks = (c: Check[]) => set({ checks: c });
  const putCaptures = (c: Capture[]) => set({ captures: c });
  return (
    <div className="dk-calls-checks">
      <h3 className="dk-title-sm">Checks <span className="dk-muted">Run after every send, and by Run</span></h3>
      {checks.map((c, i) => {
        const what = targetText(c.target) || `check ${i + 1}`;
        const edit = (x: Partial<Check>) => putChecks(checks.map((y, j) => (j === i ? { ...y, ...x } : y)));
        const result = c.enabled !== false ? results.find((r) => r.index === i) : undefined;
        return (
          <div key={i} className="dk-calls-check">
            <Checkbox checked={c.enabled !== false} label={`Use the check on ${what}`} onChange={(on) => edit({ enabled: on ? undefined : false })} />
            <ReadBackField value={c.target} write={targetText} read={parseTarget} same={sameJson} label="What to check" placeholder="Status, a header, or $.data.id" onChange={(target) => edit({ target })} />
            <select className="dk-field" aria-label={`How to check ${what}`} value={c.op} onChange={(e) => edit({ op: e.target.value })}>
              {OPS.map((o) => <option key={o.id} value={o.id}>{o.label}</option>)}
            </select>
            {c.op === "exists" ? <span className="dk-muted">Any value</span>
              : <input className="dk-field" aria-label={`Value for ${what}`} placeholder={c.target.kind === "duration" ? "500 ms" : undefined} value={c.value} onChange={(e) => edit({ value: e.target.value })} />}
            {result && (result.passed ? <span className="dk-ok"><Icon name="check" size={12} /> Passed</span> : <span><Lamp tone="failed" /> {result.message}</span>)}
            <Button size="small" variant="quiet" icon="trash" label={`Remove the check on ${what}`} onClick={() => putChecks(checks.filter((_, j) => j !== i))} />
          </div>
        );
      })}
      <div><Button size="small" icon="plus" onClick={() => putChecks([...checks, { target: { kind: "status" }, op: "is", value: "200" }])}>Add check</Button></div>
      <h3 className="dk-title-sm">Keep for the next call <span className="dk-muted">Read from the response, used as a variable</span></h3>
      {captures.map((c, i) => {
        const edit = (x: Partial<Capture>) => putCaptures(captures.map((y, j) => (j === i ? { ...y, ...x } : y)));
        const value = kept.find(([n]) => n === c.into)?.[1];
        return (
          <div key={i} className="dk-calls-check">
            <Checkbox checked={c.enabled !== false} label={c.into ? `Keep ${c.into}` : "Keep this value"} onChange={(on) => edit({ enabled: on ? undefined : false })} />
            <ReadBackField value={c.from} write={captureText} read={parseCapture} same={sameJson} label="Read from" placeholder="$.data.id, a header, or cookie NAME" onChange={(from) => edit({ from })} />
            <span className="dk-muted">as</span>
            <input className="dk-field" aria-label="Variable" placeholder="order" value={c.into} onChange={(e) => edit({ into: e.target.value })} />
            {value !== undefined && <span className="dk-mono dk-muted">{c.into} = {value}</span>}
            <Button size="small" variant="quiet" icon="trash" label={`Stop keeping ${c.into || "this value"}`} onClick={() => putCaptures(captures.filter((_, j) => j !== i))} />
          </div>
        );
      })}
      <div><Button size="small" icon="plus" onClick={() => putCaptures([...captures, { from: { kind: "json", path: "$.data.id" }, into: "" }])}>Keep a value</Button></div>
    </div>
  );
}

function DocsTab({ request, set, callId }: { request: CallRequest; set: (c: Partial<CallRequest>) => void; callId?: string }) {
  const client = useClient();
  const [examples, setExamples] = useState<{ n: number; status: number; savedMs: number; body: string }[]>([]);
  const [open, setOpen] = useState<number | null>(null);
  useEffect(() => {
    if (callId) client.callExamples(callId).then((x) => setExamples((x as typeof examples) ?? []), () => setExamples([]));
  }, [client, callId]);
  return (
    <>
      <label className="dk-calls-field">
        <span className="dk-muted">Notes for this call</span>
        <textarea className="dk-field dk-textarea" rows={6} placeholder="What it's for, what to send first, what it answers." value={request.docs ?? ""} onChange={(e) => set({ docs: e.target.value })} />
      </label>
      {examples.map((x) => (
        <div key={x.n}>
          <button type="button" className="dk-pill" aria-expanded={open === x.n} onClick={() => setOpen(open === x.n ? null : x.n)}>{statusText(x.status)}, Kept {time(x.savedMs)}</button>
          {open === x.n && <pre className="dk-code-block selectable">{x.body || "No body."}</pre>}
        </div>
      ))}
    </>
  );
}

const authLabel = (id: string, parentName?: string) => (id === "inherit" ? `From the ${parentName ?? ""} folder` : AUTH_KINDS.find((k) => k.id === id)?.label ?? id);

// How a call or a folder signs in. Values that are secrets stay `{{variables}}` of an environment.
export function AuthEditor({ auth, onChange, view, parent, owner, domain, environment, forFolder = false }: {
  auth?: CallAuth; onChange: (a: CallAuth) => void; view: CallsView; parent?: string; owner?: string; domain: string; environment?: CallEnvironment; forFolder?: boolean;
}) {
  const client = useClient();
  const [busy, setBusy] = useState(false);
  const parentFolder = view.folders.find((f) => f.id === parent);
  const kind = !auth || auth.kind === "inherit" ? (parentFolder ? "inherit" : "none") : auth.kind;
  const field = (key: string, label: string, secretish = false, placeholder?: string) => {
    const value = (auth?.[key] as string) ?? "";
    const whole = /^\{\{\s*([\w.$-]+)\s*\}\}$/.exec(value)?.[1];
    const secret = whole && environment?.vars.some((v) => v.secret && v.name === whole);
    return (
      <label className="dk-calls-field" key={key}>
        <span className="dk-muted">{label}</span>
        <VarInput value={value} label={label} placeholder={placeholder} onChange={(v) => onChange({ ...(auth ?? { kind }), [key]: v })} />
        {secret && <span className="dk-muted"><Icon name="lock" size={12} /> {environment?.name ? `Secret, from ${environment.name}` : "Secret"}</span>}
        {secretish && value.trim() && !value.includes("{{") && (
          <span className="dk-muted warn">Saved with the call as typed, in the project folder too. Make it a secret variable in Environments and write {"{{name}}"} here instead.</span>
        )}
      </label>
    );
  };
  const signIn = async () => {
    if (!owner) return;
    setBusy(true);
    try {
      await client.callSignIn(view.site, owner, environment?.id);
    } catch {
      // The client has said why.
    } finally {
      setBusy(false);
    }
  };
  const from = authFrom(view.folders, parent) as (CallFolder & { auth: CallAuth }) | undefined;
  return (
    <div className="dk-calls-auth">
      <label className="dk-calls-field">
        <span className="dk-muted">{forFolder ? "Folder auth" : "Auth"}</span>
        <select className="dk-field" aria-label={forFolder ? "Folder auth" : "Auth"} value={kind} onChange={(e) => onChange(newAuth(e.target.value))}>
          {AUTH_KINDS.filter((k) => k.id !== "inherit" || parentFolder).map((k) => <option key={k.id} value={k.id}>{authLabel(k.id, parentFolder?.name)}</option>)}
        </select>
      </label>
      {kind === "inherit" && (
        <p className="dk-muted">
          {from ? `${authWords(from.auth)}, set on the ${from.name} folder. Change it there, or pick another kind here for this ${forFolder ? "folder" : "call"} only.`
            : `The ${parentFolder?.name} folder sends no auth. Pick a kind here, or set one on the folder.`}
        </p>
      )}
      {kind === "none" && <p className="dk-muted">Sent without auth.</p>}
      {kind === "basic" && [field("username", "Username"), field("password", "Password", true)]}
      {kind === "bearer" && field("token", "Token", true)}
      {kind === "apiKey" && (
        <>
          {field("name", "Name")}
          {field("value", "Value", true)}
          <label className="dk-calls-field">
            <span className="dk-muted">Sent in</span>
            <select className="dk-field" value={(auth?.in as string) ?? "header"} onChange={(e) => onChange({ ...(auth ?? { kind }), in: e.target.value })}>
              <option value="header">A header</option><option value="query">The query</option>
            </select>
          </label>
        </>
      )}
      {kind === "sanctum" && (
        <div className="dk-card">
          <h3 className="dk-title-sm">Sign in with Sanctum</h3>
          <ol className="dk-checklist">
            <li>GET /sanctum/csrf-cookie to get the XSRF-TOKEN cookie</li>
            <li>POST {(auth?.loginPath as string) || "/login"} with the email and password below, sending the token back as X-XSRF-TOKEN</li>
            <li>Every call to {domain} then sends the session cookie</li>
          </ol>
          {field("email", "Email")}
          {field("password", "Password", true)}
          <label className="dk-calls-field">
            <span className="dk-muted">Sign-in path</span>
            <input className="dk-field" aria-label="Sign-in path" placeholder="/login" value={(auth?.loginPath as string) ?? ""}
              onChange={(e) => { const { loginPath: _, ...rest } = auth ?? { kind }; onChange(e.target.value ? { ...rest, kind, loginPath: e.target.value } : { ...rest, kind }); }} />
          </label>
          <p>{view.signedIn ? <><Lamp tone="running" /> Signed in as {view.signedIn.email}</> : <><Lamp tone="stopped" /> Not signed in. Sending signs in first.</>}</p>
          <div className="dk-work-actions">
            <Button size="small" disabled={!owner || busy} title={owner ? undefined : "Save the call to sign in from here"} onClick={() => void signIn()}>{view.signedIn ? "Sign in again" : "Sign in"}</Button>
            {view.signedIn && <Button size="small" disabled={busy} onClick={() => void client.clearCallCookies(view.site).catch(() => {})}>Sign out</Button>}
          </div>
        </div>
      )}
      {kind === "oauth2" && (
        <div className="dk-card">
          <label className="dk-calls-field">
            <span className="dk-muted">Grant</span>
            <select className="dk-field" value={(auth?.grant as string) ?? "authorizationCode"} onChange={(e) => onChange({ ...(auth ?? { kind }), grant: e.target.value })}>
              <option value="authorizationCode">Authorization code with PKCE</option><option value="clientCredentials">Client credentials</option>
            </select>
          </label>
          {auth?.grant !== "clientCredentials" && field("authUrl", "Authorization URL")}
          {field("tokenUrl", "Token URL")}
          {field("clientId", "Client ID")}
          {field("clientSecret", "Client secret", true)}
          {field("scopes", "Scopes")}
          {auth?.grant !== "clientCredentials" && (
            <p className="dk-calls-line"><span className="dk-muted">Callback</span><span className="dk-mono selectable">{view.siteUrl}/.well-known/wyvel/oauth</span>
              <CopyButton text={`${view.siteUrl}/.well-known/wyvel/oauth`} words="Copy callback" /></p>
          )}
          <TokenLine view={view} owner={owner} environment={environment} />
          <p className="dk-muted">Quenlo answers the callback on the site's own address, so nothing leaves this computer. The token is kept with the secrets, not with the {forFolder ? "folder" : "call"}.</p>
        </div>
      )}
    </div>
  );
}

function TokenLine({ view, owner, environment }: { view: CallsView; owner?: string; environment?: CallEnvironment }) {
  const client = useClient();
  const [busy, run] = useBusy();
  const token = owner ? view.tokens.find((t) => t.owner === owner) : undefined;
  const get = () => run(async () => {
    const url = await client.callOauth(view.site, owner!, environment?.id);
    if (url) await client.openUrl(url);
  });
  const line = !token ? <><Lamp tone="stopped" /> No token yet</> : token.expiresMs === undefined ? <><Lamp tone="running" /> Has a token</>
    : token.expiresMs > Date.now() ? <><Lamp tone="running" /> Token expires {untilText(token.expiresMs)}</> : <><Lamp tone="stopped" /> The token ran out</>;
  return (
    <div className="dk-calls-line">
      <span>{line}</span>
      <Button size="small" disabled={!owner || busy} title={owner ? undefined : "Save the call to get a token"} onClick={() => void get()}>{token ? "Get a new token" : "Get a token"}</Button>
      {token && <Button size="small" disabled={busy} onClick={() => void run(() => client.forgetCallOauth(view.site, owner!))}>Forget token</Button>}
    </div>
  );
}
