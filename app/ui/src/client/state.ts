// The daemon's state record as the page keeps it, and the records of the client layer.
import type { LampTone } from "../controls/lampTone";
import type { DaemonState, SetupView } from "./generated/records";

export interface CoreService { id: string; label: string; detail: string; state: LampTone; problem?: PortProblem }
export interface PortProblem {
  port: number;
  holder?: { name: string; pid: number; own?: boolean; wyvel?: boolean };
  message?: string;
  retryInSecs?: number;
}
export interface SiteProcess { id: string; name: string; command?: string; state?: string; once?: boolean; keepRunning?: boolean }
export interface Share { state: "connecting" | "live" | "failed"; url?: string; requests: number; error?: string }
export interface Site {
  id: string;
  name?: string;
  domain: string;
  path?: string;
  framework?: string;
  state?: string;
  secure?: boolean;
  url?: string;
  php?: string;
  node?: string;
  runtime?: { name: string; version: string };
  error?: string;
  processes?: SiteProcess[];
  share?: Share;
  [k: string]: unknown;
}
export interface Features { debug: boolean; webhooks: boolean; pair: boolean; tasks: boolean; chat: boolean; backups: boolean; chosen: boolean }
export interface Preferences {
  keepRunningOnQuit: boolean;
  hideSecrets: boolean;
  pinnedSites: string[];
  siteOrder: string[];
  siteGroups: unknown[];
  appearance?: "light" | "dark" | "system";
  editor?: string;
  terminal?: string;
  database?: string;
}

// Which parts of the one-time set-up are in place.
export type SetupStatus = SetupView;

export const DEFAULT_NOTIFICATION_SETTINGS = {
  levels: { processes: "system", terminals: "system", mail: "app", webhooks: "app", dumps: "app", sharing: "system", monitor: "app", tasks: "app" },
  menuBarCount: true,
};
export const DEFAULT_AI_SETTINGS = {
  dictation: false, meetings: false, chat: false, endpoint: false,
  shortcut: { key: "fn", mode: "doubleTap" }, languages: [] as string[], sounds: false,
  meetingApps: ["zoom", "meet", "teams", "slack", "facetime"],
  transcriptDays: 30, summaryDays: 365, chatDays: 90, commentDays: 30,
};
export const EMPTY_MODELS = {
  hardware: { mac: true, appleSilicon: true, ramGb: 16, gpuGb: 10.7, backend: "metal" },
  published: false, jobs: [] as unknown[], models: [] as unknown[], diskUsed: 0,
};
export const NO_WEBHOOKS: readonly unknown[] = Object.freeze([]);

export const EMPTY_STATE = {
  core: [] as CoreService[],
  sites: [] as Site[],
  parkedPaths: [] as string[],
  services: [] as Record<string, unknown>[],
  runtimes: [] as Record<string, unknown>[],
  mail: [] as Record<string, unknown>[],
  newSites: [] as Record<string, unknown>[],
  workspaceJobs: [] as Record<string, unknown>[],
  webhooks: NO_WEBHOOKS as Record<string, unknown>[],
  mailUnread: 0,
  runningCount: 0,
  runtimeUpdates: 0,
  notificationsUnread: 0,
  dumpsCapturing: true,
  laravelDetails: true,
  recording: true,
  preferences: { keepRunningOnQuit: true, hideSecrets: true, pinnedSites: [], siteOrder: [], siteGroups: [] } as Preferences,
  phpSettings: { memoryLimit: "512M", uploadMax: "100M", maxExecutionTime: 120 },
  phpConfDir: "",
  wyvelCommand: "wyvel",
  xdebug: { versions: [] as string[], modes: ["debug", "develop"], port: 9003, cli: true },
  sharing: { useDomain: false, protected: false, hasPassword: false, restrictIps: false, allowIndexing: false, allowedIps: [] as string[] },
  webhookKeepDays: 14,
  phpDefault: "8.4",
  setupNeeded: false,
  setup: undefined as SetupStatus | undefined,
  notificationSettings: DEFAULT_NOTIFICATION_SETTINGS,
  pairSettings: {
    startMuted: false, hideLocalAddress: false, relayEveryCall: false, protectedApps: [] as string[],
    hiddenApps: [] as string[], hideWyvel: true, defaultName: "", relayKey: false, avatar: false,
  },
  models: EMPTY_MODELS,
  aiSettings: DEFAULT_AI_SETTINGS,
  llm: { phase: "stopped" },
  voice: { wanted: false, connected: false, listeningForShortcut: false, modelReady: false, phase: "off", recent: [] as unknown[] },
  meetings: { on: false } as { on: boolean; kept?: boolean },
  endpoint: { on: false, listening: false, port: 9915 },
  features: { debug: true, webhooks: true, pair: true, tasks: true, chat: true, backups: true, chosen: true } as Features,
  pair: undefined as Record<string, unknown> | undefined,
};
export type WyvelState = typeof EMPTY_STATE & Record<string, unknown>;

// The members of `Page` (deep) that the daemon's record doesn't have. Lists and maps keyed by any
// text are left alone.
type MembersNotInRecord<Page, Daemon> = string extends keyof Page
  ? never
  : {
      [K in keyof Page]-?: K extends keyof Daemon
        ? NonNullable<Page[K]> extends readonly unknown[]
          ? never
          : NonNullable<Page[K]> extends object
            ? NonNullable<Daemon[K]> extends object
              ? MembersNotInRecord<NonNullable<Page[K]>, NonNullable<Daemon[K]>>
              : never
            : never
        : K;
    }[keyof Page];
type NoneOf<T extends never> = T;
// A member renamed or dropped on the daemon's side fails here by its name, not on a screen.
export type EveryStateMemberIsTheDaemons = NoneOf<MembersNotInRecord<typeof EMPTY_STATE, DaemonState>>;

// The daemon's members over the empty values: a member an older daemon leaves out keeps its empty value.
export function overEmpty(answer: unknown): WyvelState {
  const a = answer && typeof answer === "object" && !Array.isArray(answer) ? (answer as Record<string, unknown>) : {};
  const out: Record<string, unknown> = { ...EMPTY_STATE };
  for (const [k, v] of Object.entries(a)) if (v !== undefined && v !== null) out[k] = v;
  return out as WyvelState;
}

export type LiveEvent = { type: string; [k: string]: unknown };

export interface UpdateStatus { current: string; available?: string; notes?: string; lastCheckedMs?: number }

// A daemon refusal that says more than why; its text is the message alone.
export class Refused extends Error {
  readonly body: Record<string, unknown>;
  constructor(message: string, body: Record<string, unknown>) {
    super(message);
    this.name = "Refused";
    this.body = body;
  }
  override toString(): string {
    return this.message;
  }
}

export interface TrustAsk {
  fingerprint: string; digest: string; folder: string;
  processes: unknown[]; services: string[]; hooks: string[]; settings: string[];
  env: Record<string, string>; unreadable: string[]; holdsSite: boolean;
}
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
export function trustAskOf(e: unknown): TrustAsk | undefined {
  if (!(e instanceof Refused)) return undefined;
  const b = e.body;
  if (typeof b.fingerprint !== "string" || typeof b.digest !== "string" || typeof b.folder !== "string") return undefined;
  const env: Record<string, string> = {};
  if (b.env && typeof b.env === "object") for (const [k, v] of Object.entries(b.env)) if (typeof v === "string") env[k] = v;
  return {
    fingerprint: b.fingerprint, digest: b.digest, folder: b.folder,
    processes: Array.isArray(b.processes) ? b.processes : [],
    services: texts(b.services), hooks: texts(b.hooks), settings: texts(b.settings), env,
    unreadable: texts(b.unreadable), holdsSite: b.holdsSite === true,
  };
}

export const STALE_TASK = "This task changed while you were editing.";
export const isStale = (e: unknown): boolean => e instanceof Error && e.message === STALE_TASK;

export interface ToastAction { label: string; run: () => void; onExpire?: () => void; stayMs?: number; riseMs?: number }
export interface LiveToast { text: string; lamp: "fail" | "on" | "start" | "share" | "off" | "warn"; action?: ToastAction }

export const DAEMON_DOWN = "Quenlo isn't running. Open the Quenlo app, or run `wyveld`.";
