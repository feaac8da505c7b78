// Task settings, behind an icon in the Tasks toolbar: Review for agents' work, archiving, agents'
// notifications, and which lists agents may use.
import { useEffect, useRef, useState, type RefObject } from "react";
import { useClient, useWyvel } from "../../client/react";
import { Button } from "../../controls/Button";
import { Dialog, DialogTitle } from "../../controls/Dialog";
import { Switch } from "../../controls/Toggles";
import { GENERAL, listName, type SiteTasks } from "./taskModel";

interface Settings { reviewAgentWork: boolean; archiveDoneDays: number }
interface ListRow { list: string; agents: boolean; archived: number }
const CHOICES = [0, 7, 14, 30, 90, 365];

export const archiveChoices = (current: number): number[] => [...new Set([...CHOICES, current])].sort((a, b) => a - b);
export const archiveLabel = (days: number): string => (days === 0 ? "Never" : days === 1 ? "1 day" : `${days} days`);
export const archivedWords = (n: number): string => `${n} archived ${n === 1 ? "task" : "tasks"}`;

export function listRows(lists: readonly SiteTasks[]): ListRow[] {
  const rows = lists.filter((l, i) => lists.findIndex((x) => x.site === l.site) === i).map((l) => ({ list: l.site, agents: l.agents, archived: l.archivedCount || 0 }));
  return rows.sort((a, b) => (a.list === GENERAL ? -1 : b.list === GENERAL ? 1 : a.list.localeCompare(b.list)));
}

export function TaskSettings({ site }: { site?: string }) {
  const [open, setOpen] = useState(false);
  const [deleting, setDeleting] = useState<ListRow | undefined>();
  const button = useRef<HTMLButtonElement>(null);
  return (
    <div className="dk-task-settings">
      <Button ref={button} variant="quiet" size="small" icon="settings" label="Task settings" aria-expanded={open} onClick={() => setOpen(!open)} />
      {open && <SettingsPanel site={site} close={() => setOpen(false)} askDelete={(r) => { setOpen(false); setDeleting(r); }} />}
      {deleting && <DeleteArchived row={deleting} opener={button} close={() => setDeleting(undefined)} />}
    </div>
  );
}

function SettingsPanel({ site, close, askDelete }: { site?: string; close: () => void; askDelete: (r: ListRow) => void }) {
  const client = useClient();
  const sites = useWyvel((s) => s.sites);
  const levels = useWyvel((s) => s.notificationSettings) as unknown as { levels: Record<string, string> };
  const [settings, setSettings] = useState<Settings | undefined>();
  const [rows, setRows] = useState<ListRow[] | undefined>();
  const [notifyPending, setNotifyPending] = useState<boolean | undefined>();
  const seq = useRef(0);
  const panel = useRef<HTMLDivElement>(null);
  const readLists = () => {
    const n = ++seq.current;
    const all = client.allTasks().catch(() => []);
    const own = site ? client.siteTasks(site).catch(() => undefined) : Promise.resolve(undefined);
    void Promise.all([all, own]).then(([a, o]) => {
      if (n !== seq.current) return;
      const lists = Array.isArray(a) ? (a as SiteTasks[]) : [];
      const mine = o && !Array.isArray(o) ? (o as SiteTasks) : undefined;
      setRows(listRows(mine && !lists.some((l) => l.site === mine.site) ? [...lists, mine] : lists));
    });
  };
  useEffect(() => {
    client.taskSettings().then((s) => setSettings(s as Settings), () => {});
    readLists();
    panel.current?.focus();
  }, [client, site]); // eslint-disable-line react-hooks/exhaustive-deps
  const save = (next: Settings) => {
    const before = settings;
    setSettings(next);
    client.setTaskSettings(next as unknown as Record<string, unknown>).catch(() => setSettings(before));
  };
  const saved = levels?.levels?.tasks ?? "app";
  const notifyOn = notifyPending ?? saved !== "off";
  const notify = (on: boolean) => {
    setNotifyPending(on);
    const level = on ? (saved === "off" ? "app" : saved) : "off";
    client.setNotificationSettings({ ...levels, levels: { ...levels.levels, tasks: level } }).catch(() => {}).finally(() => setNotifyPending(undefined));
  };
  const days = settings?.archiveDoneDays ?? 30;
  return (
    <div ref={panel} className="dk-popover dk-task-settings-panel" role="dialog" aria-label="Task settings" tabIndex={-1} onKeyDown={(e) => e.key === "Escape" && close()}>
      <h2 className="dk-title-sm">Task settings</h2>
      <div className="dk-task-setting">
        <Switch checked={settings?.reviewAgentWork ?? true} disabled={!settings} label="Agents’ finished work goes to Review" onChange={(v) => settings && save({ ...settings, reviewAgentWork: v })} />
        <p className="dk-muted">Off: an agent’s done is final</p>
      </div>
      <label className="dk-task-setting">Archive done tasks after{" "}
        <select className="dk-field" disabled={!settings} value={days} onChange={(e) => settings && save({ ...settings, archiveDoneDays: Number(e.target.value) })}>
          {archiveChoices(days).map((d) => <option key={d} value={d}>{archiveLabel(d)}</option>)}
        </select>
      </label>
      <div className="dk-task-setting dk-task-setting-row">
        <Switch checked={notifyOn} showLabel={false} label="Notify me when an agent finishes, gets blocked or lets a claim run out" onChange={notify} />
        <span aria-hidden="true">Notify me when an agent <span className="dk-muted">finishes, gets blocked or lets a claim run out</span></span>
      </div>
      <h3 className="dk-title-sm dk-task-settings-rule">Lists agents can use</h3>
      <ul className="dk-task-setting-lists">
        {rows?.map((r) => {
          const name = listName(r.list, sites);
          return (
            <li key={r.list}>
              <Switch checked={r.agents} showLabel={false} label={`Agents can use ${name}`} onChange={(on) => {
                setRows((x) => x?.map((y) => (y.list === r.list ? { ...y, agents: on } : y)));
                client.setTasksForAgents(r.list, on).catch(() => {}).finally(readLists);
              }} />
              <span className={r.list === GENERAL ? undefined : "dk-mono"}>{name}</span>
              {!r.agents && <span className="dk-muted">Closed: agents’ tools refuse its tasks</span>}
              {r.archived > 0 && <Button size="small" tone="danger" aria-label={`Delete archived tasks in ${name}`} onClick={() => askDelete(r)}>Delete archived</Button>}
            </li>
          );
        })}
      </ul>
    </div>
  );
}

function DeleteArchived({ row, opener, close }: { row: ListRow; opener: RefObject<HTMLButtonElement | null>; close: () => void }) {
  const client = useClient();
  const sites = useWyvel((s) => s.sites);
  const [busy, setBusy] = useState(false);
  const name = listName(row.list, sites);
  const confirm = () => {
    setBusy(true);
    client.deleteArchived(row.list).then(() => { client.reportNotice(`Deleted ${archivedWords(row.archived)} in ${name}`); close(); }, () => setBusy(false));
  };
  return (
    <Dialog onClose={close} outsideCloses={false} returnFocus={opener}>
      <DialogTitle className="dk-title-sm">Delete {archivedWords(row.archived)} in {name}?</DialogTitle>
      <p>They’re deleted for good, with their activity. Done tasks that aren’t archived yet stay.</p>
      <div className="dk-dialog-actions">
        <Button autoFocus onClick={close}>Cancel</Button>
        <Button variant="primary" tone="danger" disabled={busy} onClick={confirm}>Delete archived</Button>
      </div>
    </Dialog>
  );
}
