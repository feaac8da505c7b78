import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { calls, eventually, openWindow, STATE, withBrowser } from "./support.mjs";

const env = withBrowser({ before, after });

const screen = (page) => page.locator("[data-screen]").first();

describe("routing", () => {
  for (const [hash, name, text] of [
    ["#/site/shop/bogus", "site-overview", "shop.test"],
    ["#/site/%E0%A4", "sites", "Sites"],
    ["#/site/", "sites", "Sites"],
    ["#/nonsense", "home", "Home"],
    ["#/design", "home", "Home"],
    ["", "home", "Home"],
  ]) {
    it(`${hash || "no hash"} shows ${name}`, async () => {
      const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash });
      await screen(page).waitFor();
      assert.equal(await screen(page).getAttribute("data-screen"), name);
      assert.match(await screen(page).innerText(), new RegExp(text.replace(".", "\\.")));
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  it("another log source keeps the same Logs screen; another screen draws anew", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/logs?source=php:8.4" });
    const logs = page.locator('[data-screen="logs"]');
    await logs.waitFor();
    const first = await logs.getAttribute("data-instance");
    await logs.getByText("PHP 8.4", { exact: true }).waitFor();
    await page.evaluate(() => (location.hash = "#/logs?source=proc:shop:queue"));
    await logs.getByText("queue for shop.test", { exact: true }).waitFor();
    assert.equal(await logs.getAttribute("data-instance"), first);
    await page.evaluate(() => (location.hash = "#/mail"));
    await page.locator('[data-screen="mail"]').waitFor();
    await page.evaluate(() => (location.hash = "#/logs?source=php:8.4"));
    await logs.waitFor();
    assert.notEqual(await logs.getAttribute("data-instance"), first);
    await context.close();
  });

  it("Mod+3 opens a site's Terminals, Mod+T a new terminal, Mod+K Go to", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/overview" });
    await page.locator('[data-screen="site-overview"]').waitFor();
    await page.keyboard.press("Control+3");
    await page.locator('[data-screen="site-terminals"]').waitFor();
    await page.keyboard.press("Control+t");
    // The Terminals page takes new=1 as "open one now".
    await eventually(async () => (await calls(page, "api")).some((c) => c.args.method === "POST" && c.args.path === "/v1/sites/shop/terminals"));
    await page.keyboard.press("Control+k");
    await page.getByRole("dialog", { name: "Go to" }).waitFor();
    await page.keyboard.type("blog");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => location.hash === "#/site/blog/overview");
    await context.close();
  });
});

describe("first run and appearance", () => {
  const fresh = { ...STATE, setupNeeded: true, sites: [], parkedPaths: [] };
  it("with set-up needed and nothing added, Home and Sites go to the first-run screen, Settings does not", async () => {
    for (const [hash, name] of [["", "onboarding"], ["#/sites", "onboarding"], ["#/settings", "settings"]]) {
      const { page, context } = await openWindow(env.browser, env.server.url, { hash, answers: { "GET /v1/state": fresh } });
      await eventually(() => page.evaluate(() => window.__test.record.calls.some((c) => c.args?.path === "/v1/state")));
      await page.locator(`[data-screen="${name}"]`).waitFor();
      await context.close();
    }
    const { page, context } = await openWindow(env.browser, env.server.url, { answers: { "GET /v1/state": fresh }, storage: { "wyvel.onboarded": "1" } });
    await page.locator('[data-screen="home"]').waitFor();
    await context.close();
  });

  it("a stored dark appearance paints dark before the daemon answers, then follows the daemon's preference", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { down: true, storage: { "wyvel.appearance": "dark" } });
    await page.locator(".dk-shell").waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgb(17, 22, 30)");
    await page.evaluate((state) => {
      window.__test.record.answers["GET /v1/state"] = { ...state, preferences: { ...state.preferences, appearance: "light" } };
      window.__test.record.down = false;
    }, STATE);
    await page.waitForFunction(() => document.documentElement.dataset.theme === "light");
    assert.equal(await page.evaluate(() => localStorage.getItem("wyvel.appearance")), "light");
    assert.ok((await calls(page, "set_appearance")).some((c) => c.args.appearance === "light"));
    await context.close();
  });
});
