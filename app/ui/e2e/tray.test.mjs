// The tray popover: the restart note beside the update during a call, the call's row with its
// invite and knocks, starting a call from the Rova pill, and its size told to the window.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { STATE, calls, eventually, openWindow, shot, withBrowser } from "./support.mjs";
import { noSeriousViolations } from "./axe.mjs";

const env = withBrowser({ before, after });
const INVITE = "https://calm-fox.trycloudflare.com/#0123456789abcdef0123456789abcdef";
const host = (more = {}) => ({ role: "host", state: "live", call: 7, you: 0, name: "Hana", invite: INVITE, people: [], waiting: [], helper: true, ...more });
const tray = (pair, more = {}) => openWindow(env.browser, env.server.url, {
  label: "tray", hash: "#/tray", width: 380, height: 720, storage: { "wyvel.onboarded": "1", ...(more.storage ?? {}) },
  answers: { "GET /v1/state": { ...STATE, ...(pair ? { pair } : {}) }, ...(more.answers ?? {}) }, commands: { update_status: { current: "0.20.0", available: "0.21.0" }, ...(more.commands ?? {}) },
});
const posts = async (page, path) => (await calls(page, "api")).filter((c) => c.args.method === "POST" && c.args.path === path);

describe("the tray popover", () => {
  it("says a restart ends the hosted call beside the update, and shows the invite and a knock", async () => {
    const note = { id: "n1", atMs: Date.now() - 5000, text: "shop.test stopped", lamp: "fail", category: "processes", read: false, count: 1, actions: [] };
    const { page, context, errors } = await tray(host({ waiting: [{ id: 4, name: "Gil" }] }), { answers: { "GET /v1/notifications": { items: [note], unread: 1 } } });
    const update = page.locator(".dk-tray-row", { hasText: "Quenlo 0.21.0 is ready" });
    await update.getByText("Restarting ends the call.").waitFor();
    await update.getByRole("button", { name: "Update and restart" }).waitFor();
    await page.getByText("Waiting for someone to join").waitFor();
    await page.getByText("calm-fox.trycloudflare.com/#0123456789abcdef0123456789abcdef").waitFor();
    await page.getByText("Gil asked to join just now").waitFor();
    await eventually(async () => (await calls(page, "platform_set_size")).length > 0);
    const [size] = (await calls(page, "platform_set_size")).slice(-1);
    assert.equal(size.args.width, 380);
    assert.ok(size.args.height >= 320 && size.args.height <= 720, JSON.stringify(size.args));
    await shot(page, "tray-hosting");
    await noSeriousViolations(page, "tray-hosting");
    await page.getByRole("button", { name: "Let Gil in" }).click();
    await eventually(async () => (await posts(page, "/v1/pair/knocks/4/admit")).length === 1);
    await page.getByRole("button", { name: "1 unread notifications. Latest: shop.test stopped. Show all" }).click();
    await eventually(async () => (await calls(page, "open_main")).some((c) => c.args.route === "home?notifications=open"));
    // No start pill while the call goes.
    assert.equal(await page.getByRole("button", { name: "Rova", exact: true }).count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("starts a call from the Rova pill, ending a finished one first; before any first call it opens the Rova screen", async () => {
    const ended = { role: "guest", state: "ended", call: 3, you: 1, name: "Gil", people: [], waiting: [] };
    const seen = await tray(ended, { storage: { "wyvel.pair.permissions-seen": "1" } });
    await seen.page.getByRole("button", { name: "Rova", exact: true }).click();
    await seen.page.getByRole("menuitem", { name: "Start a call" }).click();
    await eventually(async () => (await posts(seen.page, "/v1/pair/start")).length === 1);
    const order = (await calls(seen.page, "api")).filter((c) => c.args.method === "POST").map((c) => c.args.path);
    assert.deepEqual(order, ["/v1/pair/end", "/v1/pair/start"]);
    await seen.context.close();

    const first = await tray(undefined);
    await first.page.getByRole("button", { name: "Rova", exact: true }).click();
    await first.page.getByRole("menuitem", { name: "Start a call" }).click();
    await eventually(async () => (await calls(first.page, "open_main")).length === 1);
    assert.deepEqual((await calls(first.page, "open_main"))[0].args, { route: "pair" });
    assert.equal((await posts(first.page, "/v1/pair/start")).length, 0);
    await first.context.close();
  });
});
