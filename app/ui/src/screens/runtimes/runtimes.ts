// The Runtimes screen's groups and the words of its rows.
import type { Site } from "../../client/state";
import { isMac, platform } from "../../platform";

export interface RuntimeVersion {
  name: string; version: string; exact?: string; installed: boolean; isDefault: boolean; progress?: number; unavailable?: string;
  endOfLife?: boolean; preview?: boolean; confDir?: string; xdebug?: boolean; xdebugStatus?: string;
}
export interface RuntimeUpdate { name: string; version: string; installed: string; latest: string; rebuilt?: boolean }
export interface RuntimeUpdates { checkedAtMs?: number; updates: RuntimeUpdate[]; errors: string[] }

export const GROUPS: { name: string; source: string; single: boolean; noDefault?: string }[] = [
  { name: "PHP", source: isMac ? "Static builds with the common extensions, downloaded when first used" : platform === "linux" ? "The PHP lines installed from this computer's packages, with Quenlo's settings" : "Official builds with Quenlo's extensions, downloaded when first used", single: false },
  { name: "Python", source: "Managed by uv, one virtual environment per site", single: false, noDefault: "No default: projects use the version they ask for, or the newest one uv finds." },
  { name: "Node", source: "Picked from a project's .nvmrc, then the default, for dev servers and processes", single: false, noDefault: "No default: projects without an .nvmrc use the Node on your PATH." },
  { name: "Go", source: "The lowest version a project's go.mod allows, downloaded from go.dev on first start", single: false, noDefault: "No default: projects without a go directive use the newest Go." },
  { name: "Ruby", source: "For Rails and Rack apps: the version in .ruby-version or the Gemfile, from Quenlo's builds", single: false, noDefault: "No default: projects that don't ask for a version use the newest Ruby." },
  { name: "Bun", source: "For projects with a bun.lock: the one on your PATH, else the newest release", single: true },
  { name: "Deno", source: "For projects with a deno.json: the one on your PATH, else the newest release", single: true },
];

// Downloads turned off on purpose is a fact to note, not a failure to show in red.
export const offlineNotice = (text: string) => /downloads are off/i.test(text);

const pinned = (version: string | undefined, listed: string) => !!version && (version === listed || version.startsWith(`${listed}.`));

export function sitesUsing(sites: Site[], r: Pick<RuntimeVersion, "name" | "version">): Site[] {
  return sites.filter((s) => (s.runtime?.name === r.name && pinned(s.runtime.version, r.version)) || (r.name === "Node" && pinned(s.node, r.version)));
}

export function sitesLine(sites: Site[]): string {
  if (sites.length <= 2) return sites.map((s) => s.domain).join(", ");
  return `${sites[0].domain} and ${sites.length - 1} more`;
}

export function versionStatus(r: RuntimeVersion, busy: boolean): string {
  if (r.isDefault) return "Default";
  if (r.progress !== undefined || busy) return "Downloading…";
  if (r.installed) return "Installed";
  return r.unavailable ?? "Not installed";
}

export const updateFailure = (sentence: string): string => (sentence.startsWith("Couldn't") ? sentence : `Couldn't update: ${sentence}`);

export function checkedLine(u: RuntimeUpdates | null, checking: boolean, now = new Date()): string | undefined {
  if (checking) return "Checking PHP, Node, Go and Ruby for newer releases…";
  if (!u) return undefined;
  if (!u.checkedAtMs) return "Not checked yet.";
  const at = new Date(u.checkedAtMs);
  const time = at.toLocaleTimeString("en-GB", { hour: "2-digit", minute: "2-digit" });
  const day = at.toDateString() === now.toDateString() ? "today" : at.toDateString() === new Date(now.getTime() - 86_400_000).toDateString() ? "yesterday"
    : at.toLocaleDateString("en-GB", { day: "numeric", month: "long" });
  const clean = !u.updates.length && !u.errors.length ? " Everything is up to date." : "";
  return `Checked ${day} at ${time}.${clean}`;
}

// A port Xdebug may connect to.
export const validPort = (text: string): boolean => /^\d{1,5}$/.test(text) && Number(text) >= 1024 && Number(text) <= 65535;

// How a shell of this computer asks for a debug session: PowerShell on Windows, a POSIX shell elsewhere.
export const artisanDebugCommand = platform === "windows" ? "$env:XDEBUG_SESSION=1; php artisan …" : "XDEBUG_SESSION=1 php artisan …";
