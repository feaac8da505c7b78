// What the Services screen says about a service and its kind.
import type { PortProblem } from "../../client/state";
import type { LampTone } from "../../controls/lampTone";
import { clock } from "../../client/format";

export interface Service {
  id: string; kind: string; label: string; version: string; port: number; state: string; autostart?: boolean; available?: boolean;
  unavailableReason?: string; installed?: boolean; systemPrograms?: boolean; detail?: string; problem?: PortProblem; standardPortHolder?: string; removable?: boolean;
  dataPath?: string; displayDataPath?: string; connection?: [string, string][]; logSource?: string; lastBackupAtMs?: number;
  clientUrl?: string; webUrl?: string; extensions?: ServiceExtension[]; title?: string;
}
export interface ServiceExtension { name: string; label: string; state?: "adding" | "on" | "failed" | "off"; detail?: string }
export interface DbApp { id: string; name: string; schemes: string[] }
export interface KindInfo {
  kind: string; label: string; what: string; versions: { version: string; installed: boolean; note?: string; inUseBy?: string[] }[];
  nextPort: number; multiple: boolean; unavailableReason?: string; download: string;
}

export const KINDS: Record<string, { what: string; port: number }> = {
  mail: { what: "Catches every email your sites send", port: 2525 },
  mysql: { what: "Database", port: 3306 },
  mariadb: { what: "Database, MySQL-compatible", port: 3306 },
  postgres: { what: "Database", port: 5432 },
  mongodb: { what: "Document database", port: 27017 },
  valkey: { what: "Cache and queues, Redis-compatible", port: 6379 },
  redis: { what: "Cache and queues", port: 6379 },
  garnet: { what: "Cache and queues, Redis-compatible", port: 6379 },
  memcached: { what: "Cache and sessions", port: 11211 },
  meilisearch: { what: "Search", port: 7700 },
  typesense: { what: "Search", port: 8108 },
  rustfs: { what: "File storage, S3-compatible", port: 9000 },
  reverb: { what: "WebSockets for Laravel broadcasting. One server for all your sites", port: 8080 },
};

export const serviceLamp = (state: string): LampTone => (["running", "starting", "failed"].includes(state) ? (state as LampTone) : "stopped");

export const isDatabaseKind = (kind: string): boolean => ["mysql", "mariadb", "postgres"].includes(kind);
export const isBackedUpKind = (kind: string): boolean => isDatabaseKind(kind) || kind === "mongodb";

export const majorMinor = (version: string): string => version.split(".").slice(0, 2).join(".");
// The daemon's name names the server that really runs (MariaDB serving the mysql kind).
export const databaseLabel = (s: Pick<Service, "kind" | "label" | "version" | "title">): string =>
  s.title || `${s.label} ${s.kind === "postgres" ? s.version.split(".")[0] : majorMinor(s.version)}`;
export const suggestedDatabaseName = (site: string): string => site.replace(/[-.]/g, "_");

export function serviceStatus(s: Service): string {
  if (s.problem?.message) return s.problem.message;
  if (s.detail) return s.detail;
  if (s.state === "running") return "Running";
  if (s.state === "starting") return "Starting";
  if (s.available === false) return s.unavailableReason ?? "Not available for this computer yet";
  if (s.installed === false) return s.systemPrograms ? "Starts without a download" : "Downloads when turned on";
  return "Off";
}

export const envLines = (s: Service): string => (s.connection ?? []).map(([k, v]) => `${k}=${v}`).join("\n");

// Whether a kind can be added: it may run several versions, or none of its versions is in use yet.
export const kindAdded = (k: KindInfo): boolean => !k.multiple && k.versions.some((v) => (v.inUseBy ?? []).length > 0);
export const firstSentence = (text: string): string => (text.split(/(?<=\.)\s/)[0] ?? text).replace(/\.$/, "");

const backupDay = new Intl.DateTimeFormat("en-US", { weekday: "short", month: "short", day: "numeric" });
// "Last today at 03:00", "Last Sat, Oct 10 at 03:00".
export function lastBackupLine(atMs: number | undefined, now = new Date()): string {
  if (!atMs) return "None yet";
  const at = new Date(atMs);
  const day = at.toDateString() === now.toDateString() ? "today" : backupDay.format(at);
  return `Last ${day} at ${clock(atMs)}`;
}

// Kinds whose command-line client comes with the install.
export const hasTerminalClient = (kind: string): boolean => isDatabaseKind(kind);
const envValue = (s: Service, key: string) => s.connection?.find(([k]) => k === key)?.[1];

// What the terminal runs for the service; the password stays out of sight.
export function terminalCommand(s: Service): string | undefined {
  const user = envValue(s, "DB_USERNAME") || "root";
  if (s.kind === "postgres") {
    let database = "";
    try {
      database = s.clientUrl ? decodeURIComponent(new URL(s.clientUrl).pathname.replace(/^\//, "")) : "";
    } catch {
      database = "";
    }
    return `psql -h 127.0.0.1 -p ${s.port} -U ${user} ${database || "postgres"}`;
  }
  if (s.kind === "mysql" || s.kind === "mariadb") return `${s.kind === "mariadb" ? "mariadb" : "mysql"} -h 127.0.0.1 -P ${s.port} -u ${user}`;
  return undefined;
}

// The address database apps open, its scheme, and the same without its query (for copying).
export const urlScheme = (url: string): string => url.slice(0, Math.max(0, url.indexOf(":"))).toLowerCase();
export const withoutQuery = (url: string): string => url.split("?")[0];
export const appsFor = (apps: DbApp[], url: string | undefined): DbApp[] => (url ? apps.filter((a) => a.schemes.map((x) => x.toLowerCase()).includes(urlScheme(url))) : []);
