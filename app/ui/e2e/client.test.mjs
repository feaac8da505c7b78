import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { STATE, calls, emit, eventually, openWindow, withBrowser } from "./support.mjs";

const env = withBrowser({ before, after });

const stateReads = async (page) => (await calls(page, "api")).filter((c) => c.args.path === "/v1/state");
const DOWN = "Quenlo isn't running. Open the Quenlo app, or run `wyveld`.";

describe("client", () => {
  it("with the daemon down, asks for the state every 500 ms until the first answer", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { down: true });
    const reads = await eventually(async () => ((await stateReads(page)).length >= 4 ? stateReads(page) : null));
    const gaps = reads.slice(1).map((r, i) => r.at - reads[i].at);
    for (const gap of gaps) assert.ok(gap >= 450 && gap < 1500, `a retry came after ${gap} ms`);
    assert.equal(await page.locator(".dk-tile").count(), 0);
    await page.evaluate(() => (window.__test.record.down = false));
    await page.locator(".dk-tile", { hasText: "Sites" }).waitFor();
    const answered = (await stateReads(page)).length;
    await page.waitForTimeout(1200);
    assert.equal((await stateReads(page)).length, answered, "reads went on after the first answer");
    await context.close();
  });

  it("three state events during a read give exactly one more read", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url);
    await page.locator(".dk-tile").first().waitFor();
    const before = (await stateReads(page)).length;
    await page.evaluate(() => (window.__test.record.hold = true));
    await emit(page, "wyvel-event", { type: "state" }, "main");
    await eventually(async () => (await stateReads(page)).length === before + 1);
    for (let i = 0; i < 3; i++) await emit(page, "wyvel-event", { type: "state" }, "main");
    assert.equal((await stateReads(page)).length, before + 1);
    assert.equal(await page.evaluate(() => window.__test.release()), 1);
    await eventually(async () => (await stateReads(page)).length === before + 2);
    assert.equal(await page.evaluate(() => window.__test.release()), 1);
    await page.waitForTimeout(300);
    assert.equal((await stateReads(page)).length, before + 2);
    await context.close();
  });

  it("a state without features leaves every feature on", async () => {
    const { features: _gone, ...withoutFeatures } = STATE;
    const { page, context } = await openWindow(env.browser, env.server.url, { answers: { "GET /v1/state": withoutFeatures }, hash: "#/requests" });
    const rail = page.getByRole("navigation", { name: "Main" });
    await rail.getByRole("button", { name: "Rova" }).waitFor();
    for (const hub of ["Home", "Sites", "Debug", "Work", "Rova", "Machine", "Settings"]) assert.equal(await rail.getByRole("button", { name: hub }).count(), 1, hub);
    for (const pageName of ["Requests", "Monitor", "Dumps", "Logs", "Mail", "Webhooks"]) await page.getByRole("navigation", { name: "Debug" }).getByRole("link", { name: pageName }).waitFor();
    await context.close();
  });

  it("a features record with Debug off hides Debug from the rail", async () => {
    const features = { debug: false, webhooks: false, pair: true, tasks: true, chat: true, backups: true, chosen: true };
    const { page, context } = await openWindow(env.browser, env.server.url, { answers: { "GET /v1/state": { ...STATE, features } } });
    const rail = page.getByRole("navigation", { name: "Main" });
    await rail.getByRole("button", { name: "Work" }).waitFor();
    assert.equal(await rail.getByRole("button", { name: "Debug" }).count(), 0);
    await context.close();
  });

  for (const [label, hash, toasts] of [["main", "", true], ["voice-hud", "#/voice-hud", false], ["meeting-notes", "#/meeting-notes", false]]) {
    it(`wyvel-daemon-error ${toasts ? "shows an error toast" : "shows no toast"} in ${label}`, async () => {
      const { page, context } = await openWindow(env.browser, env.server.url, { label, hash });
      await page.locator(`[data-window="${label}"], .dk-shell`).first().waitFor();
      await eventually(() => page.evaluate(() => window.__test.record.calls.some((c) => c.cmd === "api")));
      await emit(page, "wyvel-daemon-error", DOWN);
      if (toasts) {
        const toast = page.locator(".dk-toast-error");
        await toast.waitFor();
        // The command in backticks is drawn as code.
        assert.equal((await toast.innerText()).trim(), DOWN.replaceAll("`", ""));
        assert.equal(await toast.locator("code").innerText(), "wyveld");
      } else {
        await page.waitForTimeout(400);
        assert.equal(await page.locator(".dk-toast").count(), 0);
      }
      await context.close();
    });
  }
});
