// Making or editing a webhook: every field checked before it can be saved, then one record to the
// daemon. A stored secret is never shown; leaving the field blank keeps it.
import { useState, type FormEvent } from "react";
import { errorText } from "../../client/core";
import { useClient, useWyvel } from "../../client/react";
import { Button } from "../../controls/Button";
import { Switch } from "../../controls/Toggles";
import { useGo } from "../../placeHooks";
import { ScreenFrame } from "../ScreenFrame";
import { PROVIDERS, nameError, provider, type GenericHmac, type ProviderId, type WebhookView } from "./webhooks";
import "./webhooks.css";

export const DEFAULT_GENERIC: GenericHmac = { header: "X-Signature", algorithm: "sha256", encoding: "hex", prefix: "sha256=" };
export const PRESETS = [
  { label: "200 OK", status: "200", wait: "0", body: '{"received":true}', note: "A plain success." },
  { label: "500 error", status: "500", wait: "0", body: '{"error":"Server error"}', note: "The provider treats it as failed and retries on its own schedule." },
  { label: "Time out after 30 s", status: "200", wait: "30", body: "", note: "Most providers give up after 10 to 30 seconds and retry, so you can see a delivery arrive twice." },
  { label: "410 Gone", status: "410", wait: "0", body: "", note: "Some providers turn the webhook off when they get 410." },
];
const FALLBACK_PATTERN = "{site}.example.com";
export const domainAddress = (pattern: string | undefined, name: string): string => (pattern || FALLBACK_PATTERN).replace("{site}", name);
const wholeIn = (text: string, lo: number, hi: number) => /^\d+$/.test(text.trim()) && Number(text) >= lo && Number(text) <= hi;

export function WebhookForm({ webhook }: { webhook?: WebhookView }) {
  const client = useClient();
  const go = useGo();
  const sites = useWyvel((s) => s.sites);
  const webhooks = (useWyvel((s) => s.webhooks) ?? []) as unknown as WebhookView[];
  const pattern = (useWyvel((s) => s.sharing) as { domain?: { pattern?: string } } | undefined)?.domain?.pattern;
  const [d, setD] = useState(() => ({
    name: webhook?.name ?? "", address: webhook?.address ?? "random", provider: (webhook?.provider ?? "stripe") as ProviderId, secret: "", removeSecret: false,
    generic: webhook?.generic ?? DEFAULT_GENERIC, minutes: String(Math.max(1, Math.round((webhook?.toleranceSecs ?? 300) / 60))),
    toSites: webhook ? webhook.destinations.length > 0 : sites.length > 0,
    rows: webhook?.destinations.length ? webhook.destinations.map((x) => ({ ...x })) : sites.length ? [{ site: sites[0].id, path: "/webhooks/stripe" }] : [],
    canned: !!webhook?.reply, status: String(webhook?.reply?.status ?? 200), body: webhook?.reply?.body ?? '{"received":true}', wait: String(webhook?.reply?.delaySecs ?? 0),
    rejectInvalid: webhook?.rejectInvalid ?? true, hold: webhook?.hold ?? false,
  }));
  const [showSecret, setShowSecret] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [asking, setAsking] = useState(false);
  const set = (c: Partial<typeof d>) => setD((x) => ({ ...x, ...c }));
  const p = provider(d.provider);
  const domainUsable = !!pattern || webhook?.address === "domain";
  const address = domainUsable ? d.address : "random";
  const name = d.name.trim();
  const others = webhooks.filter((w) => w.id !== webhook?.id);
  const nameErr = nameError(name, sites, others, address === "domain");
  const usable = nameError(name, sites, others, false) === undefined && name ? name : "";
  const pathErr = (path: string) => (path.trim().startsWith("/") ? undefined : "Paths start with /.");
  const genericErr = d.provider === "generic" && !d.generic.header.trim() ? "Name the header the signature comes in." : undefined;
  const toleranceErr = p.signsTime && !wholeIn(d.minutes, 1, 1440) ? "Use a whole number of minutes, 1 or more." : undefined;
  const canned = d.canned || !d.toSites;
  const statusErr = canned && !wholeIn(d.status, 100, 599) ? "Use a status from 100 to 599." : undefined;
  const waitNum = Number(d.wait);
  const waitErr = canned && (d.wait.trim() === "" || !Number.isFinite(waitNum) || waitNum < 0 || waitNum > 300) ? "Wait 0 to 300 seconds." : undefined;
  const rowsBad = d.toSites && (d.rows.length === 0 || d.rows.some((r) => !r.site || pathErr(r.path)));
  const blocked = !!(nameErr || genericErr || toleranceErr || statusErr || waitErr || rowsBad);
  const preset = PRESETS.find((x) => x.status === d.status && x.wait === d.wait && x.body === d.body);
  const back = () => go(webhook ? `/webhooks?id=${encodeURIComponent(webhook.id)}` : "/webhooks");

  const save = async (e?: FormEvent) => {
    e?.preventDefault();
    if (blocked || busy) return;
    const input: Record<string, unknown> = {
      ...(name && { name }), address, provider: d.provider, generic: { ...d.generic, header: d.generic.header.trim() },
      toleranceSecs: p.signsTime ? Number(d.minutes) * 60 : webhook?.toleranceSecs ?? 300,
      destinations: d.toSites ? d.rows.map((r) => ({ site: r.site, path: r.path.trim() })) : [],
      ...(canned && { reply: { status: Number(d.status), body: d.body, delaySecs: waitNum } }),
      rejectInvalid: d.provider === "none" ? false : d.rejectInvalid, hold: d.hold,
    };
    if (d.provider !== "none") {
      if (webhook && d.removeSecret) input.secret = "";
      else if (d.secret) input.secret = d.secret;
    }
    setBusy(true);
    setError("");
    try {
      if (webhook) {
        await client.updateWebhook(webhook.id, input);
        client.reportNotice("Changes saved");
        go(`/webhooks?id=${encodeURIComponent(webhook.id)}`);
      } else {
        const id = await client.createWebhook(input);
        client.reportNotice("Webhook created");
        go(`/webhooks?id=${encodeURIComponent(id)}`);
      }
    } catch (err) {
      setError(errorText(err).replace(/^Error: /, ""));
      setBusy(false);
    }
  };
  const remove = async () => {
    if (!webhook) return;
    try {
      await client.deleteWebhook(webhook.id);
      client.reportNotice("Webhook deleted");
      go("/webhooks");
    } catch (err) {
      setError(errorText(err).replace(/^Error: /, ""));
      setAsking(false);
    }
  };
  const addRow = () => {
    const free = sites.find((s) => !d.rows.some((r) => r.site === s.id)) ?? sites[0];
    if (free) set({ rows: [...d.rows, { site: free.id, path: `/webhooks/${usable || "incoming"}` }] });
  };

  return (
    <ScreenFrame name="webhooks" title={webhook ? "Edit webhook" : "New webhook"}
      detail={<Button size="small" variant="quiet" tone="link" onClick={back}>Webhooks</Button>}>
      <form className="dk-form dk-hook-form" onSubmit={(e) => void save(e)} aria-label={webhook ? "Edit webhook" : "New webhook"}>
        <fieldset className="dk-hook-set">
          <legend className="dk-title-sm">Address</legend>
          <div className="dk-hook-cards" role="radiogroup" aria-label="Address">
            <button type="button" role="radio" aria-checked={address === "random"} className={`dk-card dk-hook-card${address === "random" ? " on" : ""}`} onClick={() => set({ address: "random" })}>
              <strong>Random address</strong><span className="dk-mono dk-muted">lucky-fox-42.trycloudflare.com</span><span className="dk-muted">No account. Changes each time the webhook starts.</span>
            </button>
            <button type="button" role="radio" aria-checked={address === "domain"} disabled={!domainUsable} className={`dk-card dk-hook-card${address === "domain" ? " on" : ""}`} onClick={() => set({ address: "domain" })}>
              <strong>Your domain</strong><span className="dk-mono dk-muted">{domainAddress(pattern, usable || "[name]")}</span>
              <span className="dk-muted">{pattern ? "Stays the same. Uses your sharing domain." : "Needs a Cloudflare domain."}</span>
            </button>
          </div>
          {!pattern && <p className="dk-muted">Connect a Cloudflare domain in <Button size="small" variant="quiet" tone="link" onClick={() => go("/settings?section=sharing")}>Settings › Sharing</Button> to give webhooks an address that stays.</p>}
          <p className="dk-mono">{address === "domain" ? <>https://{domainAddress(pattern, usable || "[name]")} <span className="dk-muted">Stays the same across restarts.</span></> : <>https://[random].trycloudflare.com <span className="dk-muted">Shown once it starts; new each time.</span></>}</p>
          <label className="dk-hook-field"><span>Name</span>
            <input className="dk-field dk-mono" value={d.name} aria-invalid={!!nameErr} onChange={(e) => set({ name: e.target.value })} />
            <span className={nameErr ? "dk-fault" : "dk-muted"}>{nameErr ?? "Lowercase letters, digits and hyphens. Shown in Quenlo; with your domain it’s also the address."}</span>
          </label>
        </fieldset>

        <fieldset className="dk-hook-set">
          <legend className="dk-title-sm">Provider</legend>
          <label className="dk-hook-field"><span>Provider</span>
            <select className="dk-field" value={d.provider} onChange={(e) => set({ provider: e.target.value as ProviderId })}>
              {PROVIDERS.map((x) => <option key={x.id} value={x.id}>{x.label}</option>)}
            </select>
          </label>
          {d.provider === "none" ? <p className="dk-muted">Deliveries are recorded without a check, so anyone who knows the address can send one.</p> : (
            <label className="dk-hook-field"><span>{p.secretLabel}</span>
              <span className="dk-hook-line">
                <input className="dk-field dk-mono" type={showSecret ? "text" : "password"} autoComplete="off" disabled={d.removeSecret} value={d.secret}
                  placeholder={webhook?.hasSecret ? "Leave blank to keep the current secret" : p.secretPlaceholder} onChange={(e) => set({ secret: e.target.value })} />
                <Button size="small" onClick={() => setShowSecret(!showSecret)}>{showSecret ? "Hide" : "Show"}</Button>
              </span>
              <span className="dk-muted">
                {p.help} Quenlo keeps it in a file only your account can read.
                {webhook?.hasSecret && (d.removeSecret
                  ? <> The current secret is removed when you save. <Button size="small" variant="quiet" tone="link" onClick={() => set({ removeSecret: false })}>Keep it</Button></>
                  : <> The current one ends in {webhook.secretHint || "…"}. <Button size="small" variant="quiet" tone="link" onClick={() => set({ removeSecret: true, secret: "" })}>Remove it</Button></>)}
              </span>
            </label>
          )}
          {d.provider === "generic" && (
            <div className="dk-hook-line">
              <label className="dk-hook-field"><span>Header</span><input className="dk-field dk-mono" value={d.generic.header} onChange={(e) => set({ generic: { ...d.generic, header: e.target.value } })} />
                {genericErr && <span className="dk-fault">{genericErr}</span>}</label>
              <label className="dk-hook-field"><span>Algorithm</span><select className="dk-field" value={d.generic.algorithm} onChange={(e) => set({ generic: { ...d.generic, algorithm: e.target.value } })}>
                <option value="sha256">HMAC-SHA256</option><option value="sha512">HMAC-SHA512</option><option value="sha1">HMAC-SHA1</option></select></label>
              <label className="dk-hook-field"><span>Encoding</span><select className="dk-field" value={d.generic.encoding} onChange={(e) => set({ generic: { ...d.generic, encoding: e.target.value } })}>
                <option value="hex">Hex</option><option value="base64">Base64</option></select></label>
              <label className="dk-hook-field"><span>Prefix</span><input className="dk-field dk-mono" value={d.generic.prefix} onChange={(e) => set({ generic: { ...d.generic, prefix: e.target.value } })} /></label>
            </div>
          )}
          {p.signsTime && (
            <label className="dk-hook-field"><span>Accept timestamps up to <input className="dk-field dk-hook-minutes" aria-label="Minutes" value={d.minutes} onChange={(e) => set({ minutes: e.target.value })} /> minutes old</span>
              {toleranceErr && <span className="dk-fault">{toleranceErr}</span>}</label>
          )}
        </fieldset>

        <fieldset className="dk-hook-set">
          <legend className="dk-title-sm">Send to</legend>
          <div className="dk-pills" role="radiogroup" aria-label="Send to">
            <button type="button" role="radio" aria-checked={d.toSites} disabled={sites.length === 0} className={`dk-pill${d.toSites ? " on" : ""}`} onClick={() => set({ toSites: true, rows: d.rows.length ? d.rows : sites.length ? [{ site: sites[0].id, path: "/webhooks/stripe" }] : [] })}>Your sites</button>
            <button type="button" role="radio" aria-checked={!d.toSites} className={`dk-pill${!d.toSites ? " on" : ""}`} onClick={() => set({ toSites: false })}>Just catch</button>
          </div>
          {d.toSites ? (
            <>
              {d.rows.map((r, i) => {
                const err = pathErr(r.path);
                const domain = sites.find((s) => s.id === r.site)?.domain ?? `${r.site}.test`;
                return (
                  <div key={i} className="dk-hook-line">
                    <select className="dk-field dk-hook-narrow" aria-label={`Site ${i + 1}`} value={r.site} onChange={(e) => set({ rows: d.rows.map((x, j) => (j === i ? { ...x, site: e.target.value } : x)) })}>
                      {sites.map((s) => <option key={s.id} value={s.id}>{s.domain}</option>)}
                    </select>
                    <input className="dk-field dk-mono dk-hook-path" aria-label={`Path ${i + 1}`} value={r.path} onChange={(e) => set({ rows: d.rows.map((x, j) => (j === i ? { ...x, path: e.target.value } : x)) })} />
                    <span className={err ? "dk-fault" : "dk-muted"}>{err ?? (i === 0 ? "Answers the provider" : "Gets a copy")}</span>
                    {d.rows.length > 1 && <Button size="small" variant="quiet" icon="trash" label={`Remove ${domain}${r.path}`} onClick={() => set({ rows: d.rows.filter((_, j) => j !== i) })} />}
                  </div>
                );
              })}
              <div><Button size="small" icon="plus" onClick={addRow}>Add another</Button></div>
              <p className="dk-muted">The provider gets the first one’s reply. The others get copies; their replies only show in Quenlo.</p>
            </>
          ) : <p className="dk-muted">Nothing is forwarded. Quenlo records each delivery and answers with the reply below. Use Resend later to send one to a site.</p>}
        </fieldset>

        <fieldset className="dk-hook-set">
          <legend className="dk-title-sm">Reply</legend>
          <div className="dk-pills" role="radiogroup" aria-label="Reply">
            <button type="button" role="radio" aria-checked={!canned} disabled={!d.toSites} className={`dk-pill${!canned ? " on" : ""}`} onClick={() => set({ canned: false })}>Pass on your app’s reply</button>
            <button type="button" role="radio" aria-checked={canned} className={`dk-pill${canned ? " on" : ""}`} onClick={() => set({ canned: true })}>Answer with</button>
          </div>
          {canned && (
            <>
              <div className="dk-pills">
                {PRESETS.map((x) => <button key={x.label} type="button" aria-pressed={preset === x} className={`dk-pill${preset === x ? " on" : ""}`} onClick={() => set({ status: x.status, wait: x.wait, body: x.body })}>{x.label}</button>)}
              </div>
              <div className="dk-hook-line">
                <label className="dk-hook-field"><span>Status</span><input className="dk-field dk-mono" value={d.status} onChange={(e) => set({ status: e.target.value })} /></label>
                <label className="dk-hook-field"><span>Wait (seconds)</span><input className="dk-field dk-mono" value={d.wait} onChange={(e) => set({ wait: e.target.value })} /></label>
              </div>
              <label className="dk-hook-field"><span>Body</span><textarea className="dk-field dk-textarea dk-mono" rows={3} value={d.body} onChange={(e) => set({ body: e.target.value })} /></label>
              <span className={statusErr || waitErr ? "dk-fault" : "dk-muted"}>{statusErr ?? waitErr ?? preset?.note ?? ""}</span>
            </>
          )}
        </fieldset>

        <fieldset className="dk-hook-set">
          <legend className="dk-title-sm">While it runs</legend>
          <Switch checked={d.provider !== "none" && d.rejectInvalid} disabled={d.provider === "none"} label="Reject deliveries that fail the signature check" onChange={(on) => set({ rejectInvalid: on })} />
          <p className="dk-muted">Quenlo answers 401 and your app never sees them. They still show in the list.</p>
          <Switch checked={d.hold} label="Hold deliveries" onChange={(on) => set({ hold: on })} />
          <p className="dk-muted">Quenlo answers the provider and keeps each delivery until you release it. Turn it on while your site is down.</p>
          <p className="dk-muted">Webhook addresses never ask for the sharing password, because providers can’t type one. Your IP allowlist in <Button size="small" variant="quiet" tone="link" onClick={() => go("/settings?section=sharing")}>Settings › Sharing</Button> still applies.</p>
        </fieldset>

        {error && <p className="dk-note dk-error" role="alert">{error}</p>}
        {asking && webhook && (
          <div className="dk-card" role="alertdialog" aria-label="Delete webhook">
            <p>Delete {webhook.name || "Unnamed webhook"}? Its address stops working and its deliveries are removed.</p>
            <div className="dk-work-actions"><Button tone="danger" variant="primary" onClick={() => void remove()}>Delete webhook</Button><Button onClick={() => setAsking(false)}>Keep it</Button></div>
          </div>
        )}
        <div className="dk-dialog-foot">
          {webhook ? <Button tone="danger" onClick={() => setAsking(true)}>Delete webhook</Button> : <span className="dk-muted dk-hook-footnote">It starts right away.</span>}
          <Button onClick={back}>Cancel</Button>
          <Button variant="primary" submit disabled={blocked || busy}>{webhook ? "Save changes" : "Create webhook"}</Button>
        </div>
      </form>
    </ScreenFrame>
  );
}
