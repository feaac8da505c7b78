// One delivery: what happened to it, where it came from, its payload, headers, signature check
// and each destination's reply, with release, resend, fixture, call and cURL actions.
import { useEffect, useRef, useState } from "react";
import { useClient, useWyvel } from "../../client/react";
import { time } from "../../client/format";
import { useBusy } from "../../controls/useBusy";
import { Button } from "../../controls/Button";
import { pillTab, Tabs } from "../../controls/Tabs";
import { Lamp } from "../../controls/Lamp";
import { siteHref } from "../../place";
import { useGo } from "../../placeHooks";
import { keepDraft, requestFromDelivery } from "../calls/drafts";
import {
  ageNote, bodyMeta, capital, curl, isSecretHeader, outcomeLine, ownName, pretty, provider, replySite, spelledTime, statusText, viaLine, who,
  type Delivery, type WebhookView,
} from "./webhooks";

type Tab = "Payload" | "Headers" | "Signature" | "Replies";
const TABS: Tab[] = ["Payload", "Headers", "Signature", "Replies"];

export function DeliveryDetail({ id, version, webhook, onShow, onChanged, onResend }: {
  id: number; version: number; webhook: WebhookView; onShow: (id: number) => void; onChanged: () => void; onResend: (d: Delivery) => void;
}) {
  const client = useClient();
  const sites = useWyvel((s) => s.sites);
  const hide = useWyvel((s) => s.preferences.hideSecrets);
  const go = useGo();
  const [d, setD] = useState<Delivery | null | undefined>(undefined);
  const [tab, setTab] = useState<Tab | null>(null);
  const [raw, setRaw] = useState(false);
  const [shown, setShown] = useState<Set<string>>(new Set());
  const [busy, act] = useBusy();
  const [copied, setCopied] = useState(false);
  const current = useRef({ id, version });
  current.current = { id, version };

  useEffect(() => {
    const asked = { id, version };
    client.delivery(String(id)).then((answer) => {
      if (current.current.id !== asked.id || current.current.version !== asked.version) return;
      const got = answer as Delivery;
      setD(got);
      setTab((t) => t ?? (got.signature?.verdict === "failed" ? "Signature" : "Payload"));
    }, () => current.current.id === asked.id && setD(null));
  }, [client, id, version]);

  if (d === undefined) return null;
  if (d === null) return <p className="dk-muted">That delivery is no longer kept.</p>;
  const p = provider(webhook.provider);
  const line = outcomeLine(d, p);
  const dest = webhook.destinations[0];
  const site = dest ? sites.find((s) => s.id === dest.site) : undefined;
  const release = () => act(async () => {
    await client.releaseDelivery(String(d.id));
    onChanged();
    client.reportNotice("Released 1 delivery");
  });
  const resend = () => act(async () => {
    const made = (await client.resendDelivery(String(d.id))) as Delivery;
    const s = replySite(made);
    const status = made.replies[0]?.status;
    client.reportNotice(status !== undefined && status !== null && s ? `Resent: ${statusText(status)} from ${s}` : "Resent from Quenlo");
    onShow(made.id);
  });
  const check = () => act(async () => {
    setD((await client.checkDelivery(String(d.id))) as Delivery);
    onChanged();
  });
  const fixture = () => act(async () => {
    const path = (await client.saveDeliveryFixture(String(d.id))) as string;
    const folder = site?.path;
    client.reportNotice(folder && path.startsWith(`${folder}/`) ? `Saved to ${path.slice(folder.length + 1)} in ${site.domain}` : `Saved to ${path}`);
  });
  const asCall = () => {
    const request = requestFromDelivery(d, webhook);
    if (!request || !site) return;
    go(siteHref(site.id, "calls", { draft: keepDraft(site.id, request) }));
  };
  const copy = () => void navigator.clipboard.writeText(curl(d, webhook, sites)).then(() => {
    setCopied(true);
    setTimeout(() => setCopied(false), 1600);
  }, () => client.reportError("Couldn't copy to the clipboard. Try again."));

  return (
    <article className="dk-delivery" aria-label="Delivery">
      <header className="dk-delivery-head">
        <div>{d.event ? <span className="dk-mono dk-strong">{d.event}</span> : <span className="dk-muted">No event type</span>}
          {d.eventId && <span className="dk-mono dk-muted dk-small"> {d.eventId}</span>}</div>
        <p className="dk-pad-state"><Lamp tone={line.tone} />{line.text}</p>
        <p className="dk-muted">{viaLine(d, webhook, p, sites)}</p>
        <div className="dk-work-actions">
          {d.outcome === "held" ? <Button size="small" disabled={busy} onClick={release}>Release</Button>
            : <Button size="small" disabled={busy} onClick={resend}>Resend</Button>}
          <Button size="small" onClick={() => onResend(d)}>Edit and resend</Button>
          <Button size="small" disabled={!site || busy} title={site ? undefined : "Send this webhook to a site to save fixtures in it"} onClick={fixture}>Save as fixture</Button>
          <Button size="small" disabled={!site} title={site ? undefined : "Send this webhook to a site to open it as a call"} onClick={asCall}>Open as call</Button>
          <Button size="small" icon="copy" onClick={copy}>{copied ? "Copied" : "Copy as cURL"}</Button>
        </div>
      </header>
      <Tabs className="dk-pills" tabClassName={pillTab} label="Delivery" value={tab ?? undefined} onChange={setTab}
        tabs={TABS.map((t) => ({ value: t, label: t, note: t === "Signature" && d.signature.verdict === "failed" && <><Lamp tone="failed" size={6} announce={false} /><span className="sr-only">, failed</span></> }))} />
      <div role="tabpanel" aria-label={tab ?? "Payload"}>
        {tab === "Payload" && (
          <div className="dk-form">
            <p><span className="dk-strong">Body</span> <span className="dk-muted">{bodyMeta(d.headers, d.body)}</span>
              {d.body.text !== undefined && d.body.text !== "" && <Button size="small" variant="quiet" onClick={() => setRaw(!raw)}>{raw ? "Formatted" : "Raw"}</Button>}</p>
            {d.body.text ? <pre className="dk-log selectable">{raw ? d.body.text : pretty(d.body.text)}</pre>
              : <p className="dk-muted">{d.body.size > 0 ? "Binary body, not shown." : "No body."}</p>}
          </div>
        )}
        {tab === "Headers" && (
          <dl className="dk-ws-facts dk-headers">
            {d.headers.map(([n, v], i) => {
              const key = `${i}:${n}`;
              const masked = hide && isSecretHeader(n) && !shown.has(key);
              return [
                <dt key={`n${i}`} className="dk-mono">{n}</dt>,
                <dd key={`v${i}`} className="dk-mono selectable">{masked ? "•••••••••••• hidden" : v}
                  {hide && isSecretHeader(n) && <Button size="small" variant="quiet" onClick={() => setShown((s) => { const x = new Set(s); if (!x.delete(key)) x.add(key); return x; })}>{masked ? "Show" : "Hide"}</Button>}</dd>,
              ];
            })}
          </dl>
        )}
        {tab === "Signature" && <SignatureTab d={d} w={webhook} busy={busy} onCheck={check} onEdit={() => go(`/webhooks?edit=${encodeURIComponent(webhook.id)}`)} />}
        {tab === "Replies" && <RepliesTab d={d} />}
      </div>
    </article>
  );

  function RepliesTab({ d }: { d: Delivery }) {
    const fromProvider = d.source === "provider";
    const w = who(p);
    const cards = [];
    if (d.answer?.from === "wyvel")
      cards.push(
        <article key="q" className="dk-card"><header className="dk-card-head"><span className="dk-strong">Quenlo</span><span className="dk-muted">{fromProvider ? `Answered ${w}` : "Answered"}</span>
          <span className="dk-mono">{statusText(d.answer.status)}</span>{d.outcome !== "forwarded" && <span className="dk-muted">{Math.round(d.durationMs)} ms</span>}</header>
          {d.answer.body && <pre className="dk-log selectable">{pretty(d.answer.body)}</pre>}</article>,
      );
    d.replies.forEach((r, i) => {
      const role = !fromProvider ? (i === 0 ? "Your app" : "Copy") : r.answered && d.answer?.from !== "wyvel" ? `Answered ${w}` : i === 0 && d.answer?.from === "wyvel" ? "Your app" : "Copy";
      const bad = r.status === undefined || r.status === null || r.status >= 500;
      cards.push(
        <article key={i} className="dk-card"><header className="dk-card-head"><span className="dk-mono dk-strong">{r.target}</span><span className="dk-muted">{role}</span>
          <span className={bad ? "dk-fault" : r.status! >= 400 ? "dk-warn-text" : "dk-mono"}>{r.status === undefined || r.status === null ? "No reply" : statusText(r.status)}</span>
          <span className="dk-muted">{Math.round(r.durationMs)} ms</span></header>
          {r.error ? <p className="dk-fault selectable">{r.error}</p> : r.body?.text ? <pre className="dk-log selectable">{pretty(r.body.text)}</pre>
            : <p className="dk-muted">{(r.body?.size ?? 0) > 0 ? "Binary body, not shown." : "No body."}</p>}</article>,
      );
    });
    const W = capital(w);
    const note = !fromProvider ? `Sent from Quenlo: nothing went back to ${w}.` : d.outcome !== "forwarded" ? null
      : d.answer?.from === "wyvel" && d.replies.length > 0 ? `${W} got Quenlo’s reply. Your apps’ replies only show here.`
      : d.replies.length > 1 ? `${W} gets the reply from the first place on the list. The others get copies; their replies only show here.` : `${W} gets this reply.`;
    return <div className="dk-form">{cards.length ? cards : <p className="dk-muted">No replies yet.</p>}{note && <p className="dk-muted">{note}</p>}</div>;
  }
}

function SignatureTab({ d, w, busy, onCheck, onEdit }: { d: Delivery; w: WebhookView; busy: boolean; onCheck: () => void; onEdit: () => void }) {
  const p = provider(w.provider);
  const s = d.signature;
  const secret = ownName(p) ? `your ${p.name} secret` : "the webhook's secret";
  const differ = !!s.received && !!s.expected && s.received !== s.expected;
  let title: string;
  let text: string;
  if (s.verdict === "verified") {
    title = "Verified";
    text = s.reason ?? `The signature matches the body and ${secret}${s.timestamp && s.toleranceSecs ? `, and the timestamp is within ${spelledTime(s.toleranceSecs)}` : ""}.`;
  } else if (s.verdict === "failed") {
    title = differ ? "The signature doesn’t match" : "The signature check failed";
    text = s.reason ?? "The signature doesn’t match the body and the saved secret.";
  } else {
    title = "Not checked";
    text = s.reason ?? (p.id === "none" ? "This webhook doesn’t check signatures, so anyone who knows the address can send one." : "This webhook has no secret, so Quenlo couldn’t check the signature.");
  }
  return (
    <div className="dk-form">
      <div className={`dk-card${s.verdict === "failed" ? " dk-card-fault" : ""}`}>
        <p className="dk-pad-state"><Lamp tone={s.verdict === "verified" ? "running" : s.verdict === "failed" ? "failed" : "stopped"} /><span className="dk-strong">{title}</span></p>
        <p>{text}</p>
        {s.verdict === "failed" && s.hint && <p className="dk-muted">{s.hint}</p>}
        {s.verdict === "failed" && <div className="dk-work-actions"><Button size="small" onClick={onEdit}>Change secret</Button><Button size="small" disabled={busy} onClick={onCheck}>Check again</Button></div>}
      </div>
      <dl className="dk-ws-facts">
        {s.scheme && <><dt>Scheme</dt><dd>{s.scheme}</dd></>}
        {s.header && <><dt>Header</dt><dd className="dk-mono">{s.header}</dd></>}
        {s.timestamp ? <><dt>Timestamp</dt><dd>{time(s.timestamp * 1000)} <span className="dk-muted">{s.ageSecs !== undefined && ageNote(s.ageSecs, s.toleranceSecs)}</span></dd></>
          : !p.signsTime && p.id !== "none" ? <><dt>Timestamp</dt><dd className="dk-muted">{capital(who(p))} doesn’t sign a time</dd></>
          : s.ageSecs !== undefined ? <><dt>Timestamp</dt><dd className="dk-muted">{ageNote(s.ageSecs, s.toleranceSecs)}</dd></> : null}
        {s.expected && <><dt>Expected</dt><dd className="dk-mono selectable">{s.expected}</dd></>}
        {(s.verdict !== "notChecked" || s.received) && (
          <><dt>Received</dt><dd className="dk-mono selectable">{s.received ?? <span className="dk-muted">No {s.header ?? "signature"} header</span>}
            {s.verdict === "verified" && <span className="dk-muted"> Matches</span>}{differ && <span className="dk-fault"> Doesn’t match</span>}</dd></>
        )}
        {p.id !== "none" && <><dt>Secret</dt><dd className="dk-mono">{w.hasSecret ? `••••••••${w.secretHint ?? ""}` : <span className="dk-muted">None set</span>}</dd></>}
      </dl>
    </div>
  );
}
