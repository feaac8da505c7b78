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

async function dialog(props) {
  const context = await browser.newContext({ viewport: { width: 900, height: 700 }, reducedMotion: "reduce" });
  const page = await context.newPage();
  await page.goto(`${server.url}#${encodeURIComponent(JSON.stringify(props))}`);
  await page.getByRole("dialog").waitFor();
  return { page, context };
}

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
