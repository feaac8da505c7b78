// Each screen and shell surface drawn with the daemon's fixtures, checked and kept as a screenshot.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { STATE, emit, openWindow, shot, withBrowser } from "./support.mjs";

const env = withBrowser({ before, after });

const NOTE = { id: "n1", atMs: Date.now() - 120_000, text: "queue stopped on shop.test", detail: "exit status 1", lamp: "fail", category: "processes", site: "shop", read: false, count: 2,
  actions: [{ kind: "logs", target: "proc:shop:queue", label: "Show logs" }] };
const RUNNING = [
  { id: "svc:mysql", group: "services", name: "MySQL 8.4", detail: "port 3306", memory: 412_000_000, state: "running", uptimeSecs: 4000, stopLabel: "Stop" },
  { id: "site:shop", group: "sites", name: "shop.test", detail: "PHP 8.2", memory: 38_000_000, state: "running", uptimeSecs: 300, stopLabel: "Stop" },
  { id: "proc:shop:queue", group: "processes", name: "queue", detail: "restarting", state: "restarting", uptimeSecs: 3, stopLabel: "Stop" },
];
const failedDns = { ...STATE, core: STATE.core.map((c) => (c.id === "dns" ? { ...c, state: "failed", problem: { port: 53, holder: { name: "dnsmasq", pid: 812 }, retryInSecs: 10 } } : c)), runningCount: 3 };

describe("screens", () => {
  it("Home, light and dark", async () => {
    for (const scheme of ["light", "dark"]) {
      const { page, context } = await openWindow(env.browser, env.server.url, { colorScheme: scheme });
      await page.locator(".dk-tile", { hasText: "Sites" }).waitFor();
      assert.match(await page.locator(".dk-power-rail").innerText(), /Proxy[\s\S]*DNS[\s\S]*Certificates/);
      await shot(page, `home-${scheme}`);
      await context.close();
    }
  });

  it("Sites and a site's page column", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/sites" });
    await page.locator(".dk-site-row", { hasText: "shop.test" }).waitFor();
    assert.equal(await page.locator(".dk-site-row").count(), STATE.sites.length);
    await shot(page, "sites");
    await page.locator(".dk-site-row", { hasText: "shop.test" }).click();
    const column = page.getByRole("navigation", { name: "Site pages" });
    await column.getByRole("link", { name: "Overview" }).waitFor();
    assert.equal(await column.getByRole("link", { name: "Overview" }).getAttribute("aria-current"), "page");
    await shot(page, "site-overview");
    await context.close();
  });

  it("Debug's page column, Go to and the site switcher", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/logs?source=php:8.2" });
    await page.getByRole("navigation", { name: "Debug" }).waitFor();
    await shot(page, "logs");
    await page.keyboard.press("Control+k");
    await page.getByRole("dialog", { name: "Go to" }).waitFor();
    await page.keyboard.type("shop");
    await page.getByRole("option", { name: /New terminal in shop\.test/ }).waitFor();
    await shot(page, "goto");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Control+o");
    await page.getByRole("dialog", { name: "Switch site" }).waitFor();
    await page.keyboard.type("sh");
    await page.getByText("1 of 2 sites").waitFor();
    await shot(page, "switcher");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => location.hash === "#/site/shop/overview");
    await context.close();
  });

  it("the bell, Running now and a failed core service", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { answers: { "GET /v1/state": failedDns, "GET /v1/notifications": { items: [NOTE], unread: 1 }, "GET /v1/running": RUNNING } });
    await page.getByRole("button", { name: "Notifications, 1 unread" }).click();
    await page.getByRole("dialog", { name: "Notifications" }).getByText("queue stopped on shop.test").waitFor();
    await shot(page, "bell");
    await page.getByRole("dialog", { name: "Notifications" }).getByRole("button", { name: "Show logs" }).click();
    await page.waitForFunction(() => location.hash === "#/site/shop/logs?source=proc%3Ashop%3Aqueue");
    await page.getByRole("button", { name: "3 running" }).click();
    await page.getByRole("dialog", { name: "Running now" }).getByText("MySQL 8.4").waitFor();
    await shot(page, "running-now");
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "Running now" }).waitFor({ state: "detached" });
    await page.locator(".dk-core-item.failed button").click();
    await page.getByText("In use by dnsmasq (PID 812), which isn't part of Quenlo.", { exact: false }).waitFor();
    await shot(page, "core-failed");
    await context.close();
  });

  it("toasts: an error, a notice with Undo, a live notification", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url);
    await page.locator(".dk-tile").first().waitFor();
    await emit(page, "wyvel-daemon-error", "Quenlo isn't running. Open the Quenlo app, or run `wyveld`.");
    await emit(page, "wyvel-event", { type: "notice", text: "Released 3 deliveries" }, "main");
    await emit(page, "wyvel-event", { type: "notification", ...NOTE, id: "n2" }, "main");
    await page.locator(".dk-toast").nth(2).waitFor();
    await shot(page, "toasts");
    await emit(page, "wyvel-event", { type: "notice", text: "A fourth one" }, "main");
    await page.getByText("A fourth one").waitFor();
    assert.equal(await page.locator(".dk-toast").count(), 3);
    await context.close();
  });
});

describe("a screen that fails to draw", () => {
  it("says so inside that screen while the rail keeps working, and Go back returns to where the user was", async () => {
    // An answer the screen can't read throws while it draws, as a fault of its own would.
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/sites", answers: { "GET /v1/backups": "unreadable" }, storage: { "wyvel.onboarded": "1" } });
    await page.locator(".dk-site-row").first().waitFor();
    await page.evaluate(() => (location.hash = "#/backups"));
    const fault = page.locator("main").getByRole("alert");
    await fault.getByRole("heading", { name: "This screen couldn't be shown" }).waitFor();
    await fault.getByText(/^Something in it failed: .+\. Go back and carry on, or try again\.$/).waitFor();
    await shot(page, "screen-fault");
    // The window around it still works: the rail goes to another screen.
    await page.getByRole("navigation", { name: /./ }).first().getByRole("button", { name: "Settings" }).click();
    await page.locator("[data-screen=settings]").waitFor();
    await page.evaluate(() => (location.hash = "#/backups"));
    await fault.getByRole("button", { name: "Go back" }).click();
    await page.locator("[data-screen=settings]").waitFor();
    await context.close();
  });
});
