// Where a call is started, joined and run: the ready view with no call, the host's view, the
// guest's view, and the invites that open the app.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { useClient, useLoaded, useWyvel } from "../../client/react";
import { Button } from "../../controls/Button";
import { Dialog, DialogTitle } from "../../controls/Dialog";
import { Lamp } from "../../controls/Lamp";
import { Avatar } from "../../controls/Marks";
import { Select } from "../../controls/Combobox";
import { Xterm, type XtermHandle } from "../../controls/Xterm";
import { base64ToBytes, textToBase64 } from "../../client/base64";
import { createOrderedSender, createSeqGate } from "../../shell/ordered";
import { Switch } from "../../controls/Toggles";
import { Waiting } from "../../controls/Waiting";
import { platform } from "../../platform";
import { goMain } from "../../placeHooks";
import { ScreenFrame } from "../ScreenFrame";
import { PermissionsChecklist } from "./PermissionsChecklist";
import { PickScreenDialog } from "./PickScreenDialog";
import { attempt, markAsked, markPermissionsSeen, permissionsSeen, useAsked, useLiveSince, useNow, usePair, sessionKey } from "./pairMemory";
import {
  appName, clock, connected, connectionNote, failMessage, firstName, forPlatform, hostFirst, hostShares, NOT_AN_INVITE, orList, parseInvite,
  personOf, personStatus, seatsLeft, sharingMine, MAX_PEOPLE, type Invite, type PairPerson, type PairView,
} from "./pairView";
import "./pair.css";

export const NOT_INVITE_LINK = "Quenlo didn't open this link: it isn't a pairing invite. Quenlo only joins invite links, and always asks you first.";
export const IN_A_CALL = "You're in a Rova call already. Leave it, then open the invite again.";
const SAMPLE_INVITE = "https://calm-river-fox.trycloudflare.com/#…";

export function PairScreen() {
  const loaded = useLoaded();
  const p = usePair();
  const [joining, setJoining] = useInviteLinks(p);
  const body = !loaded ? <Waiting words="Waiting for Quenlo…" /> : !p ? <ReadyView onInvite={setJoining} /> : p.role === "host" ? <HostView p={p} /> : <GuestView p={p} />;
  return (
    <ScreenFrame name="pair" title="Rova" actions={p && loaded ? <CallActions p={p} /> : undefined}>
      {body}
      {joining && <JoinDialog invite={joining} close={() => setJoining(null)} />}
    </ScreenFrame>
  );
}

// The invite that came before the screen opened, then each later one; each offered once.
function useInviteLinks(p: PairView | undefined): [Invite | null, (i: Invite | null) => void] {
  const client = useClient();
  const [joining, setJoining] = useState<Invite | null>(null);
  const inCall = useRef(!!p);
  inCall.current = !!p;
  useEffect(() => {
    let gone = false;
    const take = (text: string | null | undefined) => {
      if (gone || typeof text !== "string") return;
      const invite = parseInvite(text);
      if (!invite) client.reportError(NOT_INVITE_LINK);
      else if (inCall.current) client.reportError(IN_A_CALL);
      else setJoining(invite);
    };
    const stop = client.onPairInvite(take);
    void client.takePairInvite().then((t) => take(t as string | null));
    return () => {
      gone = true;
      stop();
    };
  }, [client]);
  return [joining, setJoining];
}

function ReadyView({ onInvite }: { onInvite: (i: Invite) => void }) {
  const client = useClient();
  const [busy, setBusy] = useState(false);
  const [link, setLink] = useState("");
  const [problem, setProblem] = useState<string | null>(null);
  const start = async (share: boolean) => {
    setBusy(true);
    if (await attempt(() => client.pairStart(share))) markPermissionsSeen();
    setBusy(false);
  };
  const join = (e: FormEvent) => {
    e.preventDefault();
    const invite = parseInvite(link);
    if (!invite) return setProblem(NOT_AN_INVITE);
    setLink("");
    onInvite(invite);
  };
  return (
    <div className="dk-pair-ready">
      <section className="dk-pair-hero">
        <h2 className="dk-title-sm">Work on your code together</h2>
        <p>Talk and share your screen with up to three people. When you say so, one of them can use your mouse and keyboard.</p>
        <p className="dk-pair-quiet">Everyone needs Quenlo. Your screen and voice go straight between your computers, encrypted. Quenlo runs no server and keeps no copy.</p>
        <div className="dk-pair-buttons">
          <Button variant="primary" icon="mic" disabled={busy} onClick={() => void start(false)}>Start with voice</Button>
          <Button icon="screen" disabled={busy} onClick={() => void start(true)}>Start and share a screen</Button>
        </div>
        <p className="dk-pair-quiet">You can share your screen any time during the call.</p>
      </section>
      <section className="dk-pair-card">
        <h3 className="dk-title-xs">Join someone's call</h3>
        <form className="dk-pair-join" onSubmit={join}>
          <input className="dk-field" aria-label="Invite link" placeholder={SAMPLE_INVITE} value={link}
            onChange={(e) => (setLink(e.target.value), setProblem(null))} aria-invalid={!!problem} />
          <Button submit disabled={!link.trim()}>Join</Button>
        </form>
        {problem ? <p role="alert" className="dk-pair-problem">{problem}</p> : <p className="dk-pair-quiet">Paste the invite link they sent you. Opening the link does the same.</p>}
      </section>
      <PermissionsChecklist expanded={!permissionsSeen()} />
    </div>
  );
}

function JoinDialog({ invite, close }: { invite: Invite; close: () => void }) {
  const client = useClient();
  const settings = useWyvel((s) => s.pairSettings) as Record<string, unknown>;
  const saved = typeof settings.name === "string" ? settings.name.trim() : "";
  const [name, setName] = useState(saved || (typeof settings.defaultName === "string" ? settings.defaultName : ""));
  const micStart = !settings.startMuted;
  const [mic, setMic] = useState(micStart);
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const ask = async (e?: FormEvent) => {
    e?.preventDefault();
    if (busy) return;
    const trimmed = name.trim();
    if (!trimmed) return setProblem("Type your name, so the host knows who's asking.");
    setBusy(true);
    const patch: Record<string, unknown> = {};
    if (trimmed !== saved) patch.name = trimmed;
    if (mic !== micStart) patch.startMuted = !mic;
    const ok = (!Object.keys(patch).length || (await attempt(() => client.pairSettings(patch)))) && (await attempt(() => client.pairJoin(invite.link)));
    setBusy(false);
    if (ok) close();
  };
  return (
    <Dialog onClose={close}>
      <DialogTitle className="dk-title-sm">Join this Rova call?</DialogTitle>
      <p className="dk-dialog-reason">From an invite at {invite.host}</p>
      <form className="dk-pair-join-form" onSubmit={ask}>
        <label className="dk-pair-label">Your name
          <input className="dk-field" value={name} autoFocus onChange={(e) => (setName(e.target.value), setProblem(null))} />
        </label>
        {problem && <p role="alert" className="dk-pair-problem">{problem}</p>}
        <Switch checked={mic} label="Join with my microphone on" onChange={setMic} />
        <div className="dk-dialog-foot">
          <p className="dk-dialog-footnote">The host sees your name and lets you in. You'll see their screen; yours isn't shared. Only join invites from people you know.</p>
          <Button onClick={close}>Cancel</Button>
          <Button variant="primary" submit disabled={busy}>Ask to join</Button>
        </div>
      </form>
    </Dialog>
  );
}

function useClockText(p: PairView): string | undefined {
  const since = useLiveSince(p);
  const now = useNow();
  return since === undefined ? undefined : clock(now - since);
}

// The header's controls: clock, share, mute and End or Leave.
function CallActions({ p }: { p: PairView }) {
  const client = useClient();
  const time = useClockText(p);
  const asked = useAsked(p);
  const mute = <Button icon={p.muted ? "micOff" : "mic"} aria-pressed={!!p.muted} onClick={() => void attempt(() => client.pairMute(!p.muted))}>{p.muted ? "Unmute" : "Mute"}</Button>;
  if (p.role === "host") {
    if (p.state === "failed") return null;
    const share = typeof p.sharer === "number"
      ? <Button icon="screen" onClick={() => void attempt(() => client.pairShareBack())}>Share my screen</Button>
      : hostShares(p)
        ? <Button icon="screenOff" onClick={async () => (await attempt(() => client.pairShare(false))) && client.reportNotice("Sharing stopped")}>Stop sharing</Button>
        : <Button icon="screen" onClick={() => void attempt(() => client.pairShare(true))}>Share my screen</Button>;
    return (
      <div className="dk-pair-head">
        <span className="dk-pair-clock">{time === undefined ? "Starting…" : `Live for ${time}`}</span>
        {share}{mute}
        <Button tone="danger" onClick={async () => (await attempt(() => client.pairEnd())) && client.reportNotice("Call ended. The invite no longer works.")}>End call</Button>
      </div>
    );
  }
  if (p.state !== "in") return null;
  const mine = p.sharer === p.you;
  return (
    <div className="dk-pair-head">
      {time !== undefined && <span className="dk-pair-clock">{time}</span>}
      {mute}
      {mine ? <Button variant="primary" icon="screenOff" onClick={() => void attempt(() => client.pairStopSharing())}>Stop sharing</Button>
        : !p.askedShare && <Button icon="screen" onClick={() => void attempt(() => client.pairAskShare(true))}>Share my screen</Button>}
      {p.control !== p.you && typeof p.sharer !== "number" && (
        <Button variant="primary" disabled={asked} onClick={async () => (await attempt(() => client.pairAskControl())) && markAsked(sessionKey(p))}>Ask for control</Button>
      )}
      <Button tone="danger" onClick={() => void attempt(() => client.pairEnd())}>Leave</Button>
    </div>
  );
}

function HostView({ p }: { p: PairView }) {
  const client = useClient();
  if (p.state === "failed")
    return (
      <section className="dk-pair-hero" role="alert">
        <h2 className="dk-title-sm">Pairing stopped</h2>
        <p>{p.message ?? "The call couldn't start. Start again; if it keeps failing, restart Quenlo."}</p>
        <div className="dk-pair-buttons">
          <Button variant="primary" onClick={async () => (await attempt(() => client.pairEnd())) && void attempt(() => client.pairStart(false))}>Start again</Button>
          <Button onClick={() => void attempt(() => client.pairEnd())}>Close</Button>
        </div>
      </section>
    );
  return (
    <div className="dk-pair-body">
      <div className="dk-pair-main">
        <InviteCard p={p} />
        <WaitingRoom p={p} />
        <section className="dk-pair-card" aria-labelledby="pair-people">
          <h3 id="pair-people" className="dk-title-xs">In this call <span className="dk-pair-count">{p.people.length + 1} of {MAX_PEOPLE}</span></h3>
          <OwnRow p={p} status={yourScreen(p)} />
          {p.people.map((x) => <HostPersonRow key={x.id} p={p} x={x} />)}
        </section>
        <SharedWithCall p={p} />
      </div>
      <HostSide p={p} />
    </div>
  );
}

function InviteCard({ p }: { p: PairView }) {
  const client = useClient();
  const copy = async (text: string) => {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch {
      return false;
    }
  };
  const replace = async () => {
    if (!(await attempt(() => client.pairReplaceInvite()))) return;
    const fresh = (client.getState().pair as { invite?: string } | undefined)?.invite;
    client.reportNotice(fresh && (await copy(fresh)) ? "New link copied. The old one stops working." : "New link ready. The old one stops working.");
  };
  return (
    <section className="dk-pair-card" aria-labelledby="pair-invite">
      <h3 id="pair-invite" className="dk-title-xs">Invite <span className="dk-pair-count">{seatsLeft(p)}</span></h3>
      {p.invite ? <p className="dk-pair-link selectable dk-mono" title={p.invite}>{p.invite.replace(/^https:\/\//, "")}</p> : <p className="dk-pair-quiet">Getting the invite ready…</p>}
      <div className="dk-pair-buttons">
        <Button variant="primary" icon="copy" disabled={!p.invite} onClick={async () => p.invite && !(await copy(p.invite)) && client.reportError("Couldn't copy to the clipboard. Select the text and copy it yourself.")}>Copy invite</Button>
      </div>
      <p className="dk-pair-quiet">Anyone with the link can ask to join, and you let each person in. It stops working when the call ends.
        {p.invite && <> <Button variant="quiet" tone="link" size="small" onClick={() => void replace()}>Replace link</Button> if it went to the wrong place.</>}</p>
    </section>
  );
}

function WaitingRoom({ p }: { p: PairView }) {
  const client = useClient();
  const full = p.people.length >= MAX_PEOPLE - 1;
  return (
    <section className="dk-pair-card" aria-labelledby="pair-waiting">
      <h3 id="pair-waiting" className="dk-title-xs">Waiting to join</h3>
      {!p.waiting.length && <p className="dk-pair-quiet">{p.people.length ? "No one is waiting." : "No one yet. Send the invite and they show up here."}</p>}
      {p.waiting.map((k) => (
        <div key={k.id} className="dk-pair-row raised">
          <Avatar name={k.name} size="small" />
          <div className="dk-pair-who"><strong>{k.name}</strong> asked to join
            <span className="dk-pair-status">{full ? "The call is full. Let them in when someone leaves." : "Names aren't checked. Make sure it's the person you invited."}</span></div>
          <Button variant="primary" size="small" disabled={full} onClick={() => void attempt(() => client.pairAdmit(String(k.id)))}><span>Let<span className="sr-only"> {k.name}</span> in</span></Button>
          <Button size="small" onClick={async () => (await attempt(() => client.pairTurnAway(String(k.id)))) && client.reportNotice(`${k.name} was turned away`)}><span>Turn<span className="sr-only"> {k.name}</span> away</span></Button>
        </div>
      ))}
    </section>
  );
}

function yourScreen(p: PairView): { tone?: "shared" | "starting"; text: string } {
  const turn = personOf(p, p.sharer);
  if (turn) return { text: `Watching ${firstName(turn.name)}'s screen` };
  if (p.sharing) return { tone: "shared", text: "Sharing your screen" };
  if (p.picking || (p.hostSharing && p.helper)) return { tone: "starting", text: "Choose a screen in the picker" };
  if (!p.helper) return { text: "Starting…" };
  if (p.noScreen) return { text: "No screen shared yet." };
  return { text: "Voice only. Your screen isn't shared." };
}

function OwnRow({ p, status }: { p: PairView; status: { tone?: "shared" | "starting"; text: string } }) {
  return (
    <div className="dk-pair-row">
      <Avatar name={p.name} size="small" on speaking={p.speaking} picture={p.avatar} />
      <div className="dk-pair-who"><strong>{p.name}</strong> <span className="dk-pair-tag">you</span>
        <span className="dk-pair-status">{status.tone && <Lamp tone={status.tone} />}{status.text}</span></div>
      {p.muted && <span className="dk-pair-badge">Muted</span>}
      {p.role === "host" && p.sharing && typeof p.sharer !== "number" && <ChangeScreen />}
    </div>
  );
}

// A Mac brings its own picker back (it offers windows too); elsewhere Quenlo lists what can be shared.
function ChangeScreen() {
  const client = useClient();
  const [listing, setListing] = useState(false);
  if (platform === "macos") return <Button size="small" onClick={() => void attempt(() => client.pairUseSource(null))}>Change screen</Button>;
  return <>
    <Button size="small" onClick={() => setListing(true)}>Change screen</Button>
    {listing && <PickScreenDialog onClose={() => setListing(false)} />}
  </>;
}

function HostPersonRow({ p, x }: { p: PairView; x: PairPerson }) {
  const client = useClient();
  const first = firstName(x.name);
  const status = personStatus(p, x);
  const asksShare = x.asksShare && p.sharer !== x.id && !x.browser;
  const asksControl = x.asksControl && p.control !== x.id;
  const tag = connected(x) ? (x.link === "direct" ? "Direct" : "Relayed") : null;
  return (
    <div className={`dk-pair-row${asksShare || asksControl ? " raised" : ""}`} data-person={x.id}>
      <Avatar name={x.name} size="small" on={connected(x)} speaking={x.speaking} picture={x.avatar} />
      <div className="dk-pair-who">
        <strong>{x.name}</strong>
        {x.muted && <span className="dk-pair-badge">Muted</span>}
        {x.browser && <span className="dk-pair-quiet"> in a browser, watches and talks</span>}
        {asksControl && <span className="dk-pair-ask">Asks for control</span>}
        {asksShare && <span className="dk-pair-ask">Asks to share their screen</span>}
        <span className="dk-pair-status"><Lamp tone={status.tone} />{status.text}{tag && <span className="dk-pair-tag">{tag}</span>}</span>
        {p.control === x.id && <span className="dk-pair-note">{first} has control. Move your mouse or touch a key to take it back.</span>}
        {x.link === "failed" && <span className="dk-pair-note">{failMessage(x, !!p.relay)}</span>}
        {x.away && <span className="dk-pair-note">Their screen and voice are still connected. If Quenlo can't reach them within 90 seconds, they leave the call.</span>}
      </div>
      <div className="dk-pair-buttons">
        {asksShare && connected(x) && !x.away && <Button size="small" onClick={() => void attempt(() => client.pairLetShare(String(x.id)))}>Let {first} share</Button>}
        {p.control === x.id ? <Button size="small" onClick={() => void attempt(() => client.pairTakeBack())}>Take back control</Button>
          : connected(x) && sharingMine(p) && !x.away && !x.browser && (
            <Button size="small" onClick={async () => (await attempt(() => client.pairGiveControl(String(x.id)))) && client.reportNotice(`${x.name} has control. Move your mouse or touch a key to take it back.`)}>Give control</Button>
          )}
        {x.link === "failed" && !p.relay && <Button size="small" onClick={() => goMain("/settings?section=sharing")}>Set up relay</Button>}
        <Button size="small" variant="quiet" icon="kick" label={`Remove ${x.name} from the call`}
          onClick={async () => (await attempt(() => client.pairRemove(String(x.id)))) && client.reportNotice(`Removed ${x.name} from the call`)} />
      </div>
    </div>
  );
}

interface RunningTerminal { id: string; site: string; title: string; running?: boolean }

// Live events first, then every site's terminals, so one that opens meanwhile is not missed.
function useRunningTerminals(): RunningTerminal[] {
  const client = useClient();
  const sites = useWyvel((s) => s.sites);
  const ids = sites.map((s) => s.id).join();
  const [list, setList] = useState<RunningTerminal[]>([]);
  useEffect(() => {
    let live = true;
    const stop = client.onEvent((e) => {
      if (e.type === "terminal") {
        const t = ((e as { terminal?: RunningTerminal }).terminal ?? e) as RunningTerminal;
        setList((l) => [...l.filter((x) => x.id !== t.id), t]);
      } else if (e.type === "terminalClosed" && typeof e.id === "string") setList((l) => l.filter((x) => x.id !== e.id));
    });
    Promise.all(ids.split(",").filter(Boolean).map((site) => client.terminals(site).catch(() => [])))
      .then((all) => live && setList((l) => {
        const read = all.flat().filter((t): t is RunningTerminal => !!t && typeof (t as RunningTerminal).id === "string");
        return [...read.filter((t) => !l.some((x) => x.id === t.id)), ...l];
      }));
    return () => {
      live = false;
      stop();
    };
  }, [client, ids]);
  return list.filter((t) => t.running !== false);
}

function SharedWithCall({ p }: { p: PairView }) {
  const client = useClient();
  const sites = useWyvel((s) => s.sites);
  const terminals = useRunningTerminals();
  const [site, setSite] = useState<string>();
  const [term, setTerm] = useState<string>();
  const anyone = p.people.length > 0;
  const chosenSite = site ?? sites[0]?.id;
  const chosenTerm = terminals.some((t) => t.id === term) ? term : terminals[0]?.id;
  const keys = personOf(p, p.terminal?.keys);
  return (
    <section className="dk-pair-card" aria-labelledby="pair-shared">
      <h3 id="pair-shared" className="dk-title-xs">Shared with the call <span className="dk-pair-count">Until the call ends</span></h3>
      {p.site ? (
        <div className="dk-pair-row">
          <div className="dk-pair-who"><strong className="dk-mono">{p.site}.test</strong> <span className="dk-pair-tag">site</span>
            <span className="dk-pair-status">{anyone ? "Everyone in the call opens it from their call bar, at an address only this call knows." : "People you let in open it from their call bar."}</span></div>
          <Button size="small" onClick={() => void attempt(() => client.pairStopSite())}>Stop</Button>
        </div>
      ) : !sites.length ? <p className="dk-pair-quiet">Add a site in Sites to share it with the call.</p> : (
        <div className="dk-pair-share">
          <p className="dk-pair-quiet">Give everyone in the call one of your sites to open. Only people in this call can reach it.</p>
          <Select label="Site to share" value={chosenSite ?? ""} options={sites.map((x) => ({ value: x.id, label: x.domain }))} onChange={setSite} />
          <Button size="small" disabled={!chosenSite} onClick={() => chosenSite && void attempt(() => client.pairShareSite(chosenSite))}>Share a site</Button>
        </div>
      )}
      {p.terminal ? (
        <div className="dk-pair-row">
          <div className="dk-pair-who"><strong>{p.terminal.site}: {p.terminal.title}</strong>
            <span className="dk-pair-status">{keys ? `${firstName(keys.name)} is typing. You can type too.` : anyone ? "Everyone in the call watches it on their Rova screen. Only you type." : "People you let in watch it on their Rova screen. Only you type."}</span></div>
          {keys ? <Button size="small" onClick={() => void attempt(() => client.pairTerminalKeys(null))}>Take back the keyboard</Button>
            : p.people.filter((x) => !x.away && !x.browser).map((x) => (
              <Button key={x.id} size="small" onClick={() => void attempt(() => client.pairTerminalKeys(x.id))}>Give {firstName(x.name)} the keyboard</Button>
            ))}
          <Button size="small" onClick={() => void attempt(() => client.pairStopTerminal())}>Stop</Button>
        </div>
      ) : !terminals.length ? <p className="dk-pair-quiet">Open a terminal on a site's Terminals page to share it with the call.</p> : (
        <div className="dk-pair-share">
          <p className="dk-pair-quiet">Let everyone in the call watch one of your terminals. Only you type, unless you give someone the keyboard.</p>
          <Select label="Terminal to share" value={chosenTerm ?? ""} options={terminals.map((t) => ({ value: t.id, label: `${t.site}: ${t.title}` }))} onChange={setTerm} />
          <Button size="small" disabled={!chosenTerm} onClick={() => chosenTerm && void attempt(() => client.pairShareTerminal(chosenTerm))}>Share a terminal</Button>
        </div>
      )}
    </section>
  );
}

// The host's terminal as a guest watches it, at the host's size; typed only with the keyboard.
function SharedTerminal({ p }: { p: PairView }) {
  const client = useClient();
  const t = p.terminal!;
  const hf = hostFirst(p);
  const typing = t.keys !== undefined && t.keys === p.you;
  const view = useRef<XtermHandle>(null);
  const send = useRef(createOrderedSender((text) => client.pairTerminalInput(textToBase64(text))));
  useEffect(() => {
    const gate = createSeqGate((data) => view.current?.write(base64ToBytes(data)));
    const off = client.onEvent((e) => {
      if (e.type === "terminalOutput" && e.id === "pair") gate.live(Number(e.seq), String(e.data ?? ""));
    });
    client.pairTerminalOutput().then(
      (r) => gate.replay(String((r as { data?: string }).data ?? ""), Number((r as { seq?: number }).seq ?? 0)),
      () => gate.replay("", 0),
    );
    return off;
  }, [client]);
  return (
    <section className="dk-pair-card" aria-labelledby="pair-terminal">
      <h3 id="pair-terminal" className="dk-title-xs">{hf}'s terminal <span className="dk-pair-count">{typing ? `You have the keyboard; ${hf} can type too` : `Watching, ${hf} types`}</span></h3>
      <div className="dk-pair-terminal" style={{ width: `${t.cols}ch`, height: `${t.rows * 1.25}em` }}>
        <Xterm ref={view} label={`${hf}'s terminal, ${t.title} in ${t.site}`} readOnly={!typing} cells={{ cols: t.cols, rows: t.rows }}
          onData={typing ? (text) => send.current(text) : undefined} onReady={() => typing && view.current?.focus()} />
      </div>
      <p className="dk-pair-quiet dk-mono">{t.site} · {t.title} · {t.cols} × {t.rows}</p>
    </section>
  );
}

function protectedText(entries: string[]): string {
  const mine = platform === "macos" ? "macos" : "windows";
  const names = [...new Set(entries.filter((e) => forPlatform(e) === mine).map(appName))].slice(0, 3);
  return names.length ? `A guest with control can't type into password fields, ${orList(names)}.` : "A guest with control can't type into password fields.";
}

function HostSide({ p }: { p: PairView }) {
  const settings = useWyvel((s) => s.pairSettings);
  const turn = personOf(p, p.sharer);
  const screen = turn ? `${turn.name}'s screen, in its own window` : p.sharing ? "Shared with everyone in the call"
    : p.picking ? "Choose a screen in the picker" : p.helper ? "Not shared. Share my screen when you want the others to see it." : "Starting…";
  return (
    <aside className="dk-pair-card dk-pair-side">
      <dl className="dk-pair-facts">
        <dt>Screen</dt><dd>{screen}</dd>
        <dt>Microphone</dt><dd>{p.muted ? "Muted" : "On"}</dd>
        <dt>Connection</dt><dd>{connectionNote(p)}</dd>
        <dt>Relay</dt><dd>{p.relay ? "On through your Cloudflare account" : "Off. Only needed when a call can't connect."}</dd>
      </dl>
      <p className="dk-pair-quiet">Whoever has control can do anything you can on this computer. Move your mouse or touch a key and control comes straight back to you.</p>
      <p className="dk-pair-quiet">{protectedText(settings.protectedApps ?? [])} You choose these in Settings › Rova.</p>
    </aside>
  );
}

function GuestView({ p }: { p: PairView }) {
  const client = useClient();
  const asked = useAsked(p);
  if (p.state === "ended" || p.state === "failed") {
    const ended = p.state === "ended";
    return (
      <section className="dk-pair-hero">
        <h2 className="dk-title-sm">{ended ? "The call ended" : "Can't join this call"}</h2>
        <p>{p.message ?? (ended ? "The host's screen and voice stopped. To pair again, ask them for a new invite." : "Quenlo couldn't reach the host's computer. Ask them for a new invite and try again.")}</p>
        <div className="dk-pair-buttons"><Button onClick={() => void attempt(() => client.pairEnd())}>Close</Button></div>
      </section>
    );
  }
  if (p.state !== "in") {
    const waiting = p.state === "waiting";
    return (
      <section className="dk-pair-hero">
        <h2 className="dk-title-sm">{waiting ? "Waiting for the host to let you in" : "Reaching the host…"}</h2>
        <p>{waiting ? `They see "${p.name} asked to join". Keep Quenlo open.` : "Quenlo is connecting to the computer that sent the invite."}</p>
        <div className="dk-pair-buttons"><Button onClick={() => void attempt(() => client.pairEnd())}>Cancel</Button></div>
      </section>
    );
  }
  const host = personOf(p, 0);
  const hf = hostFirst(p);
  const mine = p.sharer === p.you;
  const note = mine ? `You're sharing your screen. Everyone in the call sees it; ${hf} can't control it. You can stop at any time.`
    : p.askedShare ? `Asked ${hf} to share your screen. You choose what to share when they say yes.`
      : p.control === p.you ? `You have control. When ${hf} moves their mouse, it goes back to them.`
        : asked ? `Asked ${hf} for control.` : null;
  const sharerPerson = personOf(p, p.sharer) ?? host;
  const screen = mine ? "Yours, shared with everyone in the call" : p.helper ? `${sharerPerson?.name ?? "The host"}'s screen, in its own window` : "Starting…";
  const link = !host || host.link === "connecting" ? "Connecting…" : host.link === "failed" ? `Can't connect to ${hf}` : `${host.link === "direct" ? "Direct" : "Relayed"} to ${hf}, encrypted`;
  return (
    <div className="dk-pair-body">
      <div className="dk-pair-main">
        {note && (
          <p className="dk-pair-card dk-pair-callnote" role="status">{note}
            {p.askedShare && !mine && <Button size="small" onClick={() => void attempt(() => client.pairAskShare(false))}>Cancel request</Button>}
          </p>
        )}
        <section className="dk-pair-card" aria-labelledby="pair-people">
          <h3 id="pair-people" className="dk-title-xs">In this call <span className="dk-pair-count">{p.people.length + 1} of {MAX_PEOPLE}</span></h3>
          <OwnRow p={p} status={{ text: mine ? "Sharing your screen" : p.control === p.you ? "Has control" : "Watching" }} />
          {p.people.map((x) => {
            const st = personStatus(p, x);
            return (
              <div key={x.id} className="dk-pair-row" data-person={x.id}>
                <Avatar name={x.name} size="small" on={connected(x)} speaking={x.speaking} picture={x.avatar} />
                <div className="dk-pair-who"><strong>{x.name}</strong>{x.id === 0 && <span className="dk-pair-tag">host</span>}
                  <span className="dk-pair-status"><Lamp tone={st.tone} />{st.text}{connected(x) && <span className="dk-pair-tag">{x.link === "direct" ? "Direct" : "Relayed"}</span>}</span>
                  {x.id === 0 && x.link === "failed" && (
                    <span className="dk-pair-note">Couldn't connect to {x.name} directly. One of your networks blocks direct calls. {hf} can add a TURN key in Settings › Sharing to relay calls through their Cloudflare account; you don't need to set anything up.</span>
                  )}
                </div>
              </div>
            );
          })}
        </section>
        {p.terminal && <SharedTerminal key={`${p.terminal.id}:${p.terminal.run ?? 0}:${p.terminal.keys === p.you}`} p={p} />}
      </div>
      <aside className="dk-pair-card dk-pair-side">
        <dl className="dk-pair-facts">
          <dt>Screen</dt><dd>{screen}</dd>
          <dt>Microphone</dt><dd>{p.muted ? "Muted" : "On"}</dd>
          <dt>Connection</dt><dd>{link}</dd>
        </dl>
        <p className="dk-pair-quiet">Only {hf} can give you control. When they move their mouse or touch a key, it goes back to them.</p>
      </aside>
    </div>
  );
}

