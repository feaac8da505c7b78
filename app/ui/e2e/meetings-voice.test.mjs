// Meetings and voice in the interface: the Meetings list and a meeting's page, the meeting-notes
// prompt window that answers and then shows notes running, and the dictation pill's phases.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { STATE, calls, emit, eventually, openWindow, shot, withBrowser } from "./support.mjs";
import { noSeriousViolations } from "./axe.mjs";

const env = withBrowser({ before, after });
const state = (more) => ({ "GET /v1/state": { ...STATE, ...more } });
const notesOn = { aiSettings: { ...STATE.aiSettings, meetings: true } };
const open = (hash, answers = {}, more = {}) => openWindow(env.browser, env.server.url, { hash, storage: { "wyvel.onboarded": "1" }, answers, ...more });
const apiCalls = async (page, method, path) => (await calls(page, "api")).filter((c) => c.args.method === method && c.args.path.split("?")[0] === path);
const today = new Date();
const at = (h, m) => new Date(today.getFullYear(), today.getMonth(), today.getDate(), h, m).getTime();

describe("the Meetings screen", () => {
  it("with notes on and none recorded says Quenlo asks, and with notes off offers to turn them on", async () => {
    const { page, context, errors } = await open("#/meetings", state(notesOn));
    await page.getByText("No meetings yet. Meeting notes are on, so Quenlo asks when a call starts.").waitFor();
    await page.getByText("A call in Zoom, Google Meet, Microsoft Teams or Slack uses your microphone for a few seconds.").waitFor();
    await page.getByText("You can also start notes yourself: choose Take notes in the tray.").waitFor();
    await shot(page, "meetings-empty");
    assert.deepEqual(errors, []);
    await context.close();

    const off = await open("#/meetings");
    await off.page.getByRole("button", { name: "Turn on meeting notes" }).click();
    await eventually(() => off.page.evaluate(() => location.hash === "#/meeting-notes-setup"));
    await off.context.close();
  });

  it("says on Linux how to encrypt the disk that holds transcripts, without Windows' words", async () => {
    const { page, context, errors } = await open("#/settings", { ...state(notesOn), "GET /v1/meetings/encryption": { encrypted: false } });
    const note = page.getByRole("note").filter({ hasText: "disk isn't encrypted" });
    await note.getByText("This computer's disk isn't encrypted, so anyone who gets the disk can read your transcripts. Encrypt your home folder or the whole disk to protect them.").waitFor();
    assert.equal(await page.getByText(/BitLocker|\bPC\b/).count(), 0);
    await note.scrollIntoViewIfNeeded();
    await shot(page, "meeting-notes-encryption");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("lists meetings by day with their state, searches after typing stops, and deletes with Undo", async () => {
    const list = [
      { id: "m1", title: "Zoom call", app: "zoom", startedMs: at(9, 5), endedMs: at(9, 5) + 20_000, farSide: false, summaryState: "done" },
      { id: "m2", title: "Rova call", app: "pair", startedMs: at(8, 0), endedMs: at(8, 31), farSide: true, summaryState: "failed" },
    ];
    const detail = { ...list[0], notes: { state: "done", summary: "We agreed on the release.", model: "qwen", actions: [{ text: "Ship it", owner: "Ana", atMs: 65_000 }], attempts: 1 },
      segments: [{ startMs: 0, speaker: "you", text: "Hello" }, { startMs: 60_000, speaker: "them", text: "Let's ship" }, { startMs: 90_000, speaker: "you", text: "Done" }] };
    const { page, context, errors } = await open("#/meetings", { ...state(notesOn), "GET /v1/meetings": list, "GET /v1/meetings/m1": detail });
    await page.getByRole("region", { name: "Today" }).waitFor();
    const zoom = page.locator(".dk-meeting-row", { hasText: "Zoom call" });
    assert.match(await zoom.innerText(), /Your side only[\s\S]*1 min[\s\S]*09:05/);
    await page.locator(".dk-meeting-row", { hasText: "Summary failed" }).waitFor();
    await page.getByText("Transcripts are deleted after 30 days and summaries after a year.").waitFor();
    await shot(page, "meetings-list");
    await noSeriousViolations(page, "meetings-list");

    const before = (await apiCalls(page, "GET", "/v1/meetings")).length;
    await page.getByRole("searchbox", { name: "Search meetings" }).pressSequentially("budget", { delay: 30 });
    await eventually(async () => (await apiCalls(page, "GET", "/v1/meetings")).length === before + 1);
    await page.waitForTimeout(400);
    const searched = await apiCalls(page, "GET", "/v1/meetings");
    assert.equal(searched.length, before + 1);
    assert.match(searched.at(-1).args.path, /q=budget/);
    await page.getByRole("searchbox", { name: "Search meetings" }).fill("");

    await zoom.click();
    await page.getByText("We agreed on the release.").waitFor();
    await page.getByRole("button", { name: "Jump to 01:05 in the transcript" }).click();
    await page.locator(".dk-meeting-lines li.marked", { hasText: "Let's ship" }).waitFor();
    await noSeriousViolations(page, "meeting-page");
    await page.getByRole("button", { name: "Add to tasks" }).click();
    await page.locator(".dk-toast", { hasText: "Added to General" }).waitFor();
    const added = (await calls(page, "api")).filter((c) => c.args.method === "POST" && /\/tasks$/.test(c.args.path));
    assert.deepEqual(added.map((c) => [c.args.body.title, c.args.body.notes]), [["Ship it", "From Zoom call at 01:05, Ana"]]);
    await shot(page, "meeting-page");

    await page.getByRole("button", { name: "Rename" }).click();
    await page.getByRole("textbox", { name: "Meeting title" }).press("Escape");
    await page.getByRole("button", { name: "Rename" }).click();
    await page.getByRole("textbox", { name: "Meeting title" }).fill("  Budget sync ");
    await page.getByRole("textbox", { name: "Meeting title" }).press("Enter");
    await page.getByRole("heading", { name: "Budget sync" }).waitFor();
    await page.locator(".dk-toast", { hasText: "Renamed" }).waitFor();
    assert.deepEqual((await apiCalls(page, "POST", "/v1/meetings/m1/title")).map((c) => c.args.body), [{ title: "Budget sync" }]);
    await page.getByRole("button", { name: "Delete meeting" }).click();
    await page.locator(".dk-meeting-row", { hasText: "Rova call" }).waitFor();
    assert.equal(await page.locator(".dk-meeting-row", { hasText: "Zoom call" }).count(), 0);
    await page.locator(".dk-toast", { hasText: "Meeting deleted" }).getByRole("button", { name: "Undo" }).click();
    await page.locator(".dk-meeting-row", { hasText: "Zoom call" }).waitFor();
    await page.waitForTimeout(300);
    assert.equal((await apiCalls(page, "DELETE", "/v1/meetings/m1")).length, 0);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("the meeting-notes window", () => {
  it("asks about a call, posts takeNotes, then shows the banner and hides when notes end", async () => {
    const asking = { on: true, call: { question: "Take notes on this Zoom call?", asking: true } };
    const { page, context, errors } = await open("#/meeting-notes", state({ meetings: asking }), { label: "meeting-notes", width: 420, height: 220 });
    await page.getByRole("heading", { name: "Take notes on this Zoom call?" }).waitFor();
    await eventually(async () => (await calls(page, "meeting_window")).some((c) => c.args.show && c.args.width === 340 + 24));
    // Started during the ask, the window stays shown: a hide after the show leaves the prompt on
    // screen but not clickable.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r)))));
    assert.equal((await calls(page, "meeting_window")).at(-1).args.show, true);
    await shot(page, "meeting-notes-prompt");
    await noSeriousViolations(page, "meeting-notes-prompt");
    await page.evaluate((s) => { window.__test.record.answers["GET /v1/state"] = s; }, { ...STATE, meetings: { on: true, recording: { id: "r1", title: "Zoom call", sinceMs: Date.now() - 65_000, finishing: false } } });
    await page.getByRole("button", { name: "Take notes" }).click();
    assert.deepEqual((await apiCalls(page, "POST", "/v1/meetings/notes")).map((c) => c.args.body), [{ action: "takeNotes" }]);
    await emit(page, "wyvel-event", { type: "state" });
    await page.getByRole("button", { name: "Stop notes" }).waitFor();
    await page.getByText("Taking notes", { exact: true }).waitFor();
    await page.getByRole("heading", { name: "Take notes on this Zoom call?" }).waitFor({ state: "detached" });
    await shot(page, "meeting-notes-banner");
    await page.evaluate((s) => { window.__test.record.answers["GET /v1/state"] = s; }, { ...STATE, meetings: { on: true } });
    await emit(page, "wyvel-event", { type: "state" });
    await page.locator(".dk-notes-card").waitFor({ state: "detached" });
    await eventually(async () => (await calls(page, "meeting_window")).at(-1).args.show === false);
    assert.equal(await page.locator(".dk-toast").count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("the dictation pill", () => {
  it("follows listening with its levels, transcribing, and says where the words went", async () => {
    const voice = (phase) => ({ ...STATE.voice, phase, sinceMs: Date.now() - 3000 });
    const { page, context, errors } = await open("#/voice-hud", state({ voice: voice("off") }), { label: "voice-hud", width: 520, height: 120, motion: "no-preference" });
    await eventually(async () => (await calls(page, "voice_hud")).length > 0);
    assert.equal(await page.locator(".dk-hud").count(), 0);
    const setPhase = async (phase) => {
      await page.evaluate((s) => { window.__test.record.answers["GET /v1/state"] = s; }, { ...STATE, voice: voice(phase) });
      await emit(page, "wyvel-event", { type: "state" });
    };
    await setPhase("listening");
    await page.getByText("Listening").waitFor();
    for (const level of [0.5, "loud", 1]) await emit(page, "wyvel-event", { type: "voice", kind: "level", data: { level } });
    assert.equal(await page.locator(".dk-hud-meter").getAttribute("data-levels"), "0,0,0,0,0.5,0,1");
    assert.equal((await calls(page, "voice_hud")).at(-1).args.show, true);
    await shot(page, "voice-listening");
    await noSeriousViolations(page, "voice-listening");
    await setPhase("transcribing");
    await page.getByText("Transcribing").waitFor();
    await setPhase("off");
    await emit(page, "wyvel-event", { type: "voice", kind: "done", data: { outcome: { kind: "copied", reason: "the focused field is a password field" } } });
    await page.getByText("Copied. Press Ctrl+V to paste: the focused field is a password field.").waitFor();
    await page.getByRole("button", { name: "Why?" }).click();
    await page.getByText("Quenlo never types into password fields", { exact: false }).waitFor();
    await shot(page, "voice-copied");
    await emit(page, "wyvel-event", { type: "voice", kind: "stopped", data: { reason: "cancelled" } });
    await page.getByText("Quenlo never types into password fields", { exact: false }).waitFor();
    await emit(page, "wyvel-event", { type: "voice", kind: "done", data: { outcome: { kind: "pasted" }, app: "Editor" } });
    await page.getByText("Pasted into Editor").waitFor();
    await page.locator(".dk-hud").waitFor({ state: "detached", timeout: 4000 });
    await eventually(async () => (await calls(page, "voice_hud")).at(-1).args.show === false);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("Settings › Dictation", () => {
  it("records an own shortcut from the keys, refuses one that types, and saves only on Use", async () => {
    const on = { aiSettings: { ...STATE.aiSettings, dictation: true, shortcut: { key: "ctrlWin", mode: "hold" } } };
    const { page, context, errors } = await open("#/settings", state(on));
    const section = page.locator("section", { has: page.getByRole("heading", { name: "Dictation", exact: true }) });
    await section.getByText("Hold Ctrl+Super", { exact: false }).first().waitFor();
    await section.getByRole("button", { name: "Record shortcut" }).click();
    await section.getByText("Press your shortcut now").waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.recordingShortcut), "1");
    await page.keyboard.down("Shift");
    await page.keyboard.press("KeyD");
    await page.keyboard.up("Shift");
    await section.getByRole("alert").getByText("Alone or with Shift, D types. Add Ctrl, Alt or Super.").waitFor();
    assert.equal(await section.getByRole("button", { name: "Use this shortcut" }).count(), 0);
    await section.getByRole("button", { name: "Record again" }).click();
    await page.keyboard.down("AltRight");
    await page.keyboard.up("AltRight");
    await section.getByRole("img", { name: "Recorded Right Alt" }).waitFor();
    await section.getByText("Apps show their menu keys when you tap Right Alt.").waitFor();
    await shot(page, "dictation-recorded");
    assert.equal((await apiCalls(page, "POST", "/v1/ai/settings")).length, 0);
    await section.getByRole("button", { name: "Use this shortcut" }).click();
    await eventually(async () => (await apiCalls(page, "POST", "/v1/ai/settings")).length === 1);
    assert.deepEqual((await apiCalls(page, "POST", "/v1/ai/settings"))[0].args.body, { shortcut: { key: "custom", mode: "hold", custom: { modifiers: [], key: "AltRight" } } });
    assert.equal(await page.evaluate(() => document.documentElement.dataset.recordingShortcut), undefined);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

// A real daemon asking about a call its voice helper saw: the window started during the ask keeps
// its prompt shown and takes the click. The UiLiveMeetings ctest sets WYVEL_LIVE_MEETINGS.
const socket = process.env.WYVEL_LIVE_SOCKET;
describe("the meeting-notes window against a real daemon", { skip: socket && process.env.WYVEL_LIVE_MEETINGS ? false : "WYVEL_LIVE_MEETINGS is not set" }, () => {
  it("started during an ask, stays shown and takes Take notes", async () => {
    const { call: ask } = await import("../scripts/fixtures.mjs");
    const asking = await eventually(async () => (await ask(socket, "GET", "/v1/state")).meetings?.call?.asking && true, 30_000);
    assert.ok(asking);
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/meeting-notes", label: "meeting-notes", width: 420, height: 220, live: socket, liveEvents: true });
    await page.getByRole("heading", { name: "Take notes on this zoom?" }).waitFor();
    await eventually(async () => (await calls(page, "meeting_window")).some((c) => c.args.show));
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r)))));
    assert.equal((await calls(page, "meeting_window")).at(-1).args.show, true);
    await shot(page, "live-meeting-notes-prompt");
    await page.getByRole("button", { name: "Take notes" }).click();
    await eventually(async () => !(await ask(socket, "GET", "/v1/state")).meetings?.call?.asking);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
