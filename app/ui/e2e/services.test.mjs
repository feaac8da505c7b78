// The Services screen's service pane (ports, extensions, database apps, the terminal, removal) and
// the Add a service dialog, drawn with the daemon's fixtures; with WYVEL_LIVE_SERVICES, a real
// PostgreSQL through a real wyveld.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { call } from "../scripts/fixtures.mjs";
import { STATE, calls, emit, eventually, fixture, openWindow, shot, withBrowser } from "./support.mjs";

const env = withBrowser({ before, after });
const CATALOG = fixture("service-catalog");
const apiCalls = async (page, method, pattern) => (await calls(page, "api")).filter((c) => c.args.method === method && pattern.test(c.args.path));
const withServices = (change) => ({ ...STATE, services: STATE.services.map((s) => ({ ...s, ...(change[s.id] ?? {}) })) });
const running = { state: "running", autostart: true, installed: true };
const open = (id, state, { answers = {}, ...rest } = {}) =>
  openWindow(env.browser, env.server.url, { hash: `#/services?id=${id}`, answers: { "GET /v1/state": state, "GET /v1/services": CATALOG, ...answers }, ...rest });

describe("the daemon's sentences", () => {
  it("show a command marked with backticks as code, not as marks", async () => {
    const detail = "MariaDB needs the package mariadb-server, which isn't installed. Install it with `sudo apt-get install mariadb-server`.";
    const { page, context } = await open("mariadb", withServices({ mariadb: { state: "failed", autostart: true, detail } }));
    for (const place of [page.locator('[data-service="mariadb"] .dk-service-status'), page.locator(".dk-service-pane").getByRole("alert")]) {
      await place.locator("code", { hasText: "sudo apt-get install mariadb-server" }).waitFor();
      assert.ok(!(await place.innerText()).includes("`"), await place.innerText());
    }
    await context.close();

    const runtimes = [{ name: "PHP", version: "8.6", installed: false, isDefault: false, unavailable: "PHP 8.6 isn't on this computer. Install it with `sudo apt-get install php8.6-cgi`." }, { name: "PHP", version: "8.2", installed: true, isDefault: true }];
    const rt = await openWindow(env.browser, env.server.url, { hash: "#/runtimes", answers: { "GET /v1/state": { ...STATE, runtimes } } });
    const row = rt.page.locator('[data-runtime="PHP 8.6"]');
    await row.locator("code", { hasText: "sudo apt-get install php8.6-cgi" }).waitFor();
    assert.ok(!(await row.innerText()).includes("`"));
    await rt.context.close();
  });
});

describe("a service's address", () => {
  it("a port taken by another program: the alert says who holds it and Use another port opens the editor", async () => {
    const problem = { port: 3306, holder: { name: "mysqld", pid: 812 }, message: "Port 3306 is in use" };
    const { page, context, errors } = await open("mysql", withServices({ mysql: { state: "failed", problem } }));
    const alert = page.locator(".dk-service-pane").getByRole("alert");
    await alert.getByText("In use by mysqld (PID 812), which isn't part of Quenlo.", { exact: false }).waitFor();
    await alert.getByText("or use another port", { exact: false }).waitFor();
    await shot(page, "services-port-taken");
    await alert.getByRole("button", { name: "Use another port" }).click();
    const field = page.locator(".dk-service-pane").getByRole("textbox", { name: "Port" });
    await field.waitFor();
    assert.equal(await field.evaluate((el) => el === document.activeElement), true, "the field takes the focus");
    await field.fill("3310");
    await page.locator(".dk-service-pane").getByRole("button", { name: "Save" }).click();
    await eventually(async () => (await apiCalls(page, "POST", /\/port$/)).length === 1);
    assert.deepEqual((await apiCalls(page, "POST", /\/port$/))[0].args, { method: "POST", path: "/v1/services/mysql/port", body: { port: 3310 } });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("offers the standard port only to a built-in service off it whose standard port nobody holds", async () => {
    const cases = [
      ["MySQL on 3307, 3306 free", "mysql", { port: 3307 }, "Use 3306"],
      ["MySQL on 3307, 3306 held", "mysql", { port: 3307, standardPortHolder: "mysqld (PID 812)" }, null],
      ["MySQL on its standard port", "mysql", { port: 3306 }, null],
      ["an added PostgreSQL off 5432", "postgres", { id: "postgres-16", version: "16.4", port: 5433, removable: true }, null],
    ];
    for (const [what, base, change, want] of cases) {
      const id = change.id ?? base;
      const services = [...STATE.services.filter((s) => s.id !== id), { ...STATE.services.find((s) => s.id === base), ...change }];
      const { page, context } = await open(id, { ...STATE, services });
      const pane = page.locator(".dk-service-pane");
      await pane.getByRole("button", { name: "Change port" }).click();
      await pane.getByRole("textbox", { name: "Port" }).waitFor();
      assert.equal(await pane.getByRole("button", { name: /^Use \d+$/ }).count() ? await pane.getByRole("button", { name: /^Use \d+$/ }).textContent() : null, want, what);
      await context.close();
    }
  });
});

describe("a service's extensions", () => {
  const pg = (extension) => withServices({ postgres: { ...running, extensions: [{ name: "postgis", label: "PostGIS", ...extension }] } });
  const cases = [
    ["none yet: Add PostGIS", { state: "off" }, ["Add PostGIS"], true],
    ["none yet, with the daemon's detail", { state: "off", detail: "Quenlo adds PostGIS when PostgreSQL 15 starts." }, ["Quenlo adds PostGIS when PostgreSQL 15 starts."], false],
    ["adding", { state: "adding" }, ["Adding PostGIS…"], false],
    ["on", { state: "on" }, ["Added", "Turn it on in each database that uses it:", "CREATE EXTENSION postgis;"], false],
    ["failed without a detail", { state: "failed" }, ["PostGIS couldn't be added.", "Try again"], true],
    ["failed with the daemon's reason", { state: "failed", detail: "PostgreSQL 15 from the system has no PostGIS files." }, ["PostgreSQL 15 from the system has no PostGIS files."], true],
  ];
  for (const [what, extension, texts, adds] of cases) {
    it(what, async () => {
      const { page, context, errors } = await open("postgres", pg(extension));
      const row = page.locator('[data-extension="postgis"]');
      for (const t of texts) await row.getByText(t, { exact: true }).first().waitFor();
      if (extension.state === "on") await shot(page, "services-postgis-on");
      if (extension.state === "failed" && !extension.detail) await shot(page, "services-postgis-failed");
      const button = row.getByRole("button", { name: extension.state === "failed" ? "Try again" : "Add PostGIS" });
      assert.equal(await button.count(), adds ? 1 : 0, what);
      if (adds) {
        await button.click();
        await eventually(async () => (await apiCalls(page, "POST", /\/extensions$/)).length === 1);
        assert.deepEqual((await apiCalls(page, "POST", /\/extensions$/))[0].args.body, { name: "postgis" });
      }
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});

describe("opening a service", () => {
  const apps = [{ id: "tableplus", name: "TablePlus", schemes: ["mysql", "postgresql"] }, { id: "compass", name: "MongoDB Compass", schemes: ["mongodb"] }];

  it("a running PostgreSQL: its database apps, the terminal with its command, and its address to copy", async () => {
    const { page, context, errors } = await open("postgres", withServices({ postgres: running }), { commands: { db_apps: apps } });
    const pane = page.locator(".dk-service-pane");
    await pane.getByRole("button", { name: "Open in TablePlus" }).click();
    assert.equal(await pane.getByRole("button", { name: "Open in MongoDB Compass" }).count(), 0);
    assert.equal(await pane.getByRole("button", { name: "Open dashboard" }).count(), 0, "PostgreSQL has no dashboard");
    await pane.getByRole("button", { name: "Open in Terminal" }).click();
    await pane.getByText("Terminal opens with").waitFor();
    await pane.getByText("psql -h 127.0.0.1 -p 5432 -U root postgres").waitFor();
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await pane.getByRole("button", { name: "Copy URL" }).click();
    await pane.getByRole("button", { name: "Copied" }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "postgresql://root@127.0.0.1:5432/postgres");
    await shot(page, "services-open-in");
    const commands = (await calls(page, "open_in_app")).concat(await calls(page, "open_database_terminal")).map((c) => [c.cmd, c.args]);
    assert.deepEqual(commands, [["open_in_app", { url: STATE.services.find((s) => s.id === "postgres").clientUrl, app: "tableplus" }],
      ["open_database_terminal", { service: "postgres", database: null }]]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("says why the terminal didn't open", async () => {
    const { page, context } = await open("mariadb", withServices({ mariadb: running }),
      { commandRefusals: { open_database_terminal: "No terminal program was found. Install xterm." } });
    const pane = page.locator(".dk-service-pane");
    await pane.getByRole("button", { name: "Open in Terminal" }).click();
    await pane.getByText("mariadb -h 127.0.0.1 -P 3306 -u root").waitFor();
    await page.getByText("Couldn't open MariaDB in the terminal: No terminal program was found. Install xterm.").waitFor();
    await context.close();
  });

  it("everything but Copy URL waits while the service is off; a dashboard opens in the browser once it runs", async () => {
    const cases = [
      ["a stopped MySQL", "mysql", {}, { "Open in TablePlus": false, "Open in Terminal": false, "Copy URL": true }],
      ["a stopped Meilisearch", "meilisearch", {}, { "Open dashboard": false, "Open in Terminal": null, "Copy URL": null }],
      ["a running Meilisearch", "meilisearch", running, { "Open dashboard": true }],
      ["Memcached has neither address nor dashboard", "memcached", running, { "Open in Terminal": null, "Open dashboard": null, "Copy URL": null }],
    ];
    for (const [what, id, change, want] of cases) {
      const { page, context } = await open(id, withServices({ [id]: change }), { commands: { db_apps: apps } });
      const pane = page.locator(".dk-service-pane");
      await pane.getByRole("button", { name: "Logs" }).waitFor();
      for (const [name, enabled] of Object.entries(want)) {
        const button = pane.getByRole("button", { name, exact: true });
        if (enabled === null) assert.equal(await button.count(), 0, `${what}: ${name}`);
        else assert.equal(await button.isEnabled(), enabled, `${what}: ${name}`);
      }
      if (id === "mysql") assert.equal(await pane.getByRole("button", { name: "Open in Terminal" }).getAttribute("title"), "Start MySQL first");
      await context.close();
    }
  });
});

describe("a service's facts", () => {
  it("the last backup reads as a day and a time, or None yet", async () => {
    const today = new Date();
    today.setHours(3, 0, 0, 0);
    const earlier = new Date(2026, 9, 10, 3, 0);
    for (const [at, want] of [[today.getTime(), "Last today at 03:00"], [earlier.getTime(), "Last Sat, Oct 10 at 03:00"], [undefined, "None yet"]]) {
      const { page, context } = await open("mysql", withServices({ mysql: { lastBackupAtMs: at } }));
      await page.locator(".dk-service-pane").getByRole("link", { name: want }).waitFor();
      await context.close();
    }
  });

  it("an added service is removed, with its data folder only when asked", async () => {
    const added = { ...STATE.services.find((s) => s.id === "mysql"), id: "mysql-8-0", version: "8.0.46", title: "MySQL 8.0", port: 3307, removable: true, displayDataPath: "~/.local/share/Quenlo/services/mysql-8-0/data" };
    const { page, context, errors } = await open("mysql-8-0", { ...STATE, services: [...STATE.services, added] });
    const pane = page.locator(".dk-service-pane");
    await pane.getByRole("button", { name: "Remove MySQL 8.0" }).click();
    const dialog = page.getByRole("dialog", { name: "Remove MySQL 8.0.46?" });
    const box = dialog.getByRole("checkbox", { name: "Also delete its data folder (~/.local/share/Quenlo/services/mysql-8-0/data)" });
    assert.equal(await box.getAttribute("aria-checked"), "false");
    await shot(page, "services-remove");
    await box.click();
    await dialog.getByRole("button", { name: "Remove" }).click();
    await eventually(async () => (await apiCalls(page, "DELETE", /^\/v1\/services\//)).length === 1);
    assert.equal((await apiCalls(page, "DELETE", /^\/v1\/services\//))[0].args.path, "/v1/services/mysql-8-0?deleteData=true");
    await page.getByRole("heading", { name: "MySQL 10.11" }).waitFor();
    await page.evaluate(() => (location.hash = "#/services?id=mysql"));
    assert.equal(await pane.getByRole("button", { name: /^Remove/ }).count(), 0, "the built-in one has no Remove");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("Add a service", () => {
  it("Mail runs once: its option says so and Add and start waits", async () => {
    const { page, context } = await open("mysql", STATE);
    await page.getByRole("button", { name: "Add service" }).click();
    const dialog = page.getByRole("dialog", { name: "Add a service" });
    await dialog.locator("label", { hasText: "Mail" }).first().click();
    await dialog.getByText("Mail runs once and is already on the Services screen.").waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Add and start" }).isEnabled(), false);
    await shot(page, "add-service-mail");
    await context.close();
  });

  it("opens on the kind chosen last when it runs here, else on the first that runs", async () => {
    const catalog = CATALOG.map((k) => (k.kind === "mail" ? { ...k, unavailableReason: "Mailpit isn't built for this computer. Quenlo catches mail once it is." } : k));
    const { page, context } = await open("mysql", STATE, { answers: { "GET /v1/services": catalog, "POST /v1/services": { id: "redis-8" } } });
    const kind = (dialog, name) => dialog.locator("label").filter({ has: page.locator(".dk-strong", { hasText: new RegExp(`^${name}$`) }) });
    const chosen = (dialog) => dialog.locator("label.dk-choice.on").first().locator(".dk-strong").textContent();
    await page.getByRole("button", { name: "Add service" }).click();
    let dialog = page.getByRole("dialog", { name: "Add a service" });
    await dialog.getByText("Mailpit isn't built for this computer", { exact: true }).waitFor();
    assert.equal(await chosen(dialog), "MySQL", "Mail can't run here, so the first kind that can");
    await kind(dialog, "Redis").click();
    await dialog.getByRole("button", { name: "Add and start" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Add service" }).click();
    dialog = page.getByRole("dialog", { name: "Add a service" });
    await dialog.locator("label.dk-choice.on").first().waitFor();
    assert.equal(await chosen(dialog), "Redis", "the kind added last time");
    await context.close();
  });
});

// A real PostgreSQL through a real wyveld: the ui_live_services ctest sets WYVEL_LIVE_SERVICES.
const socket = process.env.WYVEL_LIVE_SOCKET;
describe("Services against a real daemon", { skip: socket && process.env.WYVEL_LIVE_SERVICES ? false : "WYVEL_LIVE_SERVICES is not set" }, () => {
  it("says what turning a server on does: this computer's programs or a download", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/services?id=mysql", live: socket, storage: { "wyvel.onboarded": "1" } });
    const { services } = await call(socket, "GET", "/v1/state");
    const status = (id) => page.locator(`[data-service="${id}"] .dk-service-status`);
    for (const s of services.filter((s) => s.state === "stopped" && !s.installed && s.available !== false)) {
      const expected = s.systemPrograms ? "Starts without a download" : "Downloads when turned on";
      await status(s.id).getByText(expected, { exact: true }).waitFor();
    }
    for (const id of ["mysql", "mariadb", "postgres", "redis"]) assert.equal(await status(id).innerText(), "Starts without a download", id);
    await shot(page, "live-services-packaged");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("turns PostgreSQL on, shows PostGIS and the terminal command, and turns it off", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/services?id=postgres", live: socket, storage: { "wyvel.onboarded": "1" } });
    const pane = page.locator(".dk-service-pane");
    const pg = async () => (await call(socket, "GET", "/v1/state")).services.find((s) => s.id === "postgres");
    const before = await pg();
    await pane.getByText(`127.0.0.1:${before.port}`).waitFor();
    // The test bridge passes on no daemon events, so it says the state changed, as the app does.
    const shows = (name, limit) => eventually(async () => {
      await emit(page, "wyvel-event", { type: "state" });
      return (await pane.getByRole("button", { name }).count()) > 0;
    }, limit);
    await pane.getByRole("button", { name: "Turn on" }).click();
    await shows("Turn off", 120_000);
    const row = pane.locator('[data-extension="postgis"]');
    await row.getByText("CREATE EXTENSION postgis;").or(row.getByRole("button", { name: "Add PostGIS" })).first().waitFor();
    await pane.getByRole("button", { name: "Open in Terminal" }).click();
    await pane.getByText(`psql -h 127.0.0.1 -p ${before.port} -U root postgres`).waitFor();
    await shot(page, "live-services-postgres");
    await pane.getByRole("button", { name: "Turn off" }).click();
    await shows("Turn on", 60_000);
    assert.equal((await pg()).state, "stopped");
    assert.deepEqual(errors, []);
    await context.close();
  });
});
