import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { calls, emit, eventually, openWindow, shot, withBrowser } from "./support.mjs";

const env = withBrowser({ before, after });

const lastLayout = async (page) => (await calls(page, "layout_set")).at(-1)?.args.layout;
const MAIN_ONLY = "Import opens only in the main window, so it reads another tool's settings only when you start it.";
const floatingLogs = { version: 1, shared: {}, sites: {}, active: null, openSite: null, floating: [{ id: "plogs", path: "/logs" }] };

describe("panels", () => {
  it("popping out Logs sends layout_set with a floating entry for /logs", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/logs" });
    await eventually(async () => (await calls(page, "layout_get")).length === 1);
    await page.getByRole("button", { name: "Pop out Logs" }).click();
    const layout = await eventually(() => lastLayout(page));
    assert.equal(layout.floating.length, 1);
    assert.equal(layout.floating[0].path, "/logs");
    assert.match(layout.floating[0].id, /^p[a-z0-9]+$/);
    assert.equal(layout.floating[0].rect.width, 420);
    await context.close();
  });

  it("Import cannot be popped out", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/import?from=projects" });
    await page.locator('[data-screen="import"]').waitFor();
    await eventually(async () => (await calls(page, "layout_get")).length === 1);
    assert.equal(await page.getByRole("button", { name: /^Pop out/ }).count(), 0);
    await page.keyboard.press("Control+Shift+O");
    await page.locator(".dk-toast-error", { hasText: MAIN_ONLY }).waitFor();
    await page.waitForTimeout(300);
    assert.equal((await calls(page, "layout_set")).length, 0);
    await context.close();
  });

  it("dock-drop docks the floating panel on the edge it was dropped at", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { layout: floatingLogs });
    await eventually(async () => (await calls(page, "layout_get")).length === 1);
    await page.locator(".dk-dock").waitFor();
    const box = await page.locator(".dk-dock").boundingBox();
    const pointer = { x: Math.round(box.x + box.width - 20), y: Math.round(box.y + box.height / 2) };
    await emit(page, "dock-hover", { id: "plogs", pointer, window: { x: pointer.x - 60, y: pointer.y - 18, width: 420, height: 560 } }, "main");
    await page.locator(".dk-snap", { hasText: "Dock right" }).waitFor();
    await emit(page, "dock-drop", { id: "plogs", pointer, window: { x: pointer.x - 60, y: pointer.y - 18, width: 420, height: 560 } }, "main");
    await page.getByRole("region", { name: "Logs panel" }).waitFor();
    assert.equal(await page.locator(".dk-snap").count(), 0);
    const layout = await eventually(() => lastLayout(page));
    assert.deepEqual(layout.floating, []);
    assert.deepEqual(layout.shared.right.panels.map((p) => [p.id, p.path]), [["plogs", "/logs"]]);
    await shot(page, "panel-docked-right");
    await context.close();
  });

  it("panels that draw after the page leave the page as it was drawn", async () => {
    const docked = { ...floatingLogs, floating: [], shared: { right: { size: 340, panels: [{ id: "plogs", path: "/logs", weight: 1 }] } } };
    const { page, context, errors } = await openWindow(env.browser, env.server.url);
    const home = page.locator(".dk-dock-page [data-screen=home]");
    await home.locator(".dk-tiles").waitFor();
    const drawn = await home.getAttribute("data-instance");
    // Another window docks a panel here once Home is up.
    await emit(page, "layout-changed", docked, "main");
    await page.getByRole("region", { name: "Logs panel" }).waitFor();
    assert.equal(await home.getAttribute("data-instance"), drawn);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a floating panel's window shows its screen, and closes it with Ctrl+W", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { label: "panel-plogs", hash: "#/panel/plogs", layout: floatingLogs, width: 420, height: 560 });
    await page.locator(".dk-panel-bar", { hasText: "Logs" }).waitFor();
    await page.waitForFunction(() => document.title === "Logs, All sites");
    await shot(page, "panel-window");
    await page.keyboard.press("Control+w");
    const layout = await eventually(() => lastLayout(page));
    assert.deepEqual(layout.floating, []);
    await page.getByText("This window's panel was closed or docked.").waitFor();
    await context.close();
  });
});
