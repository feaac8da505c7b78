// The list of screens and windows to share, where the system has no picker of its own to bring back.
import { useEffect, useState } from "react";
import { useClient } from "../../client/react";
import { Button } from "../../controls/Button";
import { Dialog, DialogTitle } from "../../controls/Dialog";
import { Tabs, pillTab } from "../../controls/Tabs";
import { Waiting } from "../../controls/Waiting";
import { platform } from "../../platform";
import { attempt } from "./pairMemory";

export interface PairSource { kind: "screen" | "window"; id: number; title: string; app?: string; hidden: boolean }
type Kind = PairSource["kind"];

export function PickScreenDialog({ onClose }: { onClose: () => void }) {
  const client = useClient();
  const [sources, setSources] = useState<PairSource[] | undefined>();
  const [tab, setTab] = useState<Kind>("screen");
  const [picked, setPicked] = useState<PairSource | undefined>();
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    client.pairSources().then((s) => live && setSources(Array.isArray(s) ? (s as PairSource[]) : []), () => live && setSources([]));
    return () => { live = false; };
  }, [client]);
  const shown = (sources ?? []).filter((s) => s.kind === tab);
  const share = async () => {
    if (!picked) return;
    setBusy(true);
    if (await attempt(() => client.pairUseSource(picked))) onClose();
    setBusy(false);
  };
  return (
    <Dialog onClose={onClose} className="dk-pick-screen">
      <DialogTitle className="dk-title-sm">Share a screen or a window</DialogTitle>
      <p className="dk-muted">Everyone in the call sees what you pick. You can change it at any time.</p>
      {!sources ? <Waiting words="Listing your screens and windows…" /> : <>
        <Tabs label="What to share" value={tab} onChange={setTab} tabClassName={pillTab} className="dk-pills"
          tabs={[{ value: "screen", label: "Screens" }, { value: "window", label: "Windows" }]} />
        {shown.length === 0 ? <p className="dk-muted">{tab === "screen" ? "No screens to share." : "No windows to share."}</p> : (
          <ul className="dk-pick-list" aria-label={tab === "screen" ? "Screens" : "Windows"}>
            {shown.map((s) => {
              const on = picked?.kind === s.kind && picked.id === s.id;
              return (
                <li key={`${s.kind}:${s.id}`}>
                  <button type="button" aria-pressed={on} className={on ? "dk-pick-source on" : "dk-pick-source"} disabled={s.hidden} onClick={() => setPicked(s)}>
                    <span className="dk-strong">{s.title}</span>
                    <span className="dk-muted">{s.hidden ? "Hidden in Settings › Rova" : s.app}</span>
                  </button>
                </li>
              );
            })}
          </ul>
        )}
        {tab === "window" && platform === "windows" && <p className="dk-muted">A window you share gets a thin border from Windows, so you can tell it's visible. Whoever has control can still only use that window.</p>}
      </>}
      <div className="dk-dialog-foot">
        <Button onClick={onClose}>Cancel</Button>
        <Button variant="primary" disabled={!picked || busy} onClick={() => void share()}>Share</Button>
      </div>
    </Dialog>
  );
}
