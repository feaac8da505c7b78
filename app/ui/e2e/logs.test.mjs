// The Logs screen: a tunnel source's name against the test bridge, and against a real wyveld a link
// to a line of a site process's output, the search shortcut and its hint.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { call } from "../scripts/fixtures.mjs";
import { eventually, openWindow, shot, withBrowser } from "./support.mjs";
import { noSeriousViolations } from "./axe.mjs";

const env = withBrowser({ before, after });
const at = (h, m) => new Date(2026, 11, 30, h, m).getTime();

describe("the Logs screen", () => {
  it("names a call's tunnel log by when it started, once the daemon says so", async () => {
    const answers = {
      "GET /v1/logs/sources": [{ id: "php:8.2", live: true, tunnel: false, firstAtMs: at(9, 0), lastAtMs: at(9, 1) },
        { id: "pair:7f3a", live: false, tunnel: true, firstAtMs: at(14, 5), lastAtMs: at(14, 40) }],
      "GET /v1/logs": [],
    };
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/logs", answers, storage: { "wyvel.logs.tunnels": "1" } });
    const sources = page.getByRole("navigation", { name: "Log sources" });
    await sources.getByRole("button", { name: "Rova tunnel, 14:05, ended at 14:40" }).click();
    await page.locator(".dk-log-tools").getByText("Rova tunnel, 14:05").waitFor();
    assert.equal(await sources.getByText("pair:7f3a").count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

const socket = process.env.WYVEL_LIVE_SOCKET;
describe("the Logs screen against a real daemon", { skip: socket && process.env.WYVEL_LIVE_LOGS ? false : "WYVEL_LIVE_LOGS is not set" }, () => {
  const live = withBrowser({ before, after });
  const daemon = (method, path, body) => call(socket, method, path, body);
  let source;
  let lines;
  before(async () => {
    await daemon("POST", "/v1/sites/shop/processes", { name: "worker", command: "i=1; while [ $i -le 60 ]; do echo \"line $i\"; i=$((i+1)); done; sleep 600", keepRunning: false, once: false, startOnVisit: false });
    const process = await eventually(async () => (await daemon("GET", "/v1/state")).sites.find((s) => s.id === "shop")?.processes?.find((p) => p.name === "worker"));
    source = `proc:shop:${process.id}`;
    if (process.state !== "running") await daemon("POST", `/v1/sites/shop/processes/${encodeURIComponent(process.id)}/start`, {});
    lines = await eventually(async () => { const l = await daemon("GET", `/v1/logs?source=${encodeURIComponent(source)}&limit=100`); return l.length >= 60 ? l : null; });
  });
  const open = (hash) => openWindow(live.browser, live.server.url, { hash, live: socket, storage: { "wyvel.onboarded": "1" } });

  it("a link to a kept line marks it in the middle of the view and stops following", async () => {
    const aimed = lines.find((l) => l.text === "line 20");
    const { page, context, errors } = await open(`#/site/shop/logs?source=${encodeURIComponent(source)}&line=${aimed.seq}`);
    await page.locator(".dk-log-tools").getByText("worker for shop.test").waitFor();
    const marked = page.locator(".dk-log-line.marked");
    await marked.waitFor();
    assert.match(await marked.textContent(), /line 20$/);
    await page.getByRole("button", { name: "Paused" }).waitFor();
    const box = await page.locator(".dk-log-lines .dk-vlist").boundingBox();
    const row = await marked.boundingBox();
    const middle = row.y + row.height / 2 - box.y;
    assert.ok(Math.abs(middle - box.height / 2) < box.height / 4, `the line sits ${middle} px into a view of ${box.height}`);
    assert.equal(await page.getByText("This line is no longer in memory.").count(), 0);
    await noSeriousViolations(page, "Logs with a linked line");
    await shot(page, "live-logs-linked-line");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a link to a line no longer kept says so and keeps following", async () => {
    const { page, context, errors } = await open(`#/site/shop/logs?source=${encodeURIComponent(source)}&line=${lines.at(-1).seq + 100000}`);
    await page.getByText("This line is no longer in memory.").waitFor();
    await page.getByRole("button", { name: "Following" }).waitFor();
    assert.equal(await page.locator(".dk-log-line.marked").count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("in a panel docked at 340 px, the sources go above the lines and the toolbar stays inside the panel", async () => {
    const layout = { version: 1, shared: { right: { size: 340, panels: [{ id: "plogs", path: `/logs?source=${encodeURIComponent(source)}`, weight: 1 }] } }, sites: {}, active: null, openSite: null, floating: [] };
    const { page, context, errors } = await openWindow(live.browser, live.server.url, { hash: "#/home", live: socket, layout, storage: { "wyvel.onboarded": "1" } });
    const panel = page.getByRole("region", { name: "Logs panel" });
    await panel.locator(".dk-log-line").first().waitFor();
    const overflow = await panel.locator(".dk-logs").evaluate((logs) => {
      const edge = logs.getBoundingClientRect();
      const tools = [...logs.querySelectorAll(".dk-log-tools > :not(.sr-only)")];
      return { wide: logs.scrollWidth - logs.clientWidth, out: tools.filter((t) => { const r = t.getBoundingClientRect(); return r.right > edge.right + 1 || r.left < edge.left - 1; }).map((t) => t.textContent || t.getAttribute("aria-label")) };
    });
    assert.deepEqual(overflow, { wide: 0, out: [] });
    await shot(page, "live-logs-docked");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("Ctrl+F focuses the search, whose empty field shows the shortcut", async () => {
    const { page, context, errors } = await open(`#/site/shop/logs?source=${encodeURIComponent(source)}`);
    const field = page.getByRole("searchbox", { name: "Search this log" });
    await page.locator(".dk-log-line").first().waitFor();
    await page.locator(".dk-log-tools kbd", { hasText: "Ctrl+F" }).waitFor();
    await page.locator(".dk-log-line").first().click();
    await page.keyboard.press("Control+f");
    assert.ok(await field.evaluate((f) => document.activeElement === f), "the search has the focus");
    await page.keyboard.type("line 4");
    await page.getByText(/^\d+ match(es)?$/).waitFor();
    assert.equal(await page.locator(".dk-log-tools kbd").count(), 0);
    await page.keyboard.press("Control+f");
    assert.equal(await field.evaluate((f) => f.selectionEnd - f.selectionStart), "line 4".length, "the search text is selected");
    assert.deepEqual(errors, []);
    await context.close();
  });
});
