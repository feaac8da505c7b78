// The Tasks screen: the List with its keyboard moves and quick add, the Board moving a card
// between columns, the Agents view with the daemon's day of claims, and the empty list.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { call } from "../scripts/fixtures.mjs";
import { calls, editorText, emit, eventually, fixture, openWindow, shot, withBrowser } from "./support.mjs";
import { noSeriousViolations } from "./axe.mjs";

const env = withBrowser({ before, after });
const SHOP = fixture("site-tasks");
const apiCalls = async (page, method, pattern) => (await calls(page, "api")).filter((c) => c.args.method === method && pattern.test(c.args.path));
const [working, review, low] = SHOP.tasks;
const todo = (id, title, order) => ({ ...low, id, title, order, priority: "normal" });
const lists = [{ site: "@general", agents: false, tasks: [todo("g1", "Renew the domain", 0)], archivedCount: 0 }, { ...SHOP, tasks: [working, review, low, todo("4", "Tidy the footer", 3), todo("5", "Add a sitemap", 4)] }];
const open = (hash, answers = {}, more = {}) => openWindow(env.browser, env.server.url, { hash, storage: { "wyvel.onboarded": "1" }, answers: { "GET /v1/tasks": lists, ...answers }, ...more });

describe("the Tasks screen", () => {
  it("groups the List by status and moves a task from its grip's arrow keys, keeping hidden tasks in place", async () => {
    const { page, context, errors } = await open("#/tasks");
    await page.getByRole("region", { name: "In progress" }).getByText("Write the checkout tests").waitFor();
    assert.deepEqual(await page.locator(".dk-task-group-head").allTextContents(), ["In progress 1", "Review 1", "To do 4"]);
    await shot(page, "tasks-list");
    await noSeriousViolations(page, "tasks-list");
    // With "Tidy the footer" filtered out, Down on the first shop task puts it after the next one shown.
    await page.getByRole("searchbox", { name: "Filter tasks" }).fill("a");
    await page.locator(".dk-task-row", { hasText: "Tidy the footer" }).waitFor({ state: "detached" });
    const grip = page.getByRole("button", { name: "Move Retry failed payouts. Up and down arrows move it." });
    await grip.focus();
    await page.keyboard.press("ArrowDown");
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/sites\/shop\/tasks\/order$/)).length === 1);
    assert.deepEqual((await apiCalls(page, "POST", /\/tasks\/order$/))[0].args.body, { ids: ["1", "2", "4", "5", "3"] });
    // The top one shown has no neighbour above: nothing is sent.
    await page.getByRole("button", { name: "Move Renew the domain. Up and down arrows move it." }).press("ArrowUp");
    await page.getByRole("button", { name: "Move Add a sitemap. Up and down arrows move it." }).press("ArrowUp");
    await eventually(async () => (await apiCalls(page, "POST", /\/tasks\/order$/)).length === 2);
    assert.deepEqual((await apiCalls(page, "POST", /\/tasks\/order$/))[1].args.body, { ids: ["1", "2", "5", "3", "4"] });
    assert.equal((await apiCalls(page, "POST", /^\/v1\/sites\/%40general\/tasks\/order$|^\/v1\/sites\/@general\/tasks\/order$/)).length, 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("adds from quick add with its tags and priority, and sets a status from the keyboard with Undo", async () => {
    const { page, context } = await open("#/tasks");
    const field = page.getByRole("textbox", { name: "New task" });
    await field.fill("Check the invoices #billing !high");
    // What the text adds shows under the field, with the keys written as this platform writes them.
    await page.locator(".dk-quick-hints", { hasText: "#billing High" }).getByText("adds and opens it").waitFor();
    assert.match(await page.locator(".dk-quick-hints").textContent(), /Shift\+Enter adds and opens it/);
    await page.getByRole("combobox", { name: "Add to" }).selectOption("shop");
    await field.press("Enter");
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/sites\/shop\/tasks$/)).length === 1);
    const body = (await apiCalls(page, "POST", /^\/v1\/sites\/shop\/tasks$/))[0].args.body;
    assert.equal(body.title, "Check the invoices");
    assert.deepEqual([body.tags, body.priority], [["billing"], "high"]);
    await eventually(async () => (await field.inputValue()) === "");
    const row = page.locator(".dk-task-row", { hasText: "Add a sitemap" }).locator(".dk-task-open");
    await row.focus();
    await page.keyboard.press("3");
    await page.locator(".dk-toast", { hasText: "Moved to Review" }).waitFor();
    assert.deepEqual((await apiCalls(page, "POST", /^\/v1\/tasks\/bulk$/))[0].args.body, { changes: [{ site: "shop", id: "5", status: "review" }], by: "you" });
    // Shift+Enter adds and opens the new task.
    await page.evaluate(() => { for (const p of ["@general", "%40general"]) window.__test.record.answers[`POST /v1/sites/${p}/tasks`] = { id: "77", title: "Call the bank" }; });
    await page.getByRole("combobox", { name: "Add to" }).selectOption("@general");
    await field.fill("Call the bank");
    await field.press("Shift+Enter");
    await eventually(async () => decodeURIComponent(await page.evaluate(() => location.hash)).includes("task=@general/77"));
    await context.close();
  });

  it("an empty list says how to start, and New task from the Agents view goes to quick add", async () => {
    const { page, context } = await open("#/tasks?view=agents", { "GET /v1/tasks": [{ ...lists[0], tasks: [] }], "GET /v1/tasks/agents": [] });
    await page.getByText("No agent has worked on a task today.").waitFor();
    await page.getByRole("button", { name: "New task" }).click();
    await page.getByText("No tasks yet. Add one above.").waitFor();
    await eventually(async () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") === "New task"));
    await shot(page, "tasks-empty");
    await context.close();
  });

  it("opens a task beside the list, saves its description against its version and asks when an agent changed it", async () => {
    const detail = fixture("task-detail");
    const { page, context, errors } = await open("#/tasks", { "GET /v1/sites/shop/tasks/1": detail }, { refusals: { "POST /v1/sites/shop/tasks/1": "This task changed while you were editing." } });
    await page.locator(".dk-task-row", { hasText: "Write the checkout tests" }).locator(".dk-task-open").click();
    const pane = page.getByRole("complementary", { name: "Write the checkout tests" });
    await pane.getByText("Started on the coupons.").waitFor();
    await pane.getByText(" left a note").waitFor();
    assert.equal(await pane.getByRole("textbox", { name: "Title" }).inputValue(), "Write the checkout tests");
    assert.equal(await pane.getByRole("combobox", { name: "Priority" }).inputValue(), "high");
    await pane.getByRole("checkbox", { name: "Coupons" }).waitFor();
    // Meanwhile the agent ticks its step.
    const theirs = { ...detail, notes: "- [x] Cart totals\n- [x] Coupons", updatedMs: detail.updatedMs + 5 };
    await page.evaluate((d) => { window.__test.record.answers["GET /v1/sites/shop/tasks/1"] = d; }, theirs);
    await pane.getByRole("button", { name: "Edit" }).click();
    await pane.getByRole("textbox", { name: "Description, in Markdown" }).fill(`${detail.notes}\n- [ ] Gift cards`);
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/sites\/shop\/tasks\/1$/)).length === 1);
    assert.deepEqual((await apiCalls(page, "POST", /^\/v1\/sites\/shop\/tasks\/1$/))[0].args.body, { notes: `${detail.notes}\n- [ ] Gift cards`, ifUpdatedMs: detail.updatedMs });
    await pane.getByRole("alert").filter({ hasText: "Changed by claude while you were editing" }).waitFor();
    await shot(page, "tasks-open");
    await noSeriousViolations(page, "tasks-open");
    await pane.getByRole("button", { name: "Use theirs" }).click();
    assert.equal(await editorText(pane.getByRole("textbox", { name: "Description, in Markdown" })), theirs.notes);
    assert.equal((await apiCalls(page, "POST", /^\/v1\/sites\/shop\/tasks\/1$/)).length, 1);
    await pane.getByRole("button", { name: "Close" }).click();
    await pane.waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("takes no typing before the task has loaded, and a read landing before the typing is saved leaves the text as typed", async () => {
    const detail = fixture("task-detail");
    const read = "GET /v1/sites/shop/tasks/1";
    const { page, context, errors } = await open("#/tasks?task=shop/1", { [read]: detail },
      { delays: { [read]: 1_500 }, refusals: { "POST /v1/sites/shop/tasks/1": "This task changed while you were editing." } });
    // Until the daemon's text is there, the pane has nothing to type into.
    const loading = page.getByRole("complementary", { name: "Open task" });
    await loading.waitFor();
    assert.equal(await loading.getByRole("textbox").count() + await loading.getByRole("button", { name: "Edit" }).count(), 0);
    const pane = page.getByRole("complementary", { name: "Write the checkout tests" });
    await pane.getByRole("checkbox", { name: "Coupons" }).waitFor();
    await pane.getByRole("button", { name: "Edit" }).click();
    const editor = pane.getByRole("textbox", { name: "Description, in Markdown" });
    assert.equal(await editorText(editor), detail.notes);
    // An agent rewrites the text and the list changes: the read is on its way while the user types.
    const theirs = { ...detail, notes: "- [x] Cart totals\n- [x] Coupons", updatedMs: detail.updatedMs + 5 };
    await page.evaluate(([key, d]) => { window.__test.record.answers[key] = d; }, [read, theirs]);
    await emit(page, "wyvel-event", { type: "tasks", site: "shop" });
    await editor.click();
    await page.keyboard.press("Control+End");
    await page.keyboard.press("Enter");
    await page.keyboard.type("Gift cards");
    const mine = `${detail.notes}\n- [ ] Gift cards`;
    await pane.getByRole("alert").filter({ hasText: "Changed by claude while you were editing" }).waitFor();
    assert.equal(await editorText(editor), mine);
    assert.deepEqual((await apiCalls(page, "POST", /^\/v1\/sites\/shop\/tasks\/1$/)).map((c) => c.args.body.notes), [mine]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("copies the sentence for an agent, and Esc closes the pane only outside its fields", async () => {
    const { page, context, errors } = await open("#/tasks", { "GET /v1/sites/shop/tasks/1": fixture("task-detail") });
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await page.locator(".dk-task-row", { hasText: "Write the checkout tests" }).locator(".dk-task-open").click();
    const pane = page.getByRole("complementary", { name: "Write the checkout tests" });
    await pane.getByRole("button", { name: "Copy for an agent" }).press("Enter");
    await pane.getByText("Copied for an agent").waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "Work on task 1 in shop.test's Quenlo tasks: Write the checkout tests.");
    await pane.getByRole("textbox", { name: "Title" }).press("Escape");
    await pane.getByRole("combobox", { name: "Priority" }).press("Escape");
    await pane.getByRole("button", { name: "More" }).press("Enter");
    await page.getByRole("menu").press("Escape");
    await page.getByRole("menu").waitFor({ state: "detached" });
    assert.equal(await pane.isVisible(), true);
    await pane.getByRole("button", { name: "Copy for an agent" }).press("Escape");
    await pane.waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
    await context.close();
  });

  // The shop's first task opened with the daemon out of reach and the clock held: a step added to
  // its description isn't saved, and the pane is closed.
  const save = /^\/v1\/sites\/shop\/tasks\/1$/;
  const closedUnsaved = async () => {
    const detail = fixture("task-detail");
    const { page, context, errors } = await open("#/tasks", { "GET /v1/sites/shop/tasks/1": detail },
      { clock: true, refusals: { "POST /v1/sites/shop/tasks/1": "Quenlo isn't running. Start it and try again." } });
    const openTask = async () => {
      await page.locator(".dk-task-row", { hasText: "Write the checkout tests" }).locator(".dk-task-open").click();
      return page.getByRole("complementary", { name: "Write the checkout tests" });
    };
    const description = (pane) => pane.getByRole("textbox", { name: "Description, in Markdown" });
    const pane = await openTask();
    await pane.getByRole("button", { name: "Edit" }).click();
    const mine = `${detail.notes}\n- [ ] Gift cards`;
    await eventually(async () => (await editorText(description(pane))) === detail.notes);
    await description(pane).fill(mine);
    await page.clock.fastForward(1_000);
    await pane.getByText("Not saved").waitFor();
    await pane.getByRole("button", { name: "Close" }).click();
    await pane.waitFor({ state: "detached" });
    return { detail, page, context, errors, openTask, description, mine };
  };

  it("a description that can't be saved is tried again after the pane closes and offered back at the next opening, and a refusal waits for the user's choice", async () => {
    const { detail, page, context, errors, openTask, description, mine } = await closedUnsaved();
    // Closing sends once more; then the queue tries after 3, 10 and 30 seconds and gives up.
    await eventually(async () => (await apiCalls(page, "POST", save)).length === 2);
    for (const [wait, count] of [[3_000, 3], [10_000, 4], [30_000, 5]]) {
      await page.clock.fastForward(wait);
      await eventually(async () => (await apiCalls(page, "POST", save)).length >= count);
    }
    await page.locator(".dk-toast", { hasText: "Couldn't save the description of “Write the checkout tests”. Open the task and try again." }).waitFor();
    assert.ok((await apiCalls(page, "POST", save)).every((c) => c.args.body.notes === mine && c.args.body.ifUpdatedMs === detail.updatedMs));
    await page.clock.fastForward(60_000);
    assert.equal((await apiCalls(page, "POST", save)).length, 5);

    // Given up with the pane closed, the text isn't lost: the next opening is in Edit mode with it
    // and sends it at once, as it was written against the version the daemon still has.
    let pane = await openTask();
    await pane.getByRole("button", { name: "Done" }).waitFor();
    assert.equal(await editorText(description(pane)), mine);
    await eventually(async () => (await apiCalls(page, "POST", save)).length === 6);
    assert.deepEqual((await apiCalls(page, "POST", save))[5].args.body, { notes: mine, ifUpdatedMs: detail.updatedMs });
    await pane.getByText("Not saved").waitFor();

    // Refused as stale while closed: the text is held, and the next opening asks.
    await description(pane).fill(`${mine}\n- [ ] Vouchers`);
    await page.clock.fastForward(1_000);
    await eventually(async () => (await apiCalls(page, "POST", save)).length === 7);
    await pane.getByText("Not saved").waitFor();
    await pane.getByRole("button", { name: "Close" }).click();
    await eventually(async () => (await apiCalls(page, "POST", save)).length === 8);
    const theirs = { ...detail, notes: "- [x] Cart totals\n- [x] Coupons", updatedMs: detail.updatedMs + 5 };
    await page.evaluate((d) => {
      window.__test.record.refusals["POST /v1/sites/shop/tasks/1"] = "This task changed while you were editing.";
      window.__test.record.answers["GET /v1/sites/shop/tasks/1"] = d;
    }, theirs);
    await page.clock.fastForward(3_000);
    await page.locator(".dk-toast", { hasText: "Couldn't save the description of “Write the checkout tests”: it changed while you were editing. Open the task to choose what to keep." }).waitFor();
    pane = await openTask();
    await pane.getByRole("alert").filter({ hasText: "Changed by claude while you were editing" }).waitFor();
    assert.equal(await editorText(pane.getByRole("textbox", { name: "Description, in Markdown" })), `${mine}\n- [ ] Vouchers`);
    await page.evaluate(() => { delete window.__test.record.refusals["POST /v1/sites/shop/tasks/1"]; });
    await pane.getByRole("button", { name: "Keep mine" }).click();
    await eventually(async () => (await apiCalls(page, "POST", save)).at(-1).args.body.ifUpdatedMs === theirs.updatedMs);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a task opened again while its description is still being tried shows that text and sends it itself", async () => {
    const { detail, page, context, errors, openTask, description, mine } = await closedUnsaved();
    await eventually(async () => (await apiCalls(page, "POST", save)).length === 2);
    // Back before the queue's next try: the user's text, not the daemon's, and the pane's own send.
    const pane = await openTask();
    await pane.getByRole("button", { name: "Done" }).waitFor();
    assert.equal(await editorText(description(pane)), mine);
    await eventually(async () => (await apiCalls(page, "POST", save)).length === 3);
    // The queue then gives up with the pane open: the text stays in the editor, not saved.
    for (const [wait, count] of [[3_000, 4], [10_000, 5], [30_000, 6]]) {
      await page.clock.fastForward(wait);
      await eventually(async () => (await apiCalls(page, "POST", save)).length >= count);
    }
    await page.locator(".dk-toast", { hasText: "Couldn't save the description of “Write the checkout tests”. Open the task and try again." }).waitFor();
    assert.equal(await editorText(description(pane)), mine);
    await pane.getByText("Not saved").waitFor();
    assert.ok((await apiCalls(page, "POST", save)).every((c) => c.args.body.notes === mine && c.args.body.ifUpdatedMs === detail.updatedMs));
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("the Board moves a card to another column by dragging and by the status keys", async () => {
    const { page, context } = await open("#/tasks?view=board");
    const column = (name) => page.getByRole("region", { name });
    await column("To do").getByText("Tidy the footer").waitFor();
    await shot(page, "tasks-board");
    await noSeriousViolations(page, "tasks-board");
    await column("To do").getByText("Tidy the footer").dragTo(column("Done"));
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/tasks\/bulk$/)).length === 1);
    assert.deepEqual((await apiCalls(page, "POST", /^\/v1\/tasks\/bulk$/))[0].args.body.changes, [{ site: "shop", id: "4", status: "done" }]);
    await column("To do").getByRole("button", { name: /Add a sitemap/ }).focus();
    await page.keyboard.press("ArrowRight");
    await eventually(async () => page.evaluate(() => document.activeElement?.textContent?.includes("Write the checkout tests")));
    await page.keyboard.press("ArrowRight");
    await eventually(async () => page.evaluate(() => document.activeElement?.textContent?.includes("Cache the price list")));
    await context.close();
  });

  it("the Agents view lists what waits on the user, who is working, what is next, and the agents' day", async () => {
    const until = Date.now() + 20 * 60_000;
    const shop = { ...lists[1], tasks: lists[1].tasks.map((t) => (t.id === "1" ? { ...t, claimedUntilMs: until } : t)) };
    const { page, context, errors } = await open("#/tasks?view=agents", {
      "GET /v1/tasks": [lists[0], shop],
      "GET /v1/tasks/agents": [{ name: "claude", claimed: 2, done: 1, blocked: 0, review: 1, working: 1, lastMs: Date.now() }, { name: "codex", claimed: 1, done: 0, blocked: 0, review: 0, working: 0, lastMs: 1 }],
    });
    await page.getByText("Working on 1, 2 done today").waitFor();
    await page.getByText("1 claimed today").waitFor();
    await page.getByRole("tab", { name: /Agents/ }).getByLabel("1 waiting on you").waitFor();
    const section = (h) => page.locator("section", { has: page.getByRole("heading", { name: new RegExp(`^${h}`) }) });
    await section("Waiting on you").getByRole("button", { name: "Cache the price list" }).waitFor();
    await section("Working now").getByRole("button", { name: "Write the checkout tests" }).waitFor();
    // General is closed to agents, so its task isn't up next.
    assert.deepEqual(await section("Up next for agents").getByRole("button").allTextContents().then((x) => x.map((t) => t.split(" ")[0])), ["1Retry", "2Tidy", "3Add"]);
    await shot(page, "tasks-agents");
    await noSeriousViolations(page, "tasks-agents");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("Select mode chooses a range with Shift and sets their status in one request; archived tasks show on asking", async () => {
    const archived = { ...low, id: "9", title: "Old launch checklist", status: "done", done: true, archivedMs: Date.now() - 86_400_000, doneAtMs: Date.now() - 40 * 86_400_000 };
    const withArchive = [lists[0], { ...lists[1], archivedCount: 1 }];
    const { page, context, errors } = await open("#/site/shop/tasks", { "GET /v1/tasks": withArchive, "GET /v1/sites/shop/tasks": withArchive[1],
      "GET /v1/sites/shop/tasks?archived=1": { ...withArchive[1], tasks: [archived] } });
    await page.getByRole("button", { name: "Select", exact: true }).click();
    await page.getByText("Choose tasks", { exact: true }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Delete", exact: true }).isDisabled(), true);
    await page.getByRole("checkbox", { name: "Choose Retry failed payouts" }).click();
    await page.getByRole("checkbox", { name: "Choose Add a sitemap" }).click({ modifiers: ["Shift"] });
    await page.getByText("3 tasks chosen").waitFor();
    await shot(page, "tasks-select");
    await noSeriousViolations(page, "tasks-select");
    await page.getByRole("button", { name: "Set status…" }).click();
    await page.getByRole("menuitem", { name: /In progress/ }).click();
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/tasks\/bulk$/)).length === 1);
    assert.deepEqual((await apiCalls(page, "POST", /\/tasks\/bulk$/))[0].args.body.changes.map((c) => [c.id, c.status]), [["3", "doing"], ["4", "doing"], ["5", "doing"]]);
    await page.getByRole("button", { name: "Select", exact: true }).waitFor();
    // The archived task is read only once it is asked for.
    assert.equal((await apiCalls(page, "GET", /archived=1/)).length, 0);
    await page.getByRole("button", { name: "0 done" }).click();
    await page.getByRole("button", { name: "Show archived" }).click();
    await page.locator(".dk-task-row", { hasText: "Old launch checklist" }).waitFor();
    await page.getByRole("button", { name: "Hide archived" }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("Task settings saves archiving and agents' lists, and deletes a list's archived tasks after asking", async () => {
    const withArchive = [lists[0], { ...lists[1], archivedCount: 2 }];
    const { page, context, errors } = await open("#/tasks", { "GET /v1/tasks": withArchive, "GET /v1/tasks/settings": { reviewAgentWork: true, archiveDoneDays: 45 } });
    await page.getByRole("button", { name: "Task settings" }).click();
    const panel = page.getByRole("dialog", { name: "Task settings" });
    const picker = panel.getByRole("combobox", { name: "Archive done tasks after" });
    await eventually(async () => !(await picker.isDisabled()));
    assert.deepEqual(await picker.locator("option").allTextContents(), ["Never", "7 days", "14 days", "30 days", "45 days", "90 days", "365 days"]);
    await picker.selectOption("90");
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/tasks\/settings$/)).length === 1);
    assert.deepEqual((await apiCalls(page, "POST", /\/tasks\/settings$/))[0].args.body, { reviewAgentWork: true, archiveDoneDays: 90 });
    await panel.getByRole("switch", { name: "Agents can use General" }).click();
    await eventually(async () => (await apiCalls(page, "POST", /\/tasks\/agents$/)).length === 1);
    assert.deepEqual((await apiCalls(page, "POST", /\/tasks\/agents$/))[0].args.body, { enabled: true });
    await shot(page, "tasks-settings");
    await noSeriousViolations(page, "tasks-settings");
    await panel.getByRole("button", { name: "Delete archived tasks in shop.test" }).click();
    const ask = page.getByRole("dialog", { name: "Delete 2 archived tasks in shop.test?" });
    await ask.getByRole("button", { name: "Delete archived" }).click();
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/sites\/shop\/tasks\/archived\/delete$/)).length === 1);
    await page.getByText("Deleted 2 archived tasks in shop.test").waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });
});

// Runs when WYVEL_LIVE_SOCKET names a real daemon's socket (the UiLiveTasks ctest starts one).
const socket = process.env.WYVEL_LIVE_SOCKET;
describe("the Tasks screen against a real daemon", { skip: socket ? false : "WYVEL_LIVE_SOCKET is not set" }, () => {
  it("adds, reorders and moves tasks between columns, and the daemon keeps each change", async () => {
    const { sites: [site] } = await call(socket, "GET", "/v1/state");
    const ids = async () => (await call(socket, "GET", `/v1/sites/${site.id}/tasks`)).tasks.filter((t) => t.status !== "done").map((t) => t.title);
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: `#/site/${site.id}/tasks`, live: socket, storage: { "wyvel.onboarded": "1" } });
    // The test bridge carries no live events, so the daemon's `tasks` event is passed on by hand
    // once the daemon holds the change.
    const changed = () => emit(page, "wyvel-event", { type: "tasks", site: site.id });
    await page.getByText("No tasks yet. Add one above.").waitFor();
    const field = page.getByRole("textbox", { name: "New task" });
    for (const title of ["First live task", "Second live task"]) {
      await field.fill(title);
      await field.press("Enter");
      await eventually(async () => (await ids()).includes(title));
      await changed();
      await page.locator(".dk-task-row", { hasText: title }).waitFor();
    }
    await page.getByRole("button", { name: "Move First live task. Up and down arrows move it." }).press("ArrowDown");
    await eventually(async () => (await ids()).join() === "Second live task,First live task");
    await changed();
    await eventually(async () => (await page.locator(".dk-task-row .dk-task-title").allTextContents()).join() === "Second live task,First live task");
    await page.getByRole("tab", { name: "Board" }).click();
    await page.getByRole("region", { name: "To do" }).getByText("First live task").dragTo(page.getByRole("region", { name: "In progress" }));
    const first = await eventually(async () => (await call(socket, "GET", `/v1/sites/${site.id}/tasks`)).tasks.find((t) => t.title === "First live task" && t.status === "doing"));
    await changed();
    await page.getByRole("region", { name: "In progress" }).getByText("First live task").waitFor();
    await shot(page, "live-tasks-board");
    // The board's own quick add, and a drop on a card's upper half that puts the card before it.
    await page.getByRole("button", { name: "Add a task to To do" }).click();
    await page.getByRole("textbox", { name: "New task" }).fill("Third live task");
    await page.getByRole("textbox", { name: "New task" }).press("Enter");
    await eventually(async () => (await ids()).includes("Third live task"));
    await page.getByRole("textbox", { name: "New task" }).press("Escape");
    await changed();
    const todo = page.getByRole("region", { name: "To do" });
    await todo.locator(".dk-board-card", { hasText: "Third live task" }).dragTo(todo.locator(".dk-board-card", { hasText: "Second live task" }), { targetPosition: { x: 20, y: 3 } });
    await eventually(async () => (await ids()).filter((t) => t !== "First live task").join() === "Third live task,Second live task");
    await call(socket, "POST", `/v1/sites/${site.id}/tasks/${first.id}/claim`, { by: "claude", seconds: 600 }).catch(() => {});
    await changed();
    // Aiming a task an agent works on at another column warns that its claim ends; back home, it doesn't.
    const claimed = page.getByRole("region", { name: "In progress" }).locator(".dk-board-card", { hasText: "First live task" });
    await claimed.getByText("claude").waitFor();
    const centre = async (name) => { const b = await page.getByRole("region", { name }).boundingBox(); return [b.x + b.width / 2, b.y + b.height - 12]; };
    await claimed.hover();
    await page.mouse.down();
    await page.mouse.move(...(await centre("Review")), { steps: 10 });
    const warning = page.getByRole("status").filter({ hasText: "Moving it to Review ends claude’s claim. It will see the move the next time it reads the task." });
    await warning.waitFor();
    await page.mouse.move(...(await centre("In progress")), { steps: 10 });
    await warning.waitFor({ state: "detached" });
    await page.mouse.up();
    await page.getByRole("tab", { name: /Agents/ }).click();
    await page.locator(".dk-agents-today").getByText("claude").waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a card's own actions mark it done, move it and delete it; Done keeps the last week until Show older; a drag lifts the card over a slot", async () => {
    const { sites: [site] } = await call(socket, "GET", "/v1/state");
    const add = (title) => call(socket, "POST", `/v1/sites/${site.id}/tasks`, { title, addedBy: "you" });
    await add("Card alpha");
    await add("Card beta");
    const gamma = await add("Card gamma");
    await add("Card delta");
    const held = async (title) => (await call(socket, "GET", `/v1/sites/${site.id}/tasks`)).tasks.find((t) => t.title === title);
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: `#/site/${site.id}/tasks?view=board`, live: socket, clock: true, motion: "no-preference", storage: { "wyvel.onboarded": "1" } });
    const changed = () => emit(page, "wyvel-event", { type: "tasks", site: site.id });
    const card = (title) => page.locator(".dk-board-card", { hasText: title });
    await card("Card delta").waitFor();
    // The number gives way to the actions while the pointer is over the card.
    assert.equal(await card("Card alpha").getByRole("button", { name: "Mark done" }).isVisible(), false);
    await card("Card alpha").hover();
    await card("Card alpha").getByRole("button", { name: "Mark done" }).click();
    await eventually(async () => (await held("Card alpha"))?.status === "done");
    await changed();
    const done = page.getByRole("region", { name: "Done" });
    await done.locator(".dk-board-card", { hasText: "Card alpha" }).waitFor();
    assert.equal(await done.locator(".dk-board-card", { hasText: "Card alpha" }).getByRole("button", { name: "Mark done" }).count(), 0);
    await card("Card beta").hover();
    await card("Card beta").getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "General" }).click();
    await eventually(async () => (await call(socket, "GET", "/v1/tasks")).some((l) => l.site === "@general" && l.tasks.some((t) => t.title === "Card beta")));
    await card("Card gamma").hover();
    await card("Card gamma").getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Delete" }).click();
    await eventually(async () => !(await call(socket, "GET", `/v1/sites/${site.id}/tasks`)).tasks.some((t) => t.id === gamma.id));
    await changed();
    await card("Card gamma").waitFor({ state: "detached" });
    // A drag: the card's own place fades, a slot opens where it would land, and the drop settles it.
    const delta0 = await card("Card delta").boundingBox();
    const doing = await page.getByRole("region", { name: "In progress" }).boundingBox();
    await page.mouse.move(delta0.x + 30, delta0.y + 10);
    await page.mouse.down();
    await page.mouse.move(doing.x + doing.width / 2, doing.y + doing.height - 20, { steps: 8 });
    await page.getByRole("region", { name: "In progress" }).locator(".dk-board-slot").waitFor();
    assert.equal(await card("Card delta").evaluate((c) => c.classList.contains("ghost")), true);
    await shot(page, "live-tasks-board-drag");
    await page.mouse.up();
    await eventually(async () => (await held("Card delta"))?.status === "doing");
    assert.equal(await page.locator(".dk-board-slot").count(), 0);
    await changed();
    await page.getByRole("region", { name: "In progress" }).locator(".dk-board-card", { hasText: "Card delta" }).waitFor();
    // A week later the done card waits behind Show older; the count keeps it.
    await page.clock.fastForward(8 * 86_400_000);
    await done.getByRole("button", { name: "Show 1 older" }).waitFor();
    assert.equal(await done.locator(".dk-board-card", { hasText: "Card alpha" }).count(), 0);
    assert.equal(await done.locator(".dk-count").first().textContent(), "1");
    await done.getByRole("button", { name: "Show 1 older" }).click();
    await done.locator(".dk-board-card", { hasText: "Card alpha" }).waitFor();
    await done.getByRole("button", { name: "Hide older" }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("opens a task the daemon holds with its title, priority and description, and the daemon keeps an edit", async () => {
    const { sites: [site] } = await call(socket, "GET", "/v1/state");
    const notes = "The footer's links.\n\n- [ ] Privacy link";
    const added = await call(socket, "POST", `/v1/sites/${site.id}/tasks`, { title: "Fix the footer", notes, addedBy: "you" });
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: `#/site/${site.id}/tasks`, live: socket, storage: { "wyvel.onboarded": "1" } });
    await page.locator(".dk-task-row", { hasText: "Fix the footer" }).locator(".dk-task-open").click();
    const pane = page.getByRole("complementary", { name: "Fix the footer" });
    await pane.getByText("The footer's links.").waitFor();
    await pane.getByRole("checkbox", { name: "Privacy link" }).waitFor();
    assert.equal(await pane.getByRole("textbox", { name: "Title" }).inputValue(), "Fix the footer");
    assert.equal(await pane.getByRole("combobox", { name: "Priority" }).inputValue(), "normal");
    // An agent changes only the priority before the edit lands: the save is refused as stale, and
    // the same text goes again against the new version without asking.
    await call(socket, "POST", `/v1/sites/${site.id}/tasks/${added.id}`, { priority: "high" });
    await pane.getByRole("button", { name: "Edit" }).click();
    await pane.getByRole("textbox", { name: "Description, in Markdown" }).fill(`${notes}\n- [ ] Terms link`);
    await eventually(async () => (await call(socket, "GET", `/v1/sites/${site.id}/tasks/${added.id}`)).notes === `${notes}\n- [ ] Terms link`);
    assert.equal(await pane.getByRole("alert").count(), 0);
    await pane.getByRole("button", { name: "Done" }).click();
    await pane.getByRole("checkbox", { name: "Terms link" }).waitFor();
    assert.equal(await pane.getByText("Not saved").count(), 0);
    // Waiting for another open task of the list: the daemon keeps it, the head says agents wait, and
    // letting go of it clears both.
    const first = (await call(socket, "GET", `/v1/sites/${site.id}/tasks`)).tasks.find((t) => t.id !== added.id && t.status !== "done");
    await pane.getByRole("combobox", { name: "Add a task to do first" }).click();
    await page.getByRole("option", { name: first.title }).click();
    await eventually(async () => (await call(socket, "GET", `/v1/sites/${site.id}/tasks/${added.id}`)).after?.join() === first.id);
    await pane.getByText(`Agents can’t claim this until “${first.title}” is done.`, { exact: false }).waitFor();
    await pane.getByRole("button", { name: `Don't wait for ${first.title}` }).click();
    await eventually(async () => !(await call(socket, "GET", `/v1/sites/${site.id}/tasks/${added.id}`)).after?.length);
    await pane.getByText("Agents can’t claim this", { exact: false }).waitFor({ state: "detached" });
    await shot(page, "live-task-pane");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("the description editor draws headings, tags and note links, suggests note titles and tags, and keeps a pasted picture but not one over 10 MB", async () => {
    const { sites: [site] } = await call(socket, "GET", "/v1/state");
    await call(socket, "POST", "/v1/notes", { title: "Release checklist", body: "Steps." });
    const tagged = await call(socket, "POST", `/v1/sites/${site.id}/tasks`, { title: "Tag holder", addedBy: "you" });
    await call(socket, "POST", `/v1/sites/${site.id}/tasks/${tagged.id}`, { tags: ["release"] });
    const added = await call(socket, "POST", `/v1/sites/${site.id}/tasks`, { title: "Write the plan", addedBy: "you" });
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: `#/site/${site.id}/tasks?task=${site.id}/${added.id}`, live: socket, storage: { "wyvel.onboarded": "1" } });
    const pane = page.getByRole("complementary", { name: "Write the plan" });
    await pane.getByRole("button", { name: "Edit" }).click();
    const editor = pane.getByRole("textbox", { name: "Description, in Markdown" });
    await editor.waitFor();
    await page.keyboard.type("## Plan");
    await page.keyboard.press("Enter");
    await page.keyboard.type("Ship #rel");
    // The editor takes Enter on a suggestion only once the list has shown for a moment, so it is clicked.
    await page.getByRole("option", { name: "#release" }).click();
    await page.keyboard.type(" after [[Rel");
    await page.getByRole("option", { name: "Release checklist" }).click();
    await page.keyboard.type(" today");
    assert.equal(await editorText(editor), "## Plan\nShip #release after [[Release checklist]] today");
    // Drawn as it will read: the heading sized, the tag a chip, the link in the link colour.
    await pane.locator(".cm-line.dk-mde-h2", { hasText: "## Plan" }).waitFor();
    assert.equal(await pane.locator(".dk-mde-tag").textContent(), "#release");
    assert.equal(await pane.locator(".dk-mde-link").textContent(), "[[Release checklist]]");
    // A picture pasted goes to the daemon, and its Markdown goes in on a line of its own.
    const paste = (bytes) => editor.evaluate((el, size) => {
      const data = new DataTransfer();
      const png = Uint8Array.from(atob("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="), (c) => c.charCodeAt(0));
      const body = new Uint8Array(Math.max(size, png.length));
      body.set(png);
      data.items.add(new File([body], "shot.png", { type: "image/png" }));
      el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    }, bytes);
    await paste(0);
    const saved = await eventually(async () => { const n = (await call(socket, "GET", `/v1/sites/${site.id}/tasks/${added.id}`)).notes; return /\n!\[[^\]]*\]\(wyvel-image:[0-9a-f]{64}\.png\)/.test(n) ? n : null; });
    const name = /wyvel-image:([0-9a-f]{64}\.png)/.exec(saved)[1];
    assert.equal((await call(socket, "GET", `/v1/notes/images/${name}`)).mime, "image/png");
    await shot(page, "live-task-description-editor");
    const before = await editorText(editor);
    assert.equal(before.trimEnd(), saved);
    await paste(12 * 1024 * 1024);
    await page.locator(".dk-toast", { hasText: "That picture is 12.0 MB; a picture in a note can be at most 10 MB. Make it smaller and add it again." }).waitFor();
    assert.equal(await editorText(editor), before);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("the open task moves to another list, deletes, and says so when another client moved it away", async () => {
    const { sites: [site] } = await call(socket, "GET", "/v1/state");
    const add = (title) => call(socket, "POST", `/v1/sites/${site.id}/tasks`, { title, addedBy: "you" });
    const [moving, deleting, elsewhere] = [await add("Move me along"), await add("Delete me"), await add("Moved by someone else")];
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: `#/site/${site.id}/tasks`, live: socket, liveEvents: true, storage: { "wyvel.onboarded": "1" } });
    const titles = async (list) => (await call(socket, "GET", `/v1/sites/${encodeURIComponent(list)}/tasks`)).tasks.map((t) => t.title);
    const openTask = async (title) => {
      await page.locator(".dk-task-row", { hasText: title }).locator(".dk-task-open").click();
      return page.getByRole("complementary", { name: title });
    };
    // From the keyboard alone: the More button, then the menu's entry.
    let pane = await openTask(moving.title);
    await pane.getByRole("button", { name: "More" }).press("Enter");
    await page.getByRole("menuitem", { name: "General" }).press("Enter");
    await page.locator(".dk-toast", { hasText: "Moved to General" }).waitFor();
    await pane.waitFor({ state: "detached" });
    await eventually(async () => (await titles("@general")).includes(moving.title) && !(await titles(site.id)).includes(moving.title));
    pane = await openTask(deleting.title);
    await pane.getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Delete" }).click();
    await page.locator(".dk-toast", { hasText: `Deleted “${deleting.title}”` }).waitFor();
    await pane.waitFor({ state: "detached" });
    await eventually(async () => !(await titles(site.id)).includes(deleting.title));
    pane = await openTask(elsewhere.title);
    await pane.getByRole("button", { name: "Edit" }).waitFor();
    await call(socket, "POST", `/v1/sites/${site.id}/tasks/move`, { ids: [elsewhere.id], to: "@general" });
    await page.getByRole("complementary", { name: "Open task" }).getByText("That task was deleted or moved.").waitFor();
    await shot(page, "live-task-gone");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("the open task's head asks for a review, a reply to a block or patience, and its composer answers", async () => {
    const { sites: [site] } = await call(socket, "GET", "/v1/state");
    const tasks = `/v1/sites/${site.id}/tasks`;
    const add = (title) => call(socket, "POST", tasks, { title, addedBy: "you" });
    const reviewed = await add("Check the coupon maths");
    await call(socket, "POST", `${tasks}/${reviewed.id}/review`, { by: "codex", summary: "Rounded **half up**." });
    const stuck = await add("Wire the payment keys");
    await call(socket, "POST", `${tasks}/${stuck.id}/claim`, { by: "claude", seconds: 600 });
    await call(socket, "POST", `${tasks}/${stuck.id}/block`, { by: "claude", reason: "The live key is missing." });
    const later = await add("Announce the sale");
    await call(socket, "POST", `${tasks}/${later.id}`, { after: [reviewed.id, stuck.id] });
    const detail = (id) => call(socket, "GET", `${tasks}/${id}`);
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: `#/site/${site.id}/tasks`, live: socket, liveEvents: true, storage: { "wyvel.onboarded": "1" } });
    const openTask = async (title) => {
      await page.locator(".dk-task-row", { hasText: title }).locator(".dk-task-open").click();
      return page.getByRole("complementary", { name: title });
    };

    let pane = await openTask(later.title);
    await pane.getByText("Agents can’t claim this until “Check the coupon maths” and “Wire the payment keys” are done. You can still work on it yourself.").waitFor();
    await pane.getByRole("textbox", { name: "Write a note" }).fill("Wait for the coupons.");
    await pane.getByRole("textbox", { name: "Write a note" }).press("Control+Enter");
    await eventually(async () => (await detail(later.id)).activity.some((a) => a.kind === "note" && a.text === "Wait for the coupons."));
    await eventually(async () => (await pane.getByRole("textbox", { name: "Write a note" }).inputValue()) === "");

    pane = await openTask(stuck.title);
    const blocked = pane.getByRole("region", { name: "Blocked" });
    await blocked.getByText("claude is blocked").waitFor();
    await blocked.getByText("The live key is missing.").waitFor();
    await pane.getByText("Replying clears Blocked. claude sees it the next time it reads the task.").waitFor();
    await pane.getByRole("textbox", { name: "Reply to claude" }).waitFor();
    await pane.locator("dd", { hasText: /claude\s*blocked since \d\d:\d\d/ }).waitFor();

    pane = await openTask(reviewed.title);
    const review = pane.getByRole("region", { name: "Review" });
    await review.getByText("codex finished this and asks you to review it").waitFor();
    await review.locator("strong", { hasText: "half up" }).waitFor();
    await review.getByRole("button", { name: "Open changes" }).waitFor();
    await pane.getByText("Send back returns it to To do with your note.").waitFor();
    await shot(page, "live-task-review");
    // An empty composer only asks what to change.
    await review.getByRole("button", { name: "Send back" }).press("Enter");
    await pane.getByText("Say what to change when you send it back.").waitFor();
    await eventually(async () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") === "Write a note for codex"));
    assert.equal((await detail(reviewed.id)).status, "review");
    await page.keyboard.type("Round half to even.");
    await review.getByRole("button", { name: "Send back" }).click();
    await page.locator(".dk-toast", { hasText: "Sent back to codex" }).waitFor();
    const back = await eventually(async () => { const d = await detail(reviewed.id); return d.status === "todo" && d; });
    assert.ok(back.activity.some((a) => a.kind === "sent_back" && a.text === "Round half to even."));
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("the open task's tags and list are changed in place, up to ten tags", async () => {
    const { sites: [site] } = await call(socket, "GET", "/v1/state");
    const tasks = `/v1/sites/${site.id}/tasks`;
    const added = await call(socket, "POST", tasks, { title: "Tag the release", tags: ["a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8"], addedBy: "you" });
    const tagsNow = async () => (await call(socket, "GET", `${tasks}/${added.id}`)).tags;
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: `#/site/${site.id}/tasks`, live: socket, liveEvents: true, storage: { "wyvel.onboarded": "1" } });
    await page.locator(".dk-task-row", { hasText: added.title }).locator(".dk-task-open").click();
    const pane = page.getByRole("complementary", { name: added.title });
    await pane.getByRole("button", { name: "Add a tag" }).press("Enter");
    await pane.getByRole("textbox", { name: "New tag" }).fill(" #Billing ");
    await pane.getByRole("textbox", { name: "New tag" }).press("Enter");
    await eventually(async () => (await tagsNow()).includes("billing"));
    await pane.getByRole("button", { name: "Remove tag billing" }).waitFor();
    // The tenth tag takes the "+" away.
    await pane.getByRole("button", { name: "Add a tag" }).press("Enter");
    await pane.getByRole("textbox", { name: "New tag" }).fill("a1");
    await pane.getByRole("textbox", { name: "New tag" }).press("Enter");
    await pane.getByRole("button", { name: "Add a tag" }).press("Enter");
    await pane.getByRole("textbox", { name: "New tag" }).fill("docs");
    await pane.getByRole("textbox", { name: "New tag" }).press("Enter");
    await eventually(async () => (await tagsNow()).length === 10);
    await pane.getByRole("button", { name: "Remove tag docs" }).waitFor();
    assert.equal(await pane.getByRole("button", { name: "Add a tag" }).count(), 0);
    await pane.getByRole("button", { name: "Remove tag a1" }).click();
    await eventually(async () => !(await tagsNow()).includes("a1"));
    await pane.getByRole("button", { name: "Add a tag" }).waitFor();
    await pane.getByRole("combobox", { name: "List" }).selectOption("@general");
    await page.locator(".dk-toast", { hasText: "Moved to General" }).waitFor();
    await pane.waitFor({ state: "detached" });
    assert.ok((await call(socket, "GET", "/v1/sites/%40general/tasks")).tasks.some((t) => t.title === added.title));
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("chosen tasks get their status in the daemon, and Task settings keeps its archiving", async () => {
    const { sites: [site] } = await call(socket, "GET", "/v1/state");
    for (const title of ["Choose me", "And me"]) await call(socket, "POST", `/v1/sites/${site.id}/tasks`, { title });
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: `#/site/${site.id}/tasks`, live: socket, storage: { "wyvel.onboarded": "1" } });
    await page.locator(".dk-task-row", { hasText: "Choose me" }).waitFor();
    await page.getByRole("button", { name: "Select", exact: true }).click();
    await page.getByRole("checkbox", { name: "Choose Choose me" }).click();
    await page.getByRole("checkbox", { name: "Choose And me" }).click();
    await page.getByRole("button", { name: "Set status…" }).click();
    await page.getByRole("menuitem", { name: /Review/ }).click();
    await eventually(async () => (await call(socket, "GET", `/v1/sites/${site.id}/tasks`)).tasks.filter((t) => ["Choose me", "And me"].includes(t.title) && t.status === "review").length === 2);
    await page.getByRole("button", { name: "Task settings" }).click();
    const picker = page.getByRole("dialog", { name: "Task settings" }).getByRole("combobox", { name: "Archive done tasks after" });
    await eventually(async () => !(await picker.isDisabled()));
    await picker.selectOption("7");
    await eventually(async () => (await call(socket, "GET", "/v1/tasks/settings")).archiveDoneDays === 7);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
