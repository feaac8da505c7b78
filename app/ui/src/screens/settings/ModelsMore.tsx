// The models' second page: the files on this computer, the endpoint other apps may use, how long
// chats and resolved comments are kept; and Settings › Chat's one switch.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../client/core";
import { useClient, useWyvel } from "../../client/react";
import { Button } from "../../controls/Button";
import { Lamp } from "../../controls/Lamp";
import { Switch } from "../../controls/Toggles";
import { useSiteCalls } from "../../shell/siteData";
import { CHAT_KEEP_DAYS, COMMENT_KEEP_DAYS, FIT_BADGE, JOB_WORDS, bytesLabel, catalogueFile, chosenOf, fitKind, fitReason, keepLabel, machineWord, type ModelsView } from "./models";

export function FitLine({ file, view }: { file: { size: number; fit?: Parameters<typeof fitKind>[0] }; view: ModelsView }) {
  if (!file.fit) return null;
  const kind = fitKind(file.fit);
  return <span className={`dk-fit dk-fit-${kind}`}><span className="dk-tag">{FIT_BADGE[kind]}</span> {fitReason(file.fit, file.size, view.hardware)}</span>;
}

interface Endpoint { on: boolean; listening: boolean; port: number; error?: string }
interface AiKeep { chatDays: number; commentDays: number; chatPullRequests?: boolean }

// A stored value off the list is offered too, in order.
export const keepChoices = (list: number[], stored: number) => [...new Set([...list, stored])].sort((a, b) => a - b);

function usedFor(view: ModelsView, id: string, quant: string, kind: string): string {
  if (kind === "vad") return "Finds the pauses in speech";
  const job = view.jobs.find((j) => (j.chosen?.id ?? j.model) === id && (j.chosen?.quant ?? j.quant) === quant);
  return job ? JOB_WORDS[job.job].purpose : "Not in use";
}

function Downloaded({ view }: { view: ModelsView }) {
  const client = useClient();
  const [asking, setAsking] = useState<string>();
  const machine = machineWord(view.hardware);
  const files = view.models.flatMap((m) => m.files.filter((f) => f.installed || f.progress !== undefined).map((f) => ({ m, f })));
  return (
    <div className="dk-settings-row">
      <h3 className="dk-strong">Models on this {machine}</h3>
      <p className="dk-muted">They use {bytesLabel(view.diskUsed)}.</p>
      {files.length === 0 ? <p className="dk-muted">No models are downloaded yet.</p> : (
        <ul className="dk-model-files">
          {files.map(({ m, f }) => {
            const key = `${m.id}/${f.quant}`;
            const use = usedFor(view, m.id, f.quant, m.kind);
            return (
              <li key={key}>
                <span className="dk-strong">{m.name}</span> <span className="dk-muted">{use}</span> <span className="dk-muted">{bytesLabel(f.size)}</span>
                {f.progress !== undefined && <span> Downloading {Math.round(f.progress * 100)}%</span>}
                {f.error && <span role="alert"><Lamp tone="failed" announce={false} /> {f.error}</span>}
                {use !== "Not in use" ? <span className="dk-tag">In use</span> : asking === key ? (
                  <span className="dk-inline-confirm">
                    <Button size="small" autoFocus onClick={() => setAsking(undefined)}>Cancel</Button>
                    <Button size="small" tone="danger" onClick={() => { setAsking(undefined); void client.deleteModel(m.id, f.quant).catch(() => {}); }}>Delete</Button>
                  </span>
                ) : <Button size="small" onClick={() => setAsking(key)}>Delete</Button>}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

// Every model Quenlo offers, by job; downloading one here doesn't switch to it.
function AllModels({ view }: { view: ModelsView }) {
  const client = useClient();
  const machine = machineWord(view.hardware);
  return (
    <div className="dk-settings-row">
      <h3 className="dk-strong">All models</h3>
      {view.catalogueError ? (
        <p role="alert">Quenlo's list of models couldn't be downloaded: {view.catalogueError} <Button size="small" onClick={() => void client.refreshModels().catch(() => {})}>Try again</Button></p>
      ) : !view.published ? <p className="dk-muted">Loading Quenlo's list of models…</p> : <>
        <p className="dk-muted">Download one here, then choose it with Change.</p>
        {(["speech", "language"] as const).map((j) => {
          const job = view.jobs.find((x) => x.job === j);
          if (!job) return null;
          const words = JOB_WORDS[j];
          const chosen = chosenOf(view, job);
          return (
            <section key={j} className="dk-model-catalogue" aria-label={words.purpose}>
              <h4 className="dk-strong">{words.purpose}</h4>
              <ul className="dk-model-files dk-model-catalogue-list">
                {view.models.filter((m) => m.kind === words.kind).map((m) => {
                  const f = catalogueFile(m, job);
                  if (!f) return null;
                  const inUse = chosen.model?.id === m.id && chosen.file?.quant === f.quant && f.installed;
                  const tooLarge = !!f.fit && fitKind(f.fit) === "tooLarge";
                  return (
                    <li key={m.id}>
                      <span className="dk-strong">{m.name}</span> <span className="dk-muted">{bytesLabel(f.size)}</span>
                      {m.id === job.recommended?.id && <span className="dk-tag">Recommended for this {machine}</span>}
                      <FitLine file={f} view={view} />
                      {f.progress !== undefined && <span> Downloading {Math.round(f.progress * 100)}%</span>}
                      {f.error && <span role="alert"><Lamp tone="failed" announce={false} /> {f.error}</span>}
                      {inUse ? <span className="dk-tag">In use</span> : f.installed ? <span className="dk-tag">Downloaded</span>
                        : f.progress === undefined && <Button size="small" onClick={() => void client.pullModel(m.id, f.quant).catch(() => {})}>{tooLarge ? "Download anyway" : "Download"}</Button>}
                    </li>
                  );
                })}
              </ul>
            </section>
          );
        })}
      </>}
    </div>
  );
}

function OtherApps() {
  const client = useClient();
  const endpoint = useWyvel((s) => s.endpoint) as unknown as Endpoint;
  const [key, setKey] = useState<string>();
  const [shown, setShown] = useState(false);
  const [asking, setAsking] = useState(false);
  const [copied, setCopied] = useState<string>();
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  useEffect(() => {
    if (!endpoint.on) return setKey(undefined);
    let on = true;
    client.endpointKey().then((k) => on && setKey(k), () => {});
    return () => { on = false; };
  }, [client, endpoint.on]);
  const address = `http://127.0.0.1:${endpoint.port ?? 9915}/v1`;
  const copy = (what: string, text: string) => navigator.clipboard.writeText(text).then(() => {
    setCopied(what);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(undefined), 1400);
  }, () => {});
  return (
    <div className="dk-settings-row">
      <h3 className="dk-strong">Other apps</h3>
      <Switch checked={endpoint.on} label="Let other apps use the model" onChange={(on) => void client.setEndpoint(on).catch(() => {})} />
      <p className="dk-muted">Apps on this computer can use Quenlo's model at {address} with this key. Off until you turn it on.</p>
      {endpoint.on && (
        <>
          {endpoint.error && <p role="alert"><Lamp tone="failed" announce={false} /> {endpoint.error}</p>}
          <p><code className="dk-mono selectable">{address}</code> <Button size="small" icon="copy" onClick={() => void copy("address", address)}>{copied === "address" ? "Copied" : "Copy"}</Button></p>
          <p>
            {shown && key ? <code className="dk-mono selectable">{key}</code> : <code className="dk-mono" aria-label="Hidden">qk-{"•".repeat(24)}</code>}{" "}
            <Button size="small" onClick={() => setShown(!shown)}>{shown ? "Hide key" : "Show key"}</Button>
            <Button size="small" icon="copy" disabled={!key} onClick={() => key && void copy("key", key)}>{copied === "key" ? "Copied" : "Copy key"}</Button>
            {!asking && <Button size="small" onClick={() => setAsking(true)}>Make a new key</Button>}
          </p>
          {asking && (
            <p className="dk-inline-confirm" role="group" aria-label="Make a new key">
              Make a new key? Apps using the old key stop working.{" "}
              <Button size="small" autoFocus onClick={() => setAsking(false)}>Cancel</Button>
              <Button size="small" variant="primary" onClick={() => { setAsking(false); client.newEndpointKey().then(setKey, () => {}); }}>Make a new key</Button>
            </p>
          )}
        </>
      )}
      <p className="dk-muted">Quenlo answers while it's running, one request at a time, with the model chosen for summaries and chat. Web pages can't use it.</p>
    </div>
  );
}

function KeepTimes() {
  const client = useClient();
  const ai = useWyvel((s) => s.aiSettings) as unknown as AiKeep;
  const [asking, setAsking] = useState(false);
  const [deleted, setDeleted] = useState(false);
  return (
    <>
      <div className="dk-settings-row">
        <h3 className="dk-strong">Chats</h3>
        <label>Keep chats for{" "}
          <select className="dk-field" value={ai.chatDays} onChange={(e) => void client.setAiSettings({ chatDays: Number(e.target.value) }).catch(() => {})}>
            {keepChoices(CHAT_KEEP_DAYS, ai.chatDays).map((d) => <option key={d} value={d}>{keepLabel(d)}</option>)}
          </select>
        </label>
        {asking ? (
          <p className="dk-inline-confirm">
            <Button size="small" autoFocus onClick={() => setAsking(false)}>Cancel</Button>
            <Button size="small" tone="danger" onClick={() => { setAsking(false); client.deleteAllChats().then(() => setDeleted(true), () => {}); }}>Delete all chats</Button>
          </p>
        ) : <p><Button size="small" onClick={() => { setDeleted(false); setAsking(true); }}>Delete all chats…</Button> {deleted && <span role="status">Chats deleted</span>}</p>}
      </div>
      <div className="dk-settings-row">
        <h3 className="dk-strong">Review comments</h3>
        <label>Keep resolved for{" "}
          <select className="dk-field" value={ai.commentDays} onChange={(e) => void client.setAiSettings({ commentDays: Number(e.target.value) }).catch(() => {})}>
            {keepChoices(COMMENT_KEEP_DAYS, ai.commentDays).map((d) => <option key={d} value={d}>{keepLabel(d)}</option>)}
          </select>
        </label>
      </div>
    </>
  );
}

export function ModelsMore({ view, back }: { view: ModelsView; back: () => void }) {
  return (
    <>
      <Button size="small" variant="quiet" icon="back" onClick={back}>Models</Button>
      <Downloaded view={view} />
      <AllModels view={view} />
      <OtherApps />
      <KeepTimes />
    </>
  );
}

export function ChatSettings() {
  const client = useClient();
  const on = useWyvel((s) => !!(s.aiSettings as unknown as AiKeep).chatPullRequests);
  const [failed, setFailed] = useState<string>();
  return (
    <section id="chat" className="dk-settings-section" aria-labelledby="chat-title">
      <h2 id="chat-title" className="dk-title-sm">Chat</h2>
      <Switch checked={on} label="Let chat read pull requests from GitHub" onChange={(next) => {
        setFailed(undefined);
        client.setAiSettings({ chatPullRequests: next }).catch((e) => setFailed(`Couldn't change reading pull requests: ${errorText(e)}`));
      }} />
      <p className="dk-muted">{on
        ? "Your own GitHub command-line tool (gh) reads the pull request of a site's branch for chat, coding assistants (wyvel mcp) and This branch on a site's Changes page. Sign in first with gh auth login. Quenlo never sees your GitHub token and never posts to GitHub. No agent's tool can turn this on."
        : "While it's off, nothing about your pull requests leaves this computer. No agent's tool can turn this on."}</p>
      {failed && <p className="dk-write-problem" role="alert">{failed}</p>}
    </section>
  );
}

export function SiteAiTools({ site, domain }: { site: string; domain: string }) {
  const client = useClient();
  const { view, reload } = useSiteCalls(site);
  const read = view as { otherHosts?: boolean } | undefined;
  return (
    <section className="dk-settings-section" aria-labelledby="ai-tools-title">
      <h2 id="ai-tools-title" className="dk-title-sm">AI tools</h2>
      <p className="dk-muted">What coding agents using wyvel mcp may do with this site.</p>
      <Switch checked={!!read?.otherHosts} disabled={!read} label="Let AI tools call other hosts"
        onChange={(on) => void client.setCallsOtherHosts(site, on).catch(() => {}).finally(() => void reload())} />
      <p className="dk-muted">Their calls can always reach {domain} and its share URL. Turn this on to let them call other addresses too, such as an API the site uses. Addresses on this computer and your local network stay off limits.</p>
    </section>
  );
}
