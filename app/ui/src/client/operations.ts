// The client's operations: those the first screen calls are here, the rest in laterOperations.ts
// and loaded on first use. Each reports by its code: A toasts a failure and reads the state
// again after the request; S toasts; P passes the failure on; R reads again, awaited; Rs reads again
// after success; r reads again without waiting; Q toasts and swallows.
import { ClientCore } from "./core";
import type { Kit, LaterOps } from "./laterOperations";
import type { Transport } from "./transport";
import type { UpdateStatus } from "./state";

const e = encodeURIComponent;
export type Params = Record<string, string | number | boolean | undefined | null>;
// A query of the members that are set (neither absent, null nor empty).
export function query(params: Params): string {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) if (v !== undefined && v !== null && v !== "") q.set(k, String(v));
  const s = q.toString();
  return s ? `?${s}` : "";
}
export const pick = <T>(key: string) => (answer: unknown): T => (answer as Record<string, T>)[key];
export type Raw = Record<string, unknown>;

// Every name `laterOperations` answers; the record's type keeps it whole.
const LATER_NAMES: Record<keyof LaterOps, 0> = { shareSite: 0, stopSharing: 0, setSecure: 0, setSiteRuntime: 0, setSiteNode: 0, stopSite: 0, unlink: 0, renameSite: 0, setAliases: 0, setSiteDocroot: 0, setSiteProxy: 0, addProcess: 0, processAction: 0, setProcessKeepRunning: 0, setProcessStartOnVisit: 0, setSiteEnv: 0, setSiteOctane: 0, setSiteMonitor: 0, setSiteBreakpoints: 0, sitesHour: 0, siteDotenv: 0, siteRoutes: 0, fixCheck: 0, park: 0, forget: 0, newSite: 0, dismissNewSite: 0, setPinned: 0, placeSite: 0, createSiteGroup: 0, updateSiteGroup: 0, removeSiteGroup: 0, siteProject: 0, applyProject: 0, trustProject: 0, untrustProject: 0, useProjectValue: 0, dismissProject: 0, initProject: 0, serviceCatalog: 0, addService: 0, removeService: 0, setServicePort: 0, addServiceExtension: 0, addServiceToSite: 0, listDatabases: 0, createDatabase: 0, running: 0, stopRunning: 0, stopAllRunning: 0, checkPorts: 0, setPhpDefault: 0, installPhp: 0, installRuntime: 0, setDefaultRuntime: 0, checkRuntimeUpdates: 0, updateRuntime: 0, setPhpSettings: 0, setXdebug: 0, setXdebugSettings: 0, setPreferences: 0, setFeatures: 0, setRecording: 0, setDumpsCapturing: 0, setLaravelDetails: 0, setSharing: 0, cloudflareZones: 0, connectDomain: 0, disconnectDomain: 0, myIp: 0, notificationSettings: 0, setNotificationSettings: 0, importFound: 0, importPlan: 0, importApply: 0, importDumpCommand: 0, importDatabase: 0, backups: 0, setBackupSettings: 0, runBackups: 0, setBackupSkip: 0, restoreBackup: 0, deleteBackup: 0, mailMessage: 0, mailSource: 0, deleteMail: 0, clearMail: 0, markAllMailRead: 0, clearDumps: 0, explainQuery: 0, request: 0, requestCaused: 0, clearRequests: 0, logs: 0, logSources: 0, logSourcesDetail: 0, logFiles: 0, logFileChunk: 0, monitorTraces: 0, monitorExecutions: 0, monitorExecution: 0, monitorGroups: 0, monitorGroup: 0, monitorOccurrences: 0, monitorCanonical: 0, monitorSettings: 0, setMonitorSettings: 0, clearMonitor: 0, createWebhook: 0, updateWebhook: 0, deleteWebhook: 0, startWebhook: 0, stopWebhook: 0, setWebhookHold: 0, setWebhookRetention: 0, releaseWebhook: 0, webhookDeliveries: 0, clearWebhookDeliveries: 0, sendWebhookEvent: 0, delivery: 0, releaseDelivery: 0, resendDelivery: 0, checkDelivery: 0, saveDeliveryFixture: 0, siteWorkspaces: 0, addWorkspace: 0, workspaceRemoval: 0, removeWorkspace: 0, mergeWorkspace: 0, cancelWorkspaceJob: 0, dismissWorkspaceJob: 0, siteChanges: 0, siteChangeDiff: 0, siteChangesPatch: 0, changeBases: 0, setCompareBase: 0, pullRequest: 0, assistCheck: 0, explainChange: 0, draftCommitMessage: 0, stopAssist: 0, changeComments: 0, addChangeComment: 0, editChangeComment: 0, deleteChangeComment: 0, keepChangeComment: 0, resolveChangeComment: 0, reviewChangedFile: 0, cancelReview: 0, stageChanges: 0, unstageChanges: 0, discardPlan: 0, discardChanges: 0, setUpGit: 0, trustRepository: 0, commitChanges: 0, pushChanges: 0, cancelChangesWrite: 0, terminals: 0, createTerminal: 0, terminalOutput: 0, terminalInput: 0, resizeTerminal: 0, renameTerminal: 0, terminalSeen: 0, restartTerminal: 0, closeTerminal: 0, scratchpads: 0, createScratchpad: 0, closeScratchpad: 0, runScratchpad: 0, stopScratchpad: 0, scratchpadRun: 0, scratchpadHistory: 0, scratchpadDriver: 0, updateScratchpad: 0, explainScratchpadQuery: 0, calls: 0, setCallsOtherHosts: 0, createCall: 0, updateCall: 0, deleteCall: 0, sendCall: 0, callHistory: 0, callSend: 0, stopCallSend: 0, runCalls: 0, callCurl: 0, callExamples: 0, keepCallExample: 0, createCallFolder: 0, updateCallFolder: 0, deleteCallFolder: 0, createCallEnvironment: 0, updateCallEnvironment: 0, deleteCallEnvironment: 0, callCookies: 0, clearCallCookies: 0, clearCallCaptured: 0, callSignIn: 0, reloadCallsProject: 0, setCallsProject: 0, exportCalls: 0, exportCallsToFolder: 0, callOauth: 0, forgetCallOauth: 0, previewCallImport: 0, importCalls: 0, siteTasks: 0, allTasks: 0, addTask: 0, updateTask: 0, deleteTask: 0, reorderTasks: 0, moveTasks: 0, taskDetail: 0, bulkTasks: 0, restoreTasks: 0, notes: 0, addNote: 0, updateNote: 0, deleteNote: 0, noteTags: 0, noteTitles: 0, addNoteImage: 0, noteImage: 0, setTasksForAgents: 0, claimTask: 0, noteTask: 0, sendBackTask: 0, deleteArchived: 0, agentsToday: 0, taskSettings: 0, setTaskSettings: 0, refreshModels: 0, pullModel: 0, cancelModelPull: 0, deleteModel: 0, chooseModel: 0, setAiSettings: 0, setEndpoint: 0, endpointKey: 0, newEndpointKey: 0, assistants: 0, addToAssistant: 0, chats: 0, chat: 0, startChat: 0, sendChat: 0, confirmChat: 0, stopChat: 0, deleteChat: 0, deleteAllChats: 0, dictate: 0, voiceLast: 0, voiceTest: 0, meetingNotes: 0, testSystemAudio: 0, meetingEncryption: 0, meeting: 0, summarizeMeeting: 0, cancelSummary: 0, renameMeeting: 0, keepTranscript: 0, deleteMeeting: 0, deleteAllMeetings: 0, pairStart: 0, pairShare: 0, pairEnd: 0, pairJoin: 0, pairReplaceInvite: 0, pairAdmit: 0, pairTurnAway: 0, pairRemove: 0, pairGiveControl: 0, pairTakeBack: 0, pairAskControl: 0, pairLetShare: 0, pairShareBack: 0, pairAskShare: 0, pairStopSharing: 0, pairDraw: 0, pairClearMarks: 0, pairPickWindow: 0, pairShowWindow: 0, pairCamera: 0, pairCameras: 0, pairAsk: 0, pairAnswer: 0, pairMutedHintDone: 0, pairSetDevice: 0, pairUseSource: 0, pairMute: 0, pairShareSite: 0, pairStopSite: 0, pairShareTerminal: 0, pairStopTerminal: 0, pairTerminalKeys: 0, pairSettings: 0, pairRelayRemove: 0, removePairAvatar: 0, pairSources: 0, pairOpenSite: 0, pairTerminalOutput: 0, pairTerminalInput: 0, pairRelaySet: 0, pairAvatar: 0, setPairAvatar: 0, openInApp: 0, openDatabaseTerminal: 0, openFolder: 0, openFile: 0, terminalStatus: 0, checkForUpdate: 0, runUninstall: 0, quit: 0, hideTray: 0, openMain: 0, pickFolder: 0, autostart: 0, setAutostart: 0, dbApps: 0, installedApps: 0, openAssistantLink: 0, setTerminalPath: 0, installLaravelInstaller: 0, pickSavePath: 0, exportMeeting: 0, pickImage: 0, pairDevices: 0, pairPermissions: 0, voicePermissions: 0, voiceDevices: 0, voiceKeyboard: 0, voiceHud: 0, meetingWindow: 0, openPrivacyPane: 0, pairBarMenu: 0, pairBarCompact: 0, pairBarFit: 0, pairBarHit: 0, pairBarPlace: 0, setPairBarPlace: 0, pairBarDragStart: 0, pairBarDragEnd: 0, pairBarTargets: 0, setWindowSize: 0, takePairInvite: 0 };

export interface WyvelClient extends LaterOps {}
export class WyvelClient extends ClientCore {
  private later?: Promise<LaterOps>;

  constructor(transport: Transport) {
    super(transport);
    // Each stands in for its operation until the rest of the operations have loaded; a failed load
    // is tried again on the next call.
    const load = () => (this.later ??= import("./laterOperations").then((m) => m.laterOperations(this.kit()), (err) => {
      this.later = undefined;
      throw err;
    }));
    const self = this as unknown as Record<string, (...args: unknown[]) => Promise<unknown>>;
    for (const name of Object.keys(LATER_NAMES) as (keyof LaterOps)[])
      self[name] = (...args) => load().then((ops) => (ops[name] as (...a: unknown[]) => Promise<unknown>)(...args));
  }

  private kit(): Kit {
    const client = this;
    return {
      client,
      op: (code, run) => this.op(code, run),
      quiet: (run, fallback) => this.quiet(run, fallback),
      get: this.get,
      post: this.post,
      del: this.del,
      site: this.site,
      get prefs() {
        return client.prefs;
      },
      pair: this.pair,
      inApp: this.inApp,
      api: (method, path, body) => this.api(method, path, body),
      command: (cmd, args) => this.command(cmd, args),
      appEvent: (event, listener, own) => this.appEvent(event, listener, own),
    };
  }

  private get prefs() {
    return this.getState().preferences;
  }
  private get = (path: string) => this.api("GET", path);
  private post = (path: string, body: unknown = {}) => this.api("POST", path, body);
  private del = (path: string) => this.api("DELETE", path);
  private site = (id: string, rest = "") => `/v1/sites/${e(id)}${rest}`;

  // Sites
  startSite = (id: string) => this.op("A", () => this.post(this.site(id, "/start")));
  siteOverview = (site: string, opts?: { quick?: boolean }) => this.op("P", () => this.get(this.site(site, `/overview${query({ quick: opts?.quick || undefined })}`)));
  link = (name: string, path: string) => this.op("A", () => this.post("/v1/link", { name, path }));

  // Services, databases and running things
  setServiceRunning = (id: string, running: boolean) => this.op("A", () => this.post(`/v1/services/${e(id)}/${running ? "start" : "stop"}`));
  retryCore = (id: string) => this.op("A", () => this.post(`/v1/core/${e(id)}/retry`));
  runtimeUpdates = () => this.op("P", () => this.get("/v1/runtimes/updates"));
  dumps = (site?: string, limit = 200) => this.op("P", () => this.get(`/v1/dumps${query({ limit, site })}`));
  requests = (site?: string, limit = 200) => this.op("P", () => this.get(`/v1/requests${query({ limit, site })}`));
  monitorTrace = (id: string, opts?: { masked?: boolean }) => this.op("P", () => this.get(`/v1/monitor/traces/${e(id)}${query({ masked: opts?.masked ? 1 : undefined })}`));
  monitorOverview = () => this.op("P", () => this.get("/v1/monitor/overview"));
  monitorUsage = () => this.op("P", () => this.get("/v1/monitor/usage"));

  // Notifications
  notifications = () => this.op("P", () => this.get("/v1/notifications"));
  markNotificationsRead = (which?: { ids: string[] } | { site: string }) => this.op("r", () => this.post("/v1/notifications/read", which ?? {}));
  dismissNotification = (id: string) => this.op("r", () => this.del(`/v1/notifications/${e(id)}`));
  clearNotifications = (site?: string) => this.op("r", () => this.post("/v1/notifications/clear", site === undefined ? {} : { site }));
  note = (id: string) => this.op("P", () => this.get(`/v1/notes/${e(id)}`));
  meetings = (q?: string) => this.op("S", () => this.get(`/v1/meetings${query({ q })}`));

  // Rova's operations are POSTs under /v1/pair.
  private pair = (path: string, body: unknown = {}) => this.op("A", () => this.post(`/v1/pair${path}`, body));

  // App commands and platform facilities
  private inApp = () => this.kind === "app";
  updateStatus = (): Promise<UpdateStatus> => (this.inApp() ? (this.command("update_status") as Promise<UpdateStatus>) : Promise.resolve({ current: "dev" }));
  installUpdate = () => this.command("update_install");
  setWindowTheme = (appearance: string) => (this.inApp() ? this.quiet(() => this.command("set_appearance", { appearance }), undefined) : Promise.resolve(undefined));
  // What set-up changed that the user should hear of, or null.
  runSetup = () => this.op("R", async () => { const said = await this.command("run_setup"); return typeof said === "string" ? said : null; });
  restartApp = () => this.op("P", () => this.command("restart_app"));
  openUrl = (url: string) => {
    if (!/^(https?|mailto|tel):/i.test(url)) return Promise.resolve();
    if (!this.inApp()) {
      window.open(url, "_blank", "noopener");
      return Promise.resolve();
    }
    return this.op("Q", () => this.command("platform_open_url", { url }));
  };
  pickFile = (title: string, extensions: string[]) => {
    if (this.inApp()) return this.command("pick_file", { title, extensions }) as Promise<string | null>;
    this.reportNotice("Choose a file in the Quenlo app");
    return Promise.resolve(null);
  };
  onUpdateStatus = (l: (s: UpdateStatus) => void) => this.appEvent("app-update", l, false);
  onPairBarPlace = (l: (p: unknown) => void) => this.appEvent("pair-bar-place", l, true);
  onPairBarTargets = (l: (p: unknown) => void) => this.appEvent("pair-bar-targets", l, true);
  onPairInvite = (l: (invite: string) => void) => this.appEvent<{ invite: string }>("pair-invite", (p) => l(p.invite), true);
}
