// Rova calls in the interface: the Rova screen with no call, joining from a field or a deep link,
// the host's view, and the call bar window for host and guest, from its place to its pill.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { STATE, calls, emit, eventually, openWindow, shot, withBrowser } from "./support.mjs";
import { call } from "../scripts/fixtures.mjs";
import { noSeriousViolations } from "./axe.mjs";

const env = withBrowser({ before, after });
const INVITE = "https://calm-fox.trycloudflare.com/#0123456789abcdef0123456789abcdef";
const NOT_INVITE_LINK = "Quenlo didn't open this link: it isn't a pairing invite. Quenlo only joins invite links, and always asks you first.";
const guest = (id, name, more = {}) => ({ id, name, link: "direct", muted: false, camera: false, speaking: false, away: false, asksControl: false, ...more });
const hostCall = (more = {}) => ({ role: "host", state: "live", call: 7, you: 0, name: "Hana Berg", invite: INVITE, people: [guest(1, "Gil Marsh")], waiting: [], helper: true, ...more });
const guestCall = (more = {}) => ({ role: "guest", state: "in", call: 9, you: 1, name: "Gil Marsh", people: [guest(0, "Hana Berg")], waiting: [], helper: true, ...more });
const withPair = (pair, extra = {}) => ({ "GET /v1/state": { ...STATE, pair, ...extra } });
const posts = async (page, path) => (await calls(page, "api")).filter((c) => c.args.method === "POST" && c.args.path === path).map((c) => c.args.body);
const open = (hash, answers = {}, more = {}) => openWindow(env.browser, env.server.url, { hash, storage: { "wyvel.onboarded": "1", ...(more.storage ?? {}) }, answers, ...more });

describe("the Rova screen", () => {
  it("with no call starts one, and joins only a real invite, saving no settings when none changed", async () => {
    const { page, context, errors } = await open("#/pair", { "GET /v1/state": { ...STATE, pairSettings: { ...STATE.pairSettings, name: "Gil" } } });
    await page.getByRole("heading", { name: "Work on your code together" }).waitFor();
    await shot(page, "pair-ready");
    await noSeriousViolations(page, "pair-ready");
    await page.getByRole("button", { name: "Start with voice" }).click();
    await eventually(async () => (await posts(page, "/v1/pair/start")).length === 1);
    assert.deepEqual(await posts(page, "/v1/pair/start"), [{ share: false }]);
    assert.equal(await page.evaluate(() => localStorage.getItem("wyvel.pair.permissions-seen")), "1");

    const field = page.getByRole("textbox", { name: "Invite link" });
    await field.fill("https://abc.example.com/#0123456789abcdef0123456789abcdef");
    await page.getByRole("button", { name: "Join", exact: true }).click();
    await page.getByRole("alert").getByText("This isn't a Quenlo pairing invite.", { exact: false }).waitFor();
    await field.fill(`  ${INVITE}  `);
    assert.equal(await page.getByRole("alert").count(), 0);
    await page.getByRole("button", { name: "Join", exact: true }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("From an invite at calm-fox.trycloudflare.com").waitFor();
    assert.equal(await dialog.getByRole("textbox", { name: "Your name" }).inputValue(), "Gil");
    await dialog.getByRole("button", { name: "Ask to join" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(await posts(page, "/v1/pair/join"), [{ invite: INVITE }]);
    assert.deepEqual(await posts(page, "/v1/pair/settings"), []);
    assert.equal(await field.inputValue(), "");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("refuses a deep link that isn't an invite, and an invite while in a call", async () => {
    const { page, context } = await open("#/pair", {}, { commands: { pair_take_invite: "wyvel://open/settings" } });
    await page.locator(".dk-toast-error", { hasText: NOT_INVITE_LINK }).waitFor();
    await shot(page, "pair-not-invite");
    await emit(page, "pair-invite", { invite: INVITE });
    await page.getByRole("dialog").getByText("Join this Rova call?").waitFor();
    await context.close();

    const busy = await open("#/pair", withPair(hostCall()), { commands: { pair_take_invite: INVITE } });
    await busy.page.locator(".dk-toast-error", { hasText: "You're in a Rova call already. Leave it, then open the invite again." }).waitFor();
    assert.equal(await busy.page.getByRole("dialog").count(), 0);
    await busy.context.close();
  });

  it("shows the host's call: invite, a full waiting room and the people in it", async () => {
    const full = hostCall({ people: [guest(1, "Gil Marsh"), guest(2, "Ivo Tan", { link: "relayed", asksControl: true }), guest(3, "Jo Park", { link: "failed" })], waiting: [{ id: 9, name: "Kim" }] });
    const { page, context, errors } = await open("#/pair", withPair(full));
    await page.getByText("calm-fox.trycloudflare.com/#0123456789abcdef0123456789abcdef").waitFor();
    await page.getByText("Full: four people").waitFor();
    await page.getByText("The call is full. Let them in when someone leaves.").waitFor();
    assert.equal(await page.getByRole("button", { name: "Let Kim in" }).isDisabled(), true);
    await page.getByText("Asks for control").waitFor();
    await page.getByText("Couldn't connect to Jo Park directly.", { exact: false }).waitFor();
    await page.getByText("Direct to Gil. Relayed to Ivo. Jo can't connect.").waitFor();
    await shot(page, "pair-host");
    await noSeriousViolations(page, "pair-host");
    await page.getByRole("button", { name: "Turn Kim away" }).click();
    await page.locator(".dk-toast", { hasText: "Kim was turned away" }).waitFor();
    assert.deepEqual(await posts(page, "/v1/pair/knocks/9/turn-away"), [{}]);
    await page.getByText("Open a terminal on a site's Terminals page to share it with the call.").waitFor();
    await page.getByRole("button", { name: "Share a site" }).click();
    await eventually(async () => (await posts(page, "/v1/pair/site")).length === 1);
    assert.deepEqual(await posts(page, "/v1/pair/site"), [{ site: STATE.sites[0].id }]);
    await page.getByRole("button", { name: "End call" }).click();
    await page.locator(".dk-toast", { hasText: "Call ended. The invite no longer works." }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("a guest's view of the host's terminal", () => {
  it("writes the replay, then only newer chunks, and types only once given the keyboard", async () => {
    const b64 = (t) => Buffer.from(t).toString("base64");
    const terminal = { id: "t1", run: 1, site: "blog", title: "Shell", cols: 80, rows: 12 };
    const { page, context, errors } = await open("#/pair", { ...withPair(guestCall({ terminal })), "GET /v1/pair/terminal/output": { data: b64("replayed-line "), seq: 3 } });
    // Without WebGL the terminal draws its text in the page, where the test can read it.
    await page.addInitScript(() => {
      const get = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (kind, ...rest) { return /webgl/.test(kind) ? null : get.call(this, kind, ...rest); };
    });
    await page.reload();
    await page.getByRole("heading", { name: /Hana's terminal/ }).waitFor();
    await page.getByText("Watching, Hana types").waitFor();
    const text = () => page.evaluate(() => document.querySelector(".xterm-rows")?.textContent ?? "");
    await eventually(async () => (await text()).includes("replayed-line"));
    await emit(page, "wyvel-event", { type: "terminalOutput", id: "pair", seq: 2, data: b64("stale ") });
    await emit(page, "wyvel-event", { type: "terminalOutput", id: "pair", seq: 4, data: b64("fresh-chunk") });
    await eventually(async () => (await text()).includes("fresh-chunk"));
    assert.equal((await text()).includes("stale"), false);
    await page.keyboard.type("x");
    assert.equal((await posts(page, "/v1/pair/terminal/input")).length, 0);
    await shot(page, "pair-guest-terminal");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

const bar = (answers, more = {}) => open("#/pair-bar", answers, { label: "pair-bar", width: 900, height: 260, commands: { pair_bar_place: { place: "top", layout: "horizontal" } }, ...more });

describe("the call bar window", () => {
  it("shows the host's people, mute and share, reports its size and folds into the pill", async () => {
    const { page, context, errors } = await bar(withPair(hostCall()));
    const people = page.locator(".dk-bar-faces");
    await people.getByRole("button", { name: "Gil Marsh, camera off" }).waitFor();
    await people.getByRole("img", { name: "Hana Berg (you), camera off" }).waitFor();
    await page.getByText("Voice only. Your screen isn't shared.").waitFor();
    await shot(page, "pair-bar-host");
    await noSeriousViolations(page, "pair-bar-host");
    await eventually(async () => (await calls(page, "pair_bar_fit")).length > 0);
    const [fit] = (await calls(page, "pair_bar_fit")).slice(-1);
    assert.ok(fit.args.width > 300 && fit.args.height >= 52 + 24, JSON.stringify(fit.args));
    await eventually(async () => (await calls(page, "pair_bar_hit")).length > 0);

    await page.getByRole("button", { name: "Mute" }).click();
    await page.getByRole("button", { name: "Share my screen" }).click();
    await eventually(async () => (await posts(page, "/v1/pair/share")).length === 1);
    assert.deepEqual(await posts(page, "/v1/pair/mute"), [{ muted: true }]);
    assert.deepEqual(await posts(page, "/v1/pair/share"), [{ on: true }]);

    // The dismissed status stays away while its text is the same.
    await page.getByRole("button", { name: "Dismiss" }).click();
    assert.equal(await page.getByText("Voice only. Your screen isn't shared.").count(), 0);

    await page.getByRole("button", { name: "Collapse the call bar" }).click();
    await page.locator(".dk-bar-pill").waitFor();
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("wyvel.pair.bar-compact"))), { call: "host:7", compact: true });
    await eventually(async () => (await calls(page, "pair_bar_compact")).some((c) => c.args.compact === true));
    await shot(page, "pair-bar-pill");
    await page.getByRole("button", { name: "Expand the call bar" }).click();
    await page.locator(".dk-bar-pill").waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("folds a full call on a narrow screen into three faces and +1, and starts whole in the next call", async () => {
    const full = hostCall({ people: [guest(1, "Gil Marsh"), guest(2, "Ivo Tan"), guest(3, "Jo Park")] });
    const { page, context } = await bar(withPair(full), { screen: { width: 420, height: 400 }, storage: { "wyvel.pair.bar-compact": JSON.stringify({ call: "host:6", compact: true }) } });
    await page.getByRole("button", { name: "1 more in this call: Jo Park" }).waitFor();
    assert.equal(await page.locator(".dk-bar-pill").count(), 0);
    assert.equal(Number(await page.locator(".dk-bar-fit").getAttribute("data-level")) >= 2, true);
    await page.getByRole("button", { name: "End" }).waitFor();
    await shot(page, "pair-bar-folded");
    await context.close();
  });

  it("gives a guest whose turn it is Stop sharing and no Ask for control; asks that arrive are answered", async () => {
    const asks = [{ from: 0, what: "mic", untilMs: Date.now() + 60_000 }];
    const { page, context, errors } = await bar(withPair(guestCall({ sharer: 1, sharing: true, asks })));
    await page.getByRole("button", { name: "Stop sharing" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Ask for control" }).count(), 0);
    await page.getByText("Hana Berg asks you to unmute.").waitFor();
    await shot(page, "pair-bar-guest");
    await noSeriousViolations(page, "pair-bar-guest");
    await page.getByRole("button", { name: "Not now" }).click();
    await eventually(async () => (await posts(page, "/v1/pair/asks/0/answer")).length === 1);
    assert.deepEqual(await posts(page, "/v1/pair/asks/0/answer"), [{ what: "mic", yes: false }]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("standing at the right edge stays a narrow column, with its note and asks in a side column on its left", async () => {
    const asks = [{ from: 1, what: "control", untilMs: Date.now() + 60_000 }];
    const { page, context, errors } = await bar(withPair(hostCall({ asks })), { width: 600, height: 560, commands: { pair_bar_place: { place: "right", layout: "vertical" } } });
    await besideTheBar(page, "left");
    await page.locator(".dk-bar-side").getByText("Gil Marsh asks for control of your screen.").waitFor();
    await shot(page, "pair-bar-standing-right");
    await noSeriousViolations(page, "pair-bar-standing-right");
    // The side column is no part of the bar's size, and each of its cards takes clicks apart.
    const [fit] = (await calls(page, "pair_bar_fit")).slice(-1);
    assert.ok(fit.args.width < 140, `the window is fitted to ${fit.args.width} px`);
    const cards = await page.locator(".dk-bar-side .dk-bar-card").evaluateAll((els) => els.map((e) => { const r = e.getBoundingClientRect(); return [Math.floor(r.left), Math.floor(r.top)]; }));
    await eventually(async () => {
      const [hit] = (await calls(page, "pair_bar_hit")).slice(-1);
      return cards.every(([x, y]) => hit.args.rects.some((r) => r[0] === x && r[1] === y));
    });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("lying at the bottom edge opens up: its note runs above its row and its asks stand above it", async () => {
    const asks = [{ from: 1, what: "control", untilMs: Date.now() + 60_000 }];
    const { page, context, errors } = await bar(withPair(hostCall({ asks })), { height: 400, commands: { pair_bar_place: { place: "bottom", layout: "horizontal" } } });
    await page.getByText("Gil Marsh asks for control of your screen.").waitFor();
    const [row, note, whole, ask] = await Promise.all([".dk-bar-row", ".dk-bar-note", ".dk-bar", ".dk-bar-asks"].map((s) => page.locator(s).first().boundingBox()));
    assert.ok(note.y + note.height <= row.y, "the note is above the row");
    assert.ok(ask.y + ask.height <= whole.y - 9, "the asks are above the bar");
    await shot(page, "pair-bar-opens-up");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("moves with the arrow keys on its handle, over the empty middle, and stays at the map's edge", async () => {
    const { page, context } = await bar(withPair(hostCall()));
    const handle = page.getByRole("button", { name: "Move the call bar" });
    await handle.press("ArrowDown");
    await eventually(async () => (await calls(page, "pair_bar_set_place")).length === 1);
    assert.deepEqual((await calls(page, "pair_bar_set_place"))[0].args, { place: "bottom", layout: "horizontal", animate: false });
    await emit(page, "pair-bar-place", { place: "top-left", layout: "horizontal" }, "pair-bar");
    await page.locator('.dk-bar-stage[data-column="0"]').waitFor();
    await handle.press("ArrowUp");
    await page.waitForTimeout(200);
    assert.equal((await calls(page, "pair_bar_set_place")).length, 1);
    await context.close();
  });
});

// A standing bar keeps its width; its note is a card beside it on the `side` toward the middle,
// level with its top, and the asks (when any) end level with its bottom.
async function besideTheBar(page, side) {
  const note = page.locator(".dk-bar-side .dk-bar-side-note");
  await note.waitFor();
  const barBox = await page.locator(".dk-bar.standing").boundingBox();
  const noteBox = await note.boundingBox();
  assert.ok(barBox.width < 120, `the standing bar is ${barBox.width} px wide`);
  assert.equal(noteBox.width, 300);
  assert.ok(Math.abs(noteBox.y - barBox.y) < 1, `the note's top ${noteBox.y} is the bar's ${barBox.y}`);
  if (side === "left") assert.ok(noteBox.x + noteBox.width <= barBox.x - 9, "the note is on the bar's left");
  else assert.ok(noteBox.x >= barBox.x + barBox.width + 9, "the note is on the bar's right");
  assert.equal(await page.locator(".dk-bar.standing .dk-bar-note").count(), 0);
  const asks = page.locator(".dk-bar-side .dk-bar-asks");
  if (await asks.count()) {
    const a = await asks.boundingBox();
    assert.ok(Math.abs(a.y + a.height - (barBox.y + barBox.height)) < 1, "the asks end level with the bar's bottom");
  }
}

const hostSocket = process.env.WYVEL_LIVE_SOCKET;
const guestSocket = process.env.WYVEL_LIVE_GUEST_SOCKET;

describe("the snap overlay", () => {
  it("draws nothing but its targets, even while its code is still loading", async () => {
    const targets = { targets: [{ place: "top", x: 520, y: 20, width: 240, height: 52, vertical: false }], nearest: "top", vertical: false, mini: false };
    const { page, context, errors } = await open("#/pair-bar?targets", {}, { label: "pair-snap", commands: { pair_bar_targets: targets } });
    await page.locator(".dk-snap-target.nearest").waitFor();
    // Loaded again with the overlay's own code held back: the see-through window stays empty meanwhile.
    let release;
    const held = new Promise((r) => (release = r));
    await page.route(/\/assets\/PairBar-[^/]*\.js$/, async (route) => { await held; await route.continue(); });
    await page.reload();
    await eventually(async () => (await page.locator(".dk-window").count()) === 1);
    assert.equal(await page.locator(".dk-waiting").count(), 0);
    assert.equal(await page.locator(".dk-window").innerText(), "");
    release();
    await page.locator(".dk-snap-target.nearest", { hasText: "Top" }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("against two real daemons in a call", { skip: hostSocket && guestSocket ? false : "WYVEL_LIVE_SOCKET and WYVEL_LIVE_GUEST_SOCKET are not set" }, () => {
  it("the call bars show each other, the Rova screen shows the guest, and End on the host's bar ends the guest's call", async () => {
    const live = (socket) => ({ live: socket, liveEvents: true });
    const hostBar = await bar({}, live(hostSocket));
    const guestBar = await bar({}, live(guestSocket));
    await hostBar.page.locator(".dk-bar-faces").getByRole("button", { name: /^gil/ }).waitFor();
    await guestBar.page.locator(".dk-bar-faces").getByRole("button", { name: /^hana, host/ }).waitFor();
    await guestBar.page.getByText("hana's screen").waitFor();
    await shot(hostBar.page, "live-pair-bar-host");
    await shot(guestBar.page, "live-pair-bar-guest");
    // The guest asks for control; the host's bar, standing at the left edge, says so beside itself.
    await guestBar.page.getByRole("button", { name: "Ask for control" }).click();
    const standing = await bar({}, { ...live(hostSocket), width: 600, height: 560, commands: { pair_bar_place: { place: "left", layout: "vertical" } } });
    await standing.page.locator(".dk-bar-side").getByText(/^gil asks for control/).waitFor();
    await besideTheBar(standing.page, "right");
    await shot(standing.page, "live-pair-bar-standing-left");
    assert.deepEqual(standing.errors, []);
    await standing.context.close();

    const screen = await open("#/pair", {}, live(hostSocket));
    await screen.page.locator(".dk-pair-row", { hasText: "gil" }).waitFor();
    await screen.page.getByText("2 of 4").waitFor();
    await shot(screen.page, "live-pair-host-screen");

    await hostBar.page.getByRole("button", { name: "End", exact: true }).click();
    await eventually(async () => (await call(hostSocket, "GET", "/v1/state")).pair === undefined);
    await hostBar.page.getByText("No call").waitFor();
    await guestBar.page.getByText("Call ended").waitFor();
    await guestBar.page.getByRole("button", { name: "Close" }).waitFor();
    await shot(guestBar.page, "live-pair-bar-guest-ended");
    for (const w of [hostBar, guestBar, screen]) {
      assert.deepEqual(w.errors, []);
      await w.context.close();
    }
  });
});

describe("the Change screen list against a real daemon and its helper", { skip: hostSocket && process.env.WYVEL_LIVE_PICK ? false : "WYVEL_LIVE_PICK is not set" }, () => {
  it("lists the screens and windows the helper found, and shares the window picked", async () => {
    const wanted = process.env.WYVEL_LIVE_PICK;
    const listed = await eventually(async () => { const s = await call(hostSocket, "GET", "/v1/pair/sources"); return s.some((x) => x.title === wanted) ? s : null; }, 60_000);
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/pair", live: hostSocket, storage: { "wyvel.onboarded": "1" } });
    await page.getByRole("button", { name: "Change screen" }).click();
    const dialog = page.getByRole("dialog", { name: "Share a screen or a window" });
    await dialog.getByText("Everyone in the call sees what you pick. You can change it at any time.").waitFor();
    const screens = dialog.getByRole("list", { name: "Screens" });
    await screens.getByRole("button").first().waitFor();
    assert.deepEqual(await screens.getByRole("button").locator(".dk-strong").allTextContents(), listed.filter((x) => x.kind === "screen").map((x) => x.title));
    assert.equal(await dialog.getByRole("button", { name: "Share" }).isDisabled(), true);
    await dialog.getByRole("tab", { name: "Windows" }).click();
    const window = dialog.getByRole("list", { name: "Windows" }).getByRole("button", { name: new RegExp(`^${wanted}`) });
    await window.click();
    assert.equal(await window.getAttribute("aria-pressed"), "true");
    await shot(page, "live-pair-pick-window");
    await noSeriousViolations(page, "live-pair-pick-window");
    await dialog.getByRole("button", { name: "Share" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
    await context.close();
  });
});
