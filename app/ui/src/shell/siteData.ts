// A site's live data: lists and records that keep themselves current from the daemon's events.
import { useCallback, useEffect, useRef, useState } from "react";
import { useClient, useWyvel } from "../client/react";
import { useFrameBatch, usePageVisible } from "../client/hooks";
import type { LiveEvent } from "../client/state";
import { applyBatch, applyLast, type RunBatch, type RunEvent, type RunReplay } from "./scratchpadRun";

export const OVERVIEW_REFRESH_MS = 30_000;
export const OVERVIEW_EVENT_DELAY_MS = 2_000;
export const CHANGES_REFRESH_MS = 10_000;

type Rec = { id: string; site?: string } & Record<string, unknown>;

// A list fetched once and then kept by events: listen first, fetch, and lay what arrived meanwhile
// over the answer, so nothing made while fetching is missed or shown twice.
export function followList(
  fetch: () => Promise<Rec[]>,
  subscribe: (l: (e: LiveEvent) => void) => () => void,
  apply: (list: Rec[] | undefined, e: LiveEvent) => { upsert?: Rec; remove?: string } | null,
  show: (list: Rec[]) => void,
): () => void {
  let list: Rec[] | undefined;
  const waiting: Rec[] = [];
  const closed = new Set<string>();
  const off = subscribe((e) => {
    const change = apply(list, e);
    if (!change) return;
    if (list === undefined) {
      if (change.upsert) waiting.push(change.upsert);
      if (change.remove) closed.add(change.remove);
      return;
    }
    if (change.upsert) list = upsert(list, change.upsert);
    if (change.remove) list = list.filter((r) => r.id !== change.remove);
    show(list);
  });
  fetch().then(
    (answer) => {
      let l = (Array.isArray(answer) ? answer : []).filter((r) => !closed.has(r.id));
      for (const r of waiting) if (!closed.has(r.id)) l = upsert(l, r);
      list = l;
      show(l);
    },
    () => {
      list = [];
      show([]);
    },
  );
  return off;
}
const upsert = (list: Rec[], r: Rec) => (list.some((x) => x.id === r.id) ? list.map((x) => (x.id === r.id ? r : x)) : [...list, r]);

export function useSiteTerminals(site: string): Rec[] | undefined {
  const client = useClient();
  const [list, setList] = useState<Rec[] | undefined>(undefined);
  useEffect(() => {
    setList(undefined);
    return followList(
      () => client.terminals(site) as Promise<Rec[]>,
      client.onEvent,
      (_l, e) => {
        if (e.type === "terminal" && e.site === site) return { upsert: (e.terminal ?? e) as Rec };
        if (e.type === "terminalClosed" && typeof e.id === "string") return { remove: e.id };
        return null;
      },
      setList,
    );
  }, [client, site]);
  return list;
}

export function useSiteScratchpads(site: string): Rec[] | undefined {
  const client = useClient();
  const [list, setList] = useState<Rec[] | undefined>(undefined);
  useEffect(() => {
    setList(undefined);
    return followList(
      () => client.scratchpads(site) as Promise<Rec[]>,
      client.onEvent,
      (_l, e) => {
        const pad = (e.scratchpad ?? e) as Rec;
        // A scratchpad moved to another site leaves this one.
        if (e.type === "scratchpad") return pad.site === site ? { upsert: pad } : { remove: pad.id };
        if (e.type === "scratchpadClosed" && typeof e.id === "string") return { remove: e.id };
        return null;
      },
      setList,
    );
  }, [client, site]);
  return list;
}

export function useSiteTasks(site: string) {
  const client = useClient();
  const [tasks, setTasks] = useState<unknown>(undefined);
  const reload = useCallback(() => client.siteTasks(site).then(setTasks, () => setTasks({ site, agents: false, tasks: [], archivedCount: 0 })), [client, site]);
  // A burst of `tasks` events reads once.
  const { push } = useFrameBatch<true>(() => void reload());
  useEffect(() => {
    setTasks(undefined);
    void reload();
    return client.onEvent((e) => e.type === "tasks" && e.site === site && push(true));
  }, [client, site, reload, push]);
  return { tasks, reload };
}

// Fetched on open, every 30 s while visible, when the window shows again, and 2 s after a burst of
// the site's requests or dumps.
export function useSiteOverview(site: string) {
  const client = useClient();
  const visible = usePageVisible();
  const [overview, setOverview] = useState<unknown>(undefined);
  const had = useRef(false);
  const reload = useCallback(
    () =>
      client.siteOverview(site).then(
        (o) => {
          had.current = true;
          setOverview(o);
        },
        () => !had.current && setOverview(null),
      ),
    [client, site],
  );
  useEffect(() => {
    had.current = false;
    setOverview(undefined);
  }, [site]);
  useEffect(() => {
    if (!visible) return;
    void reload();
    const t = setInterval(reload, OVERVIEW_REFRESH_MS);
    return () => clearInterval(t);
  }, [visible, reload]);
  useEffect(() => {
    let soon: ReturnType<typeof setTimeout> | null = null;
    const off = client.onEvent((e) => {
      if ((e.type === "request" || e.type === "dump") && e.site === site && !soon) soon = setTimeout(() => ((soon = null), void reload()), OVERVIEW_EVENT_DELAY_MS);
    });
    return () => {
      off();
      if (soon) clearTimeout(soon);
    };
  }, [client, site, reload]);
  return { overview, reload };
}

export function useSiteCalls(site: string) {
  const client = useClient();
  const [view, setView] = useState<unknown>(undefined);
  const empty = { site, folders: [], calls: [], environments: [], address: "", otherHosts: false, tokens: [], cookies: 0, captured: 0 };
  const reload = useCallback(() => client.calls(site).then(setView, () => setView((v: unknown) => v ?? empty)), [client, site]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    setView(undefined);
    void reload();
    return client.onEvent((e) => e.type === "calls" && e.site === site && void reload());
  }, [client, site, reload]);
  return { view, reload, setView };
}

export type ModelState =
  | { kind: "ready"; name: string }
  | { kind: "needs"; name: string; id: string; quant: string; size: number; error?: string }
  | { kind: "downloading"; name: string; id: string; quant: string; size: number; progress: number }
  | { kind: "unknown"; error?: string };

interface ModelsView { jobs?: { job: string; chosen?: { id: string; quant: string }; model?: string; quant?: string }[]; models?: { id: string; name: string; files?: { quant: string; size: number; installed?: boolean; progress?: number; error?: string }[] }[]; error?: string }
export function modelState(models: ModelsView): ModelState {
  const job = models.jobs?.find((j) => j.job === "language");
  const model = models.models?.find((m) => m.id === (job?.chosen?.id ?? job?.model));
  const file = model?.files?.find((f) => f.quant === (job?.chosen?.quant ?? job?.quant));
  if (!model || !file) return { kind: "unknown", ...(models.error && { error: models.error }) };
  if (file.installed) return { kind: "ready", name: model.name };
  const base = { name: model.name, id: model.id, quant: file.quant, size: file.size };
  if (file.progress !== undefined) return { kind: "downloading", ...base, progress: file.progress };
  return { kind: "needs", ...base, ...(file.error && { error: file.error }) };
}
export const useLanguageModel = (): ModelState => modelState(useWyvel((s) => s.models) as ModelsView);

// A scratchpad's current or last run: null before it ever ran, undefined until the replay answers.
// Batches wait for the replay, then apply in order of run and seq.
export function useScratchpadRun(id: string): RunReplay | null | undefined {
  const client = useClient();
  const [run, setRun] = useState<RunReplay | null | undefined>(undefined);
  useEffect(() => {
    let shown: RunReplay | null | undefined = undefined;
    const waiting: RunBatch[] = [];
    const show = (r: RunReplay | null) => setRun((shown = r));
    setRun(undefined);
    const off = client.onEvent((e) => {
      if (e.type === "scratchpadRun" && e.id === id) {
        const b = { run: e.run as number, seq: e.seq as number, events: (e.events ?? []) as RunEvent[] };
        if (shown === undefined) waiting.push(b);
        else show(applyBatch(shown, b));
      } else if (e.type === "scratchpad" && ((e.scratchpad ?? e) as Rec).id === id && e.last && shown !== undefined) {
        show(applyLast(shown, e.last as { run: number; status: string; durationMs: number }));
      }
    });
    client.scratchpadRun(id).then(
      (r) => {
        let s = (r ?? null) as RunReplay | null;
        for (const b of waiting.sort((x, y) => x.run - y.run || x.seq - y.seq)) s = applyBatch(s, b);
        show(s);
      },
      () => show(null),
    );
    return off;
  }, [client, id]);
  return run;
}
