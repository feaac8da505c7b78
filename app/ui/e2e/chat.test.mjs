// The AI chat on the daemon's recorded answers: a streamed answer, and a confirmation that shows
// the tool and its arguments and posts the user's answer.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { STATE, calls, emit, eventually, openWindow, shot, withBrowser } from "./support.mjs";
import { noSeriousViolations } from "./axe.mjs";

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
});
