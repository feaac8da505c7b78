// Asks the user to trust a folder or repository. Nothing is trusted until the primary button, and
// every text from the project files is shown with its hidden characters written out.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../client/core";
import { Button } from "./Button";
import { Dialog, DialogTitle } from "./Dialog";
import { escapeHidden } from "./hidden";

export interface TrustedProcess { id?: string; name: string; command: string; keepRunning: boolean; once: boolean; startOnVisit?: boolean; overridden?: boolean }
export interface TrustedEnv { name: string; value: string; overridden?: boolean }
export type Readiness = "on" | "off" | undefined;
export type ChangedBecause = "runs" | "env" | "folder";

export interface TrustDialogProps {
  open: boolean;
  folder: string;
  file?: string;
  processes?: TrustedProcess[];
  services?: string[];
  readiness?: Readiness[];
  env?: TrustedEnv[];
  replaces?: string[];
  unreadable?: string[];
  changedWhileOpen?: boolean;
  lookAgain?: () => void;
  hooks?: boolean;
  changed?: boolean;
  changedBecause?: ChangedBecause;
  title?: string;
  intro?: string;
  lead?: string | null;
  foot?: string | null;
  confirmLabel?: string;
  secondary?: { label: string; run: () => void };
  confirm?: () => Promise<unknown>;
  close: () => void;
}

const how = (p: TrustedProcess) =>
  p.once ? "runs when you choose Run" : p.startOnVisit ? "starts on the site's first request" : p.keepRunning ? "keeps running" : "runs when you choose Start";

const ENV_REASON = "Until you trust it again, its environment variables reach only PHP's requests.";

function heading(p: TrustDialogProps, file: string, folder: string): [string, string | undefined] {
  const runs = (p.processes?.length ?? 0) + (p.services?.length ?? 0) > 0;
  const sets = (p.env?.length ?? 0) > 0;
  if (p.changed && p.changedBecause === "folder")
    return [`${folder} changed since you trusted it`, "Quenlo asks again when a folder becomes a repository's root, is moved or replaced, or has a file Quenlo can't read."];
  if (p.changed && p.changedBecause === "env" && sets) return [`${file} changed its environment variables`, ENV_REASON];
  if (p.changed && runs) return [`${file} changed what it runs`, "Its commands and services are off until you trust it again."];
  if (p.changed && sets)
    return [p.changedBecause === "runs" ? `${file} changed since you trusted it` : `${file} changed its environment variables`, ENV_REASON];
  return [`Trust ${folder}?`, p.intro];
}

export function TrustDialog(p: TrustDialogProps) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!p.open) return;
    setError(null);
    cancel.current?.focus();
  }, [p.open]);
  if (!p.open) return null;

  const file = escapeHidden(p.file ?? "wyvel.toml");
  const folder = escapeHidden(p.folder);
  const [title, reason] = p.title !== undefined ? [p.title, p.intro] : heading(p, file, folder);
  const runsOrSets = (p.processes?.length ?? 0) + (p.services?.length ?? 0) + (p.env?.length ?? 0) > 0;
  const lead = p.lead === null ? null : p.lead ?? (runsOrSets ? `${file} asks Quenlo to:` : "Trusting this folder lets Quenlo:");
  const foot = p.foot === null ? null : p.foot ?? (p.hooks ? "Quenlo asks again when what it runs, the repository's hooks or its Git settings change." : "Quenlo asks again when what it runs changes.");
  const close = () => !busy && p.close();
  const primary = async () => {
    if (p.changedWhileOpen) return p.lookAgain?.();
    if (!p.confirm) return;
    setBusy(true);
    setError(null);
    try {
      await p.confirm();
      setBusy(false);
      p.close();
    } catch (e) {
      setBusy(false);
      setError(errorText(e));
    }
  };

  return (
    <Dialog className="dk-trust" onClose={close} initialFocus={cancel}>
        <DialogTitle className="dk-title-sm selectable">{title}</DialogTitle>
        {reason && <p className="dk-dialog-reason">{reason}</p>}
        {lead !== null && (
          <>
            <p className="dk-trust-lead">{lead}</p>
            <ul className="dk-trust-list">
              {p.processes?.map((pr, i) => (
                <li key={`p${i}`}>
                  <span className="dk-mono selectable">Run {escapeHidden(pr.command)}</span>
                  <span className="dk-trust-sub">{escapeHidden(pr.name)} {how(pr)}{pr.overridden && " (Quenlo's own wins for now)"}</span>
                </li>
              ))}
              {p.services?.map((s, i) => {
                const ready = p.readiness?.[i];
                const verb = ready === "on" ? "Use" : ready === "off" ? "Start" : "Install and start";
                return <li key={`s${i}`} className="selectable">{verb} {escapeHidden(s)}</li>;
              })}
              {p.env && p.env.length > 0 && (
                <li>
                  Set environment variables for the site's server, processes and terminals:
                  <ul className="dk-trust-env">
                    {p.env.map((v, i) => (
                      <li key={i} className={`dk-mono selectable${v.overridden ? " overridden" : ""}`}>{escapeHidden(v.name)}={escapeHidden(v.value)}</li>
                    ))}
                  </ul>
                </li>
              )}
              {p.hooks && <li>Run this repository's Git hooks when you commit from Quenlo</li>}
            </ul>
          </>
        )}
        {p.replaces && p.replaces.length > 0 && (
          <>
            <p className="dk-trust-lead">And replaces your settings in Quenlo:</p>
            <ul className="dk-trust-list">{p.replaces.map((s, i) => <li key={i} className="selectable">{escapeHidden(s)}</li>)}</ul>
          </>
        )}
        {p.unreadable?.map((s, i) => <p key={i} className="dk-note selectable">{escapeHidden(s)}</p>)}
        {p.changedWhileOpen && <p className="dk-note dk-warn">{file} changed while this was open. Look at it again.</p>}
        {error && <p className="dk-note dk-error selectable" role="alert">{error}</p>}
        <div className="dk-dialog-foot">
          {foot && <p className="dk-dialog-footnote">{foot}</p>}
          {p.secondary && <Button variant="quiet" disabled={busy} onClick={p.secondary.run}>{p.secondary.label}</Button>}
          <button ref={cancel} type="button" className="dk-btn dk-btn-secondary dk-tone-default dk-btn-medium" disabled={busy} onClick={close}>Cancel</button>
          {(p.confirm || p.changedWhileOpen) && (
            <Button variant="primary" disabled={busy} onClick={primary}>{p.changedWhileOpen ? "Look again" : p.confirmLabel ?? "Trust and apply"}</Button>
          )}
        </div>
    </Dialog>
  );
}
