// The settings and guided set-ups around calls and voice: Settings › You and the permissions
// checklist, dictation's set-up and settings, meeting notes' set-up and settings, a meeting's export
// and keep line, and the tray's PHP choice and shared sites.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { STATE, calls, emit, eventually, openWindow, shot, withBrowser } from "./support.mjs";
import { noSeriousViolations } from "./axe.mjs";

const env = withBrowser({ before, after });
const open = (hash, answers = {}, more = {}) => openWindow(env.browser, env.server.url, { hash, storage: { "wyvel.onboarded": "1" }, answers, ...more });
const state = (more) => ({ "GET /v1/state": { ...STATE, ...more } });
const api = async (page, method, path) => (await calls(page, "api")).filter((c) => c.args.method === method && c.args.path.split("?")[0] === path);
const bodies = async (page, path) => (await api(page, "POST", path)).map((c) => c.args.body);
const setState = async (page, more) => {
  await page.evaluate((s) => { window.__test.record.answers["GET /v1/state"] = s; }, { ...STATE, ...more });
  await emit(page, "wyvel-event", { type: "state" });
};
const section = (page, name) => page.locator("section", { has: page.getByRole("heading", { name, exact: true }) });
const devices = { microphones: [{ id: "a", name: "Desk mic" }, { id: "b", name: "Headset" }], cameras: [], defaultMicrophone: "Desk mic", defaultCamera: null };
const speech = (file) => ({ ...STATE.models, published: true, diskFree: 40e9, jobs: [{ job: "speech", chosen: { id: "whisper-small", quant: "q5" } }],
  models: [{ id: "whisper-small", name: "Whisper small", kind: "speech", files: [{ quant: "q5", size: 480e6, installed: false, ...file }] }] });

describe("Settings › You", () => {
  it("saves the name on leaving, lists devices with a gone one, adds an app once, and shows a refused save under the section", async () => {
    const settings = { ...STATE.pairSettings, name: "Hana", microphone: { id: "q", name: "USB mic" } };
    const { page, context, errors } = await open("#/settings", state({ pairSettings: settings }), { commands: { pair_devices: devices, pick_image: "iVBORw0KGgo=" } });
    const you = section(page, "You");
    const name = you.getByRole("textbox", { name: "Your name" });
    await eventually(async () => (await name.inputValue()) === "Hana");
    await name.fill("  Hana  ");
    await name.blur();
    await name.fill("");
    await name.press("Enter");
    await name.blur();
    await eventually(async () => (await bodies(page, "/v1/pair/settings")).length === 1);
    assert.deepEqual(await bodies(page, "/v1/pair/settings"), [{ name: null }]);
    assert.equal(await name.getAttribute("placeholder"), "Host");

    await you.getByRole("combobox", { name: "Microphone" }).getByText("USB mic (not connected)").waitFor();
    await you.getByText("No picture. People see your initials, HA", { exact: false }).or(you.getByRole("img", { name: /No picture/ })).first().waitFor();
    await you.getByRole("button", { name: "Choose a picture…" }).click();
    await eventually(async () => (await bodies(page, "/v1/pair/avatar")).length === 1);
    assert.deepEqual((await calls(page, "pick_image"))[0].args, { title: "Choose a picture for your avatar" });
    assert.deepEqual(await bodies(page, "/v1/pair/avatar"), [{ data: "iVBORw0KGgo=" }]);

    const field = you.getByRole("textbox", { name: "Program name of an app to protect" });
    await field.fill("KeePassXC.exe");
    await you.getByRole("button", { name: "Add app to protect" }).click();
    await field.fill(" Slack.exe ");
    await you.getByRole("button", { name: "Add app to protect" }).click();
    await eventually(async () => (await bodies(page, "/v1/pair/settings")).length === 2);
    assert.deepEqual((await bodies(page, "/v1/pair/settings"))[1], { protectedApps: [...STATE.pairSettings.protectedApps, "Slack.exe"] });
    await eventually(async () => (await field.inputValue()) === "");
    assert.equal(await you.getByRole("button", { name: "Allow typing into com.apple.Passwords" }).count(), 0);
    await you.getByRole("button", { name: "Allow typing into KeePassXC" }).waitFor();
    assert.equal(await you.getByRole("switch", { name: "Relay every call" }).isDisabled(), true);
    await shot(page, "settings-you");
    await noSeriousViolations(page, "settings-you");

    await page.evaluate(() => { window.__test.record.refusals["POST /v1/pair/settings"] = "Error: The daemon couldn't save the settings."; });
    await you.getByRole("switch", { name: "Start calls muted" }).click();
    await you.getByRole("alert").getByText("The daemon couldn't save the settings.", { exact: true }).waitFor();
    assert.equal(await you.getByRole("switch", { name: "Start calls muted" }).getAttribute("aria-checked"), "false");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("the permissions checklist", () => {
  it("says what is off, opens the settings for it and keeps reading; with everything allowed it reads once", async () => {
    const off = { microphone: "denied", camera: "granted", accessibility: null };
    const { page, context, errors } = await open("#/pair", {}, { commands: { pair_permissions: off } });
    const list = page.getByRole("region", { name: "What Rova needs on this computer" });
    await list.getByText("Something is turned off. You can still start, but turn it back on for the full call.").waitFor();
    await list.getByText("The others can't hear you. Turn the microphone back on in your desktop's sound settings.").waitFor();
    await list.getByText("Your desktop asks once, if at all.", { exact: false }).waitFor();
    await list.getByText("Your desktop needs nothing more to let a guest use your mouse and keyboard.").waitFor();
    await shot(page, "pair-permissions-off");
    await noSeriousViolations(page, "pair-permissions-off");
    await page.evaluate(() => { window.__test.record.commands.pair_permissions = { microphone: "granted", camera: "prompt", accessibility: null }; });
    await list.getByRole("button", { name: "Open Settings" }).click();
    assert.deepEqual((await calls(page, "open_privacy_pane"))[0].args, { pane: "microphone" });
    await list.getByText("Allow these once, here or when your desktop asks. You can start without them.").waitFor();
    await list.getByRole("switch", { name: "Allow Camera" }).click();
    assert.deepEqual((await calls(page, "pair_permissions")).at(-1).args, { request: "camera" });
    assert.deepEqual(errors, []);
    await context.close();

    const ok = await open("#/pair", {}, { commands: { pair_permissions: { microphone: "granted", accessibility: null } } });
    await ok.page.getByText("Everything is allowed. You can change these in your desktop's settings.").waitFor();
    await ok.page.waitForTimeout(2500);
    assert.equal((await calls(ok.page, "pair_permissions")).length, 1);
    assert.equal(await ok.page.getByText("Camera", { exact: true }).count(), 0);
    await ok.context.close();
  });
});

describe("setting up dictation", () => {
  it("walks from the model to a heard shortcut and a ready model, surviving a reload, and never downloads on its own", async () => {
    const { page, context, errors } = await open("#/dictation-setup", state({ models: speech({}) }), { commands: { voice_permissions: { microphone: "prompt" }, autostart_get: false } });
    await page.getByRole("heading", { name: "Speak, and the words land where your cursor is" }).waitFor();
    await page.getByText("Hold Ctrl+Super and speak, then let go.", { exact: false }).waitFor();
    await page.getByText("Whisper small, 480 MB, with 40 GB free. It downloads while you set up the rest.").waitFor();
    await shot(page, "dictation-setup-start");
    await noSeriousViolations(page, "dictation-setup-start");
    assert.equal((await api(page, "POST", "/v1/ai/models/whisper-small/q5/pull")).length, 0);
    await page.getByRole("button", { name: "Download model" }).click();
    await eventually(async () => (await api(page, "POST", "/v1/ai/models/whisper-small/q5/pull")).length === 1);
    await setState(page, { models: speech({ progress: 0.25 }) });
    await page.getByRole("button", { name: "Continue" }).click();

    await page.getByRole("heading", { name: "Allow the microphone" }).waitFor();
    await page.getByText("120 MB of 480 MB").waitFor();
    assert.equal(await page.getByRole("button", { name: "Continue" }).isDisabled(), true);
    await page.getByText("Allow the microphone to continue.").waitFor();
    await page.evaluate(() => { window.__test.record.commands.voice_permissions = { microphone: "granted" }; });
    await page.getByRole("switch", { name: "Allow Microphone" }).click();
    assert.deepEqual((await calls(page, "voice_permissions")).at(-1).args, { request: "microphone" });
    await page.getByRole("button", { name: "Continue" }).click();

    await page.getByRole("heading", { name: "Choose a shortcut" }).waitFor();
    await page.reload();
    await page.getByRole("heading", { name: "Choose a shortcut" }).waitFor();
    await setState(page, { models: speech({ progress: 0.25 }) });
    await page.getByRole("button", { name: "Test the shortcut" }).click();
    await page.getByRole("heading", { name: "Hold Ctrl+Super now" }).waitFor();
    await eventually(async () => (await bodies(page, "/v1/voice/test")).length === 1);
    assert.deepEqual((await bodies(page, "/v1/ai/settings"))[0], { dictation: true, shortcut: { key: "ctrlWin", mode: "doubleTap" } });
    assert.deepEqual(await bodies(page, "/v1/voice/test"), [{ on: true }]);
    await page.getByText("Starting dictation…").waitFor();
    assert.equal(await page.getByRole("button", { name: "Continue" }).isDisabled(), true);
    await emit(page, "wyvel-event", { type: "voice", kind: "heard", data: { what: "up" } });
    await page.locator(".dk-test-marks li.on", { hasText: "Held" }).waitFor();
    await emit(page, "wyvel-event", { type: "voice", kind: "heard", data: { what: "shortcut" } });
    await page.getByText("Heard it: Ctrl+Super held").waitFor();
    await shot(page, "dictation-setup-heard");
    await page.getByRole("button", { name: "Continue" }).click();
    await eventually(async () => (await bodies(page, "/v1/voice/test")).at(-1)?.on === false);

    await page.getByRole("textbox", { name: "Test field" }).waitFor();
    await page.getByText("The speech model is still downloading").waitFor();
    await shot(page, "dictation-setup-try");
    assert.equal(await page.locator(".dk-setup-actions").getByRole("button", { name: "Finish setup" }).isDisabled(), true);
    await setState(page, { models: speech({ installed: true }) });
    await page.getByRole("textbox", { name: "Test field" }).fill("Hello there");
    await page.getByText("Pasted into the test field.").waitFor();
    await page.locator(".dk-setup-actions").getByRole("button", { name: "Finish setup" }).click();
    await page.getByRole("heading", { name: "Dictation is ready" }).waitFor();
    await page.getByText("Dictation works while Quenlo is open, including from the tray.", { exact: false }).waitFor();
    await page.getByRole("button", { name: "Done" }).click();
    await eventually(() => page.evaluate(() => location.hash === "#/settings" && sessionStorage.getItem("wyvel.dictationSetup") === null));
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("Settings › Dictation", () => {
  it("tests the shortcut with a miss when its start fails, chooses a microphone and languages, and offers a try field", async () => {
    const on = { aiSettings: { ...STATE.aiSettings, dictation: true, languages: ["en", "de"] }, models: speech({ installed: true }) };
    const { page, context, errors } = await open("#/settings", { ...state(on) },
      { commands: { voice_devices: { default: "Built-in Audio", all: ["Built-in Audio Analog Stereo", "USB Headset"] } }, refusals: { "POST /v1/voice/test": "The voice program isn't running." } });
    const d = section(page, "Dictation");
    await d.getByRole("button", { name: "Test the shortcut" }).click();
    await d.getByText("Quenlo didn't hear Ctrl+Super. Press both keys together and hold them, then test again.").waitFor();
    await d.getByText("Quenlo chooses the speech model from these. English and German use Whisper small.").waitFor();
    await d.getByRole("button", { name: "Remove German" }).click();
    await eventually(async () => (await bodies(page, "/v1/ai/settings")).length === 1);
    assert.deepEqual((await bodies(page, "/v1/ai/settings"))[0], { languages: ["en"] });
    await d.getByRole("combobox", { name: "Microphone" }).click();
    assert.equal(await page.getByRole("option", { name: "Built-in Audio Analog Stereo" }).count(), 0);
    await page.getByRole("option", { name: "USB Headset" }).click();
    await eventually(async () => (await bodies(page, "/v1/ai/settings")).length === 2);
    assert.deepEqual((await bodies(page, "/v1/ai/settings"))[1], { microphone: "USB Headset" });
    assert.equal(await d.getByRole("textbox", { name: "Test field" }).getAttribute("placeholder"), "Hold Ctrl+Super and say something.");
    await shot(page, "settings-dictation");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("meeting notes", () => {
  it("set up: a sound test that hears nothing, the apps, then on", async () => {
    const { page, context, errors } = await open("#/meeting-notes-setup", {}, { commands: { voice_permissions: { microphone: "granted" }, autostart_get: true } });
    await page.getByRole("heading", { name: "Notes from your calls, written on this computer" }).waitFor();
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("heading", { name: "Check that Quenlo hears the call" }).waitFor();
    await page.locator(".dk-permission-row", { hasText: "Microphone" }).getByText("Allowed").waitFor();
    await page.getByRole("button", { name: "Play test sound" }).click();
    await page.getByText("Playing a short chime and listening for it.").waitFor();
    await eventually(async () => (await api(page, "POST", "/v1/meetings/test-audio")).length === 1);
    await emit(page, "wyvel-event", { type: "voice", kind: "systemAudio", data: { heard: false } });
    await page.locator(".dk-permission-row", { hasText: "The call's sound" }).getByText("Heard nothing", { exact: true }).waitFor();
    await page.getByText("Unmute this computer and turn the volume up.").waitFor();
    await shot(page, "meeting-setup-nothing");
    await noSeriousViolations(page, "meeting-setup-nothing");
    await page.getByRole("button", { name: "Continue with your side only" }).click();
    await page.getByRole("heading", { name: "Choose which calls Quenlo asks about" }).waitFor();
    assert.equal(await page.getByRole("switch", { name: "Watch FaceTime" }).count(), 0);
    await page.getByRole("switch", { name: "Watch Slack" }).click();
    await eventually(async () => (await bodies(page, "/v1/ai/settings")).length === 1);
    assert.deepEqual((await bodies(page, "/v1/ai/settings"))[0], { meetingApps: ["zoom", "meet", "teams"] });
    await page.getByRole("button", { name: "Turn on meeting notes" }).click();
    await page.getByRole("heading", { name: "Meeting notes are on" }).waitFor();
    assert.deepEqual((await bodies(page, "/v1/ai/settings"))[1], { meetings: true });
    await page.getByText("The next time Zoom, Google Meet, Microsoft Teams or Slack starts using your microphone", { exact: false }).waitFor();
    await page.getByText("Transcripts are kept 30 days and summaries 1 year.").waitFor();
    assert.equal(await page.getByRole("switch", { name: "Open Quenlo at login" }).getAttribute("aria-checked"), "true");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("in Settings: a stored keep time among the choices, the encryption warning, and deleting all with none asks about 0 meetings", async () => {
    const on = { aiSettings: { ...STATE.aiSettings, meetings: true, transcriptDays: 14, summaryDays: 90 } };
    const { page, context, errors } = await open("#/settings", { ...state(on), "GET /v1/meetings/encryption": { encrypted: false }, "GET /v1/meetings": [] });
    const s = section(page, "Meeting notes");
    const kept = s.getByRole("radiogroup", { name: "Keep transcripts for" }).getByRole("radio");
    await kept.first().waitFor();
    assert.deepEqual(await kept.allInnerTexts(), ["7 days", "14 days", "30 days", "90 days", "1 year", "Forever"]);
    await s.getByText("This computer's disk isn't encrypted", { exact: false }).waitFor();
    await s.getByRole("radiogroup", { name: "Keep summaries for" }).getByRole("radio", { name: "Forever" }).click();
    await eventually(async () => (await bodies(page, "/v1/ai/settings")).length === 1);
    assert.deepEqual((await bodies(page, "/v1/ai/settings"))[0], { summaryDays: 36_500 });
    await s.getByRole("button", { name: "Delete all meeting data…" }).click();
    await s.getByText("Deletes the transcripts, summaries and action items of 0 meetings from this computer. This can't be undone.").waitFor();
    await shot(page, "settings-meetings");
    await noSeriousViolations(page, "settings-meetings");
    await s.getByRole("button", { name: "Delete all meeting data", exact: true }).click();
    await s.getByText("Meeting data deleted").waitFor();
    assert.equal((await api(page, "DELETE", "/v1/meetings")).length, 1);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a meeting exports through the save chooser and says how long its transcript stays", async () => {
    const start = new Date(2026, 9, 1, 10).getTime();
    const m = { id: "m1", title: "Plan: Q1", app: "zoom", startedMs: start, endedMs: start + 600_000, farSide: true, notes: { state: "done", summary: "Fine." },
      segments: [{ startMs: 0, speaker: "you", text: "Hi" }] };
    const { page, context, errors } = await open("#/meetings?id=m1", { "GET /v1/meetings/m1": m }, { commands: { pick_save_path: "/home/u/plan" } });
    await page.getByText("Transcript deleted on October 31. Summary kept.").waitFor();
    await page.getByRole("button", { name: "Export as Markdown" }).click();
    await page.getByText("Exported as Markdown").waitFor();
    assert.deepEqual((await calls(page, "pick_save_path"))[0].args, { title: "Export as Markdown", name: "Plan  Q1.md", kind: "markdown" });
    assert.deepEqual(await bodies(page, "/v1/meetings/m1/export"), [{ path: "/home/u/plan.md" }]);
    await page.getByRole("button", { name: "Keep transcript" }).click();
    await eventually(async () => (await bodies(page, "/v1/meetings/m1/keep")).length === 1);
    assert.deepEqual(await bodies(page, "/v1/meetings/m1/keep"), [{ keep: true }]);
    await page.evaluate(() => { window.__test.record.commands.pick_save_path = null; });
    await page.getByRole("button", { name: "Export as Markdown" }).click();
    await page.waitForTimeout(300);
    assert.equal((await bodies(page, "/v1/meetings/m1/export")).length, 1);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("the tray popover", () => {
  it("chooses the default PHP among installed releases and shows a shared site's address", async () => {
    const runtimes = STATE.runtimes.map((r) => (r.name === "PHP" && ["8.6", "8.3", "8.4"].includes(r.version) ? { ...r, installed: true } : r));
    const site = STATE.sites[0];
    const sites = [{ ...site, state: "running", share: { state: "live", url: "https://odd-owl.trycloudflare.com", requests: 0 } }, ...STATE.sites.slice(1)];
    const { page, context, errors } = await open("#/tray", state({ runtimes, sites, phpDefault: "8.4" }), { label: "tray", width: 380, height: 720 });
    const php = page.getByRole("combobox", { name: "Default PHP version" });
    await php.waitFor();
    assert.deepEqual(await php.locator("option").allInnerTexts(), ["8.4", "8.3", "8.2"]);
    await php.selectOption("8.3");
    await eventually(async () => (await bodies(page, "/v1/php/default")).length === 1);
    assert.deepEqual(await bodies(page, "/v1/php/default"), [{ version: "8.3" }]);
    await page.getByText("odd-owl.trycloudflare.com").waitFor();
    await page.getByRole("button", { name: `Stop sharing ${site.domain}` }).click();
    await eventually(async () => (await api(page, "POST", `/v1/sites/${site.id}/unshare`)).length === 1);
    await shot(page, "tray-php-share");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("the call bar's menus and tips", () => {
  const guest = { id: 1, name: "Gil Marsh", link: "direct", muted: false, camera: false };
  const call = { role: "host", state: "live", call: 7, you: 0, name: "Hana Berg", invite: "https://calm-fox.trycloudflare.com/#0123456789abcdef0123456789abcdef", people: [guest], waiting: [], helper: true };
  const bar = (place, layout) => open("#/pair-bar", state({ pair: call }), { label: "pair-bar", width: 900, height: 700, commands: { pair_bar_place: { place, layout } } });

  it("lying at the top, the handle's menu opens 12 px under it with drawn layouts and places", async () => {
    const { page, context, errors } = await bar("top", "horizontal");
    const handle = page.getByRole("button", { name: "Move the call bar" });
    await handle.click();
    const menu = page.getByRole("menu", { name: "Call bar" });
    await menu.waitFor();
    const [h, m] = [await handle.boundingBox(), await menu.boundingBox()];
    assert.ok(Math.abs(m.y - (h.y + h.height) - 12) <= 1 && Math.abs(m.x - h.x) <= 1, JSON.stringify({ h, m }));
    assert.equal(await menu.locator(".dk-menu-art svg").count(), 2 + 8);
    assert.equal(await menu.getByRole("menuitemradio", { name: "Move to top" }).locator(".dk-bar-drawing.current").count(), 1);
    await shot(page, "pair-bar-menu");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("standing at the right, menus open on its left clear of the bar and buttons name themselves beside it", async () => {
    const { page, context, errors } = await bar("right", "vertical");
    const face = page.getByRole("button", { name: "Gil Marsh, camera off" });
    await face.hover();
    const tip = page.getByRole("tooltip");
    await tip.waitFor();
    const barBox = await page.locator(".dk-bar.standing").boundingBox();
    const tipBox = await tip.boundingBox();
    assert.ok(Math.abs(barBox.x - (tipBox.x + tipBox.width) - 10) <= 1, JSON.stringify({ barBox, tipBox }));
    assert.equal(await tip.innerText(), "Gil Marsh, camera off");
    await face.click();
    const menu = page.getByRole("menu", { name: "Gil Marsh" });
    await menu.waitFor();
    const m = await menu.boundingBox();
    assert.ok(Math.abs(barBox.x - (m.x + m.width) - 24) <= 1, JSON.stringify({ barBox, m }));
    await shot(page, "pair-bar-standing-menu");
    assert.deepEqual(errors, []);
    await context.close();
  });
});
