// The task model's hooks: a place's lists read live, its archived tasks while shown, the lists a
// task can go to, and the screen's one arrival gate.
import { useEffect, useMemo, useRef, useState } from "react";
import { useFrameBatch } from "../../client/hooks";
import { useClient, useWyvel } from "../../client/react";
import { listName, placesOf, type Place, type PlacedTask, type SiteTasks } from "./taskModel";
import { archivedOf, archivedSignature, arrivalGate, followPlace, NOT_READ, type PlaceReader, type TasksRead } from "./taskReads";

const always = () => true;

export function useTasks(place: Place, allow: () => boolean = always): TasksRead & { reload: () => void } {
  const client = useClient();
  const sites = useWyvel((s) => s.sites);
  const names = useRef(sites);
  names.current = sites;
  const allowRef = useRef(allow);
  allowRef.current = allow;
  const site = place === "work" ? undefined : place.id;
  const [read, setRead] = useState<TasksRead>(NOT_READ);
  const reader = useRef<PlaceReader | null>(null);
  // However many `tasks` events come together, one read per frame.
  const { push, cancel } = useFrameBatch<true>(() => reader.current?.reload());
  useEffect(() => {
    setRead(NOT_READ);
    const r = followPlace({
      read: site === undefined ? () => client.allTasks() : () => client.siteTasks(site),
      site,
      nameOf: (list) => listName(list, names.current),
      allow: () => allowRef.current(),
      show: setRead,
    });
    reader.current = r;
    const off = client.onEvent((e) => e.type === "tasks" && (site === undefined || e.site === site) && push(true));
    return () => {
      off();
      cancel();
      r.stop();
      reader.current = null;
    };
  }, [client, site, push, cancel]);
  return { ...read, reload: () => reader.current?.reload() };
}

// The archived tasks of `lists` while `need` is on; nothing is kept once it turns off.
export function useArchivedTasks(lists: readonly SiteTasks[], need: boolean): PlacedTask[] | undefined {
  const client = useClient();
  const sites = useWyvel((s) => s.sites);
  const names = useRef(sites);
  names.current = sites;
  const signature = archivedSignature(lists);
  const [archived, setArchived] = useState<PlacedTask[] | undefined>(undefined);
  useEffect(() => {
    setArchived(undefined);
    if (!need) return;
    const holding = signature ? signature.split(",").map((p) => p.slice(0, p.lastIndexOf(":"))) : [];
    if (!holding.length) return setArchived([]);
    let live = true;
    const nameOf = (list: string) => listName(list, names.current);
    const read = holding.length === 1 ? client.siteTasks(holding[0], { archived: true }) : client.allTasks({ archived: true });
    read.then(
      (a) => live && setArchived(archivedOf(a, holding, nameOf)),
      () => live && setArchived([]),
    );
    return () => {
      live = false;
    };
  }, [client, signature, need]);
  return archived;
}

export function usePlaces(): { list: string; label: string }[] {
  const sites = useWyvel((s) => s.sites);
  return useMemo(() => placesOf(sites), [sites]);
}

const reducedMotion = () => typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;

// One gate for the whole screen: list, board and the open task share its four moves a second.
export function useArrivals(): () => boolean {
  const gate = useRef<(() => boolean) | null>(null);
  gate.current ??= arrivalGate(4, 1000, reducedMotion);
  return gate.current;
}
