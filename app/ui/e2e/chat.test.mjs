// The AI chat on the daemon's recorded answers: a streamed answer, and a confirmation that shows
// the tool and its arguments and posts the user's answer.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { STATE, calls, emit, eventually, openWindow, shot, withBrowser } from "./support.mjs";
import { noSeriousViolations } from "./axe.mjs";
import { call } from "../scripts/fixtures.mjs";

const env = withBrowser({ before, after });
const apiCalls = async (page, method, pattern) => (await calls(page, "api")).filter((c) => c.args.method === method && pattern.test(c.args.path));
const ready = { ...STATE, models: { ...STATE.models, published: true, jobs: [{ job: "language", model: "qwen", quant: "q4" }], models: [{ id: "qwen", name: "Qwen 3 4B", files: [{ quant: "q4", size: 2_500_000_000, installed: true }] }] } };
const chat = { title: "Why is shop.test slow?", site: "shop", messages: [{ role: "user", content: "Why is shop.test slow?" }], running: true, pending: null, tainted: false };
const answers = { "GET /v1/state": ready, "GET /v1/ai/chats": [{ id: "c1", title: chat.title, site: "shop", updatedMs: Date.now(), tainted: false }], "GET /v1/ai/chats/c1": chat, "POST /v1/ai/chats": { id: "c1" } };
const chatEvent = (page, kind, data) => emit(page, "wyvel-event", { type: "chat", chat: "c1", kind, data });

describe("the AI chat", () => {
  it("a site's chat sent from Changes starts a chat about those changes, and the model picker chooses another model", async () => {
    const two = { ...ready, models: { ...ready.models, jobs: [{ job: "language", chosen: { id: "qwen", quant: "q4" } }],
      models: [{ id: "qwen", name: "Qwen 3 4B", kind: "llm", files: [{ quant: "q4", size: 2_500_000_000, installed: true }] }, { id: "gemma", name: "Gemma 3 1B", kind: "llm", files: [{ quant: "q8", size: 1_000_000_000, installed: false }] }] } };
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/chat?changes=uncommitted&file=app%2FCart.php&from=12&to=30", storage: { "wyvel.onboarded": "1" },
      answers: { ...answers, "GET /v1/state": two } });
    await page.getByText("About the uncommitted changes to Cart.php, lines 12–30").waitFor();
    await page.getByText("Chat reads these changes before it answers. Ask what they do, what could break, or what to test.").waitFor();
    await shot(page, "chat-changes");
    await noSeriousViolations(page, "chat about changes");
    await page.getByRole("button", { name: "What could break?" }).click();
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/ai\/chats$/)).length === 1);
    assert.deepEqual((await apiCalls(page, "POST", /^\/v1\/ai\/chats$/))[0].args.body,
      { text: "What could break?", site: "shop", changes: { mode: "uncommitted", file: "app/Cart.php", lines: { start: 12, end: 30 } } });
    await chatEvent(page, "done", {});
    await page.getByRole("combobox", { name: "Model" }).selectOption("gemma");
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/ai\/models\/choice$/)).length === 1);
    assert.deepEqual((await apiCalls(page, "POST", /^\/v1\/ai\/models\/choice$/))[0].args.body, { job: "language", id: "gemma", quant: "q8" });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("starts a chat from the field and streams its answer", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/chat", storage: { "wyvel.onboarded": "1" }, answers });
    const field = page.getByRole("textbox", { name: "Message" });
    await eventually(async () => !(await field.isDisabled()));
    await field.fill("Why is shop.test slow?");
    await field.press("Enter");
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/ai\/chats$/)).length === 1);
    assert.equal((await apiCalls(page, "POST", /^\/v1\/ai\/chats$/))[0].args.body.text, "Why is shop.test slow?");
    await page.locator(".dk-chat-user", { hasText: "Why is shop.test slow?" }).waitFor();
    await chatEvent(page, "delta", { content: "The product page runs " });
    await chatEvent(page, "delta", { content: "41 queries." });
    await page.getByText("The product page runs 41 queries.").waitFor();
    await chatEvent(page, "message", { message: { role: "assistant", content: "The product page runs 41 queries, one per product." }, seq: 2, tainted: false });
    await chatEvent(page, "done", {});
    await page.getByText("The product page runs 41 queries, one per product.").waitFor();
    await page.getByRole("button", { name: "Send" }).waitFor();
    await shot(page, "chat-answer");
    await noSeriousViolations(page, "chat-answer");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a confirm event shows the tool and its arguments and posts the answer", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/chat", storage: { "wyvel.onboarded": "1" }, answers });
    await page.getByRole("navigation", { name: "Chats" }).getByRole("button", { name: /Why is shop.test slow\?/ }).click();
    await page.locator(".dk-chat-user", { hasText: "Why is shop.test slow?" }).waitFor();
    await chatEvent(page, "message", { message: { role: "assistant", content: "", tool_calls: [{ id: "k1", function: { name: "restart_process", arguments: { site: "shop", process_name: "queue" } } }] }, seq: 2 });
    await chatEvent(page, "confirm", { callId: "k1", tool: "restart_process", args: { site: "shop", process_name: "queue" }, command: "php artisan queue:work" });
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("heading", { name: "Run restart_process?" }).waitFor();
    await dialog.getByText("restart_process", { exact: true }).waitFor();
    await dialog.getByText("Process name").waitFor();
    await dialog.getByText("queue", { exact: true }).waitFor();
    await dialog.getByText("php artisan queue:work").waitFor();
    assert.equal(await dialog.locator("dd").nth(1).textContent(), "shop.test");
    await shot(page, "chat-confirm");
    await noSeriousViolations(page, "chat-confirm");
    await dialog.getByRole("button", { name: "Run", exact: true }).click();
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/ai\/chats\/c1\/confirm$/)).length === 1);
    assert.deepEqual((await apiCalls(page, "POST", /\/confirm$/))[0].args.body, { callId: "k1", allow: true });
    // Closed, the call waits for the user in the thread and Review brings the dialog back.
    await page.getByText("Waiting for you").waitFor();
    await page.getByRole("button", { name: "Review" }).click();
    await dialog.getByRole("button", { name: "Don't run" }).click();
    await eventually(async () => (await apiCalls(page, "POST", /\/confirm$/)).length === 2);
    assert.deepEqual((await apiCalls(page, "POST", /\/confirm$/))[1].args.body, { callId: "k1", allow: false });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a chat about a meeting carries its chip, and the chat list is grouped by day", async () => {
    const day = 86_400_000;
    const list = [{ id: "c1", title: "Why is shop.test slow?", site: "shop", updatedMs: Date.now(), tainted: true }, { id: "c2", title: "Queue failures", updatedMs: Date.now() - 3 * day, tainted: false }];
    const started = new Date(2026, 9, 14, 10, 0).getTime();
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/chat?meeting=m1", storage: { "wyvel.onboarded": "1" },
      answers: { ...answers, "GET /v1/ai/chats": list, "GET /v1/meetings/m1": { summary: { id: "m1", title: "Release sync", startedMs: started }, segments: [] } } });
    await page.getByText("About Release sync, October 14").waitFor();
    await page.getByText("Chat reads the notes of Release sync before it answers. Ask what was decided, who's doing what, or anything said in it.").waitFor();
    const nav = page.getByRole("navigation", { name: "Chats" });
    await nav.getByRole("region", { name: "Today" }).getByText("Has outside text", { exact: false }).waitFor();
    assert.equal(await nav.locator("h3").count(), 2);
    await shot(page, "chat-meeting");
    await page.getByRole("button", { name: "What did we decide?" }).click();
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/ai\/chats$/)).length === 1);
    assert.deepEqual((await apiCalls(page, "POST", /^\/v1\/ai\/chats$/))[0].args.body, { text: "What did we decide?", meeting: "m1" });
    // Before the first words, the working line says what the model program is doing.
    await page.locator(".dk-chat-working", { hasText: "Starting the model" }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a known action asks in its own words, and a pull-request read offers to turn the setting on", async () => {
    const prChat = { ...chat, running: false, messages: [chat.messages[0],
      { role: "assistant", content: "", tool_calls: [{ id: "r1", function: { name: "pull_request", arguments: "{\"site\":\"shop\"}" } }, { id: "r2", function: { name: "list_sites", arguments: {} } }] },
      { role: "tool", tool_call_id: "r1", content: "Reading pull requests is off.", wyvel: { status: "refused", needs: "chatPullRequests" } },
      { role: "tool", tool_call_id: "r2", content: "[{\"id\":\"shop\"},{\"id\":\"blog\"}]", wyvel: { status: "ran" } }] };
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/chat", storage: { "wyvel.onboarded": "1" },
      answers: { ...answers, "GET /v1/ai/chats/c1": prChat }, refusals: { "POST /v1/ai/settings": "The daemon is busy." } });
    await page.getByRole("navigation", { name: "Chats" }).getByRole("button", { name: /Why is shop.test slow\?/ }).click();
    const read = page.getByRole("button", { name: /Read sites/ });
    await read.getByText("2 found").waitFor();
    await read.click();
    await page.locator(".dk-chat-result", { hasText: "blog" }).waitFor();
    await page.getByRole("button", { name: "Turn on" }).click();
    const ask = page.getByRole("dialog", { name: "Let chat read pull requests from GitHub?" });
    await ask.getByText("never posts to GitHub", { exact: false }).waitFor();
    await shot(page, "chat-pull-requests");
    await ask.getByRole("button", { name: "Turn on" }).click();
    await page.getByText("Couldn't turn it on: The daemon is busy. Try again, or use Settings › Chat.").waitFor();
    assert.deepEqual((await apiCalls(page, "POST", /^\/v1\/ai\/settings$/))[0].args.body, { chatPullRequests: true });

    await chatEvent(page, "message", { message: { role: "assistant", content: "", tool_calls: [{ id: "k2", function: { name: "stop_site", arguments: { site: "shop" } } }] }, seq: 5 });
    await chatEvent(page, "confirm", { callId: "k2", tool: "stop_site", args: { site: "shop" } });
    const dialog = page.getByRole("dialog", { name: "Stop shop.test?" });
    await dialog.getByText("Chat wants to stop the site and its processes. You can start it again from Sites.").waitFor();
    await shot(page, "chat-confirm-action");
    await dialog.getByRole("button", { name: "Stop site" }).click();
    await eventually(async () => (await apiCalls(page, "POST", /\/confirm$/)).length === 1);
    await chatEvent(page, "message", { message: { role: "tool", tool_call_id: "k2", content: "stopped", wyvel: { status: "ran" } }, seq: 6 });
    await page.locator(".dk-chat-tool", { hasText: "Stop site" }).getByText("Stopped").waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });
});

// Runs when WYVEL_LIVE_CHAT names a real daemon's socket whose chosen model answers from a script:
// first a task_add call, then the words "Added it.", then its plain reply word by word.
const socket = process.env.WYVEL_LIVE_CHAT;
describe("the AI chat against a real daemon", { skip: socket ? false : "WYVEL_LIVE_CHAT is not set" }, () => {
  it("asks before adding a task, adds it once allowed, and streams the next answer on screen", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/chat", live: socket, liveEvents: true, storage: { "wyvel.onboarded": "1" } });
    const field = page.getByRole("textbox", { name: "Message" });
    await eventually(async () => !(await field.isDisabled()), 30_000);
    await field.fill("Remind me to check the cart");
    await field.press("Enter");
    const dialog = page.getByRole("dialog", { name: "Add a task to General?" });
    await dialog.getByText("Chat wants to add “Check the cart” to your tasks.").waitFor({ timeout: 60_000 });
    await shot(page, "live-chat-confirm");
    await dialog.getByRole("button", { name: "Add task" }).click();
    await page.locator(".dk-chat-tool", { hasText: "Add task" }).getByText("Added", { exact: true }).waitFor({ timeout: 60_000 });
    await page.getByText("Added it.").waitFor();
    const general = (await call(socket, "GET", "/v1/tasks")).find((l) => l.site === "@general");
    assert.ok(general?.tasks.some((t) => t.title === "Check the cart"), JSON.stringify(general));
    await page.getByRole("button", { name: "Send" }).waitFor({ timeout: 60_000 });
    await field.fill("Why is the shop slow?");
    await field.press("Enter");
    // The plain reply arrives a word at a time: part of it shows before the whole.
    await page.waitForFunction(() => [...document.querySelectorAll(".dk-chat-answer")].some((e) => e.textContent.startsWith("Slow") && !e.textContent.includes("loop.")), null, { timeout: 60_000 });
    await page.getByText("Slow pages come from many small queries in a loop.").waitFor({ timeout: 60_000 });
    await page.getByRole("button", { name: "Send" }).waitFor({ timeout: 60_000 });
    await shot(page, "live-chat-answer");
    assert.deepEqual(errors, []);
    await context.close();
  });
});
