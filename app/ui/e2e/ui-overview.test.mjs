// A site's Overview beyond its numbers: the open tasks with their states and the shared Undo, the
// site's unread notifications in Needs a look, and caught mail beside the dumps.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { STATE, calls, emit, eventually, fixture, openWindow, shot, withBrowser } from "./support.mjs";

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
