// Settings › Monitor: how long the Monitor keeps its history, how much room it may take, how much
// it uses now, and clearing it.
import { useEffect, useRef, useState } from "react";
import { useClient } from "../../client/react";
import { daysLabel } from "../../client/format";
import { Button } from "../../controls/Button";
import { Dialog, DialogTitle } from "../../controls/Dialog";
import { goMain } from "../../placeHooks";
import { agoWords, type MonitorUsage } from "../monitor/format";
import { holdsHistory, KEEP_DAYS, MAX_MB, sizeLabel, usedMb, withCurrent } from "./monitorSizes";
import "../monitor/monitor.css";

interface Settings { keepDays: number; maxMb: number }
const CLEARED_MS = 5000;

export function MonitorSection() {
  const client = useClient();
  const [settings, setSettings] = useState<Settings | null>(null);
  const [usage, setUsage] = useState<MonitorUsage | null>(null);
  const [cleared, setCleared] = useState(false);
  const [asking, setAsking] = useState(false);
  const [clearing, setClearing] = useState(false);
  const clearedTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const readUsage = () => void client.monitorUsage().then((u) => setUsage(u as MonitorUsage), () => {});
  useEffect(() => {
    void client.monitorSettings().then((s) => setSettings(s as Settings), () => {});
    readUsage();
    return () => clearTimeout(clearedTimer.current);
  }, [client]); // eslint-disable-line react-hooks/exhaustive-deps

  const choose = async (next: Settings) => {
    const before = settings;
    setSettings(next);
    setCleared(false);
    try {
      await client.setMonitorSettings(next.keepDays, next.maxMb);
    } catch {
      setSettings(before);
    }
    readUsage();
  };
  const clear = async () => {
    setClearing(true);
    try {
      await client.clearMonitor();
      setAsking(false);
      client.reportNotice("Monitor history cleared");
      setCleared(true);
      clearTimeout(clearedTimer.current);
      clearedTimer.current = setTimeout(() => { setCleared(false); readUsage(); }, CLEARED_MS);
      readUsage();
    } catch {
      // The client has said why; the dialog stays for another try.
    } finally {
      setClearing(false);
    }
  };

  const limit = settings?.maxMb ?? (usage?.maxBytes ? Math.round(usage.maxBytes / 1_048_576) : 1024);
  const held = holdsHistory(usage ?? undefined);
  const used = usedMb(usage?.usage?.bytes);
  const words = cleared ? "Nothing saved since you cleared it." : !usage ? "" : held ? `${used} MB used, oldest ${agoWords(usage.usage!.oldestMs!)}` : "Nothing saved yet.";
  const of = held && !cleared ? `of ${sizeLabel(limit)}` : "";
  const fill = held && !cleared ? Math.min(100, Math.max(2, (used / limit) * 100)) : 0;
  const dropped = usage?.dropped ?? 0;
  const row = (id: string, label: string, choices: number[], value: number | undefined, text: (n: number) => string, set: (n: number) => Settings) => (
    <div className="dk-settings-row">
      <span id={id}>{label}</span>
      <span className="dk-segments" role="radiogroup" aria-labelledby={id}>
        {choices.map((n) => (
          <button key={n} type="button" role="radio" aria-checked={n === value} disabled={!settings} className={`dk-chip${n === value ? " on" : ""}`} onClick={() => settings && n !== value && void choose(set(n))}>{text(n)}</button>
        ))}
      </span>
    </div>
  );
  return (
    <section id="monitor" className="dk-settings-section" aria-labelledby="monitor-title">
      <h2 id="monitor-title" className="dk-title-sm">Monitor</h2>
      <p className="dk-muted">The Monitor saves every request, page view, query, job and exception from every site on this computer, so traces and trends survive restarts and updates. Everything stays on this computer.</p>
      {usage && !usage.saved && <p className="dk-note dk-warn">History isn't being saved: Quenlo couldn't open the Monitor's database, so it keeps only what it sees while it runs. Restart Quenlo to try again.</p>}
      {usage?.saved && dropped > 0 && <p className="dk-note dk-warn">{dropped.toLocaleString("en-US")} {dropped === 1 ? "record wasn't" : "records weren't"} saved because saving fell behind.</p>}
      {row("monitor-keep", "Keep history for", withCurrent(KEEP_DAYS, settings?.keepDays), settings?.keepDays, daysLabel, (n) => ({ ...settings!, keepDays: n }))}
      {row("monitor-max", "Up to", withCurrent(MAX_MB, settings?.maxMb), settings?.maxMb, sizeLabel, (n) => ({ ...settings!, maxMb: n }))}
      <div className="dk-settings-row">
        <span>On disk</span>
        <span className="dk-monitor-disk">
          <span className="dk-meter" role="meter" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(fill)} aria-label={words ? [words, of].filter(Boolean).join(" ") : "Reading how much is saved"}>
            <span className={`dk-meter-fill${cleared ? " quick" : ""}`} style={{ width: `${fill}%` }} />
          </span>
          <span>{words}</span>{of && <span className="dk-muted">{of}</span>}
        </span>
      </div>
      <p className="dk-muted">When either limit is reached, the oldest history goes first.</p>
      <ul className="dk-muted dk-monitor-facts">
        <li>Secrets are masked in saved history: the Authorization, Cookie and Set-Cookie headers, and fields named like password, token or secret, are saved as [masked].</li>
        <li>Traffic to shared sites is saved too, marked as shared, so Shared only finds it in Requests and Monitor.</li>
        <li>Browser capture and OpenTelemetry are turned on per site. <Button size="small" onClick={() => goMain("/sites")}>Site settings</Button></li>
      </ul>
      <div><Button tone="danger" onClick={() => setAsking(true)}>Clear history…</Button></div>
      {asking && (
        <Dialog onClose={() => !clearing && setAsking(false)}>
          <DialogTitle className="dk-title-sm">Clear the monitor's history?</DialogTitle>
          <p>Every saved request, page view, job and trend for all sites is deleted. Live requests are cleared too.</p>
          <div className="dk-dialog-foot">
            <Button onClick={() => setAsking(false)} disabled={clearing}>Cancel</Button>
            <Button variant="primary" tone="danger" disabled={clearing} onClick={() => void clear()}>Clear history</Button>
          </div>
        </Dialog>
      )}
    </section>
  );
}
