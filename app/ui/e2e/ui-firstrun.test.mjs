// First run's set-up, sites and import steps, Settings, the New Laravel site dialog and the
// Project file section, drawn with the daemon's fixtures and kept as screenshots.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { call } from "../scripts/fixtures.mjs";
import { STATE, calls, emit, eventually, fixture, openWindow, shot, withBrowser } from "./support.mjs";

const env = withBrowser({ before, after });
const FOUND = fixture("import-found");
const PLAN = fixture("import-plan");
const REPORT = fixture("import-report");
const apiCalls = async (page, method, pattern) => (await calls(page, "api")).filter((c) => c.args.method === method && pattern.test(c.args.path));
const setState = (page, state) => page.evaluate((s) => (window.__test.record.answers["GET /v1/state"] = s), state);
const stepTitle = (page, name) => page.getByRole("heading", { level: 1, name }).waitFor();

describe("first run", () => {
  // A computer with nothing added; set-up already in place unless a test says otherwise.
  const fresh = { ...STATE, sites: [], parkedPaths: [], setupNeeded: false };
  const open = (more = {}) => openWindow(env.browser, env.server.url, { hash: "#/onboarding", ...more, answers: { "GET /v1/state": fresh, "GET /v1/import/found": [], ...more.answers } });
  async function toSitesStep(page) {
    for (const title of ["Check that Quenlo's ports are free", "Set up Linux for Quenlo", "What will you use Quenlo for?"]) {
      await stepTitle(page, title);
      await page.getByRole("button", { name: "Continue" }).click();
    }
    await stepTitle(page, "Add the folders you work in");
  }

  it("a port check that fails says so and can be read again", async () => {
    const { page, context } = await open({ refusals: { "GET /v1/setup/ports": "Error: /proc/net/tcp couldn't be read" } });
    await page.getByRole("alert").getByText("Quenlo couldn't check its ports: /proc/net/tcp couldn't be read").waitFor();
    await page.evaluate(() => delete window.__test.record.refusals["GET /v1/setup/ports"]);
    await page.getByRole("button", { name: "Check again" }).click();
    await page.getByText("Free").first().waitFor();
    assert.equal(await page.getByRole("alert").count(), 0);
    await context.close();
  });

  describe("the set-up step", () => {
    const needing = { ...fresh, setupNeeded: true };
    const cases = [
      { name: "a canceled password prompt shows why, brings the button back and still lets the user go on",
        refusal: "Error: Setup was canceled. Run setup again and authenticate when the system asks to let Quenlo make changes.",
        alert: "Setup was canceled. Run setup again and authenticate when the system asks to let Quenlo make changes.", continues: true },
      { name: "a set-up that ends while .test names still miss the rule says what is left, and lets the user go on",
        after: { ...needing, setup: { ...STATE.setup, dnsRule: false, caTrusted: true } },
        note: "Set-up finished, but .test names don't reach Quenlo yet. Choose Set up Linux to try again.", continues: true },
      { name: "a set-up that ends before the daemon uses ports 80 and 443 says when it will",
        after: { ...needing, setup: { ...STATE.setup, dnsRule: true, caTrusted: true, portsFallback: true } },
        note: "Set-up finished. Quenlo answers on ports 80 and 443 from its next start; until then its addresses carry a port number.", continues: true },
      { name: "a set-up the daemon takes as done offers Continue alone", after: { ...needing, setupNeeded: false }, continues: true },
      { name: "a set-up that moved Quenlo's DNS server says so", after: { ...needing, setupNeeded: false }, continues: true,
        answer: "Quenlo's DNS server now listens on port 1053, as NetworkManager's dnsmasq needs port 53; Remove gives it port 53 again.",
        note: "Quenlo's DNS server now listens on port 1053, as NetworkManager's dnsmasq needs port 53; Remove gives it port 53 again." },
    ];
    for (const c of cases)
      it(c.name, async () => {
        const { page, context } = await open({ answers: { "GET /v1/state": needing }, delays: { run_setup: 300 }, commandRefusals: c.refusal ? { run_setup: c.refusal } : {}, commands: c.answer ? { run_setup: c.answer } : undefined });
        await page.getByRole("button", { name: "Continue" }).click();
        await stepTitle(page, "Set up Linux for Quenlo");
        await page.getByText("Linux asks for your password to allow the changes, then Quenlo adds its certificate to your browsers.").waitFor();
        if (!c.refusal) await shot(page, "firstrun-setup");
        if (c.after) await setState(page, c.after);
        await page.getByRole("button", { name: "Set up Linux" }).click();
        await page.getByRole("button", { name: "Setting up…" }).waitFor();
        if (c.alert) await page.getByRole("alert").getByText(c.alert, { exact: true }).waitFor();
        if (c.note) await page.getByRole("status").getByText(c.note).waitFor();
        if (c.note) await shot(page, "firstrun-setup-left");
        if (c.continues) await page.getByRole("button", { name: "Continue" }).waitFor();
        if (c.refusal || !c.continues) assert.equal(await page.getByRole("button", { name: "Set up Linux" }).isEnabled(), true);
        assert.equal(await page.getByRole("button", { name: "Set up Linux" }).count(), c.after?.setupNeeded === false ? 0 : 1);
        assert.equal(await page.getByRole("button", { name: "Continue" }).count(), c.continues ? 1 : 0);
        assert.equal((await calls(page, "run_setup")).length, 1);
        await context.close();
      });
  });

  describe("the sites step", () => {
    const cases = [
      { name: "Park a folder parks the chosen folder and ends at Sites", button: "Park a folder", picked: "/home/me/Projects",
        sent: [["/v1/park", { path: "/home/me/Projects" }]], title: "Choose a folder of projects to park", ends: "#/sites" },
      { name: "Link one project links the folder by its last segment", button: "Link one project", picked: "/home/me/Projects/shop/",
        sent: [["/v1/link", { name: "shop", path: "/home/me/Projects/shop/" }]], title: "Choose a project folder to link", ends: "#/sites" },
      { name: "a cancelled folder dialog does nothing", button: "Park a folder", picked: null, sent: [], title: "Choose a folder of projects to park", ends: "#/onboarding" },
      { name: "a refused park is the client's toast, and first run still ends", button: "Park a folder", picked: "/root/secret", refusal: ["POST /v1/park", "Error: /root/secret can't be read"],
        toast: "/root/secret can't be read", sent: [["/v1/park", { path: "/root/secret" }]], title: "Choose a folder of projects to park", ends: "#/sites" },
      { name: "Skip for now ends at Sites", button: "Skip for now", sent: [], ends: "#/sites" },
    ];
    for (const c of cases)
      it(c.name, async () => {
        const { page, context } = await open({ commands: { pick_folder: c.picked ?? null }, refusals: c.refusal ? { [c.refusal[0]]: c.refusal[1] } : {} });
        await toSitesStep(page);
        await page.getByText("~/Projects/shop becomes shop.test").waitFor();
        // No other tool found: parking is the first thing offered.
        assert.match(await page.getByRole("button", { name: "Park a folder" }).getAttribute("class"), /dk-btn-primary/);
        await page.getByRole("button", { name: c.button }).click();
        if (c.title) await eventually(async () => (await calls(page, "pick_folder")).length === 1);
        if (c.title) assert.equal((await calls(page, "pick_folder"))[0].args.title, c.title);
        if (c.toast) await page.locator(".dk-toast", { hasText: c.toast }).waitFor();
        await page.waitForFunction((h) => location.hash === h, c.ends);
        const sent = (await apiCalls(page, "POST", /^\/v1\/(park|link)$/)).map((x) => [x.args.path, x.args.body]);
        assert.deepEqual(sent, c.sent);
        assert.equal(await page.evaluate(() => localStorage.getItem("wyvel.onboarded")), c.ends === "#/sites" ? "1" : null);
        await context.close();
      });

    it("Dictation chosen in the features step ends first run at its set-up", async () => {
      const { page, context } = await open();
      await stepTitle(page, "Check that Quenlo's ports are free");
      await page.getByRole("button", { name: "Continue" }).click();
      await page.getByRole("button", { name: "Continue" }).click();
      await page.getByRole("switch", { name: "Dictation" }).click();
      await page.getByRole("button", { name: "Continue" }).click();
      await page.getByRole("button", { name: "Skip for now" }).click();
      await page.waitForFunction(() => location.hash === "#/dictation-setup");
      const [features] = await apiCalls(page, "POST", /^\/v1\/features$/);
      assert.equal("dictation" in features.args.body, false);
      await context.close();
    });

    it("a failed look for other tools offers none", async () => {
      const { page, context } = await open({ refusals: { "GET /v1/import/found": "Error: no home folder" } });
      await toSitesStep(page);
      await eventually(async () => (await apiCalls(page, "GET", /^\/v1\/import\/found$/)).length === 1);
      assert.equal(await page.getByRole("button", { name: /^Import from/ }).count(), 0);
      assert.equal(await page.locator(".dk-toast").count(), 0);
      await context.close();
    });
  });

  describe("importing another tool's sites", () => {
    const withTools = (more = {}) => open({ ...more, answers: { "GET /v1/import/found": [...FOUND, { source: "valet", root: "/home/me/.config/valet" }, { source: "lando", root: "/home/me/.lando" }],
      "POST /v1/import/plan": PLAN, "POST /v1/import/apply": REPORT, ...more.answers } });

    it("offers each tool found, lists its plan by group and sends only what is ticked", async () => {
      const { page, context, errors } = await withTools({ delays: { "POST /v1/import/apply": 300 } });
      await toSitesStep(page);
      await page.getByText("Quenlo found Herd's and Valet's settings. Bring their sites across, or park a folder.").waitFor();
      assert.equal(await page.getByRole("button", { name: "Import from Lando" }).count(), 0);
      assert.match(await page.getByRole("button", { name: "Import from Herd" }).getAttribute("class"), /dk-btn-primary/);
      assert.doesNotMatch(await page.getByRole("button", { name: "Park a folder" }).getAttribute("class"), /dk-btn-primary/);
      await shot(page, "firstrun-sites-found");
      await page.getByRole("button", { name: "Import from Herd" }).click();
      await stepTitle(page, "Import from Herd");
      await page.getByText("Quenlo reads Herd's settings once and changes nothing in it. Untick what you don't want, then choose Import.").waitFor();
      await page.getByText("/home/me/.config/herd", { exact: true }).waitFor();
      const groups = await page.locator(".dk-import section").evaluateAll((els) => els.map((e) => [e.getAttribute("aria-label"), [...e.querySelectorAll("[role=checkbox]")].map((b) => [b.getAttribute("aria-label"), b.getAttribute("aria-checked")])]));
      assert.deepEqual(groups, [
        ["Folders", [["Import /home/me/Code", "true"]]],
        ["Sites", [["Import blog", "true"]]],
        ["HTTPS and PHP", [["Import blog.test", "true"]]],
        ["PHP versions to install", [["Import PHP 8.3", "true"]]],
        ["Project files", [["Import wyvel.toml from herd.yml in /home/me/Code/shop", "false"]]],
      ]);
      const warning = "PHP 8.3 won't be installed. Install it in Runtimes, or tick PHP 8.3.";
      await page.getByRole("checkbox", { name: "Import PHP 8.3" }).click();
      await page.getByText(warning).waitFor();
      await shot(page, "firstrun-import");
      await page.getByRole("checkbox", { name: "Import PHP 8.3" }).click();
      assert.equal(await page.getByText(warning).count(), 0);
      await page.getByRole("checkbox", { name: "Import PHP 8.3" }).click();

      // Two clicks in quick succession send one import.
      await page.getByRole("button", { name: "Import", exact: true }).dblclick();
      await page.getByRole("button", { name: "Importing…" }).waitFor();
      assert.equal(await page.getByRole("button", { name: "Cancel" }).isDisabled(), true);
      await page.getByText("Couldn't import blog: Changed since you reviewed it. Review the import again.").waitFor();
      const applies = await apiCalls(page, "POST", /^\/v1\/import\/apply$/);
      assert.equal(applies.length, 1);
      const digest = (id) => PLAN.items.find((i) => i.id === id).digest;
      assert.deepEqual(applies[0].args.body, { source: "herd", chosen: ["folder:/home/me/Code", "link:blog", "site:blog"].map((id) => ({ id, digest: digest(id) })) });
      // Something was left out: the report stays until Continue.
      await page.locator(".dk-toast", { hasText: "Imported 1 folder" }).waitFor();
      await page.getByRole("region", { name: "What was imported" }).getByText("Imported 1 folder").waitFor();
      await shot(page, "firstrun-import-report");
      assert.equal(await page.evaluate(() => location.hash), "#/onboarding");
      await page.getByRole("button", { name: "Continue" }).click();
      await page.waitForFunction(() => location.hash === "#/sites");
      assert.equal(await page.evaluate(() => localStorage.getItem("wyvel.onboarded")), "1");
      assert.deepEqual(errors, []);
      await context.close();
    });

    it("an import with nothing left out ends first run", async () => {
      const clean = { folders: 1, sites: 1, settings: 1, projectFiles: 0, installingPhp: ["8.3"], failed: [] };
      const { page, context } = await withTools({ answers: { "POST /v1/import/apply": clean } });
      await toSitesStep(page);
      await page.getByRole("button", { name: "Import from Valet" }).click();
      await stepTitle(page, "Import from Valet");
      await page.getByRole("button", { name: "Import", exact: true }).click();
      await page.waitForFunction(() => location.hash === "#/sites");
      await page.locator(".dk-toast", { hasText: "Imported 1 folder and 1 site" }).waitFor();
      assert.equal((await apiCalls(page, "POST", /^\/v1\/import\/plan$/))[0].args.body.source, "valet");
      await context.close();
    });

    it("a plan that can't be read, an apply that fails, and Cancel back to the step", async () => {
      const { page, context } = await withTools({ refusals: { "POST /v1/import/plan": "Error: Couldn't finish reading the other tool's settings: Quenlo's task stopped." } });
      await toSitesStep(page);
      await page.getByRole("button", { name: "Import from Herd" }).click();
      await page.getByRole("alert").getByText("Quenlo couldn't read Herd's settings: Couldn't finish reading the other tool's settings: Quenlo's task stopped. Check that Herd's settings folder is there, then try again.").waitFor();
      await page.evaluate(() => {
        delete window.__test.record.refusals["POST /v1/import/plan"];
        window.__test.record.refusals["POST /v1/import/apply"] = "Error: the daemon stopped.";
        window.__test.record.answers["POST /v1/import/plan"].already = ["/home/me/Sites is already parked"];
        window.__test.record.answers["POST /v1/import/plan"].unread = [{ path: "/home/me/.config/herd/config/valet/Sites/\u202eevil", reason: "it's a link, and Quenlo doesn't follow links into other tools' files" }];
      });
      await page.getByRole("button", { name: "Try again" }).click();
      await page.getByText("Already in Quenlo", { exact: true }).click();
      await page.getByText("/home/me/Sites is already parked").waitFor();
      await page.getByText("Couldn't read", { exact: true }).click();
      // The reordering character another tool's folder held is not shown.
      await page.getByText("/home/me/.config/herd/config/valet/Sites/evil: it's a link").waitFor();
      await page.getByRole("button", { name: "Import", exact: true }).click();
      await page.getByRole("alert").getByText("The import didn't finish: the daemon stopped. Review it again to see what Quenlo has now.").waitFor();
      await page.getByRole("button", { name: "Review again" }).waitFor();
      assert.equal(await page.getByRole("button", { name: "Import", exact: true }).count(), 0);
      await page.getByRole("button", { name: "Cancel" }).click();
      await stepTitle(page, "Add the folders you work in");
      await context.close();
    });
  });
});

describe("Settings", () => {
  const terminal = { enabled: true, rc: "~/.profile", php: "/home/me/.local/share/Quenlo/bin/php", phpIsWyvel: true, laravel: "/home/me/.config/composer/vendor/bin/laravel", laravelIsComposer: true };

  it("Dictation off saves at once, Meeting notes on opens its set-up, a refused feature shows the daemon's state", async () => {
    const state = { ...STATE, aiSettings: { ...STATE.aiSettings, dictation: true } };
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/settings", answers: { "GET /v1/state": state }, commands: { terminal_status: terminal },
      refusals: { "POST /v1/features": "Error: the features couldn't be saved" } });
    const sw = (name) => page.getByRole("switch", { name, exact: true });
    await eventually(async () => (await sw("Dictation").getAttribute("aria-checked")) === "true");
    await sw("Dictation").click();
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/ai\/settings$/)).length === 1);
    assert.deepEqual((await apiCalls(page, "POST", /^\/v1\/ai\/settings$/))[0].args.body, { dictation: false });
    await sw("Backups").click();
    await page.locator(".dk-toast", { hasText: "the features couldn't be saved" }).waitFor();
    assert.equal(await sw("Backups").getAttribute("aria-checked"), "true");
    await sw("Meeting notes").click();
    await page.waitForFunction(() => location.hash === "#/meeting-notes-setup");
    assert.equal((await apiCalls(page, "POST", /^\/v1\/ai\/settings$/)).length, 1);
    await context.close();
  });

  it("the terminal: Quenlo's own php and installer, a refused change in the section, and a read again after each change", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/settings", commands: { terminal_status: terminal },
      commandRefusals: { set_terminal_path: "Error: ~/.profile isn't writable. Check its owner, then try again." } });
    const section = page.locator("section", { has: page.getByRole("heading", { name: "Terminal" }) });
    await section.getByText("New terminals run /home/me/.local/share/Quenlo/bin/php").waitFor();
    await section.getByText("Laravel installer at /home/me/.config/composer/vendor/bin/laravel").waitFor();
    await section.getByText("Puts Quenlo's bin folder first in ~/.profile; turning this off removes it.").waitFor();
    assert.equal(await section.getByRole("button", { name: "Install it with Composer" }).count(), 0);
    assert.equal(await section.locator(".dk-warn").count(), 0);
    await page.evaluate(() => {
      window.__terminal = [];
      window.addEventListener("wyvel:terminal", (e) => window.__terminal.push(e.detail));
    });
    // The terminal section and the coding assistants' commands each read it once.
    await eventually(async () => (await calls(page, "terminal_status")).length === 2);
    await section.getByRole("switch", { name: "Use Quenlo's php and composer in new terminal windows" }).click();
    await section.getByRole("alert").getByText("~/.profile isn't writable. Check its owner, then try again.", { exact: true }).waitFor();
    assert.deepEqual((await calls(page, "set_terminal_path")).map((c) => c.args), [{ enabled: false }]);
    await eventually(async () => (await calls(page, "terminal_status")).length === 3);
    await eventually(async () => (await page.evaluate(() => window.__terminal)).length === 1);
    assert.deepEqual(await page.evaluate(() => window.__terminal), [{ enabled: true }]);
    await section.scrollIntoViewIfNeeded();
    await shot(page, "settings-terminal-refused");
    await context.close();
  });

  it("the loading line shows until the daemon's state arrives", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/settings", down: true });
    const section = page.locator("section", { has: page.getByRole("heading", { name: "Notifications" }) });
    await section.getByRole("status").waitFor();
    assert.equal(await section.getByRole("radiogroup").count(), 0);
    await page.evaluate(() => (window.__test.record.down = false));
    await section.getByRole("radiogroup", { name: "Mail" }).waitFor();
    await context.close();
  });
});

describe("the New Laravel site dialog", () => {
  const db = (id, kind, label, version, title, port, state) => ({ ...STATE.services.find((x) => x.kind === kind), id, kind, label, version, title, port, state });
  const services = [db("postgres", "postgres", "PostgreSQL", "17.4", "PostgreSQL 17", 5432, "running"), db("mysql", "mysql", "MySQL", "8.4.2", "MySQL 8.4", 3306, "stopped"), STATE.services.find((x) => x.kind === "redis")];
  const job = (state, steps, more = {}) => ({ name: "shop", path: "/home/me/Code/shop", dir: "/home/me/Code/shop", state, log: ["   INFO  Application ready in [shop]."],
    steps: steps.map(([label, st, meta]) => ({ label, state: st, ...(meta ? { meta } : {}) })), ...more });
  async function openDialog(more = {}) {
    const w = await openWindow(env.browser, env.server.url, { hash: "#/sites", storage: { "wyvel.onboarded": "1" }, ...more,
      answers: { "GET /v1/state": { ...STATE, services, parkedPaths: ["/home/me/Code"] }, ...more.answers } });
    await w.page.getByRole("button", { name: "Add site" }).click();
    await w.page.getByRole("menuitem", { name: /New Laravel site/ }).click();
    return { ...w, dialog: w.page.getByRole("dialog") };
  }
  const command = (dialog) => dialog.locator("pre.dk-command").textContent();

  it("the form cleans the name, needs a folder, ties Vite to npm and shows the installer command", async () => {
    const { page, context, dialog } = await openDialog({ answers: { "GET /v1/state": { ...STATE, services, parkedPaths: [] } }, commands: { pick_folder: "/home/me/Code" } });
    const create = dialog.getByRole("button", { name: "Create site" });
    await dialog.getByRole("textbox").fill("-shop");
    assert.equal(await create.isDisabled(), true);
    await dialog.getByRole("textbox").fill("shop");
    // No parked folder and none chosen yet.
    await dialog.getByText("Choose a folder to create it in").waitFor();
    assert.equal(await create.isDisabled(), true);
    await dialog.getByRole("button", { name: "Change" }).click();
    await dialog.getByText("/home/me/Code/shop").waitFor();
    assert.equal((await calls(page, "pick_folder"))[0].args.title, "Create the site inside this folder");
    assert.equal(await create.isEnabled(), true);

    const databases = await dialog.locator("fieldset", { hasText: "Database" }).locator("label").allInnerTexts();
    assert.deepEqual(databases.map((t) => t.replace(/\s+/g, " ").trim()), ["SQLite A file, nothing to run", "PostgreSQL 17 Quenlo service, :5432", "MySQL 8.4 Quenlo service, :3306 (starts it)"]);
    await dialog.locator("label", { hasText: "MySQL 8.4" }).click();
    assert.match(await command(dialog), /--database=mysql /);
    await dialog.getByText("Then Quenlo creates the shop database, sets APP_URL to https://shop.test and mail to its own inbox, runs migrations, and serves it with HTTPS.").waitFor();
    await dialog.locator("label", { hasText: "SQLite" }).click();
    await dialog.getByText("Then Quenlo creates database/database.sqlite, sets APP_URL to https://shop.test and mail to its own inbox, runs migrations, and serves it with HTTPS.").waitFor();

    const vite = dialog.getByRole("switch", { name: "Run the Vite dev server as a process for this site" });
    await dialog.getByRole("switch", { name: "Install npm packages and build assets" }).click();
    assert.deepEqual([await vite.getAttribute("aria-checked"), await vite.isDisabled()], ["false", true]);
    await dialog.getByRole("switch", { name: "Install npm packages and build assets" }).click();
    assert.deepEqual([await vite.getAttribute("aria-checked"), await vite.isDisabled()], ["false", false]);
    await dialog.getByRole("switch", { name: "Install npm packages and build assets" }).click();
    await dialog.getByRole("switch", { name: "Start a git repository" }).click();
    await dialog.locator("label", { hasText: "Blade or an API" }).click();
    await dialog.locator("label", { hasText: "PHPUnit" }).click();
    assert.equal(await command(dialog), "laravel new shop --database=sqlite --phpunit --no-interaction");
    await shot(page, "new-site-form-choices");
    await context.close();
  });

  for (const [version, sent] of [["8.2", undefined], ["8.4", "8.4"]])
    it(`PHP ${version}${sent ? " is sent" : ", the default, is left out"}; a refusal shows in the form, which keeps its values`, async () => {
      const { page, context, dialog } = await openDialog({ refusals: { "POST /v1/sites/new": "Error: /home/me/Code/shop already exists. Choose another name." } });
      await dialog.getByRole("textbox").fill("shop");
      await dialog.getByRole("combobox", { name: "PHP version" }).click();
      await page.getByRole("option", { name: new RegExp(`^PHP ${version.replace(".", "\\.")}`) }).click();
      await dialog.getByRole("button", { name: "Create site" }).click();
      await dialog.getByRole("alert").getByText("/home/me/Code/shop already exists. Choose another name.", { exact: true }).waitFor();
      await page.locator(".dk-toast", { hasText: "already exists" }).waitFor();
      const [call] = await apiCalls(page, "POST", /^\/v1\/sites\/new$/);
      assert.equal(call.args.body.php, sent);
      assert.equal("php" in call.args.body, !!sent);
      assert.equal(await dialog.getByRole("textbox").inputValue(), "shop");
      await context.close();
    });

  it("a failed job shows its error and its step; Back to the form dismisses it", async () => {
    const { page, context, dialog } = await openDialog();
    await dialog.getByRole("textbox").fill("shop");
    await setState(page, { ...STATE, services, parkedPaths: ["/home/me/Code"], newSites: [job("failed", [["Create the project with Laravel's installer", "done", "12 s"], ["Create the database", "failed"], ["Build assets", "skipped"], ["Serve it with HTTPS", "waiting"]],
      { error: "MySQL 8.4 didn't start. Start it in Services, then try again." })] });
    await dialog.getByRole("button", { name: "Create site" }).click();
    const failed = page.getByRole("dialog", { name: "shop.test couldn't be created" });
    await failed.getByRole("alert").getByText("MySQL 8.4 didn't start. Start it in Services, then try again.").waitFor();
    const rows = await failed.locator(".dk-job-steps li").evaluateAll((els) => els.map((e) => [e.querySelector(".dk-job-step-label").textContent, e.querySelector(".dk-job-step-meta").textContent, e.querySelector(".dk-lamp").className.match(/dk-lamp-(\w+)/)[1]]));
    assert.deepEqual(rows, [["Create the project with Laravel's installer", "12 s", "running"], ["Create the database", "", "failed"], ["Build assets", "skipped", "stopped"], ["Serve it with HTTPS", "", "stopped"]]);
    await failed.getByText("Application ready in [shop].").waitFor();
    await shot(page, "new-site-failed");
    await failed.getByRole("button", { name: "Back to the form" }).click();
    await page.getByRole("dialog", { name: "New Laravel site" }).waitFor();
    assert.deepEqual((await apiCalls(page, "DELETE", /^\/v1\/sites\/new\//)).map((c) => c.args.path), ["/v1/sites/new/shop"]);
    await context.close();
  });

  it("closing while the job runs keeps it followed; closing it once done dismisses it", async () => {
    const { page, context, dialog } = await openDialog();
    await dialog.getByRole("textbox").fill("shop");
    const running = { ...STATE, services, parkedPaths: ["/home/me/Code"], newSites: [job("running", [["Create the project with Laravel's installer", "running"], ["Serve it with HTTPS", "waiting"]])] };
    await setState(page, running);
    await dialog.getByRole("button", { name: "Create site" }).click();
    await page.getByRole("dialog", { name: "Creating shop.test" }).getByText("Each step lights up when it finishes.").waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Add site" }).click();
    await page.getByRole("menuitem", { name: /New Laravel site/ }).click();
    await page.getByRole("dialog", { name: "Creating shop.test" }).waitFor();
    await setState(page, { ...running, newSites: [job("done", [["Create the project with Laravel's installer", "done"], ["Serve it with HTTPS", "done"]])] });
    await emit(page, "wyvel-event", { type: "state" });
    const ready = page.getByRole("dialog", { name: "shop.test is ready" });
    await ready.getByText("Served with HTTPS. Mail goes to the shop inbox in Quenlo.").waitFor();
    await ready.getByRole("button", { name: "Terminal" }).click();
    assert.deepEqual((await calls(page, "open_folder")).map((c) => [c.args.path, c.args.target]), [["/home/me/Code/shop", "terminal"]]);
    await shot(page, "new-site-ready");
    assert.equal((await apiCalls(page, "DELETE", /^\/v1\/sites\/new\//)).length, 0);
    await page.keyboard.press("Escape");
    await eventually(async () => (await apiCalls(page, "DELETE", /^\/v1\/sites\/new\/shop$/)).length === 1);
    await page.getByRole("button", { name: "Add site" }).click();
    await page.getByRole("menuitem", { name: /New Laravel site/ }).click();
    await page.getByRole("dialog", { name: "New Laravel site" }).waitFor();
    await context.close();
  });
});

describe("a site's Project file section", () => {
  const [shop] = STATE.sites.filter((x) => x.id === "shop");
  // As the daemon's project route answers for a folder with only a wyvel.local.toml that sets a variable.
  const localOnly = { committed: false, differs: [], env: { DOCS_MODE: "draft" }, fingerprint: "9d43", local: true, offer: true, problems: [], processes: [], replaces: [], repo: false,
    serviceStates: [], services: [], sources: { aliases: {}, docroot: null, env: { DOCS_MODE: "wyvel.local.toml" }, node: null, php: null, processes: {}, secure: null, services: {} }, trust: "untrusted" };
  const empty = { ...localOnly, committed: true, local: false, env: {}, offer: false, sources: { ...localOnly.sources, env: {} } };
  const openSettings = (project, more = {}) => openWindow(env.browser, env.server.url, { hash: "#/site/shop/settings", ...more,
    answers: { "GET /v1/state": { ...STATE, sites: STATE.sites.map((x) => (x.id === "shop" ? { ...x, project } : x)) }, "GET /v1/sites/shop/project": project, ...more.answers } });
  const sectionOf = (page) => page.locator("section", { has: page.getByRole("heading", { name: "Project file" }) });

  const cases = [
    { name: "only wyvel.local.toml", project: localOnly, texts: [`Read from wyvel.local.toml in ${shop.displayPath}. Your settings in Quenlo win over it.`, "Not applied until you trust this folder, except in PHP's requests.", "From wyvel.local.toml", "Not trusted"],
      buttons: ["Trust and apply", "Write wyvel.toml"] },
    { name: "a file that changes nothing", project: empty, texts: [`Read from wyvel.toml in ${shop.displayPath}. Your settings in Quenlo win over it.`, "Nothing in it changes this site.", "Nothing in it needs trust"],
      buttons: ["Write wyvel.toml"] },
    { name: "trusted files with no offer", project: { ...localOnly, trust: "trusted", offer: false }, texts: ["Trusted"], buttons: ["Stop trusting", "Write wyvel.toml"] },
    { name: "no project file", project: null, texts: ["No wyvel.toml in this folder. Write one from this site's settings, so everyone who clones the project gets the same PHP, services and processes."],
      buttons: ["Write wyvel.toml"] },
  ];
  for (const c of cases)
    it(c.name, async () => {
      const { page, context, errors } = await openSettings(c.project);
      const section = sectionOf(page);
      for (const t of c.texts) await section.getByText(t, { exact: t.length < 20 }).first().waitFor();
      assert.deepEqual(await section.getByRole("button").allInnerTexts(), c.buttons);
      assert.deepEqual(errors, []);
      await context.close();
    });

  it("the Overview's offer names the one file there is", async () => {
    const { page, context } = await openSettings(localOnly, { hash: "#/site/shop/overview" });
    await page.getByRole("region", { name: "Project file" }).getByText("shop.test has wyvel.local.toml.").waitFor();
    await context.close();
  });

  it("Write wyvel.toml asks before replacing one, and says what it wrote", async () => {
    const { page, context } = await openSettings(empty, { answers: { "POST /v1/sites/shop/project/init": { path: "/home/me/Code/shop/wyvel.toml", leftOut: [], text: "Wrote /home/me/Code/shop/wyvel.toml" } } });
    const section = sectionOf(page);
    await section.getByRole("button", { name: "Write wyvel.toml" }).click();
    const ask = section.getByRole("group", { name: "Replace wyvel.toml" });
    await ask.getByText("Replace wyvel.toml in shop?").waitFor();
    await section.scrollIntoViewIfNeeded();
    await shot(page, "site-project-replace");
    await ask.getByRole("button", { name: "Cancel" }).click();
    assert.equal((await apiCalls(page, "POST", /\/project\/init$/)).length, 0);
    await section.getByRole("button", { name: "Write wyvel.toml" }).click();
    await ask.getByRole("button", { name: "Replace" }).click();
    await page.locator(".dk-toast", { hasText: "Wrote /home/me/Code/shop/wyvel.toml" }).waitFor();
    assert.deepEqual((await apiCalls(page, "POST", /\/project\/init$/)).map((c) => c.args.body), [{ overwrite: true }]);
    await context.close();
  });

  it("Apply refused by the daemon is an error toast and clears the last report", async () => {
    const trusted = { ...localOnly, trust: "trusted", processes: [], env: {}, offer: true, replaces: [{ key: "php", file: "8.4", wyvel: "8.2", fileName: "wyvel.local.toml" }],
      differs: [{ key: "php", file: "8.4", wyvel: "8.2", fileName: "wyvel.local.toml" }], sources: { ...localOnly.sources, php: "wyvel.local.toml", env: {} } };
    const { page, context } = await openSettings(trusted, { answers: { "POST /v1/sites/shop/project/apply": { cleared: ["php"], installed: [], services: [], started: [], problems: [] } } });
    const section = sectionOf(page);
    await section.getByText("Apply uses wyvel.local.toml's PHP 8.4 instead of PHP 8.2.").waitFor();
    await section.getByRole("button", { name: "Apply", exact: true }).click();
    await section.getByText("Using wyvel.local.toml's PHP 8.4. Restart the site to use it.").waitFor();
    await page.evaluate(() => (window.__test.record.refusals["POST /v1/sites/shop/project/apply"] = "Error: wyvel.local.toml changed since you looked at it. Look again, then apply."));
    await section.getByRole("button", { name: "Apply", exact: true }).click();
    await page.locator(".dk-toast", { hasText: "wyvel.local.toml changed since you looked at it. Look again, then apply." }).waitFor();
    assert.equal(await section.getByText("What Apply did").count(), 0);
    assert.deepEqual((await apiCalls(page, "POST", /\/project\/apply$/)).map((c) => c.args.body), Array(2).fill({ trust: false, fingerprint: "9d43", replace: ["php"] }));
    await context.close();
  });
});

describe("the boot sequence", () => {
  const withProxy = (state) => ({ ...STATE, core: STATE.core.map((c) => (c.id === "proxy" ? { ...c, state } : c)) });
  const steps = (page) => page.getByRole("list", { name: "Starting Quenlo" });

  it("a proxy that stays starting holds the Sites step until 8 s after the daemon answered", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/sites", clock: true, answers: { "GET /v1/state": withProxy("starting") } });
    const detail = (label) => steps(page).locator("li", { hasText: label }).locator(".dk-boot-detail");
    await eventually(async () => (await detail("Proxy").textContent()) === "Starting");
    assert.equal(await detail("Sites").textContent(), "");
    await shot(page, "boot-proxy-starting");
    await page.clock.fastForward(7_000);
    assert.equal(await page.locator(".dk-site-row").count(), 0);
    await page.clock.fastForward(1_500);
    await page.locator(".dk-site-row", { hasText: "shop.test" }).waitFor();
    await context.close();
  });

  it("a window opened once the daemon and its core services are up shows Home at once, never the steps", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/home", motion: "no-preference", storage: { "wyvel.onboarded": "1" },
      watch: () => {
        window.__sawSteps = false;
        new MutationObserver(() => void (document.querySelector(".dk-boot") && (window.__sawSteps = true))).observe(document, { subtree: true, childList: true });
      } });
    await page.locator("[data-screen=home] .dk-tiles").waitFor();
    assert.equal(await page.evaluate(() => window.__sawSteps), false);
    assert.deepEqual(errors, []);
    await context.close();
  });

  for (const [motion, rises] of [["no-preference", true], ["reduce", false]])
    it(`with ${motion} motion Home ${rises ? "rises in" : "shows at once"} when the boot hands over`, async () => {
      const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/home", down: true, motion, storage: { "wyvel.onboarded": "1" } });
      await steps(page).getByText("Waiting for it to answer").waitFor();
      const seen = page.evaluate(() => new Promise((resolve) => {
        const look = () => {
          if (document.querySelector(".dk-rising .dk-tile")) return resolve(true);
          if (document.querySelector(".dk-tile")) return resolve(false);
          requestAnimationFrame(look);
        };
        look();
      }));
      await page.evaluate(() => (window.__test.record.down = false));
      assert.equal(await seen, rises);
      await eventually(async () => (await page.locator(".dk-rising").count()) === 0);
      await context.close();
    });
});

// Against a real wyveld whose user has Herd's settings (the UiLive ctest starts one): first run
// goes through the daemon's own ports, set-up state, features, import plan and apply.
const live = process.env.WYVEL_LIVE_SOCKET;
describe("first run against a real daemon", { skip: live && process.env.WYVEL_LIVE_IMPORT ? false : "WYVEL_LIVE_IMPORT is not set" }, () => {
  it("imports Herd's sites and ends at the Sites list with them", async (t) => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/sites", live });
    await stepTitle(page, "Check that Quenlo's ports are free");
    const next = page.getByRole("button", { name: /^(Continue|Check again)$/ });
    await next.waitFor();
    if ((await next.textContent()) === "Check again") return t.skip(`a port Quenlo needs is held: ${await page.locator(".dk-port-checks").innerText()}`);
    await next.click();
    // The app command is the test bridge's, so set-up changes nothing and the daemon still asks for it.
    await page.getByRole("button", { name: "Set up Linux" }).click();
    await page.getByRole("status").getByText("Set-up finished, but .test names don't reach Quenlo and Quenlo's certificate isn't trusted yet.", { exact: false }).waitFor();
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByText("Quenlo found Herd's settings. Bring its sites across, or park a folder.").waitFor();
    await page.getByRole("button", { name: "Import from Herd" }).click();
    await page.getByRole("checkbox", { name: "Import blog", exact: true }).waitFor();
    await shot(page, "live-firstrun-import");
    await page.getByRole("button", { name: "Import", exact: true }).click();
    await page.waitForFunction(() => location.hash === "#/sites");
    for (const domain of ["blog.test", "shop.test"]) await page.locator(".dk-site-row", { hasText: domain }).waitFor();
    await shot(page, "live-firstrun-sites");
    const state = await call(live, "GET", "/v1/state");
    assert.equal(state.features.chosen, true);
    assert.deepEqual(state.sites.map((s) => s.id).sort(), ["blog", "shop"]);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
