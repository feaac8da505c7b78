// Settings › Models drawn from the state's models view: each job's model with its fit and download.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { noSeriousViolations } from "./axe.mjs";
import { STATE, calls, eventually, openWindow, shot, withBrowser } from "./support.mjs";

const env = withBrowser({ before, after });
const models = {
  hardware: { mac: false, appleSilicon: false, ramGb: 16, gpuGb: null, backend: "cpu" }, published: true, diskUsed: 0,
  jobs: [
    { job: "speech", chosen: { id: "whisper-s", quant: "q5" }, recommended: { id: "whisper-s", quant: "q5" } },
    { job: "language", chosen: { id: "qwen-4b", quant: "q4" }, recommended: { id: "qwen-4b", quant: "q4" } },
  ],
  models: [
    { id: "whisper-s", name: "Whisper small", kind: "speech", files: [{ quant: "q5", size: 190_000_000, installed: false, progress: 0.42, fit: { fit: "fits" } }] },
    { id: "qwen-4b", name: "Qwen 3 4B", kind: "llm", files: [{ quant: "q4", size: 2_500_000_000, installed: false, fit: { fit: "fits" } }] },
    { id: "big", name: "Big 70B", kind: "llm", files: [{ quant: "q4", size: 40_000_000_000, installed: false, fit: { fit: "tooLarge", needGb: 50, ramGb: 16 } }] },
  ],
};

describe("Settings › Models", () => {
  it("lists each job's model with its fit and download, and choosing a model too large needs Use anyway", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/settings", answers: { "GET /v1/state": { ...STATE, models } } });
    const speech = page.locator('[data-job="speech"]');
    await speech.getByText("Downloading 42%").waitFor();
    const language = page.locator('[data-job="language"]');
    await language.getByText("Not on this computer yet.").waitFor();
    await language.getByText("Needs 3 GB of memory; this computer has 16 GB.").waitFor();
    await language.getByText("2.5 GB").waitFor();
    await speech.getByRole("button", { name: "Stop" }).click();
    await eventually(async () => (await calls(page, "api")).some((c) => c.args.path === "/v1/ai/models/whisper-s/q5/cancel"));
    await language.getByRole("button", { name: "Change" }).click();
    const list = language.getByRole("radiogroup", { name: "Summaries and chat" });
    await list.getByText("Needs 50 GB of memory; this computer has 16 GB.").waitFor();
    // Linux has no PCs: only Windows calls the machine that.
    await list.getByText("Recommended for this computer").waitFor();
    assert.equal(await page.getByText(/\bPC\b/).count(), 0);
    assert.equal(await list.getByRole("radio", { name: /Qwen 3 4B/ }).getAttribute("aria-checked"), "true");
    await language.scrollIntoViewIfNeeded();
    await shot(page, "settings-models");
    await noSeriousViolations(page, "Settings › Models");
    await list.getByRole("button", { name: "Use anyway" }).click();
    await eventually(async () => (await calls(page, "api")).some((c) => c.args.path === "/v1/ai/models/big/q4/pull"));
    const choice = (await calls(page, "api")).find((c) => c.args.path === "/v1/ai/models/choice").args.body;
    assert.deepEqual(choice, { job: "language", id: "big", quant: "q4" });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("the second page deletes an unused model after asking, shows the endpoint's key only on request, keeps a stored time off the list, and Chat's switch saves", async () => {
    const installed = { ...models, diskUsed: 2_690_000_000, models: [
      { ...models.models[0], files: [{ quant: "q5", size: 190_000_000, installed: true, fit: { fit: "fits" } }] },
      { ...models.models[1], files: [{ quant: "q4", size: 2_500_000_000, installed: true, fit: { fit: "fits" } }] },
      { id: "old", name: "Old 1B", kind: "llm", files: [{ quant: "q8", size: 1_100_000_000, installed: true, fit: { fit: "fits" } }] },
      models.models[2],
    ] };
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/settings", answers: {
      "GET /v1/state": { ...STATE, models: installed, endpoint: { on: true, listening: true, port: 9915 }, aiSettings: { ...STATE.aiSettings, chatDays: 60, commentDays: 30, chatPullRequests: false } },
      "GET /v1/ai/endpoint/key": { key: "qk-secret-1" }, "POST /v1/ai/endpoint/key": { key: "qk-secret-2" } } });
    await page.getByRole("button", { name: "Models and settings" }).click();
    await page.getByText("They use 2.7 GB.").waitFor();
    await page.getByRole("heading", { name: "Models on this computer" }).waitFor();
    const row = page.locator(".dk-model-files:not(.dk-model-catalogue-list) li", { hasText: "Old 1B" });
    await row.getByText("Not in use").waitFor();
    assert.equal(await page.locator(".dk-model-files:not(.dk-model-catalogue-list) li", { hasText: "Qwen 3 4B" }).getByRole("button", { name: "Delete" }).count(), 0);
    await row.getByRole("button", { name: "Delete" }).click();
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Cancel");
    await row.getByRole("button", { name: "Delete" }).click();
    await eventually(async () => (await calls(page, "api")).some((c) => c.args.method === "DELETE" && c.args.path === "/v1/ai/models/old/q8"));
    // All models: what's in use, what's only downloaded, and a download that doesn't switch.
    const llms = page.getByRole("region", { name: "Summaries and chat" });
    await page.getByText("Download one here, then choose it with Change.").waitFor();
    await llms.locator("li", { hasText: "Qwen 3 4B" }).getByText("In use").waitFor();
    await llms.locator("li", { hasText: "Old 1B" }).getByText("Downloaded").waitFor();
    await llms.locator("li", { hasText: "Big 70B" }).getByRole("button", { name: "Download anyway" }).click();
    await eventually(async () => (await calls(page, "api")).some((c) => c.args.path === "/v1/ai/models/big/q4/pull"));
    assert.equal((await calls(page, "api")).some((c) => c.args.path === "/v1/ai/models/choice"), false);
    await page.getByText("http://127.0.0.1:9915/v1", { exact: true }).waitFor();
    assert.equal(await page.getByText("qk-secret-1").count(), 0);
    await page.getByRole("button", { name: "Show key" }).click();
    await page.getByText("qk-secret-1").waitFor();
    await page.getByRole("button", { name: "Make a new key" }).click();
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Cancel");
    await page.getByRole("group", { name: "Make a new key" }).getByRole("button", { name: "Make a new key" }).click();
    await page.getByText("qk-secret-2").waitFor();
    const keep = page.getByRole("combobox", { name: "Keep chats for" });
    assert.deepEqual(await keep.locator("option").allTextContents(), ["30 days", "60 days", "90 days", "1 year"]);
    assert.equal(await keep.inputValue(), "60");
    await keep.selectOption("365");
    await eventually(async () => (await calls(page, "api")).some((c) => c.args.path === "/v1/ai/settings" && c.args.body.chatDays === 365));
    await shot(page, "settings-models-more");
    await noSeriousViolations(page, "Models and settings");
    await page.getByRole("switch", { name: "Let chat read pull requests from GitHub" }).click();
    await eventually(async () => (await calls(page, "api")).some((c) => c.args.path === "/v1/ai/settings" && c.args.body.chatPullRequests === true));
    assert.deepEqual(errors, []);
    await context.close();
  });
});
