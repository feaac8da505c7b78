// Settings › Sharing: each change sends the whole record, a refused one shows the daemon's own
// sentence, and the summary follows who may open shared sites.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { call } from "../scripts/fixtures.mjs";
import { STATE, calls, eventually, openWindow, shot, withBrowser } from "./support.mjs";
import { noSeriousViolations } from "./axe.mjs";

const env = withBrowser({ before, after });
const posts = async (page) => (await calls(page, "api")).filter((c) => c.args.method === "POST" && c.args.path === "/v1/sharing").map((c) => c.args.body);
const section = (page) => page.locator("section", { has: page.getByRole("heading", { name: "Shared addresses" }) });

describe("Settings › Sharing", () => {
  it("adds an address with the whole record, refuses a password switch without one, and opens the domain set-up", async () => {
    const state = { ...STATE, sharing: { ...STATE.sharing, restrictIps: true, allowedIps: ["10.0.0.1"] } };
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/settings", storage: { "wyvel.onboarded": "1" }, answers: { "GET /v1/state": state } });
    const s = section(page);
    await s.getByText("Only these addresses can open them.").waitFor();
    await s.getByRole("textbox", { name: "IP address or range" }).fill(" 203.0.113.0/24 ");
    await s.getByRole("button", { name: "Add", exact: true }).click();
    await eventually(async () => (await posts(page)).length === 1);
    assert.deepEqual((await posts(page))[0], { ...state.sharing, allowedIps: ["10.0.0.1", "203.0.113.0/24"], password: null });
    // Already listed: nothing is sent.
    await s.getByRole("textbox", { name: "IP address or range" }).fill("10.0.0.1");
    await s.getByRole("button", { name: "Add", exact: true }).click();
    await s.getByRole("switch", { name: "Ask for a password" }).click();
    await s.getByRole("alert").filter({ hasText: "Type a password first" }).waitFor();
    assert.equal((await posts(page)).length, 1);
    await s.getByRole("radio", { name: /Your domain/ }).click();
    await s.getByRole("group", { name: "Set up your domain" }).waitFor();
    assert.equal((await posts(page)).length, 1);
    await s.scrollIntoViewIfNeeded();
    await shot(page, "settings-sharing");
    await noSeriousViolations(page, "settings-sharing");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

// Runs when WYVEL_LIVE_SOCKET names a real daemon's socket (the UiLiveTasks ctests start one).
const socket = process.env.WYVEL_LIVE_SOCKET;
describe("Settings › Sharing against a real daemon", { skip: socket ? false : "WYVEL_LIVE_SOCKET is not set" }, () => {
  it("keeps a good range and refuses a bad one with the daemon's text", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/settings", live: socket, storage: { "wyvel.onboarded": "1" } });
    const s = section(page);
    const field = s.getByRole("textbox", { name: "IP address or range" });
    await field.fill("203.0.113.0/24");
    await s.getByRole("button", { name: "Add", exact: true }).click();
    await s.getByRole("list", { name: "Allowed addresses" }).getByText("203.0.113.0/24").waitFor();
    assert.deepEqual((await call(socket, "GET", "/v1/state")).sharing.allowedIps, ["203.0.113.0/24"]);
    await field.fill("10.0.0.0/33");
    await s.getByRole("button", { name: "Add", exact: true }).click();
    await s.getByRole("alert").filter({ hasText: "10.0.0.0/33 isn't an IP address or range like 203.0.113.0/24" }).waitFor();
    assert.equal(await field.inputValue(), "10.0.0.0/33");
    assert.deepEqual((await call(socket, "GET", "/v1/state")).sharing.allowedIps, ["203.0.113.0/24"]);
    await shot(page, "live-settings-sharing");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("names the token and key fields of the set-up steps where they can be read", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/settings", live: socket, storage: { "wyvel.onboarded": "1" } });
    const s = section(page);
    await s.getByRole("radio", { name: /Your domain/ }).click();
    const domain = s.getByRole("group", { name: "Set up your domain" });
    await s.getByRole("button", { name: "Add TURN key" }).click();
    const relay = s.getByRole("form", { name: "Add a TURN key" });
    // Each field's name is text on the screen, above the field it names, which is a whole field.
    const tall = (await s.getByRole("textbox", { name: "IP address or range" }).boundingBox()).height;
    for (const [where, name] of [[domain, "Cloudflare API token"], [relay, "Key ID"], [relay, "Key token"]]) {
      const words = where.locator("label > span", { hasText: name });
      const field = where.getByLabel(name, { exact: true });
      assert.ok(await words.isVisible(), `${name} shows its name`);
      const [w, f] = [await words.boundingBox(), await field.boundingBox()];
      assert.ok(w.y + w.height <= f.y + 1 && Math.abs(w.x - f.x) < 2, `${name} sits above its field`);
      assert.equal(f.height, tall, `${name} is as tall as the other fields`);
    }
    await relay.getByLabel("Key ID", { exact: true }).fill("4f1a");
    await relay.getByLabel("Key token", { exact: true }).fill("secret");
    assert.equal(await relay.getByRole("button", { name: "Test relay" }).isEnabled(), true);
    await relay.scrollIntoViewIfNeeded();
    await shot(page, "live-settings-sharing-keys");
    await noSeriousViolations(page, "settings-sharing-keys");
    assert.equal((await call(socket, "GET", "/v1/state")).pairSettings.relayKey, false);
    assert.deepEqual(errors, []);
    await context.close();
  });

  // The daemon tests a key against the relay provider named by its publishers file: a stand-in on
  // this machine that knows one key.
  const relayPort = Number(process.env.WYVEL_LIVE_RELAY_PORT ?? 0);
  it("tests a TURN key with the relay provider: a refused key says why, a good one turns the relay on", { skip: relayPort ? false : "WYVEL_LIVE_RELAY_PORT is not set" }, async () => {
    const asked = [];
    const relay = createServer((req, res) => {
      asked.push(req.url);
      const good = req.url === "/v1/turn/keys/4f1a/credentials/generate-ice-servers" && req.headers.authorization === "Bearer secret";
      res.writeHead(good ? 201 : 401, { "content-type": "application/json" });
      res.end(good ? JSON.stringify({ iceServers: { urls: ["turn:turn.example:3478?transport=udp"], username: "u1", credential: "c1" } }) : "{}");
    });
    await new Promise((resolve) => relay.listen(relayPort, "127.0.0.1", resolve));
    try {
      const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/settings?section=sharing", live: socket, storage: { "wyvel.onboarded": "1" } });
      const s = section(page);
      await s.getByRole("button", { name: "Add TURN key" }).click();
      const form = s.getByRole("form", { name: "Add a TURN key" });
      await form.getByLabel("Key ID", { exact: true }).fill("4f1a");
      await form.getByLabel("Key token", { exact: true }).fill("wrong");
      await form.getByLabel("Key token", { exact: true }).press("Enter");
      await form.getByRole("alert").filter({ hasText: "Test failed. Cloudflare refused the TURN key. Check the Key ID and Key token." }).waitFor();
      assert.equal(await form.getByLabel("Key ID", { exact: true }).inputValue(), "4f1a");
      assert.equal((await call(socket, "GET", "/v1/state")).pairSettings.relayKey, false);
      await form.getByLabel("Key token", { exact: true }).fill("secret");
      await form.getByRole("button", { name: "Test relay" }).click();
      await s.getByRole("status").filter({ hasText: "Relay works. Calls that can't connect directly now go through Cloudflare." }).waitFor();
      await form.waitFor({ state: "detached" });
      await s.getByText("Relay on through your Cloudflare account", { exact: false }).waitFor();
      assert.equal((await call(socket, "GET", "/v1/state")).pairSettings.relayKey, true);
      assert.equal(asked.length, 2);
      await shot(page, "live-settings-relay");
      await s.getByRole("button", { name: "Remove key" }).click();
      await s.getByText("Relay off: calls on strict networks may not connect").waitFor();
      assert.equal(await s.getByText("Relay works.", { exact: false }).count(), 0);
      assert.equal((await call(socket, "GET", "/v1/state")).pairSettings.relayKey, false);
      assert.deepEqual(errors, []);
      await context.close();
    } finally {
      relay.close();
    }
  });
});
