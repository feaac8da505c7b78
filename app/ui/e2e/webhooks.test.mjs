// The Webhooks screen against the test bridge: a webhook's live strip, a delivery's detail, the
// send-event dialog and the form.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { STATE, axeProblems, calls, emit, eventually, openWindow, shot, withBrowser } from "./support.mjs";
import { call } from "../scripts/fixtures.mjs";

const env = withBrowser({ before, after });
const apiCalls = async (page, method, pattern) => (await calls(page, "api")).filter((c) => c.args.method === method && pattern.test(c.args.path));
const hook = (over = {}) => ({ id: "w1", name: "stripe-hooks", address: "random", provider: "stripe", destinations: [{ site: "shop", path: "/webhooks/stripe" }],
  rejectInvalid: true, hold: false, state: "connecting", hasSecret: true, secretHint: "9f3a", held: 0, toleranceSecs: 300, ...over });
const withHooks = (webhooks) => ({ ...STATE, webhooks });
const summary = { id: 5, webhook: "w1", receivedAtMs: Date.now() - 5_000, source: "provider", event: "invoice.payment_failed", eventId: "evt_1", attempt: 2, verdict: "failed", outcome: "forwarded", status: 500, durationMs: 120 };
const delivery = { ...summary, method: "POST", uri: "/", clientIp: "203.0.113.9", via: "lucky-fox.trycloudflare.com",
  headers: [["Content-Type", "application/json"], ["Stripe-Signature", "t=1,v1=abc"], ["X-Stripe-Token", "tok_1"]], body: { text: '{"type":"invoice.payment_failed"}', size: 33 },
  signature: { verdict: "failed", scheme: "Stripe", header: "Stripe-Signature", received: "abc", expected: "def", hint: "Check that the signing secret is the one for this endpoint." },
  replies: [{ target: "shop.test/webhooks/stripe", status: 500, durationMs: 118, body: { text: '{"error":"boom"}', size: 16 } }] };

describe("Webhooks", () => {
  it("says it's getting an address until live, and shows a delivery's signature verdict and replies", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/webhooks",
      answers: { "GET /v1/state": withHooks([hook()]), "GET /v1/webhooks/w1/deliveries": [summary], "GET /v1/deliveries/5": delivery } });
    await page.getByText("Getting an address…").waitFor();
    await page.evaluate((s) => {
      window.__test.record.answers["GET /v1/state"] = s;
      window.__test.emit("wyvel-event", { type: "state" });
    }, withHooks([hook({ state: "live", url: "https://lucky-fox.trycloudflare.com" })]));
    await page.getByText("Live at").waitFor();
    assert.equal(await page.getByText("Getting an address…").count(), 0);
    // A failed check opens on the Signature tab.
    await page.getByText("The signature doesn’t match", { exact: true }).waitFor();
    await page.getByText("Check that the signing secret is the one for this endpoint.").waitFor();
    await page.getByRole("tab", { name: /^Signature.*failed$/ }).waitFor();
    await shot(page, "webhooks-signature");
    await page.getByRole("tab", { name: "Replies" }).click();
    await page.getByText("500 Internal Server Error").waitFor();
    await page.getByText("Stripe gets this reply.").waitFor();
    await page.getByRole("tab", { name: "Headers" }).click();
    assert.equal(await page.getByText("tok_1").count(), 0, "a token header is hidden");
    assert.deepEqual(await axeProblems(page), []);
    await shot(page, "webhooks-replies");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("sends a test event from the dialog to /send and shows what the site answered", async () => {
    const sent = { ...delivery, id: 6, source: "wyvel", attempt: 1, verdict: "verified", signature: { verdict: "verified" }, replies: [{ target: "shop.test/webhooks/stripe", status: 200, durationMs: 12, body: { text: '{"ok":true}', size: 11 } }] };
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/webhooks",
      answers: { "GET /v1/state": withHooks([hook({ state: "live", url: "https://lucky-fox.trycloudflare.com" })]), "GET /v1/webhooks/w1/deliveries": [], "POST /v1/webhooks/w1/send": sent } });
    await page.getByText("No deliveries yet").waitFor();
    await page.getByRole("button", { name: "Send test event" }).first().click();
    const dialog = page.getByRole("dialog", { name: "Send test event" });
    await dialog.getByText("Signed with your Stripe secret (ending 9f3a) when you send.").waitFor();
    await dialog.getByRole("textbox", { name: "Event type" }).fill("order.shipped");
    const body = JSON.parse(await dialog.getByRole("textbox", { name: "Body" }).inputValue());
    assert.equal(body.type, "order.shipped");
    await dialog.getByRole("radio", { name: "Wrong secret" }).click();
    await dialog.getByRole("radio", { name: "Straight to shop.test/webhooks/stripe" }).click();
    assert.deepEqual(await axeProblems(page), []);
    await shot(page, "webhooks-send");
    await dialog.getByRole("button", { name: "Send", exact: true }).click();
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/webhooks\/w1\/send$/)).length === 1);
    const posted = (await apiCalls(page, "POST", /^\/v1\/webhooks\/w1\/send$/))[0].args.body;
    assert.deepEqual([posted.sign, posted.route, posted.event, JSON.parse(posted.body).type], ["wrongSecret", "sites", "order.shipped", "order.shipped"]);
    await dialog.getByText("200 OK from shop.test in 12 ms").waitFor();
    await dialog.getByText("Listed as Sent from Quenlo.").waitFor();
    await shot(page, "webhooks-sent");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("the form's and the send dialog's lines keep their parts apart without the Calls screen", async () => {
    // Each part of a line begins at least 4 px right of the one before, on the same row.
    const apart = (line) => line.evaluate((l) => [...l.children].slice(1).map((c, i) => {
      const a = l.children[i].getBoundingClientRect(), b = c.getBoundingClientRect();
      return { gap: Math.round(b.left - a.right), sameRow: Math.abs(a.top - b.top) < a.height };
    }));
    const check = async (line, what) => {
      const parts = await apart(line);
      assert.ok(parts.length > 0, what);
      for (const p of parts) assert.ok(p.gap >= 4 && p.sameRow, `${what}: ${JSON.stringify(parts)}`);
    };
    const form = await openWindow(env.browser, env.server.url, { hash: "#/webhooks?new=1", answers: { "GET /v1/state": withHooks([]) } });
    const f = form.page.getByRole("form", { name: "New webhook" });
    await f.getByRole("radio", { name: "Just catch" }).click();
    await f.getByRole("button", { name: "500 error" }).click();
    await check(f.getByRole("textbox", { name: "Status" }).locator("xpath=../.."), "the reply's status and wait");
    await shot(form.page, "webhooks-form-lines");
    await form.context.close();

    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/webhooks",
      answers: { "GET /v1/state": withHooks([hook({ state: "live", url: "https://lucky-fox.trycloudflare.com" })]), "GET /v1/webhooks/w1/deliveries": [] } });
    await page.getByRole("button", { name: "Send test event" }).first().click();
    const dialog = page.getByRole("dialog", { name: "Send test event" });
    await check(dialog.getByRole("combobox", { name: "Webhook" }).locator("xpath=../.."), "the dialog's webhook and event");
    assert.ok((await dialog.boundingBox()).width > 600, "the dialog is wide enough for its event");
    await shot(page, "webhooks-send-lines");
    await context.close();
  });

  it("checks the form before it saves, and sends one record", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/webhooks?new=1",
      answers: { "GET /v1/state": withHooks([]), "POST /v1/webhooks": { id: "w9" } } });
    const form = page.getByRole("form", { name: "New webhook" });
    await form.waitFor();
    const create = form.getByRole("button", { name: "Create webhook" });
    await form.getByRole("textbox", { name: "Name" }).fill("shop");
    await form.getByText("shop.test already uses this name", { exact: false }).waitFor();
    assert.equal(await create.isDisabled(), true);
    await form.getByRole("textbox", { name: "Name" }).fill("stripe-dev");
    await form.getByRole("radio", { name: "Just catch" }).click();
    assert.equal(await form.getByRole("radio", { name: "Pass on your app’s reply" }).isDisabled(), true);
    await form.getByRole("button", { name: "500 error" }).click();
    await form.getByRole("textbox", { name: "Status" }).fill("600");
    await form.getByText("Use a status from 100 to 599.").waitFor();
    await form.getByRole("textbox", { name: "Status" }).fill("500");
    await form.getByText("The provider treats it as failed and retries on its own schedule.").waitFor();
    assert.deepEqual(await axeProblems(page), []);
    await shot(page, "webhooks-form");
    await create.click();
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/webhooks$/)).length === 1);
    const input = (await apiCalls(page, "POST", /^\/v1\/webhooks$/))[0].args.body;
    assert.deepEqual([input.name, input.address, input.provider, input.destinations, input.reply, input.toleranceSecs, "secret" in input],
      ["stripe-dev", "random", "stripe", [], { status: 500, body: '{"error":"Server error"}', delaySecs: 0 }, 300, false]);
    await eventually(() => page.evaluate(() => location.hash.includes("id=w9")));
    assert.deepEqual(errors, []);
    await context.close();
  });
});

// Runs when WYVEL_LIVE_WEBHOOKS is set beside a real daemon's socket (a UiLive ctest starts one).
const socket = process.env.WYVEL_LIVE_SOCKET;
describe("Webhooks against a real daemon", { skip: socket && process.env.WYVEL_LIVE_WEBHOOKS ? false : "WYVEL_LIVE_WEBHOOKS is not set" }, () => {
  it("a webhook whose tunnel couldn't start says Failed once, with the daemon's reason", async () => {
    const made = await call(socket, "POST", "/v1/webhooks", { name: "shop-payments", provider: "stripe", destinations: [{ site: "shop", path: "/hook" }] });
    // The test daemon downloads nothing, so the tunnel can't start.
    await call(socket, "POST", `/v1/webhooks/${made.id}/start`).catch(() => {});
    const failed = await eventually(async () => (await call(socket, "GET", "/v1/state")).webhooks.find((x) => x.id === made.id && x.state === "failed"));
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: `#/webhooks?id=${made.id}`, live: socket, storage: { "wyvel.onboarded": "1" } });
    const strip = page.locator(".dk-hook-strip");
    await strip.getByRole("alert").filter({ hasText: failed.error }).waitFor();
    // What a screen reader reads of the strip, hidden words included.
    const read = await strip.evaluate((el) => el.textContent);
    assert.equal(read.split("Failed").length - 1, 1, read);
    await shot(page, "live-webhook-failed");
    assert.deepEqual(await axeProblems(page), []);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
