// The share wire, the site scope pill, the notes on where a setting comes from, and the frame for
// HTML the system did not write.
import { useEffect, useRef, useState } from "react";
import { Icon } from "@quenlo/icons";
import { useClient, useWyvel } from "../client/react";
import type { Share, Site } from "../client/state";
import { Button } from "./Button";
import { CopyButton } from "./CopyButton";

const MAX_PULSES = 4;

export function ShareWire({ share, domain, onShare, onStop, disabled }: { share?: Share; domain: string; onShare: () => void; onStop: () => void; disabled?: boolean }) {
  const client = useClient();
  const [pulses, setPulses] = useState<number[]>([]);
  const seen = useRef(share?.requests ?? 0);
  const seq = useRef(0);
  useEffect(() => {
    const n = share?.requests ?? 0;
    // A rise, however large, sends one pulse.
    if (share?.state === "live" && n > seen.current) {
      const id = ++seq.current;
      setPulses((p) => [...p, id].slice(-MAX_PULSES));
      setTimeout(() => setPulses((p) => p.filter((x) => x !== id)), 900);
    }
    seen.current = n;
  }, [share?.requests, share?.state]);
  if (!share) return <Button icon="share" disabled={disabled} onClick={onShare}>Share site</Button>;
  const address = share.url?.replace(/^https:\/\//, "") ?? "";
  return (
    <div className={`dk-share-wire ${share.state}`}>
      <svg className="dk-wire-cable" viewBox="0 0 120 24" aria-hidden="true">
        <circle cx="6" cy="12" r="4" className="dk-wire-jack" />
        <path d="M10 12 C 40 12, 60 4, 114 12" className="dk-wire-line" pathLength={100} />
        {pulses.map((id) => <circle key={id} r="2.5" className="dk-wire-pulse"><animateMotion dur="0.9s" path="M10 12 C 40 12, 60 4, 114 12" /></circle>)}
      </svg>
      <div className="dk-wire-pill">
        {share.state === "connecting" && <span>Connecting to Cloudflare…</span>}
        {share.state === "live" && (
          <>
            <a className="dk-mono dk-link selectable" href={share.url} onClick={(e) => { e.preventDefault(); if (share.url) void client.openUrl(share.url); }}>{address}</a>
            <span className="dk-muted tnum" title="Requests through the tunnel">{share.requests} {share.requests === 1 ? "request" : "requests"}</span>
            <CopyButton text={share.url ?? ""} icon="copy" words="Copy" />
            <span className="sr-only" aria-live="polite">{domain} is shared at {address}</span>
          </>
        )}
        {share.state === "failed" && <span className="dk-fault-text">Couldn't connect to Cloudflare</span>}
        <Button size="small" variant="quiet" icon="stopShare" onClick={onStop}>Stop sharing</Button>
      </div>
      {share.state === "failed" && share.error && <p className="dk-note dk-error selectable">{share.error}</p>}
    </div>
  );
}

// The site pill of screens that can show one site or every site.
export function useSiteScope(site?: string): { site?: string; pill: React.ReactNode } {
  const sites = useWyvel((s) => s.sites);
  const [all, setAll] = useState(false);
  useEffect(() => setAll(false), [site]);
  if (!site) return { site: undefined, pill: null };
  const domain = sites.find((s) => s.id === site)?.domain ?? `${site}.test`;
  if (all) return { site: undefined, pill: <Button size="small" variant="quiet" onClick={() => setAll(false)}>Only {domain}</Button> };
  return {
    site,
    pill: (
      <span className="dk-scope-pill">
        <span className="dk-mono">{domain}</span>
        <button type="button" className="dk-icon-btn" aria-label="Show every site" title="Show every site" onClick={() => setAll(true)}><Icon name="close" size={12} /></button>
      </span>
    ),
  };
}

export type ProjectSetting = "php" | "node" | "docroot" | "secure";
export interface SettingSource { source?: string; difference?: { key: string; file: string; fileName: string } }

export const settingValue = (setting: ProjectSetting, value: string): string =>
  setting === "secure" ? (value === "true" ? "HTTPS on" : "HTTPS off") : value;

export function SourceNote({ setting, source, onUse, busy }: { setting: ProjectSetting; source: SettingSource; onUse?: () => void; busy?: boolean }) {
  const d = source.difference;
  if (d)
    return (
      <span className="dk-source-note">
        {d.fileName} asks for {setting === "secure" ? settingValue(setting, d.file) : <span className="dk-mono">{d.file}</span>}
        {onUse && <Button size="small" variant="quiet" disabled={busy} onClick={onUse}>Use {d.fileName}'s</Button>}
      </span>
    );
  if (source.source === "wyvel.toml" || source.source === "wyvel.local.toml") return <span className="dk-source-note">From {source.source}</span>;
  return null;
}

interface ProjectRecord { sources?: Record<string, string>; differences?: { key: string; file: string; fileName: string }[] }
export function SiteSourceNote({ site, setting }: { site: Site; setting: ProjectSetting }) {
  const client = useClient();
  const [busy, setBusy] = useState(false);
  const project = (site.project ?? {}) as ProjectRecord;
  const difference = project.differences?.find((d) => d.key === setting);
  const use = async () => {
    if (busy || !difference) return;
    setBusy(true);
    try {
      const text = await client.useProjectValue(site.id, setting, difference.file);
      const restart = (setting === "php" || setting === "node") && site.state === "running" ? ". Restart the site to use it." : "";
      client.reportNotice(`${text.replace(/\.$/, "")}${restart || "."}`);
    } catch {
      // The client has said why.
    } finally {
      setBusy(false);
    }
  };
  return <SourceNote setting={setting} source={{ source: project.sources?.[setting], difference }} onUse={use} busy={busy} />;
}

export type PreviewKind = "mail" | "response";

// HTML the system didn't write, in a frame that runs no script: the app serves it under its own
// content policy; a plain browser gets it directly.
export function HtmlPreview({ html, kind, title }: { html: string; kind: PreviewKind; title: string }) {
  const [src, setSrc] = useState<string | null>(null);
  const inApp = typeof window !== "undefined" && !!window.wyvelBridge;
  useEffect(() => {
    if (!inApp) return;
    let live = true;
    setSrc(null);
    window.wyvelBridge!.invoke("preview_put", { html, kind }).then(
      (id) => live && typeof id === "string" && setSrc(`dkpreview://${encodeURIComponent(id)}`),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [html, kind, inApp]);
  const sandbox = kind === "mail" ? "allow-popups allow-popups-to-escape-sandbox" : "";
  if (inApp) return src ? <iframe className="dk-preview" title={title} sandbox={sandbox} src={src} /> : <div className="dk-preview dk-preview-busy" aria-busy="true" />;
  return <iframe className="dk-preview" title={title} sandbox={sandbox} srcDoc={kind === "mail" ? `<base target="_blank">${html}` : html} />;
}
