// A site's scratchpads and terminals pages against the test bridge.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { STATE, axeProblems, calls, emit, eventually, openWindow, shot, withBrowser } from "./support.mjs";

const env = withBrowser({ before, after });
const apiCalls = async (page, method, pattern) => (await calls(page, "api")).filter((c) => c.args.method === method && pattern.test(c.args.path));
const b64 = (text) => Buffer.from(text, "utf8").toString("base64");
const driver = { name: "Laravel", language: "php", runtime: "PHP 8.4", boots: true, ready: ["User", "Order", "DB::table"], note: "Booted like artisan tinker" };
const pad = (over) => ({ id: "p1", site: "shop", title: "Orders", code: "User::count();", createdMs: Date.now() - 60_000, updatedMs: Date.now(), running: false, ...over });
const withProcs = (processes) => ({ ...STATE, sites: STATE.sites.map((s) => (s.id === "shop" ? { ...s, processes } : s)) });

describe("Scratchpads", () => {
  it("offers to try code when there are none, and makes one", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/scratchpads",
      answers: { "GET /v1/scratchpads": [], "GET /v1/sites/shop/scratchpad-driver": driver, "POST /v1/sites/shop/scratchpads": pad({}) } });
    await page.getByText("Try code against this site").waitFor();
    await page.getByText("Ready to use: User, Order, DB::table").waitFor();
    await page.getByText("The site's own PHP 8.4 and environment").waitFor();
    assert.deepEqual(await axeProblems(page), []);
    await shot(page, "scratchpads-empty");
    await page.getByRole("button", { name: "New scratchpad" }).click();
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/sites\/shop\/scratchpads$/)).length === 1);
    await eventually(() => page.evaluate(() => location.hash.includes("id=p1")));
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("shows a run that timed out, its output and queries, and sends the edited code with Run", async () => {
    const replay = { run: 3, seq: 4, status: "timedOut", startedMs: Date.now() - 31_000, durationMs: 30_000, events: [
      { type: "context", driver: "Laravel", version: "Laravel 12.1" },
      { type: "output", stream: "stdout", text: "counting…\n" },
      { type: "dump", id: 9, kind: "query", meta: "1.5 ms", values: [], explainable: false, explainNote: "Only SELECT queries can be explained.", query: { sql: "select count(*) from users" } },
    ] };
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/scratchpads?id=p1",
      answers: { "GET /v1/scratchpads": [pad({ last: { run: 3, status: "timedOut", startedMs: replay.startedMs, durationMs: 30_000 } })],
        "GET /v1/sites/shop/scratchpad-driver": driver, "GET /v1/scratchpads/p1/run": replay } });
    await page.getByRole("tab", { name: /Orders/ }).getByText("Timed out after 30 s").waitFor();
    await page.getByText("Laravel 12.1").waitFor();
    await page.getByText("select count(*) from users").waitFor();
    await page.getByText("1, 1.5 ms in all").waitFor();
    await page.getByText("counting…").waitFor();
    assert.deepEqual(await axeProblems(page), []);
    await shot(page, "scratchpads-run");
    const editor = page.getByRole("textbox", { name: "Code of Orders" });
    await editor.click();
    await page.keyboard.press("End");
    await page.keyboard.type(" // now");
    await page.keyboard.press("Control+Enter");
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/scratchpads\/p1\/run$/)).length === 1);
    assert.equal((await apiCalls(page, "POST", /^\/v1\/scratchpads\/p1\/run$/))[0].args.body.code, "User::count(); // now");
    // A run started drops the waiting save.
    await new Promise((r) => setTimeout(r, 700));
    assert.equal((await apiCalls(page, "POST", /^\/v1\/scratchpads\/p1$/)).length, 0);
    // Live batches show as they come.
    await emit(page, "wyvel-event", { type: "scratchpadRun", id: "p1", run: 4, seq: 1, events: [{ type: "error", class: "Error", message: "Boom", file: "Scratchpad", line: 1, codeLine: 1, trace: ["a.php:1"] }] });
    await page.getByRole("button", { name: "Scratchpad, line 1" }).waitFor();
    await page.getByText("It came from line 1 of your code. Fix it and run again.").waitFor();
    await page.getByText("Trace, 1 frame").waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });
  it("drops the error line's mark as soon as the line is typed on", async () => {
    const replay = { run: 2, seq: 2, status: "failed", startedMs: Date.now() - 5_000, durationMs: 40, events: [
      { type: "error", class: "Error", message: "Boom", file: "Scratchpad", line: 2, codeLine: 2, trace: [] },
    ] };
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/scratchpads?id=p1",
      answers: { "GET /v1/scratchpads": [pad({ code: "$a = 1;\nthrow new Error('Boom');", last: { run: 2, status: "failed", startedMs: replay.startedMs, durationMs: 40 } })],
        "GET /v1/sites/shop/scratchpad-driver": driver, "GET /v1/scratchpads/p1/run": replay } });
    const marked = page.locator(".dk-code-marked");
    await marked.waitFor();
    assert.equal(await marked.textContent(), "throw new Error('Boom');");
    await shot(page, "scratchpads-error-line");
    await marked.click();
    await page.keyboard.type("x");
    await marked.waitFor({ state: "detached", timeout: 2_000 });
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("Terminals", () => {
  it("replays kept output, writes live chunks once, types in order and resizes", async () => {
    const t1 = { id: "t1", site: "shop", title: "zsh", cwd: "/srv/shop", running: true, startedMs: Date.now(), cols: 120, rows: 32 };
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/terminals",
      answers: { "GET /v1/terminals": [t1], "GET /v1/terminals/t1/output": { data: b64("kept line\r\n"), seq: 2 } } });
    const term = page.getByRole("group", { name: "zsh in /srv/shop" });
    await page.locator(".dk-terminal[data-renderer]").waitFor();
    const renderer = await term.getAttribute("data-renderer");
    assert.ok(["webgl", "dom"].includes(renderer), renderer);
    await emit(page, "wyvel-event", { type: "terminalOutput", id: "t1", seq: 2, data: b64("repeated\r\n") });
    await emit(page, "wyvel-event", { type: "terminalOutput", id: "t1", seq: 3, data: b64("live hi\r\n") });
    const text = () => page.evaluate(() => document.querySelector(".xterm-rows")?.textContent ?? document.querySelector(".xterm-accessibility-tree")?.textContent ?? "");
    if (renderer === "dom") {
      await eventually(async () => (await text()).includes("live hi"));
      assert.ok((await text()).includes("kept line"));
      assert.ok(!(await text()).includes("repeated"), "a chunk the replay has shows once");
    }
    await page.getByRole("textbox", { name: "zsh in /srv/shop" }).focus();
    await page.keyboard.type("echo hi");
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/terminals\/t1\/input$/)).map((c) => Buffer.from(c.args.body.data, "base64").toString()).join("") === "echo hi");
    await page.getByText("Keeps running when the window closes").waitFor();
    await page.getByText(/\d+ × \d+/).waitFor();
    assert.deepEqual(await axeProblems(page), []);
    await shot(page, "terminals");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("shows what was written before it started, and reports no size while hidden", async () => {
    const t1 = { id: "t1", site: "shop", title: "zsh", cwd: "/srv/shop", running: true, startedMs: Date.now(), cols: 120, rows: 32 };
    // The box is hidden from the first frame on; the kept output comes at once, before the font.
    const watch = `addEventListener("DOMContentLoaded", () => {
      const sheet = new CSSStyleSheet();
      sheet.replaceSync(".dk-terminal { display: none !important; }");
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
      window.__hide = sheet;
    });`;
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/terminals", watch,
      answers: { "GET /v1/terminals": [t1], "GET /v1/terminals/t1/output": { data: b64("first\r\nsecond\r\n"), seq: 2 } } });
    await page.locator(".dk-terminal[data-renderer]").waitFor({ state: "attached" });
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await page.getByText(/\d+ × \d+/).count(), 0, "a hidden terminal shows no size");
    assert.equal((await apiCalls(page, "POST", /^\/v1\/terminals\/t1\/resize$/)).length, 0, "a hidden terminal sends no size");
    await page.evaluate(() => window.__hide.replaceSync(""));
    await page.getByText(/\d+ × \d+/).waitFor();
    const sent = await eventually(async () => { const c = await apiCalls(page, "POST", /^\/v1\/terminals\/t1\/resize$/); return c.length ? c : null; });
    assert.ok(sent[0].args.body.cols > 0 && sent[0].args.body.rows > 0, JSON.stringify(sent[0].args.body));
    const rows = () => page.locator(".xterm-rows").textContent().catch(() => "");
    if ((await page.locator(".dk-terminal").getAttribute("data-renderer")) === "dom") await eventually(async () => /first\s*second/.test(await rows()));
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("shows a stopped shell's strip and a process's read-only output", async () => {
    const t1 = { id: "t1", site: "shop", title: "zsh", cwd: "/srv/shop", running: false, exitCode: 1, startedMs: Date.now(), cols: 80, rows: 24 };
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/terminals",
      answers: { "GET /v1/state": withProcs([{ id: "vite", name: "vite", command: "npm run dev", state: "running", logSource: "process:shop:vite" }]),
        "GET /v1/terminals": [t1], "GET /v1/logs": [{ seq: 1, source: "process:shop:vite", atMs: 5, stream: "stdout", text: "VITE ready" }] } });
    await page.getByText("zsh exited with status 1.").waitFor();
    await page.getByRole("tab", { name: /Exited with status 1/ }).waitFor();
    await page.getByRole("button", { name: "Start again" }).click();
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/terminals\/t1\/restart$/)).length === 1);
    await page.getByRole("tab", { name: /vite/ }).click();
    await page.getByRole("group", { name: "Output of vite for shop.test, read-only" }).waitFor();
    await page.getByText("Output, read-only").first().waitFor();
    await eventually(async () => (await apiCalls(page, "GET", /^\/v1\/logs/)).some((c) => c.args.path.includes("limit=2000")));
    assert.deepEqual(await axeProblems(page), []);
    await shot(page, "terminals-process");
    await context.close();
  });
});

describe("Branch workspaces", () => {
  const view = { site: "shop", repo: true, base: "main", modes: ["shared", "copy", "empty"], trusted: true, hooks: false, workspaces: [] };
  const ws = { name: "fix-login-shop", domain: "fix-login-shop.test", branch: "fix/login", base: "main", folder: "/srv/fix", displayFolder: "~/fix", database: "shared", ahead: 2, dirty: 1 };
  const job = (kind, state, steps) => ({ name: "fix-login-shop", site: "shop", kind, state, steps, log: [] });
  const setJobs = (page, jobs) => page.evaluate((j) => {
    window.__test.record.answers["GET /v1/state"] = { ...window.__test.record.answers["GET /v1/state"], workspaceJobs: j };
    window.__test.emit("wyvel-event", { type: "state" });
  }, jobs);

  it("makes one, follows its job from the state and says when it's ready, then merges it", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/workspaces",
      answers: { "GET /v1/sites/shop/workspaces": view, "POST /v1/sites/shop/workspaces": ws } });
    await page.getByText("No branch workspaces yet.", { exact: false }).waitFor();
    await page.getByRole("button", { name: "New branch workspace" }).click();
    const dialog = page.getByRole("dialog", { name: "New branch workspace" });
    await dialog.getByRole("textbox", { name: "Branch" }).fill("Fix/Login");
    await dialog.getByText("fix-login-shop.test").waitFor();
    await dialog.getByRole("radio", { name: "Copy" }).click();
    await dialog.getByText("A new database on the same service, with a copy of shop's.").waitFor();
    assert.deepEqual(await axeProblems(page), []);
    await shot(page, "workspaces-new");
    await dialog.getByRole("button", { name: "Make branch workspace" }).click();
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/sites\/shop\/workspaces$/)).length === 1);
    assert.deepEqual((await apiCalls(page, "POST", /^\/v1\/sites\/shop\/workspaces$/))[0].args.body, { branch: "Fix/Login", base: "main", database: "copy" });
    await setJobs(page, [job("add", "running", [{ label: "Check out fix/login", state: "done" }, { label: "Copy the database", state: "running", meta: "shop" }])]);
    await dialog.getByRole("list", { name: "Making fix-login-shop" }).waitFor();
    await dialog.getByRole("button", { name: "Stop" }).waitFor();
    await shot(page, "workspaces-job");
    await page.evaluate((w) => (window.__test.record.answers["GET /v1/sites/shop/workspaces"] = w), { ...view, workspaces: [ws] });
    await setJobs(page, [job("add", "done", [{ label: "Check out fix/login", state: "done" }, { label: "Copy the database", state: "done" }])]);
    await page.getByText("Branch workspace ready at fix-login-shop.test").waitFor();
    await dialog.getByRole("button", { name: "Done" }).click();
    await setJobs(page, []);
    await page.getByRole("button", { name: /fix-login-shop\.test/ }).click();
    await page.getByText("1 changed file").waitFor();
    await page.getByRole("button", { name: "Merge into main" }).click();
    const merge = page.getByRole("dialog", { name: "Merge into main" });
    await merge.getByText("Merge fix/login into main in shop's folder.").waitFor();
    await merge.getByRole("button", { name: "Merge into main" }).click();
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/workspaces\/fix-login-shop\/merge$/)).length === 1);
    assert.deepEqual((await apiCalls(page, "POST", /merge$/))[0].args.body, { push: false, remove: false, hooks: "ask" });
    await setJobs(page, [job("merge", "running", [{ label: "Merge", state: "running" }])]);
    await merge.getByRole("list", { name: "Merging fix-login-shop" }).waitFor();
    await setJobs(page, [job("merge", "done", [{ label: "Merge", state: "done" }])]);
    await page.getByText("Merged into main").waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("asks for the checkbox and sends force when a removal can't read the changes", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/workspaces",
      answers: { "GET /v1/sites/shop/workspaces": { ...view, workspaces: [ws] },
        "GET /v1/workspaces/fix-login-shop/removal": { name: "fix-login-shop", folder: "~/fix\u202e", uncommitted: [], untracked: 0, unreadable: "git status failed" } } });
    await page.getByRole("button", { name: /fix-login-shop\.test/ }).click();
    await page.getByRole("button", { name: "Remove branch workspace" }).click();
    const dialog = page.getByRole("dialog", { name: "Remove branch workspace" });
    const go = dialog.getByRole("button", { name: "Move the folder to the Trash anyway" });
    await go.waitFor();
    assert.equal(await go.isDisabled(), true);
    assert.ok(!(await dialog.textContent()).includes("\u202e"), "a direction override shows escaped");
    await dialog.getByRole("checkbox", { name: "I checked the folder myself" }).click();
    await go.click();
    await eventually(async () => (await apiCalls(page, "POST", /remove$/)).length === 1);
    assert.deepEqual((await apiCalls(page, "POST", /remove$/))[0].args.body, { force: true });
    assert.deepEqual(await axeProblems(page), []);
    await context.close();
  });
});

// Against a real wyveld (WYVEL_LIVE_WORK, set by the UiLiveSiteWork ctest): a shell the daemon runs,
// typed into from the page, and a branch workspace made from the site's Git repository, its job
// followed through the daemon's own state and events.
const socket = process.env.WYVEL_LIVE_SOCKET;
describe("a site's work pages against a real daemon", { skip: socket && process.env.WYVEL_LIVE_WORK ? false : "WYVEL_LIVE_WORK is not set" }, () => {
  const live = withBrowser({ before, after });
  const daemon = (method, path, body) => import("../scripts/fixtures.mjs").then(({ call }) => call(socket, method, path, body));
  const open = (hash) => openWindow(live.browser, live.server.url, { hash, live: socket, liveEvents: true, storage: { "wyvel.onboarded": "1" } });

  it("types echo hi into a site's terminal and shows the shell's answer", async () => {
    const { page, context, errors } = await open("#/site/shop/terminals");
    await page.getByRole("button", { name: "New terminal" }).last().click();
    const input = page.locator(".dk-terminal textarea");
    await input.waitFor({ state: "attached" });
    const [term] = await eventually(async () => { const t = await daemon("GET", "/v1/terminals"); return t.length ? t : null; });
    const output = async () => Buffer.from((await daemon("GET", `/v1/terminals/${term.id}/output`)).data ?? "", "base64").toString();
    await eventually(async () => (await output()).trim().length > 0);
    await input.focus();
    await page.keyboard.type("echo hi");
    await page.keyboard.press("Enter");
    await eventually(async () => (await output()).includes("\rhi\r\n")).catch(async (e) => assert.fail(`the shell never answered hi: ${JSON.stringify((await output()).slice(-300))}`));
    const renderer = await page.locator(".dk-terminal").getAttribute("data-renderer");
    if (renderer === "dom") await eventually(async () => (await page.locator(".xterm-rows").textContent()).includes("hi"));
    await shot(page, "live-terminal");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("makes a branch workspace and follows its job to ready", async () => {
    const { page, context, errors } = await open("#/site/shop/workspaces");
    await page.getByText("No branch workspaces yet.", { exact: false }).waitFor();
    await page.getByRole("button", { name: "New branch workspace" }).click();
    const dialog = page.getByRole("dialog", { name: "New branch workspace" });
    await dialog.getByRole("textbox", { name: "Branch" }).fill("fix/login");
    await dialog.getByText("fix-login-shop.test").waitFor();
    await dialog.getByRole("button", { name: "Make branch workspace" }).click();
    // The notice comes only for a job the page saw running, and a quick add can end between two
    // states; the job's log in the dialog always ends with the ready line.
    await dialog.locator(".dk-log").filter({ hasText: "Branch workspace ready at fix-login-shop.test" }).waitFor({ state: "attached", timeout: 120_000 })
      .catch(async (e) => assert.fail(`the add never got ready: ${await dialog.textContent()} ${JSON.stringify((await daemon("GET", "/v1/state")).workspaceJobs)}: ${e.message}`));
    await dialog.getByText("What happened").click();
    await shot(page, "live-workspace-ready");
    await dialog.getByRole("button", { name: "Done" }).click();
    await page.getByRole("button", { name: /fix-login-shop\.test/ }).waitFor();
    assert.equal((await daemon("GET", "/v1/sites/shop/workspaces")).workspaces.length, 1);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

// Against a real wyveld (WYVEL_LIVE_PADS, set by the UiLiveSiteWork ctest): a scratchpad of each
// language the daemon's drivers name, coloured by that language's grammar.
describe("scratchpads against a real daemon", { skip: socket && process.env.WYVEL_LIVE_PADS ? false : "WYVEL_LIVE_PADS is not set" }, () => {
  const live = withBrowser({ before, after });
  const daemon = (method, path, body) => import("../scripts/fixtures.mjs").then(({ call }) => call(socket, method, path, body));
  // The look of the first token with this text, and the colour a code token resolves to.
  const look = (page, word) => page.evaluate((w) => {
    const span = [...document.querySelectorAll(".cm-content span")].find((s) => s.textContent === w);
    return span ? { color: getComputedStyle(span).color, weight: getComputedStyle(span).fontWeight } : null;
  }, word);
  const tokenColour = (page, name) => page.evaluate((n) => {
    const probe = document.createElement("span");
    probe.style.color = `var(${n})`;
    document.body.append(probe);
    const c = getComputedStyle(probe).color;
    probe.remove();
    return c;
  }, name);
  const cases = [
    ["gosite", "go", "package main\n\nfunc main() {}\n", [["func", "--dk-code-link"]]],
    ["pysite", "python", "def total(n):\n    return n\n", [["def", "--dk-code-link"], ["return", "--dk-code-link"]]],
    ["rbsite", "ruby", "def total(n)\n  n\nend\n", [["def", "--dk-code-link"], ["end", "--dk-code-link"]]],
    ["tssite", "typeScript", "interface Order { total: number }\n", [["interface", "--dk-code-link"], ["number", "--dk-code-strong", "560"]]],
  ];
  for (const [site, language, code, tokens] of cases) {
    it(`a ${language} scratchpad is coloured as ${language}`, async () => {
      const driver = await daemon("GET", `/v1/sites/${site}/scratchpad-driver`);
      assert.equal(driver.language, language, `the daemon's driver for ${site}`);
      const pad = await daemon("POST", `/v1/sites/${site}/scratchpads`, {});
      await daemon("POST", `/v1/scratchpads/${pad.id}`, { code });
      const { page, context, errors } = await openWindow(live.browser, live.server.url, { hash: `#/site/${site}/scratchpads?id=${pad.id}`, live: socket, storage: { "wyvel.onboarded": "1" } });
      await page.locator(`.dk-code-editor[data-language="${language}"]`).waitFor();
      for (const [word, token, weight] of tokens) {
        const want = await tokenColour(page, token);
        const got = await eventually(() => look(page, word));
        assert.equal(got.color, want, `${word} in ${language}`);
        if (weight) assert.equal(got.weight, weight, `${word} in ${language} is heavier`);
      }
      await shot(page, `live-scratchpad-${language}`);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});
