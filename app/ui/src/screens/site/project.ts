// What a site's wyvel.toml and wyvel.local.toml ask for, in the words the trust dialog and the
// Project file section use.
import type { Site } from "../../client/state";

export type SettingSource = "wyvel" | "wyvel.toml" | "wyvel.local.toml";
export type ProjectFile = "wyvel.toml" | "wyvel.local.toml";
export interface ProjectProcess { id: string; name: string; command: string; keepRunning?: boolean; once: boolean; startOnVisit?: boolean; overridden: boolean }
export interface ProjectDifference { key: string; file: string; wyvel: string; fileName: ProjectFile }
export interface ProjectProblem { file: ProjectFile; key: string; text: string }
export interface ProjectSources {
  php?: SettingSource | null; node?: SettingSource | null; docroot?: SettingSource | null; secure?: SettingSource | null;
  aliases?: Record<string, SettingSource>; env?: Record<string, SettingSource>; processes?: Record<string, SettingSource>; services?: Record<string, SettingSource>;
}
export interface ProjectView {
  committed: boolean;
  local: boolean;
  trust: "trusted" | "changed" | "untrusted";
  changedBecause?: "runs" | "env" | "folder" | null;
  fingerprint: string;
  repo?: boolean;
  offer?: boolean;
  processes: ProjectProcess[];
  services: string[];
  serviceStates?: ("on" | "off" | "missing")[];
  sources?: ProjectSources;
  env: Record<string, string>;
  differs?: ProjectDifference[];
  replaces?: ProjectDifference[];
  problems?: ProjectProblem[];
}
export interface ApplyReport { cleared: string[]; installed: string[]; services: string[]; started: string[]; problems: string[] }

export const folderName = (site: Pick<Site, "path">) => (site.path ?? "").replace(/\/+$/, "").split("/").pop() ?? "";
export const projectFileName = (p: Pick<ProjectView, "committed">): ProjectFile => (p.committed ? "wyvel.toml" : "wyvel.local.toml");
export const needsTrust = (p: ProjectView) => p.processes.length > 0 || p.services.length > 0 || Object.keys(p.env ?? {}).length > 0;
const plural = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

export function settingText(key: string, value: string): string {
  switch (key) {
    case "php": return `PHP ${value}`;
    case "node": return `Node ${value}`;
    case "docroot": return `document root ${value}`;
    case "secure": return value === "true" ? "HTTPS on" : "HTTPS off";
    default: return `${key} ${value}`;
  }
}

export const replaceLine = (d: ProjectDifference) => `Use ${d.fileName}'s ${settingText(d.key, d.file)} instead of ${settingText(d.key, d.wyvel)}`;

// The file's processes that would run once the folder is trusted; the app's own of the same id wins.
export function waitingProcesses(site: Site, project: ProjectView | undefined): (ProjectProcess & { file: ProjectFile })[] {
  if (!project || project.trust === "trusted") return [];
  const listed = new Set(((site.processes as { id: string }[] | undefined) ?? []).map((p) => p.id));
  return project.processes
    .filter((p) => !p.overridden && !listed.has(p.id))
    .map((p) => {
      const from = project.sources?.processes?.[p.id];
      return { ...p, file: from === "wyvel.toml" || from === "wyvel.local.toml" ? from : projectFileName(project) };
    });
}

// One line for an offer: "PHP 8.4, PostgreSQL 17, 1 process".
export function projectSummary(site: Site, project: ProjectView): string {
  const parts: string[] = [];
  const differs = project.differs ?? [];
  const runtime = (key: "php" | "node", label: string, own: string | undefined) => {
    const d = differs.find((x) => x.key === key);
    if (d) parts.push(`${label} ${d.file}`);
    else if (project.sources?.[key] && project.sources[key] !== "wyvel" && own) parts.push(`${label} ${own}`);
  };
  const node = site.node as { version?: string } | string | undefined;
  runtime("php", "PHP", site.runtime?.name === "PHP" ? site.runtime.version : undefined);
  runtime("node", "Node", (typeof node === "string" ? node : node?.version) ?? (site.runtime?.name === "Node" ? site.runtime.version : undefined));
  parts.push(...project.services);
  if (project.processes.length) parts.push(plural(project.processes.length, "process", "processes"));
  const env = Object.keys(project.env ?? {}).length;
  if (env) parts.push(plural(env, "environment variable"));
  return parts.join(", ");
}

// What Apply did, a line each: the settings now taken from the file first, then installs, services,
// starts and what failed along the way.
export function applyLines(report: ApplyReport, shown: ProjectDifference[], running: boolean): string[] {
  const lines: string[] = [];
  for (const key of report.cleared ?? []) {
    const d = shown.find((x) => x.key === key);
    if (!d) continue;
    const restart = running && (key === "php" || key === "node") ? ". Restart the site to use it." : "";
    lines.push(`Using ${d.fileName}'s ${settingText(d.key, d.file)}${restart}`);
  }
  for (const x of report.installed ?? []) lines.push(`Installed ${x}`);
  lines.push(...(report.services ?? []));
  for (const x of report.started ?? []) lines.push(`Started ${x}`);
  lines.push(...(report.problems ?? []));
  return lines;
}

// What a grant covers, so a view that changed while the dialog was open is noticed.
export const asked = (p: ProjectView) => [p.fingerprint, ...(p.replaces ?? []).map((d) => `${d.key}=${d.wyvel}>${d.file}`)].join("\n");

export const andList = (items: string[]) => (items.length < 2 ? items.join("") : `${items.slice(0, -1).join(", ")} and ${items[items.length - 1]}`);

// Where a list row's entries come from: one file, both, or none.
export function listSource(sources: Record<string, SettingSource> | undefined, names: string[]): string | undefined {
  const files = new Set(names.map((n) => sources?.[n]).filter((s): s is ProjectFile => s === "wyvel.toml" || s === "wyvel.local.toml"));
  if (files.size === 2) return "From wyvel.toml and wyvel.local.toml";
  const [one] = files;
  return one ? `From ${one}` : undefined;
}

export type TrustLine = { text: string; review: boolean; untrust: boolean };
// The trust line, and whether it offers Review (left out where the offer's own button opens the
// dialog) and Stop trusting.
export function trustLine(p: ProjectView): TrustLine {
  const leadsThrough = !!p.offer && needsTrust(p) && p.trust !== "trusted";
  if (p.trust === "trusted") return { text: "Trusted", review: false, untrust: true };
  if (p.trust === "changed") return { text: "Changed since you trusted it", review: !leadsThrough, untrust: true };
  if (needsTrust(p)) return { text: "Not trusted", review: !leadsThrough, untrust: false };
  return { text: "Nothing in it needs trust", review: false, untrust: false };
}

// The project file an alias or variable of the site comes from; none for the app's own.
export function fileSourceOf(site: Site, list: "aliases" | "env", name: string): ProjectFile | undefined {
  const from = (site.project as ProjectView | undefined)?.sources?.[list]?.[name];
  return from === "wyvel.toml" || from === "wyvel.local.toml" ? from : undefined;
}
