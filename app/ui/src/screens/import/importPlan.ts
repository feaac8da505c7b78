// What the daemon's import plan and report hold, and the words the checklist and first run use
// for them. Every text from another tool's files goes through visibleText before it shows.
import { andList } from "../site/project";

export type ImportSource = "herd" | "valet" | "flock" | "projects";
export const SOURCE_LABELS: Record<ImportSource, string> = { herd: "Herd", valet: "Valet", flock: "Flock", projects: "project files" };

export interface ImportFound { source: ImportSource; root: string }
export type ItemKind = "folder" | "link" | "settings" | "php" | "projectFile";
export interface ImportItem { id: string; kind: ItemKind; title: string; detail?: string | null; notes: string[]; checked: boolean; digest: string }
export interface ImportPlan { source: ImportSource; root?: string | null; notes: string[]; items: ImportItem[]; already: string[]; unread: { path: string; reason: string }[] }
export interface ImportReport { folders: number; sites: number; settings: number; projectFiles: number; installingPhp: string[]; failed: { id: string; title: string; error: string }[] }

// The other tools found, without any a newer daemon names that this interface doesn't know.
export function knownTools(found: unknown): ImportFound[] {
  if (!Array.isArray(found)) return [];
  return found.filter((f): f is ImportFound =>
    !!f && typeof f === "object" && typeof f.source === "string" && f.source !== "projects" && Object.prototype.hasOwnProperty.call(SOURCE_LABELS, f.source) && typeof f.root === "string");
}

// Control characters and characters that hide or reorder text, which another tool's files may hold.
const HIDING = /[\u0000-\u001f\u007f-\u009f\u00ad\u061c\u180e\u200b-\u200f\u202a-\u202e\u2060-\u206f\ufeff\ufff9-\ufffb\u{e0000}-\u{e007f}]/gu;
export const visibleText = (text: string | null | undefined): string => (text ?? "").replace(HIDING, "");

// "Herd's", "Herd's and Valet's"; with "its" or "their" for the sentence that follows.
export function foundLine(tools: ImportFound[]): string {
  const owners = andList(tools.map((t) => `${SOURCE_LABELS[t.source]}'s`));
  return `Quenlo found ${owners} settings. Bring ${tools.length > 1 ? "their" : "its"} sites across, or park a folder.`;
}

export const GROUPS: [ItemKind, string][] = [
  ["folder", "Folders"], ["link", "Sites"], ["settings", "HTTPS and PHP"], ["php", "PHP versions to install"], ["projectFile", "Project files"],
];

// A ticked site whose settings name a PHP version the plan would install, while that version is unticked.
export function phpLeftOut(item: ImportItem, items: ImportItem[], ticked: ReadonlySet<string>): string | undefined {
  if (item.kind !== "settings" || !ticked.has(item.id)) return undefined;
  const version = /PHP (\d+\.\d+)/.exec(item.detail ?? "")?.[1];
  if (!version || ticked.has(`php:${version}`) || !items.some((i) => i.id === `php:${version}`)) return undefined;
  return `PHP ${version} won't be installed. Install it in Runtimes, or tick PHP ${version}.`;
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function importedText(r: ImportReport): string {
  const parts = [
    r.folders > 0 && plural(r.folders, "folder", "folders"),
    r.sites > 0 && plural(r.sites, "site", "sites"),
    r.projectFiles > 0 && plural(r.projectFiles, "wyvel.toml", "wyvel.toml files"),
  ].filter((p): p is string => !!p);
  if (parts.length) return `Imported ${andList(parts)}`;
  if (r.settings > 0) return `Imported HTTPS and PHP for ${plural(r.settings, "site", "sites")}`;
  return "Nothing was imported";
}

export const installingLine = (versions: string[]): string =>
  `Installing ${andList(versions.map((v) => `PHP ${v}`))} in the background. Runtimes shows how it's going.`;

// A reason to put inside a sentence: without its final full stop.
export const clause = (text: string): string => text.replace(/\.\s*$/, "");
