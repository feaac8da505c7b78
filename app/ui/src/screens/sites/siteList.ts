// The Sites list's search, filter columns and bulk actions, and the one toast a bulk action gives.
import type { Site } from "../../client/state";
import { portSilent } from "../../controls/sites";

export const AT_ONCE = 4;

export type BulkAction =
  | { kind: "start" } | { kind: "stop" } | { kind: "restart" }
  | { kind: "https"; on: boolean }
  | { kind: "runtime"; name: string; version: string };

export type FilterColumn = "type" | "runtime" | "https" | "status";
export const FILTER_COLUMNS: { column: FilterColumn; label: string }[] = [
  { column: "type", label: "Type" }, { column: "runtime", label: "Runtime" }, { column: "https", label: "HTTPS" }, { column: "status", label: "Status" },
];

export function columnValue(site: Site, column: FilterColumn): string {
  switch (column) {
    case "type": return site.framework ?? "";
    case "runtime": return site.runtime ? `${site.runtime.name} ${site.runtime.version}` : "None";
    case "https": return site.secure ? "On" : "Off";
    case "status":
      if (site.state === "failed") return "Failed";
      if (site.share?.state === "live") return "Shared";
      if (site.state === "stopped") return "Stopped";
      if (site.state === "starting") return "Starting";
      return "Serving";
  }
}

export type Filters = Partial<Record<FilterColumn, string[]>>;

export function applyFilters(sites: Site[], filters: Filters): Site[] {
  return sites.filter((s) => FILTER_COLUMNS.every(({ column }) => !filters[column]?.length || filters[column]!.includes(columnValue(s, column))));
}

const byValue = new Intl.Collator(undefined, { numeric: true }).compare;

// A column's values with how many sites each would show, the column's own picks set aside; a
// value picked earlier stays listed with 0.
export function facet(sites: Site[], filters: Filters, column: FilterColumn): { value: string; count: number }[] {
  const others = applyFilters(sites, { ...filters, [column]: [] });
  const counts = new Map<string, number>();
  for (const s of others) counts.set(columnValue(s, column), (counts.get(columnValue(s, column)) ?? 0) + 1);
  for (const v of filters[column] ?? []) if (!counts.has(v)) counts.set(v, 0);
  return [...counts].map(([value, count]) => ({ value, count })).sort((a, b) => byValue(a.value, b.value));
}

export const activeCount = (filters: Filters): number => FILTER_COLUMNS.filter(({ column }) => (filters[column]?.length ?? 0) > 0).length;

export function headingWords(label: string, picks: string[] = []): { text: string; name: string } {
  if (!picks.length) return { text: label, name: `Filter by ${label}` };
  return { text: picks.length === 1 ? `${label}: ${picks[0]}` : `${label}: ${picks.length} picked`, name: `${label}: ${picks.join(", ")}` };
}

// A folder's own name, split on either slash.
export const lastSegment = (path = ""): string => path.split(/[\\/]/).filter(Boolean).pop() ?? "";
const branchOf = (site: Site): string => ((site.workspace as { branch?: string } | undefined)?.branch ?? "");

export function matchesSearch(site: Site, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  const runtime = site.runtime ? `${site.runtime.name} ${site.runtime.version}` : "";
  return `${site.domain} ${site.framework ?? ""} ${runtime} ${lastSegment(site.path)} ${branchOf(site)}`.toLowerCase().includes(q);
}

const live = (s: Site) => s.state === "running" || s.state === "starting";

export function bulkTargets(action: BulkAction, sites: Site[]): Site[] {
  switch (action.kind) {
    case "start": return sites.filter((s) => (s.state === "stopped" || s.state === "failed") && !portSilent(s));
    case "stop": return sites.filter(live);
    case "restart": return sites.filter((s) => !portSilent(s));
    case "https": return sites.filter((s) => !!s.secure !== action.on);
    case "runtime": return sites.filter((s) => s.runtime?.version !== action.version);
  }
}

// Runs `work` over the items with at most `limit` in flight, in order; failures come back in the
// items' order, whatever order they finished in.
export async function runEach<T>(items: T[], work: (item: T) => Promise<unknown>, limit = AT_ONCE): Promise<{ item: T; error: unknown }[]> {
  const failed: ({ item: T; error: unknown } | undefined)[] = new Array(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next++;
      try {
        await work(items[i]);
      } catch (error) {
        failed[i] = { item: items[i], error };
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  return failed.filter((f): f is { item: T; error: unknown } => f !== undefined);
}

export const said = (error: unknown): string =>
  (error instanceof Error ? error.message : typeof error === "string" ? error : String(error)).replace(/^Error: /, "");

const sentence = (text: string): string => (/[.!?…]$/.test(text) ? text : `${text}.`);
const count = (n: number) => (n === 1 ? "1 site" : `${n} sites`);

function success(action: BulkAction, what: string, several: boolean): string {
  switch (action.kind) {
    case "start": return `Started ${what}`;
    case "stop": return `Stopped ${what}`;
    case "restart": return `Restarted ${what}`;
    case "https": return action.on ? `HTTPS on for ${what}` : `HTTPS off for ${what}`;
    case "runtime": return `${what} now ${several ? "use" : "uses"} ${action.name} ${action.version}`;
  }
}

function refusal(action: BulkAction, what: string): string {
  switch (action.kind) {
    case "start": return `Couldn't start ${what}`;
    case "stop": return `Couldn't stop ${what}`;
    case "restart": return `Couldn't restart ${what}`;
    case "https": return action.on ? `Couldn't turn HTTPS on for ${what}` : `Couldn't turn HTTPS off for ${what}`;
    case "runtime": return `Couldn't change ${what} to ${action.name} ${action.version}`;
  }
}

export function bulkMessage(action: BulkAction, sites: Site[], failures: { item: Site; error: unknown }[]): { text: string; failed: boolean } {
  const what = sites.length === 1 ? sites[0].domain : count(sites.length);
  if (!failures.length) return { text: success(action, what, sites.length > 1), failed: false };
  const advice = failures.length === 1 ? "Try again from its page." : "Try again from their pages.";
  if (failures.length === sites.length && sites.length === 1) return { text: `${refusal(action, sites[0].domain)}: ${sentence(said(failures[0].error))} ${advice}`, failed: true };
  const reasons = failures.slice(0, 2).map((f) => sentence(`${f.item.domain}: ${said(f.error)}`)).join(" ");
  const rest = failures.length > 2 ? ` ${failures.length - 2} more failed.` : "";
  const head = failures.length === sites.length ? `${refusal(action, what)}.` : `${success(action, `${sites.length - failures.length} of ${count(sites.length)}`, true)}.`;
  return { text: `${head} ${reasons}${rest} ${advice}`, failed: true };
}

// Why an action of the selection row does nothing, or undefined when it has targets.
export function blockedWhy(action: BulkAction, chosen: Site[], busy: boolean): string | undefined {
  if (busy) return "Wait for the current action to finish";
  if (bulkTargets(action, chosen).length) return undefined;
  const one = chosen.length === 1 ? chosen[0].domain : undefined;
  const all = chosen.length === 2 ? "Both" : `All ${chosen.length}`;
  switch (action.kind) {
    case "start":
      return chosen.every(live) ? (one ? `${one} is running already` : `${all} are running already`) : "Nothing to start here. Start a port site's app on its port.";
    case "stop": return one ? `${one} is stopped already` : `${all} are stopped already`;
    case "restart": return "Nothing to restart here. Start a port site's app on its port.";
    case "https": return `HTTPS is ${action.on ? "on" : "off"} for ${one ?? all.toLowerCase()}`;
    case "runtime": return undefined;
  }
}

// The runtime every chosen site shares, with its version when they all have the same one; none
// when any is a port site or runs another runtime.
export function sharedRuntime(sites: Site[]): { name: string; version?: string } | undefined {
  const first = sites[0]?.runtime;
  if (!first || sites.some((s) => s.kind === "port" || s.runtime?.name !== first.name)) return undefined;
  return sites.every((s) => s.runtime?.version === first.version) ? { name: first.name, version: first.version } : { name: first.name };
}

export const versionLabel = (r: { version: string; preview?: boolean }): string => (r.preview ? `${r.version} (preview)` : r.version);
