// The Backups screen against the test bridge: the schedule and status, a failed database, and a
// restore into a new database followed to its end.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { STATE, axeProblems, calls, eventually, openWindow, shot, withBrowser } from "./support.mjs";

const env = withBrowser({ before, after });
const apiCalls = async (page, method, pattern) => (await calls(page, "api")).filter((c) => c.args.method === method && pattern.test(c.args.path));
const day = 86_400_000;
// An hour ago, or less just after midnight: the last run is shown as today's at any hour.
const earlier = Math.min(3_600_000, (Date.now() - new Date().setHours(0, 0, 0, 0)) / 2);
const b = (database, reason, ago, size) => ({ id: `mariadb/${database}/${database} ${reason}.sql.gz`, service: "mariadb", database, engine: "mariadb", createdAtMs: Date.now() - ago, size, reason });
const view = (jobs = []) => ({
  settings: { enabled: true, time: "03:00", keepDays: 14, skip: [] }, folder: "/home/u/.local/share/quenlo/backups", displayFolder: "~/.local/share/quenlo/backups",
  lastRunAtMs: Date.now() - earlier, nextRunAtMs: Date.now() + day,
  services: [{ id: "mariadb", label: "MariaDB", engine: "mariadb", running: true, error: "Backing up blog failed: Access denied for user",
    databases: [
      { name: "shop", exists: true, totalSize: 3 * 1024 * 1024, skipped: false, backups: [b("shop", "scheduled", earlier, 1024 * 1024), b("shop", "beforeRestore", day, 2 * 1024 * 1024)] },
      { name: "blog", exists: true, totalSize: 0, skipped: false, backups: [] },
    ] }],
  jobs,
});

describe("Backups", () => {
  it("the folder row keeps its words and buttons apart", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/backups", answers: { "GET /v1/backups": view() } });
    const row = page.getByText("Folder", { exact: true }).locator("..");
    await row.getByRole("button", { name: "Open" }).waitFor();
    const gaps = await row.evaluate((r) => [...r.children].slice(1).map((c, i) => c.getBoundingClientRect().left - r.children[i].getBoundingClientRect().right));
    for (const gap of gaps) assert.ok(gap >= 4, `parts of the folder row ${gap} px apart`);
    await context.close();
  });

  it("names the database a running backup is at, as the daemon names its steps", async () => {
    const running = { service: "mariadb", kind: "backup", title: "Backing up MariaDB 10.11", state: "running", startedAtMs: Date.now(),
      steps: [{ label: "shop", state: "done", meta: "519 bytes" }, { label: "blog", state: "running" }] };
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/backups", answers: { "GET /v1/backups": view([running]) } });
    await page.getByText("Backing up blog (2 of 2)…").waitFor();
    await page.getByRole("button", { name: /^blog/ }).getByText("Backing up now").waitFor();
    assert.equal(await page.getByRole("button", { name: /^shop/ }).getByText("Backing up now").count(), 0);
    // A step's size stands apart from its name.
    const step = page.getByRole("list", { name: "Backing up MariaDB 10.11" }).getByRole("listitem").first();
    const label = await step.getByText("shop", { exact: true }).boundingBox();
    const size = await step.getByText("519 bytes").boundingBox();
    assert.ok(size.x - (label.x + label.width) >= 4, `the size is ${size.x - (label.x + label.width)} px after the name`);
    await shot(page, "backups-running");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("shows the schedule, a failed database, and restores into a new database, following the job", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/backups", answers: { "GET /v1/backups": view() } });
    await page.getByText(/Last backup today at \d\d:\d\d, 1 of 2 databases\. Next tomorrow at/).waitFor();
    await page.getByText("Access denied for user").waitFor();
    assert.equal(await page.getByRole("group", { name: "Service" }).count(), 0, "one service shows no service chips");
    await page.getByRole("button", { name: /^shop/ }).click();
    await page.getByRole("list", { name: "Backups of shop" }).waitFor();
    assert.deepEqual(await axeProblems(page), []);
    await shot(page, "backups");
    await page.getByRole("button", { name: "Before restore" }).click();
    await page.getByText("1 of 2 databases", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Clear filters" }).first().click();

    await page.getByRole("button", { name: /^Delete the backup from Yesterday/ }).click();
    await page.getByRole("button", { name: "Delete", exact: true }).click();
    await eventually(async () => (await apiCalls(page, "DELETE", /^\/v1\/backups\//)).length === 1);
    assert.equal((await apiCalls(page, "DELETE", /^\/v1\/backups\//))[0].args.path, "/v1/backups/mariadb/shop/shop%20beforeRestore.sql.gz");

    await page.getByRole("button", { name: /^Restore the backup from Today/ }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Stop queue workers and anything else writing to shop first.", { exact: false }).waitFor();
    await dialog.getByRole("radio", { name: /Restore into a new database/ }).check();
    const field = dialog.getByRole("textbox", { name: "New database name" });
    await field.fill("shop");
    await dialog.getByText("That's its own name. Choose Replace shop for that.").waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Restore", exact: true }).isDisabled(), true);
    await field.fill("shop_copy");
    await shot(page, "backups-restore");
    await dialog.getByRole("button", { name: "Restore", exact: true }).click();
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/backups\/restore$/)).length === 1);
    assert.deepEqual((await apiCalls(page, "POST", /^\/v1\/backups\/restore$/))[0].args.body, { backup: "mariadb/shop/shop scheduled.sql.gz", into: "shop_copy" });
    await dialog.getByText("Starting the restore…").waitFor();
    const job = (state, steps) => ({ service: "mariadb", kind: "restore", title: "Restore shop", state, steps, startedAtMs: Date.now() });
    await page.evaluate((v) => {
      window.__test.record.answers["GET /v1/backups"] = v;
      window.__test.emit("wyvel-event", { type: "state" });
    }, view([job("done", [{ label: "Create shop_copy", state: "done" }, { label: "Load the dump", state: "done", meta: "1.0 MB" }])]));
    await dialog.getByText("Restored into shop_copy.").waitFor();
    await shot(page, "backups-restored");
    assert.deepEqual(errors, []);
    await context.close();
  });
});
