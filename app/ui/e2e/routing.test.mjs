import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { openWindow, withBrowser } from "./support.mjs";

const env = withBrowser({ before, after });

const screen = (page) => page.locator("[data-screen]").first();

describe("routing", () => {
  for (const [hash, name, text] of [
    ["#/site/shop/bogus", "site-overview", "shop.test"],
    ["#/site/%E0%A4", "sites", "Sites"],
    ["#/site/", "sites", "Sites"],
    ["#/nonsense", "home", "Home"],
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
    assert.match(await logs.innerText(), /php:8\.4/);
    await page.evaluate(() => (location.hash = "#/logs?source=proc:shop:queue"));
    await page.getByText("proc:shop:queue").waitFor();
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
    await page.waitForFunction(() => location.hash === "#/site/shop/terminals?new=1");
    await page.keyboard.press("Control+k");
    await page.getByRole("dialog", { name: "Go to" }).waitFor();
    await page.keyboard.type("blog");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => location.hash === "#/site/blog/overview");
    await context.close();
  });
});
