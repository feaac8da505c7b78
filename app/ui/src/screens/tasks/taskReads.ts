// Reading a place's task lists live: the latest read wins, unchanged tasks keep their objects, and
// each read after the first says which tasks moved in and why.
import { isYou, taskKey, type PlacedTask, type SiteTasks, type Task } from "./taskModel";

export type MomentKind = "arrive" | "agent" | "undo";
export interface TaskMoment { kind: MomentKind; at: number }
export const MOMENT_MS: Record<MomentKind, number> = { agent: 1400, undo: 1200, arrive: 1000 };
export const UNDO_MS = 10_000;

// Tasks Undo is bringing back, by key, with when Undo was chosen (monotonic ms).
const restoring = new Map<string, number>();
export const monotonic = (): number => performance.now();

export function markRestoring(keys: readonly string[], now = monotonic()): void {
  for (const k of keys) restoring.set(k, now);
}
function takeRestoring(key: string, now: number): boolean {
  const at = restoring.get(key);
  if (at === undefined) return false;
  restoring.delete(key);
  return now - at < UNDO_MS;
}

// What moved in between two reads; the first read of a place (no `before`) moves nothing.
export function taskMoments(before: ReadonlyMap<string, PlacedTask> | undefined, after: readonly PlacedTask[], allow: () => boolean, now = monotonic()): Record<string, TaskMoment> {
  const out: Record<string, TaskMoment> = {};
  if (!before) return out;
  for (const t of after) {
    const key = taskKey(t);
    const old = before.get(key);
    const back = !old || old.status !== t.status;
    if (back && takeRestoring(key, now)) out[key] = { kind: "undo", at: now };
    else if (!old && allow()) out[key] = { kind: "arrive", at: now };
    else if (t.status === "review" && old?.status !== "review" && t.review && !isYou(t.review.by) && allow()) out[key] = { kind: "agent", at: now };
  }
  return out;
}

export function carryMoments(playing: Readonly<Record<string, TaskMoment>>, fresh: Readonly<Record<string, TaskMoment>>, now = monotonic()): Record<string, TaskMoment> {
  const out: Record<string, TaskMoment> = {};
  for (const [k, m] of Object.entries(playing)) if (now - m.at < MOMENT_MS[m.kind]) out[k] = m;
  return Object.assign(out, fresh);
}

// At most `limit` moves in any `windowMs`; one refused is shown in place at once. Under reduced
// motion every arrival only fades, so all are allowed.
export function arrivalGate(limit = 4, windowMs = 1000, reduced = () => false, now = monotonic) {
  const times: number[] = [];
  return (): boolean => {
    if (reduced()) return true;
    const t = now();
    while (times.length && t - times[0] >= windowMs) times.shift();
    if (times.length >= limit) return false;
    times.push(t);
    return true;
  };
}

export interface TasksRead { lists: SiteTasks[] | undefined; tasks: PlacedTask[]; moments: Record<string, TaskMoment> }
export const NOT_READ: TasksRead = { lists: undefined, tasks: [], moments: {} };

const emptyList = (site: string): SiteTasks => ({ site, agents: false, tasks: [], archivedCount: 0 });

// The lists of an answer: one list for a site place, every list for Work; anything else is none.
function listsOf(answer: unknown, site: string | undefined): SiteTasks[] | undefined {
  const ok = (l: unknown): l is SiteTasks => !!l && typeof l === "object" && typeof (l as SiteTasks).site === "string" && Array.isArray((l as SiteTasks).tasks);
  if (site !== undefined) return ok(answer) ? [answer] : undefined;
  return Array.isArray(answer) && answer.every(ok) ? answer : undefined;
}

export interface PlaceReader { reload: () => void; stop: () => void }

// Follows one place: `read` asks the daemon (siteTasks or allTasks), `show` gets every new view.
export function followPlace(o: {
  read: () => Promise<unknown>;
  site?: string;
  nameOf: (list: string) => string;
  allow: () => boolean;
  show: (read: TasksRead) => void;
  now?: () => number;
}): PlaceReader {
  const now = o.now ?? monotonic;
  let seq = 0;
  let stopped = false;
  let shown: TasksRead = NOT_READ;
  let kept = new Map<string, { text: string; task: PlacedTask }>();
  let previous: Map<string, PlacedTask> | undefined;

  const place = (lists: SiteTasks[]): PlacedTask[] => {
    const next = new Map<string, { text: string; task: PlacedTask }>();
    const tasks = lists.flatMap((l) => {
      const domain = o.nameOf(l.site);
      return l.tasks.map((t: Task) => {
        const key = taskKey({ list: l.site, id: t.id });
        const text = `${domain}\n${JSON.stringify(t)}`;
        const same = kept.get(key);
        const task = same && same.text === text ? same.task : { ...t, list: l.site, domain };
        next.set(key, { text, task });
        return task;
      });
    });
    kept = next;
    return tasks;
  };

  const take = (lists: SiteTasks[]) => {
    const tasks = place(lists);
    const t = now();
    const moments = carryMoments(shown.moments, taskMoments(previous, tasks, o.allow, t), t);
    previous = new Map(tasks.map((x) => [taskKey(x), x]));
    shown = { lists, tasks, moments };
    o.show(shown);
  };

  const reload = () => {
    if (stopped) return;
    const mine = ++seq;
    o.read().then(
      (answer) => {
        if (stopped || mine !== seq) return;
        const lists = listsOf(answer, o.site);
        if (lists) take(lists);
        else if (!shown.lists) take(o.site === undefined ? [] : [emptyList(o.site)]);
      },
      () => {
        if (stopped || mine !== seq || shown.lists) return;
        take(o.site === undefined ? [] : [emptyList(o.site)]);
      },
    );
  };
  reload();
  const stop = () => {
    stopped = true;
  };
  return { reload, stop };
}

// Archived tasks are read again only when the lists holding them or their counts change.
export const archivedSignature = (lists: readonly SiteTasks[]): string =>
  lists.filter((l) => l.archivedCount > 0).map((l) => `${l.site}:${l.archivedCount}`).join(",");

export function archivedOf(answer: unknown, lists: readonly string[], nameOf: (list: string) => string): PlacedTask[] {
  const all = Array.isArray(answer) ? answer : answer && typeof answer === "object" ? [answer] : [];
  return (all as SiteTasks[])
    .filter((l) => l && lists.includes(l.site) && Array.isArray(l.tasks))
    .flatMap((l) => l.tasks.filter((t) => t.archivedMs !== undefined).map((t) => ({ ...t, list: l.site, domain: nameOf(l.site) })));
}
