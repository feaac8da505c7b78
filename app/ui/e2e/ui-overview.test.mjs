// A site's Overview beyond its numbers (the open tasks with their states and the shared Undo, the
// site's unread notifications in Needs a look, caught mail beside the dumps), and the charts it
// and the monitor draw, each named in words and answering pointer and keyboard alike.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { buildHarness } from "./harness/build.mjs";
import { call } from "../scripts/fixtures.mjs";
import { STATE, calls, emit, eventually, fixture, openWindow, serve, shot, withBrowser } from "./support.mjs";

const env = withBrowser({ before, after });
const TASKS = fixture("site-tasks");
const apiCalls = async (page, method, pattern) => (await calls(page, "api")).filter((c) => c.args.method === method && pattern.test(c.args.path));
const card = (page, heading) => page.locator("section", { has: page.getByRole("heading", { name: heading }) });
const two = (n) => String(n).padStart(2, "0");
const hhmm = (ms) => `${two(new Date(ms).getHours())}:${two(new Date(ms).getMinutes())}`;

describe("the Overview's Tasks card", () => {
  const until = Date.now() + 25 * 60_000;
  const [working, review, low] = TASKS.tasks;
  const five = { ...TASKS, tasks: [
    { ...working, claimedUntilMs: until },
    review,
    low,
    { ...low, id: "4", order: 3, title: "Renew the payment key", status: "doing", priority: "normal", blocked: { by: "claude", reason: "Needs the live key", atMs: Date.now() } },
    { ...low, id: "5", order: 4, title: "Tidy the footer" },
  ] };

  it("shows open tasks by what they wait on, and ticks one done with Undo", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/overview", answers: { "GET /v1/sites/shop/tasks": five } });
    const tasks = card(page, /^Tasks/);
    await tasks.getByText("5 open").waitFor();
    assert.deepEqual(await tasks.locator("li .dk-check-text").allTextContents(), ["Renew the payment key", "Cache the price list", "Write the checkout tests"]);
    const rows = tasks.locator("li");
    await rows.nth(0).getByText("Blocked").waitFor();
    assert.equal(await rows.nth(0).locator(".dk-task-state").getAttribute("title"), "Needs the live key");
    await rows.nth(1).getByText("Needs review").waitFor();
    await rows.nth(2).getByText("claude").waitFor();
    assert.equal(await rows.nth(2).locator(".dk-task-state").getAttribute("title"), `Claimed until ${hhmm(until)}`);
    await tasks.scrollIntoViewIfNeeded();
    await shot(page, "site-overview-tasks");

    await tasks.getByRole("checkbox", { name: "Done: Write the checkout tests" }).click();
    const toast = page.locator(".dk-toast", { hasText: "Marked done" });
    await toast.waitFor();
    assert.deepEqual((await apiCalls(page, "POST", /^\/v1\/sites\/shop\/tasks\/1$/)).map((c) => c.args.body), [{ done: true }]);
    await toast.getByRole("button", { name: "Undo" }).click();
    // The claim can't come back, so Undo puts the task back to To do.
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/tasks\/bulk$/)).length === 1);
    assert.deepEqual((await apiCalls(page, "POST", /^\/v1\/tasks\/bulk$/))[0].args.body, { changes: [{ site: "shop", id: "1", status: "todo" }], by: "you" });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("reads the list again once per burst of the site's task events, not for other sites", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/overview", answers: { "GET /v1/sites/shop/tasks": five } });
    const tasks = card(page, /^Tasks/);
    await tasks.getByText("5 open").waitFor();
    const reads = async () => (await apiCalls(page, "GET", /^\/v1\/sites\/shop\/tasks$/)).length;
    const before = await reads();
    await page.evaluate((t) => {
      window.__test.record.answers["GET /v1/sites/shop/tasks"] = t;
      for (let i = 0; i < 6; i++) window.__test.emit("wyvel-event", { type: "tasks", site: "shop" });
      window.__test.emit("wyvel-event", { type: "tasks", site: "blog" });
    }, { ...five, tasks: five.tasks.slice(0, 2) });
    await tasks.getByText("2 open").waitFor();
    // One read for each of the page's two readers of this list (the card and the site's page list).
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    assert.ok((await reads()) - before <= 2, `${(await reads()) - before} reads for one burst`);
    await context.close();
  });

  for (const [name, answers, refusals] of [
    ["with no tasks", { "GET /v1/sites/shop/tasks": { ...TASKS, tasks: [] } }, {}],
    ["with only done tasks", { "GET /v1/sites/shop/tasks": { ...TASKS, tasks: [{ ...low, status: "done", done: true, doneBy: "you", doneAtMs: 1 }] } }, {}],
    ["when the list can't be read", {}, { "GET /v1/sites/shop/tasks": "Error: the task store is unreadable" }],
  ]) {
    it(`invites the first task ${name}`, async () => {
      const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/overview", answers, refusals });
      await card(page, /^Tasks/).getByText("No open tasks. Write down what this site needs next on Tasks.").waitFor();
      assert.equal(await card(page, /^Tasks/).getByRole("link", { name: "All tasks" }).getAttribute("href"), "#/site/shop/tasks");
      await context.close();
    });
  }
});

describe("Needs a look and Just caught", () => {
  const note = { id: "n-1", atMs: Date.now() - 60_000, category: "tasks", site: "shop", lamp: "on", text: "codex finished “Cache the price list”", detail: "Ready for review in shop.test",
    actions: [{ label: "Open", kind: "open", target: "task:shop/2" }], read: false, level: "app", count: 1 };
  const elsewhere = { ...note, id: "n-2", site: "blog", text: "blog.test stopped" };
  const mail = (id, subject, more = {}) => ({ id, from: "orders@shop.test", to: "ann@example.com", subject, inbox: "shop", receivedAt: new Date(Date.now() - 120_000).toISOString(), read: false, preview: "", attachments: 0, ...more });

  it("lists the site's unread notifications with the checks, and caught mail with the dumps", async () => {
    const overview = { ...fixture("site-overview"), checks: [{ id: "env-url", text: "APP_URL in .env is http://localhost, not https://shop.test.", fix: "Set APP_URL" }] };
    const state = { ...STATE, mail: [mail("m1", ""), mail("m2", "Not ours", { inbox: "blog", from: "x@blog.test" }), mail("m3", "Welcome", { receivedAt: "not a date" })] };
    const dump = { id: 9, atMs: Date.now() - 30_000, site: "shop", request: "GET /cart", kind: "dump", file: "app/Cart.php", line: 12, values: ["'total' => 12"] };
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/overview",
      answers: { "GET /v1/state": state, "GET /v1/notifications": { items: [note, elsewhere], unread: 2 }, "GET /v1/sites/shop/overview": overview, "GET /v1/dumps": [dump] } });
    const needs = card(page, /^Needs a look/);
    await needs.getByText(note.text).waitFor();
    assert.equal(await needs.locator(".dk-count").textContent(), "2");
    assert.equal(await needs.getByText(elsewhere.text).count(), 0);
    await needs.getByText("APP_URL in .env is http://localhost, not https://shop.test.").waitFor();

    const caught = card(page, "Just caught");
    await caught.getByText("(no subject)").waitFor();
    assert.deepEqual(await caught.locator("li .dk-strong").allTextContents(), ["dump() 'total' => 12", "(no subject)", "Welcome"]);
    await caught.getByText("To ann@example.com").first().waitFor();
    assert.equal(await caught.getByText("Not ours").count(), 0);
    await caught.scrollIntoViewIfNeeded();
    await shot(page, "site-overview-caught");

    await caught.getByRole("link", { name: /no subject/ }).click();
    await page.waitForFunction(() => location.hash.startsWith("#/site/shop/mail"));
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("says nothing needs a look when there is nothing", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/overview", answers: { "GET /v1/notifications": { items: [{ ...note, read: true }], unread: 0 } } });
    await card(page, /^Needs a look/).getByText("Nothing needs a look.").waitFor();
    await emit(page, "wyvel-event", { type: "notification", notification: { ...note, id: "n-3", text: "shop.test failed to start" } });
    await card(page, /^Needs a look/).getByText("shop.test failed to start").waitFor();
    assert.equal(await card(page, /^Needs a look/).getByText("Nothing needs a look.").count(), 0);
    await card(page, /^Needs a look/).getByRole("button", { name: "Notifications" }).click();
    await page.getByRole("dialog", { name: "Notifications" }).waitFor();
    await context.close();
  });
});

describe("the Overview's Uses card", () => {
  const mysql = STATE.services.find((x) => x.clientUrl);
  const uses = [{ name: mysql.label, detail: "DB_DATABASE shop", lamp: "on", serviceId: mysql.id, action: "open" }];
  for (const [name, database, lands] of [["in the chosen database app", "tableplus", null], ["on Services without one", undefined, "#/services"]]) {
    it(`opens a service ${name}`, async () => {
      const state = { ...STATE, preferences: { ...STATE.preferences, ...(database && { database }) } };
      const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/overview",
        answers: { "GET /v1/state": state, "GET /v1/sites/shop/overview": { ...fixture("site-overview"), uses } } });
      await card(page, /^Uses/).getByRole("button", { name: "Open" }).click();
      if (lands) await page.waitForFunction((h) => location.hash.startsWith(h), lands);
      else await eventually(async () => (await calls(page, "open_in_app")).length === 1);
      assert.deepEqual((await calls(page, "open_in_app")).map((c) => c.args), database ? [{ url: mysql.clientUrl, app: database }] : []);
      await context.close();
    });
  }
});

describe("the Overview's numbers", () => {
  it("reads them again 2 s after a burst of the site's requests, once for the burst", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/overview", clock: true });
    await page.getByText("Requests in the last hour").waitFor();
    const reads = async () => (await apiCalls(page, "GET", /^\/v1\/sites\/shop\/overview$/)).length;
    const before = await reads();
    for (const site of ["shop", "shop", "blog"]) await emit(page, "wyvel-event", { type: "request", id: 1, site, method: "GET", uri: "/", status: 200, durationMs: 3 });
    await page.clock.fastForward(1_500);
    assert.equal(await reads(), before);
    await page.clock.fastForward(600);
    await eventually(async () => (await reads()) === before + 1);
    await context.close();
  });
});

describe("charts", () => {
  let server, tmp;
  before(async () => {
    tmp = mkdtempSync(join(tmpdir(), "ui-charts-"));
    server = await serve(await buildHarness(join(tmp, "out")));
  });
  after(() => {
    server?.close();
    rmSync(tmp, { recursive: true, force: true });
  });
  const HOUR = 3_600_000;
  const last = Math.floor(Date.now() / HOUR) * HOUR;
  const hourMs = [5, 4, 3, 2, 1, 0].map((i) => last - i * HOUR);
  const hh = (ms) => `${String(new Date(ms).getHours()).padStart(2, "0")}:${String(new Date(ms).getMinutes()).padStart(2, "0")}`;
  const group = (hour, more = {}) => ({ hourMs: hour, requests: 40, avgMs: 120, dbMs: 45, httpMs: 20, cacheMs: 5, p50Ms: 80, p75Ms: 130, p95Ms: 380, p99Ms: 900, ...more });
  const GALLERY = [
    { kind: "AreaChart", props: { values: [120, 340, 280, 910, 640, 455], hourMs, errors: [0, 2, 0, 7, 1, 0] } },
    { kind: "StatusMix", props: { hours: [[400, 20, 3, 0], [1000, 0, 12, 1], [600, 40, 0, 0], [800, 10, 5, 9], [300, 0, 0, 0], [500, 5, 2, 1]], hourMs } },
    { kind: "PercentileBands", props: { hours: hourMs.map((h, i) => group(h, { p99Ms: 600 + i * 120, p95Ms: 300 + i * 40 })) } },
    { kind: "TimeSplitArea", props: { hours: hourMs.map((h, i) => group(h, { dbMs: 20 + i * 12 })) } },
    { kind: "Histogram", props: { buckets: [4, 18, 30, 12, 5, 2], edges: [50, 100, 200, 400, 800], marker: { value: 380, label: "P95" } } },
    { kind: "Histogram", props: { buckets: [30, 12, 5, 2], edges: [1000, 2500, 4000], marker: { value: 3100, label: "P75" }, bands: [{ upTo: 2500, label: "Good", tone: "good" }, { upTo: 4000, label: "Needs work", tone: "fair" }, { upTo: 99999, label: "Poor", tone: "poor" }] } },
    { kind: "MirroredBars", props: { hours: hourMs.map((h, i) => ({ hourMs: h, up: [40, 52, 61, 38, 70, 44][i], down: [0, 1, 0, 3, 0, 0][i] })), upLabel: "Processed", downLabel: "Failed" } },
    { kind: "TimeSplitBar", props: { split: { app: 62, db: 48, http: 21, cache: 4, other: 9 }, labelled: true } },
    { kind: "TimeSplitBar", props: { split: { app: 0, db: 0, http: 0, cache: 0, other: 0 }, labelled: true } },
    { kind: "WaitRunBar", props: { waitMs: 340, runMs: 1620 } },
    { kind: "VitalGauge", props: { vital: "lcp", value: 2500 } },
    { kind: "VitalGauge", props: { vital: "cls" } },
    { kind: "Sparkline", props: { values: [40, 80, 120, 90, 60, 150, 200, 110, 95, 130, 100, 109], label: "Requests, five minutes a step", height: 32 } },
    { kind: "CountUp", props: { value: 1284 } },
  ];
  async function gallery(charts, motion = "reduce", colorScheme = "light") {
    const context = await env.browser.newContext({ viewport: { width: 1100, height: 1250 }, reducedMotion: motion, colorScheme });
    // Fourteen charts drawn and named at once: a loaded machine takes longer than the default wait.
    context.setDefaultTimeout(90_000);
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(`${server.url}#${encodeURIComponent(JSON.stringify({ control: "charts", charts }))}`);
    await page.locator("figure").first().waitFor();
    return { page, context, errors };
  }

  it("names every chart's numbers in words", async () => {
    const { page, context, errors } = await gallery(GALLERY);
    const names = [
      `Requests an hour over 6 hours: 2,745 in all, busiest 910 at ${hh(hourMs[3])}`,
      `Server errors an hour over 6 hours: 10 in all, most 7 at ${hh(hourMs[3])}`,
      "Status codes by hour, 6 hours: 3,708 requests, 3,600 2xx, 75 3xx, 22 4xx and 11 5xx",
      "Percentiles over 6 hours. Now: P99 1.2 s, P95 500 ms, P75 130 ms, P50 80 ms, Average 120 ms",
      "Share of time by kind over 6 hours, on average: App code ",
      "71 in 6 buckets, most 100 ms to 200 ms; P95 380 ms",
      "49 in 4 buckets, most under 1 s; P75 3.1 s, needs work",
      `Processed and failed by hour over 6 hours: 305 processed, 4 failed, most failed 3 at ${hh(hourMs[3])}`,
      "Where the time went, 144 ms in all: App code 62 ms (43%), Database 48 ms (33%), Outgoing HTTP 21 ms (15%), Cache 4 ms (3%), Other 9 ms (6%)",
      "Where the time went: nothing recorded",
      "Waited 340 ms in the queue, ran 1.62 s",
      "LCP at P75: 2.5 s, good",
      "CLS: not measured yet",
      "Requests, five minutes a step",
    ];
    for (const name of names) await page.getByRole("img", { name }).first().waitFor();
    await page.getByText("No server errors in these hours.").count().then((c) => assert.equal(c, 0));
    await page.getByText("11 answered 5xx, failed, and 22 answered 4xx, of 3,708 requests.").waitFor();
    await page.getByText("Not measured").waitFor();
    assert.equal(await page.locator('[data-chart="CountUp"] .dk-count-up').innerText(), "1,284");
    await shot(page, "charts");
    assert.deepEqual(errors, []);
    await context.close();
    const dark = await gallery(GALLERY, "reduce", "dark");
    await dark.page.getByRole("img", { name: names[0] }).waitFor();
    await shot(dark.page, "charts-dark");
    await dark.context.close();
  });

  it("says what is missing when there is nothing to draw", async () => {
    const { page, context } = await gallery([
      { kind: "AreaChart", props: { values: [], hourMs: [] } },
      { kind: "AreaChart", props: { values: [3, 4], hourMs: hourMs.slice(4), errors: [0, 0] } },
      { kind: "StatusMix", props: { hours: [[0, 0, 0, 0]], compact: true } },
      { kind: "PercentileBands", props: { hours: [group(last, { requests: 0 })] } },
      { kind: "Histogram", props: { buckets: [0, 0], edges: [100] } },
      { kind: "MirroredBars", props: { hours: [{ hourMs: last, up: 0, down: 0 }], upLabel: "Processed", downLabel: "Failed" } },
    ]);
    await page.getByRole("img", { name: "No requests in these hours" }).nth(2).waitFor();
    await page.getByText("No server errors in these hours.").waitFor();
    await page.getByRole("img", { name: "Nothing recorded in these hours" }).waitFor();
    await page.getByRole("img", { name: "Nothing ran in these hours" }).waitFor();
    await context.close();
  });

  it("draws a single qualifying hour flat across the whole width", async () => {
    const { page, context } = await gallery([{ kind: "PercentileBands", props: { hours: [group(last - 5 * HOUR, { requests: 0 }), group(last)] } }]);
    const svg = page.getByRole("img", { name: /^Percentiles over 1 hour/ });
    await svg.waitFor();
    const [width, d] = await svg.evaluate((el) => [el.getBoundingClientRect().width, el.querySelector("g path").getAttribute("d")]);
    const points = [...d.matchAll(/([\d.]+),([\d.]+)/g)].map((m) => [Number(m[1]), Number(m[2])]);
    assert.equal(Math.min(...points.map((p) => p[0])), 0);
    assert.ok(Math.abs(Math.max(...points.map((p) => p[0])) - width) <= 1);
    await context.close();
  });

  it("answers the keyboard and the pointer with the same card", async () => {
    const { page, context } = await gallery(GALLERY.slice(0, 1));
    const chart = page.getByRole("group", { name: /^Requests an hour/ });
    const tip = page.locator(".dk-chart-tip");
    await chart.focus();
    await tip.getByText("455 requests").waitFor();
    for (const [key, title] of [["Home", "120 requests"], ["ArrowRight", "340 requests"], ["ArrowLeft", "120 requests"], ["ArrowLeft", "120 requests"], ["End", "455 requests"]]) {
      await page.keyboard.press(key);
      await tip.locator(".dk-chart-tip-title").getByText(title, { exact: true }).waitFor();
    }
    await tip.getByText(`${hh(hourMs[5])} to ${hh(hourMs[5] + HOUR)}`).waitFor();
    await page.keyboard.press("Escape");
    await tip.waitFor({ state: "detached" });
    const box = await chart.boundingBox();
    await page.mouse.move(box.x + box.width * 0.55, box.y + 40);
    await tip.locator(".dk-chart-tip-title").getByText("910 requests", { exact: true }).waitFor();
    await tip.getByText("Server errors").waitFor();
    await page.mouse.move(box.x + box.width - 2, box.y + 40);
    await tip.locator(".dk-chart-tip-title").getByText("455 requests", { exact: true }).waitFor();
    const card = await tip.boundingBox();
    assert.ok(card.x >= box.x && card.x + card.width <= box.x + box.width + 1, "the card stays inside the chart");
    await shot(page, "charts-card");
    await page.mouse.move(box.x + box.width / 2, box.y + box.height + 60);
    await tip.waitFor({ state: "detached" });
    await context.close();
  });

  it("counts a whole value up through whole numbers only", async () => {
    const { page, context } = await gallery([{ kind: "CountUp", props: { value: 3, format: undefined } }], "no-preference");
    const atRest = (v) => page.waitForFunction((t) => document.querySelector('[data-chart="CountUp"] .dk-count-up')?.innerHTML === t, v);
    await atRest("3");
    await page.evaluate(() => {
      window.__texts = [];
      const el = document.querySelector('[data-chart="CountUp"] .dk-count-up');
      new MutationObserver(() => window.__texts.push((el.querySelector("[aria-hidden]") ?? el).textContent)).observe(el, { childList: true, characterData: true, subtree: true });
      window.__charts([{ kind: "CountUp", props: { value: 4 } }]);
    });
    await atRest("4");
    const seen = await page.evaluate(() => window.__texts);
    assert.ok(seen.length > 0 && seen.every((t) => t === "3" || t === "4"), seen.join(" "));
    await context.close();
  });
});

// Runs when WYVEL_LIVE_SOCKET names a real daemon's socket (the UiLiveTasks ctest starts one).
const socket = process.env.WYVEL_LIVE_SOCKET;
describe("the Tasks card against a real daemon", { skip: socket ? false : "WYVEL_LIVE_SOCKET is not set" }, () => {
  it("ticks an agent's task done and Undo gives it back to To do", async () => {
    const { sites: [site] } = await call(socket, "GET", "/v1/state");
    const add = (title) => call(socket, "POST", `/v1/sites/${site.id}/tasks`, { title, addedBy: "you" });
    const working = await add("Write the checkout tests");
    await call(socket, "POST", `/v1/sites/${site.id}/tasks/${working.id}/claim`, { by: "claude", seconds: 1800 });
    const review = await add("Cache the price list");
    await call(socket, "POST", `/v1/sites/${site.id}/tasks/${review.id}/review`, { by: "codex", summary: "Cached for 10 minutes." });
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: `#/site/${site.id}/overview`, live: socket, storage: { "wyvel.onboarded": "1" } });
    const tasks = card(page, /^Tasks/);
    await tasks.getByText("2 open").waitFor();
    assert.deepEqual(await tasks.locator("li .dk-check-text").allTextContents(), ["Cache the price list", "Write the checkout tests"]);
    await tasks.getByText("Needs review").waitFor();
    await tasks.getByText("claude").waitFor();
    await tasks.scrollIntoViewIfNeeded();
    await shot(page, "live-site-overview-tasks");
    const listed = async () => (await call(socket, "GET", `/v1/sites/${site.id}/tasks`)).tasks.find((t) => t.id === working.id);
    await tasks.getByRole("checkbox", { name: "Done: Write the checkout tests" }).click();
    await eventually(async () => (await listed()).status === "done");
    await page.locator(".dk-toast", { hasText: "Marked done" }).getByRole("button", { name: "Undo" }).click();
    await eventually(async () => (await listed()).status === "todo");
    assert.deepEqual(errors, []);
    await context.close();
  });
});
