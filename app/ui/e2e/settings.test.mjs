// The Settings page: a link lands on its section, the list follows, and the page's own sections
// save what they change.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { STATE, calls, eventually, openWindow, shot, withBrowser } from "./support.mjs";
import { noSeriousViolations } from "./axe.mjs";

const env = withBrowser({ before, after });
const posts = async (page, path) => (await calls(page, "api")).filter((c) => c.args.method === "POST" && c.args.path === path);

describe("the Settings page", () => {
  it("a link lands on its section, and the list marks what is read", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/settings?section=sharing", storage: { "wyvel.onboarded": "1" } });
    const list = page.getByRole("navigation", { name: "Settings sections" });
    await eventually(async () => (await list.getByRole("button", { name: "Sharing" }).getAttribute("aria-current")) === "true");
    const pane = page.locator(".dk-settings-pane");
    const near = async (id) => pane.evaluate((p, id) => Math.abs(p.querySelector(`[data-settings="${id}"]`).getBoundingClientRect().top - p.getBoundingClientRect().top), id);
    await eventually(async () => (await near("sharing")) < 4);
    await shot(page, "settings-sharing-link");
    // Scrolled to its end, the list marks About.
    await pane.hover();
    await page.mouse.wheel(0, 50_000);
    await eventually(async () => (await list.getByRole("button", { name: "About" }).getAttribute("aria-current")) === "true");
    await list.getByRole("button", { name: "Folders" }).click();
    await eventually(async () => (await list.getByRole("button", { name: "Folders" }).getAttribute("aria-current")) === "true");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("saves the appearance from the arrow keys, counts a parked folder's sites, and offers the MCP snippets", async () => {
    const state = { ...STATE, setupNeeded: false, setup: { ...STATE.setup, dnsRule: true, caTrusted: true }, parkedPaths: ["/home/ada/Sites"], sites: STATE.sites.map((s, i) => ({ ...s, path: i === 0 ? "/home/ada/Sites/shop" : "/home/ada/Sites2/blog" })), wyvelCommand: "/opt/quenlo/bin/wyvel" };
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/settings", storage: { "wyvel.onboarded": "1" },
      answers: { "GET /v1/state": state, "GET /v1/assistants": [] }, commands: { terminal_status: { enabled: true, rc: "~/.profile", phpIsWyvel: true, laravelIsComposer: false } } });
    const looks = page.getByRole("radiogroup", { name: "Appearance" });
    await looks.getByRole("radio", { name: "Match system" }).focus();
    await page.keyboard.press("ArrowRight");
    await eventually(async () => (await posts(page, "/v1/preferences")).length === 1);
    assert.equal((await posts(page, "/v1/preferences"))[0].args.body.appearance, "light");
    assert.equal((await posts(page, "/v1/preferences"))[0].args.body.keepRunningOnQuit, true);
    const folders = page.locator("[data-settings=folders]");
    await folders.getByText("/home/ada/Sites", { exact: true }).waitFor();
    await folders.getByText("1 site", { exact: true }).waitFor();
    const mcp = page.locator("[data-settings=ai]");
    await mcp.getByText("No coding assistants found. Copy a command below.").waitFor();
    await mcp.getByText("claude mcp add --scope user wyvel -- wyvel mcp").waitFor();
    await mcp.getByRole("button", { name: "use the full path" }).click();
    await mcp.getByText('claude mcp add --scope user wyvel -- "/opt/quenlo/bin/wyvel" mcp').waitFor();
    assert.match(await mcp.locator("pre").nth(1).textContent(), /"command": "\/opt\/quenlo\/bin\/wyvel"/);
    const remove = page.locator("[data-settings=remove]");
    await remove.getByRole("button", { name: "Remove system changes…" }).click();
    await remove.getByRole("button", { name: "Remove system changes", exact: true }).click();
    await eventually(async () => (await calls(page, "run_uninstall")).length === 1);
    assert.deepEqual((await calls(page, "run_uninstall"))[0].args, { steps: "dns-rule,ca" });
    await shot(page, "settings-general");
    await noSeriousViolations(page, "settings");
    assert.deepEqual(errors, []);
    await context.close();
  });
});
