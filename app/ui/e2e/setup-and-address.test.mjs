// Against a real wyveld on ports of its own: every Open goes to the address the daemon gives for
// the site, port included, and Settings › Remove is offered after a partial set-up and undoes
// exactly the steps the daemon reads as applied. Runs when WYVEL_LIVE_SOCKET names the daemon's
// socket (the UiLiveSetup ctest starts one).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { call } from "../scripts/fixtures.mjs";
import { calls, eventually, openWindow, shot, withBrowser } from "./support.mjs";

const socket = process.env.WYVEL_LIVE_SOCKET;
const onboarded = { "wyvel.onboarded": "1" };

describe("the daemon's own record, in the browser", { skip: socket ? false : "WYVEL_LIVE_SOCKET is not set" }, () => {
  const env = withBrowser({ before, after });

  it("opens each site at the address the daemon serves it on", async () => {
    const state = await call(socket, "GET", "/v1/state");
    const site = state.sites[0];
    assert.ok(site, "the daemon has no site");
    assert.match(site.url, /:\d+$/, "the test daemon serves on ports of its own");
    const opened = async (page, n) => {
      await eventually(async () => (await calls(page, "platform_open_url")).length === n);
      return (await calls(page, "platform_open_url"))[n - 1].args.url;
    };
    const cases = [
      ["the Overview's Open", `#/site/${site.id}/overview`, "main", (page) => page.locator('[data-screen="site-overview"]').getByRole("button", { name: "Open", exact: true }).click()],
      ["the site Settings' Open", `#/site/${site.id}/settings`, "main", (page) => page.getByRole("button", { name: "Open", exact: true }).click()],
      ["Go to's action", `#/site/${site.id}/overview`, "main", async (page) => {
        await page.locator('[data-screen="site-overview"]').waitFor();
        await page.keyboard.press("Control+k");
        await page.getByRole("dialog", { name: "Go to" }).waitFor();
        await page.keyboard.type(`Open ${site.domain} in`);
        await page.getByRole("option", { name: new RegExp(`Open ${site.domain} in the browser`) }).click();
      }],
      ["the tray's Open", "#/tray", "tray", async (page) => {
        await page.getByRole("searchbox", { name: "Find a site" }).fill(site.domain);
        await page.getByRole("button", { name: `Open ${site.domain}` }).click();
      }],
    ];
    for (const [what, hash, label, open] of cases) {
      const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash, label, live: socket, storage: onboarded, ...(label === "tray" ? { width: 380, height: 720 } : {}) });
      await open(page);
      assert.equal(await opened(page, 1), site.url, what);
      assert.deepEqual(errors, [], what);
      await context.close();
    }
  });

  it("offers Remove after a partial set-up and undoes only what was applied", async () => {
    // The certificate trusted, no DNS rule and no port permission: what stock Debian 12 is left with.
    await call(socket, "POST", "/v1/setup/trust", { enabled: true });
    const { setup, setupNeeded } = await call(socket, "GET", "/v1/state");
    assert.deepEqual([setupNeeded, setup.caTrusted, setup.dnsRule, setup.portsAllowed], [true, true, false, false]);
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/settings", live: socket, storage: onboarded });
    const remove = page.locator("[data-settings=remove]");
    await remove.getByRole("button", { name: "Remove system changes…" }).click();
    assert.deepEqual(await remove.locator("li").allTextContents(), ["Removes the Quenlo certificate authority from your certificates"]);
    await shot(page, "live-settings-remove-partial");
    await remove.getByRole("button", { name: "Remove system changes", exact: true }).click();
    await eventually(async () => (await calls(page, "run_uninstall")).length === 1);
    assert.deepEqual((await calls(page, "run_uninstall"))[0].args, { steps: "ca" });
    assert.deepEqual(errors, []);
    await context.close();

    // Nothing applied: nothing is offered.
    await call(socket, "POST", "/v1/setup/trust", { enabled: false });
    const bare = await openWindow(env.browser, env.server.url, { hash: "#/settings", live: socket, storage: onboarded });
    await bare.page.locator("[data-settings=remove]").getByText("Nothing to remove: setup hasn't run on this computer.").waitFor();
    assert.equal(await bare.page.getByRole("button", { name: "Remove system changes…" }).count(), 0);
    await bare.context.close();
  });
});
