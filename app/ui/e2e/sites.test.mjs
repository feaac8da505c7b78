// First run, the Sites list, the New Laravel site dialog and a site's Overview, drawn with the
// daemon's fixtures and kept as screenshots.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { STATE, calls, emit, eventually, fixture, openWindow, shot, withBrowser } from "./support.mjs";

const env = withBrowser({ before, after });
const PORTS = fixture("setup-ports");
const OVERVIEW = fixture("site-overview");
const [blog] = STATE.sites;
const siteLike = (id, state, more = {}) => ({ ...blog, id, domain: `${id}.test`, path: `/home/me/Code/${id}`, displayPath: `~/Code/${id}`, aliases: [`${id}.test`], state, ...more });
const stateWith = (sites, more = {}) => ({ ...STATE, sites, ...more });
const apiCalls = async (page, method, pattern) => (await calls(page, "api")).filter((c) => c.args.method === method && pattern.test(c.args.path));

describe("first run", () => {
  const fresh = { ...STATE, sites: [], parkedPaths: [], setupNeeded: true };
  const held = PORTS.map((p, i) => (i === 0 ? { ...p, holder: "nginx (pid 812)" } : p));

  it("Home and Sites go to first run; Settings does not", async () => {
    for (const hash of ["#/home", "#/sites"]) {
      const { page, context } = await openWindow(env.browser, env.server.url, { hash, answers: { "GET /v1/state": fresh, "GET /v1/setup/ports": PORTS } });
      await page.waitForFunction(() => location.hash === "#/onboarding");
      await page.getByRole("heading", { name: "Check that Quenlo's ports are free" }).waitFor();
      await context.close();
    }
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/settings", answers: { "GET /v1/state": fresh } });
    await page.locator('[data-screen="settings"]').waitFor();
    assert.equal(await page.evaluate(() => location.hash), "#/settings");
    const onboarded = await openWindow(env.browser, env.server.url, { hash: "#/sites", answers: { "GET /v1/state": fresh }, storage: { "wyvel.onboarded": "1" } });
    await onboarded.page.getByRole("heading", { name: "Add a folder to serve it at name.test" }).waitFor();
    await shot(onboarded.page, "sites-empty");
    await onboarded.context.close();
    await context.close();
  });

  it("the port step names a taken port's holder, then the steps run to Sites", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/onboarding", answers: { "GET /v1/state": fresh, "GET /v1/setup/ports": held } });
    await page.getByText("In use by nginx (pid 812)").waitFor();
    await page.getByText("Close or stop nginx, then check again.").waitFor();
    await shot(page, "onboarding-ports");
    await page.evaluate((p) => (window.__test.record.answers["GET /v1/setup/ports"] = p), PORTS);
    await page.getByRole("button", { name: "Check again" }).click();
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("heading", { name: "Set up Linux for Quenlo" }).waitFor();
    await shot(page, "onboarding-setup");
    await page.getByRole("button", { name: "Set up Linux" }).click();
    assert.equal((await calls(page, "run_setup")).length, 1);
    await page.evaluate((s) => (window.__test.record.answers["GET /v1/state"] = s), { ...fresh, setupNeeded: false });
    await emit(page, "wyvel-event", { type: "state" });
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("heading", { name: "What will you use Quenlo for?" }).waitFor();
    await shot(page, "onboarding-features");
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("heading", { name: "Add the folders you work in" }).waitFor();
    const [features] = await apiCalls(page, "POST", /^\/v1\/features$/);
    assert.deepEqual(features.args.body, { debug: true, pair: true, tasks: true, chat: true, backups: true, webhooks: false, chosen: true });
    await page.getByRole("button", { name: "Skip for now" }).click();
    await page.waitForFunction(() => location.hash === "#/sites");
    assert.equal(await page.evaluate(() => localStorage.getItem("wyvel.onboarded")), "1");
    await context.close();
  });
});

describe("the Sites list", () => {
  it("each column heading's words start where its column's values do", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/sites", storage: { "wyvel.onboarded": "1" } });
    await page.locator(".dk-site-row").first().waitFor();
    const offsets = await page.evaluate(() => {
      const textLeft = (el) => { const r = document.createRange(); r.selectNodeContents(el); return r.getBoundingClientRect().left; };
      const heads = [...document.querySelectorAll(".dk-column-row > :not(.dk-column-blank)")];
      const values = [...document.querySelector(".dk-site-row-main").children];
      return heads.map((h, i) => [h.textContent, Math.round(textLeft(h) - textLeft(values[i]))]);
    });
    assert.equal(offsets.length, 5);
    for (const [heading, off] of offsets) assert.ok(Math.abs(off) <= 1, `${heading} sits ${off} px from its values`);
    await context.close();
  });

  it("starts five chosen sites four at a time with one toast", async () => {
    const ids = ["alpha", "bravo", "charlie", "delta", "echo"];
    const delays = Object.fromEntries(ids.map((id) => [`POST /v1/sites/${id}/start`, 150]));
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/sites", answers: { "GET /v1/state": stateWith(ids.map((id) => siteLike(id, "stopped"))) }, delays });
    await page.getByText("5 sites", { exact: true }).waitFor();
    await page.locator(".dk-site-row").first().hover();
    await page.getByRole("checkbox", { name: "Choose alpha.test" }).click();
    await page.getByRole("checkbox", { name: "Choose echo.test" }).click({ modifiers: ["Shift"] });
    await page.getByText("5 sites chosen").waitFor();
    await shot(page, "sites-chosen");
    await page.getByRole("toolbar", { name: "The chosen sites" }).getByRole("button", { name: "Start", exact: true }).click();
    await page.getByText("Starting…").first().waitFor();
    await page.getByText("Started 5 sites").waitFor();
    const starts = await apiCalls(page, "POST", /\/start$/);
    assert.deepEqual(starts.map((c) => c.args.path), ids.map((id) => `/v1/sites/${id}/start`));
    assert.equal(await page.evaluate(() => window.__test.record.mostInFlight), 4);
    assert.equal(await page.locator(".dk-toast").count(), 1);
    await context.close();
  });

  it("a partial failure says which site and why, in one toast", async () => {
    const sites = ["shop", "blog", "docs"].map((id) => siteLike(id, "running"));
    const runtimes = [{ name: "PHP", version: "8.2", installed: true, isDefault: true }, { name: "PHP", version: "8.4", installed: false, isDefault: false }];
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/sites", answers: { "GET /v1/state": stateWith(sites, { runtimes }) },
      refusals: { "POST /v1/sites/shop/stop": "Error: its queue wouldn't stop" } });
    await page.locator(".dk-site-row").first().waitFor();
    await page.locator(".dk-sites").focus();
    await page.locator(".dk-site-row").first().hover();
    await page.getByRole("checkbox", { name: "Choose shop.test" }).click();
    await page.keyboard.press("Control+a");
    await page.getByText("3 sites chosen").waitFor();
    await page.getByRole("button", { name: "Stop", exact: true }).click();
    await page.getByText("Stopped 2 of 3 sites. shop.test: its queue wouldn't stop. Try again from its page.").waitFor();
    await shot(page, "sites-partial");
    assert.equal(await page.locator(".dk-toast").count(), 1);
    await page.getByRole("button", { name: "More for the chosen sites" }).click();
    const more = page.getByRole("menu", { name: "More for the chosen sites" });
    await more.getByRole("menuitem", { name: /Turn HTTPS off/ }).getByText("All off").waitFor();
    await more.getByRole("menuitemcheckbox", { name: "PHP 8.2" }).waitFor();
    await shot(page, "sites-more");
    await more.getByRole("menuitem", { name: /Turn HTTPS on/ }).click();
    await page.getByText("HTTPS on for 3 sites").waitFor();
    await page.locator(".dk-search").fill("blo");
    await page.getByText("1 site chosen").waitFor();
    await page.locator(".dk-search").fill("");
    await page.getByRole("button", { name: "Clear", exact: true }).click();
    await page.getByRole("button", { name: "Filter by Status" }).click();
    await page.getByRole("menu", { name: "Filter by Status" }).getByRole("menuitemcheckbox", { name: /Serving/ }).click();
    await page.getByText("3 of 3 sites").waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Filter by Type" }).click();
    await page.getByRole("menu", { name: "Filter by Type" }).getByRole("menuitemcheckbox", { name: /PHP/ }).click();
    await page.getByRole("button", { name: "Type: PHP" }).waitFor();
    await context.close();
  });
});

describe("the New Laravel site dialog", () => {
  it("creates the site and follows its job", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/sites" });
    await page.getByRole("button", { name: "Add site" }).click();
    await page.getByRole("menuitem", { name: /New Laravel site/ }).click();
    const dialog = page.getByRole("dialog", { name: "New Laravel site" });
    await dialog.getByRole("textbox").fill("My Shop");
    assert.equal(await dialog.getByRole("textbox").inputValue(), "my-shop");
    await dialog.getByText("laravel new my-shop --react --database=sqlite --pest --npm --git --no-interaction").waitFor();
    await shot(page, "new-site-form");
    const job = (state, steps) => ({ name: "my-shop", state, dir: `${STATE.parkedPaths[0]}/my-shop`, log: ["Creating a Laravel application", "   INFO  Application ready"],
      steps: steps.map(([label, s]) => ({ label, state: s })) });
    await page.evaluate((s) => (window.__test.record.answers["GET /v1/state"] = s), { ...STATE, newSites: [job("running", [["Install Laravel", "done"], ["Create the database", "running"], ["Serve it with HTTPS", "waiting"]])] });
    await dialog.getByRole("button", { name: "Create site" }).click();
    const following = page.getByRole("dialog", { name: "Creating my-shop.test" });
    await following.getByText("This takes about a minute. You can close this; Quenlo keeps going.").waitFor();
    const [sent] = await apiCalls(page, "POST", /^\/v1\/sites\/new$/);
    assert.deepEqual(sent.args.body, { name: "my-shop", parent: STATE.parkedPaths[0], kit: "react", database: "sqlite", tests: "pest", npm: true, git: true, vite: true });
    await shot(page, "new-site-following");
    await page.evaluate((s) => (window.__test.record.answers["GET /v1/state"] = s), { ...STATE, newSites: [job("done", [["Install Laravel", "done"], ["Create the database", "done"], ["Serve it with HTTPS", "done"]])] });
    await emit(page, "wyvel-event", { type: "state" });
    await page.getByRole("dialog", { name: "my-shop.test is ready" }).getByRole("button", { name: "Open my-shop.test" }).waitFor();
    await context.close();
  });
});

describe("a site's Overview", () => {
  const busy = { ...OVERVIEW, stats: { ...OVERVIEW.stats, requestsHour: 1284, perMinuteNow: 31, requests5m: [40, 80, 120, 90, 60, 150, 200, 110, 95, 130, 100, 109], errorsHour: 3, errors5m: [0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0], lastErrorMs: Date.now() - 600_000, p95Ms: 412, medianMs: 38.4, p955m: [300, 320, 410, 380, 390, 420, 460, 400, 390, 410, 405, 412], slowQueriesHour: 2, slowest: { ms: 212, path: "/checkout" } },
    checks: [{ id: "env-url", text: "APP_URL in .env is http://localhost, not https://shop.test.", fix: "Set APP_URL" }], git: { branch: "main", changed: 3 } };

  it("lists the latest requests with live ones in front, and the services .env uses", async () => {
    const req = (id, uri, status) => ({ id, site: "shop", startedAtMs: Date.now(), method: "GET", uri, status, durationMs: 12.4, via: "local", kind: "document" });
    const uses = [{ name: "MySQL 8.4", detail: "DB_DATABASE shop", lamp: "off", serviceId: "mysql-8.4", action: "start" }, { name: "Mail", detail: "MAIL_HOST 127.0.0.1", lamp: "on", action: "mail" }];
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/overview",
      answers: { "GET /v1/sites/shop/overview": { ...busy, uses }, "GET /v1/requests": [req(2, "/cart", 200), req(1, "/", 200)] } });
    const recent = page.locator("section", { has: page.getByRole("heading", { name: "Recent requests" }) });
    await recent.getByText("/cart").waitFor();
    await emit(page, "wyvel-event", { type: "request", ...req(3, "/checkout", 500) });
    await emit(page, "wyvel-event", { type: "request", ...req(4, "/elsewhere", 200), site: "blog" });
    await eventually(async () => (await recent.locator("li .dk-check-text").allTextContents()).join(" ") === "/checkout /cart /");
    await recent.locator(".dk-fault", { hasText: "500" }).waitFor();
    const [read] = await apiCalls(page, "GET", /^\/v1\/requests/);
    assert.equal(read.args.path, "/v1/requests?limit=5&site=shop");
    const usesCard = page.locator("section", { has: page.getByRole("heading", { name: /^Uses/ }) });
    await usesCard.getByRole("button", { name: "Start" }).click();
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/services\/mysql-8.4\/start$/)).length === 1);
    const caught = page.locator("section", { has: page.getByRole("heading", { name: "Just caught" }) });
    await caught.getByText("Mail, dumps and slow queries from shop.test show here.").waitFor();
    await emit(page, "wyvel-event", { type: "dump", id: 9, atMs: Date.now(), site: "shop", request: "GET /cart", kind: "dd", file: "app/Cart.php", line: 12, values: ["'total' => 12"] });
    await emit(page, "wyvel-event", { type: "dump", id: 10, atMs: Date.now(), site: "shop", kind: "log", values: ["not caught"] });
    await caught.getByText("dd() 'total' => 12").waitFor();
    assert.equal(await caught.getByText("not caught").count(), 0);
    await caught.scrollIntoViewIfNeeded();
    await shot(page, "site-overview-cards");
    await usesCard.getByRole("button", { name: "Mail" }).click();
    await page.waitForFunction(() => location.hash.startsWith("#/site/shop/mail"));
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("shows the last hour and reads it again every 30 s", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/overview", answers: { "GET /v1/sites/shop/overview": busy }, clock: true });
    await page.getByText("Requests in the last hour").waitFor();
    await page.getByText("1,284").waitFor();
    await page.getByText("Last one 10 min ago").waitFor();
    await page.getByText("Half answer within 38 ms").waitFor();
    await page.getByText("Slowest 212 ms on /checkout").waitFor();
    await page.getByRole("button", { name: "Set APP_URL" }).waitFor();
    await page.getByText("main · ").waitFor();
    await page.getByRole("link", { name: "3 changed files" }).waitFor();
    await page.getByText("8.2, Quenlo's default, served by php-cgi").waitFor();
    await page.getByText("Nothing runs alongside this site. Add a queue worker, scheduler or watcher on Processes.").waitFor();
    await shot(page, "site-overview-numbers");
    await page.getByRole("button", { name: "Set APP_URL" }).click();
    await page.getByText("Done.").waitFor();
    const before = (await apiCalls(page, "GET", /\/overview$/)).length;
    await page.clock.fastForward(30_000);
    await eventually(async () => (await apiCalls(page, "GET", /\/overview$/)).length > before);
    await context.close();
  });

  it("says so when the numbers can't be read", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/overview", refusals: { "GET /v1/sites/shop/overview": "Error: traffic table unavailable" } });
    await page.getByText("Quenlo couldn't read this site's numbers. They come back on their own; Requests, Dumps and Logs still have everything.").waitFor();
    await shot(page, "site-overview-unread");
    await context.close();
  });
});

describe("the Create database dialog", () => {
  const mysqlUse = { name: "MariaDB 10.11 for MySQL", detail: "shop on 3306", lamp: "off", serviceId: "mysql", action: "start" };
  const created = { service: "mysql", label: "MariaDB 10.11 for MySQL", name: "shop", url: "mysql://root@127.0.0.1:3306/shop", created: true };
  const withMysql = (more) => ({ ...STATE, services: STATE.services.map((x) => (x.id === "mysql" ? { ...x, ...more } : x)) });
  const open = async (answers, more = {}) => {
    const w = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/overview", ...more,
      answers: { "GET /v1/sites/shop/overview": { ...OVERVIEW, uses: [mysqlUse] }, ...answers } });
    await w.page.locator("section", { has: w.page.getByRole("heading", { name: /^Uses/ }) }).getByRole("button", { name: "Create database" }).click();
    return { ...w, dialog: w.page.getByRole("dialog", { name: "Create database" }) };
  };

  it("starts a stopped service, creates the .env's database and writes it into .env", async () => {
    const { page, context, errors, dialog } = await open({ "POST /v1/databases": created }, { delays: { "POST /v1/databases": 800 } });
    await dialog.getByText("For shop.test, on one of Quenlo's database services.").waitFor();
    assert.equal(await dialog.getByRole("textbox", { name: "Name" }).inputValue(), "shop");
    await dialog.getByText("MariaDB 10.11 for MySQL is off. Quenlo starts it first.").waitFor();
    await shot(page, "create-database");
    await dialog.getByRole("button", { name: "Create database" }).click();
    await dialog.getByText("Starting MariaDB 10.11 for MySQL…").waitFor();
    assert.equal(await dialog.getByRole("textbox", { name: "Name" }).isDisabled(), true);
    await dialog.getByText("Created shop on MariaDB 10.11 for MySQL").waitFor();
    await dialog.getByText(created.url).waitFor();
    await shot(page, "create-database-done");
    const overviews = (await apiCalls(page, "GET", /\/overview$/)).length;
    await dialog.getByRole("button", { name: "Add to .env" }).click();
    await dialog.getByRole("button", { name: "Added to .env" }).waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Added to .env" }).isDisabled(), true);
    await eventually(async () => (await apiCalls(page, "GET", /\/overview$/)).length > overviews);
    const posts = (await apiCalls(page, "POST", /^\/v1\/(databases|services)/)).map((c) => [c.args.path, c.args.body]);
    assert.deepEqual(posts, [["/v1/databases", { service: "mysql", name: "shop", site: "shop" }], ["/v1/services/mysql/env-to-site", { site: "shop", database: "shop" }]]);
    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("stops waiting when the service fails while starting, and shows refusals in place", async () => {
    const { page, context, dialog } = await open({}, { delays: { "POST /v1/databases": 60_000 } });
    await dialog.getByRole("button", { name: "Create database" }).click();
    await dialog.getByText("Starting MariaDB 10.11 for MySQL…").waitFor();
    for (const more of [{ state: "starting", detail: "Preparing the data folder" }, { state: "failed", detail: "port 3306 is taken", logSource: "service:mysql" }]) {
      await page.evaluate((s) => (window.__test.record.answers["GET /v1/state"] = s), withMysql(more));
      await emit(page, "wyvel-event", { type: "state" });
      if (more.state === "starting") await dialog.getByText("Preparing the data folder").waitFor();
    }
    await dialog.getByRole("alert").getByText("MariaDB 10.11 for MySQL didn't start. Port 3306 is taken. Its log is in Logs under service:mysql.").waitFor();
    assert.equal(await dialog.getByRole("textbox", { name: "Name" }).isEnabled(), true);
    await shot(page, "create-database-failed");
    await context.close();

    const refused = await open({ "GET /v1/state": withMysql({ state: "running" }) }, { refusals: { "POST /v1/databases": "Error: mysql is a database of the server itself. Pick another name." } });
    await refused.dialog.getByRole("textbox", { name: "Name" }).fill("mysql");
    await refused.dialog.getByRole("button", { name: "Create database" }).click();
    await refused.dialog.getByRole("alert").getByText(/^mysql is a database of the server itself/).waitFor();
    await refused.dialog.getByRole("textbox", { name: "Name" }).fill("");
    assert.equal(await refused.dialog.getByRole("button", { name: "Create database" }).isDisabled(), true);
    await refused.context.close();
  });

  it("sends a user without a database service to Services", async () => {
    const { page, context, dialog } = await open({ "GET /v1/state": { ...STATE, services: STATE.services.filter((x) => !["mysql", "mariadb", "postgres"].includes(x.kind)) } });
    await dialog.getByText("Add MySQL, MariaDB or PostgreSQL in Services first.").waitFor();
    await dialog.getByRole("button", { name: "Services" }).click();
    await page.waitForFunction(() => location.hash.startsWith("#/services"));
    await context.close();
  });
});

describe("a site's Processes", () => {
  it("lists kept and run-once processes and acts on them", async () => {
    const processes = [
      { id: "queue", name: "queue", command: "php artisan queue:work", state: "running", keepRunning: true, startOnVisit: false, once: false, logSource: "proc:shop:queue" },
      { id: "vite", name: "vite", command: "npm run dev", state: "stopped", keepRunning: false, startOnVisit: false, once: false, from: "wyvel.toml", logSource: "proc:shop:vite" },
      { id: "migrate", name: "migrate", command: "php artisan migrate", state: "stopped", once: true, keepRunning: false, logSource: "proc:shop:migrate",
        lastRun: { outcome: "failed", endedMs: Date.now() - 5_000, tookMs: 900, code: 2, message: "Migrating\nSQLSTATE[HY000]: no such table: users\n" } },
    ];
    const shop = STATE.sites.find((s) => s.id === "shop");
    const state = stateWith(STATE.sites.map((s) => (s.id === "shop" ? { ...shop, processes, suggestions: [{ name: "scheduler", command: "php artisan schedule:work" }] } : s)));
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/processes", answers: { "GET /v1/state": state } });
    await page.getByRole("heading", { name: "Keep running" }).waitFor();
    await page.getByText("Failed just now: exit status 2").waitFor();
    await page.getByText("SQLSTATE[HY000]: no such table: users").waitFor();
    await page.getByText("From wyvel.toml").waitFor();
    assert.equal(await page.getByRole("button", { name: "Remove vite" }).count(), 0);
    await shot(page, "site-processes");
    await page.locator('[data-process="queue"]').getByRole("button", { name: "Stop" }).click();
    await page.locator('[data-process="migrate"]').getByRole("button", { name: "Run" }).click();
    await page.getByRole("button", { name: "Add process" }).click();
    await page.getByRole("textbox", { name: "Command" }).fill("php artisan horizon");
    await page.getByRole("button", { name: "Add and start" }).click();
    await eventually(async () => (await apiCalls(page, "POST", /\/processes$/)).length === 1);
    const paths = (await apiCalls(page, "POST", /\/processes/)).map((c) => [c.args.path, c.args.body]);
    assert.deepEqual(paths, [
      ["/v1/sites/shop/processes/queue/stop", {}],
      ["/v1/sites/shop/processes/migrate/start", {}],
      ["/v1/sites/shop/processes", { name: "php artisan horizon", command: "php artisan horizon", keepRunning: true, once: false }],
    ]);
    await context.close();
  });
});

describe("Settings", () => {
  it("features, notification levels and the terminal", async () => {
    const terminal = { enabled: true, rc: "~/.profile", php: "/opt/php/bin/php", phpIsWyvel: false, laravel: "/usr/local/bin/laravel", laravelIsComposer: false };
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/settings", commands: { terminal_status: terminal },
      refusals: { "POST /v1/notifications/settings": "Error: settings are read-only" } });
    await page.getByRole("heading", { name: "Features" }).waitFor();
    await page.getByText("Remove the entry for /opt/php/bin, then open a new terminal window.").waitFor();
    await page.getByRole("button", { name: "Install it with Composer" }).waitFor();
    await shot(page, "settings");
    await page.getByRole("switch", { name: "Webhooks" }).click();
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/features$/)).length === 1);
    assert.deepEqual((await apiCalls(page, "POST", /^\/v1\/features$/))[0].args.body, { webhooks: false });
    const mail = page.getByRole("radiogroup", { name: "Mail" });
    assert.equal(await mail.getByRole("radio", { name: "In app", exact: true }).getAttribute("aria-checked"), "true");
    await mail.getByRole("radio", { name: "Off" }).click();
    await page.getByText("settings are read-only").waitFor();
    await eventually(async () => (await mail.getByRole("radio", { name: "In app", exact: true }).getAttribute("aria-checked")) === "true");
    await page.getByRole("switch", { name: "Dictation" }).click();
    await page.waitForFunction(() => location.hash === "#/dictation-setup");
    assert.equal((await apiCalls(page, "POST", /^\/v1\/ai\/settings$/)).length, 0);
    await context.close();
  });
});

describe("Runtimes", () => {
  it("installs, picks a default, updates and says when an update fails", async () => {
    const runtimes = [
      { name: "PHP", version: "8.5", installed: false, isDefault: false, xdebug: false },
      { name: "PHP", version: "8.4", exact: "8.4.11", installed: true, isDefault: true, xdebug: true, confDir: "/home/me/.config/quenlo/php/8.4" },
      { name: "PHP", version: "8.2", exact: "8.2.29", installed: true, isDefault: false, xdebug: false, endOfLife: true },
      { name: "Node", version: "22", exact: "22.11.0", installed: true, isDefault: false },
    ];
    const sites = [siteLike("shop", "running", { runtime: { name: "PHP", version: "8.4" } }), siteLike("blog", "running", { runtime: { name: "PHP", version: "8.4.3" } }),
      siteLike("docs", "running", { runtime: { name: "PHP", version: "8.4" } }), siteLike("app", "running", { runtime: { name: "PHP", version: "8.2" }, node: "22.11.0" })];
    const updates = { checkedAtMs: Date.now(), updates: [{ name: "PHP", version: "8.4", installed: "8.4.11", latest: "8.4.12", rebuilt: false }], errors: [] };
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/runtimes",
      answers: { "GET /v1/state": stateWith(sites, { runtimes, phpDefault: "8.4" }), "GET /v1/runtimes/updates": updates },
      refusals: { "POST /v1/runtimes/PHP/8.4/update": "Error: the download's checksum didn't match." } });
    await page.getByRole("heading", { name: "1 update" }).waitFor();
    const php84 = page.locator('[data-runtime="PHP 8.4"]');
    await php84.getByText("shop.test and 2 more").waitFor();
    await php84.getByText("Update available").waitFor();
    await page.locator('[data-runtime="Node 22"]').getByText("app.test").waitFor();
    await page.locator('[data-runtime="PHP 8.2"]').getByText("End of life").waitFor();
    await shot(page, "runtimes");
    await page.locator('[data-runtime="PHP 8.5"]').getByRole("button", { name: "Install" }).click();
    await page.locator('[data-runtime="PHP 8.2"]').getByRole("button", { name: "Make default" }).click();
    await page.getByRole("button", { name: "Update", exact: true }).click();
    await page.getByText("Couldn't update: the download's checksum didn't match.").waitFor();
    const posts = (await apiCalls(page, "POST", /^\/v1\/runtimes\//)).map((c) => [c.args.path, c.args.body]);
    assert.deepEqual(posts, [["/v1/runtimes/PHP/8.5/install", {}], ["/v1/runtimes/PHP/default", { version: "8.2" }], ["/v1/runtimes/PHP/8.4/update", {}]]);
    await context.close();
  });
});

describe("Services", () => {
  it("selects a service, changes its port, adds it to a site and adds a new service", async () => {
    const catalog = fixture("service-catalog");
    const services = STATE.services.map((x) => (x.id === "mysql" ? { ...x, state: "running", autostart: true, port: 3307, installed: true } : x));
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/services?id=mysql",
      answers: { "GET /v1/state": { ...STATE, services }, "GET /v1/services": catalog, "POST /v1/services": { id: "postgres-2" } },
      refusals: { "POST /v1/services/mysql/env-to-site": "Error: shop.test has no .env file. Create one, then try again." } });
    const pane = page.getByRole("region", { name: /MySQL/ }).or(page.locator(".dk-service-pane"));
    await pane.getByText("127.0.0.1:3307").waitFor();
    await pane.getByText("DB_CONNECTION=mysql", { exact: false }).waitFor();
    await shot(page, "services");
    await pane.getByRole("button", { name: "Change port" }).click();
    const field = pane.getByRole("textbox", { name: "Port" });
    for (const [text, ok] of [["1023", false], ["65536", false], ["1024", true]]) {
      await field.fill(text);
      assert.equal(await pane.getByRole("button", { name: "Save" }).isEnabled(), ok, text);
    }
    await pane.getByRole("button", { name: "Use 3306" }).click();
    await pane.getByRole("button", { name: "Add to site" }).click();
    await pane.getByRole("alert").getByText("has no .env file").waitFor();
    await page.getByRole("button", { name: "Add service" }).click();
    const dialog = page.getByRole("dialog", { name: "Add a service" });
    await dialog.getByText("Already added").first().waitFor();
    await dialog.locator("label", { hasText: "PostgreSQL" }).first().click();
    await shot(page, "add-service");
    await dialog.getByRole("button", { name: "Add and start" }).click();
    await dialog.waitFor({ state: "detached" });
    const posts = (await apiCalls(page, "POST", /^\/v1\/services/)).map((c) => [c.args.path, c.args.body]);
    const pg = catalog.find((k) => k.kind === "postgres");
    assert.deepEqual(posts, [["/v1/services/mysql/port", { port: null }], ["/v1/services/mysql/env-to-site", { site: "blog" }],
      ["/v1/services", { kind: "postgres", version: pg.versions[0].version, port: pg.nextPort }]]);
    await context.close();
  });
});

describe("Services: Back up", () => {
  it("backs up a running database service and says where it goes, or why it couldn't", async () => {
    const services = STATE.services.map((x) => (x.id === "mariadb" ? { ...x, state: "running", installed: true } : x));
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/services?id=mariadb", answers: { "GET /v1/state": { ...STATE, services } } });
    const pane = page.locator(".dk-service-pane");
    await pane.getByRole("button", { name: "Back up" }).click();
    await page.getByText("Backing up MariaDB. It's in Backups when it's done.").waitFor();
    const [run] = await apiCalls(page, "POST", /^\/v1\/backups\/run$/);
    assert.deepEqual(run.args.body, { service: "mariadb" });
    await shot(page, "services-back-up");
    await page.evaluate(() => (window.__test.record.refusals["POST /v1/backups/run"] = "Error: mariadb is already backing up or restoring. Wait for it to finish."));
    await pane.getByRole("button", { name: "Back up" }).click();
    await page.getByText("Couldn't back up MariaDB: mariadb is already backing up or restoring. Wait for it to finish.").waitFor();
    await page.evaluate(() => (location.hash = "#/services?id=mysql"));
    await pane.getByText("127.0.0.1:").first().waitFor();
    assert.equal(await pane.getByRole("button", { name: "Back up" }).count(), 0, "a stopped service has no Back up");
    await context.close();
  });
});

describe("the boot sequence", () => {
  it("waits for the daemon, then lights the steps and shows the sites", async () => {
    const failedDns = { ...STATE, core: STATE.core.map((c) => (c.id === "dns" ? { ...c, state: "failed", problem: { port: 53, holder: { name: "dnsmasq", pid: 812 } } } : c)) };
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/sites", down: true, answers: { "GET /v1/state": failedDns } });
    const steps = page.getByRole("list", { name: "Starting Quenlo" });
    await steps.getByText("Waiting for it to answer").waitFor();
    await shot(page, "boot-waiting");
    await page.evaluate(() => (window.__test.record.down = false));
    await page.locator(".dk-site-row", { hasText: "shop.test" }).waitFor();
    await context.close();
  });
});

describe("Sites list sections", () => {
  const four = [siteLike("shop", "running"), siteLike("api", "failed"), siteLike("blog", "stopped"), siteLike("docs", "running")];
  const prefs = { ...STATE.preferences, pinnedSites: ["docs"], siteOrder: ["shop"], siteGroups: [{ id: "g1", name: "Clients", sites: ["blog", "api"], collapsed: false }] };
  // Each section's name and the sites drawn under it, in list order.
  const sectionNames = (page) => page.locator(".dk-site-list [data-section-name]").evaluateAll((els) => els.reduce((out, e) => {
    if (out.at(-1)?.[0] !== e.dataset.sectionName) out.push([e.dataset.sectionName, []]);
    out.at(-1)[1].push(...[...e.querySelectorAll(".dk-site-row")].map((r) => r.dataset.site));
    return out;
  }, []));

  it("shows Favorites, groups and Other sites; stars, folds, sorts and makes a group", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/sites", storage: { "wyvel.onboarded": "1" },
      answers: { "GET /v1/state": stateWith(four, { preferences: prefs }), "POST /v1/site-groups": { id: "g2" } } });
    await page.getByRole("heading", { name: /Favorites/ }).waitFor();
    assert.deepEqual(await sectionNames(page), [["Favorites", ["docs"]], ["Clients", ["blog", "api"]], ["Other sites", ["shop"]]]);
    await shot(page, "sites-sections");

    // Each change is sent, and the daemon's next state (which this stand-in is told) shows it.
    const daemonKeeps = (more) => page.evaluate((st) => (window.__test.record.answers["GET /v1/state"] = st), stateWith(four, { preferences: { ...prefs, ...more } }));
    await daemonKeeps({ pinnedSites: ["docs", "shop"] });
    await page.getByRole("button", { name: "Add shop.test to favorites" }).click();
    await eventually(async () => JSON.stringify((await sectionNames(page))[0]) === JSON.stringify(["Favorites", ["docs", "shop"]]));
    const [pin] = await apiCalls(page, "POST", /^\/v1\/preferences\/pinned$/);
    assert.deepEqual(pin.args.body, { site: "shop", pinned: true });

    await daemonKeeps({ pinnedSites: ["docs", "shop"], siteGroups: [{ ...prefs.siteGroups[0], collapsed: true }] });
    await page.getByRole("button", { name: /^Clients/, expanded: true }).click();
    await page.getByRole("button", { name: /^Clients/, expanded: false }).waitFor();
    assert.deepEqual((await sectionNames(page))[1], ["Clients", []]);
    await page.getByRole("img", { name: "1 stopped, 1 failed" }).waitFor();
    const [fold] = await apiCalls(page, "POST", /^\/v1\/site-groups\/g1$/);
    assert.deepEqual(fold.args.body, { collapsed: true });

    await page.getByRole("button", { name: "Sort: Custom" }).click();
    await page.getByRole("menu", { name: "Sort sites" }).getByText("Running first").click();
    await page.getByRole("button", { name: "Sort: Running first" }).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("wyvel.sites.sort")), "running");

    await page.getByRole("button", { name: "New group" }).click();
    const field = page.getByRole("textbox", { name: "Name of the new group" });
    await field.fill("clients");
    await page.getByText("There's already a group called Clients. Pick another name.").waitFor();
    await field.fill("Work");
    await shot(page, "sites-new-group");
    await field.press("Enter");
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/site-groups$/)).length === 1);
    const [made] = await apiCalls(page, "POST", /^\/v1\/site-groups$/);
    assert.deepEqual(made.args.body, { name: "Work", sites: [], unstar: true });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a site's menu moves it to a group, and a refused move puts the daemon's layout back", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/sites", storage: { "wyvel.onboarded": "1", "wyvel.sites.sort": "custom" },
      answers: { "GET /v1/state": stateWith(four, { preferences: prefs }) }, refusals: { "POST /v1/sites/layout/place": "There's no site called shop" } });
    await page.getByRole("button", { name: "More for shop.test" }).click();
    await page.getByRole("menu", { name: "More for shop.test" }).getByText("Clients").click();
    await page.locator(".dk-toast", { hasText: "There's no site called shop" }).waitFor();
    assert.deepEqual((await sectionNames(page)).at(-1), ["Other sites", ["shop"]]);
    const [place] = await apiCalls(page, "POST", /^\/v1\/sites\/layout\/place$/);
    assert.deepEqual(place.args.body, { site: "shop", to: { group: "g1" } });
    await context.close();
  });
});

describe("Site settings", () => {
  it("adds an alias, checks a variable's name and adds it", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/settings",
      answers: { "POST /v1/sites/shop/aliases": { aliases: ["shop.test", "store.test"] }, "GET /v1/sites/shop/dotenv": [{ key: "APP_ENV", value: "local" }] } });
    await page.getByRole("heading", { name: "Address" }).waitFor();
    await page.getByRole("button", { name: "Add alias" }).click();
    await page.getByRole("textbox", { name: "New alias for shop.test" }).fill("Shop");
    await page.getByRole("button", { name: "Add", exact: true }).click();
    await page.getByText("shop.test already opens this site.").waitFor();
    await page.getByRole("textbox", { name: "New alias for shop.test" }).fill("www.Store.test");
    await page.getByRole("button", { name: "Add", exact: true }).click();
    await page.getByRole("button", { name: "Add alias" }).waitFor();
    await page.getByRole("button", { name: "Add variable" }).click();
    await page.getByRole("textbox", { name: "Name" }).fill("WYVEL_X");
    await page.getByText("Names starting with WYVEL_ are Quenlo's own.").waitFor();
    await page.getByRole("textbox", { name: "Name" }).fill("APP_ENV");
    await page.getByText("APP_ENV is also in .env (local). The site's value wins over .env.").waitFor();
    await page.getByRole("textbox", { name: "Value" }).fill("staging");
    await shot(page, "site-settings");
    await page.locator("form").getByRole("button", { name: "Add variable" }).click();
    await eventually(async () => (await apiCalls(page, "POST", /\/env$/)).length === 1);
    const posts = (await apiCalls(page, "POST", /^\/v1\/sites\/shop\/(aliases|env)$/)).map((c) => [c.args.path, c.args.body]);
    assert.deepEqual(posts, [["/v1/sites/shop/aliases", { aliases: ["store.test"] }], ["/v1/sites/shop/env", { key: "APP_ENV", value: "staging" }]]);
    await context.close();
  });

  it("saves the document root and port by the field, refuses a bad port before asking, and sends debugging and Monitor switches", async () => {
    const refusal = "Port 3000 is Quenlo's own. Use another port.";
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/settings",
      answers: { "GET /v1/state": { ...STATE, otlpPort: 4318 } }, refusals: { "POST /v1/sites/shop/proxy": refusal } });
    // Fields and switches show the daemon's record once it answers; this stand-in answers with the change.
    const shopIs = (more) => page.evaluate((st) => (window.__test.record.answers["GET /v1/state"] = st),
      { ...STATE, otlpPort: 4318, sites: STATE.sites.map((x) => (x.id === "shop" ? { ...x, ...more } : x)) });
    const docroot = page.getByRole("textbox", { name: "Document root" });
    await shopIs({ docroot: "web" });
    await docroot.fill("web");
    await docroot.press("Enter");
    await eventually(async () => (await apiCalls(page, "POST", /\/docroot$/)).length === 1);
    const port = page.getByRole("textbox", { name: "Port" });
    await port.fill("80a");
    await port.press("Enter");
    await page.getByText("Use a port number, like 3000.").waitFor();
    await port.fill("3000");
    await port.press("Enter");
    await page.getByText(refusal).waitFor();
    await port.blur();
    await shopIs({ docroot: "web", ideBreakpoints: false });
    await page.getByRole("switch", { name: "Debug when PhpStorm has breakpoints" }).click();
    await page.getByText("Off. Requests use Xdebug only when they ask for it.").waitFor();
    await shopIs({ docroot: "web", ideBreakpoints: false, otelToWyvel: true });
    await page.getByRole("switch", { name: "Send OpenTelemetry to Quenlo" }).click();
    await page.getByText("On, even where the project sets its own endpoint.", { exact: false }).waitFor();
    await page.getByText("http://127.0.0.1:4318").waitFor();
    await page.getByRole("heading", { name: "Monitor" }).scrollIntoViewIfNeeded();
    await shot(page, "site-settings-serving");
    const sent = (await apiCalls(page, "POST", /\/(docroot|proxy|debugging|monitor)$/)).map((c) => [c.args.path.split("/").pop(), c.args.body]);
    // The refused port isn't sent again when the field is left.
    assert.deepEqual(sent, [["docroot", { docroot: "web" }], ["proxy", { port: 3000 }], ["debugging", { ideBreakpoints: false }],
      ["monitor", { browserCapture: true, otelToWyvel: true, agent: true }]]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  describe("project file and trust", () => {
    const queue = { id: "queue", name: "queue", command: "php artisan queue:work", keepRunning: true, once: false, startOnVisit: false, overridden: false };
    const php = { key: "php", file: "8.4", wyvel: "8.3", fileName: "wyvel.toml" };
    // As the daemon's project route answers it, for a folder whose wyvel.toml runs a queue.
    const project = { committed: true, local: false, trust: "untrusted", fingerprint: "f1", repo: true, offer: false, processes: [queue], services: ["PostgreSQL 17"],
      serviceStates: ["off"], env: { APP_ENV: "staging", MAIL_HOST: "127.0.0.1" }, differs: [php], replaces: [php], problems: [{ file: "wyvel.toml", key: "php_ini", text: "php_ini isn't a setting Quenlo knows." }],
      sources: { php: "wyvel.toml", node: null, docroot: null, secure: null, aliases: {}, env: { APP_ENV: "wyvel.toml", MAIL_HOST: "wyvel" }, processes: { queue: "wyvel.toml" }, services: { "PostgreSQL 17": "wyvel.toml" } } };
    const shopWith = (p) => stateWith(STATE.sites.map((x) => (x.id === "shop" ? { ...x, project: p } : x)));
    const applied = { cleared: ["php"], installed: ["PHP 8.4"], services: ["Started PostgreSQL 17"], started: ["queue"], problems: [] };

    it("Review opens the trust dialog on what was shown; a change while open asks to look again", async () => {
      const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/settings",
        answers: { "GET /v1/state": shopWith(project), "GET /v1/sites/shop/project": project, "POST /v1/sites/shop/project/apply": applied } });
      const section = page.locator("section", { has: page.getByRole("heading", { name: "Project file" }) });
      await section.getByText("Not trusted").waitFor();
      await section.getByText("Apply uses wyvel.toml's PHP 8.4 instead of PHP 8.3.").waitFor();
      await section.getByText("What Quenlo ignored in wyvel.toml").waitFor();
      await section.getByText("Quenlo's own wins for MAIL_HOST for now.").waitFor();
      await section.scrollIntoViewIfNeeded();
      await shot(page, "site-project");
      await section.getByRole("button", { name: "Review" }).click();
      const dialog = page.getByRole("dialog");
      await dialog.getByRole("heading", { name: "Trust shop?" }).waitFor();
      for (const text of ["Run php artisan queue:work", "Start PostgreSQL 17", "APP_ENV=staging", "Use wyvel.toml's PHP 8.4 instead of PHP 8.3", "Run this repository's Git hooks when you commit from Quenlo"])
        await dialog.getByText(text).waitFor();
      await shot(page, "site-project-trust");

      // The files change under the open dialog: the grant would cover what the user never saw.
      const changed = { ...project, fingerprint: "f2", replaces: [{ ...php, file: "8.5" }], differs: [{ ...php, file: "8.5" }] };
      await page.evaluate((a) => Object.assign(window.__test.record.answers, a), { "GET /v1/state": shopWith(changed), "GET /v1/sites/shop/project": changed });
      await emit(page, "wyvel-event", { type: "state" });
      await dialog.getByText("wyvel.toml changed while this was open. Look at it again.").waitFor();
      assert.equal(await dialog.getByRole("button", { name: "Trust and apply" }).count(), 0);
      await dialog.getByRole("button", { name: "Look again" }).click();
      await dialog.getByText("Use wyvel.toml's PHP 8.5 instead of PHP 8.3").waitFor();
      await dialog.getByRole("button", { name: "Trust and apply" }).click();
      await dialog.waitFor({ state: "detached" });
      const [grant] = await apiCalls(page, "POST", /\/project\/apply$/);
      assert.deepEqual(grant.args.body, { trust: true, fingerprint: "f2", replace: ["php"] });
      await page.getByText("Applied wyvel.toml").waitFor();
      for (const line of ["Using wyvel.toml's PHP 8.5. Restart the site to use it.", "Installed PHP 8.4", "Started PostgreSQL 17", "Started queue"]) await section.getByText(line, { exact: true }).waitFor();
      assert.deepEqual(errors, []);
      await context.close();
    });

    it("a refused grant stays in the dialog; Apply without trust and Stop trusting send what the section shows", async () => {
      const refusal = "What this folder runs changed after you reviewed it, so it wasn't trusted. Review it again, then trust it.";
      const offered = { ...project, offer: true };
      const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/settings",
        answers: { "GET /v1/state": shopWith(offered), "GET /v1/sites/shop/project": offered }, refusals: { "POST /v1/sites/shop/project/apply": refusal } });
      const section = page.locator("section", { has: page.getByRole("heading", { name: "Project file" }) });
      // The offer's own button leads through the dialog, so the trust line has no Review of its own.
      await section.getByRole("button", { name: "Trust and apply" }).click();
      assert.equal(await section.getByRole("button", { name: "Review" }).count(), 0);
      const dialog = page.getByRole("dialog");
      await dialog.getByRole("button", { name: "Trust and apply" }).click();
      await dialog.getByRole("alert").getByText(refusal).waitFor();
      await dialog.getByRole("button", { name: "Cancel" }).click();

      const trusted = { ...project, trust: "trusted", offer: true, processes: [], services: [], env: {} };
      await page.evaluate((a) => { Object.assign(window.__test.record.answers, a); delete window.__test.record.refusals["POST /v1/sites/shop/project/apply"]; },
        { "GET /v1/state": shopWith(trusted), "GET /v1/sites/shop/project": trusted, "POST /v1/sites/shop/project/apply": { cleared: ["php"], installed: [], services: [], started: [], problems: [] },
          "POST /v1/sites/shop/project/untrust": { text: "No longer trusted" } });
      await emit(page, "wyvel-event", { type: "state" });
      await section.getByText("Trusted", { exact: true }).waitFor();
      await section.getByRole("button", { name: "Apply", exact: true }).click();
      await section.getByText("Using wyvel.toml's PHP 8.4. Restart the site to use it.").waitFor();
      await section.getByRole("button", { name: "Stop trusting" }).click();
      await page.getByText("No longer trusted").waitFor();
      const sent = (await apiCalls(page, "POST", /\/project\/(apply|untrust)$/)).map((c) => [c.args.path, c.args.body]);
      assert.deepEqual(sent.slice(1), [["/v1/sites/shop/project/apply", { trust: false, fingerprint: "f1", replace: ["php"] }], ["/v1/sites/shop/project/untrust", {}]]);
      await context.close();
    });

    it("the Overview's offer, trust check and waiting process, and the Processes page's waiting row, open the dialog", async () => {
      const offered = { ...project, offer: true };
      const check = { id: "projectTrust", text: "wyvel.toml runs php artisan queue:work. Review it to run it.", fix: "Review" };
      const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/overview",
        answers: { "GET /v1/state": shopWith(offered), "GET /v1/sites/shop/project": offered, "GET /v1/sites/shop/overview": { ...OVERVIEW, checks: [check] }, "POST /v1/sites/shop/project/apply": applied } });
      const offer = page.getByRole("region", { name: "Project file" });
      await offer.getByText("shop.test has wyvel.toml.").waitFor();
      await offer.getByText("PHP 8.4, PostgreSQL 17, 1 process, 2 environment variables").waitFor();
      const procs = page.locator("section", { has: page.getByRole("heading", { name: /^Processes/ }) });
      await procs.getByText("Waits for trust").waitFor();
      await shot(page, "site-overview-project");
      for (const open of [offer.getByRole("button", { name: "Review" }), procs.getByRole("button", { name: "Review" })]) {
        await open.click();
        await page.getByRole("dialog").getByRole("heading", { name: "Trust shop?" }).waitFor();
        await page.getByRole("dialog").getByRole("button", { name: "Cancel" }).click();
      }
      // The check's Review grants through the dialog, never through the check's fix.
      await page.locator("section", { has: page.getByRole("heading", { name: /^Needs a look/ }) }).getByRole("button", { name: "Review" }).click();
      await page.getByRole("dialog").getByRole("button", { name: "Trust and apply" }).click();
      await page.locator("pre.dk-command").getByText("Started queue").waitFor();
      assert.equal((await apiCalls(page, "POST", /\/checks\//)).length, 0);
      assert.equal((await apiCalls(page, "POST", /\/project\/apply$/)).length, 1);
      await offer.getByRole("button", { name: "Not now" }).click();
      await eventually(async () => (await apiCalls(page, "POST", /\/project\/dismiss$/)).length === 1);

      await page.evaluate(() => (location.hash = "#/site/shop/processes"));
      const row = page.locator('li[data-process="queue"]');
      await row.getByText("From wyvel.toml").waitFor();
      await row.getByText("Waits for trust").waitFor();
      await shot(page, "site-processes-waiting");
      await row.getByRole("button", { name: "Review" }).click();
      await page.getByRole("dialog").getByRole("button", { name: "Trust and apply" }).click();
      await page.locator(".dk-toast", { hasText: "Started queue" }).waitFor();
      assert.deepEqual(errors, []);
      await context.close();
    });
  });
});
