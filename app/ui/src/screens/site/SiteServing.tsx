// How a site is served (document root, port, PHP server or Octane), debugging for PHP sites, and
// what the Monitor adds: the parts of Site settings below its runtime pickers.
import { useEffect, useState } from "react";
import { errorText } from "../../client/core";
import { useClient, useWyvel } from "../../client/react";
import type { Site } from "../../client/state";
import { Select } from "../../controls/Combobox";
import { CopyButton } from "../../controls/CopyButton";
import { Lamp } from "../../controls/Lamp";
import { Switch } from "../../controls/Toggles";
import { isMac } from "../../platform";
import { goMain } from "../../placeHooks";
import { andList } from "./project";
import { breakpointsLine, portOf } from "./siteSettings";

// Saves on Enter or on leaving when the value differs from the saved one and from the one just
// refused; Escape puts the saved value back.
function SavedField({ label, saved, placeholder, hint, numeric, check, save }: {
  label: string; saved: string; placeholder: string; hint?: string; numeric?: boolean;
  check?: (text: string) => string | undefined; save: (text: string) => Promise<unknown>;
}) {
  const [text, setText] = useState(saved);
  const [refused, setRefused] = useState<{ text: string; why: string } | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => setText(saved), [saved]);
  const submit = async () => {
    const t = text.trim();
    if (busy || t === saved.trim() || t === refused?.text) return;
    const problem = check?.(t);
    if (problem) return setRefused({ text: t, why: problem });
    setBusy(true);
    setRefused(null);
    try {
      await save(t);
    } catch (e) {
      setRefused({ text: t, why: errorText(e) });
    } finally {
      setBusy(false);
    }
  };
  return (
    <label className="dk-row-gap dk-saved-field">
      <span className="dk-strong dk-setting-name">{label}</span>
      <span className="dk-project-value">
        <input className="dk-field dk-mono" aria-label={label} inputMode={numeric ? "numeric" : undefined} placeholder={placeholder} value={text}
          onChange={(e) => setText(e.target.value)} onBlur={() => void submit()}
          onKeyDown={(e) => { if (e.key === "Enter") void submit(); else if (e.key === "Escape") { setText(saved); setRefused(null); } }} />
        {refused ? <span className="dk-fault" role="alert">{refused.why}</span> : hint && <span className="dk-muted">{hint}</span>}
      </span>
    </label>
  );
}

const DEBUG_CAPTION = isMac
  ? "Requests start a debug session while PhpStorm has enabled line breakpoints in this project, so you don't need a browser extension. PhpStorm saves breakpoints when you press ⌘S or close the project, so press it after adding or removing one."
  : "Requests start a debug session while PhpStorm has enabled line breakpoints in this project, so you don't need a browser extension. PhpStorm saves breakpoints when you press Ctrl+S or close the project, so press it after adding or removing one.";
const OCTANE_LABELS: Record<string, string> = { frankenphp: "Octane with FrankenPHP", swoole: "Octane with Swoole" };
// PHP's own server as this computer runs it.
const PHP_SERVER = isMac ? { value: "php-fpm", label: "PHP-FPM" } : { value: "php-cgi", label: "PHP-CGI" };

export function ServingFields({ site }: { site: Site }) {
  const client = useClient();
  const docroot = site.docroot as string | undefined;
  const port = site.proxyTo as number | undefined;
  const octanes = (site.octaneServers as string[] | undefined) ?? [];
  const [octane, setOctane] = useState<string | null | undefined>(undefined);
  const shownOctane = octane === undefined ? ((site.octane as string | undefined) ?? PHP_SERVER.value) : (octane ?? PHP_SERVER.value);
  const docrootShown = site.kind === "php" || site.kind === "static" || !!docroot;
  return (
    <>
      {docrootShown && (
        <SavedField label="Document root" saved={docroot ?? ""} placeholder={(site.servedFolder as string | undefined) ?? "."}
          save={(t) => client.setSiteDocroot(site.id, t || null)} />
      )}
      <SavedField label="Port" saved={port ? String(port) : ""} placeholder="Not set" numeric
        hint={port ? `Requests go to the app on port ${port}. Quenlo doesn't start it.` : undefined}
        check={(t) => { const p = portOf(t); return "problem" in p ? p.problem : undefined; }}
        save={(t) => { const p = portOf(t); return client.setSiteProxy(site.id, "port" in p ? p.port : null); }} />
      {octanes.length > 0 && site.kind !== "port" ? (
        <div className="dk-row-gap">
          <span className="dk-strong dk-setting-name">Served by</span>
          <Select label={`Server for ${site.domain}`} value={shownOctane}
            options={[{ value: PHP_SERVER.value, label: PHP_SERVER.label }, ...octanes.map((o) => ({ value: o, label: OCTANE_LABELS[o] ?? `Octane with ${o}` }))]}
            onChange={(v) => {
              const server = v === PHP_SERVER.value ? null : v;
              setOctane(server);
              void client.setSiteOctane(site.id, server).catch(() => {}).finally(() => setOctane(undefined));
            }} />
        </div>
      ) : typeof site.server === "string" && <div className="dk-row-gap"><span className="dk-strong dk-setting-name">Served by</span><span>{site.server}</span></div>}
    </>
  );
}

// A switch that moves at once and shows the site's record again once the daemon answers.
function usePending<T>(fromSite: T): [T, (next: T, send: () => Promise<unknown>) => void] {
  const [pending, setPending] = useState<T | undefined>(undefined);
  return [pending === undefined ? fromSite : pending, (next, send) => {
    setPending(next);
    void send().catch(() => {}).finally(() => setPending(undefined));
  }];
}

export function SiteDebugging({ site }: { site: Site }) {
  const client = useClient();
  const runtimes = useWyvel((s) => s.runtimes) as unknown as { name: string; version: string; preview?: boolean }[];
  const [on, setOn] = usePending((site.ideBreakpoints as boolean | undefined) ?? true);
  if (site.runtime?.name !== "PHP") return null;
  const count = site.breakpoints as number | undefined;
  const version = site.runtime.version;
  const preview = runtimes.some((r) => r.name === "PHP" && r.version === version && r.preview);
  const line = breakpointsLine(on, count, { version: /^\d/.test(version) ? version : undefined, preview });
  return (
    <section className="dk-settings-section" aria-labelledby="debug-title">
      <h2 id="debug-title" className="dk-title-sm">Debugging</h2>
      <Switch checked={on} label="Debug when PhpStorm has breakpoints" onChange={(v) => setOn(v, () => client.setSiteBreakpoints(site.id, v))} />
      <p className="dk-muted">{DEBUG_CAPTION}</p>
      <p className="dk-row-gap">
        {on && (count ?? 0) > 0 && <Lamp tone="running" />}
        {line.endsWith("Turn it on in Runtimes.") ? <span>{line.replace(/Runtimes\.$/, "")}<a href="#/runtimes" onClick={(e) => { e.preventDefault(); goMain("/runtimes"); }}>Runtimes</a>.</span> : <span>{line}</span>}
      </p>
    </section>
  );
}

export function SiteMonitor({ site }: { site: Site }) {
  const client = useClient();
  const otlpPort = useWyvel((s) => (s as unknown as { otlpPort?: number }).otlpPort);
  const fromSite = { browser: (site.browserCapture as boolean | undefined) ?? true, otel: (site.otelToWyvel as boolean | undefined) ?? false, agent: (site.agent as boolean | undefined) ?? true };
  const [v, setV] = usePending(fromSite);
  const change = (next: typeof v) => setV(next, () => client.setSiteMonitor(site.id, next.browser, next.otel, next.agent));
  const agentKind = site.kind === "python" || site.kind === "command";
  const names = [site.domain, ...((site.aliases as string[] | undefined) ?? []).filter((a) => a !== site.domain)];
  const row = (label: string, checked: boolean, set: (on: boolean) => void, caption: React.ReactNode, onText: string, offText: string) => (
    <div className="dk-monitor-row">
      <Switch checked={checked} label={label} onChange={set} />
      <p className="dk-muted">{caption}</p>
      <p>{checked ? onText : offText}</p>
    </div>
  );
  return (
    <section className="dk-settings-section" aria-labelledby="monitor-title">
      <h2 id="monitor-title" className="dk-title-sm">Monitor</h2>
      <p className="dk-muted">Requests, queries, jobs and exceptions from {site.domain} are always in Monitor. These add what Quenlo can't see from outside the app.</p>
      {row("Browser capture", v.browser, (on) => change({ ...v, browser: on }),
        "Adds Quenlo's script to this site's pages so browser errors and timings are recorded. Pages from the share URL get it too, and their visitors' timings are marked as shared.",
        `Recording on ${andList(names)}`, "Off. Pages has no data for this site.")}
      {agentKind && row("Quenlo's agent", v.agent, (on) => change({ ...v, agent: on }),
        "Records queries, calls and exceptions from inside the app. Turn it off if the app won't start with it; the app restarts.",
        "On. It loads when Quenlo starts the app.", "Off. Monitor sees only what reaches the app from outside.")}
      {row("Send OpenTelemetry to Quenlo", v.otel, (on) => change({ ...v, otel: on }),
        <>Quenlo sets the OTEL_ variables, its endpoint and a token, for the processes it starts for this site, unless the project sets its own endpoint. Turn this on to send to Quenlo even then.
          {otlpPort ? ` Port ${otlpPort} is Quenlo's own, so it doesn't clash with a collector you run yourself.` : ""}</>,
        "On, even where the project sets its own endpoint. Restart the site's processes for the change to reach them.", "Off. Quenlo's endpoint is used only where the project doesn't set one.")}
      {otlpPort && (
        <div className="dk-row-gap">
          <span className="dk-mono selectable">http://127.0.0.1:{otlpPort}</span>
          <CopyButton text={`http://127.0.0.1:${otlpPort}`} words="Copy endpoint" />
          <span className="dk-muted">The token changes each time Quenlo starts, so only processes Quenlo starts can send here.</span>
        </div>
      )}
    </section>
  );
}
