// The Runtimes screen's Xdebug and single runtimes, and a site's Settings and Processes pages,
// drawn with the daemon's fixtures.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { STATE, calls, emit, eventually, openWindow, shot, withBrowser } from "./support.mjs";

const env = withBrowser({ before, after });
const apiCalls = async (page, method, pattern) => (await calls(page, "api")).filter((c) => c.args.method === method && pattern.test(c.args.path));
const shop = STATE.sites.find((s) => s.id === "shop");
const withShop = (more, state = {}) => ({ ...STATE, ...state, sites: STATE.sites.map((s) => (s.id === "shop" ? { ...s, ...more } : s)) });
const pick = async (page, picker, option) => {
  await page.getByRole("combobox", { name: picker }).click();
  await page.getByRole("option", { name: option }).click();
};

describe("Runtimes", () => {
  it("an update check that couldn't run because downloads are off is a note, a real failure is an error", async () => {
    for (const [error, red] of [["Node 22: downloads are off on this machine (WYVEL_OFFLINE is set)", false], ["Node 22: the server answered 503", true]]) {
      const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/runtimes", answers: { "GET /v1/runtimes/updates": { checkedAtMs: 1, updates: [], errors: [error] } } });
      const note = page.locator(".dk-note", { hasText: `Couldn't check ${error}.` });
      await note.waitFor();
      assert.equal(await note.evaluate((n) => n.classList.contains("dk-error")), red, error);
      await context.close();
    }
  });

  it("a preview's Xdebug waits, a single runtime shows its release, and the debug steps read for this computer", async () => {
    const runtimes = [
      { name: "PHP", version: "8.5", installed: true, isDefault: false, preview: true, xdebug: false },
      { name: "PHP", version: "8.4", exact: "8.4.11", installed: true, isDefault: true, xdebug: false },
      { name: "Bun", version: "1", exact: "1.2.19", installed: true, isDefault: false },
    ];
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/runtimes", answers: { "GET /v1/state": { ...STATE, runtimes } } });
    const preview = page.locator('[data-runtime="PHP 8.5"]');
    await preview.getByText("Not available for previews yet").waitFor();
    const xdebug = preview.getByRole("switch", { name: "Xdebug for PHP 8.5" });
    assert.equal(await xdebug.isDisabled(), true);
    assert.equal(await xdebug.getAttribute("aria-checked"), "false");
    assert.equal(await preview.getByRole("button", { name: "Make default" }).count(), 0, "a preview is never the default");
    const bun = page.locator('[data-runtime="Bun 1"]');
    await bun.getByText("1.2.19", { exact: true }).waitFor();
    assert.equal(await bun.getByRole("button", { name: "Make default" }).count(), 0, "a single runtime has no default to pick");
    await page.getByText("The PHP lines installed from this computer's packages, with Quenlo's settings").waitFor();
    await page.getByRole("heading", { name: "Start a debug session" }).waitFor();
    await page.getByText("XDEBUG_SESSION=1 php artisan …", { exact: true }).waitFor();
    // A port outside 1024-65535 shows Save but sends nothing.
    const port = page.getByRole("textbox", { name: "Xdebug port" });
    await port.fill("80");
    const save = page.getByRole("region", { name: "Xdebug" }).getByRole("button", { name: "Save" });
    await save.waitFor();
    assert.equal(await save.isDisabled(), true);
    await port.fill("9010");
    await save.click();
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/xdebug\/settings$/)).length === 1);
    assert.deepEqual((await apiCalls(page, "POST", /^\/v1\/xdebug\/settings$/))[0].args.body, { modes: STATE.xdebug.modes, port: 9010, cli: STATE.xdebug.cli });
    await page.getByRole("heading", { name: "Start a debug session" }).scrollIntoViewIfNeeded();
    await shot(page, "runtimes-xdebug");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("Site settings", () => {
  it("lists a version the project or the system picks before the listed ones", async () => {
    const runtimes = [{ name: "PHP", version: "8.4", installed: true, isDefault: true }, { name: "PHP", version: "8.3", installed: false, isDefault: false },
      { name: "PHP", version: "7.4", installed: false, isDefault: false, unavailable: "Not built for this computer" }];
    for (const [version, first] of [["project", "From project"], ["system", "From system"], ["8.2", "8.2"], ["8.4", "8.4"]]) {
      const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/settings",
        answers: { "GET /v1/state": withShop({ runtime: { name: "PHP", version } }, { runtimes }) } });
      await page.getByRole("combobox", { name: "PHP version for shop.test" }).click();
      const options = page.getByRole("option");
      await options.first().waitFor();
      assert.ok((await options.first().textContent()).startsWith(first), `${version}: ${await options.first().textContent()}`);
      assert.equal(await options.count(), ["8.2", "project", "system"].includes(version) ? 4 : 3, version);
      assert.equal(await page.getByRole("option", { name: /7\.4/ }).getAttribute("aria-disabled"), "true");
      if (version === "project") await shot(page, "site-settings-runtime");
      await context.close();
    }
  });

  it("Octane servers by name, and Start or Stop by the site's state", async () => {
    const cases = [["stopped", "Start"], ["running", "Stop"], ["starting", "Stop"], ["failed", null]];
    for (const [state, want] of cases) {
      const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/settings",
        answers: { "GET /v1/state": withShop({ state, error: state === "failed" ? "php-cgi exited with status 255" : undefined, octaneServers: ["frankenphp", "swoole"] }) } });
      const serving = page.getByRole("region", { name: "Serving" });
      await serving.getByRole("combobox", { name: "Server for shop.test" }).waitFor();
      const start = await serving.getByRole("button", { name: "Start", exact: true }).count();
      const stop = await serving.getByRole("button", { name: "Stop", exact: true }).count();
      assert.deepEqual([start, stop], want === "Start" ? [1, 0] : want === "Stop" ? [0, 1] : [0, 0], state);
      if (state === "failed") {
        await page.getByRole("alert").getByRole("button", { name: "Restart" }).waitFor();
        await pick(page, "Server for shop.test", "Octane with Swoole");
        await eventually(async () => (await apiCalls(page, "POST", /\/octane$/)).length === 1);
        assert.deepEqual((await apiCalls(page, "POST", /\/octane$/))[0].args.body, { server: "swoole" });
        await shot(page, "site-settings-failed");
      }
      await context.close();
    }
  });

  it("a secret .env value stays hidden beside the site's own", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/settings",
      answers: { "GET /v1/state": withShop({ env: { APP_KEY: "base64:own" } }), "GET /v1/sites/shop/dotenv": [{ key: "APP_KEY", same: false }] } });
    const section = page.locator("section", { has: page.getByRole("heading", { name: "Environment" }) });
    await section.getByText(".env: hidden", { exact: true }).waitFor();
    await section.getByText("Different from .env").waitFor();
    await section.getByRole("button", { name: "Add variable" }).click();
    await section.getByRole("textbox", { name: "Name" }).fill("APP_KEY");
    await section.getByText("APP_KEY is also in .env (value hidden). The site's value wins over .env.").waitFor();
    await section.getByRole("button", { name: "Change variable" }).waitFor();
    await context.close();
  });

  it("a rename reopens the page under the new name with Change focused, once", async () => {
    const renamed = { ...shop, id: "store", name: "store", domain: "store.test", aliases: ["store.test"] };
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/settings",
      answers: { "POST /v1/sites/shop/rename": { name: "store" } } });
    await page.getByRole("button", { name: "Change", exact: true }).click();
    const field = page.getByRole("textbox", { name: "New address for shop.test" });
    await page.getByText(`The folder stays ${shop.displayPath}. APP_URL in .env follows.`).waitFor();
    await page.evaluate((st) => (window.__test.record.answers["GET /v1/state"] = st), { ...STATE, sites: STATE.sites.map((s) => (s.id === "shop" ? renamed : s)) });
    await field.fill("store");
    await field.press("Enter");
    await page.waitForFunction(() => location.hash === "#/site/store/settings");
    await eventually(() => page.evaluate(() => document.activeElement?.textContent === "Change"));
    await page.goto(`${new URL(page.url()).origin}/#/sites`);
    await page.goBack();
    await page.getByRole("button", { name: "Change", exact: true }).waitFor();
    assert.equal(await page.evaluate(() => location.hash), "#/site/store/settings");
    assert.notEqual(await page.evaluate(() => document.activeElement?.textContent), "Change", "coming back doesn't move the focus again");
    await context.close();
  });
});

describe("a site's Processes", () => {
  const processes = [
    { id: "queue", name: "queue", command: "php artisan queue:work", state: "running", keepRunning: true, startOnVisit: false, once: false, logSource: "proc:shop:queue" },
    { id: "vite", name: "vite", command: "npm run dev", state: "stopped", keepRunning: false, startOnVisit: true, once: false, logSource: "proc:shop:vite" },
    { id: "horizon", name: "horizon", command: "php artisan horizon", state: "stopped", keepRunning: true, once: false, from: "wyvel.toml", logSource: "proc:shop:horizon" },
    { id: "seed", name: "seed", command: "php artisan db:seed", state: "stopped", once: true, keepRunning: false, logSource: "proc:shop:seed",
      lastRun: { outcome: "failed", endedMs: Date.now() - 2_000, tookMs: 60_000 * 3, message: "Seeding\nKilled\n" } },
    { id: "build", name: "build", command: "npm run build", state: "running", once: true, keepRunning: false, startedMs: Date.now() - 5_000, logSource: "proc:shop:build" },
  ];
  const state = withShop({ processes, runtime: { name: "PHP", version: "8.4" }, node: "22" });
  // The runs' times count from when these cases start, not from when the file loaded.
  before(() => {
    processes.find((p) => p.id === "seed").lastRun.endedMs = Date.now() - 2_000;
    processes.find((p) => p.id === "build").startedMs = Date.now() - 5_000;
  });

  it("says where commands run, what the runs did, and changes when a kept process starts", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/processes", answers: { "GET /v1/state": state } });
    await page.getByText(`Run in ${shop.displayPath} with PHP 8.4 and Node 22 first on the PATH.`).waitFor();
    await page.locator('[data-process="seed"]').getByText("Failed just now: it was killed").waitFor();
    await page.locator('[data-process="build"]').getByText(/^Running for \d+\.\d s$/).waitFor();
    const starts = [["queue", "With Quenlo"], ["vite", "On first visit"], ["horizon", "With Quenlo"]];
    for (const [id, label] of starts) assert.equal((await page.getByRole("combobox", { name: `When ${id} starts` }).textContent()).trim(), label, id);
    assert.equal(await page.getByRole("combobox", { name: "When horizon starts" }).isDisabled(), true, "a project file's process changes in its file");
    assert.equal(await page.getByRole("button", { name: "Remove horizon" }).count(), 0);
    await shot(page, "site-processes-runs");
    await pick(page, "When queue starts", "When you start it");
    await pick(page, "When vite starts", "When you start it");
    await pick(page, "When queue starts", "On first visit");
    await eventually(async () => (await apiCalls(page, "POST", /\/(keep|visit)$/)).length === 3);
    const sent = (await apiCalls(page, "POST", /\/(keep|visit)$/)).map((c) => [c.args.path, c.args.body]);
    assert.deepEqual(sent, [["/v1/sites/shop/processes/queue/keep", { enabled: false }], ["/v1/sites/shop/processes/vite/visit", { enabled: false }],
      ["/v1/sites/shop/processes/queue/visit", { enabled: true }]]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a run-once command seen running says once that it is done, with its output a click away", async () => {
    const build = processes.find((p) => p.id === "build");
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/processes", answers: { "GET /v1/state": state } });
    await page.locator('[data-process="build"]').getByText(/^Running for/).waitFor();
    const done = { ...build, state: "stopped", startedMs: undefined, lastRun: { outcome: "done", endedMs: Date.now(), tookMs: 1800 } };
    await page.evaluate((st) => (window.__test.record.answers["GET /v1/state"] = st), withShop({ processes: processes.map((p) => (p.id === "build" ? done : p)), runtime: { name: "PHP", version: "8.4" } }));
    await emit(page, "wyvel-event", { type: "state" });
    const notice = page.getByText("build is done (1.8 s).");
    await notice.waitFor();
    await page.locator('[data-process="build"]').getByText("Done just now, took 1.8 s").waitFor();
    await emit(page, "wyvel-event", { type: "state" });
    await page.locator(".dk-toast", { hasText: "build is done" }).getByRole("button", { name: "Output" }).click();
    await page.waitForFunction(() => location.hash === "#/site/shop/terminals?proc=build");
    assert.ok((await page.getByText("build is done (1.8 s).").count()) <= 1, "said once");
    await context.close();
  });

  it("without runtimes on the PATH it says only where they run", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/processes",
      answers: { "GET /v1/state": withShop({ processes: [], runtime: { name: "PHP", version: "system" }, node: undefined }) } });
    await page.getByText(`Run in ${shop.displayPath}.`, { exact: true }).waitFor();
    await context.close();
  });
});

describe("a site's pages", () => {
  // The site's frame draws the page's title; a screen shown inside it must not draw its own too.
  // The chat list's own "Chat" heading is the second one on Chat.
  const pages = [
    ["overview", "Overview", 1], ["processes", "Processes", 1], ["terminals", "Terminals", 1], ["scratchpads", "Scratchpads", 1],
    ["tasks", "Tasks", 1, "New task"], ["changes", "Changes", 1], ["workspaces", "Branch workspaces", 1], ["requests", "Requests", 1],
    ["calls", "Calls", 1], ["monitor", "Monitor", 1], ["chat", "Chat", 2, "New chat"], ["dumps", "Dumps", 1], ["mail", "Mail", 1],
    ["logs", "Logs", 1], ["settings", "Site settings", 1],
  ];
  const workspaces = { site: "shop", repo: true, base: "main", modes: ["shared"], trusted: true, hooks: false, workspaces: [] };

  it("each shows its title once, with the embedded screen's own actions kept", async () => {
    for (const [name, title, count, action] of pages) {
      const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: `#/site/shop/${name}`,
        answers: { "GET /v1/sites/shop/workspaces": workspaces } });
      // Drawn once the lazily loaded page stands where its loading mark was.
      await page.waitForFunction((n) => {
        const body = document.querySelector(`[data-screen="site-${n}"] > .dk-screen-body`);
        return body?.firstElementChild && !body.firstElementChild.matches(".dk-waiting");
      }, name);
      if (action) await page.getByRole("button", { name: action, exact: true }).first().waitFor();
      assert.equal(await page.getByRole("heading", { name: title, exact: true }).count(), count, name);
      assert.equal(await page.getByRole("heading", { level: 1 }).count(), 1, `${name}: one page title`);
      assert.deepEqual(errors, [], name);
      await context.close();
    }
  });
});
