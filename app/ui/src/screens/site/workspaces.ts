// Branch workspaces without drawing: their names as the daemon makes them, the notices a job
// gives when it ends, and what removing one takes, in words.
import { TRASH } from "../../platform";
import { label } from "./siteSettings";

export const WORKSPACES_REFRESH_MS = 10_000;
export const REMOVAL_LISTED = 10;

export type DatabaseMode = "shared" | "copy" | "empty";
export const MODE_LABEL: Record<DatabaseMode, string> = { shared: "Shared", copy: "Copy", empty: "Empty" };

export interface WorkspaceView {
  name: string; domain: string; branch: string; base: string; ahead: number; dirty: number; displayFolder: string;
  database: DatabaseMode; databaseName?: string;
}
export interface WorkspacesView { repo: boolean; base?: string; modes: DatabaseMode[]; databaseNote?: string; workspaces: WorkspaceView[] }
export interface JobStep { label: string; state: string; meta?: string }
export interface WorkspaceJob { name: string; site: string; kind: "add" | "merge" | "remove"; state: "running" | "done" | "failed"; steps: JobStep[]; error?: string; log: string[] }
export interface WorkspaceRemoval { folder: string; uncommitted: string[]; untracked: number; database?: string; databaseNote?: string; unreadable?: string }

const room = (site: string) => Math.max(0, 63 - site.length - 1);

export const needsHash = (branch: string, site: string): boolean => {
  const r = room(site);
  return r >= 10 && label(branch.trim()).length > r;
};

const cut = (slug: string, n: number) => slug.slice(0, n).replace(/-+$/, "");

// The workspace's site name; none while there's no room, no slug, or a hash it needs is unknown.
export function workspaceName(branch: string, site: string, hash?: string): string | undefined {
  const r = room(site);
  const slug = label(branch.trim());
  if (r === 0 || !slug) return undefined;
  if (slug.length <= r) return `${slug}-${site}`;
  if (r < 10) return `${cut(slug, r)}-${site}`;
  if (!hash) return undefined;
  return `${cut(slug, r - 9)}-${hash.slice(0, 8)}-${site}`;
}

export async function branchHash(branch: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(branch.trim()));
  return [...new Uint8Array(digest).slice(0, 4)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

// Follows jobs from the live state and says which have just ended well. A merge that hands its
// job to a removal is said as merged when the removal starts.
export interface Watched { kind: WorkspaceJob["kind"]; base: string; merged?: boolean }
export function jobNotices(watched: Map<string, Watched>, jobs: WorkspaceJob[], baseOf: (name: string) => string): string[] {
  const out: string[] = [];
  const now = new Map(jobs.map((j) => [j.name, j]));
  for (const j of jobs) {
    if (j.state !== "running") continue;
    const before = watched.get(j.name);
    if (before?.kind === "merge" && j.kind === "remove" && !before.merged) {
      out.push(`Merged into ${before.base}`);
      watched.set(j.name, { kind: "remove", base: before.base, merged: true });
    } else if (!before || before.kind !== j.kind) watched.set(j.name, { kind: j.kind, base: before?.base ?? baseOf(j.name) });
  }
  for (const [name, w] of [...watched]) {
    const j = now.get(name);
    if (j?.state === "running") continue;
    watched.delete(name);
    if (j?.state !== "done" || j.kind !== w.kind) continue;
    out.push(j.kind === "add" ? `Branch workspace ready at ${name}.test` : j.kind === "merge" ? `Merged into ${w.base}` : "Branch workspace removed");
  }
  return out;
}

export const jobTitle = (j: { kind: string; name: string }): string =>
  j.kind === "add" ? `Making ${j.name}` : j.kind === "merge" ? `Merging ${j.name}` : `Removing ${j.name}`;

export const aheadText = (w: WorkspaceView): string => (w.ahead > 0 ? `${w.ahead} ahead of ${w.base}` : `Up to date with ${w.base}`);

export function databaseText(w: WorkspaceView, site: string): string {
  if (w.database === "shared" || !w.databaseName) return `Shared with ${site}`;
  return `${MODE_LABEL[w.database]}: ${w.databaseName}`;
}

export function modeHint(mode: DatabaseMode, site: string): string {
  if (mode === "shared") return `Uses ${site}'s database. A migration here changes the site's too.`;
  if (mode === "copy") return `A new database on the same service, with a copy of ${site}'s.`;
  return "A new, empty database on the same service.";
}

export const removeLabel = (r: WorkspaceRemoval): string =>
  r.unreadable ? `Move the folder to the ${TRASH} anyway` : r.uncommitted.length > 0 ? `Move changes to the ${TRASH} and remove` : "Remove branch workspace";

export const needsForce = (r: WorkspaceRemoval): boolean => !!r.unreadable || r.uncommitted.length > 0;

export const plural = (n: number, one: string, many = `${one}s`): string => `${n} ${n === 1 ? one : many}`;

export const noError = (message: string): string => message.replace(/^Error: /, "");
