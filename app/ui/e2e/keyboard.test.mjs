// Every modal dialog with the keyboard alone: focus moves in, Tab and Shift+Tab stay in, Escape
// closes it and focus goes back to the control that opened it. Then tab lists and the arrow keys.
// The dialogs whose content comes from the daemon run again against a real one when
// WYVEL_LIVE_SOCKET names its socket (a UiLive ctest starts it with a parked shop).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { call } from "../scripts/fixtures.mjs";
import { STATE, emit, eventually, fixture, openWindow, withBrowser } from "./support.mjs";

const env = withBrowser({ before, after });
const socket = process.env.WYVEL_LIVE_SOCKET;

// Focus and Enter: how a keyboard user presses what Tab reached.
const press = async (locator) => {
  await locator.focus();
  await locator.page().keyboard.press("Enter");
};
const button = (page, name) => page.getByRole("button", { name, exact: true });

const backups = {
  settings: { enabled: true, time: "03:00", keepDays: 14, skip: [] }, folder: "/home/u/.local/share/quenlo/backups", displayFolder: "~/.local/share/quenlo/backups",
  lastRunAtMs: Date.now() - 3_600_000, nextRunAtMs: Date.now() + 86_400_000, jobs: [],
  services: [{ id: "mariadb", label: "MariaDB", engine: "mariadb", running: true,
    databases: [{ name: "shop", exists: true, totalSize: 1024, skipped: false,
      backups: [{ id: "mariadb/shop/shop scheduled.sql.gz", service: "mariadb", database: "shop", engine: "mariadb", createdAtMs: Date.now() - 3_600_000, size: 1024, reason: "scheduled" }] }] }],
};
const removable = { ...STATE.services.find((s) => s.id === "mysql"), id: "mysql-8-0", version: "8.0.46", title: "MySQL 8.0", port: 3307, removable: true, displayDataPath: "~/.local/share/Quenlo/services/mysql-8-0/data" };
const calls = { site: "shop", calls: [{ id: "c-1", name: "Orders", sort: 0, request: { method: "GET", url: "{{site.url}}/api/orders", headers: [] }, createdMs: 1, updatedMs: 1 }],
  folders: [], environments: [], siteUrl: "https://shop.test", projectChanged: [], otherHosts: false, tokens: [], cookies: 0, captured: [] };
const hook = { id: "w1", name: "stripe-hooks", address: "random", provider: "stripe", destinations: [{ site: "shop", path: "/webhooks/stripe" }], rejectInvalid: true, hold: false,
  state: "live", url: "https://lucky-fox.trycloudflare.com", hasSecret: true, secretHint: "9f3a", held: 0, toleranceSecs: 300 };
const chatState = { ...STATE, models: { ...STATE.models, published: true, jobs: [{ job: "language", model: "qwen", quant: "q4" }], models: [{ id: "qwen", name: "Qwen 3 4B", files: [{ quant: "q4", size: 2_500_000_000, installed: true }] }] } };
const chat = (messages) => ({ title: "Why is shop.test slow?", site: "shop", messages, running: false, pending: null, tainted: false });
const chatAnswers = (messages) => ({ "GET /v1/state": chatState, "GET /v1/ai/chats": [{ id: "c1", title: "Why is shop.test slow?", site: "shop", updatedMs: Date.now(), tainted: false }], "GET /v1/ai/chats/c1": chat(messages) });
const refusedPr = [{ role: "user", content: "Why is shop.test slow?" },
  { role: "assistant", content: "", tool_calls: [{ id: "r1", function: { name: "pull_request", arguments: "{\"site\":\"shop\"}" } }] },
  { role: "tool", tool_call_id: "r1", content: "Reading pull requests is off.", wyvel: { status: "refused", needs: "chatPullRequests" } }];
// The page shows Environments and More once the site has a call.
const withCall = async (live) => {
  if (!(await call(live, "GET", "/v1/sites/shop/calls")).calls.length)
    await call(live, "POST", "/v1/sites/shop/calls", { name: "Orders", request: { method: "GET", url: "{{site.url}}/api/orders", headers: [] } });
};
const openChat = (page) => press(page.getByRole("navigation", { name: "Chats" }).getByRole("button", { name: /Why is shop.test slow\?/ }));

// name: the dialog's accessible name; open: reaches the control that opens it and returns it;
// opener: false for a dialog that opens by itself; live: also run against a real daemon, after
// prepare gave it what the dialog needs.
const DIALOGS = [
  { name: /^Restore shop from/, hash: "#/backups", answers: { "GET /v1/backups": backups },
    open: async (page) => { await press(page.getByRole("button", { name: /^shop/ })); return page.getByRole("button", { name: /^Restore the backup from/ }); } },
  { name: "Remove MySQL 8.0.46?", hash: "#/services?id=mysql-8-0", answers: { "GET /v1/state": { ...STATE, services: [...STATE.services, removable] } },
    open: (page) => page.locator(".dk-service-pane").getByRole("button", { name: "Remove MySQL 8.0" }) },
  { name: "Add a service", hash: "#/services", answers: { "GET /v1/services": fixture("service-catalog") }, live: true, open: (page) => button(page, "Add service") },
  { name: "Create database", hash: "#/site/shop/overview",
    answers: { "GET /v1/sites/shop/overview": { ...fixture("site-overview"), uses: [{ name: "MariaDB 10.11 for MySQL", detail: "shop on 3306", lamp: "off", serviceId: "mysql", action: "start" }] } },
    open: (page) => page.locator("section", { has: page.getByRole("heading", { name: /^Uses/ }) }).getByRole("button", { name: "Create database" }) },
  { name: "Delete 2 archived tasks in shop.test?", hash: "#/tasks",
    answers: { "GET /v1/tasks": [{ site: "@general", agents: false, tasks: [], archivedCount: 0 }, { site: "shop", agents: true, tasks: [], archivedCount: 2 }], "GET /v1/tasks/settings": { reviewAgentWork: true, archiveDoneDays: 30 } },
    // The settings panel closes as the question opens, so focus goes back to its button.
    open: async (page) => { const settings = page.getByRole("button", { name: "Task settings" }); await press(settings); await button(page, "Delete archived tasks in shop.test").waitFor(); return [button(page, "Delete archived tasks in shop.test"), settings]; } },
  { name: "Import calls", hash: "#/site/shop/calls", answers: { "GET /v1/sites/shop/calls": { ...calls, calls: [] } }, live: true, open: (page) => button(page, "Paste curl") },
  { name: "Environments", hash: "#/site/shop/calls", answers: { "GET /v1/sites/shop/calls": calls }, live: true, prepare: withCall, open: (page) => button(page, "Environments") },
  { name: "History", hash: "#/site/shop/calls", answers: { "GET /v1/sites/shop/calls": calls, "GET /v1/sites/shop/calls/history": [] }, live: true, prepare: withCall,
    // Opened from the More menu: focus goes back to More.
    open: async (page) => {
      const more = button(page, "More");
      await press(more);
      await page.getByRole("menuitem", { name: "History" }).waitFor();
      await page.keyboard.press("ArrowDown");
      return [page.getByRole("menuitem", { name: "History" }), more];
    } },
  { name: "Let chat read pull requests from GitHub?", hash: "#/chat", answers: chatAnswers(refusedPr),
    open: async (page) => { await openChat(page); return button(page, "Turn on"); } },
  { name: "Stop shop.test?", hash: "#/chat", answers: chatAnswers([{ role: "user", content: "Why is shop.test slow?" }]), opener: false,
    open: async (page) => {
      await openChat(page);
      await page.getByText("Why is shop.test slow?", { exact: true }).last().waitFor();
      await emit(page, "wyvel-event", { type: "chat", chat: "c1", kind: "message", data: { message: { role: "assistant", content: "", tool_calls: [{ id: "k2", function: { name: "stop_site", arguments: { site: "shop" } } }] }, seq: 2 } });
      await emit(page, "wyvel-event", { type: "chat", chat: "c1", kind: "confirm", data: { callId: "k2", tool: "stop_site", args: { site: "shop" } } });
    } },
  { name: "Clear the monitor's history?", hash: "#/settings", live: true,
    answers: { "GET /v1/monitor/settings": { keepDays: 10, maxMb: 1024 }, "GET /v1/monitor/usage": { saved: true, dropped: 0, maxBytes: 1 << 30, usage: { bytes: 300_000, oldestMs: Date.now() - 7_200_000 } } },
    open: (page) => page.locator("#monitor").getByRole("button", { name: "Clear history…" }) },
  { name: "Join this Rova call?", hash: "#/pair",
    open: async (page) => {
      const field = page.getByRole("textbox", { name: "Invite link" });
      await field.focus();
      await page.keyboard.type("https://calm-fox.trycloudflare.com/#0123456789abcdef0123456789abcdef");
      // Join is off again once the field empties, so focus goes back to the field.
      return [button(page, "Join"), field];
    } },
  { name: "Send test event", hash: "#/webhooks", answers: { "GET /v1/state": { ...STATE, webhooks: [hook] }, "GET /v1/webhooks/w1/deliveries": [] },
    open: (page) => page.getByRole("button", { name: "Send test event" }).first() },
  { name: "New branch workspace", hash: "#/site/shop/workspaces",
    answers: { "GET /v1/sites/shop/workspaces": { site: "shop", repo: true, base: "main", modes: ["shared", "copy", "empty"], trusted: true, hooks: false, workspaces: [] } },
    open: (page) => button(page, "New branch workspace") },
  { name: "Go to", hash: "#/sites", live: true,
    open: async (page) => { const add = button(page, "Add site"); await add.focus(); return [null, add]; }, key: "Control+k" },
];

// Walks the dialog with Tab and Shift+Tab, one stop more than it holds, and checks each stop.
async function tabsStayIn(page, dialog, name) {
  const inside = () => dialog.evaluate((d) => d.contains(document.activeElement) && document.activeElement !== d);
  const stops = await dialog.evaluate((d) => d.querySelectorAll("button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex='0']").length);
  for (const key of ["Tab", "Shift+Tab"])
    for (let i = 0; i <= stops; i++) {
      await page.keyboard.press(key);
      assert.equal(await inside(), true, `${key} ${i + 1} left ${name}`);
    }
}

async function walk(page, { name, open, opener = true, key }) {
  const got = await open(page);
  const [start, back] = Array.isArray(got) ? got : [got, got];
  if (start) await press(start);
  else if (key) await page.keyboard.press(key);
  const dialog = page.getByRole("dialog", { name });
  await dialog.waitFor();
  await eventually(() => dialog.evaluate((d) => d.contains(document.activeElement)));
  await tabsStayIn(page, dialog, String(name));
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  if (opener) await eventually(() => back.evaluate((b) => b === document.activeElement));
}

describe("every dialog with the keyboard alone", () => {
  for (const d of DIALOGS)
    it(`${d.name}: focus moves in, Tab stays in, Escape closes, focus returns`, async () => {
      const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: d.hash, answers: d.answers ?? {}, storage: { "wyvel.onboarded": "1" } });
      await walk(page, d);
      assert.deepEqual(errors, []);
      await context.close();
    });
});

describe("every dialog with the keyboard alone, against a real daemon", { skip: socket ? false : "WYVEL_LIVE_SOCKET is not set" }, () => {
  for (const d of DIALOGS.filter((x) => x.live))
    it(`${d.name} on the daemon's answers`, async () => {
      await d.prepare?.(socket);
      const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: d.hash, live: socket, storage: { "wyvel.onboarded": "1" } });
      await walk(page, d);
      assert.deepEqual(errors, []);
      await context.close();
    });
});

// name: the tab list; next and back: its arrow keys.
const TAB_LISTS = [
  { name: "Request parts", hash: "#/site/shop/calls?id=c-1", answers: { "GET /v1/sites/shop/calls": calls }, next: "ArrowRight", back: "ArrowLeft" },
  { name: "Monitor", hash: "#/monitor", next: "ArrowRight", back: "ArrowLeft" },
  { name: "Input", hash: "#/tools?tool=hash", next: "ArrowRight", back: "ArrowLeft" },
];

describe("tab lists and the arrow keys", () => {
  for (const t of TAB_LISTS)
    it(`${t.name}: the arrows choose the next tab, Home and End the ends, and Tab leaves the list`, async () => {
      const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: t.hash, answers: t.answers ?? {}, storage: { "wyvel.onboarded": "1", "wyvel.tool": "hash" } });
      const list = page.getByRole("tablist", { name: t.name });
      const tabs = list.getByRole("tab");
      await tabs.first().waitFor();
      const names = await tabs.evaluateAll((xs) => xs.filter((x) => !x.disabled).map((x) => x.textContent));
      const chosen = () => list.evaluate((l) => {
        const on = l.querySelector("[role=tab][aria-selected=true]");
        return on === document.activeElement ? on.textContent : `not focused: ${on?.textContent}`;
      });
      await list.getByRole("tab", { selected: true }).focus();
      await page.keyboard.press("Home");
      await eventually(async () => (await chosen()) === names[0]);
      await page.keyboard.press(t.next);
      await eventually(async () => (await chosen()) === names[1]);
      await page.keyboard.press("End");
      await eventually(async () => (await chosen()) === names.at(-1));
      await page.keyboard.press(t.back);
      await eventually(async () => (await chosen()) === names.at(-2));
      // One Tab stop for the whole list.
      await page.keyboard.press("Tab");
      assert.equal(await list.evaluate((l) => l.contains(document.activeElement)), false);
      assert.deepEqual(errors, []);
      await context.close();
    });

  it("a site's terminals: Down goes on from the last terminal into the Processes group, and Up comes back", async () => {
    const t1 = { id: "t1", site: "shop", title: "zsh", cwd: "/srv/shop", running: true, startedMs: Date.now(), cols: 120, rows: 32 };
    const state = { ...STATE, sites: STATE.sites.map((s) => (s.id === "shop" ? { ...s, processes: [{ id: "vite", name: "vite", command: "npm run dev", state: "running", logSource: "process:shop:vite" }] } : s)) };
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/site/shop/terminals?id=t1", storage: { "wyvel.onboarded": "1" },
      answers: { "GET /v1/state": state, "GET /v1/terminals": [t1], "GET /v1/logs": [] } });
    const zsh = page.getByRole("tablist", { name: "Terminals" }).getByRole("tab", { name: /zsh/ });
    const vite = page.getByRole("tablist", { name: "Processes" }).getByRole("tab", { name: /vite/ });
    await vite.waitFor();
    await zsh.focus();
    await page.keyboard.press("ArrowDown");
    await eventually(async () => (await vite.evaluate((b) => b === document.activeElement)) && (await vite.getAttribute("aria-selected")) === "true");
    await page.keyboard.press("ArrowUp");
    // A chosen terminal takes the focus itself, so only its choice is checked.
    await eventually(async () => (await zsh.getAttribute("aria-selected")) === "true");
    assert.deepEqual(errors, []);
    await context.close();
  });
});
