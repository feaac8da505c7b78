// The Sites list against a real wyveld: its linked and parked sites as /v1/state gives them, a
// folder trusted through the dialog, and with a database server Create database and Back up. Runs
// when WYVEL_LIVE_SOCKET names the daemon's socket (the UiLive ctests start one).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { call } from "../scripts/fixtures.mjs";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { eventually, openWindow, shot, withBrowser } from "./support.mjs";

const socket = process.env.WYVEL_LIVE_SOCKET;

describe("against a real daemon", { skip: socket ? false : "WYVEL_LIVE_SOCKET is not set" }, () => {
  const env = withBrowser({ before, after });
  it("the Sites list shows the daemon's sites, and a site's Overview its numbers", async () => {
    const state = await call(socket, "GET", "/v1/state");
    assert.ok(state.sites.length > 0, "the daemon has no sites to show");
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/sites", live: socket, storage: { "wyvel.onboarded": "1" } });
    for (const s of state.sites) await page.locator(".dk-site-row", { hasText: s.domain }).waitFor();
    assert.equal(await page.locator(".dk-site-row").count(), state.sites.length);
    await shot(page, "live-sites");
    // A move from the keyboard, then one by dragging, is what the daemon keeps.
    const order = () => page.locator(".dk-site-row").evaluateAll((rows) => rows.map((r) => r.dataset.site).join());
    const kept = async () => (await call(socket, "GET", "/v1/state")).preferences.siteOrder.join();
    const [first, second] = (await order()).split(",");
    await page.locator(`[data-grip="${first}"]`).focus();
    await page.keyboard.press("Alt+ArrowDown");
    await eventually(async () => (await kept()) === `${second},${first}`);
    await eventually(async () => (await order()).startsWith(`${second},${first}`));
    await page.locator(`.dk-site-row[data-site="${first}"]`).hover();
    const grip = await page.locator(`[data-grip="${first}"]`).boundingBox();
    const above = await page.locator(`.dk-site-row[data-site="${second}"]`).boundingBox();
    await page.mouse.move(grip.x + grip.width / 2, grip.y + grip.height / 2);
    await page.mouse.down();
    await page.mouse.move(grip.x + grip.width / 2, above.y + 4, { steps: 12 });
    await page.mouse.up();
    await eventually(async () => (await kept()) === `${first},${second}`);
    await eventually(async () => (await order()).startsWith(`${first},${second}`));
    await page.locator(".dk-site-row-main", { hasText: state.sites[0].domain }).click();
    await page.getByText("Requests in the last hour").waitFor();
    await shot(page, "live-site-overview");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a process added on Processes is the user's own: its start changes and it is removed", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/processes", live: socket, storage: { "wyvel.onboarded": "1" } });
    const kept = async () => (await call(socket, "GET", "/v1/state")).sites.find((s) => s.id === "shop").processes.find((p) => p.id === "ticker");
    await page.getByRole("button", { name: "Add process" }).click();
    await page.getByPlaceholder("Queue worker").fill("ticker");
    await page.getByPlaceholder("php artisan queue:work").fill("sh -c 'while true; do echo tick; sleep 1; done'");
    await page.getByRole("button", { name: "Add and start" }).click();
    const row = page.locator('li[data-process="ticker"]');
    await row.locator(".dk-proc-status", { hasText: "Running" }).waitFor();
    // The daemon names its own settings as where the process comes from; that is no project file.
    assert.ok((await kept()).from, "the daemon no longer says where the process comes from");
    assert.equal(await row.getByText(/^From /).count(), 0);
    const starts = row.getByRole("combobox", { name: "When ticker starts" });
    assert.equal(await starts.isEnabled(), true);
    await starts.click();
    await page.getByRole("option", { name: "On first visit" }).click();
    await eventually(async () => (await kept()).startOnVisit === true);
    await shot(page, "live-processes");
    // As narrow as a docked panel, the row wraps and keeps every control inside it.
    await page.setViewportSize({ width: 720, height: 800 });
    const inside = async () => {
      const r = await row.boundingBox();
      const boxes = await row.getByRole("button").evaluateAll((bs) => bs.map((b) => b.getBoundingClientRect().right));
      return boxes.every((right) => right <= r.x + r.width);
    };
    await eventually(inside);
    await shot(page, "live-processes-narrow");
    await row.getByRole("button", { name: "Remove ticker" }).click();
    await eventually(async () => (await kept()) === undefined);
    await row.waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a site's pages docked in a panel lay out in one column inside it", async () => {
    await call(socket, "POST", "/v1/sites/shop/calls", { name: "Home page", request: { method: "GET", url: "{{site.url}}/" } });
    for (const [pageName, columns] of [["overview", ".dk-overview-columns"], ["calls", ".dk-calls-split"], ["chat", ".dk-chat"]]) {
      const layout = { version: 1, shared: { left: { size: 320, panels: [] }, right: { size: 400, panels: [{ id: "p1", path: `/site/shop/${pageName}`, weight: 1 }] }, bottom: { size: 240, panels: [] } }, sites: {}, active: null, openSite: null, floating: [] };
      const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/sites", live: socket, layout, storage: { "wyvel.onboarded": "1" } });
      const panel = page.locator(".dk-panel-view");
      const grid = panel.locator(columns);
      await grid.waitFor();
      await eventually(async () => (await grid.evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(" ").length)) === 1);
      assert.equal(await panel.evaluate((el) => el.scrollWidth <= el.clientWidth + 1), true, `${pageName} runs wider than its panel`);
      await shot(page, `live-panel-${pageName}`);
      assert.deepEqual(errors, []);
      await context.close();
    }
  });

  it("the PHP picker keeps the daemon's reasons for versions this computer lacks inside the window", async () => {
    const runtimes = (await call(socket, "GET", "/v1/state")).runtimes.filter((r) => r.name === "PHP");
    const reasons = runtimes.filter((r) => r.unavailable).map((r) => r.unavailable);
    assert.ok(reasons.length > 0, "every PHP line runs here, so no reason to show");
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/settings", live: socket, width: 900, storage: { "wyvel.onboarded": "1" } });
    await page.getByRole("combobox", { name: "PHP version for shop.test" }).click();
    const list = page.getByRole("listbox", { name: "PHP version for shop.test" });
    await list.waitFor();
    const box = await list.boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= 900, `the list spans ${box.x} to ${box.x + box.width} in a 900 px window`);
    const rows = await list.getByRole("option").evaluateAll((os) => os.map((o) => ({ height: o.getBoundingClientRect().height, title: o.querySelector(".dk-combo-hint")?.title ?? "" })));
    assert.equal(rows.length, runtimes.length);
    assert.ok(rows.every((r) => r.height <= 32), "a row wraps");
    assert.deepEqual(rows.filter((r) => r.title).map((r) => r.title), reasons);
    await shot(page, "live-php-picker");
    await page.keyboard.press("Escape");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a folder whose wyvel.toml sets variables is trusted through the dialog, on what it showed", async () => {
    const state = await call(socket, "GET", "/v1/state");
    const site = state.sites.find((s) => s.project);
    assert.ok(site, "no site has a project file");
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: `#/site/${site.id}/overview`, live: socket, storage: { "wyvel.onboarded": "1" } });
    const needs = page.locator("section", { has: page.getByRole("heading", { name: /^Needs a look/ }) });
    await needs.getByText("Trust this folder to use them.", { exact: false }).waitFor();
    await needs.getByRole("button", { name: "Review" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("DOCS_MODE=draft").waitFor();
    await shot(page, "live-trust");
    await dialog.getByRole("button", { name: "Trust and apply" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByText("Applied wyvel.toml").waitFor();
    assert.equal((await call(socket, "GET", `/v1/sites/${site.id}/project`)).trust, "trusted");
    await page.evaluate((id) => (location.hash = `#/site/${id}/settings`), site.id);
    const section = page.locator("section", { has: page.getByRole("heading", { name: "Project file" }) });
    await section.getByText("Trusted", { exact: true }).waitFor();
    // The variable is the file's now: the Environment section names it and offers no removal.
    const envSection = page.locator("section", { has: page.getByRole("heading", { name: "Environment" }) });
    await envSection.getByText("From wyvel.toml").waitFor();
    assert.equal(await envSection.getByRole("button", { name: "Remove DOCS_MODE" }).count(), 0);
    await shot(page, "live-project-trusted");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

// Needs a database server the daemon can start: the ui_live_databases ctest sets WYVEL_LIVE_DATABASES.
describe("a database against a real daemon", { skip: socket && process.env.WYVEL_LIVE_DATABASES ? false : "WYVEL_LIVE_DATABASES is not set" }, () => {
  const env = withBrowser({ before, after });
  it("Create database starts the service, makes the database, writes .env; Back up backs it up", async () => {
    const state = await call(socket, "GET", "/v1/state");
    const site = state.sites.find((s) => existsSync(join(s.path, ".env")));
    assert.ok(site, "no site has a .env");
    const name = `orders_${Date.now()}`;
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: `#/site/${site.id}/overview`, live: socket, storage: { "wyvel.onboarded": "1" } });
    await page.locator("section", { has: page.getByRole("heading", { name: /^Uses/ }) }).getByRole("button", { name: "Create database" }).click();
    const dialog = page.getByRole("dialog", { name: "Create database" });
    if (state.services.find((s) => s.id === "mariadb")?.state === "stopped") await dialog.getByText("MariaDB 10.11 is off. Quenlo starts it first.").waitFor();
    await dialog.getByRole("textbox", { name: "Name" }).fill(name);
    await dialog.getByRole("button", { name: "Create database" }).click();
    await dialog.getByText(`Created ${name} on MariaDB 10.11`).waitFor({ timeout: 120_000 });
    await dialog.getByRole("button", { name: "Add to .env" }).click();
    await dialog.getByRole("button", { name: "Added to .env" }).waitFor();
    assert.match(readFileSync(join(site.path, ".env"), "utf8"), new RegExp(`/${name}$`, "m"));
    await shot(page, "live-create-database");
    await dialog.getByRole("button", { name: "Done" }).click();
    await page.locator("section", { has: page.getByRole("heading", { name: /^Uses/ }) }).getByRole("button", { name: "Create database" }).click();
    await dialog.getByRole("textbox", { name: "Name" }).fill(name);
    await dialog.getByRole("button", { name: "Create database" }).click();
    await dialog.getByText(`${name} already exists on MariaDB 10.11`).waitFor({ timeout: 60_000 });
    await dialog.getByRole("button", { name: "Done" }).click();

    await page.evaluate(() => (location.hash = "#/services?id=mariadb"));
    await page.locator(".dk-service-pane").getByRole("button", { name: "Back up" }).click();
    await page.getByText("Backing up MariaDB. It's in Backups when it's done.").waitFor();
    await eventually(async () => {
      const view = await call(socket, "GET", "/v1/backups");
      return view.services.find((s) => s.id === "mariadb")?.databases.find((d) => d.name === name)?.backups.some((b) => b.reason === "manual");
    }, 120_000);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
