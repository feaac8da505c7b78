import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { buildHarness } from "./harness/build.mjs";
import { launch, serve, shot } from "./support.mjs";

let server, browser, tmp;
before(async () => {
  tmp = mkdtempSync(join(tmpdir(), "ui-harness-"));
  server = await serve(await buildHarness(join(tmp, "out")));
  browser = await launch();
});
after(async () => {
  await browser?.close();
  server?.close();
  rmSync(tmp, { recursive: true, force: true });
});

async function control(props) {
  const context = await browser.newContext({ viewport: { width: 900, height: 700 }, reducedMotion: "reduce" });
  const page = await context.newPage();
  await page.goto(`${server.url}#${encodeURIComponent(JSON.stringify(props))}`);
  return { page, context };
}
async function dialog(props) {
  const c = await control(props);
  await c.page.getByRole("dialog").waitFor();
  return c;
}
const seen = (page) => page.evaluate(() => window.__seen);

describe("trust dialog", () => {
  it("opens with Cancel focused and writes hidden characters out", async () => {
    const { page, context } = await dialog({
      folder: "shop\u200B-admin",
      processes: [{ name: "queue", command: "php artisan queue:work\u202E", keepRunning: true, once: false }],
      services: ["PostgreSQL 17 with postgis"], readiness: [undefined], env: [{ name: "APP_ENV", value: "local" }],
    });
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Cancel");
    assert.equal(await page.getByRole("heading").innerText(), "Trust shop\\u{200B}-admin?");
    await page.getByText("Run php artisan queue:work\\u{202E}").waitFor();
    await page.getByText("queue keeps running").waitFor();
    await page.getByText("Install and start PostgreSQL 17 with postgis").waitFor();
    await page.getByText("wyvel.toml asks Quenlo to:").waitFor();
    await shot(page, "trust-dialog");
    await context.close();
  });

  it("says why it asks again", async () => {
    for (const [props, title] of [
      [{ folder: "shop", changed: true, changedBecause: "env", env: [{ name: "A", value: "1" }] }, "wyvel.toml changed its environment variables"],
      [{ folder: "shop", changed: true, changedBecause: "runs", processes: [{ name: "q", command: "q", keepRunning: false, once: true }] }, "wyvel.toml changed what it runs"],
      [{ folder: "shop", changed: true, changedBecause: "folder" }, "shop changed since you trusted it"],
    ]) {
      const { page, context } = await dialog(props);
      assert.equal(await page.getByRole("heading").innerText(), title);
      await context.close();
    }
  });

  it("keeps a failed grant open with its reason, and closes on success", async () => {
    const { page, context } = await dialog({ folder: "shop", fail: "Error: The folder moved." });
    await page.getByRole("button", { name: "Trust and apply" }).click();
    await page.getByRole("alert").filter({ hasText: "The folder moved." }).waitFor();
    assert.equal(await page.getByRole("alert").innerText(), "The folder moved.");
    assert.equal(await page.getAttribute("body", "data-closed"), null);
    await context.close();
    const ok = await dialog({ folder: "shop" });
    await ok.page.getByRole("button", { name: "Trust and apply" }).click();
    await ok.page.waitForFunction(() => document.body.dataset.closed === "1");
    await ok.context.close();
  });
});

describe("list picker", () => {
  const names = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "vim-docs"];
  const options = (n) => names.slice(0, n).map((s) => ({ value: s, label: `${s}.test`, hint: s === "gamma" ? "Vite" : "Laravel", mono: true }));
  it("searches a list of nine, not of eight", async () => {
    const eight = await control({ control: "combo", options: options(8), value: "beta" });
    await eight.page.getByRole("combobox").click();
    await eight.page.getByRole("listbox").waitFor();
    assert.equal(await eight.page.getByPlaceholder(/^Search/).count(), 0);
    await eight.context.close();
    const { page, context } = await control({ control: "combo", options: options(9), value: "beta" });
    await page.getByRole("combobox").click();
    await page.getByPlaceholder("Search 9 sites").fill("vi");
    await page.getByText("2 of 9 sites").waitFor();
    await page.getByPlaceholder("Search 9 sites").fill("vim");
    await page.getByText("1 of 9 sites").waitFor();
    await page.keyboard.press("Enter");
    assert.deepEqual(await seen(page), ["changed vim-docs"]);
    await context.close();
  });
  it("stays on the last option, and choosing the chosen one reports nothing", async () => {
    const { page, context } = await control({ control: "combo", options: options(3), value: "gamma" });
    await page.getByRole("combobox").focus();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    assert.deepEqual(await seen(page), []);
    await page.getByRole("combobox").press("a");
    await page.locator(".dk-combo-option.active", { hasText: "alpha.test" }).waitFor();
    await page.keyboard.press("Enter");
    assert.deepEqual(await seen(page), ["changed alpha"]);
    await context.close();
  });
});

describe("toasts", () => {
  it("a fourth drops the oldest, which runs its onExpire; using Undo does not", async () => {
    const { page, context } = await control({ control: "toasts" });
    const add = page.getByRole("button", { name: "Add" });
    for (let i = 0; i < 3; i++) await add.click();
    await page.locator(".dk-toast").nth(2).waitFor();
    await page.locator(".dk-toast", { hasText: "Notice 3" }).getByRole("button", { name: "Undo" }).click();
    for (let i = 0; i < 3; i++) await add.click();
    await page.getByText("Notice 6").waitFor();
    assert.equal(await page.locator(".dk-toast").count(), 3);
    // 3 was undone by hand; 1 and 2 were pushed out by 4 and 5.
    assert.deepEqual(await seen(page), ["undo 3", "expired 1", "expired 2"]);
    await context.close();
  });
});
