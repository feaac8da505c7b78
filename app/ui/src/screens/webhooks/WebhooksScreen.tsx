// The Webhooks screen: one webhook at a time, its live state and settings, and its deliveries as
// they arrive beside the chosen one's detail.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useClient, useLoaded, useWyvel } from "../../client/react";
import { useFrameBatch } from "../../client/hooks";
import { daysLabel, time } from "../../client/format";
import { useBusy } from "../../controls/useBusy";
import { Button } from "../../controls/Button";
import { Combobox } from "../../controls/Combobox";
import { CopyButton } from "../../controls/CopyButton";
import { Lamp } from "../../controls/Lamp";
import { Switch } from "../../controls/Toggles";
import { VirtualList } from "../../controls/VirtualList";
import { Waiting } from "../../controls/Waiting";
import { useGo, useRouteParams } from "../../placeHooks";
import { ScreenFrame } from "../ScreenFrame";
import { DeliveryDetail } from "./DeliveryDetail";
import { SendEventDialog } from "./SendEventDialog";
import { WebhookForm } from "./WebhookForm";
import {
  FILTERS, appCell, filterCounts, keepChoices, lampFor, provider, searchMatches, sendsTo, tookText, upsert, webhookLabel, webhooksHref,
  type Delivery, type DeliverySummary, type WebhookView,
} from "./webhooks";
import "./webhooks.css";

export const useWebhooksGo = () => {
  const go = useGo();
  return (params: Parameters<typeof webhooksHref>[0]) => go(webhooksHref(params));
};

export function WebhooksScreen() {
  const params = useRouteParams();
  const webhooks = useWyvel((s) => s.webhooks) as unknown as WebhookView[];
  const go = useWebhooksGo();
  if (params.get("new") === "1") return <WebhookForm key="new" />;
  const edit = params.get("edit");
  if (edit) {
    const w = (webhooks ?? []).find((x) => x.id === edit);
    if (!w)
      return (
        <ScreenFrame name="webhooks" title="Webhooks">
          <div className="dk-empty-screen">
            <p>There's no webhook called <span className="dk-mono">{edit}</span>.</p>
            <Button tone="link" variant="quiet" onClick={() => go({})}>Show all webhooks</Button>
          </div>
        </ScreenFrame>
      );
    return <WebhookForm key={w.id} webhook={w} />;
  }
  const delivery = Number(params.get("delivery") ?? 0);
  return <WebhooksMain id={params.get("id") ?? undefined} delivery={Number.isFinite(delivery) && delivery > 0 ? delivery : undefined} />;
}

function WebhooksMain({ id, delivery }: { id?: string; delivery?: number }) {
  const webhooks = (useWyvel((s) => s.webhooks) ?? []) as unknown as WebhookView[];
  const sites = useWyvel((s) => s.sites);
  const loaded = useLoaded();
  const go = useWebhooksGo();
  const [send, setSend] = useState<{ delivery?: Delivery } | null>(null);
  const [shownDelivery, setShownDelivery] = useState<{ id: number; n: number } | null>(null);
  const shown = webhooks.find((w) => w.id === id) ?? webhooks[0];
  const options = webhooks.map((w) => ({
    value: w.id, label: webhookLabel(w), lamp: lampFor(w.state), mono: !!w.name,
    hint: `${w.state === "live" ? (w.url ? w.url.replace(/^https:\/\//, "") : "Starting…") : w.state === "connecting" ? "Starting…" : w.state === "failed" ? "Failed" : "Stopped"}  →  ${sendsTo(w, sites)}`,
  }));
  return (
    <ScreenFrame name="webhooks" title="Webhooks" actions={
      <>
        {shown && <Combobox label="Webhook" value={shown.id} options={[...options, { value: "__new", label: "New webhook" }]}
          onChange={(v) => (v === "__new" ? go({ new: "1" }) : go({ id: v }))} />}
        {shown && <Button icon="send" onClick={() => setSend({})}>Send test event</Button>}
        <Button variant="primary" icon="plus" onClick={() => go({ new: "1" })}>New webhook</Button>
      </>
    }>
      {!loaded ? <Waiting /> : !shown ? (
        <div className="dk-empty-screen">
          <h2 className="dk-title-sm">No webhooks yet</h2>
          <p>A webhook gives a provider such as Stripe or GitHub a public address. Quenlo records each delivery, checks its signature and passes it on to your site.</p>
          <Button variant="primary" icon="plus" onClick={() => go({ new: "1" })}>New webhook</Button>
        </div>
      ) : (
        <WebhookPanel key={shown.id} w={shown} delivery={delivery} show={shownDelivery} onSend={(d) => setSend({ delivery: d })} />
      )}
      {send && shown && (
        <SendEventDialog webhookId={send.delivery?.webhook ?? shown.id} delivery={send.delivery} onClose={() => setSend(null)}
          onShow={(d) => {
            setSend(null);
            if (d.webhook === shown.id) setShownDelivery({ id: d.id, n: Date.now() });
            go({ id: d.webhook, delivery: d.id });
          }} />
      )}
    </ScreenFrame>
  );
}

function WebhookPanel({ w, delivery, show, onSend }: { w: WebhookView; delivery?: number; show: { id: number; n: number } | null; onSend: (d?: Delivery) => void }) {
  const client = useClient();
  const sites = useWyvel((s) => s.sites);
  const go = useWebhooksGo();
  const goTo = useGo();
  const [list, setList] = useState<DeliverySummary[] | undefined>(undefined);
  const [chosen, setChosen] = useState<number | undefined>(delivery);
  const [filter, setFilter] = useState("all");
  const [search, setSearch] = useState("");
  const [busy, act] = useBusy();
  const [version, setVersion] = useState(0);
  const chosenRef = useRef(chosen);
  chosenRef.current = chosen;
  const p = provider(w.provider);

  useEffect(() => setChosen(delivery), [delivery]);
  useEffect(() => {
    if (show) (setChosen(show.id), void read());
  }, [show]); // eslint-disable-line react-hooks/exhaustive-deps
  const read = useCallback(() => client.webhookDeliveries(w.id, 300).then((l) => {
    const rows = (Array.isArray(l) ? l : []) as DeliverySummary[];
    setList(rows);
    setChosen((c) => c ?? rows[0]?.id);
  }, () => {}), [client, w.id]);
  const batch = useFrameBatch<DeliverySummary>((items) => {
    setList((l) => items.reduce((acc, d) => upsert(acc, d), l ?? []));
    if (items.some((d) => d.id === chosenRef.current)) setVersion((v) => v + 1);
  });
  useEffect(() => {
    void read();
    return client.onEvent((e) => {
      if (e.type !== "webhook" || e.webhook !== w.id) return;
      const { type: _t, ...summary } = e;
      batch.push(summary as unknown as DeliverySummary);
    });
  }, [client, w.id, read, batch]);

  const releaseAll = () => act(async () => {
    const held = w.held;
    await client.releaseWebhook(w.id);
    await read();
    setVersion((v) => v + 1);
    client.reportNotice(held === 1 ? "Released 1 delivery" : `Released ${held} deliveries`);
  });
  const clear = () => act(async () => {
    await client.clearWebhookDeliveries(w.id);
    batch.cancel();
    setList([]);
    setChosen(undefined);
  });

  const counts = useMemo(() => filterCounts(list ?? []), [list]);
  const rule = FILTERS.find((f) => f.id === filter) ?? FILTERS[0];
  const rows = (list ?? []).filter((d) => rule.test(d) && searchMatches(d, search));
  const live = w.state === "live" || w.state === "connecting";
  const url = w.url ?? "";
  return (
    <div className="dk-hooks">
      <div className="dk-hook-strip">
        {/* The words beside it say the state already. */}
        <Lamp tone={lampFor(w.state)} announce={false} />
        {w.state === "live" ? (
          <><span className="dk-strong">Live at</span><span className="dk-hook-url dk-mono selectable">{url}<CopyButton text={url} /></span></>
        ) : w.state === "connecting" ? (
          <><span className="dk-strong">Starting</span><span className="dk-muted">Getting an address…</span></>
        ) : w.state === "failed" ? (
          <><span className="dk-strong">Failed</span><span className="dk-fault" role="alert">{w.error || "The tunnel stopped. Start it again."}</span></>
        ) : (
          <><span className="dk-strong">Stopped</span><span className="dk-muted">
            {w.address === "domain" ? (w.url ? `Serves ${w.url} when it starts.` : "Serves its address on your domain when it starts.") : "Gets a random address when it starts."}</span></>
        )}
        <span className="dk-spacer" />
        {live ? <Button disabled={busy} icon="stop" onClick={() => act(() => client.stopWebhook(w.id))}>Stop</Button>
          : <Button disabled={busy} icon="start" onClick={() => act(() => client.startWebhook(w.id))}>Start</Button>}
        <Button onClick={() => go({ edit: w.id })}>Edit</Button>
      </div>
      <div className="dk-hook-facts">
        <span><span className="dk-muted">Sends to </span><span className="dk-mono">{sendsTo(w, sites)}</span>{w.destinations.length > 1 && <span className="dk-muted"> +{w.destinations.length - 1} more</span>}</span>
        <span><span className="dk-muted">Checks </span>{p.id === "none" ? "Nothing" : w.hasSecret ? `${p.label} signatures` : `${p.label} signatures, no secret set`}</span>
        {w.rejectInvalid && p.id !== "none" && <span>Rejects deliveries that fail the check</span>}
        <Switch checked={w.hold} disabled={busy} label="Hold deliveries" onChange={(on) => act(() => client.setWebhookHold(w.id, on))} />
        {w.held > 0 && <span>{w.held} held <Button size="small" disabled={busy} onClick={releaseAll}>Release all</Button></span>}
        {w.address === "random" && w.state === "live" && (
          <p className="dk-muted">Random addresses change each time the webhook starts. Paste the new one into {p.name} after a restart, or use{" "}
            <Button size="small" variant="quiet" tone="link" onClick={() => goTo("/settings?section=sharing")}>your domain</Button> for one that stays.</p>
        )}
      </div>
      {list !== undefined && (
        <div className="dk-hook-split">
          <div className="dk-hook-list">
            {list.length > 0 && (
              <div className="dk-hook-filters">
                <div className="dk-pills" role="group" aria-label="Show deliveries">
                  {FILTERS.filter((f) => f.id === "all" || counts[f.id] > 0 || f.id === filter).map((f) => (
                    <button key={f.id} type="button" className={`dk-pill${filter === f.id ? " on" : ""}`} aria-pressed={filter === f.id} onClick={() => setFilter(f.id)}>
                      {f.label} <span className="dk-count">{counts[f.id]}</span>
                    </button>
                  ))}
                </div>
                <input className="dk-field" aria-label="Filter by event or id" placeholder="Filter by event or id" value={search} onChange={(e) => setSearch(e.target.value)} />
                <Button size="small" disabled={busy} onClick={clear}>Clear</Button>
              </div>
            )}
            {list.length === 0 ? (
              <div className="dk-empty-screen">
                <h2 className="dk-title-sm">No deliveries yet</h2>
                <p>Start the webhook and paste its address into your provider, or send a test event from Quenlo.</p>
                <Button icon="send" onClick={() => onSend()}>Send test event</Button>
              </div>
            ) : (
              <div role="table" aria-label="Deliveries" className="dk-hook-table">
                <div role="row" className="dk-hook-row head">
                  {["Time", "Event", "Signature", "Your app", "Took"].map((h) => <span key={h} role="columnheader">{h}</span>)}
                </div>
                <div role="rowgroup">
                  {rows.length === 0 ? <p className="dk-muted">No deliveries match these filters.</p> : (
                    <VirtualList items={rows} itemKey={(d) => String(d.id)} estimateSize={38} className="dk-hook-rows"
                      rowProps={(d) => ({ onClick: () => setChosen(d.id) })}
                      row={(d) => <DeliveryRow d={d} current={d.id === chosen} />} />
                  )}
                </div>
              </div>
            )}
          </div>
          <div className="dk-hook-detail">
            {chosen !== undefined ? (
              <DeliveryDetail key={chosen} id={chosen} version={version} webhook={w}
                onShow={(id) => (setChosen(id), void read())} onChanged={() => (void read(), setVersion((v) => v + 1))} onResend={(d) => onSend(d)} />
            ) : <p className="dk-muted">Choose a delivery to see its payload, headers and signature check.</p>}
          </div>
        </div>
      )}
    </div>
  );
}

function DeliveryRow({ d, current }: { d: DeliverySummary; current: boolean }) {
  const app = appCell(d);
  const tag = d.attempt > 1 ? `Attempt ${d.attempt}` : d.source === "wyvel" ? "Sent from Quenlo" : d.source === "resend" ? "Resent from Quenlo" : "";
  return (
    <div role="row" className={`dk-hook-row${current ? " on" : ""}`} aria-current={current || undefined}>
      <span role="cell" className="dk-mono">{time(d.receivedAtMs)}</span>
      <span role="cell">{d.event ? <span className="dk-mono">{d.event}</span> : <span className="dk-muted">No event type</span>}{tag && <span className="dk-chip">{tag}</span>}</span>
      <span role="cell" className={d.verdict === "failed" ? "dk-fault" : d.verdict === "notChecked" ? "dk-muted" : undefined}>
        {d.verdict === "verified" ? "✓ Verified" : d.verdict === "failed" ? "✕ Failed" : "– Not checked"}</span>
      <span role="cell" className={`dk-tone-${app.tone}${app.mono ? " dk-mono" : ""}`}>{app.text}</span>
      <span role="cell" className={d.outcome !== "held" && d.durationMs > 500 ? "dk-fault" : "dk-muted"}>{tookText(d)}</span>
    </div>
  );
}

// Settings › Webhooks: how long deliveries are kept.
export function WebhookSection() {
  const client = useClient();
  const days = useWyvel((s) => s.webhookKeepDays) ?? 14;
  return (
    <section className="dk-form" aria-label="Webhooks">
      <div className="dk-pills" role="radiogroup" aria-label="Keep deliveries for">
        {keepChoices(days).map((d) => (
          <button key={d} type="button" role="radio" aria-checked={d === days} className={`dk-pill${d === days ? " on" : ""}`}
            onClick={() => void client.setWebhookRetention(d).catch(() => {})}>{daysLabel(d)}</button>
        ))}
      </div>
      <p className="dk-muted">Keeps the last 500 deliveries per webhook for this long, across restarts and updates. Held deliveries are kept until you release them. Everything stays on this computer.</p>
    </section>
  );
}
