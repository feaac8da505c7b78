// The answer to a call's last send: its status, then the body, headers, cookies, where the time went
// and what it caused on the site; a run's report in its place; and the history of every send.
import { useEffect, useRef, useState } from "react";
import { useClient, useWyvel } from "../../client/react";
import type { Site } from "../../client/state";
import { SECRET, time } from "../../client/format";
import { Button } from "../../controls/Button";
import { pillTab, Tabs } from "../../controls/Tabs";
import { Dialog, DialogTitle } from "../../controls/Dialog";
import { Lamp } from "../../controls/Lamp";
import { Switch } from "../../controls/Toggles";
import { siteHref } from "../../place";
import { useGo } from "../../placeHooks";
import { ms } from "../site/scratchpads";
import { capital } from "../webhooks/webhooks";
import { bodyKind, bytes, causedCount, formatted, plural, sentTone, shortUrl, statusText, untilText, type CallSent, type CallTarget, type Caused, type Hop, type ResponseState } from "./calls";

export interface RunResult { call: string; sent: number; method: string; name: string; status?: number; passed: number; failed: number; message?: string }
export interface RunState { title: string; folder?: string; report?: { results: RunResult[]; totalMs: number; stoppedEarly: boolean } }

const TABS = [
  { id: "body", label: "Body" }, { id: "headers", label: "Headers" }, { id: "cookies", label: "Cookies" }, { id: "timeline", label: "Timeline" }, { id: "caused", label: "What it caused" },
];

export function ResponseBox({ state, site, callId, tab, setTab, target, cookies }: {
  state: ResponseState; site: Site; callId?: string; tab: string; setTab: (t: string) => void; target: CallTarget; cookies: number;
}) {
  const client = useClient();
  const sent = state.kind === "sent" ? state.sent : undefined;
  const [caused, setCaused] = useState<{ id: number; count: number } | null>(null);
  const asked = useRef<number | undefined>(undefined);
  useEffect(() => {
    const id = sent?.requestId;
    asked.current = id;
    if (id === undefined) return setCaused(null);
    client.requestCaused(String(id)).then((c) => asked.current === id && setCaused({ id, count: causedCount(c as Caused) }), () => {});
  }, [client, sent?.requestId]);
  const where = target === "share" ? "its share URL" : site.domain;
  const o = sent?.outcome;
  const counts: Record<string, number> = { headers: o?.kind === "response" ? o.headers.length : 0, cookies, caused: caused?.id === sent?.requestId ? caused?.count ?? 0 : 0 };
  return (
    <section className="dk-card dk-calls-response" aria-label="Response">
      <ResponseHead state={state} site={site} callId={callId} where={where} target={target} />
      {o && o.kind !== "stopped" && (
        <>
          <Tabs className="dk-pills" tabClassName={pillTab} label="Response parts" value={tab} onChange={setTab}
            tabs={TABS.map((t) => ({ value: t.id, label: t.label, note: counts[t.id] ? <span className="dk-calls-count"> {counts[t.id]}</span> : null }))} />
          <div role="tabpanel" aria-label={TABS.find((t) => t.id === tab)?.label} className="dk-calls-tab">
            {tab === "body" && (o.kind === "response" ? <BodyView headers={o.headers} body={o.body} /> : <p className="dk-note dk-error" role="alert">{o.message}</p>)}
            {tab === "headers" && (o.kind === "response" ? <HeadersView pairs={o.headers} /> : <><h3 className="dk-title-sm">Request headers</h3><HeadersView pairs={sent!.requestHeaders} /></>)}
            {tab === "cookies" && <CookiesView site={site} sent={sent!.id} />}
            {tab === "timeline" && <TimelineView sent={sent!} site={site} target={target} />}
            {tab === "caused" && (
              sent!.requestId !== undefined
                ? <CausedView id={sent!.requestId} site={site} intro="Matched by the request's id, so other requests at the same moment don't mix in" openInRequests />
                : <p className="dk-muted">{o.kind === "failed" ? "Nothing reached the site, so it caused nothing there." : `Quenlo finds what a request caused when it reaches ${site.domain}. This one went somewhere else.`}</p>
            )}
          </div>
        </>
      )}
    </section>
  );
}

function ResponseHead({ state, site, callId, where, target }: { state: ResponseState; site: Site; callId?: string; where: string; target: CallTarget }) {
  const client = useClient();
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (state.kind !== "sending") return;
    const t = setInterval(() => setNow(Date.now()), 100);
    return () => clearInterval(t);
  }, [state.kind]);
  switch (state.kind) {
    case "idle":
      return <div className="dk-calls-head"><strong>Not sent yet</strong><span className="dk-muted">Send it to see the response, and the dumps, queries, log lines and mail it caused.</span></div>;
    case "sending":
      return <div className="dk-calls-head"><Lamp tone="starting" /><strong>Sending for {(Math.max(0, now - state.sinceMs) / 1000).toFixed(1)} s</strong><span className="dk-muted">Waiting for {where} to answer</span></div>;
    case "siteStopped":
      return (
        <>
          <div className="dk-calls-head">
            <Lamp tone="failed" /><strong>Not sent: {site.domain} is stopped</strong><span className="dk-muted">Start the site, then send again.</span>
            <Button size="small" icon="start" onClick={() => void client.startSite(site.id).catch(() => {})}>Start site</Button>
          </div>
          <p className="dk-note dk-error" role="alert">Quenlo didn't send this call because {site.domain} is stopped, so there's no response from the site. Start it from here or from Sites.</p>
        </>
      );
    case "sent": {
      const s = state.sent;
      const o = s.outcome;
      if (o.kind === "failed") return <div className="dk-calls-head"><Lamp tone="failed" /><strong>Not sent: {o.message}</strong></div>;
      if (o.kind === "stopped") return <div className="dk-calls-head"><Lamp tone="stopped" /><strong>Stopped before an answer came back</strong></div>;
      const failed = o.checks.filter((c) => !c.passed).length;
      return (
        <div className="dk-calls-head">
          <strong className={`dk-mono${o.status >= 400 ? " dk-fault" : ""}`}>{statusText(o.status)}</strong>
          <span className="dk-muted">in {ms(o.totalMs)}</span>
          {o.serverMs !== undefined ? <span className="dk-muted">server {ms(o.serverMs)}</span> : target === "share" && <span className="dk-muted">through the share URL</span>}
          <span className="dk-muted">{bytes(o.body.size)}</span>
          <span className="dk-muted">Sent {time(s.startedMs)}</span>
          {failed > 0 && <span><Lamp tone="failed" /> {plural(failed, "check")} failed</span>}
          <span className="dk-spacer" />
          {callId && (
            <Button size="small" onClick={() => void client.keepCallExample(callId, s.id).then((x) => client.reportNotice(`Kept as example ${(x as { n: number }).n}, in Docs`), () => {})}>Keep as example</Button>
          )}
          <Button size="small" icon="copy" disabled={!o.body.text} onClick={() => void navigator.clipboard.writeText(o.body.text ?? "").catch(() => client.reportError("Couldn't copy to the clipboard. Try again."))}>Copy</Button>
        </div>
      );
    }
  }
}

export function BodyView({ headers, body }: { headers: [string, string][]; body: { text?: string; size: number; truncated?: boolean } }) {
  const { kind, type } = bodyKind(headers);
  const [view, setView] = useState<"formatted" | "raw" | "preview">("formatted");
  if (body.text === undefined || body.text === "") return <p className="dk-muted">{body.size > 0 ? `A binary or streamed body of ${bytes(body.size)}, not shown.` : "No body."}</p>;
  const shown = view === "raw" ? { text: body.text, parsed: false } : formatted(kind, body.text);
  return (
    <div className="dk-calls-body">
      <div className="dk-calls-line">
        <div className="dk-pills" role="group" aria-label="Show the body">
          {(["formatted", "raw", ...(kind === "html" ? ["preview"] : [])] as const).map((v) => (
            <button key={v} type="button" aria-pressed={view === v} className={`dk-pill${view === v ? " on" : ""}`} onClick={() => setView(v as typeof view)}>{v === "formatted" ? "Formatted" : v === "raw" ? "Raw" : "Preview"}</button>
          ))}
        </div>
        {type && <span className="dk-muted dk-mono">{type}</span>}
        {body.truncated && <span className="dk-muted">First 1 MB shown</span>}
      </div>
      {view === "preview"
        ? <iframe className="dk-calls-preview" title="Preview of the response" sandbox="" srcDoc={body.text} />
        : <pre className={`dk-code-block selectable${shown.parsed ? " json" : ""}`} data-parsed={shown.parsed || undefined}>{shown.text}</pre>}
    </div>
  );
}

export function HeadersView({ pairs }: { pairs: [string, string][] }) {
  const hide = useWyvel((s) => s.preferences?.hideSecrets) !== false;
  const [shown, setShown] = useState<Set<number>>(new Set());
  return (
    <dl className="dk-calls-headers">
      {pairs.map(([n, v], i) => {
        const masked = hide && SECRET.test(n) && !shown.has(i);
        return (
          <div key={i}>
            <dt className="dk-mono">{n}</dt>
            <dd className="dk-mono selectable">
              {masked ? "•••••••••••• hidden" : v}
              {hide && SECRET.test(n) && (
                <Button size="small" variant="quiet" tone="link" onClick={() => setShown((s) => { const x = new Set(s); if (x.has(i)) x.delete(i); else x.add(i); return x; })}>{masked ? "Show" : "Hide"}</Button>
              )}
            </dd>
          </div>
        );
      })}
    </dl>
  );
}

function CookiesView({ site, sent }: { site: Site; sent: number }) {
  const client = useClient();
  const [cookies, setCookies] = useState<{ name: string; value: string; path: string; expiresMs?: number }[]>([]);
  const load = () => client.callCookies(site.id).then((c) => setCookies((c as typeof cookies) ?? []), () => setCookies([]));
  useEffect(() => void load(), [sent]); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <div className="dk-calls-cookies">
      <div className="dk-calls-line">
        <span className="dk-muted">Kept for {site.domain} until Quenlo restarts</span>
        <Button size="small" disabled={cookies.length === 0} onClick={() => void client.clearCallCookies(site.id).then(load, () => {})}>Clear cookies</Button>
      </div>
      {cookies.length === 0 ? <p className="dk-muted">No cookies yet. The site's Set-Cookie headers fill the jar.</p> : (
        <table className="dk-table">
          <thead><tr><th>Name</th><th>Value</th><th>Path</th><th>Expires</th></tr></thead>
          <tbody>
            {cookies.map((c) => (
              <tr key={`${c.name}${c.path}`}>
                <td className="dk-mono">{c.name}</td>
                <td className="dk-mono" title={c.value}>{c.value.length > 12 ? `${c.value.slice(0, 12)}…` : c.value}</td>
                <td className="dk-mono">{c.path}</td>
                <td>{c.expiresMs === undefined ? "When Quenlo restarts" : c.expiresMs <= Date.now() ? "Ran out" : capital(untilText(c.expiresMs))}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}

function TimelineView({ sent, site, target }: { sent: CallSent; site: Site; target: CallTarget }) {
  const o = sent.outcome;
  const hops: Hop[] = o.kind === "stopped" ? [] : o.hops;
  const inside = hops.length > 0 && hops.every((h) => h.via === "site");
  const total = o.kind === "response" ? o.totalMs : hops.reduce((n, h) => n + h.ms, 0);
  const pct = (n: number) => `${Math.max(1, total > 0 ? (n / total) * 100 : 100)}%`;
  const runtime = site.php ? "PHP" : site.runtime?.name ?? "the site";
  let host = "";
  try {
    host = hops[0] ? new URL(hops[0].url).host : "";
  } catch {
    host = hops[0]?.url ?? "";
  }
  const bars: { label: string; from: number; width: number; figure: number }[] = [];
  if (o.kind === "response") {
    if (inside && o.serverMs !== undefined) {
      const side = Math.max(0, (total - o.serverMs) / 2);
      bars.push({ label: `Waiting for ${runtime}`, from: side, width: o.serverMs, figure: o.serverMs });
      bars.push({ label: "Quenlo's proxy", from: 0, width: total, figure: total - o.serverMs });
    } else if (o.ttfbMs !== undefined) {
      bars.push({ label: "Waiting for the first byte", from: 0, width: o.ttfbMs, figure: o.ttfbMs });
      bars.push({ label: "Download", from: o.ttfbMs, width: total - o.ttfbMs, figure: total - o.ttfbMs });
    }
  }
  return (
    <div className="dk-calls-timeline">
      <p className="dk-muted">
        {inside ? `Sent inside Quenlo, straight to ${site.domain}'s ${site.php ? "PHP server" : "server"}: no DNS, no TLS, no network. It shows on Requests like any other request.`
          : target === "share" ? "Sent over the internet to the share URL, through Cloudflare and the site's access rules, the way a visitor would reach it."
          : `Sent over the network to ${host}, not through Quenlo.`}
      </p>
      {o.kind === "response" && (
        <ul className="dk-calls-bars">
          {bars.map((b) => (
            <li key={b.label}><span>{b.label}</span><span className="dk-calls-track"><span className="dk-calls-bar" style={{ marginLeft: `${total ? (b.from / total) * 100 : 0}%`, width: pct(b.width) }} /></span><span className="dk-mono">{ms(b.figure)}</span></li>
          ))}
          <li><span>Total{hops.length > 1 ? `, ${hops.length} hops` : ""}</span><span className="dk-calls-track"><span className="dk-calls-bar total" style={{ width: "100%" }} /></span><span className="dk-mono">{ms(total)}</span></li>
        </ul>
      )}
      <h3 className="dk-title-sm">Requests it made</h3>
      <ol className="dk-calls-hops">
        {hops.map((h, i) => (
          <li key={i}><span className="dk-mono">{i + 1}</span><span className="dk-mono">{h.method}</span><span className="dk-mono selectable">{h.url}</span><span className={`dk-mono${h.status >= 300 && h.status < 400 ? " dk-muted" : ""}`}>{h.status}</span><span className="dk-mono">{ms(h.ms)}</span></li>
        ))}
      </ol>
      {!inside && hops.length > 0 && <p className="dk-muted">Quenlo follows up to 10 redirects. When one goes to another host, it drops Authorization and Cookie first.</p>}
    </div>
  );
}

type Dump = { id: string | number; kind: string; values?: string[]; meta?: string; file?: string; line?: number; slow?: boolean; atMs?: number };
type Mail = { id: string; subject: string; to: string; receivedAt: number };
const faultLevel = (l: string) => ["error", "critical", "alert", "emergency"].includes(l.toLowerCase()) ? "dk-fault" : l.toLowerCase().startsWith("warn") ? "dk-warn-text" : "";

// What one request caused on the site, found through the request monitor by its id.
export function CausedView({ id, site, intro, openInRequests }: { id: number; site: Site; intro: string; openInRequests?: boolean }) {
  const client = useClient();
  const go = useGo();
  const [got, setGot] = useState<{ trace?: Caused["trace"]; dumps: Dump[]; mail: Mail[] } | null | undefined>(undefined);
  useEffect(() => {
    setGot(undefined);
    client.requestCaused(String(id)).then((c) => setGot(c as { dumps: Dump[]; mail: Mail[] }), () => setGot(null));
  }, [client, id]);
  const open = openInRequests && <Button size="small" variant="quiet" tone="link" onClick={() => go(siteHref(site.id, "requests", { id: String(id), tab: "timeline" }))}>Open in Requests</Button>;
  if (got === undefined) return <p className="dk-muted">Looking for what it caused…</p>;
  if (got === null) return <div><p className="dk-muted">Requests no longer keeps this request, so what it caused can't be found. Send it again to see.</p>{open}</div>;
  const of = (k: string) => got.dumps.filter((d) => d.kind === k);
  const dumps = got.dumps.filter((d) => d.kind === "dump" || d.kind === "dd");
  const queries = of("query");
  const logs = of("log");
  const rest = got.dumps.filter((d) => ["job", "view", "http"].includes(d.kind));
  const queryMs = queries.reduce((n, q) => n + (parseFloat(q.meta ?? "") || 0), 0);
  const nothing = got.dumps.length === 0 && got.mail.length === 0;
  const where = (d: Dump) => d.file && <span className="dk-muted dk-mono">{d.file}{d.line ? `:${d.line}` : ""}</span>;
  return (
    <div className="dk-calls-caused">
      <p className="dk-muted">{intro}</p>
      {nothing && <p>Nothing else happened: no dumps, queries, log lines or mail while it ran.</p>}
      {dumps.length > 0 && (
        <section><h3 className="dk-title-sm">Dumps <span className="dk-count">{dumps.length}</span></h3>
          {dumps.map((d) => <div key={d.id} className="dk-calls-dump"><span>{d.kind === "dd" ? "dd(), stopped the request" : d.meta || "dump()"}</span>{where(d)}{(d.values ?? []).map((v, i) => <pre key={i} className="dk-code-block selectable">{v}</pre>)}</div>)}
        </section>
      )}
      {queries.length > 0 && (
        <section><h3 className="dk-title-sm">Queries <span className="dk-count">{queries.length} in {queryMs.toFixed(1)} ms</span></h3>
          {queries.slice(0, 3).map((q) => <div key={q.id} className="dk-calls-dump"><span className="dk-mono">{q.meta}</span>{q.slow && <span className="dk-warn-text">Slow</span>}<pre className="dk-code-block selectable">{(q.values ?? []).join("\n")}</pre></div>)}
          {queries.length > 3 && <p className="dk-muted">{queries.length - 3} more</p>}
        </section>
      )}
      {logs.length > 0 && (
        <section><h3 className="dk-title-sm">{logs[0].file ?? "The site's log"} <span className="dk-count">{logs.length}</span></h3>
          {logs.map((l) => <div key={l.id} className="dk-calls-dump"><span className={faultLevel(l.meta ?? "")}>{(l.meta ?? "").toLowerCase()}</span><span className="selectable">{(l.values ?? []).join(" ")}</span></div>)}
        </section>
      )}
      {rest.map((d) => <div key={d.id} className="dk-calls-dump"><span>{d.meta ?? d.kind}</span><span className="selectable">{(d.values ?? []).join(" ")}</span>{where(d)}</div>)}
      {got.mail.length > 0 && (
        <section><h3 className="dk-title-sm">Mail received while this ran <span className="dk-muted">Matched by time, so it may come from something else</span></h3>
          {got.mail.map((m) => <div key={m.id} className="dk-calls-dump"><span>{time(m.receivedAt)}</span><span>{m.subject}</span><span className="dk-muted">to {m.to}</span><Button size="small" variant="quiet" tone="link" onClick={() => go(siteHref(site.id, "mail", { id: m.id }))}>Open</Button></div>)}
        </section>
      )}
      {!nothing && <p className="dk-muted">{got.mail.length === 0 ? "No mail arrived while this ran. " : ""}Queued jobs run in another process, so what they do shows on Dumps, not here.</p>}
      {open}
    </div>
  );
}

export function RunBox({ run, stopOnFailure, setStopOnFailure, onAgain, onClose, onPick }: {
  run: RunState; stopOnFailure: boolean; setStopOnFailure: (on: boolean) => void; onAgain: () => void; onClose: () => void; onPick: (id: string) => void;
}) {
  const r = run.report;
  const passed = (x: RunResult) => x.status !== undefined && x.failed === 0;
  const ok = r ? r.results.filter(passed).length : 0;
  return (
    <section className="dk-card dk-calls-response" aria-label="Run">
      <div className="dk-calls-head">
        {!r ? <><Lamp tone="starting" /><strong>Running {run.title}, one call after another…</strong></> : (
          <>
            <Lamp tone={r.results.length > 0 && ok === r.results.length ? "running" : "failed"} />
            <strong>Ran {run.title}: {ok} of {r.results.length} passed</strong>
            <span className="dk-muted">in {ms(r.totalMs)}, one after another{r.stoppedEarly ? ", stopped at the first failure" : ""}</span>
          </>
        )}
        <span className="dk-spacer" />
        <Button size="small" disabled={!r} onClick={onAgain}>Run again</Button>
        <Button size="small" onClick={onClose}>Close</Button>
      </div>
      {r && r.results.length === 0 && <p className="dk-muted">There were no calls to run.</p>}
      {r && r.results.length > 0 && (
        <ul className="dk-calls-results">
          {r.results.map((x) => (
            <li key={x.sent}>
              <button type="button" className="dk-calls-row" onClick={() => onPick(x.call)}>
                <Lamp tone={passed(x) ? "running" : "failed"} />
                <span className="dk-mono">{x.method}</span><span>{x.name}</span>
                <span className={`dk-mono${x.status !== undefined && x.status >= 400 ? " dk-warn-text" : ""}`}>{x.status ?? "Not sent"}</span>
                <span className="dk-muted">{x.failed ? `${x.failed} failed` : `${x.passed} passed`}</span>
                {x.message && <span className="dk-fault">{x.message}</span>}
              </button>
            </li>
          ))}
        </ul>
      )}
      <Switch checked={stopOnFailure} label="Stop at the first failure" onChange={setStopOnFailure} />
    </section>
  );
}

export function HistoryList({ site, onShow, onClose }: { site: string; onShow: (s: CallSent) => void; onClose: () => void }) {
  const client = useClient();
  const [list, setList] = useState<CallSent[] | null>(null);
  useEffect(() => {
    client.callHistory(site, undefined, 50).then((h) => setList((h as CallSent[]) ?? []), () => setList([]));
  }, [client, site]);
  const line = (s: CallSent) => (s.outcome.kind === "response" ? `${statusText(s.outcome.status)}, ${s.name}` : s.outcome.kind === "failed" ? `Not sent, ${s.name}` : `Stopped, ${s.name}`);
  return (
    <Dialog className="dk-calls-history" onClose={onClose}>
      <div className="dk-calls-line"><DialogTitle className="dk-title-sm">History</DialogTitle><span className="dk-muted">Kept until Quenlo restarts</span><span className="dk-spacer" /><Button size="small" variant="quiet" icon="close" label="Close" onClick={onClose} /></div>
      {list && list.length === 0 && <p className="dk-muted">Nothing sent since Quenlo started.</p>}
      <ul className="dk-calls-results">
        {(list ?? []).map((s) => (
          <li key={s.id} className="dk-calls-hist">
            <Lamp tone={sentTone(s)} /><span className="dk-mono dk-muted">{time(s.startedMs)}</span>
            <span>{line(s)}</span><span className="dk-mono dk-muted">{s.method} {shortUrl(s.url)}</span>
            <Button size="small" onClick={() => onShow(s)}>Show</Button>
          </li>
        ))}
      </ul>
    </Dialog>
  );
}
