// What a file card says before (or instead of) drawing lines: folds, and the kinds of diff
// that have no lines to draw.
import { siteHref } from "../../place";
export type Status = "modified" | "added" | "deleted" | "renamed" | "untracked" | "conflict";
export interface ChangedFile {
  path: string; from?: string; status: Status; staged: "no" | "partly" | "yes";
  added?: number; removed?: number; binary?: boolean; stamp?: string;
}
export type DiffKind = "text" | "lineEndings" | "whitespace" | "mode" | "rename" | "tooLarge" | "empty" | "binary";
export interface FileDiff { kind: DiffKind; patch: string; truncated?: boolean; oldSize?: number; newSize?: number; oldMode?: string; newMode?: string }

export const statusLetter: Record<Status, string> = { modified: "M", added: "A", deleted: "D", renamed: "R", untracked: "U", conflict: "C" };
export const statusWord: Record<Status, string> = {
  modified: "Modified", added: "Added", deleted: "Deleted", renamed: "Renamed", untracked: "Untracked", conflict: "Conflict",
};

const lockfiles = new Set([
  "composer.lock", "package-lock.json", "npm-shrinkwrap.json", "yarn.lock", "pnpm-lock.yaml", "bun.lock", "bun.lockb",
  "cargo.lock", "gemfile.lock", "poetry.lock", "pipfile.lock", "uv.lock", "go.sum",
]);
const foldAbove = 1500;

export function splitPath(path: string): [string, string] {
  const cut = path.lastIndexOf("/");
  return cut < 0 ? ["", path] : [path.slice(0, cut + 1), path.slice(cut + 1)];
}

export function size(bytes: number): string {
  if (bytes < 1000) return `${bytes} B`;
  if (bytes < 1_000_000) return `${(bytes / 1000).toFixed(1)} KB`;
  return `${(bytes / 1_000_000).toFixed(1)} MB`;
}

export interface Fold { text: string; button: string }

export function foldFor(file: ChangedFile): Fold | undefined {
  const name = splitPath(file.path)[1];
  const changed = (file.added ?? 0) + (file.removed ?? 0);
  if (file.status === "deleted")
    return { text: "This file was deleted.", button: file.removed ? `Show its ${file.removed} lines` : "Show it" };
  if (lockfiles.has(name.toLowerCase())) return { text: `Lockfiles are folded. ${name} changed ${changed} lines.`, button: "Load diff" };
  if (/\.(min\.js|min\.css|map)$/.test(name)) return { text: "Minified files are folded.", button: "Load diff" };
  if (changed > foldAbove) return { text: `${changed} lines changed. Large diffs are folded so the page stays fast.`, button: "Load diff" };
  return undefined;
}

export interface Plain { text: string; button?: string }

// The sentence a diff without lines to draw shows in place of them; nothing for drawn lines.
export function plainBody(diff: FileDiff): Plain | undefined {
  switch (diff.kind) {
    case "binary": {
      const parts = [diff.oldSize !== undefined && ` ${size(diff.oldSize)} before`, diff.newSize !== undefined && ` ${size(diff.newSize)} now`]
        .filter((p): p is string => typeof p === "string");
      return { text: `Binary file.${parts.join(",")}${parts.length ? "." : ""}` };
    }
    case "lineEndings": return { text: "Only line endings changed (CRLF and LF).", button: "Show lines" };
    case "whitespace": return { text: "Only whitespace changed. Turn off Hide whitespace to see it." };
    case "mode": {
      const to = diff.newMode ?? "";
      return { text: `Mode changed from ${(diff.oldMode ?? "").slice(-3)} to ${to.slice(-3)}${to.endsWith("755") ? ", so the file can run" : ""}. Nothing inside changed.` };
    }
    case "rename": return { text: "Renamed. Nothing inside changed." };
    case "tooLarge":
      return { text: `${diff.newSize !== undefined ? `${size(diff.newSize)}. ` : ""}Files over 1 MB are folded so the page stays fast.`, button: "Load diff" };
    case "empty": return { text: "Nothing to show: the file is as it was." };
    case "text": return undefined;
  }
}

// One file's diff with the headers git apply reads.
export function filePatch(file: ChangedFile, patch: string): string {
  const from = file.from ?? file.path;
  const head = [`diff --git a/${from} b/${file.path}`];
  if (file.status === "added" || file.status === "untracked") head.push("new file mode 100644", "--- /dev/null", `+++ b/${file.path}`);
  else if (file.status === "deleted") head.push("deleted file mode 100644", `--- a/${from}`, "+++ /dev/null");
  else head.push(`--- a/${from}`, `+++ b/${file.path}`);
  return `${head.join("\n")}\n${patch}`;
}

// Files in runs of one folder, in the daemon's order; a folder met again starts a new run.
export function folderRuns(files: ChangedFile[]): { folder: string; files: ChangedFile[] }[] {
  const runs: { folder: string; files: ChangedFile[] }[] = [];
  for (const f of files) {
    const folder = splitPath(f.path)[0];
    const last = runs[runs.length - 1];
    if (last && last.folder === folder) last.files.push(f);
    else runs.push({ folder, files: [f] });
  }
  return runs;
}

export const partialClone = (message: string) => message.startsWith("This repository is a partial clone");
export const readFailure = (message: string) => (partialClone(message) ? message : `Couldn't read the changes: ${message}`);

// A changed file's path on disk, with the separator the site's folder uses.
export function onDisk(folder: string, path: string): string {
  const sep = folder.includes("\\") ? "\\" : "/";
  return `${folder.replace(/[\\/]+$/, "")}${sep}${sep === "\\" ? path.replace(/\//g, "\\") : path}`;
}

export function askHref(site: string, compare: string, file?: string, lines?: { start: number; end: number }): string {
  return siteHref(site, "chat", { changes: compare, file, from: file && lines ? lines.start : undefined, to: file && lines ? lines.end : undefined });
}

// When the last commit was made, from its time in seconds.
export function commitAgo(atSecs: number, now = Date.now()): string {
  const mins = Math.floor(Math.max(0, now - atSecs * 1000) / 60_000);
  if (mins < 1) return "just now";
  if (mins < 60) return `${mins} ${mins === 1 ? "minute" : "minutes"} ago`;
  const hours = Math.floor(mins / 60);
  if (hours < 24) return `${hours} ${hours === 1 ? "hour" : "hours"} ago`;
  const days = Math.floor(hours / 24);
  return days === 1 ? "yesterday" : `${days} days ago`;
}
