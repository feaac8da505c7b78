// The request monitor's screens against the test bridge: Monitor, Requests and a trace's detail,
// Logs, Dumps and Mail, each checked with axe-core and kept as a screenshot. Then Requests,
// a trace and the Monitor against a real daemon that served a Laravel page with an N+1 loop.
import { after, before, describe, it } from "node:test";
import { request } from "node:http";
import assert from "node:assert/strict";
import { call } from "../scripts/fixtures.mjs";
import { STATE, calls, emit, eventually, fixture, openWindow, shot, withBrowser } from "./support.mjs";
import { noSeriousViolations } from "./axe.mjs";

const env = withBrowser({ before, after });
// A page asked of the daemon's proxy under a site's name.
const get = (url, host) => new Promise((resolve, reject) => {
  const req = request(url, { headers: { host }, timeout: 60_000 }, (res) => { res.resume(); res.on("end", () => resolve(res.statusCode)); });
  req.on("timeout", () => req.destroy(new Error(`${url}: no answer in time`)));
  req.on("error", reject);
  req.end();
});
const TRACE = fixture("monitor-trace");
const NOW = Date.now();
const HOUR = 3_600_000;
const hourStart = Math.floor(NOW / HOUR) * HOUR;
const hours = (counts, failed = []) => counts.map((c, i) => ({ hourMs: hourStart - (counts.length - 1 - i) * HOUR, count: c, failed: failed[i] ?? 0, avgMs: 80, p50Ms: 60, p75Ms: 90, p95Ms: 200 + i * 10, p99Ms: 400, statuses: [c - (failed[i] ?? 0), 0, 0, failed[i] ?? 0], dbMs: 20, httpMs: 10, cacheMs: 1 }));
const ROUTES = [
  { site: "shop", kind: "route", key: "GET /orders", label: "GET /orders", detail: "laravel", firstMs: NOW - 20 * HOUR, lastMs: NOW - 60_000, count: 150, failed: 2, avgMs: 84, p95Ms: 1240, maxMs: 2100, extra: 1, sample: "1042", hours: hours([20, 40, 90], [0, 0, 2]) },
  { site: "shop", kind: "route", key: "POST /cart", label: "POST /cart", detail: "laravel", firstMs: NOW - 5 * HOUR, lastMs: NOW - 120_000, count: 40, failed: 0, avgMs: 31, p95Ms: 60, maxMs: 90, sample: "1040", hours: hours([10, 30]) },
  { site: "blog", kind: "route", key: "GET /", label: "GET /", firstMs: NOW - 3 * HOUR, lastMs: NOW - 30_000, count: 12, failed: 0, avgMs: 12, p95Ms: 20, maxMs: 40, hours: hours([12]) },
];
const EXCEPTIONS = [{ site: "shop", kind: "exception", key: "ex-1", label: "ErrorException: Undefined variable $total", detail: "resources/views/orders.blade.php:8", firstMs: NOW - 2 * HOUR, lastMs: NOW - 60_000, count: 2, failed: 2, avgMs: 0, maxMs: 0, sample: "1042", hours: hours([2]) }];
const QUERIES = [{ site: "shop", kind: "query", key: "fp-items", label: "select * from `order_items` where `order_id` = ?", detail: "mysql", firstMs: NOW - HOUR, lastMs: NOW, count: 900, failed: 0, avgMs: 0.9, p95Ms: 2, maxMs: 140, extra: 150, sample: "1042", hours: hours([900]) }];
const SUMMARY = { id: 1042, site: "shop", startedMs: TRACE.startedMs, durationMs: 48.6, method: "GET", path: "/orders?page=2", route: "/orders", status: 500, kind: "page", shared: false, queries: 7, queryMs: 7.8, nPlusOne: 1, exceptions: 1 };
const RECORDED = { id: 1042, site: "shop", startedAtMs: NOW - 5000, method: "GET", uri: "/orders?page=2", scheme: "https", status: 500, durationMs: 48.6, via: "local", clientIp: "127.0.0.1",
  requestHeaders: [["host", "shop.test"], ["accept", "text/html"], ["cookie", "session=abc"]], responseHeaders: [["content-type", "application/json"]],
  requestBody: { size: 0 }, responseBody: { text: "{\"error\":\"Undefined variable\"}", size: 31 } };
const MONITOR = {
  "GET /v1/monitor/usage": { saved: false, dropped: 0, maxBytes: 1024 * 1024 * 1024, usage: { bytes: 0, traces: 190, executions: 0 } },
  "GET /v1/monitor/groups/route": ROUTES, "GET /v1/monitor/groups/exception": EXCEPTIONS, "GET /v1/monitor/groups/query": QUERIES,
  "GET /v1/monitor/groups/route/shop/GET /orders": ROUTES[0],
  "GET /v1/monitor/traces": [SUMMARY], "GET /v1/monitor/traces/1042": TRACE,
  "GET /v1/requests": [{ id: 1042, site: "shop", startedAtMs: NOW - 5000, method: "GET", uri: "/orders?page=2", status: 500, durationMs: 48.6, via: "local", kind: "document" }],
  "GET /v1/requests/1042": RECORDED,
};

describe("the request monitor's screens", () => {
  it("Map: what a site talks to, a live request pulsing its edges, and a box leading to its tab", async () => {
    const dep = (key, detail, count, failed = 0) => ({ site: "shop", kind: "dependency", key, label: key, detail, firstMs: NOW - HOUR, lastMs: NOW, count, failed, avgMs: 5, maxMs: 20 });
    const answers = { ...MONITOR, "GET /v1/monitor/groups/dependency": [dep("browser", "browser", 150), dep("mysql shop", "database", 900, 3), dep("api.stripe.com", "outgoing", 20), dep("redis", "cache", 300)] };
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/monitor", width: 1400, height: 900, answers, motion: "no-preference" });
    await page.getByRole("radio", { name: "Map" }).or(page.getByRole("button", { name: "Map" })).first().click();
    await page.getByRole("heading", { name: "What shop.test talks to" }).waitFor();
    const map = page.getByRole("group", { name: /^Dependency map of shop\.test: / });
    await map.waitFor();
    assert.match(await map.getAttribute("aria-label"), /mysql shop, Database, 900 calls, \d+% of time, 3 failed/);
    // A pulse lives 900 ms, less than one look can take on a busy machine: the page counts them itself.
    await map.evaluate((el) => {
      window.__badPulses = 0;
      new MutationObserver(() => { window.__badPulses = Math.max(window.__badPulses, el.querySelectorAll(".dk-depmap-pulse.bad").length); })
        .observe(el, { childList: true, subtree: true });
    });
    await emit(page, "wyvel-event", { type: "trace", id: 2001, site: "shop", status: 503, kind: "request", queries: 4 });
    await eventually(async () => (await page.evaluate(() => window.__badPulses)) >= 2);
    await shot(page, "monitor-map");
    await noSeriousViolations(page, "Monitor map");
    await map.getByRole("button", { name: /api\.stripe\.com/ }).click();
    await page.getByText("Outgoing: api.stripe.com, 20 calls.").waitFor();
    await page.getByRole("button", { name: "Show its calls" }).click();
    await page.getByRole("heading", { name: "What shop.test talks to" }).waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("Monitor: the groups, the history note, a group's panel and its Markdown copy", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/monitor", answers: MONITOR });
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await page.getByText("History isn't saved. Quenlo couldn't open the Monitor's database, so it keeps what it sees only until it quits.").waitFor();
    await page.getByText("202 requests to 3 routes on 2 sites in the last 24 hours.").waitFor();
    await page.locator(".dk-mrow", { hasText: "2 answered 5xx, 1.3% of requests" }).waitFor();
    // A route with hours in the last 12 shows their percentiles while pointed at; one with a single hour doesn't.
    await page.locator(".dk-mrow", { hasText: "GET /orders" }).first().hover();
    await page.getByRole("tooltip").getByText("Percentiles, last 12 hours").waitFor();
    await shot(page, "monitor-route-card");
    await page.locator(".dk-mrow", { hasText: "blog.test" }).first().hover();
    await page.getByRole("tooltip").waitFor({ state: "detached" });
    await noSeriousViolations(page, "Monitor");
    await shot(page, "monitor-routes");
    await page.locator(".dk-mrow", { hasText: "GET /orders" }).first().click();
    const panel = page.locator(".dk-mpanel");
    await panel.getByText("Recent requests").waitFor();
    await panel.getByText(/N\+1: each request runs/).waitFor();
    await panel.getByRole("button", { name: "Copy as Markdown" }).click();
    await panel.getByRole("button", { name: "Copied" }).waitFor();
    const md = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(md, /^## GET \/orders in shop\.test\n\n- Requests: 150 in the last 24 hours\n- Server errors: 2 \(1\.3%\)/);
    assert.match(md, /### Slowest recent requests\n\n1\. `GET \/orders\?page=2` 500, 49 ms, /);
    await noSeriousViolations(page, "Monitor group panel");
    await shot(page, "monitor-group");
    // Keyboard alone: tabs move with the arrows.
    await page.getByRole("tab", { name: /Routes/ }).focus();
    await page.keyboard.press("ArrowRight");
    await page.getByRole("tab", { name: /Queries/, selected: true }).waitFor();
    await page.locator(".dk-mrow", { hasText: "Slow: up to 140 ms" }).waitFor();
    await page.getByRole("tab", { name: "Canonical log" }).click();
    await page.getByText("No lines yet. Each request, job and command adds one as it finishes.").waitFor();
    await emit(page, "wyvel-event", { type: "canonical", fields: TRACE.fields });
    await page.locator(".dk-canonical-line.failed", { hasText: "exception.class=ErrorException" }).waitFor();
    await noSeriousViolations(page, "Canonical log");
    await shot(page, "monitor-canonical");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("Monitor detail: a route's heatmap opens a request from a cell or a failed dot, an exception's strip, a query's fan-out", async () => {
    const EDGES = [50, 100, 250, 500, 1000, 2500];
    const heatHours = [0, 1, 2].map((k) => ({ ...hours([20, 40, 90])[k], buckets: [[5, 15, 0, 0, 0, 0, 0], [0, 30, 8, 2, 0, 0, 0], [0, 60, 20, 6, 2, 0, 2]][k] }));
    const route = { ...ROUTES[0], edges: EDGES, hours: heatHours };
    const fast = { ...SUMMARY, id: 2001, status: 200, durationMs: 70, startedMs: hourStart + 1000, path: "/orders" };
    const failedReq = { ...SUMMARY, id: 2002, status: 500, durationMs: 180, startedMs: NOW - 60_000 };
    const occurrences = [{ atMs: NOW - 3 * 24 * HOUR, route: "GET /orders", sample: "1042" }, { atMs: NOW - 60_000, route: "GET /orders", userId: "7", sample: "2002" }, { atMs: NOW - 2 * HOUR, route: "POST /cart", sample: "abc" }];
    const answers = { ...MONITOR, "GET /v1/monitor/groups/route": [route, ...ROUTES.slice(1)], "GET /v1/monitor/groups/route/shop/GET /orders": route, "GET /v1/monitor/traces": [failedReq, fast],
      "GET /v1/monitor/exceptions/shop/ex-1/occurrences": occurrences };
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: `#/monitor?tab=routes&group=${encodeURIComponent("GET /orders")}&site=shop`, answers, width: 1400, height: 1000 });
    const panel = page.locator(".dk-mpanel");
    // The panel is narrower than 440 px: twelve hours.
    const heat = panel.getByRole("group", { name: /^Latency heatmap, 12 hours: / });
    await heat.waitFor();
    assert.equal(await heat.getAttribute("aria-label"), "Latency heatmap, 12 hours: 150 requests, most took 50 to 100 ms, P95 220 ms in the latest hour, 1 failed request");
    assert.equal(await heat.locator('rect[data-col="11"][data-bucket="1"]').getAttribute("data-step"), "7");
    assert.equal(await heat.locator('rect[data-col="0"][data-bucket="1"]').getAttribute("data-step"), "0");
    await noSeriousViolations(page, "Monitor route heatmap");
    await shot(page, "monitor-heatmap");
    // Keyboard alone: focus starts on the latest hour's fullest bucket; Enter opens a request from it.
    await heat.focus();
    await page.getByText(/^\d\d:\d\d, 50 to 100 ms: 60 requests$/).waitFor();
    await page.keyboard.press("Enter");
    await eventually(async () => (await page.evaluate(() => location.hash)) === "#/requests?id=2001");
    await page.goBack();
    await heat.getByRole("button", { name: /^Failed request at \d\d:\d\d, 180 ms$/ }).click();
    await eventually(async () => (await page.evaluate(() => location.hash)) === "#/requests?id=2002");

    await page.evaluate(() => { location.hash = "#/monitor?tab=exceptions&group=ex-1&site=shop"; });
    const strip = page.locator(".dk-mpanel").getByRole("group", { name: /^3 occurrences on 2 routes, / });
    await strip.waitFor();
    await shot(page, "monitor-strip");
    assert.match(await strip.getAttribute("aria-label"), /: GET \/orders 2, POST \/cart 1$/);
    // Three days back stretches the track: the oldest dot sits at its start.
    assert.equal(await strip.locator(".dk-strip-dot").first().evaluate((d) => d.style.left), "0%");
    await strip.getByRole("button", { name: /^Open the request: GET \/orders at .*, user 7$/ }).click();
    await eventually(async () => (await page.evaluate(() => location.hash)) === "#/requests?id=2002");

    await page.evaluate(() => { location.hash = "#/monitor?tab=queries&group=fp-items&site=shop"; });
    const fan = page.locator(".dk-mpanel").getByRole("group", { name: /runs once/ });
    await fan.waitFor();
    assert.equal(await fan.getAttribute("aria-label"), "select * from `orders` where `user_id` = ? limit 10 runs once, 2.4 ms, then select * from `order_items` where `order_id` = ? runs 6 times, 5.4 ms in total");
    assert.equal(await fan.locator(".dk-fan-line").count(), 6);
    await fan.getByText("Runs from app/Models/Order.php:33").waitFor();
    await noSeriousViolations(page, "Monitor query fan-out");
    await shot(page, "monitor-fanout");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("Requests: live rows, the trace's timeline with the N+1 marked, and its tabs", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/requests?id=1042", answers: MONITOR });
    await page.locator(".dk-rrow", { hasText: "/orders?page=2" }).waitFor();
    const rows = page.locator(".dk-waterfall .dk-wrow[data-kind]");
    await rows.first().waitFor();
    assert.deepEqual(await rows.evaluateAll((r) => r.map((x) => x.querySelector(".dk-strong").textContent)), ["Query", "Query ×6", "Cache miss", "HTTP out", "Log", "Job queued", "Exception"]);
    assert.equal(await page.locator('.dk-wrow[data-finding="nPlusOne"] .dk-wbar.n1 .run').count(), 6);
    await noSeriousViolations(page, "Requests and the timeline");
    await shot(page, "requests-timeline");
    await page.getByRole("tab", { name: /Queries/ }).click();
    await page.getByText("7 queries in 7.8 ms, in 2 shapes. Quenlo found 1 N+1.").waitFor();
    await page.getByText("N+1: 6 queries after select * from `orders`", { exact: false }).waitFor();
    await shot(page, "requests-queries");
    await page.getByRole("tab", { name: /Exception/ }).click();
    await page.getByText("Backend, laravel, 37 ms into the request.").waitFor();
    await page.getByRole("tab", { name: "Request", exact: true }).click();
    await page.getByText("•••••••••••• hidden").waitFor();
    await page.getByRole("tab", { name: "Canonical" }).click();
    await page.getByText("The request's canonical line: one line with everything it did.").waitFor();
    await noSeriousViolations(page, "Trace tabs");
    // A burst of live requests lands in one frame, newest first.
    await page.evaluate(() => { for (let i = 0; i < 50; i++) window.__test.emit("wyvel-event", { type: "request", id: 5000 + i, site: "shop", startedAtMs: Date.now(), method: "GET", uri: `/burst/${i}`, status: 200, durationMs: 3, kind: "fetch" }); });
    await eventually(async () => (await page.locator(".dk-rlist .dk-vlist").getAttribute("data-rows")) === "51");
    assert.match(await page.locator(".dk-rrow").nth(1).innerText(), /\/burst\/49/);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("Requests: History with nothing saved says so", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/requests", answers: { ...MONITOR, "GET /v1/monitor/traces": [], "GET /v1/monitor/settings": { keepDays: 7, maxMb: 1024 } } });
    await page.getByRole("radio", { name: "History" }).click();
    await page.getByText("The Monitor hasn't saved any requests yet. They're saved as your sites answer them.").waitFor();
    await page.getByText("Saved history from the last 7 days.", { exact: false }).waitFor();
    await noSeriousViolations(page, "Requests history");
    await shot(page, "requests-history-empty");
    await context.close();
  });

  it("Logs: a source switch keeps the screen, a truncated file shows the reset line", async () => {
    const answers = {
      "GET /v1/logs/sources": [{ id: "php:8.3", live: true }, { id: "site:shop", live: true }],
      "GET /v1/logs": [{ source: "php:8.3", seq: 1, atMs: NOW - 1000, stream: "stdout", text: "NOTICE: fpm is running" }, { source: "php:8.3", seq: 2, atMs: NOW, stream: "stderr", text: "WARNING: child 12 exited" }],
      "GET /v1/sites/shop/log-files": [{ source: "file:shop:storage/logs/laravel.log", path: "storage/logs/laravel.log", size: 100, modifiedMs: NOW }],
      "GET /v1/logs/file": { lines: [{ source: "file:shop:storage/logs/laravel.log", text: "[old] production.ERROR: before rotation" }], cursor: { offset: 40, head: "abc" }, more: false, reset: false },
    };
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/logs", answers });
    await page.getByText("WARNING: child 12 exited").waitFor();
    const instance = await page.locator("[data-screen]").last().getAttribute("data-instance");
    await page.getByRole("navigation", { name: "Log sources" }).getByRole("button", { name: /shop\.test/ }).click();
    await page.getByRole("navigation", { name: "Log sources" }).getByRole("button", { name: /shop\.test/, pressed: undefined }).waitFor();
    assert.equal(await page.locator("[data-screen]").last().getAttribute("data-instance"), instance);
    await page.getByRole("searchbox", { name: "Search this log" }).fill("a.b");
    await page.getByText(/No matches|match/).first().waitFor();
    await noSeriousViolations(page, "Logs");
    await shot(page, "logs-process");
    await context.close();

    const site = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/logs?source=file:shop:storage/logs/laravel.log", answers });
    await site.page.getByText("[old] production.ERROR: before rotation").waitFor();
    await site.page.evaluate(() => { window.__test.record.answers["GET /v1/logs/file"] = { lines: [{ source: "file:shop:storage/logs/laravel.log", text: "[new] log file was cleared" }], cursor: { offset: 10, head: "def" }, more: false, reset: true }; });
    await site.page.getByText("[new] log file was cleared").waitFor();
    await eventually(async () => (await site.page.getByText("[old] production.ERROR: before rotation").count()) === 0);
    const reads = (await calls(site.page, "api")).filter((c) => c.args.path.startsWith("/v1/logs/file"));
    assert.match(reads.at(-1).args.path, /offset=/);
    await noSeriousViolations(site.page, "Logs of a file");
    await shot(site.page, "logs-file-reset");
    await site.context.close();
  });

  it("Dumps: entries by kind, and a query's plan", async () => {
    const answers = {
      "GET /v1/dumps": [
        { id: "d1", atMs: NOW - 1000, site: "shop", request: "GET /orders", kind: "dump", file: "app/Http/Controllers/OrderController.php", line: 22, values: ["array:2 [\n  \"id\" => 42\n]"], meta: "" },
        { id: "d2", atMs: NOW - 2000, site: "shop", request: "GET /orders", kind: "query", file: "app/Models/Order.php", line: 33, values: ["select * from `order_items` where `order_id` = 100"], meta: "52.10 ms", slow: false, explainable: true },
        { id: "d3", atMs: NOW - 3000, site: "shop", request: "artisan tinker", kind: "dump", file: "vendor/psy/psysh/src/Shell.php", line: 1, values: ["\"hello\""], meta: "" },
      ],
      "POST /v1/dumps/d2/explain": { engine: "MySQL 8.4", database: "shop", findings: [{ level: "problem", text: "order_items is read in full.", code: "create index order_items_order_id on order_items (order_id);" }], steps: [{ table: "order_items", read: "Full table scan", fullScan: true, rows: 12040, notes: ["Using where"] }], plan: "-> Table scan on order_items" },
    };
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/dumps", answers });
    await page.getByText("Typed in Tinker").waitFor();
    await page.getByText("app/Http/Controllers/OrderController.php:22").waitFor();
    await noSeriousViolations(page, "Dumps");
    await shot(page, "dumps");
    await page.getByRole("radio", { name: /Queries/ }).click();
    await page.getByRole("radio", { name: /50 ms/ }).getByText("1").waitFor();
    await page.getByRole("button", { name: "Explain" }).click();
    await page.getByText("Plan from MySQL 8.4, database shop").waitFor();
    await page.getByRole("button", { name: "Hide plan" }).waitFor();
    await noSeriousViolations(page, "Dumps plan");
    await shot(page, "dumps-explain");
    await context.close();
  });

  it("Mail's lead says what the mail service's state says", async () => {
    const [mailService] = STATE.services.filter((s) => s.id === "mail");
    const cases = [
      [{ state: "failed", autostart: true, detail: "download failed: downloads are off on this machine (WYVEL_OFFLINE is set)" }, "Mail is on but couldn't start: download failed: downloads are off on this machine (WYVEL_OFFLINE is set). Services can start it again."],
      [{ state: "running", autostart: true, detail: undefined }, "Mail sent to this SMTP server is caught here and never delivered."],
      [{ state: "stopped", autostart: false, detail: undefined }, "Mail is off. Turn it on in Services to catch mail."],
    ];
    for (const [more, lead] of cases) {
      const services = STATE.services.map((s) => (s === mailService ? { ...s, ...more } : s));
      const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/mail", answers: { "GET /v1/state": { ...STATE, services, mail: [] } } });
      await page.getByText(lead, { exact: true }).waitFor();
      await context.close();
    }
  });

  it("Mail: the HTML preview goes through preview_put into a sandboxed dkpreview frame", async () => {
    const mail = [{ id: "m1", subject: "Your receipt", receivedAt: new Date(NOW - 60_000).toISOString(), read: false, inbox: "shop", from: "shop@shop.test", to: "ada@example.com", preview: "Thanks for your order" }];
    const answers = { "GET /v1/state": { ...STATE, mail, mailUnread: 1 }, "GET /v1/mail/m1": { id: "m1", subject: "Your receipt", from: "shop@shop.test", to: "ada@example.com", html: "<h1>Thanks</h1><a href='https://x.test'>Order</a>", text: "Thanks", headers: [["Subject", "Your receipt"]], attachmentList: [{ name: "receipt.pdf", size: 48_000 }] } };
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/mail", answers, commands: { preview_put: "p1" } });
    await page.getByRole("button", { name: /Your receipt/ }).click();
    const frame = page.locator('iframe[title="Message: Your receipt"]');
    await frame.waitFor();
    const puts = await calls(page, "preview_put");
    assert.equal(puts.length, 1);
    assert.equal(puts[0].args.kind, "mail");
    assert.equal(await frame.getAttribute("sandbox"), "allow-popups allow-popups-to-escape-sandbox");
    assert.match(await frame.getAttribute("src"), /^dkpreview:\/\/p1$/);
    await page.getByText("receipt.pdf (48 KB)").waitFor();
    await noSeriousViolations(page, "Mail");
    await shot(page, "mail");
    await context.close();
  });
});

describe("Home", () => {
  it("the needs, the site rows and what was just caught", async () => {
    const day = (n) => Array.from({ length: 24 }, (_, i) => (i * 7 + n) % 13);
    const overview = {
      sites: [{ site: "shop", count: 202, failed: 2, p95Ms: 1240, hours: day(3), failedHours: [...new Array(23).fill(0), 2], slowestRoute: ["GET /orders", 1240] }, { site: "blog", count: 12, failed: 0, p95Ms: 20, hours: day(1) }],
      newExceptions: EXCEPTIONS, failed: [], slower: [{ group: { ...ROUTES[1], p95Ms: 700 }, beforeP95Ms: 200 }], nPlusOne: [SUMMARY], slowest: ROUTES,
      pages: [{ site: "shop", kind: "page", key: "/orders", label: "/orders", firstMs: NOW - HOUR, lastMs: NOW, count: 30, failed: 3, avgMs: 0, maxMs: 0, p75Ms: 1800 }],
    };
    const fives = (at) => Array.from({ length: 12 }, (_, i) => at[i] ?? 0);
    const canonical = (id, status, route) => ({ at: NOW - 2000, site: "shop", kind: "request", "http.method": "GET", "http.route": route, "http.status": status, duration_ms: 48, id, memory_kb: 9000 });
    const mail = [{ id: "m1", subject: "Your receipt", receivedAt: new Date(NOW - 60_000).toISOString(), read: false, inbox: "shop", from: "shop@shop.test", to: "ada@example.com" }];
    const answers = {
      ...MONITOR, "GET /v1/state": { ...STATE, mail, services: STATE.services.map((v) => (v.id === "redis" ? { ...v, state: "running", port: 6379 } : v)) }, "GET /v1/monitor/overview": overview, "GET /v1/monitor/usage": { saved: true, maxBytes: 1 << 30, usage: { bytes: 12 << 20, oldestMs: NOW - 3 * 86_400_000 } },
      "GET /v1/dumps": [{ id: "d1", atMs: NOW - 1000, site: "shop", request: "GET /orders", kind: "dump", file: "app/Http/Controllers/OrderController.php", line: 22, values: ["42"] }],
      "GET /v1/overview": [
        { site: "blog", domain: "blog.test", stats: { requestsHour: 0, requests5m: fives([]), errorsHour: 0, errors5m: fives([]) } },
        { site: "shop", domain: "shop.test", stats: { requestsHour: 42, requests5m: fives({ 4: 10, 11: 32 }), errorsHour: 3, errors5m: fives({ 5: 1, 11: 2 }) } },
      ],
      "GET /v1/monitor/groups/vital": [{ site: "shop", kind: "vital", key: "/orders|inp", label: "/orders", detail: "inp", firstMs: NOW - HOUR, lastMs: NOW, count: 30, failed: 0, avgMs: 0, maxMs: 0, p75Ms: 640 }],
      "GET /v1/monitor/canonical": [canonical(1042, 500, "/orders"), canonical(1041, 200, "/cart")],
      "GET /v1/running": [{ id: "service:redis", group: "services", name: "Redis", detail: "", state: "running", uptimeSecs: 8040, stopLabel: "Stop" }],
    };
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/", answers, height: 1900, delays: { "POST /v1/services/mail/start": 700 }, storage: { "wyvel.onboarded": "1" } });
    const needs = page.locator(".dk-needs > li");
    await needs.first().waitFor();
    const texts = await page.locator(".dk-need-text").allInnerTexts();
    // The captured state holds a mail catcher that couldn't download.
    assert.match(texts[0], /^Mail couldn't start\. download failed: /);
    assert.deepEqual(texts.slice(1), [
      "shop.test New exception: ErrorException, Undefined variable $total.",
      "shop.test /cart got slower: P95 700 ms today, against 200 ms over the last 7 days.",
      // The newest request's trace gives the repeated query.
      "shop.test N+1 found today in GET /orders: select * from `order_items` where `order_id` = ? runs 6 times a request.",
    ]);
    // The table is below the first frame: it draws a moment after the needs.
    const rows = page.locator(".dk-home-table tbody tr");
    await rows.nth(1).waitFor();
    assert.deepEqual(await rows.evaluateAll((r) => r.map((x) => x.querySelector(".dk-home-site > span:last-child").textContent)), ["shop.test 1 new exception, 2 server errors in the last hour, /cart got slower and an N+1", "blog.test Nothing new"]);
    await page.locator(".dk-caught", { hasText: "Your receipt" }).getByText("app/Http/Controllers/OrderController.php:22 in shop.test").waitFor();
    await page.getByText("Monitor history 12 MB of 1 GB, back to", { exact: false }).waitFor();
    const slowest = page.getByRole("region", { name: "Slowest right now" });
    assert.deepEqual(await slowest.locator("li a").evaluateAll((r) => r.map((a) => a.textContent)), [
      "GET /orders shop.test · 150 requests1.24 s", "POST /cart shop.test · 40 requests60 ms", "GET / blog.test · 12 requests20 ms"]);
    assert.equal(await slowest.locator("li a").first().getAttribute("href"), "#/monitor?tab=routes&group=GET+%2Forders&site=shop");
    const all = page.getByRole("region", { name: "All sites, last 24 hours" });
    await all.getByText(`${[...Array(24).keys()].reduce((a, i) => a + ((i * 7 + 3) % 13) + ((i * 7 + 1) % 13), 0)} requests and 2 server errors`).waitFor();
    await all.getByText("Server errors an hour, on their own scale below").waitFor();
    const hour = page.getByRole("region", { name: "Last hour" });
    assert.deepEqual(await hour.locator("li a").evaluateAll((r) => r.map((a) => a.getAttribute("href"))), ["#/site/shop/requests"]);
    await hour.getByRole("img", { name: "Requests every 5 minutes over the last hour, highest 32" }).waitFor();
    await hour.getByRole("img", { name: "Server errors every 5 minutes over the last hour, 1 at 30 minutes ago and 2 now" }).waitFor();
    const running = page.getByRole("region", { name: "Running now" });
    await running.locator("li", { hasText: "127.0.0.1:6379" }).getByText("2 h 14 min").waitFor();
    const front = page.getByRole("region", { name: "Front end" });
    await front.getByRole("img", { name: "INP at P75: 640 ms, poor" }).waitFor();
    await front.getByRole("img", { name: "LCP at P75: 1.8 s, good" }).waitFor();
    const tail = page.getByRole("region", { name: "Canonical log" });
    assert.deepEqual(await tail.locator("li a").evaluateAll((r) => r.map((a) => [a.getAttribute("title"), a.getAttribute("href")])), [["Open GET /cart", "#/site/shop/requests?id=1041"], ["Open GET /orders", "#/site/shop/requests?id=1042"]]);
    await emit(page, "wyvel-event", { type: "canonical", fields: canonical(1043, 200, "/live") });
    await tail.locator("li", { hasText: "http.route=/live" }).waitFor();
    assert.equal(await tail.getByText("memory_kb").count(), 0);
    // Try again stays pressed until the daemon answers.
    const retry = page.locator(".dk-need", { hasText: "Mail couldn't start" }).getByRole("button", { name: "Try again" });
    await retry.click();
    assert.equal(await retry.isDisabled(), true);
    await eventually(async () => !(await retry.isDisabled()));
    assert.ok((await calls(page, "api")).some((c) => c.args.method === "POST" && c.args.path === "/v1/services/mail/start"));
    // Keyboard alone: the slower route's details open from its chevron.
    await page.locator(".dk-need", { hasText: "/cart got slower" }).getByRole("button", { name: "Show details" }).focus();
    await page.keyboard.press("Enter");
    await page.getByText("3.5 times slower, 500 ms more.").waitFor();
    await noSeriousViolations(page, "Home");
    await shot(page, "home");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("Settings › Monitor", () => {
  it("a hand-set value joins the choices, a refused save goes back, and Clear history asks first", async () => {
    const answers = { "GET /v1/monitor/settings": { keepDays: 10, maxMb: 1024 }, "GET /v1/monitor/usage": { saved: true, dropped: 2, maxBytes: 1 << 30, usage: { bytes: 300_000, oldestMs: NOW - 2 * HOUR } } };
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/settings", answers, refusals: { "POST /v1/monitor/settings": "Keep history for 1 to 90 days." }, storage: { "wyvel.onboarded": "1" } });
    const section = page.locator("#monitor");
    const days = section.getByRole("radiogroup", { name: "Keep history for" });
    await days.getByRole("radio", { name: "10 days", checked: true }).waitFor();
    assert.deepEqual(await days.getByRole("radio").allInnerTexts(), ["1 day", "3 days", "7 days", "10 days", "14 days", "30 days"]);
    await section.getByText("1 MB used, oldest 2 h ago").waitFor();
    await section.getByText("2 records weren't saved because saving fell behind.").waitFor();
    await days.getByRole("radio", { name: "14 days" }).click();
    await days.getByRole("radio", { name: "10 days", checked: true }).waitFor();
    const [sent] = (await calls(page, "api")).filter((c) => c.args.method === "POST" && c.args.path === "/v1/monitor/settings");
    assert.deepEqual(sent.args.body, { keepDays: 14, maxMb: 1024 });
    await noSeriousViolations(page, "Settings › Monitor");
    await shot(page, "settings-monitor");
    await section.getByRole("button", { name: "Clear history…" }).click();
    const dialog = page.getByRole("dialog", { name: "Clear the monitor's history?" });
    await dialog.getByRole("button", { name: "Clear history" }).click();
    await dialog.waitFor({ state: "detached" });
    await section.getByText("Nothing saved since you cleared it.").waitFor();
    assert.equal((await calls(page, "api")).filter((c) => c.args.method === "DELETE" && c.args.path === "/v1/monitor").length, 1);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

// Runs when WYVEL_LIVE_SOCKET names a daemon whose site WYVEL_LIVE_SITE answered GET /authors:
// one query for the users, then one count per user (the UiLiveMonitor ctest sets this up).
const socket = process.env.WYVEL_LIVE_SOCKET;
const liveSite = process.env.WYVEL_LIVE_SITE;
describe("the request monitor against a real daemon", { skip: socket && liveSite ? false : "WYVEL_LIVE_SOCKET and WYVEL_LIVE_SITE are not set" }, () => {
  const live = withBrowser({ before, after });
  it("Requests lists the page's request, its trace shows the queries and the N+1, the Monitor its route", async () => {
    const trace = await eventually(async () => (await call(socket, "GET", `/v1/monitor/traces?site=${liveSite}&limit=20`)).find((t) => t.route === "/authors"));
    const { page, context, errors } = await openWindow(live.browser, live.server.url, { hash: `#/site/${liveSite}/requests`, live: socket, storage: { "wyvel.onboarded": "1" } });
    await page.locator(".dk-rrow", { hasText: "/authors" }).first().click();
    await page.locator(".dk-trace-head", { hasText: "GET /authors" }).waitFor();
    // Every tab of a real trace fits on one row in a 1280 px window.
    const tabTops = await page.getByRole("tablist", { name: "Request detail" }).getByRole("tab").evaluateAll((t) => t.map((x) => Math.round(x.getBoundingClientRect().top)));
    assert.ok(tabTops.length >= 6 && new Set(tabTops).size === 1, `tab tops ${tabTops.join(", ")}`);
    assert.equal(await page.getByRole("tablist", { name: "Request detail" }).evaluate((l) => l.scrollWidth - l.clientWidth), 0, "no tab is cut off");
    const rows = page.locator(".dk-waterfall .dk-wrow[data-kind]");
    await rows.first().waitFor();
    const labels = await rows.evaluateAll((r) => r.map((x) => x.querySelector(".dk-strong").textContent));
    assert.ok(labels.includes(`Query ×${trace.queries - 1}`), labels.join(", "));
    assert.equal(await page.locator('.dk-wrow[data-finding="nPlusOne"]').count(), 1);
    await noSeriousViolations(page, "Requests against the daemon");
    await shot(page, "live-requests-timeline");
    await page.getByRole("tab", { name: /Queries/ }).click();
    await page.getByText(new RegExp(`^${trace.queries} queries in .+, in 2 shapes\\. Quenlo found 1 N\\+1\\.$`)).waitFor();
    await page.getByText('select count(*) as aggregate from "posts"', { exact: false }).first().waitFor();
    await shot(page, "live-requests-queries");
    // The recorded request becomes a draft call of its site, with its method, path and headers.
    await page.getByRole("button", { name: "Open as call" }).click();
    await eventually(async () => new RegExp(`^#/site/${liveSite}/calls\\?draft=`).test(await page.evaluate(() => location.hash)));
    await page.getByText("{{site.url}}/authors", { exact: false }).first().waitFor();
    await page.getByRole("tab", { name: /^Headers/ }).click().catch(() => {});
    await page.getByText("curl/", { exact: false }).first().waitFor();

    await page.evaluate(() => (location.hash = "#/monitor"));
    await page.locator(".dk-mrow", { hasText: "GET /authors" }).first().hover();
    await page.locator(".dk-mrow", { hasText: "GET /authors" }).first().click();
    await page.locator(".dk-mpanel").getByText(/N\+1: each request runs/).waitFor();
    // All its requests fell in one clock hour, so no percentile card shows.
    assert.equal(await page.getByRole("tooltip").count(), 0);
    // The daemon's own hours and bucket edges draw the heatmap: the one request in the latest hour.
    const heat = page.locator(".dk-mpanel").getByRole("group", { name: /^Latency heatmap, \d+ hours: 1 request, most took / });
    await heat.waitFor();
    assert.equal(await heat.locator('rect[data-step="7"]').count(), 1);
    await noSeriousViolations(page, "Monitor against the daemon");
    await shot(page, "live-monitor-group");
    await page.getByRole("tab", { name: /Queries/ }).click();
    await page.locator(".dk-mrow", { hasText: 'from "posts"' }).first().click();
    const fan = page.locator(".dk-mpanel").getByRole("group", { name: new RegExp(`runs ${trace.queries - 1} times, .+ in total$`) });
    await fan.waitFor();
    assert.equal(await fan.locator(".dk-fan-line").count(), trace.queries - 1);
    // Its hours as percentile bands, and its recent requests counting their queries.
    const panel = page.locator(".dk-mpanel");
    await panel.getByRole("heading", { name: "Time per query Percentiles by hour" }).waitFor();
    await panel.getByRole("button", { name: /^Open GET \/authors at .+ in Requests$/ }).getByText(`${trace.queries} queries`).waitFor();
    await shot(page, "live-monitor-fanout");
    // The route's average request split by where its time went, from the daemon's hourly database time.
    await page.getByRole("tab", { name: /Routes/ }).click();
    await page.locator(".dk-mrow", { hasText: "GET /authors" }).first().click();
    await panel.getByRole("heading", { name: "Where the time goes An average request, then by hour" }).waitFor();
    assert.match(await panel.locator(".dk-msection", { hasText: "Where the time goes" }).getByRole("img").first().getAttribute("aria-label"), /^Where the time went, .+ in all: App code .+, Database /);

    // Home: the day's chart, the last hour and the canonical tail from the same request.
    await page.evaluate(() => (location.hash = "#/"));
    await page.getByRole("region", { name: "All sites, last 24 hours" }).getByText(/^1 request and 0 server errors$/).waitFor();
    await page.getByRole("region", { name: "Last hour" }).locator("li", { hasText: `${liveSite}.test` }).getByText("1 request").waitFor();
    await page.getByRole("region", { name: "Canonical log" }).locator("li a", { hasText: "http.route=/authors" }).waitFor();
    await noSeriousViolations(page, "Home against the daemon");
    await shot(page, "live-home");
    // A page that throws: where it happened, and to whom.
    await get(`http://127.0.0.1:${process.env.WYVEL_LIVE_HTTP_PORT}/`, "boom.test");
    await eventually(async () => (await call(socket, "GET", "/v1/monitor/groups/exception")).some((g) => g.label.startsWith("RuntimeException")));
    await page.evaluate(() => (location.hash = "#/monitor?tab=exceptions"));
    await page.locator(".dk-mrow", { hasText: "RuntimeException" }).first().click();
    await panel.locator(".dk-mbars", { hasText: "Affected routes" }).getByText("GET /", { exact: true }).waitFor();
    await panel.locator(".dk-mbars", { hasText: "Affected users" }).getByText("signed out").waitFor();
    await shot(page, "live-monitor-exception");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

// Runs when WYVEL_LIVE_CANONICAL is set: the daemon served a few pages of site `shop`, one of them
// a 500 (the UiLiveMonitor canonical ctest sets this up).
describe("the canonical log against a real daemon", { skip: socket && process.env.WYVEL_LIVE_CANONICAL ? false : "WYVEL_LIVE_CANONICAL is not set" }, () => {
  const live = withBrowser({ before, after });
  it("shows the daemon's lines, walks them by keyboard, searches, pauses, copies and switches to its table", async () => {
    const kept = await eventually(async () => { const l = await call(socket, "GET", "/v1/monitor/canonical?limit=200"); return l.length >= 4 ? l : null; });
    const { page, context, errors } = await openWindow(live.browser, live.server.url, { hash: "#/monitor", live: socket, storage: { "wyvel.onboarded": "1" } });
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await page.getByRole("tab", { name: "Canonical log" }).click();
    const line = page.locator(".dk-canonical-line");
    await eventually(async () => (await line.count()) === kept.length);
    assert.equal(await page.locator(".dk-canonical-line.failed").count(), kept.filter((f) => f["http.status"] >= 500).length);
    const said = page.locator(".dk-canonical .sr-only[aria-live]").last();

    // One line in the tab order, the newest; Up, Home and End move through them.
    assert.equal(await page.locator('.dk-canonical-line[tabindex="0"]').count(), 1);
    await page.locator('.dk-canonical-line[tabindex="0"]').focus();
    const focused = () => page.evaluate(() => [...document.querySelectorAll(".dk-canonical-line")].indexOf(document.activeElement));
    assert.equal(await focused(), kept.length - 1);
    for (const [key, at] of [["ArrowUp", kept.length - 2], ["Home", 0], ["ArrowDown", 1], ["End", kept.length - 1]]) {
      await page.keyboard.press(key);
      assert.equal(await focused(), at, key);
    }
    await page.keyboard.press("Home");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focused(), 0, "the line last focused stays the one in the tab order");

    // A search the daemon answers, heard by a screen reader; Clear search brings every line back.
    await page.getByRole("searchbox", { name: "Search fields" }).fill("status>=500");
    await said.filter({ hasText: "Search found 1 line." }).waitFor();
    await eventually(async () => (await line.count()) === 1);
    await page.getByRole("button", { name: "Clear search" }).click();
    await eventually(async () => (await line.count()) === kept.length);
    assert.equal(await page.getByRole("searchbox", { name: "Search fields" }).inputValue(), "");

    await page.getByRole("button", { name: "Pause" }).click();
    await said.filter({ hasText: "Paused. New lines wait until you resume." }).waitFor();
    await page.getByRole("button", { name: "Resume" }).click();
    await said.filter({ hasText: "Resumed." }).waitFor();

    await page.getByRole("button", { name: "Copy as logfmt" }).click();
    await page.getByRole("button", { name: `Copied ${kept.length} lines` }).waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(copied.split("\n").length, kept.length);

    // The table, its default columns, and a column chosen from what the lines hold.
    await page.getByRole("button", { name: "Table" }).click();
    const table = page.locator(".dk-canonical-table");
    await table.waitFor();
    const heads = () => table.locator("th").allTextContents();
    assert.deepEqual(await heads(), ["at", "site", "kind", "http.method", "http.route", "http.status", "duration_ms", "db.queries", "user.id"]);
    assert.equal(await table.locator("tbody tr").count(), kept.length);
    assert.equal(await table.locator("tbody tr.failed").count(), 1);
    await page.getByRole("button", { name: "Columns" }).click();
    const picker = page.getByRole("dialog", { name: "Columns" });
    await picker.getByText("Seen in the lines shown").waitFor();
    await picker.locator("li", { hasText: "http.path" }).getByText("in 100%").waitFor();
    await shot(page, "live-canonical-columns");
    await picker.getByRole("checkbox", { name: "site", exact: true }).click();
    await picker.getByRole("checkbox", { name: "http.path", exact: true }).click();
    const order = Object.keys(kept[0]).filter((k) => kept.some((f) => f[k] !== null && f[k] !== undefined));
    const want = order.filter((k) => ["at", "kind", "http.method", "http.route", "http.status", "duration_ms", "db.queries", "user.id", "http.path"].includes(k));
    await eventually(async () => JSON.stringify(await heads()) === JSON.stringify(want));
    await page.keyboard.press("Escape");
    await shot(page, "live-canonical-table");
    assert.deepEqual(errors, []);
    await context.close();
  });
});
