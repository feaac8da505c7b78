// What the interface knows about webhooks without drawing: providers, places, how deliveries read,
// the starting bodies of test events, and the headers a resend sets again.
import { SECRET } from "../../client/format";
import type { LampTone } from "../../controls/lampTone";

export type ProviderId = "stripe" | "github" | "shopify" | "slack" | "standard" | "paddle" | "lemonSqueezy" | "generic" | "none";

export interface ProviderInfo {
  id: ProviderId; label: string; name: string; secretLabel: string; signsTime: boolean;
  eventHeader?: string; eventPath?: string[]; signatureHeader?: string; eventPlaceholder: string;
  help: string; secretPlaceholder: string; headers: [string, string][];
}

const JSON_TYPE: [string, string] = ["Content-Type", "application/json"];
const YOURS = "your provider";

export const PROVIDERS: ProviderInfo[] = [
  { id: "stripe", label: "Stripe", name: "Stripe", secretLabel: "Signing secret", signsTime: true, eventPath: ["type"], signatureHeader: "Stripe-Signature", eventPlaceholder: "customer.created",
    help: "Find it under your endpoint in Stripe’s webhook settings, or from stripe listen.", secretPlaceholder: "whsec_…",
    headers: [["Content-Type", "application/json; charset=utf-8"], ["User-Agent", "Stripe/1.0 (+https://stripe.com/docs/webhooks)"]] },
  { id: "github", label: "GitHub", name: "GitHub", secretLabel: "Webhook secret", signsTime: false, eventHeader: "X-GitHub-Event", signatureHeader: "X-Hub-Signature-256", eventPlaceholder: "issues",
    help: "The secret you set on the webhook in your repository or organization settings.", secretPlaceholder: "The secret you typed into GitHub",
    headers: [JSON_TYPE, ["User-Agent", "GitHub-Hookshot/wyvel"]] },
  { id: "shopify", label: "Shopify", name: "Shopify", secretLabel: "Client secret", signsTime: false, eventHeader: "X-Shopify-Topic", signatureHeader: "X-Shopify-Hmac-Sha256", eventPlaceholder: "products/update",
    help: "Your app’s client secret from the Shopify Partners dashboard.", secretPlaceholder: "shpss_…", headers: [JSON_TYPE] },
  { id: "slack", label: "Slack", name: "Slack", secretLabel: "Signing secret", signsTime: true, eventPath: ["event", "type"], signatureHeader: "X-Slack-Signature", eventPlaceholder: "message",
    help: "Under Basic Information in your Slack app’s settings.", secretPlaceholder: "8f742231b10e8888abcd99yyyzzz85a5",
    headers: [JSON_TYPE, ["User-Agent", "Slackbot 1.0 (+https://api.slack.com/robots)"]] },
  { id: "standard", label: "Standard Webhooks (Svix and others)", name: YOURS, secretLabel: "Secret", signsTime: true, eventPath: ["type"], signatureHeader: "webhook-signature", eventPlaceholder: "user.created",
    help: "Any provider that signs with webhook-id, webhook-timestamp and webhook-signature headers.", secretPlaceholder: "whsec_…", headers: [JSON_TYPE] },
  { id: "paddle", label: "Paddle", name: "Paddle", secretLabel: "Secret key", signsTime: true, eventPath: ["event_type"], signatureHeader: "Paddle-Signature", eventPlaceholder: "subscription.created",
    help: "Under Developer tools › Notifications for the destination.", secretPlaceholder: "pdl_ntfset_…", headers: [JSON_TYPE] },
  { id: "lemonSqueezy", label: "Lemon Squeezy", name: "Lemon Squeezy", secretLabel: "Signing secret", signsTime: false, eventHeader: "X-Event-Name", eventPath: ["meta", "event_name"], signatureHeader: "X-Signature", eventPlaceholder: "subscription_created",
    help: "The signing secret you set on the webhook in Lemon Squeezy.", secretPlaceholder: "The secret you typed into Lemon Squeezy", headers: [JSON_TYPE] },
  { id: "generic", label: "Generic HMAC", name: YOURS, secretLabel: "Secret", signsTime: false, eventPath: ["type"], eventPlaceholder: "order.paid",
    help: "An HMAC of the raw body, sent in a header you choose.", secretPlaceholder: "Your shared secret", headers: [JSON_TYPE] },
  { id: "none", label: "None", name: YOURS, secretLabel: "", signsTime: false, eventPath: ["type"], eventPlaceholder: "order.paid", help: "", secretPlaceholder: "", headers: [JSON_TYPE] },
];

export const provider = (id: string | undefined): ProviderInfo => PROVIDERS.find((p) => p.id === id) ?? PROVIDERS[PROVIDERS.length - 1];
export const ownName = (p: ProviderInfo): boolean => p.name !== YOURS;
export const who = (p: ProviderInfo): string => (ownName(p) ? p.name : "the provider");
export const capital = (s: string): string => s.charAt(0).toUpperCase() + s.slice(1);

export interface Destination { site: string; path: string }
export interface GenericHmac { header: string; algorithm: string; encoding: string; prefix: string }
export interface WebhookView {
  id: string; name?: string; address: "random" | "domain"; provider: ProviderId; destinations: Destination[];
  reply?: { status: number; body: string; delaySecs: number }; rejectInvalid: boolean; hold: boolean; state?: string;
  url?: string; error?: string; hasSecret: boolean; secretHint?: string; held: number; generic?: GenericHmac; toleranceSecs?: number;
}
export interface DeliverySummary {
  id: number; webhook: string; receivedAtMs: number; source: "provider" | "wyvel" | "resend"; event?: string; eventId?: string;
  attempt: number; verdict: "verified" | "failed" | "notChecked"; outcome: "forwarded" | "rejected" | "caught" | "held"; status?: number; durationMs: number;
}

export const webhookLabel = (w: { name?: string }): string => w.name || "Unnamed webhook";

export function webhooksHref(params: { new?: string; edit?: string; id?: string; delivery?: number | string } = {}): string {
  const q = (["new", "edit", "id", "delivery"] as const).filter((k) => params[k] !== undefined && params[k] !== "").map((k) => `${k}=${encodeURIComponent(String(params[k]))}`);
  return q.length ? `/webhooks?${q.join("&")}` : "/webhooks";
}

export function lampFor(state?: string): LampTone {
  if (state === "live") return "shared";
  if (state === "connecting") return "starting";
  if (state === "failed") return "failed";
  return "stopped";
}

const REASONS: Record<number, string> = {
  200: "OK", 201: "Created", 202: "Accepted", 204: "No Content", 301: "Moved Permanently", 302: "Found", 400: "Bad Request", 401: "Unauthorized",
  403: "Forbidden", 404: "Not Found", 405: "Method Not Allowed", 408: "Request Timeout", 410: "Gone", 419: "Page Expired", 422: "Unprocessable Content",
  429: "Too Many Requests", 500: "Internal Server Error", 502: "Bad Gateway", 503: "Service Unavailable", 504: "Gateway Timeout",
};
export const statusText = (status: number): string => (REASONS[status] ? `${status} ${REASONS[status]}` : String(status));

export const targetOf = (d: Destination, sites: { id: string; domain: string }[]): string => `${sites.find((s) => s.id === d.site)?.domain ?? `${d.site}.test`}${d.path}`;

export const sendsTo = (w: WebhookView, sites: { id: string; domain: string }[]): string =>
  w.destinations.length ? targetOf(w.destinations[0], sites) : `Just catch, answers ${statusText(w.reply?.status ?? 200)}`;

export const isAppError = (d: { outcome: string; status?: number }): boolean => d.outcome === "forwarded" && (d.status === undefined || d.status === null || d.status >= 500);

export type Tone = "ok" | "warn" | "fault" | "muted" | "held";
export function appCell(d: DeliverySummary): { text: string; tone: Tone; mono?: boolean } {
  if (d.outcome === "held") return { text: "Held", tone: "held" };
  if (d.outcome === "rejected") return { text: "Rejected", tone: "fault" };
  if (d.outcome === "caught") return { text: "Caught", tone: "muted" };
  if (d.status === undefined || d.status === null) return { text: "No reply", tone: "fault" };
  return { text: String(d.status), tone: d.status >= 500 ? "fault" : d.status >= 400 ? "warn" : "ok", mono: true };
}

export const tookText = (d: DeliverySummary): string => (d.outcome === "held" || !d.durationMs ? "—" : `${Math.round(d.durationMs)} ms`);

export const MAX_DELIVERIES = 300;
// A new delivery goes on top and the list keeps its newest 300; a known one changes in place.
export function upsert(list: DeliverySummary[], d: DeliverySummary): DeliverySummary[] {
  const at = list.findIndex((x) => x.id === d.id);
  if (at >= 0) return list.map((x, i) => (i === at ? d : x));
  return [d, ...list].slice(0, MAX_DELIVERIES);
}

export const FILTERS = [
  { id: "all", label: "All", test: () => true },
  { id: "failed", label: "Failed signature", test: (d: DeliverySummary) => d.verdict === "failed" },
  { id: "held", label: "Held", test: (d: DeliverySummary) => d.outcome === "held" },
  { id: "app", label: "App errors", test: isAppError },
] as const;

export function filterCounts(list: DeliverySummary[]): Record<string, number> {
  const counts: Record<string, number> = { all: 0, failed: 0, held: 0, app: 0 };
  for (const d of list) for (const f of FILTERS) if (f.test(d)) counts[f.id]++;
  return counts;
}

export const searchMatches = (d: DeliverySummary, search: string): boolean => {
  const s = search.trim().toLowerCase();
  return !s || (d.event ?? "").toLowerCase().includes(s) || (d.eventId ?? "").toLowerCase().includes(s);
};

export const KEEP_DAYS = [1, 7, 14, 30];
export const keepChoices = (current: number): number[] => [...new Set([...KEEP_DAYS, current])].sort((a, b) => a - b);

// Headers a resend sets afresh, never copied from the delivery it resends.
const RESET = new Set(["host", "content-length", "connection", "transfer-encoding", "accept-encoding", "cdn-loop", "x-real-ip", "true-client-ip", "stripe-signature",
  "x-hub-signature", "x-hub-signature-256", "x-github-event", "x-github-delivery", "x-shopify-hmac-sha256", "x-shopify-topic", "x-slack-signature",
  "x-slack-request-timestamp", "webhook-id", "webhook-timestamp", "webhook-signature", "paddle-signature", "x-signature", "x-event-name"]);
export function resendHeaders(headers: [string, string][], webhook: { provider: string; generic?: GenericHmac }): [string, string][] {
  const own = webhook.provider === "generic" ? webhook.generic?.header.toLowerCase() : undefined;
  return headers.filter(([n]) => {
    const l = n.toLowerCase();
    return !RESET.has(l) && !l.startsWith("cf-") && !l.startsWith("x-forwarded-") && !l.startsWith("x-github-hook-") && l !== own;
  });
}

export const isSecretHeader = (name: string): boolean => SECRET.test(name);

const quote = (s: string): string => `'${s.replace(/'/g, "'\\''")}'`;
export interface DeliveryLike { method?: string; uri?: string; via?: string; headers: [string, string][]; body: { text?: string; size: number; truncated?: boolean } }
export function curl(d: DeliveryLike, w: WebhookView | undefined, sites: { id: string; domain: string }[]): string {
  const host = d.headers.find(([n]) => n.toLowerCase() === "host")?.[1];
  const url = w?.destinations.length ? `https://${targetOf(w.destinations[0], sites)}` : `https://${d.via === "local" ? host ?? "localhost" : d.via}${d.uri ?? ""}`;
  const parts = [`curl -X ${d.method || "POST"} ${quote(url)}`];
  for (const [n, v] of d.headers) if (!["host", "content-length"].includes(n.toLowerCase())) parts.push(`-H ${quote(`${n}: ${v}`)}`);
  if (d.body.text) parts.push(`--data-binary ${quote(d.body.text)}`);
  return parts.join(" \\\n  ");
}

export function pretty(text: string): string {
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return text;
  }
}

export function bodyMeta(headers: [string, string][], body: { size: number; truncated?: boolean }): string {
  const type = headers.find(([n]) => n.toLowerCase() === "content-type")?.[1].split(";")[0].trim();
  const size = `${body.size.toLocaleString("en-US")} bytes`;
  return `${type ? `${type}, ${size}` : size}${body.truncated ? ", first 1 MB shown" : ""}`;
}

export function ageNote(ageSecs: number, toleranceSecs?: number): string {
  const age = ageSecs < 120 ? `${Math.round(ageSecs)} s old` : `${Math.round(ageSecs / 60)} min old`;
  if (!toleranceSecs) return age;
  return `${age}, limit ${toleranceSecs % 60 === 0 ? `${toleranceSecs / 60} min` : `${toleranceSecs} s`}`;
}

export const spelledTime = (secs: number): string =>
  secs % 60 === 0 ? (secs === 60 ? "1 minute" : `${secs / 60} minutes`) : `${Math.round(secs)} seconds`;

// Templates of test events: an obvious test body per provider, with the event written in.
type Json = Record<string, unknown>;
export interface EventTemplate { event: string; body: (event: string) => Json }
const now = () => Math.floor(Date.now() / 1000);
const iso = () => new Date().toISOString();
const stripe = (type: string, object: Json, more: Json = {}): Json => ({
  id: "evt_test_wyvel_0001", object: "event", api_version: "2025-09-30.clover", created: now(), livemode: false, pending_webhooks: 1,
  request: { id: null, idempotency_key: null }, type, data: { object, ...more },
});
const repo = { id: 1, name: "storefront", full_name: "example/storefront", private: true, default_branch: "main" };
const sender = { login: "octotest", id: 1, type: "User" };
const TEMPLATES: Record<string, EventTemplate[]> = {
  stripe: [
    { event: "checkout.session.completed", body: (e) => stripe(e, { id: "cs_test_wyvel_0001", object: "checkout.session", mode: "subscription", payment_status: "paid", status: "complete", currency: "usd", amount_total: 4900, customer: "cus_test_wyvel_0001", metadata: { order_id: "1042" } }) },
    { event: "invoice.payment_failed", body: (e) => stripe(e, { id: "in_test_wyvel_0001", object: "invoice", status: "open", attempt_count: 1, billing_reason: "subscription_cycle", amount_due: 4900, currency: "usd", next_payment_attempt: now() + 3 * 86400, customer: "cus_test_wyvel_0001" }) },
    { event: "customer.subscription.updated", body: (e) => stripe(e, { id: "sub_test_wyvel_0001", object: "subscription", status: "active", current_period_end: now() + 30 * 86400, items: { object: "list", data: [{ id: "si_test_wyvel_0001", price: { id: "price_test_wyvel_0002", unit_amount: 4900, currency: "usd" } }] } }, { previous_attributes: { items: { data: [{ price: { id: "price_test_wyvel_0001" } }] } } }) },
    { event: "payment_intent.succeeded", body: (e) => stripe(e, { id: "pi_test_wyvel_0001", object: "payment_intent", status: "succeeded", amount: 4900, amount_received: 4900, currency: "usd" }) },
  ],
  github: [
    { event: "push", body: () => ({ ref: "refs/heads/main", before: "0".repeat(40), after: "1".repeat(40), repository: repo, sender, commits: [{ id: "1".repeat(40), message: "Test commit from Quenlo", timestamp: iso(), modified: ["README.md"], added: [], removed: [] }] }) },
    { event: "pull_request", body: () => ({ action: "opened", number: 42, pull_request: { number: 42, title: "Test pull request from Quenlo", state: "open", head: { ref: "feature/wyvel-test" }, base: { ref: "main" } }, repository: repo, sender }) },
    { event: "ping", body: () => ({ zen: "Keep it logically awesome.", hook_id: 1, hook: { type: "Repository", id: 1, events: ["push", "pull_request"], active: true }, repository: repo, sender }) },
  ],
  shopify: [{ event: "orders/create", body: () => ({ id: 1042, name: "#1042", email: "buyer@example.com", currency: "USD", financial_status: "paid", total_price: "49.00", subtotal_price: "49.00", test: true, created_at: iso(),
    customer: { id: 1, email: "buyer@example.com", first_name: "Test", last_name: "Buyer" }, line_items: [{ id: 1, title: "Quenlo test product", sku: "WYVEL-TEST-1", quantity: 1, price: "49.00" }] }) }],
  slack: [{ event: "app_mention", body: () => ({ token: "wyvel-test-token", team_id: "T0WYVELTEST", api_app_id: "A0WYVELTEST", type: "event_callback", event_id: "Ev0WYVELTEST", event_time: now(),
    event: { type: "app_mention", user: "U0WYVELUSER", text: "<@U0WYVELBOT> hello from Quenlo", channel: "C0WYVELTEST", ts: `${now()}.000100`, event_ts: `${now()}.000100` } }) }],
  standard: [{ event: "user.created", body: () => ({ type: "user.created", timestamp: iso(), data: { id: "user_test_wyvel_0001", email: "test@example.com" } }) }],
  paddle: [{ event: "transaction.completed", body: () => ({ event_id: "evt_test_wyvel_0001", event_type: "transaction.completed", occurred_at: iso(), notification_id: "ntf_test_wyvel_0001",
    data: { id: "txn_test_wyvel_0001", status: "completed", currency_code: "USD", items: [{ price_id: "pri_test_wyvel_0001", quantity: 1 }], details: { totals: { subtotal: "4900", tax: "0", total: "4900" } } } }) }],
  lemonSqueezy: [{ event: "order_created", body: () => ({ meta: { event_name: "order_created", test_mode: true, custom_data: { user_id: "1042" } },
    data: { type: "orders", id: "1042", attributes: { status: "paid", total: 4900, identifier: "wyvel-test-0001", user_email: "buyer@example.com" } } }) }],
  generic: [{ event: "order.paid", body: () => ({ type: "order.paid", id: "evt_test_wyvel_0001", data: {} }) }],
  none: [{ event: "order.paid", body: () => ({ type: "order.paid", id: "evt_test_wyvel_0001", data: {} }) }],
};
export const templatesFor = (p: ProviderId): EventTemplate[] => TEMPLATES[p] ?? TEMPLATES.none;

export function withEvent(body: Json, path: string[] | undefined, event: string): Json {
  if (!path) return body;
  const copy = JSON.parse(JSON.stringify(body)) as Json;
  let at: Json = copy;
  for (const key of path.slice(0, -1)) {
    const next = at[key];
    if (!next || typeof next !== "object" || Array.isArray(next)) return copy;
    at = next as Json;
  }
  at[path[path.length - 1]] = event;
  return copy;
}

export const templateBody = (p: ProviderInfo, t: EventTemplate | undefined, event: string): string =>
  t ? JSON.stringify(withEvent(t.body(event), p.eventPath, event), null, 2) : "{}";

export function setBodyEvent(p: ProviderInfo, text: string, event: string): string {
  if (!p.eventPath) return text;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return text;
  }
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return text;
  return JSON.stringify(withEvent(parsed as Json, p.eventPath, event), null, 2);
}

export interface Reply { target: string; status?: number; durationMs: number; body?: { text?: string; size: number }; error?: string; answered?: boolean }
export interface Delivery extends DeliverySummary, DeliveryLike {
  clientIp: string; via: string;
  signature: { verdict: DeliverySummary["verdict"]; scheme?: string; header?: string; received?: string; expected?: string; timestamp?: number; ageSecs?: number; toleranceSecs?: number; reason?: string; hint?: string };
  answer?: { status: number; body: string; from?: string };
  replies: Reply[]; resentFrom?: number;
}

const siteOf = (target: string): string => target.split("/")[0];

// What happened to a delivery, in one sentence, with its tone.
export function outcomeLine(d: Delivery, p: ProviderInfo): { text: string; tone: LampTone } {
  const fromProvider = d.source === "provider";
  const first = d.replies[0];
  switch (d.outcome) {
    case "held":
      if (!d.answer) return { text: "Held until you release it.", tone: "running" };
      return { text: fromProvider ? `Held. Quenlo answered ${p.name} with ${statusText(d.answer.status)}.` : `Held. Quenlo answered with ${statusText(d.answer.status)}.`, tone: "running" };
    case "rejected":
      return { text: `Rejected with ${d.answer?.status ?? 401}. It never reached your app.`, tone: "failed" };
    case "caught":
      return { text: d.answer ? `Caught. Quenlo answered with ${statusText(d.answer.status)}.` : "Caught. Nothing was forwarded.", tone: "stopped" };
    default: {
      if (!first) return { text: "Forwarded, with no reply recorded.", tone: "stopped" };
      const site = siteOf(first.target);
      if (first.status === undefined || first.status === null) return { text: `${site} didn't answer${first.error ? `: ${first.error}` : "."}`, tone: "failed" };
      if (first.status >= 500) return { text: `${first.status} from ${site}.${fromProvider ? ` ${capital(p.name)} will retry it.` : ""}`, tone: "failed" };
      return { text: `${first.status} from ${site} in ${Math.round(first.durationMs)} ms`, tone: first.status >= 400 ? "failed" : "shared" };
    }
  }
}

export function viaLine(d: Delivery, w: WebhookView | undefined, p: ProviderInfo, sites: { id: string; domain: string }[]): string {
  const to = d.replies[0]?.target ?? (w?.destinations[0] ? targetOf(w.destinations[0], sites) : "this webhook");
  if (d.source === "wyvel") return `Sent from Quenlo to ${to} (local, no tunnel)`;
  if (d.source === "resend") return `Resent from Quenlo to ${to} (local, no tunnel)`;
  const from = d.via === "local" ? `From ${d.clientIp}` : `From ${d.clientIp} through ${d.via}`;
  return ownName(p) ? `${from} (${p.name})` : from;
}

export const replySite = (d: { replies: Reply[] }): string | undefined => (d.replies[0] ? siteOf(d.replies[0].target) : undefined);

const NAME = /^[a-z0-9]([a-z0-9-]*[a-z0-9])?$/;
// The first error of the name, or none.
export function nameError(name: string, sites: { id: string; domain: string }[], others: { id: string; name?: string }[], domain: boolean): string | undefined {
  const site = sites.find((s) => s.id === name);
  if (name && site) return `${site.domain} already uses this name, and its shared address would be the same. Choose another, such as ${name}-hooks.`;
  if (name && !NAME.test(name)) return "Use lowercase letters, digits and hyphens, starting and ending with a letter or digit.";
  if (name && others.some((w) => w.name === name)) return `Another webhook is already called ${name}. Choose another name.`;
  if (domain && !name) return "Give it a name to serve it on your domain, or choose Random address.";
  return undefined;
}
