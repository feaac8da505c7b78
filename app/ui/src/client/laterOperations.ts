// The operations no first screen calls, loaded on a client's first use of one of them.
import type { Code } from "./core";
import { committed, pushed, written } from "./git";
import { pick, query, type Params, type Raw, type WyvelClient } from "./operations";
import { STALE_TASK, type UpdateStatus, type WyvelState } from "./state";
import type { Method } from "./transport";

const e = encodeURIComponent;

// What these operations reach of their client.
export interface Kit {
  client: WyvelClient;
  op<T>(code: Code, run: () => Promise<T>): Promise<T>;
  quiet<T>(run: () => Promise<T>, fallback: T): Promise<T>;
  get(path: string): Promise<unknown>;
  post(path: string, body?: unknown): Promise<unknown>;
  del(path: string): Promise<unknown>;
  site(id: string, rest?: string): string;
  readonly prefs: WyvelState["preferences"];
  pair(path: string, body?: unknown): Promise<unknown>;
  inApp(): boolean;
  api(method: Method, path: string, body?: unknown): Promise<unknown>;
  command(cmd: string, args?: object): Promise<unknown>;
  appEvent<T>(event: string, listener: (p: T) => void, own: boolean): () => void;
}

export function laterOperations(k: Kit) {
  return {
    // Sites and layout
    shareSite: (id: string, _mode?: string) => k.op("A", () => k.post(k.site(id, "/share"), null)),
    stopSharing: (id: string) => k.op("A", () => k.post(k.site(id, "/unshare"))),
    setSecure: (id: string, secure: boolean) => k.op("A", () => k.post(k.site(id, "/secure"), { secure })),
    setSiteRuntime: (id: string, version: string) => k.op("A", () => k.post(k.site(id, "/runtime"), { version })),
    setSiteNode: (id: string, version: string) => k.op("A", () => k.post(k.site(id, "/runtime"), { version, runtime: "Node" })),
    stopSite: (id: string) => k.op("A", () => k.post(k.site(id, "/stop"))),
    unlink: (id: string) => k.op("A", () => k.post(k.site(id, "/unlink"))),
    renameSite: (id: string, name: string) => k.op("Rs", () => k.post(k.site(id, "/rename"), { name }).then(pick<string>("name"))),
    setAliases: (id: string, aliases: string[]) => k.op("Rs", () => k.post(k.site(id, "/aliases"), { aliases }).then(pick<string[]>("aliases"))),
    setSiteDocroot: (id: string, docroot: string | null) => k.op("Rs", () => k.post(k.site(id, "/docroot"), { docroot })),
    setSiteProxy: (id: string, port: number | null) => k.op("Rs", () => k.post(k.site(id, "/proxy"), { port })),
    addProcess: (id: string, name: string, command: string, keepRunning: boolean, once = false) =>
      k.op("A", () => k.post(k.site(id, "/processes"), { name, command, keepRunning, once })),
    processAction: (id: string, processId: string, action: "start" | "stop" | "restart" | "remove") =>
      k.op("A", () => k.post(k.site(id, `/processes/${e(processId)}/${action}`))),
    setProcessKeepRunning: (id: string, processId: string, enabled: boolean) =>
      k.op("A", () => k.post(k.site(id, `/processes/${e(processId)}/keep`), { enabled })),
    setProcessStartOnVisit: (id: string, processId: string, enabled: boolean) =>
      k.op("A", () => k.post(k.site(id, `/processes/${e(processId)}/visit`), { enabled })),
    setSiteEnv: (id: string, key: string, value: string | null) => k.op("A", () => k.post(k.site(id, "/env"), value === null ? { key } : { key, value })),
    setSiteOctane: (id: string, server: string | null) => k.op("A", () => k.post(k.site(id, "/octane"), { server })),
    setSiteMonitor: (site: string, browserCapture: boolean, otelToWyvel: boolean, agent: boolean) =>
      k.op("A", () => k.post(k.site(site, "/monitor"), { browserCapture, otelToWyvel, agent })),
    setSiteBreakpoints: (site: string, on: boolean) => k.op("A", () => k.post(k.site(site, "/debugging"), { ideBreakpoints: on })),
    sitesHour: () => k.op("P", () => k.get("/v1/overview")),
    siteDotenv: (site: string) => k.op("P", () => k.get(k.site(site, "/dotenv"))),
    siteRoutes: (site: string, refresh: boolean) => k.op("P", () => k.get(k.site(site, `/routes?refresh=${refresh}`))),
    fixCheck: (site: string, check: string, about?: string) =>
      k.op("r", () =>
        k.post(k.site(site, `/checks/${e(check)}/fix`), about === undefined ? {} : { about }).then((a) =>
          typeof a === "string" ? a : typeof (a as Raw)?.output === "string" ? ((a as Raw).output as string) : "",
        ),
      ),
    park: (path: string) => k.op("A", () => k.post("/v1/park", { path })),
    forget: (path: string) => k.op("A", () => k.post("/v1/forget", { path })),
    newSite: (req: Raw) => k.op("A", () => k.post("/v1/sites/new", req)),
    dismissNewSite: (name: string) => k.op("A", () => k.del(`/v1/sites/new/${e(name)}`)),
    setPinned: (site: string, pinned: boolean) => k.op("A", () => k.post("/v1/preferences/pinned", { site, pinned })),
    // `to`: "favorites", "ungrouped" or { group: id }; without an index the site goes to the end.
    placeSite: (site: string, to: "favorites" | "ungrouped" | { group: string }, index?: number) =>
      k.op("A", () => k.post("/v1/sites/layout/place", index === undefined ? { site, to } : { site, to, index })),
    createSiteGroup: (name: string, opts: { sites?: string[]; index?: number; unstar?: boolean } = {}) =>
      k.op("A", () =>
        k.post("/v1/site-groups", { name, sites: opts.sites ?? [], index: opts.index, unstar: opts.unstar ?? false }).then(pick<string>("id")),
      ),
    updateSiteGroup: (id: string, change: Raw) => k.op("A", () => k.post(`/v1/site-groups/${e(id)}`, change)),
    removeSiteGroup: (id: string) => k.op("A", () => k.del(`/v1/site-groups/${e(id)}`)),

    // Project files
    siteProject: (id: string) => k.op("P", () => k.get(k.site(id, "/project"))),
    // `replace` names the settings whose file values the user saw replace the app's own.
    applyProject: (id: string, trust: boolean, fingerprint: string, replace: string[]) =>
      k.op("R", () => k.post(k.site(id, "/project/apply"), { trust, fingerprint, replace })),
    trustProject: (id: string, fingerprint: string) => k.op("R", () => k.post(k.site(id, "/project/trust"), { fingerprint })),
    untrustProject: (id: string) => k.op("A", () => k.post(k.site(id, "/project/untrust")).then(pick<string>("text"))),
    useProjectValue: (id: string, key: string, shown?: string) =>
      k.op("A", () => k.post(k.site(id, "/project/use-file"), shown === undefined ? { key } : { key, shown }).then(pick<string>("text"))),
    dismissProject: (id: string) => k.op("A", () => k.post(k.site(id, "/project/dismiss"))),
    initProject: (id: string, overwrite: boolean) => k.op("A", () => k.post(k.site(id, "/project/init"), { overwrite })),
    serviceCatalog: () => k.op("P", () => k.get("/v1/services")),
    addService: (kind: string, version: string, port: number) => k.op("R", () => k.post("/v1/services", { kind, version, port }).then(pick<string>("id"))),
    removeService: (id: string, deleteData: boolean) => k.op("A", () => k.del(`/v1/services/${e(id)}${query({ deleteData: deleteData || undefined })}`)),
    setServicePort: (id: string, port: number | null) => k.op("A", () => k.post(`/v1/services/${e(id)}/port`, { port })),
    addServiceExtension: (id: string, name: string) => k.op("A", () => k.post(`/v1/services/${e(id)}/extensions`, { name })),
    addServiceToSite: (id: string, site: string, database?: string) =>
      k.op("R", () => k.post(`/v1/services/${e(id)}/env-to-site`, database === undefined ? { site } : { site, database })),
    listDatabases: (service?: string) => k.op("S", () => k.get(`/v1/databases${query({ service })}`)),
    createDatabase: (req: Raw) => k.op("R", () => k.post("/v1/databases", req)),
    running: () => k.op("P", () => k.get("/v1/running")),
    stopRunning: (id: string) => k.op("A", () => k.post(`/v1/running/${e(id)}/stop`)),
    stopAllRunning: () => k.op("A", () => k.post("/v1/running/stop-all")),
    checkPorts: () => k.op("P", () => k.get("/v1/setup/ports")),

    // Runtimes and PHP
    setPhpDefault: (version: string) => k.op("A", () => k.post("/v1/php/default", { version })),
    installPhp: (version: string) => k.op("A", () => k.post(`/v1/php/${e(version)}/install`)),
    installRuntime: (name: string, version: string) => k.op("A", () => k.post(`/v1/runtimes/${e(name)}/${e(version)}/install`)),
    setDefaultRuntime: (name: string, version: string) => k.op("A", () => k.post(`/v1/runtimes/${e(name)}/default`, { version })),
    checkRuntimeUpdates: () => k.op("r", () => k.post("/v1/runtimes/updates", {})),
    updateRuntime: (name: string, version: string) => k.op("R", () => k.post(`/v1/runtimes/${e(name)}/${e(version)}/update`, {})),
    setPhpSettings: (settings: Raw) => k.op("A", () => k.post("/v1/php/settings", settings)),
    setXdebug: (version: string, enabled: boolean) => k.op("A", () => k.post(`/v1/php/${e(version)}/xdebug`, { enabled })),
    setXdebugSettings: (settings: Raw) => k.op("A", () => k.post("/v1/xdebug/settings", settings)),

    // Preferences, features and sharing
    setPreferences: (prefs: Raw) => k.op("A", () => k.post("/v1/preferences", prefs)),
    setFeatures: (patch: Raw) => k.op("A", () => k.post("/v1/features", patch)),
    setRecording: (enabled: boolean) => k.op("A", () => k.post("/v1/requests/recording", { enabled })),
    setDumpsCapturing: (enabled: boolean) => k.op("A", () => k.post("/v1/dumps/capture", { enabled })),
    setLaravelDetails: (enabled: boolean) => k.op("A", () => k.post("/v1/dumps/laravel", { enabled })),
    setSharing: (settings: Raw, password?: string) => k.op("A", () => k.post("/v1/sharing", { ...settings, password: password ?? null })),
    cloudflareZones: (token: string) => k.op("P", () => k.post("/v1/sharing/zones", { token })),
    connectDomain: (token: string, zoneId: string, pattern: string) => k.op("A", () => k.post("/v1/sharing/domain", { token, zoneId, pattern })),
    disconnectDomain: () => k.op("A", () => k.del("/v1/sharing/domain")),
    myIp: () => k.op("P", () => k.get("/v1/sharing/my-ip").then(pick<string>("ip"))),
    notificationSettings: () => k.op("P", () => k.get("/v1/notifications/settings")),
    setNotificationSettings: (settings: Raw) => k.op("A", () => k.post("/v1/notifications/settings", settings)),

    // Import
    importFound: () => k.op("P", () => k.get("/v1/import/found")),
    importPlan: (source: string) => k.op("P", () => k.post("/v1/import/plan", { source })),
    importApply: (source: string, chosen: unknown) => k.op("R", () => k.post("/v1/import/apply", { source, chosen })),
    importDumpCommand: (kind: string, database: string, port: number) => k.op("P", () => k.post("/v1/import/dump-command", { kind, database, port })),
    importDatabase: (kind: string, version: string, database: string, file: string) =>
      k.op("R", () => k.post("/v1/import/database", { kind, version, database, file })),

    // Backups
    backups: () => k.op("P", () => k.get("/v1/backups")),
    setBackupSettings: (settings: Raw) => k.op("R", () => k.post("/v1/backups/settings", settings)),
    runBackups: (service?: string, database?: string) => k.op("R", () => k.post("/v1/backups/run", { service, database })),
    setBackupSkip: (service: string, database: string, skip: boolean) => k.op("R", () => k.post("/v1/backups/skip", { service, database, skip })),
    restoreBackup: (backup: string, into?: string) => k.op("R", () => k.post("/v1/backups/restore", into === undefined ? { backup } : { backup, into })),
    deleteBackup: (id: string) => k.op("R", () => k.del(`/v1/backups/${id.split("/").map(e).join("/")}`)),

    // Mail, dumps, requests and logs
    mailMessage: (id: string) => k.op("P", () => k.get(`/v1/mail/${e(id)}`)),
    mailSource: (id: string) => k.op("P", () => k.get(`/v1/mail/${e(id)}/raw`)),
    deleteMail: (id: string) => k.op("A", () => k.del(`/v1/mail/${e(id)}`)),
    clearMail: () => k.op("A", () => k.del("/v1/mail")),
    markAllMailRead: () => k.op("A", () => k.post("/v1/mail/read")),
    clearDumps: (site?: string) => k.op("A", () => k.del(`/v1/dumps${query({ site })}`)),
    explainQuery: (id: string) => k.op("P", () => k.post(`/v1/dumps/${e(id)}/explain`, {})),
    request: (id: string) => k.op("P", () => k.get(`/v1/requests/${e(id)}`)),
    requestCaused: (id: string) => k.op("P", () => k.get(`/v1/requests/${e(id)}/caused`)),
    clearRequests: (site?: string) => k.op("A", () => k.del(`/v1/requests${query({ site })}`)),
    logs: (source: string, limit = 500) => k.op("P", () => k.get(`/v1/logs${query({ source, limit })}`)),
    logSources: () => k.op("P", () => k.get("/v1/logs/sources")),
    logSourcesDetail: () => k.op("P", () => k.get("/v1/logs/sources?detail=1")),
    logFiles: (site: string) => k.op("P", () => k.get(k.site(site, "/log-files"))),
    logFileChunk: (source: string, cursor?: { offset: number; head?: boolean }, limit?: number) =>
      k.op("P", () => k.get(`/v1/logs/file${query({ source, offset: cursor?.offset, head: cursor?.head, limit })}`)),

    // Monitor
    monitorTraces: (q: Params) => k.op("P", () => k.get(`/v1/monitor/traces${query(q)}`)),
    monitorExecutions: (source?: string, site?: string, limit?: number) => k.op("P", () => k.get(`/v1/monitor/executions${query({ source, site, limit })}`)),
    monitorExecution: (id: string) => k.op("P", () => k.get(`/v1/monitor/executions/${e(id)}`)),
    monitorGroups: (kind: string, site?: string, hours?: number, limit?: number) => k.op("P", () => k.get(`/v1/monitor/groups/${e(kind)}${query({ site, hours, limit })}`)),
    monitorGroup: (kind: string, site: string, key: string, hours?: number) => k.op("P", () => k.get(`/v1/monitor/groups/${e(kind)}/${e(site)}/${e(key)}${query({ hours })}`)),
    monitorOccurrences: (site: string, group: string, hours?: number) => k.op("P", () => k.get(`/v1/monitor/exceptions/${e(site)}/${e(group)}/occurrences${query({ hours })}`)),
    monitorCanonical: (q?: string, site?: string, beforeMs?: number, limit?: number) => k.op("P", () => k.get(`/v1/monitor/canonical${query({ q, site, beforeMs, limit })}`)),
    monitorSettings: () => k.op("P", () => k.get("/v1/monitor/settings")),
    setMonitorSettings: (keepDays: number, maxMb: number) => k.op("S", () => k.post("/v1/monitor/settings", { keepDays, maxMb })),
    clearMonitor: (site?: string) => k.op("S", () => k.del(`/v1/monitor${query({ site })}`)),

    // Webhooks
    createWebhook: (input: Raw) => k.op("R", () => k.post("/v1/webhooks", input).then(pick<string>("id"))),
    updateWebhook: (id: string, input: Raw) => k.op("R", () => k.post(`/v1/webhooks/${e(id)}`, input)),
    deleteWebhook: (id: string) => k.op("A", () => k.del(`/v1/webhooks/${e(id)}`)),
    startWebhook: (id: string) => k.op("A", () => k.post(`/v1/webhooks/${e(id)}/start`)),
    stopWebhook: (id: string) => k.op("A", () => k.post(`/v1/webhooks/${e(id)}/stop`)),
    setWebhookHold: (id: string, enabled: boolean) => k.op("A", () => k.post(`/v1/webhooks/${e(id)}/hold`, { enabled })),
    setWebhookRetention: (days: number) => k.op("A", () => k.post("/v1/webhooks/retention", { days })),
    releaseWebhook: (id: string) => k.op("A", () => k.post(`/v1/webhooks/${e(id)}/release`)),
    webhookDeliveries: (id: string, limit = 300) => k.op("P", () => k.get(`/v1/webhooks/${e(id)}/deliveries${query({ limit })}`)),
    clearWebhookDeliveries: (id: string) => k.op("A", () => k.del(`/v1/webhooks/${e(id)}/deliveries`)),
    sendWebhookEvent: (id: string, req: Raw) => k.op("r", () => k.post(`/v1/webhooks/${e(id)}/send`, req)),
    delivery: (id: string) => k.op("P", () => k.get(`/v1/deliveries/${e(id)}`)),
    releaseDelivery: (id: string) => k.op("A", () => k.post(`/v1/deliveries/${e(id)}/release`)),
    resendDelivery: async (id: string) => {
      try {
        return await k.post(`/v1/deliveries/${e(id)}/resend`);
      } catch (err) {
        k.client.reportError(err instanceof Error ? err.message : String(err));
        throw err;
      } finally {
        void k.client.refresh();
      }
    },
    checkDelivery: (id: string) => k.op("S", () => k.post(`/v1/deliveries/${e(id)}/check`)),
    saveDeliveryFixture: (id: string) => k.op("S", () => k.post(`/v1/deliveries/${e(id)}/fixture`).then(pick<string>("path"))),

    // Branch workspaces
    siteWorkspaces: (site: string) => k.op("P", () => k.get(k.site(site, "/workspaces"))),
    addWorkspace: (site: string, req: Raw) => k.op("R", () => k.post(k.site(site, "/workspaces"), req)),
    workspaceRemoval: (name: string) => k.op("P", () => k.get(`/v1/workspaces/${e(name)}/removal`)),
    removeWorkspace: (name: string, force: boolean) => k.op("R", () => k.post(`/v1/workspaces/${e(name)}/remove`, { force })),
    mergeWorkspace: (name: string, req: Raw) => k.op("R", () => k.post(`/v1/workspaces/${e(name)}/merge`, req)),
    cancelWorkspaceJob: (name: string) => k.op("A", () => k.post(`/v1/workspaces/${e(name)}/cancel`)),
    dismissWorkspaceJob: (name: string) => k.op("A", () => k.post(`/v1/workspaces/${e(name)}/dismiss`)),

    // Changes
    siteChanges: (site: string, compare?: string) => k.op("P", () => k.get(k.site(site, `/changes${query({ compare })}`))),
    siteChangeDiff: (site: string, path: string, o: { ignoreWhitespace?: boolean; full?: boolean; context?: number; compare?: string } = {}) =>
      k.op("P", () =>
        k.get(k.site(site, `/changes/diff${query({ path, ignoreWhitespace: o.ignoreWhitespace || undefined, full: o.full || undefined, context: o.context, compare: o.compare })}`)),
      ),
    siteChangesPatch: (site: string, compare?: string) => k.op("P", () => k.get(k.site(site, `/changes/patch${query({ compare })}`)).then(pick<string>("patch"))),
    changeBases: (site: string) => k.op("P", () => k.get(k.site(site, "/changes/bases"))),
    setCompareBase: (site: string, base: string) => k.op("P", () => k.post(k.site(site, "/changes/base"), { base })),
    pullRequest: (site: string, fresh?: boolean) => k.op("P", () => k.get(k.site(site, `/pull-request${query({ fresh: fresh || undefined })}`))),
    assistCheck: (site: string, ask: Raw) => k.op("P", () => k.post(k.site(site, "/changes/assist/check"), ask)),
    explainChange: (site: string, ask: Raw) => k.op("P", () => k.post(k.site(site, "/changes/explain"), ask).then(pick<string>("text"))),
    draftCommitMessage: (site: string) => k.op("P", () => k.post(k.site(site, "/changes/draft"), {})),
    stopAssist: (site: string) => k.op("P", () => k.post(k.site(site, "/changes/assist/stop"))),
    changeComments: (site: string, o: { resolved?: boolean } = {}) => k.op("P", () => k.get(k.site(site, `/changes/comments${query({ resolved: o.resolved || undefined })}`))),
    addChangeComment: (site: string, c: { file: string; line: number; body: string }) => k.op("P", () => k.post(k.site(site, "/changes/comments"), c)),
    editChangeComment: (site: string, id: string, body: string) => k.op("P", () => k.post(k.site(site, `/changes/comments/${e(id)}`), { body })),
    deleteChangeComment: (site: string, id: string) => k.op("P", () => k.del(k.site(site, `/changes/comments/${e(id)}`))),
    keepChangeComment: (site: string, id: string) => k.op("P", () => k.post(k.site(site, `/changes/comments/${e(id)}/keep`))),
    resolveChangeComment: (site: string, id: string) => k.op("P", () => k.post(k.site(site, `/changes/comments/${e(id)}/resolve`))),
    reviewChangedFile: (site: string, path: string, selection?: { start: number; end: number }) =>
      k.op("P", () => k.post(k.site(site, "/changes/review"), selection ? { path, selection } : { path })),
    cancelReview: (site: string, path: string) => k.op("P", () => k.post(k.site(site, "/changes/review/cancel"), { path })),
    stageChanges: (site: string, target: Raw) => k.op("P", () => k.post(k.site(site, "/changes/stage"), target).then((a) => written(a as Raw))),
    unstageChanges: (site: string, target: Raw) => k.op("P", () => k.post(k.site(site, "/changes/unstage"), target).then((a) => written(a as Raw))),
    discardPlan: (site: string, paths: string[]) => k.op("P", () => k.post(k.site(site, "/changes/discard/plan"), { paths }).then(pick<unknown[]>("files"))),
    discardChanges: (site: string, files: unknown[]) => k.op("P", () => k.post(k.site(site, "/changes/discard"), { files }).then((a) => written(a as Raw))),
    setUpGit: (site: string, firstCommit: boolean) => k.op("P", () => k.post(k.site(site, "/changes/init"), { firstCommit }).then((a) => written(a as Raw))),
    trustRepository: (site: string, shown: { fingerprint: string; digest: string }) =>
      k.op("P", () => k.post(k.site(site, "/changes/trust"), { fingerprint: shown.fingerprint, digest: shown.digest }).then((a) => written(a as Raw))),
    commitChanges: (site: string, req: Raw) => k.op("P", () => k.post(k.site(site, "/changes/commit"), req).then((a) => committed(a as Raw))),
    pushChanges: (site: string, req: Raw) => k.op("P", () => k.post(k.site(site, "/changes/push"), req).then((a) => pushed(a as Raw))),
    cancelChangesWrite: (site: string) => k.op("P", () => k.post(k.site(site, "/changes/cancel"))),

    // Terminals
    terminals: (site?: string) => k.op("P", () => k.get(`/v1/terminals${query({ site })}`)),
    createTerminal: (site: string, cols: number, rows: number, title?: string) =>
      k.op("S", () => k.post(k.site(site, "/terminals"), title === undefined ? { cols, rows } : { cols, rows, title })),
    terminalOutput: (id: string) => k.op("P", () => k.get(`/v1/terminals/${e(id)}/output`)),
    terminalInput: (id: string, data: string) => k.op("P", () => k.post(`/v1/terminals/${e(id)}/input`, { data })),
    resizeTerminal: (id: string, cols: number, rows: number) => k.op("P", () => k.post(`/v1/terminals/${e(id)}/resize`, { cols, rows })),
    renameTerminal: (id: string, title: string) => k.op("S", () => k.post(`/v1/terminals/${e(id)}/rename`, { title })),
    terminalSeen: (id: string) => k.op("P", () => k.post(`/v1/terminals/${e(id)}/seen`, {})),
    restartTerminal: (id: string) => k.op("S", () => k.post(`/v1/terminals/${e(id)}/restart`)),
    closeTerminal: (id: string) => k.op("S", () => k.del(`/v1/terminals/${e(id)}`)),

    // Scratchpads
    scratchpads: (site?: string) => k.op("P", () => k.get(`/v1/scratchpads${query({ site })}`)),
    createScratchpad: (site: string, input: Raw) => k.op("S", () => k.post(k.site(site, "/scratchpads"), input)),
    closeScratchpad: (id: string) => k.op("S", () => k.del(`/v1/scratchpads/${e(id)}`)),
    runScratchpad: (id: string, code?: string) => k.op("S", () => k.post(`/v1/scratchpads/${e(id)}/run`, code === undefined ? {} : { code })),
    stopScratchpad: (id: string) => k.op("S", () => k.post(`/v1/scratchpads/${e(id)}/stop`)),
    scratchpadRun: (id: string) => k.op("P", () => k.get(`/v1/scratchpads/${e(id)}/run`)),
    scratchpadHistory: (id: string) => k.op("P", () => k.get(`/v1/scratchpads/${e(id)}/history`)),
    scratchpadDriver: (site: string) => k.op("P", () => k.get(k.site(site, "/scratchpad-driver"))),
    // A title change says why it failed; a code save stays quiet, the next run reports any problem.
    updateScratchpad: (id: string, change: { title?: string; code?: string }) =>
      k.op(change.title !== undefined ? "S" : "P", () => k.post(`/v1/scratchpads/${e(id)}`, change)),
    explainScratchpadQuery: (id: string, dump: string | number) => k.op("P", () => k.post(`/v1/scratchpads/${e(id)}/dumps/${e(String(dump))}/explain`, {})),

    // Calls
    calls: (site: string) => k.op("P", () => k.get(k.site(site, "/calls"))),
    setCallsOtherHosts: (site: string, on: boolean) => k.op("A", () => k.post(k.site(site, "/calls/other-hosts"), { enabled: on })),
    createCall: (site: string, input: Raw) => k.op("S", () => k.post(k.site(site, "/calls"), input)),
    updateCall: (id: string, change: Raw) => k.op(Object.keys(change).every((k) => k === "request") ? "P" : "S", () => k.post(`/v1/calls/${e(id)}`, change)),
    deleteCall: (id: string) => k.op("S", () => k.del(`/v1/calls/${e(id)}`)),
    sendCall: (site: string, input: Raw) => k.op("S", () => k.post(k.site(site, "/calls/send"), input)),
    callHistory: (site: string, call?: string, limit?: number) => k.op("P", () => k.get(k.site(site, `/calls/history${query({ call, limit })}`))),
    callSend: (id: number) => k.op("P", () => k.get(`/v1/call-sends/${id}`)),
    stopCallSend: (id: number) => k.op("S", () => k.post(`/v1/call-sends/${id}/stop`)),
    runCalls: (site: string, input: Raw) => k.op("S", () => k.post(k.site(site, "/calls/run"), input)),
    callCurl: (site: string, input: Raw) => k.op("S", () => k.post(k.site(site, "/calls/curl"), input)),
    callExamples: (id: string) => k.op("P", () => k.get(`/v1/calls/${e(id)}/examples`)),
    keepCallExample: (id: string, send: number) => k.op("S", () => k.post(`/v1/calls/${e(id)}/examples`, { send })),
    createCallFolder: (site: string, input: Raw) => k.op("S", () => k.post(k.site(site, "/call-folders"), input)),
    updateCallFolder: (id: string, change: Raw) => k.op("S", () => k.post(`/v1/call-folders/${e(id)}`, change)),
    deleteCallFolder: (id: string) => k.op("S", () => k.del(`/v1/call-folders/${e(id)}`)),
    createCallEnvironment: (site: string, input: Raw) => k.op("S", () => k.post(k.site(site, "/call-environments"), input)),
    updateCallEnvironment: (id: string, change: Raw) => k.op("S", () => k.post(`/v1/call-environments/${e(id)}`, change)),
    deleteCallEnvironment: (id: string) => k.op("S", () => k.del(`/v1/call-environments/${e(id)}`)),
    callCookies: (site: string) => k.op("P", () => k.get(k.site(site, "/calls/cookies"))),
    clearCallCookies: (site: string) => k.op("S", () => k.del(k.site(site, "/calls/cookies"))),
    clearCallCaptured: (site: string) => k.op("S", () => k.del(k.site(site, "/calls/captured"))),
    callSignIn: (site: string, call: string, environment?: string) => k.op("S", () => k.post(k.site(site, "/calls/sign-in"), { call, environment })),
    reloadCallsProject: (site: string, keep?: "file" | "mine") => k.op(keep ? "S" : "P", () => k.post(k.site(site, "/calls/project/reload"), keep ? { keep } : {})),
    setCallsProject: (site: string, folder: string | null) => k.op("S", () => k.post(k.site(site, "/calls/project"), folder === null ? {} : { folder })),
    exportCalls: (site: string) => k.op("S", () => k.get(k.site(site, "/calls/export")).then(pick<string>("text"))),
    exportCallsToFolder: (site: string, path: string) => k.op("S", () => k.post(k.site(site, "/calls/export"), { path })),
    callOauth: (site: string, owner: string, environment?: string) => k.op("S", () => k.post(k.site(site, "/calls/oauth"), { owner, environment }).then(pick<string | null>("url"))),
    forgetCallOauth: (site: string, owner: string) => k.op("S", () => k.del(k.site(site, `/calls/oauth/${e(owner)}`))),
    previewCallImport: (site: string, source: Raw, into?: string) => k.op("P", () => k.post(k.site(site, "/calls/import"), { source, into }).then(pick<Raw>("preview"))),
    importCalls: (site: string, source: Raw, into?: string) => k.op("S", () => k.post(k.site(site, "/calls/import"), { source, into, apply: true })),

    // Tasks
    siteTasks: (site: string, o?: { archived?: boolean }) => k.op("P", () => k.get(k.site(site, `/tasks${query({ archived: o?.archived ? 1 : undefined })}`))),
    allTasks: (o?: { archived?: boolean }) => k.op("P", () => k.get(`/v1/tasks${query({ archived: o?.archived ? 1 : undefined })}`)),
    addTask: (site: string, title: string, o: { notes?: string; priority?: string; tags?: string[] } = {}) =>
      k.op("S", () =>
        k.post(k.site(site, "/tasks"), {
          title,
          ...(o.notes !== undefined && { notes: o.notes }),
          ...(o.priority !== undefined && { priority: o.priority }),
          ...(o.tags?.length && { tags: o.tags }),
          addedBy: "you",
        }),
      ),
    updateTask: async (site: string, id: string, patch: Raw) => {
      try {
        return await k.post(k.site(site, `/tasks/${e(id)}`), patch);
      } catch (err) {
        if (!(err instanceof Error && err.message === STALE_TASK)) k.client.reportError(err instanceof Error ? err.message : String(err));
        throw err;
      }
    },
    deleteTask: (site: string, id: string) => k.op("S", () => k.del(k.site(site, `/tasks/${e(id)}`))),
    reorderTasks: (site: string, ids: string[]) => k.op("S", () => k.post(k.site(site, "/tasks/order"), { ids })),
    moveTasks: (site: string, ids: string[], to: string) => k.op("S", () => k.post(k.site(site, "/tasks/move"), { ids, to })),
    // The open task says itself when it can't read its task (gone, or unread), so no toast.
    taskDetail: (site: string, id: string) => k.op("P", () => k.get(k.site(site, `/tasks/${e(id)}`))),
    bulkTasks: (changes: unknown[]) => k.op("S", () => k.post("/v1/tasks/bulk", { changes, by: "you" })),
    restoreTasks: (tasks: unknown[]) => k.op("P", () => k.post("/v1/tasks/restore", { tasks })),

    // Notes
    notes: (q: { q?: string; site?: string; tag?: string; sort?: string } = {}) => k.op("S", () => k.get(`/v1/notes${query(q)}`)),
    addNote: (note: Raw) => k.op("S", () => k.post("/v1/notes", note)),
    updateNote: (id: string, patch: Raw) => k.op("S", () => k.post(`/v1/notes/${e(id)}`, patch)),
    deleteNote: (id: string) => k.op("S", () => k.del(`/v1/notes/${e(id)}`)),

    // Notes, continued
    noteTags: (site?: string) => k.op("P", () => k.get(`/v1/notes/tags${query({ site })}`)),
    noteTitles: () => k.op("P", () => k.get("/v1/notes/titles")),
    addNoteImage: (data: string) => k.op("S", () => k.post("/v1/notes/images", { data })),
    noteImage: (name: string) => k.op("P", () => k.get(`/v1/notes/images/${e(name)}`)),

    // Tasks, continued
    setTasksForAgents: (site: string, enabled: boolean) => k.op("S", () => k.post(k.site(site, "/tasks/agents"), { enabled })),
    claimTask: (site: string, id: string, by: string, seconds?: number) => k.op("S", () => k.post(k.site(site, `/tasks/${e(id)}/claim`), seconds === undefined ? { by } : { by, seconds })),
    noteTask: (site: string, id: string, text: string) => k.op("S", () => k.post(k.site(site, `/tasks/${e(id)}/notes`), { by: "you", text })),
    sendBackTask: (site: string, id: string, text: string) => k.op("S", () => k.post(k.site(site, `/tasks/${e(id)}/send-back`), { text })),
    deleteArchived: (site: string) => k.op("S", () => k.post(k.site(site, "/tasks/archived/delete"))),
    agentsToday: () => k.op("S", () => k.get("/v1/tasks/agents")),
    taskSettings: () => k.op("S", () => k.get("/v1/tasks/settings")),
    setTaskSettings: (settings: Raw) => k.op("S", () => k.post("/v1/tasks/settings", settings)),

    // Models, AI settings, chats and assistants
    refreshModels: () => k.op("A", () => k.post("/v1/ai/models/refresh")),
    pullModel: (id: string, quant: string) => k.op("A", () => k.post(`/v1/ai/models/${e(id)}/${e(quant)}/pull`)),
    cancelModelPull: (id: string, quant: string) => k.op("A", () => k.post(`/v1/ai/models/${e(id)}/${e(quant)}/cancel`)),
    deleteModel: (id: string, quant: string) => k.op("A", () => k.del(`/v1/ai/models/${e(id)}/${e(quant)}`)),
    chooseModel: (job: string, choice?: Raw) => k.op("A", () => k.post("/v1/ai/models/choice", { job, ...choice })),
    setAiSettings: (patch: Raw) => k.op("A", () => k.post("/v1/ai/settings", patch)),
    setEndpoint: (on: boolean) => k.op("A", () => k.post("/v1/ai/endpoint", { on })),
    endpointKey: () => k.op("S", () => k.get("/v1/ai/endpoint/key").then(pick<string>("key"))),
    newEndpointKey: () => k.op("S", () => k.post("/v1/ai/endpoint/key").then(pick<string>("key"))),
    assistants: () => k.op("P", () => k.get("/v1/assistants")),
    addToAssistant: (id: string) => k.op("P", () => k.post(`/v1/assistants/${e(id)}/add`).then(pick<string>("message"))),
    chats: (site?: string) => k.op("S", () => k.get(`/v1/ai/chats${query({ site })}`)),
    chat: (id: string) => k.op("S", () => k.get(`/v1/ai/chats/${e(id)}`)),
    startChat: (text: string, meeting?: string, site?: string, changes?: unknown) => k.op("S", () => k.post("/v1/ai/chats", { text, meeting, site, changes }).then(pick<string>("id"))),
    sendChat: (id: string, text: string) => k.op("S", () => k.post(`/v1/ai/chats/${e(id)}/messages`, { text })),
    confirmChat: (id: string, callId: string, allow: boolean) => k.op("S", () => k.post(`/v1/ai/chats/${e(id)}/confirm`, { callId, allow })),
    stopChat: (id: string) => k.op("S", () => k.post(`/v1/ai/chats/${e(id)}/stop`)),
    deleteChat: (id: string) => k.op("S", () => k.del(`/v1/ai/chats/${e(id)}`)),
    deleteAllChats: () => k.op("S", () => k.del("/v1/ai/chats")),

    // Dictation and meetings
    dictate: (action: string) => k.op("S", () => k.post("/v1/voice/dictate", { action })),
    voiceLast: (index: number, paste: boolean) => k.op("S", () => k.post("/v1/voice/last", { index, paste })),
    voiceTest: (on: boolean) => k.op("S", () => k.post("/v1/voice/test", { on })),
    meetingNotes: (action: string, title?: string) => k.op("S", () => k.post("/v1/meetings/notes", title === undefined ? { action } : { action, title })),
    testSystemAudio: () => k.op("S", () => k.post("/v1/meetings/test-audio")),
    meetingEncryption: () => k.op("S", () => k.get("/v1/meetings/encryption")),
    meeting: (id: string) => k.op("S", () => k.get(`/v1/meetings/${e(id)}`)),
    summarizeMeeting: (id: string) => k.op("S", () => k.post(`/v1/meetings/${e(id)}/summarize`)),
    cancelSummary: (id: string) => k.op("S", () => k.post(`/v1/meetings/${e(id)}/cancel-summary`)),
    renameMeeting: (id: string, title: string) => k.op("S", () => k.post(`/v1/meetings/${e(id)}/title`, { title })),
    keepTranscript: (id: string, keep: boolean) => k.op("S", () => k.post(`/v1/meetings/${e(id)}/keep`, { keep })),
    deleteMeeting: (id: string) => k.op("S", () => k.del(`/v1/meetings/${e(id)}`)),
    deleteAllMeetings: () => k.op("S", () => k.del("/v1/meetings")),
    // Rova: every call operation is a POST under /v1/pair unless said.
    pairStart: (share?: boolean) => k.pair("/start", { share: share === true }),
    pairShare: (on: boolean) => k.pair("/share", { on }),
    pairEnd: () => k.pair("/end"),
    pairJoin: (invite: string) => k.pair("/join", { invite }),
    pairReplaceInvite: () => k.pair("/invite"),
    pairAdmit: (id: string) => k.pair(`/knocks/${e(id)}/admit`),
    pairTurnAway: (id: string) => k.pair(`/knocks/${e(id)}/turn-away`),
    pairRemove: (peer: string) => k.pair(`/people/${e(peer)}/remove`),
    pairGiveControl: (peer: string) => k.pair(`/people/${e(peer)}/control`),
    pairTakeBack: () => k.pair("/take-back"),
    pairAskControl: () => k.pair("/ask-control"),
    pairLetShare: (peer: string) => k.pair(`/people/${e(peer)}/share`),
    pairShareBack: () => k.pair("/share-back"),
    pairAskShare: (ask: unknown) => k.pair("/ask-share", { ask }),
    pairStopSharing: () => k.pair("/stop-sharing"),
    pairDraw: (on: boolean) => k.pair("/draw", { on }),
    pairClearMarks: () => k.pair("/clear-marks"),
    pairPickWindow: (on: boolean) => k.pair("/windows/pick", { on }),
    pairShowWindow: (id: string, shown: boolean) => k.pair(`/windows/${e(id)}`, { shown }),
    pairCamera: (on: boolean) => k.pair("/camera", { on }),
    pairCameras: (layout: string, hideOwn: boolean) => k.pair("/cameras", { layout, hideOwn }),
    pairAsk: (peer: string, what: string) => k.pair(`/people/${e(peer)}/ask`, { what }),
    pairAnswer: (from: string, what: string, yes: boolean) => k.pair(`/asks/${e(from)}/answer`, { what, yes }),
    pairMutedHintDone: () => k.pair("/muted-hint/done", {}),
    pairSetDevice: (kind: string, device: unknown) => k.pair("/device", { kind, device }),
    pairUseSource: (source: unknown) => k.pair("/source", { source }),
    pairMute: (muted: boolean) => k.pair("/mute", { muted }),
    pairShareSite: (site: string) => k.pair("/site", { site }),
    pairStopSite: () => k.op("A", () => k.del("/v1/pair/site")),
    pairShareTerminal: (id: string) => k.pair("/terminal", { id }),
    pairStopTerminal: () => k.op("A", () => k.del("/v1/pair/terminal")),
    pairTerminalKeys: (peer: number | null) => k.pair("/terminal/keys", { peer }),
    pairSettings: (patch: Raw) => k.pair("/settings", patch),
    pairRelayRemove: () => k.op("A", () => k.del("/v1/pair/relay")),
    removePairAvatar: () => k.op("A", () => k.del("/v1/pair/avatar")),
    pairSources: () => k.op("S", () => k.get("/v1/pair/sources")),
    pairOpenSite: () =>
      k.op("S", async () => {
        const url = pick<string>("url")(await k.post("/v1/pair/site/open"));
        await k.client.openUrl(url);
      }),
    pairTerminalOutput: () => k.op("P", () => k.get("/v1/pair/terminal/output")),
    pairTerminalInput: (data: string) => k.op("P", () => k.post("/v1/pair/terminal/input", { data })),
    pairRelaySet: (id: string, token: string) => k.op("R", () => k.post("/v1/pair/relay", { id, token })),
    pairAvatar: () => k.op("P", () => k.get("/v1/pair/avatar").then((a) => ((a as Raw)?.avatar as string) ?? null)),
    setPairAvatar: (data: string) => k.op("R", () => k.post("/v1/pair/avatar", { data }).then(pick<string>("avatar"))),
    // App commands and platform facilities
    openInApp: (url: string, app: string) => k.op("Q", () => k.command("open_in_app", { url, app })),
    // The Services screen words its refusal.
    openDatabaseTerminal: (service: string, database?: string) => k.op("P", () => k.command("open_database_terminal", { service, database: database ?? null })),
    openFolder: (path: string, target: string) =>
      k.op("Q", () => k.command("open_folder", { path, target, app: target === "editor" ? k.prefs.editor ?? null : target === "terminal" ? k.prefs.terminal ?? null : null })),
    openFile: (path: string, target: string) =>
      k.op("Q", () => k.command("open_file", { path, target, app: target === "editor" ? k.prefs.editor ?? null : null })),
    terminalStatus: () => k.op("P", () => k.command("terminal_status")),
    checkForUpdate: () => k.op("P", () => k.command("update_check") as Promise<UpdateStatus>),
    runUninstall: (steps: string) => k.op("R", () => k.command("run_uninstall", { steps })),
    quit: () => k.op("P", () => k.command("quit")),
    hideTray: () => k.op("P", () => k.command("hide_tray")),
    openMain: (route?: string) => k.op("P", () => k.command("open_main", { route: route ?? null })),
    pickFolder: (title: string) => (k.inApp() ? (k.command("pick_folder", { title }) as Promise<string | null>) : Promise.resolve(null)),
    autostart: () => (k.inApp() ? (k.command("autostart_get") as Promise<boolean>) : Promise.resolve(false)),
    setAutostart: (on: boolean) => k.op("Q", () => k.command("autostart_set", { on })),
    dbApps: () => k.op("P", () => k.command("db_apps")),
    installedApps: (kind: "editor" | "terminal") => k.op("P", () => k.command("installed_apps", { kind })),
    openAssistantLink: (id: string) => k.op("P", () => k.command("open_assistant_link", { id })),
    setTerminalPath: (enabled: boolean) => k.op("P", () => k.command("set_terminal_path", { enabled })),
    installLaravelInstaller: () => k.op("P", () => k.command("install_laravel_installer")),
    pickSavePath: (title: string, name: string) => k.op("P", () => k.command("pick_save_path", { title, name, kind: "markdown" }) as Promise<string | null>),
    exportMeeting: (id: string, path: string) => k.op("P", () => k.post(`/v1/meetings/${e(id)}/export`, { path })),
    pickImage: (title: string) => k.op("P", () => k.command("pick_image", { title }) as Promise<string | null>),
    pairDevices: () => (k.inApp() ? k.command("pair_devices") : Promise.resolve({ microphones: [], cameras: [], defaultMicrophone: null, defaultCamera: null })),
    pairPermissions: (request?: string) =>
      k.inApp() ? k.command("pair_permissions", request === undefined ? {} : { request }) : Promise.resolve({ microphone: "notNeeded", camera: "notNeeded", accessibility: null }),
    voicePermissions: (request?: string) =>
      k.inApp() ? k.command("voice_permissions", request === undefined ? {} : { request }) : Promise.resolve({ microphone: "granted", accessibility: true, inputMonitoring: true }),
    voiceDevices: () => (k.inApp() ? k.command("voice_devices") : Promise.resolve({ default: null, all: [] })),
    voiceKeyboard: () => (k.inApp() ? k.command("voice_keyboard") : Promise.resolve({ fnUsage: 0 })),
    voiceHud: (show: boolean) => (k.inApp() ? k.command("voice_hud", { show }) : Promise.resolve()),
    meetingWindow: (show: boolean, width?: number, height?: number) => (k.inApp() ? k.command("meeting_window", { show, width: width ?? 0, height: height ?? 0 }) : Promise.resolve()),
    openPrivacyPane: (pane: string) => (k.inApp() ? k.op("Q", () => k.command("open_privacy_pane", { pane })) : Promise.resolve()),
    pairBarMenu: (open: boolean) => k.quiet(() => k.command("pair_bar_menu", { open }), undefined),
    pairBarCompact: (compact: boolean) => k.quiet(() => k.command("pair_bar_compact", { compact }), undefined),
    pairBarFit: (width: number, height: number) => k.quiet(() => k.command("pair_bar_fit", { width, height }), undefined),
    pairBarHit: (rects: unknown[], held: boolean) => k.quiet(() => k.command("pair_bar_hit", { rects, held }), undefined),
    pairBarPlace: () => k.quiet(() => k.command("pair_bar_place"), { place: "top", layout: "horizontal" } as unknown),
    setPairBarPlace: (at: { place: string; layout: string }, animate: boolean) => k.quiet(() => k.command("pair_bar_set_place", { ...at, animate }), at as unknown),
    pairBarDragStart: (x: number, y: number, animate: boolean) => k.quiet(() => k.command("pair_bar_drag_start", { x, y, animate }), undefined),
    pairBarDragEnd: () => k.quiet(() => k.command("pair_bar_drag_end"), undefined),
    pairBarTargets: () => k.quiet(() => k.command("pair_bar_targets"), null),
    setWindowSize: (width: number, height: number) => k.quiet(() => k.command("platform_set_size", { width, height }), undefined),
    takePairInvite: () => k.quiet(() => k.command("pair_take_invite"), null),
  };
}
export type LaterOps = ReturnType<typeof laterOperations>;
