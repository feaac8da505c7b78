// The tray's popover: an update, meeting notes, dictation and a Rova call on top while each has
// something to say, the pills that start them, then the sites worth a glance, the services and
// the ways into the main window. It keeps nothing beyond a few moments.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { ago } from "../../client/format";
import { useClient, useLoaded, useWyvel } from "../../client/react";
import type { Site } from "../../client/state";
import { Button } from "../../controls/Button";
import { CopyButton } from "../../controls/CopyButton";
import { Lamp } from "../../controls/Lamp";
import type { LampTone } from "../../controls/lampTone";
import { Avatar } from "../../controls/Marks";
import { Menu, type MenuItem } from "../../controls/Menu";
import { siteLamp } from "../../controls/sites";
import { isWindows, platform, quitLabel } from "../../platform";
import { LAMPS, useNotifications } from "../../shell/Bell";
import { UpdateButton } from "../../shell/UpdateButton";
import { useRestartNote, useUpdateStatus } from "../../shell/updates";
import { appsList, chosenNames, notesClock } from "../meetings/meetingFormat";
import { attempt, permissionsSeen, useLiveSince, useNow, usePair } from "../pair/pairMemory";
import { callGoing, clock, firstName, hostShares, MAX_PEOPLE, personOf, sharingMine, type PairView } from "../pair/pairView";
import { keyName, type Shortcut } from "../voice/shortcut";
import "./tray.css";

const WIDTH = 380;

export function TrayPopover() {
  const client = useClient();
  const box = useRef<HTMLDivElement>(null);
  const last = useRef(0);
  // Sized from the content, not the popover, which can never be taller than its window.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el || client.kind !== "app") return;
    const send = () => {
      const cap = Math.max(320, Math.min(720, window.screen.availHeight - 48));
      // The stage's padding and the card's border sit around the content too.
      const card = el.parentElement;
      const border = card ? card.offsetHeight - card.clientHeight : 0;
      const height = Math.min(cap, Math.ceil(el.getBoundingClientRect().height) + 16 + border);
      if (height === last.current) return;
      last.current = height;
      void client.setWindowSize(WIDTH, height);
    };
    send();
    const watch = new ResizeObserver(send);
    watch.observe(el);
    return () => watch.disconnect();
  }, [client]);
  return (
    <div className="dk-tray-stage">
      <div className="dk-tray" role="dialog" aria-label="Quenlo">
        <div ref={box} className="dk-tray-content">
          <UpdateRow />
          <MeetingsNow />
          <DictationNow />
          <PairRow />
          <div className="dk-tray-pills" role="group" aria-label="Start">
            <DictationPill /><NotesPill /><span className="dk-tray-spacer" /><PairPill />
          </div>
          <Sites />
          <Services />
          <LatestNotification />
          <div className="dk-tray-foot">
            <Button size="small" onClick={() => void client.openMain("home").catch(() => {})}>Open Quenlo</Button>
            <Button size="small" variant="quiet" onClick={() => void client.quit().catch(() => {})}>{quitLabel}</Button>
          </div>
        </div>
      </div>
    </div>
  );
}

function Row({ tone, title, time, detail, alert, children }: { tone: LampTone; title: string; time?: string; detail?: string; alert?: boolean; children?: React.ReactNode }) {
  return (
    <section className="dk-tray-row" role={alert ? "alert" : undefined}>
      <div className="dk-tray-row-head"><Lamp tone={tone} /><strong>{title}</strong>{time && <span className="dk-mono dk-muted">{time}</span>}</div>
      {detail && <p className="dk-muted">{detail}</p>}
      {children && <div className="dk-tray-buttons">{children}</div>}
    </section>
  );
}

function UpdateRow() {
  const status = useUpdateStatus();
  const note = useRestartNote();
  if (!status?.available) return null;
  return <Row tone="running" title={`Quenlo ${status.available} is ready`} detail={note}><UpdateButton variant="primary" warned /></Row>;
}

interface MeetingsView { on?: boolean; error?: string; call?: { question?: string; asking?: boolean; ignored?: boolean }; recording?: { id: string; title?: string; sinceMs?: number; finishing?: boolean; farSide?: boolean }; ready?: { id: string; title?: string; minutes?: number } }
const capital = (s: string) => (s ? s[0].toUpperCase() + s.slice(1) : s);

function MeetingsNow() {
  const client = useClient();
  const m = useWyvel((s) => s.meetings) as MeetingsView;
  const on = useWyvel((s) => s.aiSettings.meetings);
  const now = useNow();
  const notes = (action: string) => () => void client.meetingNotes(action).catch(() => {});
  if (m.recording) {
    const r = m.recording;
    const title = capital(r.title ?? "call");
    return (
      <Row tone={r.finishing ? "starting" : "running"} title={r.finishing ? "Finishing notes" : "Taking notes"} time={r.finishing ? undefined : notesClock(now - (r.sinceMs ?? now))}
        detail={r.finishing ? `${title}. Finishing the transcript.` : r.farSide === false ? `${title}. Quenlo can't hear the others.` : title}>
        {!r.finishing && <Button size="small" onClick={notes("stopNotes")}>Stop notes</Button>}
      </Row>
    );
  }
  if (m.call && (m.call.asking || m.call.ignored))
    return (
      <Row tone="starting" title={m.call.question ?? "Take notes on this call?"} detail="Let everyone know you're taking notes.">
        <Button size="small" variant="primary" onClick={notes("takeNotes")}>Take notes</Button>
        {m.call.asking && <Button size="small" variant="quiet" icon="close" label="Not this time" onClick={notes("notThisTime")} />}
      </Row>
    );
  if (m.ready)
    return (
      <Row tone="running" title="Notes ready" detail={`${m.ready.title ?? "Call"}, ${m.ready.minutes ?? 0} min`}>
        <Button size="small" onClick={async () => { await client.openMain(`meetings?id=${encodeURIComponent(m.ready!.id)}`).catch(() => {}); notes("dismissReady")(); }}>Open notes</Button>
        <Button size="small" variant="quiet" icon="close" label="Dismiss: Notes ready" onClick={notes("dismissReady")} />
      </Row>
    );
  if (on && m.error) return <Row tone="failed" title="Meeting notes" detail={m.error} alert />;
  return null;
}

function NotesPill() {
  const client = useClient();
  const m = useWyvel((s) => s.meetings) as MeetingsView;
  const ai = useWyvel((s) => s.aiSettings);
  if (!ai.meetings || m.recording || m.call) return null;
  return <Button size="small" icon="notes" title={`Quenlo also asks when a call starts in ${appsList(chosenNames(ai.meetingApps ?? []))}`}
    onClick={() => void client.meetingNotes("takeNotes").catch(() => {})}>Take notes</Button>;
}

interface VoiceView { connected?: boolean; phase?: string; sinceMs?: number; error?: string; recent?: { text: string; app?: string; atMs?: number }[] }

function DictationNow() {
  const client = useClient();
  const v = useWyvel((s) => s.voice) as VoiceView;
  const ai = useWyvel((s) => s.aiSettings);
  const now = useNow();
  if (!ai.dictation) return null;
  const name = keyName(ai.shortcut as Shortcut);
  if (v.phase === "listening") {
    const detail = isWindows ? `Press ${keyName({ key: "ctrlWin", mode: "hold" })}+Space to stop` : (ai.shortcut as Shortcut).mode === "hold" ? `Let go of ${name} to stop` : `Tap ${name} to stop`;
    return <Row tone="running" title="Listening" time={clock(now - (v.sinceMs ?? now))} detail={detail}><Button size="small" onClick={() => void client.dictate("stop").catch(() => {})}>Stop dictation</Button></Row>;
  }
  if (v.error) return <Row tone="failed" title="Dictation" detail={v.error} alert />;
  return null;
}

function DictationPill() {
  const client = useClient();
  const v = useWyvel((s) => s.voice) as VoiceView;
  const ai = useWyvel((s) => s.aiSettings);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [flash, setFlash] = useState<string | null>(null);
  useEffect(() => {
    if (!flash) return;
    const t = setTimeout(() => setFlash(null), 1600);
    return () => clearTimeout(t);
  }, [flash]);
  if (!ai.dictation)
    return <Button size="small" icon="mic" title="Speak, and the text lands where your cursor is" onClick={() => void client.openMain("dictation-setup").catch(() => {})}>Set up dictation</Button>;
  const shortcut = ai.shortcut as Shortcut;
  const name = keyName(shortcut);
  const hint = isWindows ? `Or hold ${keyName({ key: "ctrlWin", mode: "hold" })} anywhere` : shortcut.mode === "hold" ? `Or hold ${name} anywhere` : `Or double-tap ${name} anywhere`;
  const last = v.recent?.[0];
  const items = (): MenuItem[] => {
    if (!last) return [];
    const when = last.atMs === undefined ? "" : ` ${spokenAgo(last.atMs)}`;
    return [
      { kind: "group", label: `Last dictation${last.app ? `, pasted into ${last.app}` : ""}${when}` },
      { kind: "group", label: last.text },
      { label: "Paste last dictation", run: async () => { await client.hideTray().catch(() => {}); if (await attempt(() => client.voiceLast(0, true))) setFlash("Pasted"); } },
      { label: "Copy last dictation", run: async () => { if (await attempt(() => client.voiceLast(0, false))) setFlash("Copied"); } },
    ];
  };
  return (
    <>
      <Button size="small" icon="mic" title={hint} disabled={!v.connected || v.phase === "listening"} onClick={() => void client.dictate("start").catch(() => {})}>Dictate</Button>
      {last && <Button size="small" variant="quiet" icon={flash ? "check" : "history"} label={flash ?? "Last dictation"}
        onClick={(e) => { const r = e.currentTarget.getBoundingClientRect(); setMenu({ x: r.left, y: r.bottom + 4 }); }} />}
      <span className="sr-only" aria-live="polite">{flash ?? ""}</span>
      {menu && <Menu items={items()} at={menu} label="Last dictation" onClose={() => setMenu(null)} />}
    </>
  );
}

function spokenAgo(at: number, now = Date.now()): string {
  const m = Math.floor((now - at) / 60_000);
  if (m < 1) return "just now";
  if (m < 60) return `${m} min ago`;
  const h = Math.floor(m / 60);
  return h === 1 ? "an hour ago" : `${h} hours ago`;
}

// Lamp, title and detail of a call that is going.
export function describeCall(p: PairView): { tone: LampTone; title: string; detail: string; clocked: boolean } {
  if (p.role === "host" && p.state !== "live") return { tone: "starting", title: "Pairing", detail: "Starting the call…", clocked: false };
  if (p.role === "host" && !p.people.length) return { tone: "running", title: "Pairing", detail: "Waiting for someone to join", clocked: false };
  if (p.role === "guest" && p.state === "waiting") return { tone: "starting", title: "Waiting to join", detail: "The host lets you in", clocked: false };
  if (p.role === "guest" && p.state !== "in") return { tone: "starting", title: "Joining a call", detail: "Reaching the host…", clocked: false };
  const names = p.people.filter((x) => x.id !== 0).map((x) => firstName(x.name));
  const joined = names.length <= 1 ? names.join("") : `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
  const host = personOf(p, 0);
  const title = p.role === "host" ? (names.length ? `Pairing with ${joined}` : "Pairing") : host ? `In ${firstName(host.name)}'s call` : "In a call";
  const turn = typeof p.sharer === "number" ? p.sharer : undefined;
  const who = turn !== undefined ? turn : p.role === "host" ? (sharingMine(p) ? 0 : undefined) : hostShares(p) || p.hostSharing ? 0 : undefined;
  if (who === undefined) return { tone: "running", title, detail: "Voice only", clocked: true };
  if (who === p.you) return { tone: "shared", title, detail: "Sharing your screen", clocked: true };
  const sharer = personOf(p, who);
  return { tone: "shared", title, detail: `${sharer ? firstName(sharer.name) : "Someone"} is sharing a screen`, clocked: true };
}

function PairRow() {
  const client = useClient();
  const p = usePair();
  const pairOn = useWyvel((s) => s.features.pair);
  const since = useLiveSince(p);
  const now = useNow();
  const [copied, setCopied] = useState<string | null>(null);
  const seen = useRef(new Map<string, number>());
  const start = useStart();
  if (!p) return null;
  if (p.role === "host" && p.state === "failed") {
    if (!pairOn) return null;
    return (
      <Row tone="failed" title="Pairing stopped" detail={p.message ?? "The call couldn't start. Start again; if it keeps failing, restart Quenlo."} alert>
        <Button size="small" variant="primary" onClick={() => void start(false)}>Start again</Button>
        <Button size="small" onClick={() => void attempt(() => client.pairEnd())}>Close</Button>
      </Row>
    );
  }
  if (!callGoing(p)) return null;
  const d = describeCall(p);
  const full = p.people.length >= MAX_PEOPLE - 1;
  const copy = async () => {
    if (!p.invite) return;
    try {
      await navigator.clipboard.writeText(p.invite);
      setCopied(p.invite);
      client.reportNotice("Invite copied to the clipboard");
    } catch {
      client.reportError("Couldn't copy to the clipboard. Select the text and copy it yourself.");
    }
  };
  for (const k of p.waiting) { const key = `${p.call ?? ""}:${k.id}`; if (!seen.current.has(key)) seen.current.set(key, Date.now()); }
  return (
    <section className="dk-tray-row">
      <div className="dk-tray-row-head">
        <Lamp tone={d.tone} /><strong>{d.title}</strong>
        {d.clocked && since !== undefined && <span className="dk-mono dk-muted">{clock(now - since)}</span>}
      </div>
      <p className="dk-muted">{d.detail}</p>
      {p.role === "host" && !p.people.length && (
        <div className="dk-tray-invite">
          <span className="dk-mono">{p.state === "live" && p.invite ? p.invite.replace(/^https:\/\//, "") : "Getting the invite ready…"}</span>
          <Button size="small" icon="copy" variant={p.invite && copied !== p.invite && !p.waiting.length ? "primary" : "secondary"} disabled={!p.invite} onClick={() => void copy()}>Copy invite</Button>
        </div>
      )}
      {p.role === "host" && p.waiting.map((k, i) => {
        const firstSeen = seen.current.get(`${p.call ?? ""}:${k.id}`) ?? now;
        const when = ago(firstSeen, now);
        return (
          <div key={k.id} className="dk-tray-knock">
            <Avatar name={k.name} size="tiny" />
            <div><strong>{k.name}</strong> {when === "now" ? "asked to join just now" : `asked to join ${when} ago`}
              <p className="dk-muted">{full ? "The call is full. Let them in when someone leaves." : "Names aren't checked. Make sure it's the person you invited."}</p></div>
            <Button size="small" variant={i === 0 && !full ? "primary" : "secondary"} disabled={full} onClick={() => void attempt(() => client.pairAdmit(String(k.id)))}><span>Let<span className="sr-only"> {k.name}</span> in</span></Button>
            <Button size="small" onClick={() => void attempt(() => client.pairTurnAway(String(k.id)))}><span>Turn<span className="sr-only"> {k.name}</span> away</span></Button>
          </div>
        );
      })}
      <div className="dk-tray-buttons">
        <Button size="small" onClick={() => void client.openMain("pair").catch(() => {})}>Open Rova</Button>
        <Button size="small" tone="danger" onClick={() => void attempt(() => client.pairEnd())}>{p.role === "host" ? "End call" : "Leave"}</Button>
      </div>
    </section>
  );
}

// Starting from the tray: the first call goes through the Rova screen; a finished record is closed first.
function useStart(): (share: boolean) => Promise<void> {
  const client = useClient();
  return async (share) => {
    if (!permissionsSeen()) return void client.openMain("pair").catch(() => {});
    if (client.getState().pair && !(await attempt(() => client.pairEnd()))) return;
    if ((await attempt(() => client.pairStart(share))) && share && platform === "windows") void client.openMain("pair").catch(() => {});
  };
}

function PairPill() {
  const client = useClient();
  const p = usePair();
  const pairOn = useWyvel((s) => s.features.pair);
  const start = useStart();
  const [busy, setBusy] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const going = p && !(p.state === "ended" || (p.role === "guest" && p.state === "failed"));
  if (!pairOn || going) return null;
  const run = (share: boolean) => async () => { setBusy(true); await start(share); setBusy(false); };
  return (
    <>
      <Button size="small" icon="pair" disabled={busy} onClick={(e) => { const r = e.currentTarget.getBoundingClientRect(); setMenu({ x: r.left, y: r.bottom + 4 }); }}>Rova</Button>
      {menu && <Menu label="Rova" at={menu} onClose={() => setMenu(null)} items={[
        { label: "Start a call", run: run(false) },
        { label: "Start and share a screen", run: run(true) },
        { label: "Join someone's call", run: () => void client.openMain("pair").catch(() => {}) },
      ]} />}
    </>
  );
}

function LatestNotification() {
  const client = useClient();
  const { items } = useNotifications();
  if (!items.length) return null;
  const latest = items.reduce((a, b) => (b.atMs > a.atMs ? b : a));
  const unread = items.filter((n) => !n.read).length;
  const tone = LAMPS[latest.lamp] ?? "stopped";
  const when = ago(latest.atMs);
  return (
    <div className="dk-tray-note">
      <button type="button" className="dk-tray-service" onClick={() => void client.openMain("home?notifications=open").catch(() => {})}
        aria-label={`${unread ? `${unread} unread notifications` : "Notifications"}. Latest: ${latest.text}. Show all`}>
        <Lamp tone={tone} size={tone === "warn" ? 6 : 8} announce={false} />
        <span className="dk-tray-note-text">{latest.text}</span>
      </button>
      <span className="dk-muted" aria-hidden="true">{unread ? `${unread} new` : when === "now" ? "just now" : when}</span>
    </div>
  );
}

const ACTIVE_KINDS = ["python", "command"];
const active = (s: Site) => s.share !== undefined || s.state === "failed" || s.state === "starting" ||
  (ACTIVE_KINDS.includes(String(s.kind ?? "")) && s.state === "running") || (s.processes ?? []).some((p) => p.state !== undefined && p.state !== "stopped");

function Sites() {
  const client = useClient();
  const loaded = useLoaded();
  const sites = useWyvel((s) => s.sites);
  const pinned = useWyvel((s) => s.preferences.pinnedSites);
  const [search, setSearch] = useState("");
  const q = search.trim().toLowerCase();
  const shown = q ? sites.filter((s) => s.domain.toLowerCase().includes(q)).slice(0, 8)
    : [...sites.filter((s) => pinned.includes(s.id)), ...sites.filter((s) => !pinned.includes(s.id) && active(s))];
  return (
    <section className="dk-tray-sites">
      <div className="dk-tray-row-head"><Lamp tone={sites.length ? "running" : "stopped"} /><strong>{sites.length} {sites.length === 1 ? "site" : "sites"} at .test</strong><PhpChoice /></div>
      <input className="dk-field" type="search" aria-label="Find a site" placeholder="Find a site" value={search} onChange={(e) => setSearch(e.target.value)} />
      {!loaded ? <p className="dk-muted">Waiting for Quenlo…</p> : (
        <>
          <h3 className="dk-tray-label">{q ? "Matching sites" : "Favorites, then active sites"}</h3>
          {!shown.length && <p className="dk-muted">{q ? `No site matches “${search.trim()}”.` : "Nothing is shared or running a server right now. Every site still answers at its .test address."}</p>}
          <ul className="dk-tray-list">
            {shown.map((s) => (
              <li key={s.id} className="dk-tray-site">
                <Lamp tone={s.share?.state === "live" ? "shared" : siteLamp(s)} />
                <span className="dk-mono">{s.domain}</span>
                {pinned.includes(s.id) && <span role="img" aria-label="Favorite" className="dk-tray-star">★</span>}
                <Button size="small" variant="quiet" icon="open" label={`Open ${s.domain}`} disabled={!s.url} onClick={() => s.url && void client.openUrl(s.url)} />
                {s.share ? <Button size="small" variant="quiet" icon="stopShare" label={`Stop sharing ${s.domain}`} onClick={() => void attempt(() => client.stopSharing(s.id))} />
                  : <Button size="small" variant="quiet" icon="share" label={`Share ${s.domain}`} disabled={s.state !== "running"} onClick={() => void attempt(() => client.shareSite(s.id))} />}
                {s.share && (
                  <div className="dk-tray-share-line">
                    {s.share.state === "live" && s.share.url ? (
                      <><span className="dk-mono selectable">{s.share.url.replace(/^https:\/\//, "")}</span><CopyButton text={s.share.url} icon="copy" words="" label={`Copy the address of ${s.domain}`} /></>
                    ) : <span className="dk-muted">Connecting to Cloudflare…</span>}
                  </div>
                )}
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}

// The default PHP among installed, released versions; previews never become the default here.
function PhpChoice() {
  const client = useClient();
  const current = useWyvel((s) => s.phpDefault);
  const runtimes = useWyvel((s) => s.runtimes) as { name?: string; version?: string; installed?: boolean; preview?: boolean }[];
  const versions = runtimes.filter((r) => r.name === "PHP" && r.installed && !r.preview && r.version).map((r) => r.version as string);
  if (!versions.length) return null;
  return (
    <label className="dk-tray-php">PHP
      <select className="dk-field" aria-label="Default PHP version" value={current} onChange={(e) => void attempt(() => client.setPhpDefault(e.target.value))}>
        {!versions.includes(current) && <option value={current}>{current}</option>}
        {versions.map((v) => <option key={v} value={v}>{v}</option>)}
      </select>
    </label>
  );
}

function Services() {
  const client = useClient();
  const services = useWyvel((s) => s.services) as { id: string; label?: string; name?: string; state?: string; autostart?: boolean }[];
  const on = services.filter((s) => s.autostart || (s.state && s.state !== "stopped"));
  return (
    <section className="dk-tray-services">
      <h3 className="dk-tray-label">Services</h3>
      {!on.length ? <p className="dk-muted">None turned on</p> : on.map((s) => {
        const running = s.state === "running";
        const name = s.label ?? s.name ?? s.id;
        return (
          <button key={s.id} type="button" className="dk-tray-service" aria-label={`${name} ${s.state ?? "stopped"}. Turn ${running ? "off" : "on"}`}
            onClick={() => void attempt(() => client.setServiceRunning(s.id, !running))}>
            <Lamp tone={(s.state as LampTone) ?? "stopped"} announce={false} />{name}
          </button>
        );
      })}
    </section>
  );
}
