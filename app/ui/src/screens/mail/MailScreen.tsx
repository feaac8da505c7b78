// Mail: the messages sites sent to the daemon's catcher, by inbox, and how to point an app at it.
import { useEffect, useState } from "react";
import { errorText } from "../../client/core";
import { useClient, useLoaded, useWyvel } from "../../client/react";
import { Button } from "../../controls/Button";
import { CopyButton } from "../../controls/CopyButton";
import { HtmlPreview, useSiteScope } from "../../controls/SiteControls";
import { Waiting } from "../../controls/Waiting";
import { Tabs } from "../../controls/Tabs";
import { Chips, Frame } from "../monitor/parts";
import "../monitor/monitor.css";

export interface Mail { id: string; subject?: string; receivedAt: string; read?: boolean; inbox?: string; from?: string; to?: string; preview?: string }
interface MailDetail { id: string; subject?: string; from?: string; to?: string; cc?: string; html?: string; text?: string; headers?: [string, string][]; attachmentList?: { name: string; size: number }[] }
export const inboxSlug = (s: string) => s.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "");
export const isSiteMail = (m: Mail, site: { id: string; domain: string }) =>
  inboxSlug(m.inbox ?? "") === site.id || [m.from, m.to].some((a) => (a ?? "").toLowerCase().includes(`@${site.domain.toLowerCase()}`));
const short = new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric" });
const two = (n: number) => String(n).padStart(2, "0");
function mailTime(iso: string): string {
  const t = new Date(iso);
  return t.toDateString() === new Date().toDateString() ? `${two(t.getHours())}:${two(t.getMinutes())}` : short.format(t);
}
export const sizeText = (n: number) => (n > 1_000_000 ? `${(n / 1_000_000).toFixed(1)} MB` : `${Math.max(1, Math.round(n / 1000))} KB`);
const FRAMEWORKS = ["Laravel", "Symfony", "Django", "Rails", "Node"] as const;
type Fw = (typeof FRAMEWORKS)[number];
export function frameworkTab(fw?: string): Fw {
  const f = (fw ?? "").toLowerCase();
  if (f === "laravel" || f === "statamic") return "Laravel";
  if (f === "symfony") return "Symfony";
  if (f === "django") return "Django";
  if (f === "rails") return "Rails";
  return /next|nuxt|astro|svelte|vite|remix|express|node|bun|deno/.test(f) ? "Node" : "Laravel";
}
const PASSWORD = "anything";
export function snippet(fw: Fw, port: number, site?: string): string {
  const user = site ?? "my-app";
  switch (fw) {
    case "Laravel": return ["MAIL_MAILER=smtp", "MAIL_HOST=127.0.0.1", `MAIL_PORT=${port}`, `MAIL_USERNAME=${site ?? '"${APP_NAME}"'}`, "MAIL_PASSWORD=null", "MAIL_SCHEME=null"].join("\n");
    case "Symfony": return `MAILER_DSN=smtp://${user}:${PASSWORD}@127.0.0.1:${port}`;
    case "Django": return [`EMAIL_BACKEND = "django.core.mail.backends.smtp.EmailBackend"`, `EMAIL_HOST = "127.0.0.1"`, `EMAIL_PORT = ${port}`, `EMAIL_HOST_USER = "${user}"`, `EMAIL_HOST_PASSWORD = "${PASSWORD}"`, "EMAIL_USE_TLS = False"].join("\n");
    case "Rails": return ["config.action_mailer.delivery_method = :smtp", "config.action_mailer.smtp_settings = {", `  address: "127.0.0.1",`, `  port: ${port},`, `  user_name: "${user}",`, `  password: "${PASSWORD}",`, "  authentication: :plain,", "  enable_starttls_auto: false,", "}"].join("\n");
    case "Node": return ["nodemailer.createTransport({", `  host: "127.0.0.1",`, `  port: ${port},`, "  secure: false,", `  auth: { user: "${user}", pass: "${PASSWORD}" },`, "});"].join("\n");
  }
}

type MailService = { state?: string; autostart?: boolean; detail?: string };

// Turned on but not running is not "off": the lead says what Services says.
export function mailLead(s?: MailService): string {
  if (s?.state === "running") return "Mail sent to this SMTP server is caught here and never delivered.";
  if (!s?.autostart) return "Mail is off. Turn it on in Services to catch mail.";
  if (s.state === "failed") return `Mail is on but couldn't start${s.detail ? `: ${s.detail.replace(/\.$/, "")}` : ""}. Services can start it again.`;
  return "Mail is on and starting. Mail sent to this SMTP server is caught here once it runs.";
}

function SmtpSettings({ site, port, service }: { site?: { id: string; domain: string; framework?: string }; port: number; service?: MailService }) {
  const client = useClient();
  const [fw, setFw] = useState<Fw>(frameworkTab(site?.framework));
  const [added, setAdded] = useState<"no" | "yes" | string>("no");
  const laravelSite = site && ["laravel", "statamic"].includes((site.framework ?? "").toLowerCase());
  return (
    <section className="dk-smtp">
      <h2 className="dk-title-sm">{site ? `Send ${site.domain}'s mail to Quenlo` : "Send your app's mail to Quenlo"}</h2>
      <p>{mailLead(service)}</p>
      <dl className="dk-facts">
        <dt>Host</dt><dd className="dk-mono">127.0.0.1</dd><dt>Port</dt><dd className="dk-mono">{port}</dd>
        <dt>Username</dt><dd>{site ? <><span className="dk-mono">{site.id}</span> Mail sent with it shows up under {site.domain}.</> : "Your app's name. Each username gets its own inbox here."}</dd>
        <dt>Password</dt><dd>Anything, or none</dd><dt>Encryption</dt><dd>None (no TLS)</dd>
      </dl>
      <Chips label="Framework" value={fw} onChange={setFw} options={FRAMEWORKS.map((f) => ({ value: f, label: f }))} />
      <pre className="dk-mcode selectable">{snippet(fw, port, site?.id)}</pre>
      <CopyButton text={snippet(fw, port, site?.id)} />
      {laravelSite && fw === "Laravel" && (added === "yes"
        ? <p><Button size="small" disabled>Added to .env</Button> {site.domain}'s next mail shows up here. A running queue worker picks up the change when it restarts.</p>
        : <p><Button size="small" variant="primary" onClick={() => void client.fixCheck(site.id, "mailSettings").then(() => setAdded("yes"), (e) => setAdded(errorText(e)))}>Add to .env</Button> Writes these lines to {site.domain}'s .env and keeps everything else.
          {added !== "no" && <span role="alert" className="dk-fault-text"> {added}</span>}</p>)}
    </section>
  );
}

export function MailScreen({ site: inSite }: { site?: string }) {
  const client = useClient();
  const loaded = useLoaded();
  const all = useWyvel((s) => s.mail) as unknown as Mail[];
  const sites = useWyvel((s) => s.sites);
  const services = useWyvel((s) => s.services) as (MailService & { id?: string; port?: number })[];
  const scope = useSiteScope(inSite);
  const site = sites.find((s) => s.id === scope.site);
  const mailService = services.find((s) => s.id === "mail");
  const port = mailService?.port ?? 2525;
  const [inbox, setInbox] = useState("all");
  const [chosen, setChosen] = useState<string | null>(null);
  const [detail, setDetail] = useState<MailDetail | null>(null);
  const [tab, setTab] = useState<"html" | "text" | "headers" | "source">("html");
  const [source, setSource] = useState<string | null>(null);
  const [settings, setSettings] = useState(false);
  const mine = site ? all.filter((m) => isSiteMail(m, site)) : all;
  const inboxes = [...new Set(mine.map((m) => m.inbox ?? ""))].sort();
  const shown = inbox === "all" ? mine : mine.filter((m) => (m.inbox ?? "") === inbox);
  useEffect(() => {
    setDetail(null); setSource(null);
    if (!chosen) return;
    let on = true;
    void client.mailMessage(chosen).then((d) => { if (!on) return; const m = d as MailDetail; setDetail(m); if (!m.html) setTab((t) => (t === "html" ? "text" : t)); }, () => on && setDetail(null));
    return () => { on = false; };
  }, [client, chosen]);
  useEffect(() => {
    if (tab !== "source" || !chosen || source !== null) return;
    void client.mailSource(chosen).then((s) => setSource(typeof s === "string" ? s : String((s as { raw?: string }).raw ?? "")), () => {});
  }, [client, tab, chosen, source]);
  const deleteAll = async () => {
    try { if (site) for (const m of mine) await client.deleteMail(m.id); else await client.clearMail(); setChosen(null); } catch { /* toasted */ }
  };
  return (
    <Frame inSite={inSite} name="mail" title="Mail"
      detail={<span className="dk-mhead">
        {scope.pill}
        {mine.length > 0 && <select className="dk-field" aria-label="Inbox" value={inbox} onChange={(e) => setInbox(e.target.value)}>
          <option value="all">All inboxes</option>{inboxes.map((i) => <option key={i} value={i}>{i || "Unsorted"} ({mine.filter((m) => (m.inbox ?? "") === i).length})</option>)}</select>}
        <span className="dk-mono dk-muted">SMTP 127.0.0.1:{port}</span>
        {mine.length > 0 && <>
          <Button size="small" onClick={() => setSettings(!settings)}>SMTP settings</Button>
          {!site && <Button size="small" onClick={() => void client.markAllMailRead().catch(() => {})}>Mark all read</Button>}
          <Button size="small" tone="danger" onClick={() => void deleteAll()}>Delete all</Button>
        </>}
      </span>}>
      {!loaded ? <Waiting /> : !mine.length || settings ? (
        <div className="dk-mail-empty">
          {!mine.length && <p className="dk-lede">{site ? `No mail from ${site.domain} yet. Point it at Quenlo's SMTP server and every message it sends shows up here.` : "No mail yet. Point an app at Quenlo's SMTP server and every message it sends shows up here."}</p>}
          <SmtpSettings site={site} port={port} service={mailService} />
        </div>
      ) : (
        <div className="dk-mail">
          <ul className="dk-mail-list" aria-label="Messages">{shown.map((m) => (
            <li key={m.id}><button type="button" aria-current={m.id === chosen || undefined} onClick={() => setChosen(m.id)} className={m.read ? undefined : "unread"}>
              {!m.read && <span className="dk-unread-dot" aria-label="Unread" />}
              <span className="dk-mail-subject">{m.subject || "(no subject)"}</span><span className="dk-muted">{mailTime(m.receivedAt)}</span>
              <span className="dk-muted">{m.inbox} to {m.to}</span><span className="dk-muted dk-mail-preview">{m.preview}</span>
            </button></li>))}</ul>
          <div className="dk-mail-detail">
            {!chosen ? <p className="dk-empty">Choose a message to read it.</p> : !detail ? null : (
              <>
                <h2 className="dk-title-sm">{detail.subject || "(no subject)"}</h2>
                <dl className="dk-facts"><dt>From</dt><dd>{detail.from}</dd><dt>To</dt><dd>{detail.to}</dd>{detail.cc && <><dt>Cc</dt><dd>{detail.cc}</dd></>}</dl>
                <Tabs className="dk-mtabs" label="Message" value={tab} onChange={setTab} tabs={[{ value: "html", label: "HTML", disabled: !detail.html }, { value: "text", label: "Text" }, { value: "headers", label: "Headers" }, { value: "source", label: "Source" }]} />
                <div role="tabpanel" className="dk-mail-body">
                  {tab === "html" && detail.html ? <HtmlPreview html={detail.html} kind="mail" title={`Message: ${detail.subject || "(no subject)"}`} />
                    : tab === "text" || tab === "html" ? <pre className="dk-mcode selectable">{detail.text || "No text part."}</pre>
                    : tab === "headers" ? <dl className="dk-headers">{(detail.headers ?? []).map(([n, v], i) => <div key={i}><dt className="dk-mono">{n}</dt><dd className="dk-mono selectable">{v}</dd></div>)}</dl>
                    : <pre className="dk-mcode selectable">{source ?? "Loading…"}</pre>}
                </div>
                <p className="dk-muted">{detail.attachmentList?.length ? detail.attachmentList.map((a) => `${a.name} (${sizeText(a.size)})`).join(", ") : "No attachments"}</p>
                <Button size="small" tone="danger" onClick={() => void client.deleteMail(detail.id).then(() => setChosen(null), () => {})}>Delete message</Button>
              </>
            )}
          </div>
        </div>
      )}
    </Frame>
  );
}
