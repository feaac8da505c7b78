// The Tasks screen for Work (every list) or one site: the List, the Board and the Agents view.
import { useEffect, useMemo, useRef, useState, type DragEvent, type KeyboardEvent, type ReactNode } from "react";
import { errorText } from "../../client/core";
import { useClient, useWyvel } from "../../client/react";
import { clock } from "../../client/format";
import { Icon } from "@quenlo/icons";
import { Button } from "../../controls/Button";
import { Checkbox } from "../../controls/Toggles";
import { Lamp } from "../../controls/Lamp";
import { Waiting } from "../../controls/Waiting";
import { taskParam, tasksHref, tasksViewParam, type TaskPlace, type TasksView } from "../../place";
import { useGo, useRouteParams } from "../../placeHooks";
import { keyName } from "../../shell/keys";
import { isMac } from "../../platform";
import { ScreenOrPage } from "../ScreenFrame";
import { Tabs } from "../../controls/Tabs";
import { applyTaskChanges, setTaskDone } from "./taskChanges";
import {
  archivedScope, archivedTotal, doneText, filterTasks, GENERAL, listName, parseQuickAdd, placed, placeKey, PRIORITY_LABEL, readPrefs, reviewerOf, STATUS_LABEL, STATUSES,
  stepsOf, taskKey, waitsOnYou, waitsText, workingAgent, writePrefs, type PlacedTask, type Place, type SiteTasks, type TaskPrefs, type TaskStatus,
} from "./taskModel";
import { useArchivedTasks, useArrivals, usePlaces, useTasks } from "./useTasks";
import { TaskPane } from "./TaskPane";
import { TaskSettings } from "./TaskSettings";
import { latestText, type TaskEntry } from "./taskActivity";
import { goMain } from "../../placeHooks";
import { Menu, type MenuAnchor, type MenuItem } from "../../controls/Menu";
import "./tasks.css";

// Work's Tasks, or a site's own list once the state names the site.
export function TasksScreen({ site }: { site?: string }) {
  const found = useWyvel((s) => s.sites).find((s) => s.id === site);
  if (site && !found) return <Waiting />;
  return <TasksPage place={found ?? "work"} />;
}

const VIEW_LABEL: Record<TasksView, string> = { list: "List", board: "Board", agents: "Agents" };
const OPEN_ORDER: TaskStatus[] = ["doing", "review", "todo"];
const STATUS_KEYS: Record<string, TaskStatus> = { "1": "todo", "2": "doing", "3": "review", "4": "done" };

export function TasksPage({ place }: { place: Place }) {
  const key = placeKey(place);
  return <TasksBody key={key} place={place} placeKey={key} />;
}

function TasksBody({ place, placeKey: pk }: { place: Place; placeKey: string }) {
  const params = useRouteParams();
  const go = useGo();
  const site = place === "work" ? undefined : place.id;
  const [prefs, setPrefs] = useState<TaskPrefs>(() => readPrefs(pk));
  const change = (p: Partial<TaskPrefs>) => setPrefs((old) => {
    const next = { ...old, ...p };
    writePrefs(pk, next);
    return next;
  });
  const linked = tasksViewParam(params.get("view"));
  const view = linked ?? prefs.view;
  const allow = useArrivals();
  const read = useTasks(place, allow);
  const filter = { ...prefs, site: site ? "" : prefs.site };
  const shown = useMemo(() => filterTasks(read.tasks, filter), [read.tasks, filter.text, filter.site, filter.priority]);
  const waiting = read.tasks.filter(waitsOnYou).length;
  const [addAsked, setAddAsked] = useState(0);
  const [selecting, setSelecting] = useState(false);
  const [chosen, setChosen] = useState<ReadonlySet<string>>(new Set());
  const select = (on: boolean) => { setSelecting(on); if (!on) setChosen(new Set()); };
  const choose = (v: TasksView) => {
    select(false);
    change({ view: v });
    if (linked && linked !== v) go(tasksHref(site, { view: v }));
  };
  const openTask = taskParam(params.get("task"), site);
  const openOne = (t: TaskPlace) => go(tasksHref(site, { view: linked, task: t }));
  const closeTask = () => go(tasksHref(site, { view: linked }));
  const newTask = () => {
    if (view === "agents") choose("list");
    setAddAsked((n) => n + 1);
  };
  useEffect(() => {
    if (params.get("add") !== "1") return;
    newTask();
    go(tasksHref(site, { view: linked }));
  });
  const tabs = (["list", "board", "agents"] as TasksView[]).map((v) => ({
    value: v,
    label: VIEW_LABEL[v],
    note: v === "agents" && waiting > 0 ? <span className="dk-count" aria-label={`${waiting} waiting on you`}>{waiting}</span> : undefined,
  }));
  return (
    <ScreenOrPage inSite={site} name="tasks" title="Tasks"
      actions={<><Tabs className="dk-mtabs" value={view} tabs={tabs} label="Task views" onChange={choose} /><Button variant="primary" icon="plus" onClick={newTask}>New task</Button></>}>
      <div className="dk-tasks">
        {view !== "agents" && (selecting ? <SelectionBar chosen={shown.filter((t) => chosen.has(taskKey(t)))} done={() => select(false)} />
          : <Toolbar prefs={filter} onChange={change} work={!site} site={site} lists={read.lists?.map((l) => l.site) ?? []} />)}
        <div className={openTask ? "dk-tasks-body open" : "dk-tasks-body"}>
          <div className="dk-tasks-view">
            {!read.lists ? <Waiting /> : view === "list" ? <ListView site={site} all={read.tasks} shown={shown} lists={read.lists} filter={filter} addAsked={addAsked} startList={site ?? (filter.site || GENERAL)} open={openOne}
              selection={{ on: selecting, chosen, setChosen, select, taskOpen: !!openTask }} />
              : view === "board" ? <BoardView site={site} all={read.tasks} shown={shown} lists={read.lists} filter={filter} addAsked={addAsked} startList={site ?? (filter.site || GENERAL)} open={openOne} />
              : <AgentsView all={read.tasks} shown={shown} agentLists={new Set(read.lists.filter((l) => l.agents).map((l) => l.site))} open={openOne} />}
          </div>
          {openTask && <TaskPane key={`${openTask.list}/${openTask.id}`} list={openTask.list} id={openTask.id} close={closeTask} />}
        </div>
      </div>
    </ScreenOrPage>
  );
}

function Toolbar({ prefs, onChange, work, site, lists }: { prefs: TaskPrefs; onChange: (p: Partial<TaskPrefs>) => void; work: boolean; site?: string; lists: string[] }) {
  const sites = useWyvel((s) => s.sites);
  const chosen = prefs.site && !lists.includes(prefs.site) ? [...lists, prefs.site] : lists;
  return (
    <div className="dk-tasks-toolbar">
      <input className="dk-field" type="search" aria-label="Filter tasks" placeholder="Filter tasks, or type #tag" spellCheck={false}
        value={prefs.text} onChange={(e) => onChange({ text: e.target.value })} />
      {work && (
        <select className="dk-field" aria-label="Site" value={prefs.site} onChange={(e) => onChange({ site: e.target.value })}>
          <option value="">All sites</option>
          {chosen.map((l) => <option key={l} value={l}>{listName(l, sites)}</option>)}
        </select>
      )}
      <select className="dk-field" aria-label="Priority" value={prefs.priority} onChange={(e) => onChange({ priority: e.target.value as TaskPrefs["priority"] })}>
        <option value="">Any priority</option>
        {(["high", "normal", "low"] as const).map((p) => <option key={p} value={p}>{PRIORITY_LABEL[p]}</option>)}
      </select>
      <TaskSettings site={site} />
    </div>
  );
}

interface Selection { on: boolean; chosen: ReadonlySet<string>; setChosen: (c: ReadonlySet<string>) => void; select: (on: boolean) => void; taskOpen: boolean }

function SelectionBar({ chosen, done }: { chosen: PlacedTask[]; done: () => void }) {
  const client = useClient();
  const places = usePlaces();
  const [menu, setMenu] = useState<{ items: MenuItem[]; at: { x: number; y: number }; label: string }>();
  const n = chosen.length;
  const lists = [...new Set(chosen.map((t) => t.list))];
  const oneList = lists.length === 1;
  const at = (e: React.MouseEvent) => { const r = e.currentTarget.getBoundingClientRect(); return { x: r.left, y: r.bottom + 4 }; };
  const statusMenu = (e: React.MouseEvent) => setMenu({ label: "Set status", at: at(e), items: STATUSES.map((st, i) => ({
    label: STATUS_LABEL[st], hint: String(i + 1), run: () => void applyTaskChanges(client, chosen, { status: st }).then((ok) => ok && done()),
  })) });
  const moveMenu = (e: React.MouseEvent) => {
    if (!oneList) return;
    const ids = [...chosen].sort((a, b) => a.order - b.order).map((t) => t.id);
    setMenu({ label: "Move to", at: at(e), items: places.filter((p) => p.list !== lists[0]).map((p) => ({
      label: p.label, mono: p.list !== GENERAL, run: () => void client.moveTasks(lists[0], ids, p.list).then(done, () => {}),
    })) });
  };
  return (
    <div className="dk-tasks-toolbar dk-selection-bar" role="toolbar" aria-label="Chosen tasks">
      <span className="dk-strong" aria-live="polite">{n === 0 ? "Choose tasks" : `${n} ${n === 1 ? "task" : "tasks"} chosen`}</span>
      <Button size="small" disabled={n === 0} onClick={statusMenu}>Set status…</Button>
      <Button size="small" aria-disabled={n === 0 || !oneList} disabled={n === 0} title={n > 0 && !oneList ? "Choose tasks from one list to move them" : undefined} onClick={moveMenu}>Move to…</Button>
      <Button size="small" tone="danger" disabled={n === 0} onClick={() => void applyTaskChanges(client, chosen, { delete: true }).then((ok) => ok && done())}>Delete</Button>
      <Button size="small" variant="quiet" onClick={done}>Cancel</Button>
      {menu && <Menu items={menu.items} at={menu.at} label={menu.label} onClose={() => setMenu(undefined)} />}
    </div>
  );
}

// The shown neighbours of a task: same list, same status, in list order.
const neighbours = (shown: readonly PlacedTask[], t: PlacedTask) => shown.filter((x) => x.list === t.list && x.status === t.status);

function useMoves(all: readonly PlacedTask[], shown: readonly PlacedTask[]) {
  const client = useClient();
  // The order is computed on the list's open tasks, so hidden ones keep their places.
  const move = (t: PlacedTask, dir: -1 | 1) => {
    if (t.status === "done") return;
    const near = neighbours(shown, t);
    const other = near[near.indexOf(t) + dir];
    if (!other) return;
    const ids = all.filter((x) => x.list === t.list && x.status !== "done").map((x) => x.id);
    const next = placed(ids, t.id, other.id, dir < 0 ? "before" : "after");
    if (next.join() !== ids.join()) void client.reorderTasks(t.list, next).catch(() => {});
  };
  const keys = (current: PlacedTask | undefined, e: KeyboardEvent, go: (dir: -1 | 1) => void) => {
    if (e.ctrlKey || e.metaKey || e.defaultPrevented) return;
    if (e.altKey) {
      if (current && (e.key === "ArrowUp" || e.key === "ArrowDown")) {
        e.preventDefault();
        move(current, e.key === "ArrowUp" ? -1 : 1);
      }
      return;
    }
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      go(e.key === "ArrowUp" ? -1 : 1);
    } else if (current && STATUS_KEYS[e.key] && STATUS_KEYS[e.key] !== current.status) {
      void applyTaskChanges(client, [current], { status: STATUS_KEYS[e.key] });
    } else if (current && (e.key === "Backspace" || e.key === "Delete")) {
      e.preventDefault();
      void applyTaskChanges(client, [current], { delete: true });
    }
  };
  return { move, keys };
}

function ListView({ site, all, shown, lists, filter, addAsked, startList, open, selection: sel }: {
  site?: string; all: PlacedTask[]; shown: PlacedTask[]; lists: SiteTasks[]; filter: TaskPrefs; addAsked: number; startList: string; open: (t: TaskPlace) => void; selection: Selection;
}) {
  const client = useClient();
  const [showDone, setShowDone] = useState(false);
  const [showArchived, setShowArchived] = useState(false);
  const filtered = !!(filter.text || filter.priority || filter.site);
  const archivedCount = archivedTotal(archivedScope(lists, filter.site));
  useEffect(() => { if (archivedCount === 0) setShowArchived(false); }, [archivedCount]);
  const archivedRead = useArchivedTasks(archivedScope(lists, filter.site), showArchived);
  const archived = showArchived ? filterTasks(archivedRead ?? [], filter) : [];
  const anchor = useRef<string | undefined>(undefined);
  const shift = useRef(false);
  const [current, setCurrent] = useState<string | undefined>();
  const box = useRef<HTMLDivElement>(null);
  const { move, keys } = useMoves(all, shown);
  const groups = OPEN_ORDER.map((s) => ({ status: s, rows: shown.filter((t) => t.status === s) })).filter((g) => g.rows.length);
  const done = shown.filter((t) => t.status === "done").sort((a, b) => (b.doneAtMs ?? 0) - (a.doneAtMs ?? 0));
  const order = [...groups.flatMap((g) => g.rows), ...(showDone ? done : [])];
  const foldShown = done.length > 0 || archived.length > 0 || (archivedCount > 0 && !filter.text && !filter.priority);
  // Shift with a box chooses every task between the last box used and this one, as shown.
  const choose = (t: PlacedTask, on: boolean) => {
    const next = new Set(sel.chosen);
    const from = order.findIndex((x) => taskKey(x) === anchor.current);
    const to = order.indexOf(t);
    const range = shift.current && from >= 0 && to >= 0 ? order.slice(Math.min(from, to), Math.max(from, to) + 1) : [t];
    for (const x of range) if (on) next.add(taskKey(x)); else next.delete(taskKey(x));
    anchor.current = taskKey(t);
    sel.setChosen(next);
  };
  const focusRow = (key: string) => requestAnimationFrame(() => box.current?.querySelector<HTMLElement>(`[data-task="${CSS.escape(key)}"] .dk-task-open`)?.focus());
  const step = (dir: -1 | 1) => {
    const i = order.findIndex((t) => taskKey(t) === current);
    const next = order[i < 0 ? (dir > 0 ? 0 : order.length - 1) : Math.max(0, Math.min(order.length - 1, i + dir))];
    if (!next) return;
    setCurrent(taskKey(next));
    focusRow(taskKey(next));
  };
  const row = (t: PlacedTask, isArchived = false) => (
    <TaskRow key={taskKey(t)} task={t} work={!site} current={taskKey(t) === current} onFocus={() => setCurrent(taskKey(t))} archived={isArchived}
      waits={waitsText(t, all.filter((x) => x.list === t.list))}
      choosing={sel.on ? { chosen: sel.chosen.has(taskKey(t)), choose: (on) => choose(t, on) } : undefined}
      onMove={(dir) => move(t, dir)} onDone={(d) => void setTaskDone(client, t, d)} onOpen={() => open(t)} />
  );
  const showBoth = () => { setShowDone(true); setShowArchived(true); };
  return (
    <div ref={box} className="dk-task-list" tabIndex={-1}
      onPointerDownCapture={(e) => { shift.current = e.shiftKey; }}
      onKeyDownCapture={(e) => { shift.current = e.shiftKey; }}
      onKeyDown={(e) => {
        const cur = order.find((t) => taskKey(t) === current);
        if (!e.ctrlKey && !e.metaKey && !e.defaultPrevented && (e.key === "x" || e.key === "X") && cur) {
          sel.select(true);
          const next = new Set(sel.chosen);
          if (next.has(taskKey(cur))) next.delete(taskKey(cur)); else next.add(taskKey(cur));
          sel.setChosen(next);
          return;
        }
        if (e.key === "Escape" && sel.on && !sel.taskOpen) { sel.select(false); return; }
        keys(cur, e, step);
      }}>
      <div className="dk-quick-add-row">
        <QuickAdd site={site} startList={startList} asked={addAsked} open={open} />
        {!sel.on && shown.length > 0 && <Button variant="quiet" size="small" onClick={() => sel.select(true)}>Select</Button>}
      </div>
      {groups.map((g) => (
        <section key={g.status} className="dk-task-group" aria-label={STATUS_LABEL[g.status]}>
          <h2 className="dk-task-group-head">{STATUS_LABEL[g.status]} <span className="dk-count">{g.rows.length}</span></h2>
          <ul>{g.rows.map((t) => row(t))}</ul>
        </section>
      ))}
      {foldShown && (
        <section className="dk-task-group">
          <Button variant="quiet" size="small" aria-expanded={showDone} onClick={() => setShowDone(!showDone)}>{showDone ? "▾" : "▸"} {done.length} done</Button>
          {showDone && <ul>{done.map((t) => row(t))}{archived.map((t) => row(t, true))}</ul>}
          {showDone && archivedCount > 0 && <Button variant="quiet" size="small" onClick={() => setShowArchived(!showArchived)}>{showArchived ? "Hide archived" : "Show archived"}</Button>}
        </section>
      )}
      {!groups.length && !foldShown && (!filtered ? <p className="dk-muted dk-task-empty">No tasks yet. Add one above.</p>
        : archivedCount > 0 && !showArchived ? <p className="dk-muted dk-task-empty">No open or done tasks match these filters. <Button size="small" onClick={showBoth}>Show archived</Button></p>
        : <p className="dk-muted dk-task-empty">No tasks match these filters.</p>)}
    </div>
  );
}

function TaskRow({ task: t, work, current, archived, waits, choosing, onFocus, onMove, onDone, onOpen }: {
  task: PlacedTask; work: boolean; current: boolean; archived: boolean; waits?: string; choosing?: { chosen: boolean; choose: (on: boolean) => void };
  onFocus: () => void; onMove: (dir: -1 | 1) => void; onDone: (done: boolean) => void; onOpen: () => void;
}) {
  const sites = useWyvel((s) => s.sites);
  const agent = workingAgent(t);
  const done = t.status === "done";
  return (
    <li className="dk-task-row" data-task={taskKey(t)}>
      {!done && !archived ? (
        <button type="button" className="dk-task-grip" aria-label={`Move ${t.title}. Up and down arrows move it.`} title="Drag, or use the arrow keys" draggable={false}
          onKeyDown={(e) => {
            if (e.altKey || e.ctrlKey || e.metaKey || (e.key !== "ArrowUp" && e.key !== "ArrowDown")) return;
            e.preventDefault();
            e.stopPropagation();
            onMove(e.key === "ArrowUp" ? -1 : 1);
          }}><Icon name="grip" size={14} /></button>
      ) : <span className="dk-task-grip" />}
      {choosing ? (archived ? <span className="dk-task-box" /> : <Checkbox checked={choosing.chosen} label={`Choose ${t.title}`} tabIndex={current ? 0 : -1} onChange={choosing.choose} />)
        : <Checkbox checked={done} label={`${done ? "Not done" : "Done"}: ${t.title}`} tabIndex={current ? 0 : -1} onChange={(d) => onDone(d)} />}
      <button type="button" className="dk-task-open" tabIndex={current ? 0 : -1} onFocus={onFocus}
        onClick={onOpen}>
        <span className={done ? "dk-task-title done" : "dk-task-title"}>{t.title}</span>
        <span className="dk-task-meta dk-muted">
          {work && <span className={t.list === GENERAL ? undefined : "dk-mono"}>{listName(t.list, sites)}</span>}
          {t.tags.map((g) => <span key={g}>#{g}</span>)}
          {t.priority === "high" && <span>↑ High</span>}
          {waits && <span>{waits}</span>}
        </span>
      </button>
      <span className="dk-task-state" title={t.blocked && !done ? t.blocked.reason : agent && t.claimedUntilMs ? `Claimed until ${clock(t.claimedUntilMs)}` : undefined}>
        {t.blocked && !done ? <><Lamp tone="failed" /> Blocked · {t.blocked.by}</>
          : t.status === "review" ? <><span className="dk-badge">Needs review</span> {reviewerOf(t)}</>
          : agent ? <><Lamp tone="starting" /> {agent}</> : null}
      </span>
    </li>
  );
}

function QuickAdd({ site, startList, asked, open, onEscape }: { site?: string; startList: string; asked: number; open: (t: TaskPlace) => void; onEscape?: () => void }) {
  const client = useClient();
  const places = usePlaces();
  const [text, setText] = useState("");
  const [list, setList] = useState(startList);
  const [busy, setBusy] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const [focused, setFocused] = useState(false);
  useEffect(() => setList(startList), [startList]);
  useEffect(() => {
    if (asked) field.current?.focus();
  }, [asked]);
  const add = async (andOpen: boolean) => {
    const q = parseQuickAdd(text);
    if (!q.title || busy) return;
    setBusy(true);
    try {
      const made = await client.addTask(site ?? list, q.title, { ...(q.tags.length && { tags: q.tags }), ...(q.priority !== "normal" && { priority: q.priority }) });
      setText("");
      const id = (made as { id?: string } | null)?.id;
      if (andOpen && id) open({ list: site ?? list, id });
    } catch (e) {
      client.reportError(errorText(e));
    }
    setBusy(false);
    requestAnimationFrame(() => field.current?.focus());
  };
  return (
    <div className="dk-quick-add">
      <input ref={field} className="dk-field" aria-label="New task" placeholder={`Add a task, then press ${keyName("↩")}`} spellCheck={false}
        readOnly={busy} value={text} onChange={(e) => setText(e.target.value)} onFocus={() => setFocused(true)} onBlur={() => setFocused(false)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.nativeEvent.isComposing) void add(e.shiftKey);
          else if (e.key === "Escape") { setText(""); onEscape?.(); }
          e.stopPropagation();
        }} />
      {!site && (
        <select className="dk-field" aria-label="Add to" value={list} onChange={(e) => setList(e.target.value)}>
          {places.map((p) => <option key={p.list} value={p.list}>{p.label}</option>)}
        </select>
      )}
      {(focused || text) && <QuickAddHints text={text} />}
    </div>
  );
}

function QuickAddHints({ text }: { text: string }) {
  const q = parseQuickAdd(text);
  const adds = [...q.tags.map((t) => `#${t}`), ...(q.priority !== "normal" ? [PRIORITY_LABEL[q.priority]] : [])];
  const hints: [string, string][] = [["#tag", "adds a tag"], ["!high", "sets priority"], [isMac ? "↩" : "Enter", "adds"], [isMac ? "⇧↩" : "Shift+Enter", "adds and opens it"], [isMac ? "esc" : "Esc", "closes"]];
  return (
    <p className="dk-quick-hints dk-muted">
      {adds.length > 0 && <span className="dk-strong">{adds.join(" ")}</span>}
      {hints.map(([k, w]) => <span key={w}><kbd className="dk-mono">{k}</kbd> {w}</span>)}
    </p>
  );
}

const DONE_WINDOW_MS = 7 * 86_400_000;
const SLOT_PX = 56;

function BoardView({ site, all, shown, lists, filter, addAsked, startList, open }: {
  site?: string; all: PlacedTask[]; shown: PlacedTask[]; lists: SiteTasks[]; filter: TaskPrefs; addAsked: number; startList: string; open: (t: TaskPlace) => void;
}) {
  const client = useClient();
  const sites = useWyvel((s) => s.sites);
  const places = usePlaces();
  const [showOlder, setShowOlder] = useState(false);
  const [showArchived, setShowArchived] = useState(false);
  const archivedCount = archivedTotal(archivedScope(lists, filter.site));
  useEffect(() => { if (archivedCount === 0) setShowArchived(false); }, [archivedCount]);
  const archivedRead = useArchivedTasks(archivedScope(lists, filter.site), showArchived);
  const archived = showArchived ? filterTasks(archivedRead ?? [], filter) : [];
  // The 7-day window moves on while the board stays open.
  const [now, setNow] = useState(Date.now);
  useEffect(() => { const t = setInterval(() => setNow(Date.now()), 15_000); return () => clearInterval(t); }, []);
  const [menu, setMenu] = useState<{ at: MenuAnchor; task: PlacedTask } | undefined>();
  const [lifted, setLifted] = useState<{ key: string; height: number } | undefined>();
  const [settling, setSettling] = useState<string | undefined>();
  const [current, setCurrent] = useState<string | undefined>();
  const { keys } = useMoves(all, shown);
  // Where a dragged card would land: a column, and the card it would go before (none: the end).
  const [landing, setLanding] = useState<{ status: TaskStatus; before?: string } | null>(null);
  const dragged = useRef<string | undefined>(undefined);
  const [adding, setAdding] = useState(false);
  const [asked, setAsked] = useState(0);
  const ask = () => { setAdding(true); setAsked((n) => n + 1); };
  useEffect(() => { if (addAsked) ask(); }, [addAsked]);
  const allDone = shown.filter((t) => t.status === "done").sort((a, b) => (b.doneAtMs ?? 0) - (a.doneAtMs ?? 0));
  const recent = allDone.filter((t) => t.doneAtMs === undefined || now - t.doneAtMs <= DONE_WINDOW_MS);
  const older = allDone.length - recent.length;
  const columns = STATUSES.map((s) => ({ status: s, count: s === "done" ? allDone.length : undefined,
    cards: s === "done" ? (showOlder ? allDone : recent) : shown.filter((t) => t.status === s) }));
  const box = useRef<HTMLDivElement>(null);
  const cur = shown.find((t) => taskKey(t) === current);
  const focus = (t: PlacedTask) => {
    setCurrent(taskKey(t));
    requestAnimationFrame(() => box.current?.querySelector<HTMLElement>(`[data-task="${CSS.escape(taskKey(t))}"]`)?.focus());
  };
  const sideways = (dir: -1 | 1) => {
    if (!cur) return shown[0] && focus(shown[0]);
    const col = STATUSES.indexOf(cur.status);
    const at = columns[col].cards.indexOf(cur);
    for (let c = col + dir; c >= 0 && c < columns.length; c += dir)
      if (columns[c].cards.length) return focus(columns[c].cards[Math.min(at, columns[c].cards.length - 1)]);
  };
  const aim = (next: { status: TaskStatus; before?: string }) =>
    setLanding((l) => (l && l.status === next.status && l.before === next.before ? l : next));
  // A drop changes the status first; then, outside Done, the card goes among its own list's cards.
  const drop = async (key: string, to: { status: TaskStatus; before?: string }) => {
    const t = all.find((x) => taskKey(x) === key);
    if (!t) return;
    setSettling(key);
    if (t.status !== to.status && !(await applyTaskChanges(client, [t], { status: to.status }))) return;
    if (to.status === "done" || to.before === key) return;
    const column = shown.filter((x) => x.status === to.status && taskKey(x) !== key);
    const at = to.before ? column.findIndex((x) => taskKey(x) === to.before) : -1;
    const cut = at < 0 ? column.length : at;
    const after = column.slice(cut).find((x) => x.list === t.list);
    const target = after ?? column.slice(0, cut).reverse().find((x) => x.list === t.list);
    if (!target) return;
    const ids = all.filter((x) => x.list === t.list && (x.status !== "done" || x.id === t.id)).map((x) => x.id);
    const next = placed(ids, t.id, target.id, after ? "before" : "after");
    if (next.join() !== ids.join()) void client.reorderTasks(t.list, next).catch(() => {});
  };
  const moving = dragged.current ? all.find((x) => taskKey(x) === dragged.current) : undefined;
  const agent = moving && workingAgent(moving);
  const warning = agent && landing && landing.status !== moving!.status
    ? `Moving it to ${STATUS_LABEL[landing.status]} ends ${agent}’s claim. It will see the move the next time it reads the task.` : "";
  return (
    <>
    <p className="dk-board-warning" role="status">{warning && <><Icon name="agent" size={14} /> {warning}</>}</p>
    <div ref={box} className="dk-board" tabIndex={-1} onKeyDown={(e) => {
      if (!e.altKey && (e.key === "ArrowLeft" || e.key === "ArrowRight")) {
        e.preventDefault();
        return sideways(e.key === "ArrowLeft" ? -1 : 1);
      }
      if ((e.key === "n" || e.key === "N") && !e.altKey && !e.ctrlKey && !e.metaKey) {
        e.preventDefault();
        return ask();
      }
      keys(cur, e, (dir) => {
        if (!cur) return shown[0] && focus(shown[0]);
        const cards = columns[STATUSES.indexOf(cur.status)].cards;
        focus(cards[Math.max(0, Math.min(cards.length - 1, cards.indexOf(cur) + dir))]);
      });
    }} onDragLeave={(e) => {
      if (!e.relatedTarget || !box.current?.contains(e.relatedTarget as Node)) setLanding(null);
    }}>
      {columns.map((c) => (
        <section key={c.status} className={landing?.status === c.status ? "dk-board-col over" : "dk-board-col"} aria-label={STATUS_LABEL[c.status]} data-status={c.status}
          onDragOver={(e) => { e.preventDefault(); aim({ status: c.status }); }}
          onDrop={(e) => {
            e.preventDefault();
            const key = dragged.current ?? e.dataTransfer.getData("text/x-task");
            const to = landing?.status === c.status ? landing : { status: c.status };
            setLanding(null);
            dragged.current = undefined;
            if (key) void drop(key, to);
          }}>
          <h2 className="dk-task-group-head">{STATUS_LABEL[c.status]} <span className="dk-count">{c.count ?? c.cards.length}</span>
            {c.status === "todo" && <Button size="small" variant="quiet" icon="plus" label="Add a task to To do" onClick={ask} />}</h2>
          {c.status === "todo" && adding && (
            <QuickAdd site={site} startList={startList} asked={asked} open={open} onEscape={() => { setAdding(false); box.current?.focus(); }} />
          )}
          <ul>
            {c.cards.flatMap((t, i) => {
              const card = <BoardCard key={taskKey(t)} t={t} work={!site} sites={sites} all={all} current={taskKey(t) === current || (!cur && t === shown[0])}
                ghost={lifted?.key === taskKey(t)} settling={settling === taskKey(t)} onSettled={() => setSettling(undefined)}
                onFocus={() => setCurrent(taskKey(t))} onOpen={() => { setCurrent(taskKey(t)); open(t); }}
                onDone={() => { setCurrent(taskKey(t)); void setTaskDone(client, t, true); }}
                onMore={(at) => setMenu({ at, task: t })}
                onDragOver={(e) => {
                  e.preventDefault();
                  e.stopPropagation();
                  if (taskKey(t) === dragged.current) return;
                  const r = e.currentTarget.getBoundingClientRect();
                  const lower = e.clientY > r.top + r.height / 2;
                  aim({ status: c.status, before: lower ? (c.cards[i + 1] ? taskKey(c.cards[i + 1]) : undefined) : taskKey(t) });
                }}
                onDragStart={(e) => {
                  dragged.current = taskKey(t);
                  e.dataTransfer.effectAllowed = "move";
                  e.dataTransfer.setData("text/x-task", taskKey(t));
                  e.dataTransfer.setData("text/plain", t.title);
                  const el = e.currentTarget;
                  const r = el.getBoundingClientRect();
                  liftPicture(e.dataTransfer, el, e.clientX - r.left, e.clientY - r.top);
                  setLifted({ key: taskKey(t), height: r.height });
                }}
                onDragEnd={() => { dragged.current = undefined; setLanding(null); setLifted(undefined); }} />;
              // In Done a drop lands on top, so its slot does too.
              const slotHere = landing?.status === c.status && (c.status === "done" ? i === 0 : landing.before === taskKey(t));
              return slotHere && showsSlot(landing, dragged.current, c.cards, all) ? [<BoardSlot key="slot" height={lifted?.height} />, card] : [card];
            })}
            {landing?.status === c.status && (c.status === "done" ? c.cards.length === 0 : !landing.before) && showsSlot(landing, dragged.current, c.cards, all) && <BoardSlot key="slot" height={lifted?.height} />}
            {c.status === "done" && archived.map((t) => (
              <BoardCard key={`archived:${taskKey(t)}`} t={t} work={!site} sites={sites} all={all} current={false} archived
                onOpen={() => open(t)} onMore={(at) => setMenu({ at, task: t })} />
            ))}
          </ul>
          {c.status === "done" && (older > 0 || archivedCount > 0) && <p className="dk-board-more">
            {older > 0 && <Button size="small" variant="quiet" aria-expanded={showOlder} onClick={() => setShowOlder(!showOlder)}>{showOlder ? "Hide older" : `Show ${older} older`}</Button>}
            {archivedCount > 0 && <Button size="small" variant="quiet" aria-expanded={showArchived} onClick={() => setShowArchived(!showArchived)}>{showArchived ? "Hide archived" : "Show archived"}</Button>}
          </p>}
        </section>
      ))}
    </div>
    {menu && <Menu label={`More for ${menu.task.title}`} at={menu.at} onClose={() => setMenu(undefined)} items={cardMenu(menu.task, {
      archived: archived.includes(menu.task), places,
      open: () => { setCurrent(taskKey(menu.task)); open(menu.task); },
      move: (to) => void client.moveTasks(menu.task.list, [menu.task.id], to).catch(() => {}),
      remove: () => void applyTaskChanges(client, [menu.task], { delete: true }),
    })} />}
    </>
  );
}

// A card's More menu; archived cards stay where they are.
function cardMenu(t: PlacedTask, how: { archived: boolean; places: { list: string; label: string }[]; open: () => void; move: (to: string) => void; remove: () => void }): MenuItem[] {
  return [
    { label: "Open", run: how.open },
    ...(how.archived ? [] : [{ kind: "group", label: "Move to…" } as MenuItem,
      ...how.places.filter((p) => p.list !== t.list).map((p): MenuItem => ({ label: p.label, mono: p.list !== GENERAL, run: () => how.move(p.list) }))]),
    { kind: "separator" },
    { label: "Delete", icon: "trash", run: how.remove },
  ];
}

// No slot where a drop would leave the card as it is: before itself or the card after it, or anywhere
// in Done for a done card.
function showsSlot(at: { status: TaskStatus; before?: string }, key: string | undefined, cards: readonly PlacedTask[], all: readonly PlacedTask[]): boolean {
  const t = key ? all.find((x) => taskKey(x) === key) : undefined;
  if (!t || t.status !== at.status) return true;
  if (at.status === "done") return false;
  const i = cards.findIndex((x) => taskKey(x) === key);
  const next = cards[i + 1];
  return at.before !== key && at.before !== (next ? taskKey(next) : undefined);
}

function BoardSlot({ height }: { height?: number }) {
  // Over the slot the landing place stays.
  return <li className="dk-board-slot" aria-hidden="true" style={{ height: height ?? SLOT_PX }} onDragOver={(e) => { e.preventDefault(); e.stopPropagation(); }} />;
}

// The drag shows a lifted copy of the card, drawn off screen for the moment the platform takes it.
function liftPicture(data: DataTransfer, card: HTMLElement, x: number, y: number) {
  const frame = document.createElement("div");
  frame.className = "dk-board-lift";
  const copy = card.cloneNode(true) as HTMLElement;
  copy.style.width = `${card.getBoundingClientRect().width}px`;
  frame.append(copy);
  document.body.append(frame);
  data.setDragImage(frame, x + 16, y + 16);
  requestAnimationFrame(() => frame.remove());
}

function BoardCard({ t, work, sites, all, current, archived, ghost, settling, onSettled, onFocus, onOpen, onDone, onMore, onDragOver, onDragStart, onDragEnd }: {
  t: PlacedTask; work: boolean; sites: { id: string; domain: string }[]; all: PlacedTask[]; current: boolean; archived?: boolean; ghost?: boolean; settling?: boolean; onSettled?: () => void;
  onFocus?: () => void; onOpen: () => void; onDone?: () => void; onMore: (at: MenuAnchor) => void;
  onDragOver?: (e: DragEvent<HTMLLIElement>) => void; onDragStart?: (e: DragEvent<HTMLDivElement>) => void; onDragEnd?: () => void;
}) {
  const steps = stepsOf(t.notes ?? "");
  const waits = waitsText(t, all.filter((x) => x.list === t.list));
  const working = workingAgent(t);
  const footer = t.blocked && t.status !== "done" ? <><Lamp tone="failed" /> <span title={t.blocked.reason}>Blocked: {t.blocked.reason}</span></>
    : t.status === "review" ? <><span className="dk-badge">Needs review</span> {reviewerOf(t)} {t.review && <span className="dk-muted">{clock(t.review.atMs)}</span>}</>
    : working ? <><Lamp tone="starting" /> {working}{t.claimedUntilMs !== undefined && <span className="dk-muted"> until {clock(t.claimedUntilMs)}</span>}</>
    : t.status === "done" ? <><Icon name="check" size={12} /> {doneText(t)}</>
    : waits ? <><Icon name="link" size={12} /> {waits}</> : null;
  const cls = ["dk-board-card", t.status === "done" && "done", archived && "archived", ghost && "ghost", settling && "settling"].filter(Boolean).join(" ");
  return (
    <li onDragOver={onDragOver}>
      <div className={cls} draggable={!archived} onDragStart={onDragStart} onDragEnd={onDragEnd} onAnimationEnd={(e) => e.animationName === "dk-card-settle" && onSettled?.()}>
        <span className="dk-board-card-top">
          <button type="button" className="dk-task-title dk-board-open" data-task={archived ? undefined : taskKey(t)} aria-label={`Open ${t.title}`} title={t.title}
            tabIndex={current ? 0 : -1} onFocus={onFocus} onClick={onOpen}>{t.title}</button>
          <span className="dk-board-corner">
            <span className="dk-mono dk-muted dk-board-number">{t.id}</span>
            <span className="dk-board-actions">
              {t.status !== "done" && !archived && onDone && <Button size="small" variant="quiet" icon="check" label="Mark done" tabIndex={current ? 0 : -1} onClick={onDone} />}
              <Button size="small" variant="quiet" icon="more" label="More" tabIndex={current ? 0 : -1} onClick={(e) => { const r = e.currentTarget.getBoundingClientRect(); onMore({ x: r.left, y: r.bottom + 4 }); }} />
            </span>
          </span>
        </span>
        {(work || t.tags.length > 0 || t.priority === "high" || steps.total > 0) && <span className="dk-task-meta dk-muted">
          {work && <span className={t.list === GENERAL ? undefined : "dk-mono"}>{listName(t.list, sites)}</span>}
          {t.tags.map((g) => <span key={g}>#{g}</span>)}
          {t.priority === "high" && <span>↑ High</span>}
          {steps.total > 0 && <span className="dk-board-steps"><span className="dk-board-steps-bar"><span style={{ width: `${(steps.done / steps.total) * 100}%` }} /></span>{steps.done} of {steps.total}</span>}
        </span>}
        {footer && <span className="dk-board-card-foot">{footer}</span>}
      </div>
    </li>
  );
}

interface AgentDay { name: string; claimed: number; done: number; blocked: number; review: number; working: number }

export function agentLine(a: AgentDay): string {
  const parts = [a.working > 0 && `Working on ${a.working}`, a.done + a.review > 0 && `${a.done + a.review} done today`, a.blocked > 0 && `${a.blocked} blocked`].filter(Boolean) as string[];
  const line = parts.length ? parts.join(", ") : a.claimed > 0 ? `${a.claimed} claimed today` : "Nothing finished today";
  return line[0].toUpperCase() + line.slice(1);
}

const DETAIL_ROWS = 10;
const AGENT_TOOLS = ["tasks_list", "task_get", "task_claim", "task_note", "task_review"];
const waitingSince = (t: PlacedTask) => t.review?.atMs ?? t.blocked?.atMs ?? t.updatedMs;

function AgentsView({ all, shown, agentLists, open }: { all: PlacedTask[]; shown: PlacedTask[]; agentLists: Set<string>; open: (t: TaskPlace) => void }) {
  const client = useClient();
  const sites = useWyvel((s) => s.sites);
  const [agents, setAgents] = useState<AgentDay[] | undefined>();
  useEffect(() => {
    let live = true;
    const read = () => client.agentsToday().then((a) => live && Array.isArray(a) && setAgents(a as AgentDay[]), () => {});
    read();
    const off = client.onEvent((e) => e.type === "tasks" && read());
    return () => {
      live = false;
      off();
    };
  }, [client]);
  const waiting = shown.filter(waitsOnYou).sort((a, b) => waitingSince(a) - waitingSince(b));
  const working = shown.filter((t) => agentLists.has(t.list) && workingAgent(t)).sort((a, b) => (a.claimedUntilMs ?? 0) - (b.claimedUntilMs ?? 0));
  const [latest, setLatest] = useState<Record<string, string>>({});
  const next = shown.filter((t) => t.status === "todo" && !t.blocked && agentLists.has(t.list))
    .sort((a, b) => Number(b.priority === "high") - Number(a.priority === "high") || a.order - b.order || a.createdMs - b.createdMs);
  // The latest activity of the first working rows; only the newest read counts.
  const detailKeys = working.slice(0, DETAIL_ROWS).map(taskKey).join();
  const seq = useRef(0);
  useEffect(() => {
    const rows = working.slice(0, DETAIL_ROWS);
    const n = ++seq.current;
    const readAll = () => void Promise.all(rows.map((t) => client.taskDetail(t.list, t.id).then((d) => [taskKey(t), latestText((d as { activity?: TaskEntry[] }).activity ?? [], clock)] as const, () => [taskKey(t), undefined] as const)))
      .then((got) => { if (n === seq.current) setLatest(Object.fromEntries(got.filter(([, v]) => v) as [string, string][])); });
    readAll();
    const lists = new Set(rows.map((t) => t.list));
    return client.onEvent((e) => e.type === "tasks" && lists.has(String(e.site)) && readAll());
  }, [client, detailKeys]); // eslint-disable-line react-hooks/exhaustive-deps
  const rowOf = (t: PlacedTask, lead: ReactNode, right: ReactNode, under?: ReactNode) => (
    <li key={taskKey(t)}>
      <button type="button" className="dk-agent-row" onClick={() => open(t)}>
        <span className="dk-agent-lead">{lead}</span>
        <span className="dk-task-title">{t.title} <span className={t.list === GENERAL ? "dk-muted" : "dk-muted dk-mono"}>{listName(t.list, sites)}</span>
          {under && <span className="dk-task-meta dk-muted">{under}</span>}</span>
        <span className="dk-muted">{right}</span>
      </button>
    </li>
  );
  return (
    <div className="dk-agents">
      <div className="dk-agents-main">
        <section className="dk-card"><h2 className="dk-title-sm">Waiting on you <span className="dk-muted">{waiting.length}</span></h2>
          {waiting.length ? <ul>{waiting.map((t) => rowOf(t, t.blocked && t.status !== "review" ? <><Lamp tone="failed" /> Blocked</> : <span className="dk-badge">Needs review</span>, t.blocked && t.status !== "review" ? t.blocked.by : reviewerOf(t)))}</ul> : <p className="dk-muted">Nothing waits on you.</p>}
        </section>
        <section className="dk-card"><h2 className="dk-title-sm">Working now <span className="dk-muted">{working.length}</span></h2>
          {working.length ? <ul>{working.map((t) => rowOf(t, <><Lamp tone="starting" /> Working…</>, `${workingAgent(t)}${t.claimedUntilMs ? ` until ${clock(t.claimedUntilMs)}` : ""}`, latest[taskKey(t)]))}</ul> : <p className="dk-muted">No agent is working on a task.</p>}
        </section>
        <section className="dk-card"><h2 className="dk-title-sm">Up next for agents <span className="dk-muted">{next.length}</span> <span className="dk-muted">In list order, across sites</span></h2>
          {next.length ? <ol>{next.slice(0, 20).map((t, i) => rowOf(t, i + 1, "", [t.priority === "high" ? "High" : "", waitsText(t, all.filter((x) => x.list === t.list)) ?? ""].filter(Boolean).join(" · ")))}</ol> : <p className="dk-muted">Nothing for agents to take.</p>}
          {next.length > 20 && <p className="dk-muted">{next.length - 20} more after these.</p>}
          <p className="dk-muted">Agents take the first task they can claim. Reorder in List or Board; lists closed to agents aren’t shown.</p>
        </section>
      </div>
      <aside className="dk-card dk-agents-today" aria-label="Agents today">
        <h2 className="dk-title-sm">Agents today</h2>
        {agents?.length === 0 && <p className="dk-muted">No agent has worked on a task today.</p>}
        <ul>{agents?.map((a) => <li key={a.name} className="dk-agent-day"><span className="dk-strong">{a.name}</span> {a.working > 0 && <Lamp tone="starting" />}<span className="dk-muted">{agentLine(a)}</span></li>)}</ul>
        <p className="dk-muted dk-agents-tools">Agents use these tools: {AGENT_TOOLS.map((n, i) => <span key={n}>{i > 0 && ", "}<code className="dk-mono">{n}</code></span>)} and more.</p>
        <span><Button size="small" onClick={() => goMain("/settings?section=ai")}>Add Quenlo to an assistant</Button></span>
      </aside>
    </div>
  );
}
