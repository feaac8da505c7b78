// Written by the build from the daemon's record descriptions (core/api/typescript); don't edit.

export interface CoreService {
  id: string;
  label: string;
  detail: string;
  state: string;
  problem?: unknown;
}

export type Appearance = | "system" | "light" | "dark";

export interface SiteGroup {
  id: string;
  name: string;
  sites: (string)[];
  collapsed: boolean;
}

export interface Preferences {
  editor?: string;
  terminal?: string;
  database?: string;
  keepRunningOnQuit: boolean;
  hideSecrets: boolean;
  appearance: Appearance;
  pinnedSites: (string)[];
  siteOrder: (string)[];
  siteGroups: (SiteGroup)[];
  checkForUpdates: boolean;
  showInDockWhenClosed: boolean;
}

export interface PhpSettings {
  memoryLimit: string;
  uploadMax: string;
  maxExecutionTime: number;
}

export interface XdebugSettings {
  versions: (string)[];
  modes: (string)[];
  port: number;
  cli: boolean;
}

export interface NamedTunnel {
  accountId: string;
  zoneId: string;
  zone: string;
  tunnelId: string;
  tunnelName: string;
  pattern: string;
}

export interface SharingSettings {
  useDomain: boolean;
  domain?: NamedTunnel;
  protected: boolean;
  allowedIps: (string)[];
  restrictIps: boolean;
  expireMinutes?: number;
  allowIndexing: boolean;
}

export type SharingView = SharingSettings & {
  hasPassword: boolean;
};

export interface NewSiteStep {
  label: string;
  state: string;
  meta?: string;
}

export interface WorkspaceJob {
  name: string;
  site: string;
  kind: string;
  steps: (NewSiteStep)[];
  log: (string)[];
  state: string;
  error?: string;
}

export type DnsVia = | "none" | "systemdResolved" | "networkManager";

export interface SetupView {
  portsFallback: boolean;
  httpPort: number;
  httpsPort: number;
  dnsPort: number;
  tld: string;
  dnsRule: boolean;
  caTrusted: boolean;
  portsAllowed: boolean;
  dnsVia?: DnsVia;
}

export type AddressMode = | "random" | "domain";

export type Provider = | "stripe" | "github" | "shopify" | "slack" | "standard" | "paddle" | "lemonSqueezy" | "generic" | "none";

export type HmacAlgorithm = | "sha256" | "sha512" | "sha1";

export type HmacEncoding = | "hex" | "base64";

export interface GenericHmac {
  header: string;
  algorithm: HmacAlgorithm;
  encoding: HmacEncoding;
  prefix: string;
}

export interface Destination {
  site: string;
  path: string;
}

export interface Reply {
  status: number;
  body: string;
  delaySecs: number;
}

export interface WebhookSettings {
  name?: string;
  address: AddressMode;
  provider: Provider;
  generic: GenericHmac;
  toleranceSecs: number;
  destinations: (Destination)[];
  reply?: Reply;
  rejectInvalid: boolean;
  hold: boolean;
  running: boolean;
}

export type WebhookView = WebhookSettings & {
  id: string;
  state: string;
  url?: string;
  error?: string;
  hasSecret: boolean;
  secretHint?: string;
  deliveries: number;
  held: number;
};

export type Level = | "off" | "app" | "system";

export interface Levels {
  processes: Level;
  terminals: Level;
  mail: Level;
  webhooks: Level;
  dumps: Level;
  sharing: Level;
  monitor: Level;
  tasks: Level;
}

export interface NotificationSettings {
  levels: Levels;
  menuBarCount: boolean;
}

export type Role = | "host" | "guest";

export interface PairKnockView {
  id: number;
  name: string;
}

export type PairLinkState = | "connecting" | "direct" | "relayed" | "failed";

export type AskFor = | "mic" | "camera" | "screen" | "control";

export interface PairPersonView {
  id: number;
  name: string;
  away: boolean;
  link: PairLinkState;
  asksControl: boolean;
  asksShare: boolean;
  browser?: boolean;
  muted: boolean;
  speaking?: boolean;
  avatar?: string;
  camera?: boolean;
  asked?: (AskFor)[];
}

export interface PairTerminalView {
  id: string;
  site: string;
  title: string;
  cols: number;
  rows: number;
  keys: number | null;
  run: number;
}

export interface PairAskView {
  from: number;
  what: AskFor;
  untilMs: number;
}

export interface Device {
  id: string;
  name: string;
}

export interface Devices {
  microphones: (Device)[];
  cameras: (Device)[];
  defaultMicrophone?: string;
  defaultCamera?: string;
}

export type CameraLayout = | "row" | "column" | "grid";

export interface PairView {
  role: Role;
  state: string;
  message?: string;
  invite?: string;
  name: string;
  avatar?: string;
  you?: number;
  waiting: (PairKnockView)[];
  people: (PairPersonView)[];
  control?: number;
  controlOf?: number;
  muted: boolean;
  sharing: boolean;
  hostSharing: boolean;
  picking?: boolean;
  noScreen?: boolean;
  speaking?: boolean;
  call: number;
  helper: boolean;
  relay: boolean;
  site?: string;
  terminal?: PairTerminalView;
  sharer?: number;
  askedShare?: boolean;
  drawing?: boolean;
  marking?: (number)[];
  camera?: boolean;
  asks?: (PairAskView)[];
  pickingWindow?: boolean;
  windowOverrides?: number;
  devices?: Devices;
  microphone?: Device;
  cameraDevice?: Device;
  cameraLayout: CameraLayout;
  hideOwnCamera?: boolean;
  talkingMuted?: boolean;
}

export interface PairSettings {
  name?: string;
  startMuted: boolean;
  hideLocalAddress: boolean;
  relayEveryCall: boolean;
  protectedApps: (string)[];
  hiddenApps: (string)[];
  hideWyvel: boolean;
  microphone?: Device;
  camera?: Device;
  cameraLayout: CameraLayout;
  hideOwnCamera: boolean;
}

export type PairSettingsView = PairSettings & {
  defaultName: string;
  relayKey: boolean;
  relayKeyId?: string;
  avatar: boolean;
};

export type Backend = | "metal" | "vulkan" | "cpu";

export interface Hardware {
  mac: boolean;
  appleSilicon: boolean;
  ramGb: number;
  gpuGb: number | null;
  backend: Backend;
}

export interface Choice {
  id: string;
  quant: string;
}

export interface JobView {
  job: string;
  recommended: Choice;
  chosen: Choice;
  custom: boolean;
}

export type ModelKind = | "speech" | "vad" | "llm";

export interface Fits {
}

export interface MaySlow {
  needGb: number;
  gpuGb: number;
}

export interface TooLarge {
  needGb: number;
  ramGb: number;
}

export interface FileView {
  quant: string;
  size: number;
  fit: Fits | MaySlow | TooLarge;
  installed: boolean;
  progress?: number;
  error?: string;
}

export interface ModelView {
  id: string;
  kind: ModelKind;
  name: string;
  license: string;
  notice: string;
  languages: (string)[];
  files: (FileView)[];
}

export interface ModelsView {
  hardware: Hardware;
  published: boolean;
  catalogueError?: string;
  jobs: (JobView)[];
  models: (ModelView)[];
  diskUsed: number;
  diskFree?: number;
}

export type ShortcutKey = | "fn" | "controlOption" | "ctrlWin" | "custom";

export type ShortcutMode = | "doubleTap" | "hold";

export type Modifier = | "control" | "alt" | "shift" | "meta";

export interface CustomKeys {
  modifiers: (Modifier)[];
  key?: string;
}

export interface Shortcut {
  key: ShortcutKey;
  mode: ShortcutMode;
  custom?: CustomKeys;
}

export interface ModelChoice {
  id: string;
  quant?: string;
}

export interface AiSettings {
  dictation: boolean;
  meetings: boolean;
  chat: boolean;
  endpoint: boolean;
  shortcut: Shortcut;
  languages: (string)[];
  microphone?: string;
  sounds: boolean;
  speechModel?: ModelChoice;
  languageModel?: ModelChoice;
  meetingApps: (string)[];
  transcriptDays: number;
  summaryDays: number;
  chatDays: number;
  commentDays: number;
  mcpMeetings: boolean;
  chatPullRequests: boolean;
}

export interface LlmStatus {
  phase: string;
  backend?: string;
  model?: string;
  error?: string;
}

export interface Recent {
  text: string;
  atMs: number;
  app?: string;
}

export interface VoiceView {
  wanted: boolean;
  helper: boolean;
  connected: boolean;
  phase: string;
  sinceMs?: number;
  microphone?: string;
  backend?: string;
  listeningForShortcut: boolean;
  modelReady: boolean;
  error?: string;
  recent: (Recent)[];
}

export interface CallView {
  app: string;
  name: string;
  question: string;
  sinceMs: number;
  asking: boolean;
  ignored: boolean;
  declined: boolean;
  process?: string;
}

export interface RecordingView {
  id: string;
  title: string;
  sinceMs: number;
  farSide?: boolean;
  finishing: boolean;
}

export interface ReadyView {
  id: string;
  title: string;
  minutes: number;
}

export interface Summarizing {
  id: string;
  part: number;
  parts: number;
}

export interface MeetingsView {
  on: boolean;
  call?: CallView;
  recording?: RecordingView;
  ready?: ReadyView;
  error?: string;
  summarizing?: Summarizing;
  kept: boolean;
}

export interface EndpointView {
  on: boolean;
  listening: boolean;
  port: number;
  error?: string;
}

export interface Features {
  debug: boolean;
  webhooks: boolean;
  pair: boolean;
  tasks: boolean;
  chat: boolean;
  backups: boolean;
  chosen: boolean;
}

export interface DaemonState {
  core: (CoreService)[];
  sites: (unknown)[];
  parkedPaths: (string)[];
  services: unknown;
  runtimes: unknown;
  mail: unknown;
  mailUnread: number;
  dumpsCapturing: boolean;
  otlpPort: number | null;
  laravelDetails: boolean;
  recording: boolean;
  preferences: Preferences;
  phpSettings: PhpSettings;
  phpConfDir: string;
  wyvelCommand: string;
  xdebug: XdebugSettings;
  sharing: SharingView;
  runningCount: number;
  newSites: unknown;
  workspaceJobs: (WorkspaceJob)[];
  phpDefault: string;
  phpSuggestedDefault: string | null;
  setupNeeded: boolean;
  setup: SetupView;
  webhooks: (WebhookView)[];
  webhookKeepDays: number;
  runtimeUpdates: number;
  notificationsUnread: number;
  notificationSettings: NotificationSettings;
  pair: PairView | null;
  pairSettings: PairSettingsView;
  models: ModelsView;
  aiSettings: AiSettings;
  llm: LlmStatus;
  voice: VoiceView;
  meetings: MeetingsView;
  endpoint: EndpointView;
  features: Features;
}

export type TaskStatus = | "todo" | "doing" | "review" | "done";

export type TaskPriority = | "high" | "normal" | "low";

export interface TaskBlocked {
  by: string;
  reason: string;
  atMs: number;
}

export interface TaskReview {
  by: string;
  summary: string;
  atMs: number;
  workspace?: string;
}

export interface Task {
  id: string;
  title: string;
  notes: string;
  done: boolean;
  order: number;
  claimedBy?: string;
  claimedUntilMs?: number;
  doneBy?: string;
  doneAtMs?: number;
  createdMs: number;
  after?: (string)[];
  status: TaskStatus;
  priority: TaskPriority;
  tags: (string)[];
  blocked?: TaskBlocked;
  review?: TaskReview;
  addedBy: string;
  archivedMs?: number;
  updatedMs: number;
}

export interface TaskStep {
  text: string;
  done: boolean;
}

export type EventKind = | "added" | "claimed" | "released" | "claim_ran_out" | "note" | "step" | "blocked" | "unblocked" | "review" | "sent_back" | "status" | "done" | "moved";

export interface TaskEvent {
  atMs: number;
  by: string;
  kind: EventKind;
  text: string;
}

export type TaskDetail = Task & {
  steps: (TaskStep)[];
  activity: (TaskEvent)[];
  activityKept: boolean;
};

export interface SiteTasks {
  site: string;
  agents: boolean;
  tasks: (Task)[];
  archivedCount: number;
}
