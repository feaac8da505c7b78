// The Settings sections that belong to the page itself: appearance, startup, parked folders,
// request recording, coding assistants, apps, removal and About.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { errorText } from "../../client/core";
import { useClient, useWyvel } from "../../client/react";
import { Button } from "../../controls/Button";
import { CopyButton } from "../../controls/CopyButton";
import { Lamp } from "../../controls/Lamp";
import { Switch } from "../../controls/Toggles";
import { count } from "../../panels/layout";
import { resetLayout } from "../../panels/actions";
import { useLayout, useLayoutStore } from "../../panels/context";
import { parseNotes, updateStore, useCallWouldEnd, useUpdateStatus } from "../../shell/updates";
import { TERMINAL_CHANGED } from "./SettingsSections";
import { appliedSetup, insideFolder, lastChecked, mcpSnippets, panelsLine } from "./general";

type Appearance = "system" | "light" | "dark";
const LOOKS: { value: Appearance; label: string; note: string }[] = [
  { value: "system", label: "Match system", note: "Follows your computer's light or dark appearance, in the window and the tray popover." },
  { value: "light", label: "Light", note: "Always light, in the window and the tray popover." },
  { value: "dark", label: "Dark", note: "Always dark, in the window and the tray popover." },
];

function usePreferences() {
  const client = useClient();
  const prefs = useWyvel((s) => s.preferences) as unknown as Record<string, unknown>;
  const save = (key: string, value: unknown) => void client.setPreferences({ ...prefs, [key]: value }).catch(() => {});
  return { prefs, save };
}

function Section({ id, title, children }: { id: string; title: string; children: React.ReactNode }) {
  return (
    <section className="dk-settings-section" aria-labelledby={`${id}-title`} data-section={id}>
      <h2 id={`${id}-title`} className="dk-title-sm">{title}</h2>
      {children}
    </section>
  );
}

export function AppearanceSection() {
  const client = useClient();
  const { prefs, save } = usePreferences();
  const store = useLayoutStore();
  const layout = useLayout();
  const chosen = (prefs.appearance as Appearance | undefined) ?? "system";
  const cards = useRef<(HTMLButtonElement | null)[]>([]);
  const keys = (e: KeyboardEvent, i: number) => {
    const step = e.key === "ArrowRight" || e.key === "ArrowDown" ? 1 : e.key === "ArrowLeft" || e.key === "ArrowUp" ? -1 : 0;
    if (!step) return;
    e.preventDefault();
    const next = (i + step + LOOKS.length) % LOOKS.length;
    save("appearance", LOOKS[next].value);
    cards.current[next]?.focus();
  };
  return (
    <Section id="appearance" title="Appearance">
      <div className="dk-looks" role="radiogroup" aria-label="Appearance">
        {LOOKS.map((l, i) => (
          <button key={l.value} ref={(b) => { cards.current[i] = b; }} type="button" role="radio" aria-checked={chosen === l.value} tabIndex={chosen === l.value ? 0 : -1}
            className={`dk-look${chosen === l.value ? " on" : ""}`} onClick={() => save("appearance", l.value)} onKeyDown={(e) => keys(e, i)}>
            <span className={`dk-look-window ${l.value}`} aria-hidden="true"><i /><i /></span>
            {l.label}
          </button>
        ))}
      </div>
      <p className="dk-muted">{LOOKS.find((l) => l.value === chosen)!.note}</p>
      {store && layout && (
        <p className="dk-share-row">{panelsLine(count(layout))} <Button size="small" onClick={() => resetLayout(store, client)}>Reset layout</Button></p>
      )}
    </Section>
  );
}

export function StartupSection() {
  const client = useClient();
  const { prefs, save } = usePreferences();
  const [login, setLogin] = useState(false);
  useEffect(() => void client.autostart().then((on) => setLogin(!!on), () => {}), [client]);
  const setAt = (on: boolean) => client.setAutostart(on).then(() => client.autostart()).then((v) => setLogin(!!v), (e) => client.reportError(errorText(e)));
  return (
    <Section id="startup" title="Startup">
      <Switch checked={login} label="Open Quenlo when you log in" onChange={(on) => void setAt(on)} />
      <Switch checked={prefs.keepRunningOnQuit !== false} label="Keep sites and services running after you exit Quenlo" onChange={(on) => save("keepRunningOnQuit", on)} />
      <p className="dk-muted">The proxy and DNS always keep running, so .test addresses answer even when the window is closed.</p>
    </Section>
  );
}

export function FoldersSection() {
  const client = useClient();
  const parked = useWyvel((s) => s.parkedPaths);
  const sites = useWyvel((s) => s.sites);
  const park = async () => {
    const folder = await client.pickFolder("Choose a folder of projects to park");
    if (folder) void client.park(folder).catch(() => {});
  };
  return (
    <Section id="folders" title="Parked folders">
      <p className="dk-muted">Every folder inside these becomes folder-name.test.</p>
      {parked.length === 0 ? <p className="dk-muted">No parked folders yet.</p> : (
        <ul className="dk-feature-rows">
          {parked.map((p) => {
            const n = sites.filter((s) => s.path && insideFolder(s.path, p)).length;
            return <li key={p}><span className="dk-mono selectable">{p}</span><span className="dk-muted">{n} {n === 1 ? "site" : "sites"}</span><Button size="small" onClick={() => void client.forget(p).catch(() => {})}>Remove</Button></li>;
          })}
        </ul>
      )}
      <Button size="small" icon="folder" onClick={() => void park()}>Park a folder…</Button>
    </Section>
  );
}

export function RequestsSection() {
  const client = useClient();
  const recording = useWyvel((s) => s.recording);
  const { prefs, save } = usePreferences();
  return (
    <Section id="requests" title="Request recording">
      <Switch checked={recording} label="Record requests to every site" onChange={(on) => void client.setRecording(on).catch(() => {})} />
      <Switch checked={prefs.hideSecrets !== false} label="Hide tokens and cookies until I choose Show" onChange={(on) => save("hideSecrets", on)} />
      <p className="dk-muted">Live requests show in Requests as they happen. Monitor, below, saves them so they're still there tomorrow.</p>
    </Section>
  );
}

interface Assistant { id: string; label: string; command?: string; link?: boolean }

export function AssistantsSection() {
  const client = useClient();
  const wyvelCommand = useWyvel((s) => s.wyvelCommand);
  const meetingsOn = useWyvel((s) => !!(s.aiSettings as { meetings?: boolean }).meetings);
  const mcpMeetings = useWyvel((s) => !!(s.aiSettings as { mcpMeetings?: boolean }).mcpMeetings);
  const [found, setFound] = useState<Assistant[] | { failed: string } | undefined>();
  const [said, setSaid] = useState<{ tone: "starting" | "failed" | "none"; text: string } | undefined>();
  const [onPath, setOnPath] = useState(false);
  const [full, setFull] = useState(false);
  useEffect(() => {
    client.assistants().then((a) => setFound(Array.isArray(a) ? (a as Assistant[]) : []), (e) => setFound({ failed: errorText(e).replace(/\.$/, "") }));
    client.terminalStatus().then((s) => setOnPath(!!(s as { enabled?: boolean } | null)?.enabled), () => {});
    const heard = (e: Event) => setOnPath(!!(e as CustomEvent<{ enabled: boolean }>).detail?.enabled);
    window.addEventListener(TERMINAL_CHANGED, heard);
    return () => window.removeEventListener(TERMINAL_CHANGED, heard);
  }, [client]);
  const busy = said?.tone === "starting";
  const add = async (a: Assistant) => {
    if (a.link) {
      client.openAssistantLink(a.id).then(() => setSaid({ tone: "none", text: `${a.label} asks you to confirm.` }), (e) => setSaid({ tone: "failed", text: `Couldn't open ${a.label}'s install link: ${errorText(e)}` }));
      return;
    }
    setSaid({ tone: "starting", text: `Adding Quenlo to ${a.label}…` });
    client.addToAssistant(a.id).then((m) => setSaid({ tone: "none", text: m }), (e) => setSaid({ tone: "failed", text: errorText(e) }));
  };
  const short = onPath && !full;
  const snippets = mcpSnippets(short ? "wyvel" : wyvelCommand);
  const offered = Array.isArray(found) ? found : [];
  return (
    <Section id="ai" title="Coding assistants (MCP)">
      <p className="dk-muted">Quenlo's MCP server lets AI coding tools list your sites, read requests, dumps, queries, logs and mail, turn services on, share sites, and run Artisan with each site's PHP.</p>
      {offered.map((a) => (
        <div key={a.id} className="dk-share-row">
          <Button size="small" disabled={busy} onClick={() => void add(a)}>Add to {a.label}</Button>
          {a.link ? <span className="dk-muted">Opens {a.label}'s install link</span> : <code className="dk-mono selectable">{a.command}</code>}
        </div>
      ))}
      <p role="status">{said && <>{said.tone !== "none" && <Lamp tone={said.tone} announce={false} />} {said.text}</>}</p>
      {Array.isArray(found) && found.length === 0 && <p className="dk-muted">No coding assistants found. Copy a command below.</p>}
      {found && "failed" in found && <p className="dk-muted">Couldn't look for coding assistants: {found.failed}. Copy a command below.</p>}
      <h3 className="dk-title-sm">Other tools</h3>
      {!offered.some((a) => a.id === "claude-code") && (
        <div className="dk-snippet"><span className="dk-strong">Claude Code</span><pre className="dk-mono selectable">{snippets.claude}</pre><CopyButton text={snippets.claude} words="Copy command" /></div>
      )}
      <div className="dk-snippet"><span className="dk-strong">Cursor, VS Code and others (MCP settings JSON)</span><pre className="dk-mono selectable">{snippets.json}</pre><CopyButton text={snippets.json} words="Copy JSON" /></div>
      <p className="dk-muted">
        {!onPath ? "Turn on Quenlo in Settings › Terminal to use the shorter wyvel mcp."
          : short ? <>Uses wyvel from your terminal's PATH. If an app says it can't find wyvel, <button type="button" className="dk-link-button" onClick={() => setFull(true)}>use the full path</button>.</>
          : <>Uses the full path, for apps that don't read your terminal's PATH. <button type="button" className="dk-link-button" onClick={() => setFull(false)}>Use wyvel</button></>}
      </p>
      {meetingsOn && (
        <>
          <Switch checked={mcpMeetings} label="Let coding assistants read meeting notes" onChange={(on) => void client.setAiSettings({ mcpMeetings: on }).catch(() => {})} />
          <p className="dk-muted">Off, they can't see your meetings. On, they read summaries and transcripts through the meeting_notes tool. Quenlo's own chat can always read them.</p>
        </>
      )}
    </Section>
  );
}

interface App { id: string; name: string }

export function AppsSection() {
  const client = useClient();
  const { prefs, save } = usePreferences();
  const [apps, setApps] = useState<{ editor: App[]; terminal: App[]; database: App[] }>({ editor: [], terminal: [], database: [] });
  useEffect(() => {
    const list = (p: Promise<unknown>) => p.then((a) => (Array.isArray(a) ? (a as App[]) : []), () => []);
    void Promise.all([list(client.installedApps("editor")), list(client.installedApps("terminal")), list(client.dbApps())]).then(([editor, terminal, database]) => setApps({ editor, terminal, database }));
  }, [client]);
  const picker = (key: "editor" | "terminal" | "database", label: string) => (
    <label className="dk-share-row">{label}{" "}
      <select className="dk-field" value={String(prefs[key] ?? "")} onChange={(e) => save(key, e.target.value || undefined)}>
        <option value="">{apps[key].length ? "Choose…" : "None found"}</option>
        {apps[key].map((a) => <option key={a.id} value={a.id}>{a.name}</option>)}
      </select>
    </label>
  );
  return (
    <Section id="apps" title="Open projects in">
      {picker("editor", "Editor")}
      {picker("terminal", "Terminal")}
      {picker("database", "Database app")}
    </Section>
  );
}

export function RemoveSection() {
  const client = useClient();
  const applied = appliedSetup(useWyvel((s) => s.setup));
  const [asking, setAsking] = useState(false);
  const [running, setRunning] = useState(false);
  const remove = () => {
    setRunning(true);
    client.runUninstall(applied.map((a) => a.step).join(",")).catch((e) => client.reportError(`Couldn't remove Quenlo's system changes: ${errorText(e).replace(/^Error: /, "")}`)).finally(() => { setRunning(false); setAsking(false); });
  };
  const lines = applied.length ? applied.map((a) => a.text) : ["Removes the DNS rule that sends .test to Quenlo", "Removes the Quenlo certificate authority from your certificates"];
  return (
    <Section id="remove" title="Remove Quenlo's changes to this computer">
      <p className="dk-muted">This undoes exactly what setup did. Your projects, databases and downloaded runtimes stay where they are until you delete them yourself.</p>
      <ul className="dk-muted">
        {lines.map((l) => <li key={l}>{l}</li>)}
      </ul>
      {!applied.length ? <p className="dk-muted">Nothing to remove: setup hasn't run on this computer.</p>
        : !asking ? <Button tone="danger" onClick={() => setAsking(true)}>Remove system changes…</Button>
        : (
          <div className="dk-card" role="group" aria-label="Remove Quenlo's system changes?">
            <p className="dk-strong">Remove Quenlo's system changes?</p>
            <p className="dk-muted">Sites stop answering at .test until you run setup again. Your computer asks for your password to make the changes.</p>
            <div className="dk-dialog-actions">
              <Button autoFocus onClick={() => setAsking(false)}>Cancel</Button>
              <Button variant="primary" tone="danger" disabled={running} onClick={remove}>Remove system changes</Button>
            </div>
          </div>
        )}
    </Section>
  );
}

export function AboutSection() {
  const client = useClient();
  const status = useUpdateStatus();
  const { prefs, save } = usePreferences();
  const callWouldEnd = useCallWouldEnd();
  const [checking, setChecking] = useState(false);
  const [checked, setChecked] = useState<string | undefined>();
  const [installing, setInstalling] = useState(false);
  const [asking, setAsking] = useState(false);
  const answer = useRef<HTMLParagraphElement>(null);
  const check = async () => {
    setChecking(true);
    setChecked(undefined);
    try {
      const s = await client.checkForUpdate();
      updateStore(client).set(s);
      setChecked(s.available ? "" : "You have the newest version.");
    } catch (e) {
      setChecked(`Couldn't check for updates: ${errorText(e)}`);
    }
    setChecking(false);
    requestAnimationFrame(() => answer.current?.scrollIntoView({ block: "nearest" }));
  };
  const install = async () => {
    setAsking(false);
    setInstalling(true);
    try {
      await client.installUpdate();
    } catch (e) {
      setChecked(errorText(e));
    }
    setInstalling(false);
  };
  const version = status?.current ?? "";
  return (
    <Section id="about" title="About">
      <p>Quenlo {version}. Updates come from Quenlo's own download service and are signed, so Quenlo installs only what its makers built.</p>
      <Switch checked={prefs.checkForUpdates !== false} label="Check for updates automatically" onChange={(on) => save("checkForUpdates", on)} />
      <div className="dk-share-row">
        <Button disabled={checking} onClick={() => void check()}>{checking ? "Checking…" : "Check for updates"}</Button>
        {status?.available && !asking && <Button variant="primary" disabled={installing} onClick={() => (callWouldEnd ? setAsking(true) : void install())}>{installing ? "Installing…" : `Update to ${status.available} and restart`}</Button>}
      </div>
      {asking && (
        <div className="dk-share-row" role="group" aria-label="Restarting ends your Rova call.">
          <span>Restarting ends your Rova call.</span>
          <Button size="small" onClick={() => setAsking(false)}>Cancel</Button>
          <Button size="small" variant="primary" onClick={() => void install()}>Update and restart</Button>
        </div>
      )}
      <p ref={answer} role="status">{checked}</p>
      {status?.lastCheckedMs !== undefined && <p className="dk-muted">Last checked {lastChecked(status.lastCheckedMs)}</p>}
      {status?.available && status.notes && (
        <div className="dk-update-notes" role="region" aria-label={`What's new in ${status.available}`} tabIndex={0}>
          {parseNotes(status.notes).map((b, i) => b.kind === "heading" ? <h3 key={i} className="dk-title-sm">{b.text}</h3>
            : b.kind === "list" ? <ul key={i}>{b.items.map((it, j) => <li key={j}>{it.text}{it.children.length > 0 && <ul>{it.children.map((c, k) => <li key={k}>{c}</li>)}</ul>}</li>)}</ul>
            : <p key={i}>{b.text}</p>)}
        </div>
      )}
    </Section>
  );
}
