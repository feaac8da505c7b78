// Settings › Import finds another tool and opens its checklist in the import screen.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { fixture, openWindow, shot, withBrowser } from "./support.mjs";
import { noSeriousViolations } from "./axe.mjs";

const env = withBrowser({ before, after });

describe("Settings › Import", () => {
  it("looks for other tools only when asked and opens a found tool's checklist", async () => {
    const found = fixture("import-found");
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/settings", storage: { "wyvel.onboarded": "1" }, answers: { "GET /v1/import/found": found, "POST /v1/import/plan": fixture("import-plan") } });
    const section = page.locator("section", { has: page.getByRole("heading", { name: "Import", exact: true }) });
    await section.getByRole("button", { name: "Look for other tools" }).click();
    const tool = found.find((f) => f.source !== "projects");
    const label = { herd: "Herd", valet: "Valet", flock: "Flock" }[tool.source];
    await section.getByRole("button", { name: `Import from ${label}` }).click();
    await page.getByRole("heading", { name: `Import from ${label}` }).waitFor();
    await page.getByRole("button", { name: "Import", exact: true }).waitFor();
    await shot(page, "import-checklist");
    await noSeriousViolations(page, "import-checklist");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("without a source points back to Settings", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/import", storage: { "wyvel.onboarded": "1" } });
    await page.getByText("Choose what to import in Settings › Import: another tool's sites, project files or a database.").waitFor();
    await context.close();
  });
});
