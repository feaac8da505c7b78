// The Backups screen's records and its filters over services, databases and backups.
import type { BackupReason } from "./backupFormat";

export interface Backup { id: string; service: string; database: string; engine: string; createdAtMs: number; size: number; reason: BackupReason }
export interface BackupDatabase { name: string; exists: boolean; totalSize: number; skipped: boolean; backups: Backup[] }
export interface BackupService { id: string; label: string; engine: string; running: boolean; databases: BackupDatabase[]; error?: string }
export interface BackupJobStep { label: string; state: string; meta?: string }
export interface BackupJob { service: string; kind: string; title: string; steps: BackupJobStep[]; state: "running" | "done" | "failed"; error?: string; startedAtMs: number }
export interface BackupSettings { enabled: boolean; time: string; keepDays: number; folder?: string; skip: string[] }
export interface BackupsView {
  settings: BackupSettings; folder: string; displayFolder: string; lastRunAtMs?: number; nextRunAtMs?: number; services: BackupService[]; jobs: BackupJob[];
}

export interface BackupFilters { search: string; service: string; reason: BackupReason | "any"; failedOnly: boolean }
export const NO_FILTERS: BackupFilters = { search: "", service: "all", reason: "any", failedOnly: false };
export const isFiltering = (f: BackupFilters): boolean => !!f.search.trim() || f.service !== "all" || f.reason !== "any" || f.failedOnly;

const FAILED = /^Backing up (.+?) failed: /;
export const failedDatabase = (s: Pick<BackupService, "error">): string | undefined => (s.error ? FAILED.exec(s.error)?.[1] : undefined);
export const databaseCount = (services: BackupService[]): number => services.reduce((n, s) => n + s.databases.length, 0);

export function filterServices(services: BackupService[], f: BackupFilters): BackupService[] {
  if (!isFiltering(f)) return services;
  const search = f.search.trim().toLowerCase();
  const out: BackupService[] = [];
  for (const s of services) {
    if (f.service !== "all" && s.id !== f.service) continue;
    if (f.failedOnly && !s.error) continue;
    const failed = failedDatabase(s);
    const namesListed = failed !== undefined && s.databases.some((d) => d.name === failed);
    let dbs = s.databases.filter((d) => d.name.toLowerCase().includes(search));
    if (f.failedOnly && namesListed) dbs = dbs.filter((d) => d.name === failed);
    if (f.reason !== "any") {
      dbs = dbs.map((d) => {
        const backups = d.backups.filter((b) => b.reason === f.reason);
        return { ...d, backups, totalSize: backups.reduce((n, b) => n + b.size, 0) };
      }).filter((d) => d.backups.length > 0);
    }
    if (dbs.length === 0) continue;
    const keepsError = !failed || !namesListed || dbs.some((d) => d.name === failed);
    out.push({ ...s, databases: dbs, error: keepsError ? s.error : undefined });
  }
  return out;
}
