// Settings: which features run, where notifications show, and what new terminals run.
import { useEffect, useState } from "react";
import { errorText } from "../../client/core";
import { useClient, useLoaded, useWyvel } from "../../client/react";
import { Button } from "../../controls/Button";
import { Lamp } from "../../controls/Lamp";
import { Switch } from "../../controls/Toggles";
import { Waiting } from "../../controls/Waiting";
import { goMain } from "../../placeHooks";
import { FEATURE_ROWS, type FeatureKey } from "../onboarding/features";
import { NOTIFICATION_KINDS, NOTIFICATION_LEVELS, phpFolder, type NotificationLevel } from "./settings";

export const TERMINAL_CHANGED = "wyvel:terminal";

export function FeatureRows({ value, onChange }: { value: Record<FeatureKey, boolean>; onChange: (key: FeatureKey, on: boolean) => void }) {
  return (
    <ul className="dk-feature-rows">
      <li><span><span className="dk-strong">Serve sites</span><span className="dk-muted">Sites, HTTPS, runtimes and services.</span></span><span className="dk-muted">Always on</span></li>
      {FEATURE_ROWS.map((r) => (
        <li key={r.key}>
          <span><span className="dk-strong">{r.name}</span><span className="dk-muted">{r.what}</span></span>
          <Switch checked={value[r.key]} label={r.name} showLabel={false} onChange={(on) => onChange(r.key, on)} />
        </li>
      ))}
    </ul>
  );
}

export function FeaturesSection() {
  const client = useClient();
  const features = useWyvel((s) => s.features);
  const ai = useWyvel((s) => s.aiSettings);
  const value = { ...features, dictation: !!ai.dictation, meetings: !!ai.meetings } as Record<FeatureKey, boolean>;
  const change = (key: FeatureKey, on: boolean) => {
    if (key === "dictation" || key === "meetings") {
      if (on) goMain(key === "dictation" ? "/dictation-setup" : "/meeting-notes-setup");
      else void client.setAiSettings({ [key]: false }).catch(() => {});
      return;
    }
    void client.setFeatures({ [key]: on }).catch(() => {});
  };
  return (
    <section className="dk-settings-section" aria-labelledby="features-title">
      <h2 id="features-title" className="dk-title-sm">Features</h2>
      <p className="dk-muted">Off hides a feature from the sidebar and stops its background work: webhooks stop receiving, backups stop running, and Rova, dictation and meeting notes run nothing.</p>
      <FeatureRows value={value} onChange={change} />
    </section>
  );
}

export function NotificationsSection() {
  const client = useClient();
  const loaded = useLoaded();
  const settings = useWyvel((s) => s.notificationSettings);
  const [pending, setPending] = useState<typeof settings | null>(null);
  const shown = pending ?? settings;
  const choose = (kind: string, level: NotificationLevel) => {
    const next = { ...shown, levels: { ...shown.levels, [kind]: level } };
    setPending(next);
    void client.setNotificationSettings(next).catch(() => {}).finally(() => setPending(null));
  };
  return (
    <section className="dk-settings-section" aria-labelledby="notifications-title">
      <h2 id="notifications-title" className="dk-title-sm">Notifications</h2>
      <p className="dk-muted">In app adds them to the bell. In app and system also shows them as desktop notifications while Quenlo's window isn't in front.</p>
      {!loaded ? <Waiting /> : (
        <ul className="dk-feature-rows">
          {NOTIFICATION_KINDS.map((k) => (
            <li key={k.kind}>
              <span><span className="dk-strong">{k.label}</span><span className="dk-muted">{k.what}</span></span>
              <span className="dk-segments" role="radiogroup" aria-label={k.label}>
                {NOTIFICATION_LEVELS.map((l) => {
                  const on = (shown.levels as Record<string, string>)[k.kind] === l.level;
                  return <button key={l.level} type="button" role="radio" aria-checked={on} className={`dk-chip${on ? " on" : ""}`} onClick={() => choose(k.kind, l.level)}>{l.label}</button>;
                })}
              </span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

interface TerminalStatus { enabled: boolean; rc: string; php?: string; phpIsWyvel: boolean; laravel?: string; laravelIsComposer: boolean }

export function TerminalSection() {
  const client = useClient();
  const [status, setStatus] = useState<TerminalStatus | null>(null);
  const [error, setError] = useState("");
  const [installing, setInstalling] = useState(false);
  const read = async () => {
    try {
      const s = (await client.terminalStatus()) as TerminalStatus | null;
      if (!s) return;
      setStatus(s);
      window.dispatchEvent(new CustomEvent(TERMINAL_CHANGED, { detail: { enabled: s.enabled } }));
    } catch {
      // A failed read keeps the checking line.
    }
  };
  useEffect(() => void read(), []);
  const act = async (run: () => Promise<unknown>) => {
    setError("");
    try {
      await run();
    } catch (e) {
      setError(errorText(e));
    }
    await read();
  };
  return (
    <section className="dk-settings-section" aria-labelledby="terminal-title">
      <h2 id="terminal-title" className="dk-title-sm">Terminal</h2>
      <p className="dk-muted"><code>wyvel php …</code> and <code>wyvel composer …</code> always use the right PHP for the folder you're in, with Quenlo's settings, dumps and Xdebug; turning this on gives the same from plain php and composer.</p>
      {!status ? <Waiting words="Checking your terminal…" /> : (
        <>
          <Switch checked={status.enabled} label="Use Quenlo's php and composer in new terminal windows" onChange={(on) => void act(() => client.setTerminalPath(on))} />
          <p className="dk-muted">Puts Quenlo's bin folder first in {status.rc}; turning this off removes it.</p>
          <p className="dk-row-gap"><Lamp tone={status.phpIsWyvel ? "running" : "stopped"} />New terminals run {status.php ?? "no php"}</p>
          {status.enabled && !status.phpIsWyvel && status.php && (
            <p className="dk-note dk-warn">Another folder in your PATH still puts a different php first. Remove the entry for {phpFolder(status.php)}, then open a new terminal window.</p>
          )}
          <p className="dk-row-gap">
            <Lamp tone={status.laravel && status.laravelIsComposer ? "running" : "stopped"} />
            {status.laravel ? (status.laravelIsComposer ? `Laravel installer at ${status.laravel}` : `New terminals run another copy of the Laravel installer: ${status.laravel}`) : "The Laravel installer isn't on your PATH."}
          </p>
          {!(status.laravel && status.laravelIsComposer) && (
            <div className="dk-row-gap">
              <Button disabled={installing} onClick={() => { setInstalling(true); void act(() => client.installLaravelInstaller()).finally(() => setInstalling(false)); }}>
                {installing ? "Installing…" : "Install it with Composer"}
              </Button>
              <span className="dk-muted">It's installed the usual way (composer global require), so laravel updates itself.</span>
            </div>
          )}
        </>
      )}
      {error && <p role="alert" className="dk-fault">{error}</p>}
    </section>
  );
}
