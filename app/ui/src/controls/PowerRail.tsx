// The strip across the top of the main window: the mark, the core services, and what's running.
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { useClient, useLoaded, useWyvel } from "../client/react";
import type { CoreService } from "../client/state";
import { PopOutButton } from "../panels/PopOut";
import { NotificationBell } from "../shell/Bell";
import { Button } from "./Button";
import { Lamp } from "./Lamp";
import { LogoMark } from "./LogoMark";
import { portHolderText, shortState } from "./ports";
import { RunningNow } from "./RunningNow";

const UNLIT: CoreService[] = [
  { id: "proxy", label: "Proxy", detail: "", state: "stopped" },
  { id: "dns", label: "DNS", detail: "", state: "stopped" },
  { id: "ca", label: "Certificates", detail: "", state: "stopped" },
];

export function useCountdown(from: number | undefined, key: unknown): number | undefined {
  const [left, setLeft] = useState(from);
  useEffect(() => {
    setLeft(from);
    if (from === undefined) return;
    const t = setInterval(() => setLeft((n) => (n === undefined ? n : Math.max(0, n - 1))), 1000);
    return () => clearInterval(t);
  }, [from, key]);
  return left;
}

function FailedService({ service }: { service: CoreService }) {
  const client = useClient();
  const [open, setOpen] = useState<{ x: number; y: number } | null>(null);
  const [busy, setBusy] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const left = useCountdown(service.problem?.retryInSecs, service.problem);
  const message = service.problem?.message ?? `${service.label} stopped. Choose Try again now to start it.`;
  return (
    <span className="dk-core-item failed">
      <button ref={button} type="button" className="dk-core-btn" title={message} aria-expanded={!!open}
        onClick={() => {
          const r = button.current!.getBoundingClientRect();
          setOpen((o) => (o ? null : { x: r.left - 6, y: r.bottom + 8 }));
        }}>
        <Lamp tone="failed" />
        <span className="dk-core-label">{service.label}</span>
        <span className="dk-core-detail fault">{shortState(service.problem)}</span>
      </button>
      {open && createPortal(
        <>
        <div className="dk-menu-layer" onMouseDown={() => setOpen(null)} />
        <div className="dk-popover dk-core-pop" role="dialog" aria-label={`${service.label} details`} style={{ left: open.x, top: open.y }}
          onKeyDown={(e) => e.key === "Escape" && setOpen(null)}>
          <p className="selectable">{message}</p>
          {service.problem && <p className="dk-muted selectable">{portHolderText(service.problem, service.label)}</p>}
          <div className="dk-design-row">
            <Button variant="primary" size="small" disabled={busy} onClick={async () => {
              setBusy(true);
              await client.retryCore(service.id).catch(() => {});
              setBusy(false);
            }}>{busy ? "Trying…" : "Try again now"}</Button>
            {left !== undefined && <span className="dk-muted tnum">{left > 0 ? `Next check in ${left} s` : "Checking now"}</span>}
          </div>
        </div>
        </>,
        document.body,
      )}
    </span>
  );
}

export function PowerRail() {
  const core = useWyvel((s) => s.core);
  const loaded = useLoaded();
  const items = loaded ? core : UNLIT;
  return (
    <header className="dk-power-rail" data-drag-region>
      <span className="dk-brand"><LogoMark size={20} /><span>quenlo</span></span>
      <div className="dk-core">
        {items.map((s) =>
          s.state === "failed" ? <FailedService key={s.id} service={s} /> : (
            <span key={s.id} className="dk-core-item">
              <Lamp tone={loaded ? s.state : "stopped"} />
              <span className="dk-core-label">{s.label}</span>
              <span className="dk-core-detail dk-mono">{!loaded || s.state === "starting" ? "Starting…" : s.detail}</span>
            </span>
          ),
        )}
      </div>
      <div className="dk-rail-end">
        <PopOutButton />
        <NotificationBell />
        {loaded && <RunningNow />}
      </div>
    </header>
  );
}

export function SetupBanner() {
  const client = useClient();
  const needed = useWyvel((s) => s.setupNeeded);
  const core = useWyvel((s) => s.core);
  const [busy, setBusy] = useState(false);
  if (!needed) return null;
  const address = core.find((c) => c.id === "proxy")?.detail ?? "";
  return (
    <div className="dk-setup-banner" role="region" aria-label="Setup">
      <Lamp tone="starting" />
      <span className="dk-setup-text">Finish setup so sites answer at <span className="dk-mono">https://name.test</span>. Until then Quenlo listens on <span className="dk-mono selectable">{address}</span>.</span>
      <Button variant="primary" size="small" icon="key" disabled={busy} onClick={async () => {
        setBusy(true);
        try {
          const said = await client.runSetup();
          if (said) client.reportNotice(said);
        } catch (e) {
          client.reportError(e instanceof Error ? e.message : String(e));
        } finally {
          setBusy(false);
        }
      }}>{busy ? "Waiting for the system…" : "Finish setup"}</Button>
    </div>
  );
}
