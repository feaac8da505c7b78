// A site's Calls page: kept requests in folders on the left, the picked one's editor over its
// response on the right. The daemon substitutes, signs in, sends and keeps history; this page edits,
// picks the environment and the destination, and shows results.
import { useCallback, useEffect, useRef, useState } from "react";
import { useWidth } from "../../controls/useWidth";
import { useClient } from "../../client/react";
import type { Site } from "../../client/state";
import { Button } from "../../controls/Button";
import { Menu, type MenuItem } from "../../controls/Menu";
import { portSilent } from "../../controls/sites";
import { Icon } from "@quenlo/icons";
import { Splitter } from "../../panels/Splitter";
import { siteHref } from "../../place";
import { useGo, useRouteParams } from "../../placeHooks";
import { useSiteCalls } from "../../shell/siteData";
import { CallBox } from "./CallBox";
import { ConfirmDialog, EnvironmentsDialog, ExportDialog, FolderDialog, ImportDialog, ProjectDialog, RenameDialog, type ImportTab } from "./CallsDialogs";
import { HistoryList, ResponseBox, RunBox, type RunState } from "./ResponseBox";
import {
  NARROW_PX, SAVE_AFTER_MS, callTree, chooseEnvironment, dropDraft, environmentKey, nameFor, readDraft, readView, shortUrl,
  type Call, type CallFolder, type CallRequest, type CallSent, type CallTarget, type CallsView, type EditorTab, type FolderNode, type ResponseState,
} from "./calls";
import "./calls.css";

type Dialog = { kind: "environments" | "project" | "export" } | { kind: "folder"; folder: CallFolder } | { kind: "import"; tab: ImportTab } | { kind: "deleteFolder"; folder: FolderNode } | { kind: "rename"; call: Call } | null;

function useEnvironment(site: string, view: CallsView) {
  const [stored, setStored] = useState<string | null>(() => {
    try {
      return localStorage.getItem(environmentKey(site));
    } catch {
      return null;
    }
  });
  const pick = (id: string) => {
    setStored(id);
    try {
      localStorage.setItem(environmentKey(site), id);
    } catch {
      // Kept for this visit only.
    }
  };
  return [chooseEnvironment(stored, view.environments), pick] as const;
}


export function SiteCallsPage({ site }: { site: Site }) {
  const client = useClient();
  const { view: raw, setView, reload } = useSiteCalls(site.id);
  const view = readView(raw, site.id);
  const loaded = raw !== undefined;
  const params = useRouteParams();
  const go = useGo();
  const [box, width] = useWidth<HTMLDivElement>();
  const narrow = (width || window.innerWidth) < NARROW_PX;
  const [environment, setEnvironment] = useEnvironment(site.id, view);
  const [target, setTarget] = useState<CallTarget>("site");
  const [filter, setFilter] = useState("");
  const [closed, setClosed] = useState<Set<string>>(new Set());
  const [dialog, setDialog] = useState<Dialog>(null);
  const [run, setRun] = useState<RunState | null>(null);
  const [stopOnFailure, setStopOnFailure] = useState(false);
  const [history, setHistory] = useState(false);
  const [picked, setPicked] = useState<CallSent | null>(null);
  const [editorTab, setEditorTab] = useState<EditorTab>("Params");
  const [responseTab, setResponseTab] = useState("body");
  const [menu, setMenu] = useState<{ at: { x: number; y: number }; items: MenuItem[]; label: string } | null>(null);
  const making = useRef(false);
  const newDone = useRef("");
  const runSeq = useRef(0);

  const draftKey = params.get("draft") ?? "";
  const [draft, setDraft] = useState<CallRequest | undefined>(undefined);
  useEffect(() => {
    if (!draftKey) return setDraft(undefined);
    const d = readDraft(site.id, draftKey);
    if (!d) {
      client.reportNotice("That request isn't here any more: it was opened in another window, or before the window reloaded. Choose Open as call again.");
      go(siteHref(site.id, "calls"));
      return;
    }
    setDraft(d);
    setEditorTab(d.body && d.body.kind !== "none" ? "Body" : "Headers");
  }, [draftKey, site.id]); // eslint-disable-line react-hooks/exhaustive-deps

  // Back to the site when its share address goes away.
  useEffect(() => {
    if (!view.shareUrl && target === "share") setTarget("site");
  }, [view.shareUrl, target]);

  // Calls kept as files are read again whenever the window comes back.
  useEffect(() => {
    if (!view.projectFolder) return;
    const again = () => {
      if (document.visibilityState === "visible") client.reloadCallsProject(site.id).then((v) => setView(v), () => {});
    };
    window.addEventListener("focus", again);
    document.addEventListener("visibilitychange", again);
    return () => {
      window.removeEventListener("focus", again);
      document.removeEventListener("visibilitychange", again);
    };
  }, [client, site.id, view.projectFolder, setView]);

  const chosenId = params.get("id");
  const shown = draft ? undefined : view.calls.find((c) => c.id === chosenId) ?? view.calls[0];
  const pick = (id: string) => {
    if (draftKey) dropDraft(draftKey);
    setPicked(null);
    setRun(null);
    go(siteHref(site.id, "calls", { id }));
  };

  const newCall = useCallback(async (folder?: string) => {
    if (making.current) return;
    making.current = true;
    try {
      const made = (await client.createCall(site.id, { folder: folder ?? shown?.folder, name: "New call", request: { method: "GET", url: "{{site.url}}/", headers: [] } })) as Call;
      setEditorTab("Params");
      await reload();
      go(siteHref(site.id, "calls", { id: made.id }));
    } catch {
      // The client has said why.
    } finally {
      making.current = false;
    }
  }, [client, site.id, shown?.folder, go, reload]);
  const wantsNew = params.get("new") === "1" ? params.toString() : "";
  useEffect(() => {
    if (!wantsNew) newDone.current = "";
    else if (loaded && newDone.current !== wantsNew) {
      newDone.current = wantsNew;
      void newCall();
    }
  }, [wantsNew, loaded, newCall]);

  const startRun = async (folder?: FolderNode) => {
    const seq = ++runSeq.current;
    const title = folder ? folder.folder.name : "every call";
    const base: RunState = { title, ...(folder && { folder: folder.folder.id }) };
    setRun(base);
    try {
      const report = await client.runCalls(site.id, { folder: folder?.folder.id, environment: environment || undefined, target, stopOnFailure });
      if (runSeq.current === seq) setRun({ ...base, report: report as RunState["report"] });
    } catch {
      if (runSeq.current === seq) setRun(null);
    }
  };

  const saveDraft = async () => {
    if (!draft) return;
    const name = nameFor(draft);
    try {
      const made = (await client.createCall(site.id, { name, request: draft })) as Call;
      dropDraft(draftKey);
      await reload();
      client.reportNotice(`Saved as ${name}`);
      go(siteHref(site.id, "calls", { id: made.id }));
    } catch {
      // The client has said why.
    }
  };

  const openMenu = (e: { currentTarget: HTMLElement }, label: string, items: MenuItem[]) => {
    const r = e.currentTarget.getBoundingClientRect();
    setMenu({ at: { x: r.left, y: r.bottom + 4 }, items, label });
  };
  const moreItems: MenuItem[] = [
    { label: "History", icon: "history", run: () => setHistory(true) },
    { label: "Run every call", icon: "play", disabled: view.calls.length === 0, run: () => void startRun() },
    { label: "New folder", icon: "folder", run: () => void client.createCallFolder(site.id, { name: "New folder" }).then((f) => { void reload(); setDialog({ kind: "folder", folder: f as CallFolder }); }, () => {}) },
    { label: view.projectFolder ? "Project folder…" : "Keep in project folder", run: () => setDialog({ kind: "project" }) },
    { label: "Export", run: () => setDialog({ kind: "export" }) },
    { label: "Clear cookies", run: () => void client.clearCallCookies(site.id).then(() => client.reportNotice("Cookies cleared"), () => {}) },
    ...(view.captured.length ? [{ label: "Forget kept values", run: () => void client.clearCallCaptured(site.id).then(() => client.reportNotice("Kept values forgotten"), () => {}) }] : []),
  ];
  const folderItems = (n: FolderNode): MenuItem[] => [
    { label: `New call in ${n.folder.name}`, icon: "plus", run: () => void newCall(n.folder.id) },
    { label: `Run ${n.folder.name}`, icon: "play", disabled: n.count === 0, run: () => void startRun(n) },
    { label: "Folder auth and headers", run: () => setDialog({ kind: "folder", folder: n.folder }) },
    { label: "Delete folder", icon: "trash", run: () => setDialog({ kind: "deleteFolder", folder: n }) },
  ];

  const empty = loaded && view.calls.length === 0 && view.folders.length === 0 && !draft;
  const tree = callTree(view, filter);
  const changed = view.projectChanged;

  return (
    <div ref={box} className="dk-work dk-calls" data-page="calls">
      <header className="dk-work-head">
        <div>
          <p className="dk-muted">Send requests to {site.domain} and see what each one caused.</p>
        </div>
        {!empty && loaded && (
          <div className="dk-work-actions">
            {view.projectFolder && <span className="dk-chip dk-mono" title={view.projectFolder}>In {view.projectFolder.split("/").filter(Boolean).pop()}/</span>}
            <label className="dk-calls-pick">
              <span className="dk-muted">Environment</span>
              <select className="dk-field" value={environment} onChange={(e) => setEnvironment(e.target.value)}>
                {view.environments.map((env) => <option key={env.id} value={env.id}>{env.name || "Unnamed"}</option>)}
                <option value="">No environment</option>
              </select>
            </label>
            <label className="dk-calls-pick">
              <span className="dk-muted">Send to</span>
              <select className="dk-field" value={target} onChange={(e) => setTarget(e.target.value as CallTarget)}>
                <option value="site">{site.domain}</option>
                <option value="share" disabled={!view.shareUrl} title={view.shareUrl ? undefined : "Share the site first"}>Its share URL</option>
              </select>
            </label>
            <Button size="small" onClick={() => setDialog({ kind: "environments" })}>Environments</Button>
            <Button size="small" onClick={() => setDialog({ kind: "import", tab: "routes" })}>Import</Button>
            <Button size="small" variant="quiet" icon="more" label="More" onClick={(e) => openMenu(e, "More", moreItems)} />
          </div>
        )}
      </header>
      {changed.length > 0 && (
        <div className="dk-card dk-calls-banner" role="status">
          <span>{changed.length === 1 ? `${changed[0]} changed on disk after your last edit here.` : `${changed.length} files in the project folder changed on disk after your last edit here.`}</span>
          <Button size="small" onClick={() => void client.reloadCallsProject(site.id, "file").then(setView, () => {})}>Use the file</Button>
          <Button size="small" onClick={() => void client.reloadCallsProject(site.id, "mine").then(setView, () => {})}>Keep mine</Button>
        </div>
      )}
      {view.projectError && <p className="dk-note dk-error" role="alert">{view.projectError}</p>}
      {empty ? (
        <EmptyCalls site={site} view={view} onNew={() => void newCall()} onImport={(tab) => setDialog({ kind: "import", tab })} />
      ) : (
        <div className={`dk-calls-split${narrow ? " narrow" : ""}`}>
          {narrow ? (
            <NarrowPicker tree={tree} draft={!!draft} current={shown?.id} onPick={pick} onNew={() => void newCall()} />
          ) : (
            <nav className="dk-side dk-calls-list" aria-label="Calls">
              <div className="dk-calls-list-head">
                <Button size="small" icon="plus" onClick={() => void newCall()}>New call</Button>
                <input className="dk-field" aria-label="Filter" placeholder="Filter" value={filter} onChange={(e) => setFilter(e.target.value)} />
              </div>
              <ul className="dk-calls-tree">
                {draft && (
                  <li><span className="dk-calls-row on" aria-current="true"><span className="dk-calls-method">New</span><span>Unsaved call</span><span className="dk-muted">Save it to keep it</span></span></li>
                )}
                {tree.calls.map((c) => <CallRow key={c.id} call={c} current={!draft && c.id === shown?.id} onPick={pick} />)}
                {tree.folders.map((n) => (
                  <FolderRow key={n.folder.id} node={n} open={!!filter.trim() || !closed.has(n.folder.id)} filtering={!!filter.trim()} closed={closed} current={draft ? undefined : shown?.id}
                    onToggle={(id) => setClosed((s) => { const x = new Set(s); if (x.has(id)) x.delete(id); else x.add(id); return x; })}
                    onPick={pick} onMore={(e, node) => openMenu(e, `More for ${node.folder.name}`, folderItems(node))} />
                ))}
              </ul>
              {filter.trim() && tree.calls.length === 0 && tree.folders.length === 0 && <p className="dk-muted">No calls match.</p>}
            </nav>
          )}
          {draft || shown ? (
            <CallPanel key={draft ? draftKey : shown!.id} narrow={narrow} site={site} view={view} call={shown} draft={draft} setDraft={setDraft} onSaveDraft={saveDraft}
              environment={environment} target={target} editorTab={editorTab} setEditorTab={setEditorTab} responseTab={responseTab} setResponseTab={setResponseTab}
              picked={picked && picked.call === shown?.id ? picked : null} run={run} stopOnFailure={stopOnFailure} setStopOnFailure={setStopOnFailure}
              onRunAgain={() => run && void startRun(run.folder ? tree.folders.find((n) => n.folder.id === run.folder) : undefined)} onCloseRun={() => { runSeq.current++; setRun(null); }}
              onPick={pick} onRename={(c) => setDialog({ kind: "rename", call: c })} />
          ) : (
            <p className="dk-muted dk-calls-none">No calls in these folders yet. Make one with New call, or import some.</p>
          )}
        </div>
      )}
      {history && (
        <HistoryList site={site.id} onClose={() => setHistory(false)} onShow={(s) => { setHistory(false); setPicked(s); if (s.call) pick(s.call); setPicked(s); }} />
      )}
      {menu && <Menu items={menu.items} at={menu.at} label={menu.label} onClose={() => setMenu(null)} />}
      {dialog?.kind === "environments" && <EnvironmentsDialog view={view} picked={environment} site={site} onClose={() => { setDialog(null); void reload(); }} />}
      {dialog?.kind === "import" && (
        <ImportDialog site={site} view={view} tab={dialog.tab} into={shown?.folder} onDone={(v) => setView(v)} onClose={() => setDialog(null)} />
      )}
      {dialog?.kind === "project" && <ProjectDialog site={site} view={view} onDone={setView} onClose={() => setDialog(null)} />}
      {dialog?.kind === "export" && <ExportDialog site={site} onClose={() => setDialog(null)} />}
      {dialog?.kind === "folder" && (
        <FolderDialog folder={dialog.folder} view={view} domain={site.domain} environment={view.environments.find((e) => e.id === environment)} onClose={() => { setDialog(null); void reload(); }} />
      )}
      {dialog?.kind === "rename" && (
        <RenameDialog name={dialog.call.name} onRename={(name) => client.updateCall(dialog.call.id, { name })} onClose={() => setDialog(null)} />
      )}
      {dialog?.kind === "deleteFolder" && (
        <ConfirmDialog title={`Delete ${dialog.folder.folder.name}?`} action="Delete folder" cancelFirst
          text={`${dialog.folder.count === 0 ? "The folder is empty." : dialog.folder.count === 1 ? "Its call goes with it, and so does what's in its folders." : `Its ${dialog.folder.count} calls go with it, and so does what's in its folders.`} This can't be undone${view.projectFolder ? ", except from the project's Git history" : ""}.`}
          onConfirm={async () => {
            await client.deleteCallFolder(dialog.folder.folder.id);
            client.reportNotice(`Deleted ${dialog.folder.folder.name}`);
          }}
          onClose={() => setDialog(null)} />
      )}
    </div>
  );
}

function EmptyCalls({ site, view, onNew, onImport }: { site: Site; view: CallsView; onNew: () => void; onImport: (tab: ImportTab) => void }) {
  const client = useClient();
  const [routes, setRoutes] = useState<number | null>(null);
  useEffect(() => {
    if (!view.routesFrom) return;
    client.siteRoutes(site.id, false).then((r) => setRoutes(((r as { routes?: unknown[] }).routes ?? []).length), () => {});
  }, [client, site.id, view.routesFrom]);
  return (
    <div className="dk-empty-screen dk-work-empty">
      <h3 className="dk-title-sm">No calls yet</h3>
      <p>Send requests to {site.domain} from here. Each response comes back with the dumps, queries, log lines and mail it caused.</p>
      <ul className="dk-checklist">
        {view.routesFrom && <li>Start from the site's {routes ?? ""} {view.routesFrom} routes, already filled in</li>}
        {view.routesFrom === "Laravel" && <li>Sign in with Sanctum in one step, then every call sends the session</li>}
        <li>Calls stay in Quenlo, or in the project folder to commit</li>
      </ul>
      <div className="dk-work-actions">
        {view.routesFrom ? (
          <>
            <Button variant="primary" onClick={() => onImport("routes")}>Import routes</Button>
            <Button icon="plus" onClick={onNew}>New call</Button>
          </>
        ) : (
          <Button variant="primary" icon="plus" onClick={onNew}>New call</Button>
        )}
        <Button onClick={() => onImport("curl")}>Paste curl</Button>
      </div>
    </div>
  );
}

function CallRow({ call, current, onPick }: { call: Call; current: boolean; onPick: (id: string) => void }) {
  return (
    <li>
      <button type="button" className={`dk-calls-row${current ? " on" : ""}`} aria-current={current ? "true" : undefined} onClick={() => onPick(call.id)}>
        <span className="dk-calls-method dk-mono">{call.request.method}</span>
        <span className="dk-calls-name">{call.name}</span>
        <span className="dk-muted dk-mono dk-calls-url">{shortUrl(call.request.url)}</span>
      </button>
    </li>
  );
}

function FolderRow({ node, open, filtering, closed, current, onToggle, onPick, onMore }: {
  node: FolderNode; open: boolean; filtering: boolean; closed: Set<string>; current?: string; onToggle: (id: string) => void; onPick: (id: string) => void;
  onMore: (e: { currentTarget: HTMLElement }, n: FolderNode) => void;
}) {
  return (
    <li>
      <div className="dk-calls-folder">
        <button type="button" className="dk-calls-row" aria-expanded={open} onClick={() => onToggle(node.folder.id)}>
          <Icon name={open ? "chevronDown" : "chevronRight"} size={12} />
          <span className="dk-calls-name">{node.folder.name}</span>
          <span className="dk-count">{node.count}</span>
        </button>
        <Button size="small" variant="quiet" icon="more" label={`More for ${node.folder.name}`} onClick={(e) => onMore(e, node)} />
      </div>
      {open && (
        <ul className="dk-calls-tree nested">
          {node.calls.map((c) => <CallRow key={c.id} call={c} current={c.id === current} onPick={onPick} />)}
          {node.folders.map((n) => (
            <FolderRow key={n.folder.id} node={n} open={filtering || !closed.has(n.folder.id)} filtering={filtering} closed={closed} current={current} onToggle={onToggle} onPick={onPick} onMore={onMore} />
          ))}
        </ul>
      )}
    </li>
  );
}

function NarrowPicker({ tree, draft, current, onPick, onNew }: { tree: ReturnType<typeof callTree>; draft: boolean; current?: string; onPick: (id: string) => void; onNew: () => void }) {
  const options: { id: string; label: string; method: string }[] = tree.calls.map((c) => ({ id: c.id, label: c.name, method: c.request.method }));
  const walk = (n: FolderNode, path: string[]) => {
    const here = [...path, n.folder.name];
    for (const c of n.calls) options.push({ id: c.id, label: [...here, c.name].join(" › "), method: c.request.method });
    for (const x of n.folders) walk(x, here);
  };
  for (const n of tree.folders) walk(n, []);
  return (
    <div className="dk-work-actions">
      <label className="dk-calls-pick">
        <span className="dk-muted">Call</span>
        <select className="dk-field" value={draft ? "" : current ?? ""} onChange={(e) => e.target.value && onPick(e.target.value)}>
          {draft && <option value="">Unsaved call</option>}
          {options.map((o) => <option key={o.id} value={o.id}>{`${o.label} (${o.method})`}</option>)}
        </select>
      </label>
      <Button size="small" icon="plus" onClick={onNew}>New call</Button>
    </div>
  );
}

// The shown call or draft: its editor, saved as it is typed, and its response or the run.
const MIN_PART_PX = 140;
const SPLITTER_PX = 6;

function CallPanel({ narrow, site, view, call, draft, setDraft, onSaveDraft, environment, target, editorTab, setEditorTab, responseTab, setResponseTab, picked, run, stopOnFailure, setStopOnFailure, onRunAgain, onCloseRun, onPick, onRename }: {
  narrow: boolean; site: Site; view: CallsView; call?: Call; draft?: CallRequest; setDraft: (r: CallRequest) => void; onSaveDraft: () => void; environment: string; target: CallTarget;
  editorTab: EditorTab; setEditorTab: (t: EditorTab) => void; responseTab: string; setResponseTab: (t: string) => void; picked: CallSent | null;
  run: RunState | null; stopOnFailure: boolean; setStopOnFailure: (on: boolean) => void; onRunAgain: () => void; onCloseRun: () => void; onPick: (id: string) => void; onRename: (c: Call) => void;
}) {
  const client = useClient();
  const [request, setRequest] = useState<CallRequest>(() => draft ?? call?.request ?? { method: "GET", url: "", headers: [] });
  const [note, setNote] = useState<"" | "saving" | "saved" | "failed">("");
  const [state, setState] = useState<ResponseState>({ kind: "idle" });
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const waiting = useRef<{ timer: number; request: CallRequest } | null>(null);
  const sending = useRef(false);
  const sendId = useRef<number | null>(null);
  const shownAny = useRef(false);
  const root = useRef<HTMLDivElement>(null);
  const callId = call?.id;

  const flush = useCallback(async () => {
    const w = waiting.current;
    if (!w || !callId) return;
    clearTimeout(w.timer);
    waiting.current = null;
    try {
      await client.updateCall(callId, { request: w.request });
      setNote("saved");
    } catch {
      setNote("failed");
    }
  }, [client, callId]);
  useEffect(() => () => void flush(), [flush]);

  // A save from elsewhere replaces the editor's request when nothing waits here.
  useEffect(() => {
    if (call && !waiting.current) setRequest(call.request);
  }, [call?.updatedMs]); // eslint-disable-line react-hooks/exhaustive-deps

  const change = (r: CallRequest) => {
    setRequest(r);
    if (!callId) return setDraft(r);
    setNote("saving");
    if (waiting.current) clearTimeout(waiting.current.timer);
    waiting.current = { request: r, timer: window.setTimeout(() => void flush(), SAVE_AFTER_MS) };
  };

  const show = (sent: CallSent) => {
    shownAny.current = true;
    setState({ kind: "sent", sent });
  };
  useEffect(() => {
    if (!callId) return;
    client.callHistory(site.id, callId, 1).then((h) => {
      const last = (h as CallSent[])[0];
      if (last && !shownAny.current) show(last);
    }, () => {});
  }, [client, site.id, callId]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (picked) show(picked);
  }, [picked]);
  useEffect(() => client.onEvent((e) => {
    if (e.site !== site.id) return;
    const mine = callId ? e.call === callId : sendId.current !== null && e.id === sendId.current;
    if (!mine) return;
    if (e.type === "callSending") {
      if (callId) sendId.current = e.id as number;
      setState((s) => (s.kind === "sending" ? s : { kind: "sending", sinceMs: Date.now() }));
    } else if (e.type === "callSent") {
      sendId.current = null;
      client.callSend(e.id as number).then((s) => show(s as CallSent), () => {});
    }
  }), [client, site.id, callId]); // eslint-disable-line react-hooks/exhaustive-deps

  const send = async () => {
    if (sending.current || state.kind === "sending") return;
    if (target === "site" && site.state === "stopped" && !portSilent(site)) {
      setState({ kind: "siteStopped" });
      return;
    }
    sending.current = true;
    const before = state;
    await flush();
    setState({ kind: "sending", sinceMs: Date.now() });
    try {
      const sent = (await client.sendCall(site.id, { ...(callId && { call: callId }), request, ...(environment && { environment }), target })) as CallSent;
      show(sent);
    } catch {
      setState(before);
    } finally {
      sending.current = false;
    }
  };
  const stop = () => {
    if (sendId.current !== null) void client.stopCallSend(sendId.current).catch(() => {});
  };

  // Ctrl+Enter sends and Ctrl+. stops while the focus is on this page or nowhere.
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.defaultPrevented || !(e.ctrlKey || e.metaKey)) return;
      const at = document.activeElement;
      const here = !at || at === document.body || !!root.current?.closest(".dk-calls")?.contains(at);
      if (!here) return;
      if (e.key === "Enter") {
        e.preventDefault();
        void send();
      } else if (e.key === ".") {
        e.preventDefault();
        stop();
      }
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  });

  const others = view.folders.filter((f) => f.id !== call?.folder);
  const callMenu: MenuItem[] = call ? [
    { label: "Rename", run: () => onRename(call) },
    { label: "Duplicate", run: () => void client.createCall(site.id, { folder: call.folder, name: `${call.name} copy`, request }).then((c) => onPick((c as Call).id), () => {}) },
    { label: "Copy as cURL", icon: "copy", run: () => void client.callCurl(site.id, { call: call.id, request, ...(environment && { environment }), target }).then(
      (text) => navigator.clipboard.writeText((text as { text: string }).text).then(() => client.reportNotice("Copied as curl"), () => client.reportError("Couldn't copy to the clipboard. Try again.")), () => {}) },
    ...(call.folder ? [{ label: "Move to the top", run: () => void client.updateCall(call.id, { folder: null }).catch(() => {}) }] : []),
    ...others.map((f) => ({ label: `Move to ${f.name}`, run: () => void client.updateCall(call.id, { folder: f.id }).catch(() => {}) })),
    { kind: "separator" as const },
    { label: "Delete", icon: "trash" as const, run: () => void client.deleteCall(call.id).then(() => client.reportNotice(`Deleted ${call.name}`), () => {}) },
  ] : [];

  const saved = callId
    ? <span className="dk-muted" aria-live="polite">{note === "saving" ? "Saving…" : note === "saved" ? "Saved" : note === "failed" ? "Not saved. Edit again to retry." : ""}</span>
    : <span className="dk-calls-draft"><span className="dk-muted">Not saved</span><Button size="small" variant="primary" onClick={onSaveDraft}>Save call</Button></span>;

  // The line between the call and its response: each keeps at least MIN_PART_PX.
  const top = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState<number | null>(null);
  const dragFrom = useRef(0);
  const clampHeight = (h: number) => {
    const room = (root.current?.clientHeight ?? 0) - SPLITTER_PX - MIN_PART_PX;
    return Math.max(MIN_PART_PX, Math.min(h, Math.max(MIN_PART_PX, room)));
  };

  return (
    <div ref={root} className={`dk-calls-panel${narrow ? " narrow" : ""}`}>
      <div ref={top} className="dk-calls-top" style={!narrow && height !== null ? { height, flex: "none" } : undefined}>
      <CallBox request={request} onChange={change} view={view} callId={callId} folder={call?.folder} domain={site.domain} target={target} tab={editorTab} setTab={setEditorTab}
        sending={state.kind === "sending"} onSend={() => void send()} onStop={stop} saved={saved} lastSend={state.kind === "sent" ? state.sent : undefined}
        environment={view.environments.find((e) => e.id === environment)}
        more={call && <Button size="small" variant="quiet" icon="more" label={`More for ${call.name}`} onClick={(e) => { const r = e.currentTarget.getBoundingClientRect(); setMenu({ x: r.left, y: r.bottom + 4 }); }} />} />
      </div>
      {!narrow && (
        <Splitter orientation="horizontal" label="Resize the call and its response" value={height ?? top.current?.clientHeight ?? 0}
          onStart={() => (dragFrom.current = top.current?.clientHeight ?? 0)} onMove={(d) => setHeight(clampHeight(dragFrom.current + d))} onCommit={() => {}} onReset={() => setHeight(null)} />
      )}
      {run ? (
        <RunBox run={run} stopOnFailure={stopOnFailure} setStopOnFailure={setStopOnFailure} onAgain={onRunAgain} onClose={onCloseRun} onPick={onPick} />
      ) : (
        <ResponseBox state={state} site={site} callId={callId} tab={responseTab} setTab={setResponseTab} target={target} cookies={view.cookies} />
      )}
      {menu && <Menu items={callMenu} at={menu} label={`More for ${call?.name}`} onClose={() => setMenu(null)} />}
    </div>
  );
}
