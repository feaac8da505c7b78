// Every screen built before the monitor's, checked with axe-core; then the Sites list's menus and
// the New Laravel site dialog used with the keyboard alone.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { calls, eventually, fixture, openWindow, shot, withBrowser } from "./support.mjs";
import { noSeriousViolations } from "./axe.mjs";

const env = withBrowser({ before, after });
const ANSWERS = { "GET /v1/services": fixture("service-catalog"), "GET /v1/runtimes/updates": fixture("runtime-updates"), "GET /v1/sites/shop/tasks": fixture("site-tasks"), "GET /v1/setup/ports": fixture("setup-ports"), "GET /v1/import/found": fixture("import-found") };
const SCREENS = [
  ["Sites", "#/sites", ".dk-site-row"],
  ["Services", "#/services", "[data-screen=services]"],
  ["Runtimes", "#/runtimes", "[data-screen=runtimes]"],
  ["Settings", "#/settings", "[data-screen=settings]"],
  ["a site's Overview", "#/site/shop/overview", "[data-screen=site-overview] .dk-tiles"],
  ["a site's Processes", "#/site/shop/processes", "[data-screen=site-processes]"],
  ["a site's Settings", "#/site/shop/settings", "[data-screen=site-settings] section"],
  ["first run", "#/onboarding", ".dk-window-onboarding h1, .dk-window-onboarding h2"],
];

describe("axe-core on the earlier screens", () => {
  for (const [name, hash, ready] of SCREENS) {
    it(`${name} has no serious or critical violation`, async () => {
      const { page, context } = await openWindow(env.browser, env.server.url, { hash, answers: ANSWERS, storage: { "wyvel.onboarded": "1" } });
      await page.locator(ready).first().waitFor();
      await noSeriousViolations(page, name);
      await context.close();
    });
  }
});

describe("landmarks", () => {
  it("the brand and the status strip are inside the window's banner", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/sites", storage: { "wyvel.onboarded": "1" } });
    await page.locator(".dk-site-row").first().waitFor();
    await page.evaluate(readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8"));
    const outside = await page.evaluate(async () => (await window.axe.run(document, { runOnly: ["region"] })).violations
      .flatMap((v) => v.nodes.map((n) => n.target.join(" "))));
    assert.deepEqual(outside, []);
    assert.equal(await page.getByRole("banner").locator(".dk-brand, .dk-core").count(), 2);
    await noSeriousViolations(page, "Sites");
    await context.close();
  });
});

describe("the keyboard alone", () => {
  it("Enter on a site row leaves the focus on the opened screen's heading", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/sites", storage: { "wyvel.onboarded": "1" } });
    await page.locator(".dk-site-row-main").first().focus();
    await page.keyboard.press("Enter");
    await page.locator("[data-screen=site-overview]").waitFor();
    await eventually(() => page.evaluate(() => document.activeElement?.matches("[data-screen=site-overview] h1")));
    await context.close();
  });

  it("opens a site's menu and the filter menus of the Sites list, and leaves them with Escape", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/sites", storage: { "wyvel.onboarded": "1" } });
    // Enter on the button opens the menu; the arrow keys move the focus onto its items.
    const open = async (button, name) => {
      await button.focus();
      await page.keyboard.press("Enter");
      const menu = page.getByRole("menu", { name });
      await menu.waitFor();
      await page.keyboard.press("ArrowDown");
      assert.equal(await menu.evaluate((m) => m.contains(document.activeElement) && document.activeElement.getAttribute("role")?.startsWith("menuitem")), true);
      return menu;
    };
    const more = page.getByRole("button", { name: "More for shop.test" });
    const menu = await open(more, "More for shop.test");
    await noSeriousViolations(page, "a site's menu");
    await shot(page, "keyboard-site-menu");
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    assert.equal(await more.evaluate((b) => b === document.activeElement), true, "focus goes back to the menu's button");

    const filter = await open(page.getByRole("button", { name: "Filter by Status" }), "Filter by Status");
    await page.keyboard.press("Enter");
    await page.getByRole("menuitemcheckbox", { checked: true }).first().waitFor();
    await page.keyboard.press("Escape");
    await filter.waitFor({ state: "detached" });
    await context.close();
  });

  it("fills the New Laravel site dialog and sends it", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/sites", storage: { "wyvel.onboarded": "1" } });
    await page.getByRole("button", { name: "Add site" }).focus();
    await page.keyboard.press("Enter");
    await page.getByRole("menu").waitFor();
    for (let i = 0; i < 8; i++) {
      if (await page.evaluate(() => document.activeElement?.getAttribute("role") === "menuitem" && /New Laravel site/.test(document.activeElement.textContent))) break;
      await page.keyboard.press("ArrowDown");
    }
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("dialog", { name: "New Laravel site" });
    await dialog.waitFor();
    assert.equal(await dialog.evaluate((d) => d.contains(document.activeElement)), true, "focus moves into the dialog");
    await page.keyboard.type("Key Shop");
    await noSeriousViolations(page, "New Laravel site");
    await shot(page, "keyboard-new-site");
    // Tab stays inside the dialog until it reaches Create site.
    for (let i = 0; i < 40; i++) {
      if (await page.evaluate(() => document.activeElement?.textContent === "Create site")) break;
      await page.keyboard.press("Tab");
      assert.equal(await dialog.evaluate((d) => d.contains(document.activeElement)), true, "Tab leaves the dialog");
    }
    await page.keyboard.press("Enter");
    const sent = await eventually(async () => (await calls(page, "api")).find((c) => c.args.path === "/v1/sites/new"));
    assert.equal(sent.args.body.name, "key-shop");
    await context.close();
  });
});
