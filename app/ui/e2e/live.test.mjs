// The Sites list against a real wyveld: its linked and parked sites as /v1/state gives them, and a
// folder trusted through the dialog. Runs when WYVEL_LIVE_SOCKET names the daemon's socket (the
// ui_live ctest starts one).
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
