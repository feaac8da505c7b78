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
    await language.getByText("Needs 3 GB of memory; this PC has 16 GB.").waitFor();
    await language.getByText("2.5 GB").waitFor();
    await speech.getByRole("button", { name: "Stop" }).click();
    await eventually(async () => (await calls(page, "api")).some((c) => c.args.path === "/v1/ai/models/whisper-s/q5/cancel"));
    await language.getByRole("button", { name: "Change" }).click();
    const list = language.getByRole("radiogroup", { name: "Summaries and chat" });
    await list.getByText("Needs 50 GB of memory; this PC has 16 GB.").waitFor();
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
});
