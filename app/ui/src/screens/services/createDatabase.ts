// What the Create database dialog picks first and says about the service and the result.
import { isDatabaseKind, suggestedDatabaseName, type Service } from "./services";

export interface UseRow { name: string; detail: string; lamp: "on" | "off" | "fail" | "start"; serviceId?: string; action?: "open" | "mail" | "start" }
export interface CreatedDatabase { service: string; label: string; name: string; url: string; created: boolean }

export const databaseServices = (services: Service[]): Service[] => services.filter((s) => isDatabaseKind(s.kind));

// The overview's database row reads "<database> on <port>" when .env names one.
export function useRowDatabase(row: UseRow): string | undefined {
  return /^(.+) on \d+$/.exec(row.detail)?.[1];
}

// The service of the first .env row that points at a database service, else a running one, else the
// first; the name that row's database, else one made from the site's name.
export function firstChoice(services: Service[], uses: UseRow[], site: string): { service: string; name: string } | null {
  const databases = databaseServices(services);
  if (!databases.length) return null;
  const row = uses.find((u) => u.serviceId && databases.some((s) => s.id === u.serviceId));
  const service = databases.find((s) => s.id === row?.serviceId) ?? databases.find((s) => s.state === "running") ?? databases[0];
  return { service: service.id, name: (row && useRowDatabase(row)) || suggestedDatabaseName(site) };
}

export const stateHint = (state: string): string | undefined =>
  state === "running" ? undefined : state === "starting" ? "starting" : state === "failed" ? "failed" : "off";

export function serviceCaption(label: string, state: string): string | undefined {
  if (state === "running") return undefined;
  return state === "starting" ? `${label} is starting. Quenlo waits for it.` : `${label} is off. Quenlo starts it first.`;
}

const sentence = (text: string): string => {
  const t = text.trim().replace(/^./, (c) => c.toUpperCase());
  return /[.!?]$/.test(t) ? t : `${t}.`;
};

export function didNotStart(label: string, detail: string | undefined, logSource: string | undefined): string {
  return [`${label} didn't start.`, detail?.trim() ? sentence(detail) : "", `Its log is in Logs under ${logSource ?? "its service"}.`].filter(Boolean).join(" ");
}

export const resultLine = (r: CreatedDatabase): string => (r.created ? `Created ${r.name} on ${r.label}` : `${r.name} already exists on ${r.label}`);

// Watches the service during an attempt that had to start it: true once it has been seen out of
// the failed state and then failed, which is when the dialog stops waiting.
export function startWatch(): (state: string | undefined) => boolean {
  let seenAlive = false;
  return (state) => {
    if (state && state !== "failed") seenAlive = true;
    return seenAlive && state === "failed";
  };
}
