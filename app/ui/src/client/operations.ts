// Every operation a screen calls. Each reports by its code: A toasts a failure and reads the state
// again after the request; S toasts; P passes the failure on; R reads again, awaited; Rs reads again
// after success; r reads again without waiting; Q toasts and swallows.
import { ClientCore } from "./core";
import { committed, pushed, written } from "./git";
import { STALE_TASK, type UpdateStatus } from "./state";

const e = encodeURIComponent;
type Params = Record<string, string | number | boolean | undefined | null>;
// A query of the members that are set (neither absent, null nor empty).
export function query(params: Params): string {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) if (v !== undefined && v !== null && v !== "") q.set(k, String(v));
  const s = q.toString();
  return s ? `?${s}` : "";
}
const pick = <T>(key: string) => (answer: unknown): T => (answer as Record<string, T>)[key];
type Raw = Record<string, unknown>;

export class WyvelClient extends ClientCore {
  private get prefs() {
    return this.getState().preferences;
  }
  private get = (path: string) => this.api("GET", path);
  private post = (path: string, body: unknown = {}) => this.api("POST", path, body);
  private del = (path: string) => this.api("DELETE", path);
  private site = (id: string, rest = "") => `/v1/sites/${e(id)}${rest}`;

  // Sites and layout
  shareSite = (id: string, _mode?: string) => this.op("A", () => this.post(this.site(id, "/share"), null));
  stopSharing = (id: string) => this.op("A", () => this.post(this.site(id, "/unshare")));
  setSecure = (id: string, secure: boolean) => this.op("A", () => this.post(this.site(id, "/secure"), { secure }));
  setSiteRuntime = (id: string, version: string) => this.op("A", () => this.post(this.site(id, "/runtime"), { version }));
  setSiteNode = (id: string, version: string) => this.op("A", () => this.post(this.site(id, "/runtime"), { version, runtime: "Node" }));
  startSite = (id: string) => this.op("A", () => this.post(this.site(id, "/start")));
  stopSite = (id: string) => this.op("A", () => this.post(this.site(id, "/stop")));
  unlink = (id: string) => this.op("A", () => this.post(this.site(id, "/unlink")));
  renameSite = (id: string, name: string) => this.op("Rs", () => this.post(this.site(id, "/rename"), { name }).then(pick<string>("name")));
  setAliases = (id: string, aliases: string[]) => this.op("Rs", () => this.post(this.site(id, "/aliases"), { aliases }).then(pick<string[]>("aliases")));
  setSiteDocroot = (id: string, docroot: string | null) => this.op("Rs", () => this.post(this.site(id, "/docroot"), { docroot }));
  setSiteProxy = (id: string, port: number | null) => this.op("Rs", () => this.post(this.site(id, "/proxy"), { port }));
  addProcess = (id: string, name: string, command: string, keepRunning: boolean, once = false) =>
    this.op("A", () => this.post(this.site(id, "/processes"), { name, command, keepRunning, once }));
  processAction = (id: string, processId: string, action: "start" | "stop" | "restart" | "remove") =>
    this.op("A", () => this.post(this.site(id, `/processes/${e(processId)}/${action}`)));
  setProcessKeepRunning = (id: string, processId: string, enabled: boolean) =>
    this.op("A", () => this.post(this.site(id, `/processes/${e(processId)}/keep`), { enabled }));
  setProcessStartOnVisit = (id: string, processId: string, enabled: boolean) =>
    this.op("A", () => this.post(this.site(id, `/processes/${e(processId)}/visit`), { enabled }));
  setSiteEnv = (id: string, key: string, value: string | null) => this.op("A", () => this.post(this.site(id, "/env"), value === null ? { key } : { key, value }));
  setSiteOctane = (id: string, server: string | null) => this.op("A", () => this.post(this.site(id, "/octane"), { server }));
  setSiteMonitor = (site: string, browserCapture: boolean, otelToWyvel: boolean, agent: boolean) =>
    this.op("A", () => this.post(this.site(site, "/monitor"), { browserCapture, otelToWyvel, agent }));
  setSiteBreakpoints = (site: string, on: boolean) => this.op("A", () => this.post(this.site(site, "/debugging"), { ideBreakpoints: on }));
  siteOverview = (site: string, opts?: { quick?: boolean }) => this.op("P", () => this.get(this.site(site, `/overview${query({ quick: opts?.quick || undefined })}`)));
  sitesHour = () => this.op("P", () => this.get("/v1/overview"));
  siteDotenv = (site: string) => this.op("P", () => this.get(this.site(site, "/dotenv")));
  siteRoutes = (site: string, refresh: boolean) => this.op("P", () => this.get(this.site(site, `/routes?refresh=${refresh}`)));
  fixCheck = (site: string, check: string, about?: string) =>
    this.op("r", () =>
      this.post(this.site(site, `/checks/${e(check)}/fix`), about === undefined ? {} : { about }).then((a) =>
        typeof a === "string" ? a : typeof (a as Raw)?.output === "string" ? ((a as Raw).output as string) : "",
      ),
    );
  park = (path: string) => this.op("A", () => this.post("/v1/park", { path }));
  forget = (path: string) => this.op("A", () => this.post("/v1/forget", { path }));
  link = (name: string, path: string) => this.op("A", () => this.post("/v1/link", { name, path }));
  newSite = (req: Raw) => this.op("A", () => this.post("/v1/sites/new", req));
  dismissNewSite = (name: string) => this.op("A", () => this.del(`/v1/sites/new/${e(name)}`));
  setPinned = (site: string, pinned: boolean) => this.op("A", () => this.post("/v1/preferences/pinned", { site, pinned }));
  // `to`: "favorites", "ungrouped" or { group: id }; without an index the site goes to the end.
  placeSite = (site: string, to: "favorites" | "ungrouped" | { group: string }, index?: number) =>
    this.op("A", () => this.post("/v1/sites/layout/place", index === undefined ? { site, to } : { site, to, index }));
  createSiteGroup = (name: string, opts: { sites?: string[]; index?: number; unstar?: boolean } = {}) =>
    this.op("A", () =>
      this.post("/v1/site-groups", { name, sites: opts.sites ?? [], index: opts.index, unstar: opts.unstar ?? false }).then(pick<string>("id")),
    );
  updateSiteGroup = (id: string, change: Raw) => this.op("A", () => this.post(`/v1/site-groups/${e(id)}`, change));
  removeSiteGroup = (id: string) => this.op("A", () => this.del(`/v1/site-groups/${e(id)}`));

  // Project files
  siteProject = (id: string) => this.op("P", () => this.get(this.site(id, "/project")));
  // `replace` names the settings whose file values the user saw replace the app's own.
  applyProject = (id: string, trust: boolean, fingerprint: string, replace: string[]) =>
    this.op("R", () => this.post(this.site(id, "/project/apply"), { trust, fingerprint, replace }));
  trustProject = (id: string, fingerprint: string) => this.op("R", () => this.post(this.site(id, "/project/trust"), { fingerprint }));
  untrustProject = (id: string) => this.op("A", () => this.post(this.site(id, "/project/untrust")).then(pick<string>("text")));
  useProjectValue = (id: string, key: string, shown?: string) =>
    this.op("A", () => this.post(this.site(id, "/project/use-file"), shown === undefined ? { key } : { key, shown }).then(pick<string>("text")));
  dismissProject = (id: string) => this.op("A", () => this.post(this.site(id, "/project/dismiss")));
  initProject = (id: string, overwrite: boolean) => this.op("A", () => this.post(this.site(id, "/project/init"), { overwrite }));

  // Services, databases and running things
  setServiceRunning = (id: string, running: boolean) => this.op("A", () => this.post(`/v1/services/${e(id)}/${running ? "start" : "stop"}`));
  serviceCatalog = () => this.op("P", () => this.get("/v1/services"));
  addService = (kind: string, version: string, port: number) => this.op("R", () => this.post("/v1/services", { kind, version, port }).then(pick<string>("id")));
  removeService = (id: string, deleteData: boolean) => this.op("A", () => this.del(`/v1/services/${e(id)}${query({ deleteData: deleteData || undefined })}`));
  setServicePort = (id: string, port: number | null) => this.op("A", () => this.post(`/v1/services/${e(id)}/port`, { port }));
  addServiceExtension = (id: string, name: string) => this.op("A", () => this.post(`/v1/services/${e(id)}/extensions`, { name }));
  addServiceToSite = (id: string, site: string, database?: string) =>
    this.op("R", () => this.post(`/v1/services/${e(id)}/env-to-site`, database === undefined ? { site } : { site, database }));
  listDatabases = (service?: string) => this.op("S", () => this.get(`/v1/databases${query({ service })}`));
  createDatabase = (req: Raw) => this.op("R", () => this.post("/v1/databases", req));
  running = () => this.op("P", () => this.get("/v1/running"));
  stopRunning = (id: string) => this.op("A", () => this.post(`/v1/running/${e(id)}/stop`));
  stopAllRunning = () => this.op("A", () => this.post("/v1/running/stop-all"));
  retryCore = (id: string) => this.op("A", () => this.post(`/v1/core/${e(id)}/retry`));
  checkPorts = () => this.op("P", () => this.get("/v1/setup/ports"));

  // Runtimes and PHP
  setPhpDefault = (version: string) => this.op("A", () => this.post("/v1/php/default", { version }));
  installPhp = (version: string) => this.op("A", () => this.post(`/v1/php/${e(version)}/install`));
  installRuntime = (name: string, version: string) => this.op("A", () => this.post(`/v1/runtimes/${e(name)}/${e(version)}/install`));
  setDefaultRuntime = (name: string, version: string) => this.op("A", () => this.post(`/v1/runtimes/${e(name)}/default`, { version }));
  runtimeUpdates = () => this.op("P", () => this.get("/v1/runtimes/updates"));
  checkRuntimeUpdates = () => this.op("r", () => this.post("/v1/runtimes/updates", {}));
  updateRuntime = (name: string, version: string) => this.op("R", () => this.post(`/v1/runtimes/${e(name)}/${e(version)}/update`, {}));
  setPhpSettings = (settings: Raw) => this.op("A", () => this.post("/v1/php/settings", settings));
  setXdebug = (version: string, enabled: boolean) => this.op("A", () => this.post(`/v1/php/${e(version)}/xdebug`, { enabled }));
  setXdebugSettings = (settings: Raw) => this.op("A", () => this.post("/v1/xdebug/settings", settings));

  // Preferences, features and sharing
  setPreferences = (prefs: Raw) => this.op("A", () => this.post("/v1/preferences", prefs));
  setFeatures = (patch: Raw) => this.op("A", () => this.post("/v1/features", patch));
  setRecording = (enabled: boolean) => this.op("A", () => this.post("/v1/requests/recording", { enabled }));
  setDumpsCapturing = (enabled: boolean) => this.op("A", () => this.post("/v1/dumps/capture", { enabled }));
  setLaravelDetails = (enabled: boolean) => this.op("A", () => this.post("/v1/dumps/laravel", { enabled }));
  setSharing = (settings: Raw, password?: string) => this.op("A", () => this.post("/v1/sharing", { ...settings, password: password ?? null }));
  cloudflareZones = (token: string) => this.op("P", () => this.post("/v1/sharing/zones", { token }));
  connectDomain = (token: string, zoneId: string, pattern: string) => this.op("A", () => this.post("/v1/sharing/domain", { token, zoneId, pattern }));
  disconnectDomain = () => this.op("A", () => this.del("/v1/sharing/domain"));
  myIp = () => this.op("P", () => this.get("/v1/sharing/my-ip").then(pick<string>("ip")));
  notificationSettings = () => this.op("P", () => this.get("/v1/notifications/settings"));
  setNotificationSettings = (settings: Raw) => this.op("A", () => this.post("/v1/notifications/settings", settings));

  // Import
  importFound = () => this.op("P", () => this.get("/v1/import/found"));
  importPlan = (source: string) => this.op("P", () => this.post("/v1/import/plan", { source }));
  importApply = (source: string, chosen: unknown) => this.op("R", () => this.post("/v1/import/apply", { source, chosen }));
  importDumpCommand = (kind: string, database: string, port: number) => this.op("P", () => this.post("/v1/import/dump-command", { kind, database, port }));
  importDatabase = (kind: string, version: string, database: string, file: string) =>
    this.op("R", () => this.post("/v1/import/database", { kind, version, database, file }));

  // Backups
  backups = () => this.op("P", () => this.get("/v1/backups"));
  setBackupSettings = (settings: Raw) => this.op("R", () => this.post("/v1/backups/settings", settings));
  runBackups = (service?: string, database?: string) => this.op("R", () => this.post("/v1/backups/run", { service, database }));
  setBackupSkip = (service: string, database: string, skip: boolean) => this.op("R", () => this.post("/v1/backups/skip", { service, database, skip }));
  restoreBackup = (backup: string, into?: string) => this.op("R", () => this.post("/v1/backups/restore", into === undefined ? { backup } : { backup, into }));
  deleteBackup = (id: string) => this.op("R", () => this.del(`/v1/backups/${id.split("/").map(e).join("/")}`));

  // Mail, dumps, requests and logs
  mailMessage = (id: string) => this.op("P", () => this.get(`/v1/mail/${e(id)}`));
  mailSource = (id: string) => this.op("P", () => this.get(`/v1/mail/${e(id)}/raw`));
  deleteMail = (id: string) => this.op("A", () => this.del(`/v1/mail/${e(id)}`));
  clearMail = () => this.op("A", () => this.del("/v1/mail"));
  markAllMailRead = () => this.op("A", () => this.post("/v1/mail/read"));
  dumps = (site?: string, limit = 200) => this.op("P", () => this.get(`/v1/dumps${query({ limit, site })}`));
  clearDumps = (site?: string) => this.op("A", () => this.del(`/v1/dumps${query({ site })}`));
  explainQuery = (id: string) => this.op("P", () => this.post(`/v1/dumps/${e(id)}/explain`, {}));
  requests = (site?: string, limit = 200) => this.op("P", () => this.get(`/v1/requests${query({ limit, site })}`));
  request = (id: string) => this.op("P", () => this.get(`/v1/requests/${e(id)}`));
  requestCaused = (id: string) => this.op("P", () => this.get(`/v1/requests/${e(id)}/caused`));
  clearRequests = (site?: string) => this.op("A", () => this.del(`/v1/requests${query({ site })}`));
  logs = (source: string, limit = 500) => this.op("P", () => this.get(`/v1/logs${query({ source, limit })}`));
  logSources = () => this.op("P", () => this.get("/v1/logs/sources"));
  logSourcesDetail = () => this.op("P", () => this.get("/v1/logs/sources?detail=1"));
  logFiles = (site: string) => this.op("P", () => this.get(this.site(site, "/log-files")));
  logFileChunk = (source: string, cursor?: { offset: number; head?: boolean }, limit?: number) =>
    this.op("P", () => this.get(`/v1/logs/file${query({ source, offset: cursor?.offset, head: cursor?.head, limit })}`));

  // Monitor
  monitorTraces = (q: Params) => this.op("P", () => this.get(`/v1/monitor/traces${query(q)}`));
  monitorTrace = (id: string, opts?: { masked?: boolean }) => this.op("P", () => this.get(`/v1/monitor/traces/${e(id)}${query({ masked: opts?.masked ? 1 : undefined })}`));
  monitorExecutions = (source?: string, site?: string, limit?: number) => this.op("P", () => this.get(`/v1/monitor/executions${query({ source, site, limit })}`));
  monitorExecution = (id: string) => this.op("P", () => this.get(`/v1/monitor/executions/${e(id)}`));
  monitorGroups = (kind: string, site?: string, hours?: number, limit?: number) => this.op("P", () => this.get(`/v1/monitor/groups/${e(kind)}${query({ site, hours, limit })}`));
  monitorGroup = (kind: string, site: string, key: string, hours?: number) => this.op("P", () => this.get(`/v1/monitor/groups/${e(kind)}/${e(site)}/${e(key)}${query({ hours })}`));
  monitorOccurrences = (site: string, group: string, hours?: number) => this.op("P", () => this.get(`/v1/monitor/exceptions/${e(site)}/${e(group)}/occurrences${query({ hours })}`));
  monitorCanonical = (q?: string, site?: string, beforeMs?: number, limit?: number) => this.op("P", () => this.get(`/v1/monitor/canonical${query({ q, site, beforeMs, limit })}`));
  monitorOverview = () => this.op("P", () => this.get("/v1/monitor/overview"));
  monitorSettings = () => this.op("P", () => this.get("/v1/monitor/settings"));
  setMonitorSettings = (keepDays: number, maxMb: number) => this.op("S", () => this.post("/v1/monitor/settings", { keepDays, maxMb }));
  monitorUsage = () => this.op("P", () => this.get("/v1/monitor/usage"));
  clearMonitor = (site?: string) => this.op("S", () => this.del(`/v1/monitor${query({ site })}`));

  // Webhooks
  createWebhook = (input: Raw) => this.op("R", () => this.post("/v1/webhooks", input).then(pick<string>("id")));
  updateWebhook = (id: string, input: Raw) => this.op("R", () => this.post(`/v1/webhooks/${e(id)}`, input));
  deleteWebhook = (id: string) => this.op("A", () => this.del(`/v1/webhooks/${e(id)}`));
  startWebhook = (id: string) => this.op("A", () => this.post(`/v1/webhooks/${e(id)}/start`));
  stopWebhook = (id: string) => this.op("A", () => this.post(`/v1/webhooks/${e(id)}/stop`));
  setWebhookHold = (id: string, enabled: boolean) => this.op("A", () => this.post(`/v1/webhooks/${e(id)}/hold`, { enabled }));
  setWebhookRetention = (days: number) => this.op("A", () => this.post("/v1/webhooks/retention", { days }));
  releaseWebhook = (id: string) => this.op("A", () => this.post(`/v1/webhooks/${e(id)}/release`));
  webhookDeliveries = (id: string, limit = 300) => this.op("P", () => this.get(`/v1/webhooks/${e(id)}/deliveries${query({ limit })}`));
  clearWebhookDeliveries = (id: string) => this.op("A", () => this.del(`/v1/webhooks/${e(id)}/deliveries`));
  sendWebhookEvent = (id: string, req: Raw) => this.op("r", () => this.post(`/v1/webhooks/${e(id)}/send`, req));
  delivery = (id: string) => this.op("P", () => this.get(`/v1/deliveries/${e(id)}`));
  releaseDelivery = (id: string) => this.op("A", () => this.post(`/v1/deliveries/${e(id)}/release`));
  resendDelivery = async (id: string) => {
    try {
      return await this.post(`/v1/deliveries/${e(id)}/resend`);
    } catch (err) {
      this.reportError(err instanceof Error ? err.message : String(err));
      throw err;
    } finally {
      void this.refresh();
    }
  };
  checkDelivery = (id: string) => this.op("S", () => this.post(`/v1/deliveries/${e(id)}/check`));
  saveDeliveryFixture = (id: string) => this.op("S", () => this.post(`/v1/deliveries/${e(id)}/fixture`).then(pick<string>("path")));

  // Branch workspaces
  siteWorkspaces = (site: string) => this.op("P", () => this.get(this.site(site, "/workspaces")));
  addWorkspace = (site: string, req: Raw) => this.op("R", () => this.post(this.site(site, "/workspaces"), req));
  workspaceRemoval = (name: string) => this.op("P", () => this.get(`/v1/workspaces/${e(name)}/removal`));
  removeWorkspace = (name: string, force: boolean) => this.op("R", () => this.post(`/v1/workspaces/${e(name)}/remove`, { force }));
  mergeWorkspace = (name: string, req: Raw) => this.op("R", () => this.post(`/v1/workspaces/${e(name)}/merge`, req));
  cancelWorkspaceJob = (name: string) => this.op("A", () => this.post(`/v1/workspaces/${e(name)}/cancel`));
  dismissWorkspaceJob = (name: string) => this.op("A", () => this.post(`/v1/workspaces/${e(name)}/dismiss`));

  // Changes
  siteChanges = (site: string, compare?: string) => this.op("P", () => this.get(this.site(site, `/changes${query({ compare })}`)));
  siteChangeDiff = (site: string, path: string, o: { ignoreWhitespace?: boolean; full?: boolean; context?: number; compare?: string } = {}) =>
    this.op("P", () =>
      this.get(this.site(site, `/changes/diff${query({ path, ignoreWhitespace: o.ignoreWhitespace || undefined, full: o.full || undefined, context: o.context, compare: o.compare })}`)),
    );
  siteChangesPatch = (site: string, compare?: string) => this.op("P", () => this.get(this.site(site, `/changes/patch${query({ compare })}`)).then(pick<string>("patch")));
  changeBases = (site: string) => this.op("P", () => this.get(this.site(site, "/changes/bases")));
  setCompareBase = (site: string, base: string) => this.op("P", () => this.post(this.site(site, "/changes/base"), { base }));
  pullRequest = (site: string, fresh?: boolean) => this.op("P", () => this.get(this.site(site, `/pull-request${query({ fresh: fresh || undefined })}`)));
  assistCheck = (site: string, ask: Raw) => this.op("P", () => this.post(this.site(site, "/changes/assist/check"), ask));
  explainChange = (site: string, ask: Raw) => this.op("P", () => this.post(this.site(site, "/changes/explain"), ask).then(pick<string>("text")));
  draftCommitMessage = (site: string) => this.op("P", () => this.post(this.site(site, "/changes/draft"), {}));
  stopAssist = (site: string) => this.op("P", () => this.post(this.site(site, "/changes/assist/stop")));
  changeComments = (site: string, o: { resolved?: boolean } = {}) => this.op("P", () => this.get(this.site(site, `/changes/comments${query({ resolved: o.resolved || undefined })}`)));
  addChangeComment = (site: string, c: { file: string; line: number; body: string }) => this.op("P", () => this.post(this.site(site, "/changes/comments"), c));
  editChangeComment = (site: string, id: string, body: string) => this.op("P", () => this.post(this.site(site, `/changes/comments/${e(id)}`), { body }));
  deleteChangeComment = (site: string, id: string) => this.op("P", () => this.del(this.site(site, `/changes/comments/${e(id)}`)));
  keepChangeComment = (site: string, id: string) => this.op("P", () => this.post(this.site(site, `/changes/comments/${e(id)}/keep`)));
  resolveChangeComment = (site: string, id: string) => this.op("P", () => this.post(this.site(site, `/changes/comments/${e(id)}/resolve`)));
  reviewChangedFile = (site: string, path: string, selection?: { start: number; end: number }) =>
    this.op("P", () => this.post(this.site(site, "/changes/review"), selection ? { path, selection } : { path }));
  cancelReview = (site: string, path: string) => this.op("P", () => this.post(this.site(site, "/changes/review/cancel"), { path }));
  stageChanges = (site: string, target: Raw) => this.op("P", () => this.post(this.site(site, "/changes/stage"), target).then((a) => written(a as Raw)));
  unstageChanges = (site: string, target: Raw) => this.op("P", () => this.post(this.site(site, "/changes/unstage"), target).then((a) => written(a as Raw)));
  discardPlan = (site: string, paths: string[]) => this.op("P", () => this.post(this.site(site, "/changes/discard/plan"), { paths }).then(pick<unknown[]>("files")));
  discardChanges = (site: string, files: unknown[]) => this.op("P", () => this.post(this.site(site, "/changes/discard"), { files }).then((a) => written(a as Raw)));
  setUpGit = (site: string, firstCommit: boolean) => this.op("P", () => this.post(this.site(site, "/changes/init"), { firstCommit }).then((a) => written(a as Raw)));
  trustRepository = (site: string, shown: { fingerprint: string; digest: string }) =>
    this.op("P", () => this.post(this.site(site, "/changes/trust"), { fingerprint: shown.fingerprint, digest: shown.digest }).then((a) => written(a as Raw)));
  commitChanges = (site: string, req: Raw) => this.op("P", () => this.post(this.site(site, "/changes/commit"), req).then((a) => committed(a as Raw)));
  pushChanges = (site: string, req: Raw) => this.op("P", () => this.post(this.site(site, "/changes/push"), req).then((a) => pushed(a as Raw)));
  cancelChangesWrite = (site: string) => this.op("P", () => this.post(this.site(site, "/changes/cancel")));

  // Terminals
  terminals = (site?: string) => this.op("P", () => this.get(`/v1/terminals${query({ site })}`));
  createTerminal = (site: string, cols: number, rows: number, title?: string) =>
    this.op("S", () => this.post(this.site(site, "/terminals"), title === undefined ? { cols, rows } : { cols, rows, title }));
  terminalOutput = (id: string) => this.op("P", () => this.get(`/v1/terminals/${e(id)}/output`));
  terminalInput = (id: string, data: string) => this.op("P", () => this.post(`/v1/terminals/${e(id)}/input`, { data }));
  resizeTerminal = (id: string, cols: number, rows: number) => this.op("P", () => this.post(`/v1/terminals/${e(id)}/resize`, { cols, rows }));
  renameTerminal = (id: string, title: string) => this.op("S", () => this.post(`/v1/terminals/${e(id)}/rename`, { title }));
  terminalSeen = (id: string) => this.op("P", () => this.post(`/v1/terminals/${e(id)}/seen`, {}));
  restartTerminal = (id: string) => this.op("S", () => this.post(`/v1/terminals/${e(id)}/restart`));
  closeTerminal = (id: string) => this.op("S", () => this.del(`/v1/terminals/${e(id)}`));

  // Scratchpads
  scratchpads = (site?: string) => this.op("P", () => this.get(`/v1/scratchpads${query({ site })}`));
  createScratchpad = (site: string, input: Raw) => this.op("S", () => this.post(this.site(site, "/scratchpads"), input));
  closeScratchpad = (id: string) => this.op("S", () => this.del(`/v1/scratchpads/${e(id)}`));
  runScratchpad = (id: string, code?: string) => this.op("S", () => this.post(`/v1/scratchpads/${e(id)}/run`, code === undefined ? {} : { code }));
  stopScratchpad = (id: string) => this.op("S", () => this.post(`/v1/scratchpads/${e(id)}/stop`));
  scratchpadRun = (id: string) => this.op("P", () => this.get(`/v1/scratchpads/${e(id)}/run`));
  scratchpadHistory = (id: string) => this.op("P", () => this.get(`/v1/scratchpads/${e(id)}/history`));
  scratchpadDriver = (site: string) => this.op("P", () => this.get(this.site(site, "/scratchpad-driver")));
  // A title change says why it failed; a code save stays quiet, the next run reports any problem.
  updateScratchpad = (id: string, change: { title?: string; code?: string }) =>
    this.op(change.title !== undefined ? "S" : "P", () => this.post(`/v1/scratchpads/${e(id)}`, change));
  explainScratchpadQuery = (id: string, dump: string | number) => this.op("P", () => this.post(`/v1/scratchpads/${e(id)}/dumps/${e(String(dump))}/explain`, {}));

  // Calls
  calls = (site: string) => this.op("P", () => this.get(this.site(site, "/calls")));
  setCallsOtherHosts = (site: string, on: boolean) => this.op("A", () => this.post(this.site(site, "/calls/other-hosts"), { enabled: on }));
  createCall = (site: string, input: Raw) => this.op("S", () => this.post(this.site(site, "/calls"), input));
  updateCall = (id: string, change: Raw) => this.op(Object.keys(change).every((k) => k === "request") ? "P" : "S", () => this.post(`/v1/calls/${e(id)}`, change));
  deleteCall = (id: string) => this.op("S", () => this.del(`/v1/calls/${e(id)}`));
  sendCall = (site: string, input: Raw) => this.op("S", () => this.post(this.site(site, "/calls/send"), input));
  callHistory = (site: string, call?: string, limit?: number) => this.op("P", () => this.get(this.site(site, `/calls/history${query({ call, limit })}`)));
  callSend = (id: number) => this.op("P", () => this.get(`/v1/call-sends/${id}`));
  stopCallSend = (id: number) => this.op("S", () => this.post(`/v1/call-sends/${id}/stop`));
  runCalls = (site: string, input: Raw) => this.op("S", () => this.post(this.site(site, "/calls/run"), input));
  callCurl = (site: string, input: Raw) => this.op("S", () => this.post(this.site(site, "/calls/curl"), input));
  callExamples = (id: string) => this.op("P", () => this.get(`/v1/calls/${e(id)}/examples`));
  keepCallExample = (id: string, send: number) => this.op("S", () => this.post(`/v1/calls/${e(id)}/examples`, { send }));
  createCallFolder = (site: string, input: Raw) => this.op("S", () => this.post(this.site(site, "/call-folders"), input));
  updateCallFolder = (id: string, change: Raw) => this.op("S", () => this.post(`/v1/call-folders/${e(id)}`, change));
  deleteCallFolder = (id: string) => this.op("S", () => this.del(`/v1/call-folders/${e(id)}`));
  createCallEnvironment = (site: string, input: Raw) => this.op("S", () => this.post(this.site(site, "/call-environments"), input));
  updateCallEnvironment = (id: string, change: Raw) => this.op("S", () => this.post(`/v1/call-environments/${e(id)}`, change));
  deleteCallEnvironment = (id: string) => this.op("S", () => this.del(`/v1/call-environments/${e(id)}`));
  callCookies = (site: string) => this.op("P", () => this.get(this.site(site, "/calls/cookies")));
  clearCallCookies = (site: string) => this.op("S", () => this.del(this.site(site, "/calls/cookies")));
  clearCallCaptured = (site: string) => this.op("S", () => this.del(this.site(site, "/calls/captured")));
  callSignIn = (site: string, call: string, environment?: string) => this.op("S", () => this.post(this.site(site, "/calls/sign-in"), { call, environment }));
  reloadCallsProject = (site: string, keep?: "file" | "mine") => this.op(keep ? "S" : "P", () => this.post(this.site(site, "/calls/project/reload"), keep ? { keep } : {}));
  setCallsProject = (site: string, folder: string | null) => this.op("S", () => this.post(this.site(site, "/calls/project"), folder === null ? {} : { folder }));
  exportCalls = (site: string) => this.op("S", () => this.get(this.site(site, "/calls/export")).then(pick<string>("text")));
  exportCallsToFolder = (site: string, path: string) => this.op("S", () => this.post(this.site(site, "/calls/export"), { path }));
  callOauth = (site: string, owner: string, environment?: string) => this.op("S", () => this.post(this.site(site, "/calls/oauth"), { owner, environment }).then(pick<string | null>("url")));
  forgetCallOauth = (site: string, owner: string) => this.op("S", () => this.del(this.site(site, `/calls/oauth/${e(owner)}`)));
  previewCallImport = (site: string, source: Raw, into?: string) => this.op("P", () => this.post(this.site(site, "/calls/import"), { source, into }).then(pick<Raw>("preview")));
  importCalls = (site: string, source: Raw, into?: string) => this.op("S", () => this.post(this.site(site, "/calls/import"), { source, into, apply: true }));

  // Tasks
  siteTasks = (site: string, o?: { archived?: boolean }) => this.op("P", () => this.get(this.site(site, `/tasks${query({ archived: o?.archived ? 1 : undefined })}`)));
  allTasks = (o?: { archived?: boolean }) => this.op("P", () => this.get(`/v1/tasks${query({ archived: o?.archived ? 1 : undefined })}`));
  addTask = (site: string, title: string, o: { notes?: string; priority?: string; tags?: string[] } = {}) =>
    this.op("S", () =>
      this.post(this.site(site, "/tasks"), {
        title,
        ...(o.notes !== undefined && { notes: o.notes }),
        ...(o.priority !== undefined && { priority: o.priority }),
        ...(o.tags?.length && { tags: o.tags }),
        addedBy: "you",
      }),
    );
  updateTask = async (site: string, id: string, patch: Raw) => {
    try {
      return await this.post(this.site(site, `/tasks/${e(id)}`), patch);
    } catch (err) {
      if (!(err instanceof Error && err.message === STALE_TASK)) this.reportError(err instanceof Error ? err.message : String(err));
      throw err;
    }
  };
  deleteTask = (site: string, id: string) => this.op("S", () => this.del(this.site(site, `/tasks/${e(id)}`)));
  reorderTasks = (site: string, ids: string[]) => this.op("S", () => this.post(this.site(site, "/tasks/order"), { ids }));
  moveTasks = (site: string, ids: string[], to: string) => this.op("S", () => this.post(this.site(site, "/tasks/move"), { ids, to }));
  taskDetail = (site: string, id: string) => this.op("S", () => this.get(this.site(site, `/tasks/${e(id)}`)));
  bulkTasks = (changes: unknown[]) => this.op("S", () => this.post("/v1/tasks/bulk", { changes, by: "you" }));
  restoreTasks = (tasks: unknown[]) => this.op("P", () => this.post("/v1/tasks/restore", { tasks }));

  // Notifications
  notifications = () => this.op("P", () => this.get("/v1/notifications"));
  markNotificationsRead = (which?: { ids: string[] } | { site: string }) => this.op("r", () => this.post("/v1/notifications/read", which ?? {}));
  dismissNotification = (id: string) => this.op("r", () => this.del(`/v1/notifications/${e(id)}`));
  clearNotifications = (site?: string) => this.op("r", () => this.post("/v1/notifications/clear", site === undefined ? {} : { site }));

  // Notes
  notes = (q: { q?: string; site?: string; tag?: string; sort?: string } = {}) => this.op("S", () => this.get(`/v1/notes${query(q)}`));
  note = (id: string) => this.op("P", () => this.get(`/v1/notes/${e(id)}`));
  addNote = (note: Raw) => this.op("S", () => this.post("/v1/notes", note));
  updateNote = (id: string, patch: Raw) => this.op("S", () => this.post(`/v1/notes/${e(id)}`, patch));
  deleteNote = (id: string) => this.op("S", () => this.del(`/v1/notes/${e(id)}`));


  // Notes, continued
  noteTags = (site?: string) => this.op("P", () => this.get(`/v1/notes/tags${query({ site })}`));
  noteTitles = () => this.op("P", () => this.get("/v1/notes/titles"));
  addNoteImage = (data: string) => this.op("S", () => this.post("/v1/notes/images", { data }));
  noteImage = (name: string) => this.op("P", () => this.get(`/v1/notes/images/${e(name)}`));

  // Tasks, continued
  setTasksForAgents = (site: string, enabled: boolean) => this.op("S", () => this.post(this.site(site, "/tasks/agents"), { enabled }));
  claimTask = (site: string, id: string, by: string, seconds?: number) => this.op("S", () => this.post(this.site(site, `/tasks/${e(id)}/claim`), seconds === undefined ? { by } : { by, seconds }));
  noteTask = (site: string, id: string, text: string) => this.op("S", () => this.post(this.site(site, `/tasks/${e(id)}/notes`), { by: "you", text }));
  sendBackTask = (site: string, id: string, text: string) => this.op("S", () => this.post(this.site(site, `/tasks/${e(id)}/send-back`), { text }));
  deleteArchived = (site: string) => this.op("S", () => this.post(this.site(site, "/tasks/archived/delete")));
  agentsToday = () => this.op("S", () => this.get("/v1/tasks/agents"));
  taskSettings = () => this.op("S", () => this.get("/v1/tasks/settings"));
  setTaskSettings = (settings: Raw) => this.op("S", () => this.post("/v1/tasks/settings", settings));

  // Models, AI settings, chats and assistants
  refreshModels = () => this.op("A", () => this.post("/v1/ai/models/refresh"));
  pullModel = (id: string, quant: string) => this.op("A", () => this.post(`/v1/ai/models/${e(id)}/${e(quant)}/pull`));
  cancelModelPull = (id: string, quant: string) => this.op("A", () => this.post(`/v1/ai/models/${e(id)}/${e(quant)}/cancel`));
  deleteModel = (id: string, quant: string) => this.op("A", () => this.del(`/v1/ai/models/${e(id)}/${e(quant)}`));
  chooseModel = (job: string, choice?: Raw) => this.op("A", () => this.post("/v1/ai/models/choice", { job, ...choice }));
  setAiSettings = (patch: Raw) => this.op("A", () => this.post("/v1/ai/settings", patch));
  setEndpoint = (on: boolean) => this.op("A", () => this.post("/v1/ai/endpoint", { on }));
  endpointKey = () => this.op("S", () => this.get("/v1/ai/endpoint/key").then(pick<string>("key")));
  newEndpointKey = () => this.op("S", () => this.post("/v1/ai/endpoint/key").then(pick<string>("key")));
  assistants = () => this.op("P", () => this.get("/v1/assistants"));
  addToAssistant = (id: string) => this.op("P", () => this.post(`/v1/assistants/${e(id)}/add`).then(pick<string>("message")));
  chats = (site?: string) => this.op("S", () => this.get(`/v1/ai/chats${query({ site })}`));
  chat = (id: string) => this.op("S", () => this.get(`/v1/ai/chats/${e(id)}`));
  startChat = (text: string, meeting?: string, site?: string, changes?: unknown) => this.op("S", () => this.post("/v1/ai/chats", { text, meeting, site, changes }).then(pick<string>("id")));
  sendChat = (id: string, text: string) => this.op("S", () => this.post(`/v1/ai/chats/${e(id)}/messages`, { text }));
  confirmChat = (id: string, callId: string, allow: boolean) => this.op("S", () => this.post(`/v1/ai/chats/${e(id)}/confirm`, { callId, allow }));
  stopChat = (id: string) => this.op("S", () => this.post(`/v1/ai/chats/${e(id)}/stop`));
  deleteChat = (id: string) => this.op("S", () => this.del(`/v1/ai/chats/${e(id)}`));
  deleteAllChats = () => this.op("S", () => this.del("/v1/ai/chats"));

  // Dictation and meetings
  dictate = (action: string) => this.op("S", () => this.post("/v1/voice/dictate", { action }));
  voiceLast = (index: number, paste: boolean) => this.op("S", () => this.post("/v1/voice/last", { index, paste }));
  voiceTest = (on: boolean) => this.op("S", () => this.post("/v1/voice/test", { on }));
  meetingNotes = (action: string, title?: string) => this.op("S", () => this.post("/v1/meetings/notes", title === undefined ? { action } : { action, title }));
  testSystemAudio = () => this.op("S", () => this.post("/v1/meetings/test-audio"));
  meetingEncryption = () => this.op("S", () => this.get("/v1/meetings/encryption"));
  meetings = (q?: string) => this.op("S", () => this.get(`/v1/meetings${query({ q })}`));
  meeting = (id: string) => this.op("S", () => this.get(`/v1/meetings/${e(id)}`));
  summarizeMeeting = (id: string) => this.op("S", () => this.post(`/v1/meetings/${e(id)}/summarize`));
  cancelSummary = (id: string) => this.op("S", () => this.post(`/v1/meetings/${e(id)}/cancel-summary`));
  renameMeeting = (id: string, title: string) => this.op("S", () => this.post(`/v1/meetings/${e(id)}/title`, { title }));
  keepTranscript = (id: string, keep: boolean) => this.op("S", () => this.post(`/v1/meetings/${e(id)}/keep`, { keep }));
  deleteMeeting = (id: string) => this.op("S", () => this.del(`/v1/meetings/${e(id)}`));
  deleteAllMeetings = () => this.op("S", () => this.del("/v1/meetings"));

  // Rova: every call operation is a POST under /v1/pair unless said.
  private pair = (path: string, body: unknown = {}) => this.op("A", () => this.post(`/v1/pair${path}`, body));
  pairStart = (share?: boolean) => this.pair("/start", { share: share === true });
  pairShare = (on: boolean) => this.pair("/share", { on });
  pairEnd = () => this.pair("/end");
  pairJoin = (invite: string) => this.pair("/join", { invite });
  pairReplaceInvite = () => this.pair("/invite");
  pairAdmit = (id: string) => this.pair(`/knocks/${e(id)}/admit`);
  pairTurnAway = (id: string) => this.pair(`/knocks/${e(id)}/turn-away`);
  pairRemove = (peer: string) => this.pair(`/people/${e(peer)}/remove`);
  pairGiveControl = (peer: string) => this.pair(`/people/${e(peer)}/control`);
  pairTakeBack = () => this.pair("/take-back");
  pairAskControl = () => this.pair("/ask-control");
  pairLetShare = (peer: string) => this.pair(`/people/${e(peer)}/share`);
  pairShareBack = () => this.pair("/share-back");
  pairAskShare = (ask: unknown) => this.pair("/ask-share", { ask });
  pairStopSharing = () => this.pair("/stop-sharing");
  pairDraw = (on: boolean) => this.pair("/draw", { on });
  pairClearMarks = () => this.pair("/clear-marks");
  pairPickWindow = (on: boolean) => this.pair("/windows/pick", { on });
  pairShowWindow = (id: string, shown: boolean) => this.pair(`/windows/${e(id)}`, { shown });
  pairCamera = (on: boolean) => this.pair("/camera", { on });
  pairCameras = (layout: string, hideOwn: boolean) => this.pair("/cameras", { layout, hideOwn });
  pairAsk = (peer: string, what: string) => this.pair(`/people/${e(peer)}/ask`, { what });
  pairAnswer = (from: string, what: string, yes: boolean) => this.pair(`/asks/${e(from)}/answer`, { what, yes });
  pairMutedHintDone = () => this.pair("/muted-hint/done", {});
  pairSetDevice = (kind: string, device: unknown) => this.pair("/device", { kind, device });
  pairUseSource = (source: unknown) => this.pair("/source", { source });
  pairMute = (muted: boolean) => this.pair("/mute", { muted });
  pairShareSite = (site: string) => this.pair("/site", { site });
  pairStopSite = () => this.op("A", () => this.del("/v1/pair/site"));
  pairShareTerminal = (id: string) => this.pair("/terminal", { id });
  pairStopTerminal = () => this.op("A", () => this.del("/v1/pair/terminal"));
  pairTerminalKeys = (peer: number | null) => this.pair("/terminal/keys", { peer });
  pairSettings = (patch: Raw) => this.pair("/settings", patch);
  pairRelayRemove = () => this.op("A", () => this.del("/v1/pair/relay"));
  removePairAvatar = () => this.op("A", () => this.del("/v1/pair/avatar"));
  pairSources = () => this.op("S", () => this.get("/v1/pair/sources"));
  pairOpenSite = () =>
    this.op("S", async () => {
      const url = pick<string>("url")(await this.post("/v1/pair/site/open"));
      await this.openUrl(url);
    });
  pairTerminalOutput = () => this.op("P", () => this.get("/v1/pair/terminal/output"));
  pairTerminalInput = (data: string) => this.op("P", () => this.post("/v1/pair/terminal/input", { data }));
  pairRelaySet = (id: string, token: string) => this.op("R", () => this.post("/v1/pair/relay", { id, token }));
  pairAvatar = () => this.op("P", () => this.get("/v1/pair/avatar").then((a) => ((a as Raw)?.avatar as string) ?? null));
  setPairAvatar = (data: string) => this.op("R", () => this.post("/v1/pair/avatar", { data }).then(pick<string>("avatar")));

  // App commands and platform facilities
  private inApp = () => this.kind === "app";
  openInApp = (url: string, app: string) => this.op("Q", () => this.command("open_in_app", { url, app }));
  // The Services screen words its refusal.
  openDatabaseTerminal = (service: string, database?: string) => this.op("P", () => this.command("open_database_terminal", { service, database: database ?? null }));
  openFolder = (path: string, target: string) =>
    this.op("Q", () => this.command("open_folder", { path, target, app: target === "editor" ? this.prefs.editor ?? null : target === "terminal" ? this.prefs.terminal ?? null : null }));
  openFile = (path: string, target: string) =>
    this.op("Q", () => this.command("open_file", { path, target, app: target === "editor" ? this.prefs.editor ?? null : null }));
  terminalStatus = () => this.op("P", () => this.command("terminal_status"));
  checkForUpdate = () => this.op("P", () => this.command("update_check") as Promise<UpdateStatus>);
  updateStatus = (): Promise<UpdateStatus> => (this.inApp() ? (this.command("update_status") as Promise<UpdateStatus>) : Promise.resolve({ current: "dev" }));
  installUpdate = () => this.command("update_install");
  setWindowTheme = (appearance: string) => (this.inApp() ? this.quiet(() => this.command("set_appearance", { appearance }), undefined) : Promise.resolve(undefined));
  runSetup = () => this.op("R", () => this.command("run_setup"));
  runUninstall = () => this.op("R", () => this.command("run_uninstall"));
  quit = () => this.op("P", () => this.command("quit"));
  restartApp = () => this.op("P", () => this.command("restart_app"));
  hideTray = () => this.op("P", () => this.command("hide_tray"));
  openMain = (route?: string) => this.op("P", () => this.command("open_main", { route: route ?? null }));
  openUrl = (url: string) => {
    if (!/^(https?|mailto|tel):/i.test(url)) return Promise.resolve();
    if (!this.inApp()) {
      window.open(url, "_blank", "noopener");
      return Promise.resolve();
    }
    return this.op("Q", () => this.command("platform_open_url", { url }));
  };
  pickFolder = (title: string) => (this.inApp() ? (this.command("pick_folder", { title }) as Promise<string | null>) : Promise.resolve(null));
  pickFile = (title: string, extensions: string[]) => {
    if (this.inApp()) return this.command("pick_file", { title, extensions }) as Promise<string | null>;
    this.reportNotice("Choose a file in the Quenlo app");
    return Promise.resolve(null);
  };
  autostart = () => (this.inApp() ? (this.command("autostart_get") as Promise<boolean>) : Promise.resolve(false));
  setAutostart = (on: boolean) => this.op("Q", () => this.command("autostart_set", { on }));
  onUpdateStatus = (l: (s: UpdateStatus) => void) => this.appEvent("app-update", l, false);
  dbApps = () => this.op("P", () => this.command("db_apps"));
  installedApps = (kind: "editor" | "terminal") => this.op("P", () => this.command("installed_apps", { kind }));
  openAssistantLink = (id: string) => this.op("P", () => this.command("open_assistant_link", { id }));
  setTerminalPath = (enabled: boolean) => this.op("P", () => this.command("set_terminal_path", { enabled }));
  installLaravelInstaller = () => this.op("P", () => this.command("install_laravel_installer"));
  pickSavePath = (title: string, name: string) => this.op("P", () => this.command("pick_save_path", { title, name, kind: "markdown" }) as Promise<string | null>);
  exportMeeting = (id: string, path: string) => this.op("P", () => this.post(`/v1/meetings/${e(id)}/export`, { path }));
  pickImage = (title: string) => this.op("P", () => this.command("pick_image", { title }) as Promise<string | null>);
  pairDevices = () => (this.inApp() ? this.command("pair_devices") : Promise.resolve({ microphones: [], cameras: [], defaultMicrophone: null, defaultCamera: null }));
  pairPermissions = (request?: string) =>
    this.inApp() ? this.command("pair_permissions", request === undefined ? {} : { request }) : Promise.resolve({ microphone: "notNeeded", camera: "notNeeded", accessibility: null });
  voicePermissions = (request?: string) =>
    this.inApp() ? this.command("voice_permissions", request === undefined ? {} : { request }) : Promise.resolve({ microphone: "granted", accessibility: true, inputMonitoring: true });
  voiceDevices = () => (this.inApp() ? this.command("voice_devices") : Promise.resolve({ default: null, all: [] }));
  voiceKeyboard = () => (this.inApp() ? this.command("voice_keyboard") : Promise.resolve({ fnUsage: 0 }));
  voiceHud = (show: boolean) => (this.inApp() ? this.command("voice_hud", { show }) : Promise.resolve());
  meetingWindow = (show: boolean, width?: number, height?: number) => (this.inApp() ? this.command("meeting_window", { show, width: width ?? 0, height: height ?? 0 }) : Promise.resolve());
  openPrivacyPane = (pane: string) => (this.inApp() ? this.op("Q", () => this.command("open_privacy_pane", { pane })) : Promise.resolve());
  pairBarMenu = (open: boolean) => this.quiet(() => this.command("pair_bar_menu", { open }), undefined);
  pairBarCompact = (compact: boolean) => this.quiet(() => this.command("pair_bar_compact", { compact }), undefined);
  pairBarFit = (width: number, height: number) => this.quiet(() => this.command("pair_bar_fit", { width, height }), undefined);
  pairBarHit = (rects: unknown[], held: boolean) => this.quiet(() => this.command("pair_bar_hit", { rects, held }), undefined);
  pairBarPlace = () => this.quiet(() => this.command("pair_bar_place"), { place: "top", layout: "horizontal" } as unknown);
  setPairBarPlace = (at: { place: string; layout: string }, animate: boolean) => this.quiet(() => this.command("pair_bar_set_place", { ...at, animate }), at as unknown);
  pairBarDragStart = (x: number, y: number, animate: boolean) => this.quiet(() => this.command("pair_bar_drag_start", { x, y, animate }), undefined);
  pairBarDragEnd = () => this.quiet(() => this.command("pair_bar_drag_end"), undefined);
  pairBarTargets = () => this.quiet(() => this.command("pair_bar_targets"), null);
  setWindowSize = (width: number, height: number) => this.quiet(() => this.command("platform_set_size", { width, height }), undefined);
  takePairInvite = () => this.quiet(() => this.command("pair_take_invite"), null);
  onPairBarPlace = (l: (p: unknown) => void) => this.appEvent("pair-bar-place", l, true);
  onPairBarTargets = (l: (p: unknown) => void) => this.appEvent("pair-bar-targets", l, true);
  onPairInvite = (l: (invite: string) => void) => this.appEvent<{ invite: string }>("pair-invite", (p) => l(p.invite), true);

}
