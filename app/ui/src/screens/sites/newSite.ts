// The New Laravel site form: the name as typed, the databases on offer, and the installer command
// the daemon runs for it.
import { databaseLabel, isDatabaseKind } from "../services/services";

export const KITS = [
  { id: "none", label: "None", description: "Blade or an API" },
  { id: "react", label: "React", description: "Inertia, TypeScript" },
  { id: "vue", label: "Vue", description: "Inertia, TypeScript" },
  { id: "livewire", label: "Livewire", description: "Blade components" },
] as const;
export type Kit = (typeof KITS)[number]["id"];

export interface NewSiteRequest {
  name: string; parent: string; kit: Kit; database: string; tests: "pest" | "phpunit";
  php?: string; npm: boolean; git: boolean; vite: boolean;
}

export const typedName = (text: string): string => text.toLowerCase().replace(/[^a-z0-9-]/g, "-");
export const validRequest = (r: NewSiteRequest): boolean => /^[a-z0-9][a-z0-9-]*$/.test(r.name) && r.parent !== "";

export interface ServiceRow { id: string; kind: string; label: string; version: string; port: number; state: string }
export interface DatabaseOption { id: string; label: string; description: string; kind: string }

export function databaseOptions(services: ServiceRow[]): DatabaseOption[] {
  const rows = services.filter((s) => isDatabaseKind(s.kind)).map((s) => (
    { id: s.id, kind: s.kind, label: databaseLabel(s), description: `Quenlo service, :${s.port}${s.state === "running" ? "" : " (starts it)"}` }));
  return [{ id: "sqlite", kind: "sqlite", label: "SQLite", description: "A file, nothing to run" }, ...rows];
}

const driver = (kind: string): string => (kind === "sqlite" ? "sqlite" : kind === "postgres" ? "pgsql" : kind === "mariadb" ? "mariadb" : "mysql");

export function installerCommand(r: NewSiteRequest, databaseKind: string): string {
  return [
    `laravel new ${r.name || "name"}`, r.kit !== "none" && `--${r.kit}`, `--database=${driver(databaseKind)}`, `--${r.tests}`,
    r.npm && "--npm", r.git && "--git", "--no-interaction",
  ].filter(Boolean).join(" ");
}

export function afterwards(r: NewSiteRequest, databaseKind: string): string {
  const db = databaseKind === "sqlite" ? "database/database.sqlite" : `the ${r.name || "name"} database`;
  return `Then Quenlo creates ${db}, sets APP_URL to https://${r.name || "name"}.test and mail to its own inbox, runs migrations, and serves it with HTTPS.`;
}
