// Sending a test event, or an edited copy of a delivery, from this computer to a webhook or
// straight to its sites, signed validly, with a wrong secret, an old timestamp or not at all.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../client/core";
import { time } from "../../client/format";
import { useClient, useWyvel } from "../../client/react";
import { Button } from "../../controls/Button";
import { pillTab, Tabs } from "../../controls/Tabs";
import { Dialog, DialogTitle } from "../../controls/Dialog";
import { Lamp } from "../../controls/Lamp";
import type { LampTone } from "../../controls/lampTone";
import {
  capital, ownName, pretty, provider, replySite, resendHeaders, setBodyEvent, statusText, targetOf, templateBody, templatesFor, webhookLabel, who,
  type Delivery, type WebhookView,
} from "./webhooks";
import "./webhooks.css";

type Sign = "valid" | "wrongSecret" | "expired" | "unsigned";
const SIGNS: { id: Sign; label: string; note?: string }[] = [
  { id: "valid", label: "Valid" },
  { id: "wrongSecret", label: "Wrong secret", note: "Signed with a random secret, to check that your app refuses it." },
  { id: "expired", label: "Expired timestamp", note: "Signed 10 minutes in the past, to check your app’s tolerance." },
  { id: "unsigned", label: "Unsigned", note: "No signature header at all." },
];

export function SendEventDialog({ webhookId, delivery, onClose, onShow }: { webhookId: string; delivery?: Delivery; onClose: () => void; onShow: (d: Delivery) => void }) {
  const client = useClient();
  const webhooks = (useWyvel((s) => s.webhooks) ?? []) as unknown as WebhookView[];
  const sites = useWyvel((s) => s.sites);
  const [id, setId] = useState(webhookId);
  const w = webhooks.find((x) => x.id === id);
  const p = provider(w?.provider);
  const startSign = (x?: WebhookView): Sign => (!x || x.provider === "none" || !x.hasSecret ? "unsigned" : "valid");
  const fresh = (x?: WebhookView) => {
    const t = templatesFor(provider(x?.provider).id)[0];
    return delivery
      ? { template: "delivery", event: delivery.event ?? "", body: pretty(delivery.body.text ?? ""), sign: startSign(x) }
      : { template: t?.event ?? "blank", event: t?.event ?? "", body: templateBody(provider(x?.provider), t, t?.event ?? ""), sign: startSign(x) };
  };
  const [draft, setDraftState] = useState(() => fresh(w));
  const [tab, setTab] = useState<"body" | "headers">("body");
  const [route, setRoute] = useState<"webhook" | "sites">("webhook");
  const [result, setResult] = useState<Delivery | null>(null);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const card = useRef<HTMLDivElement>(null);
  const setDraft = (c: Partial<typeof draft>) => {
    setDraftState((d) => ({ ...d, ...c }));
    setResult(null);
    setError("");
  };
  useEffect(() => {
    if (result) card.current?.scrollIntoView({ block: "nearest" });
  }, [result]);

  const templates = templatesFor(p.id);
  const chooseTemplate = (event: string) => {
    if (event === "blank") return setDraft({ template: "blank", body: "{}" });
    const t = templates.find((x) => x.event === event);
    setDraft({ template: event, event, body: templateBody(p, t, event) });
  };
  const size = new TextEncoder().encode(draft.body).length;
  const dests = w?.destinations ?? [];
  const sigHeader = w?.provider === "generic" ? w.generic?.header : p.signatureHeader;
  const kept = delivery ? resendHeaders(delivery.headers, w ?? { provider: "none" }) : p.headers;
  const send = async () => {
    if (!w || busy) return;
    setBusy(true);
    setError("");
    try {
      const req = { body: draft.body, sign: draft.sign, route, ...(draft.event.trim() && { event: draft.event.trim() }), ...(delivery && { headers: kept, resentFrom: delivery.id }) };
      setResult((await client.sendWebhookEvent(w.id, req)) as Delivery);
    } catch (err) {
      setError(errorText(err).replace(/^Error: /, ""));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog className="dk-hook-wide" onClose={onClose}>
      <DialogTitle className="dk-title-sm">{delivery ? "Edit and resend" : "Send test event"}</DialogTitle>
      <p className="dk-muted">{delivery ? `${delivery.event || "This delivery"}, received at ${time(delivery.receivedAtMs)}. The original stays in the list.` : "Start from a template or a blank body, type any event, sign it and send it to your site."}</p>
      <div className="dk-hook-line">
        <label className="dk-hook-field"><span>Webhook</span>
          <select className="dk-field" value={id} disabled={!!delivery} onChange={(e) => { const x = webhooks.find((y) => y.id === e.target.value); setId(e.target.value); setDraftState(fresh(x)); setResult(null); }}>
            {webhooks.map((x) => <option key={x.id} value={x.id}>{webhookLabel(x)}</option>)}
          </select>
        </label>
        <label className="dk-hook-field"><span>Start from</span>
          <select className="dk-field" value={draft.template} disabled={!!delivery} onChange={(e) => chooseTemplate(e.target.value)}>
            {delivery ? <option value="delivery">The delivery from {time(delivery.receivedAtMs)}</option> : <>{templates.map((t) => <option key={t.event} value={t.event}>{t.event}</option>)}<option value="blank">Blank</option></>}
          </select>
        </label>
        <label className="dk-hook-field"><span>Event type</span>
          <input className="dk-field dk-mono" value={draft.event} placeholder={p.eventPlaceholder} onChange={(e) => setDraft({ event: e.target.value, body: setBodyEvent(p, draft.body, e.target.value) })} />
        </label>
      </div>
      <p className="dk-muted">{p.eventHeader ? `Any event name works; it’s sent as the ${p.eventHeader} header. The template only fills in a starting body.`
        : `Any event name works; it goes into the body’s ${(p.eventPath ?? ["type"]).join(".")}. The template only fills in a starting body, and you can change all of it.`}</p>
      <div className="dk-hook-line">
        <Tabs className="dk-pills" tabClassName={pillTab} label="Event parts" value={tab} onChange={setTab}
          tabs={[{ value: "body", label: "Body" }, { value: "headers", label: "Headers" }]} />
        <span className="dk-muted">application/json, {size.toLocaleString("en-US")} bytes</span>
      </div>
      {tab === "body" ? (
        <textarea className="dk-field dk-textarea dk-mono" aria-label="Body" rows={13} value={draft.body} onChange={(e) => setDraft({ body: e.target.value })} />
      ) : (
        <dl className="dk-hook-headers">
          {kept.map(([n, v], i) => <div key={i}><dt className="dk-mono">{n}</dt><dd className="dk-mono">{v}</dd></div>)}
          {p.eventHeader && <div><dt className="dk-mono">{p.eventHeader}</dt><dd className="dk-mono">{draft.event || "(empty)"}</dd></div>}
          {p.id === "github" && <div className="dk-muted"><dt className="dk-mono">X-GitHub-Delivery</dt><dd>Generated when you send</dd></div>}
          {draft.sign !== "unsigned" && sigHeader && (
            <div className="dk-muted"><dt className="dk-mono">{sigHeader}</dt><dd>{draft.sign === "valid" ? "Added when you send" : draft.sign === "wrongSecret" ? "Added when you send, with a random secret" : "Added when you send, timestamped 10 min ago"}</dd></div>
          )}
        </dl>
      )}
      <fieldset className="dk-hook-set">
        <legend>Signature</legend>
        {p.id === "none" ? <p className="dk-muted">This webhook doesn’t check signatures, so it’s sent unsigned.</p> : (
          <>
            <div className="dk-pills" role="radiogroup" aria-label="Signature">
              {SIGNS.filter((s) => s.id !== "expired" || p.signsTime).map((s) => (
                <button key={s.id} type="button" role="radio" aria-checked={draft.sign === s.id} className={`dk-pill${draft.sign === s.id ? " on" : ""}`} onClick={() => setDraft({ sign: s.id })}>{s.label}</button>
              ))}
            </div>
            <p className="dk-muted">{draft.sign === "valid"
              ? w?.hasSecret ? `Signed with your ${ownName(p) ? p.name : "webhook’s"} secret${w.secretHint ? ` (ending ${w.secretHint})` : ""} when you send.` : "This webhook has no secret yet, so there’s nothing to sign with. Add one under Edit."
              : SIGNS.find((s) => s.id === draft.sign)?.note}</p>
          </>
        )}
      </fieldset>
      <fieldset className="dk-hook-set">
        <legend>Send it</legend>
        <div className="dk-pills" role="radiogroup" aria-label="Send it">
          <button type="button" role="radio" aria-checked={route === "webhook"} className={`dk-pill${route === "webhook" ? " on" : ""}`} onClick={() => (setRoute("webhook"), setResult(null))}>Through the webhook, like a real delivery</button>
          <button type="button" role="radio" aria-checked={route === "sites"} disabled={dests.length === 0} className={`dk-pill${route === "sites" ? " on" : ""}`} onClick={() => (setRoute("sites"), setResult(null))}>
            {dests.length === 1 ? `Straight to ${targetOf(dests[0], sites)}` : "Straight to your sites"}</button>
        </div>
        <p className="dk-muted">{dests.length === 0 ? "This webhook just catches. Add a site under Edit to send straight to it."
          : route === "sites" ? "Skips Quenlo’s check, hold and reply." : dests.length > 1 ? "Goes to every destination and follows the webhook’s check, hold and reply settings." : "Follows the webhook’s check, hold and reply settings."}</p>
      </fieldset>
      {error && <p className="dk-note dk-error" role="alert">{error}</p>}
      {result && <div ref={card}><ResultCard d={result} sign={draft.sign} resend={!!delivery} onShow={() => onShow(result)} /></div>}
      <div className="dk-dialog-foot">
        <span className="dk-muted dk-hook-footnote">Stays on this computer. Nothing goes through the tunnel or back to {who(p)}.</span>
        <Button onClick={onClose}>Cancel</Button>
        <Button variant="primary" disabled={busy || !w} onClick={() => void send()}>{busy ? "Sending…" : delivery ? "Resend" : "Send"}</Button>
      </div>
    </Dialog>
  );
}

function ResultCard({ d, sign, resend, onShow }: { d: Delivery; sign: Sign; resend: boolean; onShow: () => void }) {
  const listed = resend ? "Listed as Resent from Quenlo." : "Listed as Sent from Quenlo.";
  const first = d.replies[0];
  let tone: LampTone;
  let head: string;
  let body: string | undefined;
  let note: string | undefined = listed;
  const extra: string[] = [];
  if (d.outcome === "rejected") {
    tone = "failed"; head = `Rejected by Quenlo with ${d.answer?.status ?? 401}`; body = d.answer?.body;
    note = "This webhook rejects deliveries that fail the check, so your app never saw it. Send it straight to your sites to test your app’s own check.";
  } else if (d.outcome === "held") {
    tone = "running"; head = `Held. Quenlo answered with ${statusText(d.answer?.status ?? 202)}`; body = d.answer?.body; note = "Release it in Webhooks to send it on.";
  } else if (d.outcome === "caught") {
    tone = "stopped"; head = `Caught. Quenlo answered with ${statusText(d.answer?.status ?? 200)}`; body = d.answer?.body;
  } else if (!first || first.status === undefined || first.status === null) {
    tone = "failed"; head = `${replySite(d) ?? "Your site"} didn’t answer`; body = first?.error; note = undefined;
  } else {
    head = `${statusText(first.status)} from ${replySite(d)} in ${Math.round(first.durationMs)} ms`;
    body = first.error ?? (first.body?.text !== undefined ? pretty(first.body.text) : undefined);
    tone = first.status >= 400 ? (sign !== "valid" ? "running" : "failed") : "shared";
    if (first.status >= 400 && sign !== "valid") note = "Your app refused it, which is what it should do.";
    else for (const r of d.replies.slice(1)) extra.push(`${r.target} got a copy: ${r.status ? statusText(r.status) : "no reply"}.`);
  }
  return (
    <div className="dk-card" role="status">
      <div className="dk-hook-line"><Lamp tone={tone} /><strong>{capital(head)}</strong><span className="dk-spacer" /><Button size="small" variant="quiet" tone="link" onClick={onShow}>Show in Webhooks</Button></div>
      {body && <pre className="dk-code-block selectable">{body}</pre>}
      {extra.map((x) => <p key={x} className="dk-muted">{x}</p>)}
      {note && <p className="dk-muted">{note}</p>}
    </div>
  );
}
