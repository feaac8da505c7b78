// The Sites list against a real wyveld: its linked and parked sites as /v1/state gives them. Runs
// when WYVEL_LIVE_SOCKET names the daemon's socket (the ui_live ctest starts one).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { call } from "../scripts/fixtures.mjs";
import { openWindow, shot, withBrowser } from "./support.mjs";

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
    await page.locator(".dk-site-row-main", { hasText: state.sites[0].domain }).click();
    await page.getByText("Requests in the last hour").waitFor();
    await shot(page, "live-site-overview");
    assert.deepEqual(errors, []);
    await context.close();
  });
});
