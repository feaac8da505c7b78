// A site's Calls page: against the test bridge for what the daemon can't be made to do on cue, and
// against a real wyveld with a real PHP site (WYVEL_LIVE_CALLS, set by the UiLiveCalls ctest).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { call } from "../scripts/fixtures.mjs";
import { STATE, axeProblems, calls, emit, eventually, openWindow, shot, withBrowser } from "./support.mjs";

const env = withBrowser({ before, after });
const apiCalls = async (page, method, pattern) => (await calls(page, "api")).filter((c) => c.args.method === method && pattern.test(c.args.path));
const view = (over = {}) => ({ site: "shop", calls: [], folders: [], environments: [], siteUrl: "https://shop.test", projectChanged: [], otherHosts: false, tokens: [], cookies: 0, captured: [], ...over });
const stoppedState = { ...STATE, sites: STATE.sites.map((s) => (s.id === "shop" ? { ...s, state: "stopped", error: undefined } : s)) };
const getCall = { id: "c-1", name: "Orders", sort: 0, request: { method: "GET", url: "{{site.url}}/api/orders", headers: [] }, createdMs: 1, updatedMs: 1 };

describe("Calls against the test bridge", () => {
  it("offers a first call on an empty page, and a stopped site is not sent to", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/calls",
      answers: { "GET /v1/state": stoppedState, "GET /v1/sites/shop/calls": view({ routesFrom: "Laravel" }), "GET /v1/sites/shop/routes": { framework: "Laravel", command: "php artisan route:list --json", routes: [{ methods: ["GET"], uri: "api/orders", middleware: [] }, { methods: ["POST"], uri: "webhooks/stripe", middleware: [] }] } } });
    await page.getByText("Send requests to shop.test and see what each one caused.").waitFor();
    await page.getByText("No calls yet").waitFor();
    await page.getByText("Start from the site's 2 Laravel routes, already filled in").waitFor();
    await page.getByText("Sign in with Sanctum in one step, then every call sends the session").waitFor();
    assert.deepEqual(await axeProblems(page), []);
    await shot(page, "calls-empty");
    // The routes tab leaves webhooks unticked.
    await page.getByRole("button", { name: "Import routes" }).click();
    const dialog = page.getByRole("dialog", { name: "Import calls" });
    await dialog.getByText("2 routes from").waitFor();
    assert.equal(await dialog.getByRole("checkbox", { name: "Add GET api/orders" }).getAttribute("aria-checked"), "true");
    assert.equal(await dialog.getByRole("checkbox", { name: "Add POST webhooks/stripe" }).getAttribute("aria-checked"), "false");
    await dialog.getByRole("button", { name: "Add 1 call" }).waitFor();
    await dialog.getByRole("button", { name: "Close" }).click();

    await page.evaluate((c) => (window.__test.record.answers["GET /v1/sites/shop/calls"] = { site: "shop", calls: [c], folders: [], environments: [], siteUrl: "https://shop.test", projectChanged: [], tokens: [], cookies: 0, captured: [] }), getCall);
    await emit(page, "wyvel-event", { type: "calls", site: "shop" });
    await page.getByRole("button", { name: "Send", exact: true }).click();
    await page.getByText("Not sent: shop.test is stopped").waitFor();
    await page.getByRole("alert").getByText("Quenlo didn't send this call because shop.test is stopped", { exact: false }).waitFor();
    assert.equal((await apiCalls(page, "POST", /calls\/send$/)).length, 0);
    await shot(page, "calls-stopped");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("says a draft from another window isn't here, and follows sends made elsewhere", async () => {
    const sent = { id: 7, call: "c-1", name: "Orders", method: "GET", url: "https://shop.test/api/orders", startedMs: Date.now(), requestHeaders: [["Authorization", "Bearer abc"], ["Accept", "application/json"]],
      outcome: { kind: "response", status: 500, headers: [["Content-Type", "application/json"]], body: { text: "{not json", size: 1240 }, totalMs: 30, hops: [], checks: [{ index: 0, passed: false, message: "Status was 500" }], captured: [] } };
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/calls?draft=dgone1234",
      answers: { "GET /v1/sites/shop/calls": view({ calls: [getCall] }), "GET /v1/call-sends/7": sent } });
    await page.getByText("That request isn't here any more", { exact: false }).waitFor();
    await page.getByText("Not sent yet").waitFor();
    await emit(page, "wyvel-event", { type: "callSending", site: "shop", call: "c-1", id: 7 });
    await page.getByText(/Sending for \d+\.\d s/).waitFor();
    await page.getByRole("button", { name: "Stop", exact: true }).click();
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/call-sends\/7\/stop$/)).length === 1);
    await emit(page, "wyvel-event", { type: "callSent", site: "shop", call: "c-1", id: 7 });
    await page.getByText("500 Internal Server Error").waitFor();
    await page.getByText("1.2 KB").waitFor();
    await page.getByText("1 check failed").waitFor();
    // Invalid JSON shows as it came.
    assert.equal(await page.locator(".dk-calls-body pre").textContent(), "{not json");
    await shot(page, "calls-sent-elsewhere");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("Calls dialogs against the test bridge", () => {
  it("keeps a stored secret as its hint, and previews a pasted curl command once", async () => {
    const environments = [{ id: "e1", name: "Local", vars: [{ name: "host", value: "shop.test" }, { name: "token", secret: true }], secrets: [{ name: "token", hasValue: true, hint: "1234" }] }];
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/calls",
      answers: { "GET /v1/sites/shop/calls": view({ calls: [getCall], environments }),
        "POST /v1/sites/shop/calls/import": { preview: { calls: [{ request: { method: "POST", url: "{{site.url}}/api/orders", headers: [{ name: "Accept", value: "*/*" }], body: { kind: "json", text: "{}" } } }], folders: [], environments: [], warnings: [] } } } });
    await page.getByRole("button", { name: "Environments" }).click();
    const dialog = page.getByRole("dialog", { name: "Environments" });
    await dialog.getByText("ends in 1234").waitFor();
    await shot(page, "calls-environments");
    assert.deepEqual(await axeProblems(page), []);
    // Off and on again: the stored value will be replaced, so the field starts empty.
    await dialog.getByRole("switch", { name: "Keep token secret" }).click();
    await dialog.getByRole("switch", { name: "Keep token secret" }).click();
    assert.equal(await dialog.locator('input[type="password"]').inputValue(), "");
    await dialog.getByRole("textbox", { name: "Name", exact: true }).fill("Local dev");
    await dialog.getByRole("button", { name: "Done" }).click();
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/call-environments\/e1$/)).length === 1);
    assert.deepEqual((await apiCalls(page, "POST", /^\/v1\/call-environments\/e1$/))[0].args.body,
      { name: "Local dev", vars: [{ name: "host", value: "shop.test", secret: false }, { name: "token", value: "", secret: true }] });

    await page.getByRole("button", { name: "Import", exact: true }).click();
    const importing = page.getByRole("dialog", { name: "Import calls" });
    await importing.getByText("At the top of the list").waitFor();
    await importing.getByRole("textbox", { name: "Paste a curl command" }).fill("curl -X POST https://shop.test/api/orders -d '{}'");
    await importing.getByText("POST {{site.url}}/api/orders").waitFor();
    assert.equal((await apiCalls(page, "POST", /calls\/import$/)).length, 1, "one preview for one change");
    await importing.getByRole("button", { name: "Add call" }).waitFor();
    await shot(page, "calls-import-curl");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

const socket = process.env.WYVEL_LIVE_SOCKET;
const POSTMAN = JSON.stringify({
  info: { name: "Shop API", schema: "https://schema.getpostman.com/json/collection/v2.1.0/collection.json" },
  item: [
    { name: "List orders", request: { method: "GET", url: "https://shop.test/api/orders", header: [{ key: "Accept", value: "application/json" }] } },
    { name: "Make order", request: { method: "POST", url: "https://shop.test/api/orders", body: { mode: "raw", raw: "{\"sku\":\"a\"}", options: { raw: { language: "json" } } } } },
  ],
});

describe("Calls against a real daemon", { skip: socket && process.env.WYVEL_LIVE_CALLS ? false : "WYVEL_LIVE_CALLS is not set" }, () => {
  const live = withBrowser({ before, after });
  it("sends a call through a redirect, keeps a secret as a hint, and imports a Postman collection", async () => {
    const { page, context, errors } = await openWindow(live.browser, live.server.url, { hash: "#/site/shop/calls", live: socket, liveEvents: true, storage: { "wyvel.onboarded": "1" } });
    await page.getByText("Send requests to shop.test and see what each one caused.").waitFor();
    await page.getByText("No calls yet").waitFor();
    await page.getByRole("button", { name: "New call" }).first().click();
    const address = page.getByRole("textbox", { name: "Address" });
    await eventually(async () => (await address.inputValue()) === "{{site.url}}/");
    await address.fill("{{site.url}}/old");
    await eventually(async () => (await call(socket, "GET", "/v1/sites/shop/calls")).calls[0]?.request.url === "{{site.url}}/old");
    await address.press("Enter");
    await page.getByText("200 OK").waitFor();
    await page.locator(".dk-calls-body pre").getByText('"orders": [').waitFor();
    await shot(page, "live-calls-response");
    await page.getByRole("tab", { name: "Timeline" }).click();
    await page.getByText("Total, 2 hops").waitFor();
    const hops = page.locator(".dk-calls-hops li");
    assert.equal(await hops.count(), 2);
    assert.match(await hops.nth(0).textContent(), /GET.*\/old.*302/);
    assert.match(await hops.nth(1).textContent(), /GET.*\/api\/orders.*200/);
    await shot(page, "live-calls-timeline");
    await page.getByRole("tab", { name: /What it caused/ }).click();
    await page.getByText("Matched by the request's id, so other requests at the same moment don't mix in").waitFor();
    await page.getByText(/shop order listed|Nothing else happened/).first().waitFor();
    await shot(page, "live-calls-caused");

    // A secret variable: its value goes to the daemon and comes back only as a hint.
    await page.getByRole("button", { name: "Environments" }).click();
    let dialog = page.getByRole("dialog", { name: "Environments" });
    await dialog.getByText("No environments yet.", { exact: false }).waitFor();
    await dialog.getByRole("button", { name: "New environment" }).click();
    await dialog.getByRole("button", { name: "Add variable" }).click();
    await dialog.getByRole("textbox", { name: "Name of variable 1" }).fill("token");
    await dialog.getByRole("switch", { name: "Keep token secret" }).click();
    await dialog.locator('input[type="password"]').fill("tok-secret-7731");
    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "detached" });
    await eventually(async () => (await call(socket, "GET", "/v1/sites/shop/calls")).environments.length === 1);
    await page.getByRole("button", { name: "Environments" }).click();
    dialog = page.getByRole("dialog", { name: "Environments" });
    await dialog.getByText("ends in 7731").waitFor();
    const values = await dialog.locator("input").evaluateAll((xs) => xs.map((x) => x.value));
    assert.ok(!values.some((v) => v.includes("tok-secret")), "a stored secret never comes back into an input");
    assert.ok(!(await page.evaluate(() => JSON.stringify(localStorage))).includes("tok-secret"), "nor into local storage");
    await shot(page, "live-calls-environments");
    // Done without touching it keeps the stored value.
    await dialog.getByRole("textbox", { name: "Name", exact: true }).fill("Local");
    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "detached" });
    await eventually(async () => (await call(socket, "GET", "/v1/sites/shop/calls")).environments[0].name === "Local");
    const kept = (await call(socket, "GET", "/v1/sites/shop/calls")).environments[0].secrets[0];
    assert.deepEqual([kept.hasValue, kept.hint], [true, "7731"]);

    // A Postman collection through the File tab: previewed, then imported into the list.
    const folder = mkdtempSync(join(tmpdir(), "calls-import-"));
    writeFileSync(join(folder, "shop.postman_collection.json"), POSTMAN);
    await page.getByRole("button", { name: "Import" }).click();
    dialog = page.getByRole("dialog", { name: "Import calls" });
    await dialog.getByRole("tab", { name: "File" }).click();
    await dialog.locator('input[type="file"]').setInputFiles(join(folder, "shop.postman_collection.json"));
    await dialog.getByText("shop.postman_collection.json").waitFor();
    const preview = dialog.getByRole("definition").first();
    await eventually(async () => /^2: GET \/api\/orders, POST \/api\/orders/.test(await preview.textContent()));
    await shot(page, "live-calls-import");
    await dialog.getByRole("button", { name: "Import", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByText("Added 2 calls").waitFor();
    await page.getByRole("button", { name: /List orders/ }).waitFor();
    await page.getByRole("button", { name: /Make order/ }).waitFor();
    assert.equal((await call(socket, "GET", "/v1/sites/shop/calls")).calls.length, 3);
    assert.deepEqual(await axeProblems(page), []);
    await shot(page, "live-calls-imported");
    assert.deepEqual(errors, []);
    await context.close();
  });
});
