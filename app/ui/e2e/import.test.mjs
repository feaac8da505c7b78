// Settings › Import finds another tool and opens its checklist in the import screen.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { STATE, calls, emit, eventually, fixture, openWindow, shot, withBrowser } from "./support.mjs";
import { call } from "../scripts/fixtures.mjs";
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

  it("the database step asks for the dump command, and a restore refused while the service sets up waits and restores once it runs", async () => {
    const starting = { id: "mysql-84", kind: "mysql", label: "MySQL", version: "8.4.9", port: 3306, state: "starting", installed: false, detail: "Downloading 40 of 168 MB" };
    const state = { ...STATE, services: [starting] };
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/import?step=database", storage: { "wyvel.onboarded": "1" },
      answers: { "GET /v1/state": state, "GET /v1/services": fixture("service-catalog"), "POST /v1/import/dump-command": { command: "mysqldump -h 127.0.0.1 -P 3307 -u root shop > shop.sql", note: "Add -p if it has a password." } },
      refusals: { "POST /v1/import/database": "MySQL 8.4 is still starting." }, commands: { pick_file: "/home/ada/shop.sql" } });
    await page.getByRole("heading", { name: "Import a database" }).waitFor();
    await page.getByRole("textbox", { name: "Database name" }).fill("shop");
    await page.getByRole("textbox", { name: "Port" }).fill("70000");
    await page.getByRole("alert").filter({ hasText: "Use a port from 1 to 65535." }).waitFor();
    await page.getByRole("textbox", { name: "Port" }).fill("3307");
    await page.getByText("mysqldump -h 127.0.0.1 -P 3307 -u root shop > shop.sql").waitFor();
    const asked = (await calls(page, "api")).filter((c) => c.args.path === "/v1/import/dump-command").at(-1);
    assert.deepEqual(asked.args.body, { kind: "mysql", database: "shop", port: 3307 });
    await page.getByRole("combobox", { name: "Version" }).selectOption("8.4.9");
    await page.getByRole("button", { name: "Choose dump file" }).click();
    await page.getByText("/home/ada/shop.sql").waitFor();
    await page.getByRole("button", { name: "Restore", exact: true }).click();
    await page.getByText("MySQL 8.4 is downloading (40 of 168 MB)… Quenlo restores the dump once it's ready.").waitFor();
    await shot(page, "import-database-waiting");
    await noSeriousViolations(page, "import-database");
    const restores = async () => (await calls(page, "api")).filter((c) => c.args.path === "/v1/import/database");
    assert.equal((await restores()).length, 1);
    // The service runs: the step restores once more, and that second refusal is final.
    await page.evaluate((s) => { window.__test.record.answers["GET /v1/state"] = s; }, { ...state, services: [{ ...starting, state: "running", installed: true, detail: "" }] });
    await emit(page, "wyvel-event", { type: "state" });
    await eventually(async () => (await restores()).length === 2);
    await page.getByRole("alert").filter({ hasText: "MySQL 8.4 is still starting." }).waitFor();
    assert.deepEqual((await restores())[1].args.body, { kind: "mysql", version: "8.4.9", database: "shop", file: "/home/ada/shop.sql" });
    assert.deepEqual(errors, []);
    await context.close();
  });
});

// Runs when WYVEL_LIVE_SOCKET names a real daemon's socket.
const socket = process.env.WYVEL_LIVE_SOCKET;
describe("the database step against a real daemon", { skip: socket ? false : "WYVEL_LIVE_SOCKET is not set" }, () => {
  it("shows the daemon's dump command and its refusal of a dump path that isn't full", async () => {
    const expected = await call(socket, "POST", "/v1/import/dump-command", { kind: "postgres", database: "shop", port: 5433 });
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/import?step=database", live: socket, storage: { "wyvel.onboarded": "1" }, commands: { pick_file: "shop.dump" } });
    await page.getByRole("combobox", { name: "Database", exact: true }).selectOption("postgres");
    await page.getByRole("textbox", { name: "Database name" }).fill("shop");
    await page.getByRole("textbox", { name: "Port" }).fill("5433");
    await page.getByText(expected.command, { exact: true }).waitFor();
    await eventually(async () => !(await page.getByRole("combobox", { name: "Version" }).isDisabled()));
    await page.getByRole("button", { name: "Choose dump file" }).click();
    await page.getByRole("button", { name: "Restore", exact: true }).click();
    await page.getByRole("alert").filter({ hasText: "shop.dump isn't a full path. Choose the dump file again." }).waitFor();
    await shot(page, "live-import-database");
    assert.deepEqual(errors, []);
    await context.close();
  });
});
