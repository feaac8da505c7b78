// The Notes screen: its empty invitation, a note saving as it's typed, and a rename that rewrites
// the links of the notes pointing at it.
import { after, before, describe, it } from "node:test";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";
import { call } from "../scripts/fixtures.mjs";
import { calls, editorText, emit, eventually, openWindow, shot, withBrowser } from "./support.mjs";
import { noSeriousViolations } from "./axe.mjs";

const env = withBrowser({ before, after });
const apiCalls = async (page, method, pattern) => (await calls(page, "api")).filter((c) => c.args.method === method && pattern.test(c.args.path));
const note = { id: "n1", title: "Deploy steps", body: "Run the migrations.", by: "you", createdMs: 1, updatedMs: 1797703461836, pinned: false, tags: [], links: [], backlinks: [{ id: "n2", title: "Release" }], images: [], linksUpdated: 0 };
const item = { id: "n1", title: "Deploy steps", by: "you", createdMs: 1, updatedMs: 1797703461836, pinned: false, tags: [], snippet: "Run the migrations." };

describe("the Notes screen", () => {
  it("invites the first note when there are none", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/notes", storage: { "wyvel.onboarded": "1" }, answers: { "GET /v1/notes": [] } });
    await page.getByText("Nothing written down yet. New note starts one; Quenlo's chat and coding agents can add notes too.").waitFor();
    await shot(page, "notes-empty");
    await noSeriousViolations(page, "notes-empty");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("saves typing after a pause, makes the chosen words bold with Ctrl+B, and tells of rewritten links", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/notes?id=n1", width: 1680, storage: { "wyvel.onboarded": "1", "wyvel.notes.layout": JSON.stringify({ details: { split: true } }) },
      answers: { "GET /v1/notes": [item], "GET /v1/notes/n1": note, "POST /v1/notes/n1": { ...note, title: "Deploy", linksUpdated: 2 } } });
    const editor = page.getByRole("textbox", { name: "Note, in Markdown" });
    await eventually(async () => (await editorText(editor)) === "Run the migrations.");
    await editor.evaluate((el) => el.cmTile.root.view.dispatch({ selection: { anchor: 8, head: 18 } }));
    await editor.press("Control+b");
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/notes\/n1$/)).length === 1);
    assert.deepEqual((await apiCalls(page, "POST", /^\/v1\/notes\/n1$/))[0].args.body, { body: "Run the **migrations**." });
    const title = page.getByRole("textbox", { name: "Title" });
    await title.fill("Deploy");
    await title.press("Enter");
    await page.locator(".dk-toast", { hasText: "Links in 2 other notes now use the new title" }).last().waitFor();
    assert.deepEqual((await apiCalls(page, "POST", /^\/v1\/notes\/n1$/))[1].args.body, { title: "Deploy" });
    await page.getByRole("region", { name: "Linked from" }).getByText("Release").waitFor();
    await shot(page, "notes-open");
    await noSeriousViolations(page, "notes-open");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("previews the note: ticking a step saves it, a tag filters the list, a link opens its note or offers to make it, pictures come from the daemon", async () => {
    const png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
    const name = `${"ab12".repeat(16)}.png`;
    const body = `# Plan\n\n- [ ] Ship it #Release\n\nSee [[Release]] and [[Nowhere]]. <b>raw</b>\n\n![Chart](wyvel-image:${name})`;
    const open = { ...note, body, links: [{ title: "Release", id: "n2" }, { title: "Nowhere" }] };
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/notes?id=n1", width: 1680, storage: { "wyvel.onboarded": "1" },
      answers: { "GET /v1/notes": [item], "GET /v1/notes/n1": open, "GET /v1/notes/n2": { ...note, id: "n2", title: "Release", body: "Released." }, "GET /v1/notes/titles": [{ id: "n1", title: "Deploy steps" }, { id: "n2", title: "Release" }],
        "POST /v1/notes/n1": open, [`GET /v1/notes/images/${name}`]: { name, mime: "image/png", data: png } } });
    const preview = page.getByLabel("Preview");
    await preview.getByRole("heading", { name: "Plan" }).waitFor();
    assert.equal(await preview.getByRole("heading", { name: "Plan" }).getAttribute("id"), "note-plan");
    assert.equal(await preview.locator("b").count(), 0);
    await eventually(async () => (await preview.locator("img[alt=Chart]").count()) === 1);
    assert.match(await preview.locator("img[alt=Chart]").getAttribute("src"), /^blob:/);
    await shot(page, "notes-preview");
    await noSeriousViolations(page, "notes-preview");
    await preview.getByRole("checkbox", { name: "Ship it #Release" }).click();
    await eventually(async () => (await apiCalls(page, "POST", /^\/v1\/notes\/n1$/)).length === 1);
    assert.equal((await apiCalls(page, "POST", /^\/v1\/notes\/n1$/))[0].args.body.body, body.replace("- [ ]", "- [x]"));
    await preview.getByRole("button", { name: "Notes tagged release" }).click();
    assert.equal(await page.getByRole("searchbox", { name: "Search notes" }).inputValue(), "#release");
    await preview.getByRole("button", { name: "Nowhere" }).click();
    await page.getByRole("alert").filter({ hasText: "No note called “Nowhere”. Create it?" }).getByRole("button", { name: "Not now" }).click();
    await preview.getByRole("button", { name: "Release", exact: true }).click();
    await page.getByRole("article", { name: "Release" }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });
});

// Runs when WYVEL_LIVE_SOCKET names a real daemon's socket (the UiLiveTasks ctests start one).
const socket = process.env.WYVEL_LIVE_SOCKET;
describe("the Notes screen against a real daemon", { skip: socket ? false : "WYVEL_LIVE_SOCKET is not set" }, () => {
  it("renaming a linked note rewrites the other note's link", async () => {
    const target = await call(socket, "POST", "/v1/notes", { title: "Deploy steps", body: "Run the migrations." });
    const linking = await call(socket, "POST", "/v1/notes", { title: "Release", body: "See [[Deploy steps]] first." });
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: `#/notes?id=${target.id}`, live: socket, storage: { "wyvel.onboarded": "1" } });
    const title = page.getByRole("textbox", { name: "Title" });
    await eventually(async () => (await title.inputValue()) === "Deploy steps");
    await title.fill("Deploying");
    await title.press("Enter");
    await page.locator(".dk-toast", { hasText: "Links in 1 other note now use the new title" }).waitFor();
    assert.equal((await call(socket, "GET", `/v1/notes/${linking.id}`)).body, "See [[Deploying]] first.");
    // The test bridge carries no live events: the daemon's `notes` event is passed on by hand.
    await emit(page, "wyvel-event", { type: "notes" });
    await page.locator(".dk-note-item .dk-strong").getByText("Deploying", { exact: true }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("the preview ticks a step into the daemon's copy and shows a picture the daemon keeps", async () => {
    const png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
    const picture = await call(socket, "POST", "/v1/notes/images", { data: png });
    const made = await call(socket, "POST", "/v1/notes", { title: "Launch", body: `- [ ] Ship it #release\n\n${picture.markdown}` });
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: `#/notes?id=${made.id}`, live: socket, storage: { "wyvel.onboarded": "1", "wyvel.notes.layout": JSON.stringify({ mode: "preview" }) } });
    const preview = page.getByLabel("Preview");
    await eventually(async () => (await preview.locator("img").count()) === 1);
    assert.match(await preview.locator("img").getAttribute("src"), /^blob:/);
    await preview.getByRole("checkbox", { name: "Ship it #release" }).click();
    await eventually(async () => (await call(socket, "GET", `/v1/notes/${made.id}`)).body.startsWith("- [x] Ship it #release"));
    assert.deepEqual((await call(socket, "GET", `/v1/notes/${made.id}`)).tags, ["release"]);
    await shot(page, "live-notes-preview");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("pins a note, follows a change made elsewhere, deletes with Undo and says when a note is gone", async () => {
    const kept = await call(socket, "POST", "/v1/notes", { title: "Keep me", body: "First words." });
    const doomed = await call(socket, "POST", "/v1/notes", { title: "Drop me", body: "Soon gone." });
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: `#/notes?id=${kept.id}`, live: socket, liveEvents: true, storage: { "wyvel.onboarded": "1", "wyvel.notes.layout": JSON.stringify({ mode: "preview" }) } });
    await page.getByLabel("Preview").getByText("First words.").waitFor();
    await page.getByRole("button", { name: "Pin" }).click();
    await eventually(async () => (await call(socket, "GET", `/v1/notes/${kept.id}`)).pinned === true);
    const list = page.getByRole("navigation", { name: "Notes" });
    await list.getByRole("heading", { name: "Pinned" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Pin" }).getAttribute("aria-pressed"), "true");
    // The chat adds to it while nothing here waits to be saved: the open note shows it.
    await call(socket, "POST", `/v1/notes/${kept.id}`, { body: "First words.\n\nAdded by the chat." });
    await page.getByLabel("Preview").getByText("Added by the chat.").waitFor();
    // Undo brings the note back; nothing was deleted.
    const del = async () => {
      await list.locator(".dk-note-item", { hasText: "Drop me" }).click();
      await page.getByRole("button", { name: "More" }).click();
      await page.getByRole("menuitem", { name: "Delete" }).click();
      await list.locator(".dk-note-item", { hasText: "Drop me" }).waitFor({ state: "detached" });
    };
    await del();
    await page.locator(".dk-toast", { hasText: "Note deleted" }).getByRole("button", { name: "Undo" }).click();
    await list.locator(".dk-note-item", { hasText: "Drop me" }).waitFor();
    assert.ok(await call(socket, "GET", `/v1/notes/${doomed.id}`));
    // Once the notice goes without Undo, the daemon deletes it.
    await del();
    await page.locator(".dk-toast", { hasText: "Note deleted" }).getByRole("button", { name: "Dismiss" }).click();
    await eventually(async () => call(socket, "GET", `/v1/notes/${doomed.id}`).then(() => false, () => true));
    await page.evaluate((id) => (location.hash = `#/notes?id=${id}`), doomed.id);
    await page.getByText("That note was deleted.").waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("lists continue on Enter and indent on Tab, and the formatting bar and keys mark up what's typed", async () => {
    const made = await call(socket, "POST", "/v1/notes", { title: "Shopping", body: "" });
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: `#/notes?id=${made.id}`, live: socket, storage: { "wyvel.onboarded": "1", "wyvel.notes.layout": JSON.stringify({ mode: "edit" }) } });
    const editor = page.getByRole("textbox", { name: "Note, in Markdown" });
    await editor.click();
    // What the user does, in order: text typed, a key pressed, or a button of the formatting bar.
    const steps = [["type", "- bread"], ["press", "Enter"], ["type", "rye"], ["press", "Tab"], ["press", "Enter"], ["press", "Enter"], ["type", "Later"], ["bar", "Heading"],
      ["press", "End"], ["press", "Enter"], ["type", "pay "], ["press", "Control+b"], ["type", "cash"], ["press", "End"], ["press", "Enter"], ["bar", "Checklist"], ["type", "tip"]];
    for (const [how, what] of steps) {
      if (how === "bar") await page.getByRole("toolbar", { name: "Formatting" }).getByRole("button", { name: what }).click();
      else await page.keyboard[how](what);
    }
    const want = "- bread\n  - rye\n## Later\npay **cash**\n- [ ] tip";
    await eventually(async () => (await call(socket, "GET", `/v1/notes/${made.id}`)).body === want);
    await shot(page, "live-notes-formatting");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("orders the list by title when asked, and ties a note to a site and back to none", async () => {
    const folder = mkdtempSync(join(tmpdir(), "notes-sites-"));
    mkdirSync(join(folder, "docs"));
    writeFileSync(join(folder, "docs", "index.html"), "<p>docs</p>\n");
    await call(socket, "POST", "/v1/park", { path: folder });
    const zed = await call(socket, "POST", "/v1/notes", { title: "Zebra crossing", body: "" });
    await call(socket, "POST", "/v1/notes", { title: "Aardvark facts", body: "" });
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: `#/notes?id=${zed.id}`, live: socket, storage: { "wyvel.onboarded": "1" } });
    const list = page.getByRole("navigation", { name: "Notes" });
    await list.getByRole("button", { name: "Sort: Updated" }).click();
    await page.getByRole("menuitemradio", { name: "Title" }).or(page.getByRole("menuitem", { name: "Title" })).click();
    const titles = () => list.locator(".dk-note-item .dk-strong").allTextContents();
    await eventually(async () => { const t = await titles(); return t.indexOf("Aardvark facts") >= 0 && t.indexOf("Aardvark facts") < t.indexOf("Zebra crossing"); });
    await list.getByRole("button", { name: "Sort: Title" }).waitFor();
    await page.getByRole("button", { name: "Site: No site" }).click();
    await page.getByRole("menuitemradio", { name: "docs.test" }).or(page.getByRole("menuitem", { name: "docs.test" })).click();
    await eventually(async () => (await call(socket, "GET", `/v1/notes/${zed.id}`)).site === "docs");
    await page.getByRole("button", { name: "Site: docs.test" }).click();
    await page.getByRole("menuitemradio", { name: "No site" }).or(page.getByRole("menuitem", { name: "No site" })).click();
    await eventually(async () => !(await call(socket, "GET", `/v1/notes/${zed.id}`)).site);
    assert.deepEqual(errors, []);
    await context.close();
    rmSync(folder, { recursive: true, force: true });
  });

  it("shows the note's first two tags, filters by one, and + types a new tag at the end", async () => {
    const made = await call(socket, "POST", "/v1/notes", { title: "Tagged", body: "Plan #release #ops #later" });
    // The mode as an older version kept it, apart from the layout.
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: `#/notes?id=${made.id}`, live: socket, storage: { "wyvel.onboarded": "1", "wyvel:notes-mode": "preview" } });
    const pane = page.getByRole("article", { name: "Tagged" });
    await pane.getByRole("button", { name: "#release" }).waitFor();
    await pane.getByRole("button", { name: "#ops" }).waitFor();
    assert.equal(await pane.getByRole("button", { name: "#later" }).count(), 0);
    await pane.getByRole("button", { name: "Add a tag" }).click();
    await page.getByRole("textbox", { name: "Note, in Markdown" }).waitFor();
    await page.keyboard.type("urgent");
    await eventually(async () => (await call(socket, "GET", `/v1/notes/${made.id}`)).body === "Plan #release #ops #later #urgent");
    // Its row names its day and offers its first tag; the pane credits who wrote it.
    const row = page.getByRole("navigation", { name: "Notes" }).locator("li", { hasText: "Tagged" });
    await row.getByText("Today").waitFor();
    const first = (await call(socket, "GET", "/v1/notes")).find((n) => n.id === made.id).tags[0];
    await row.getByRole("button", { name: `Notes tagged ${first}` }).click();
    assert.equal(await page.getByRole("searchbox", { name: "Search notes" }).inputValue(), `#${first}`);
    await pane.getByText("Written by you, Today").waitFor();
    // Hidden, the list stays hidden on the next visit; a tag chosen in the note brings it back.
    await page.getByRole("button", { name: "Hide list" }).click();
    await page.getByRole("navigation", { name: "Notes" }).waitFor({ state: "detached" });
    await page.reload();
    await pane.getByRole("button", { name: "Show list" }).waitFor();
    assert.equal(await page.getByRole("navigation", { name: "Notes" }).count(), 0);
    await pane.getByRole("button", { name: "#release" }).click();
    assert.equal(await page.getByRole("searchbox", { name: "Search notes" }).inputValue(), "#release");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("the details rail outlines the note, lists the notes linking to it and its pictures, and follows the heading in view", async () => {
    const png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
    const picture = await call(socket, "POST", "/v1/notes/images", { data: png });
    const filler = Array.from({ length: 40 }, (_, i) => `Step ${i + 1} of the plan, written out in words.`).join("\n\n");
    const body = `# Plan\n\nWhy we do it.\n\n## Steps\n\n${filler}\n\n## Later\n\n${filler}\n\n${picture.markdown}`;
    const made = await call(socket, "POST", "/v1/notes", { title: "Launch plan", body });
    const linking = await call(socket, "POST", "/v1/notes", { title: "Weekly", body: "Read [[Launch plan]] first." });
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: `#/notes?id=${made.id}`, live: socket, width: 1680, storage: { "wyvel.onboarded": "1", "wyvel.notes.layout": JSON.stringify({ mode: "preview" }) } });
    const rail = page.getByRole("complementary", { name: "Details" });
    const outline = rail.getByRole("region", { name: "Outline" });
    await outline.getByRole("button", { name: "Later" }).waitFor();
    assert.deepEqual(await outline.getByRole("button").allTextContents(), ["Plan", "Steps", "Later"]);
    assert.equal(await outline.getByRole("button", { name: "Plan" }).getAttribute("aria-current"), "location");
    await rail.getByRole("region", { name: "Linked from" }).getByRole("button", { name: /Weekly.*Today/ }).waitFor();
    const images = rail.getByRole("region", { name: "Images" });
    await images.getByText(`${picture.name.slice(0, 8)}.png`).waitFor();
    assert.equal(await images.getByText(`${picture.name.slice(0, 8)}.png`).getAttribute("title"), picture.name);
    const kept = (await call(socket, "GET", `/v1/notes/${made.id}`)).images;
    assert.equal(kept.length, 1);
    await images.getByText(`${kept[0].bytes} bytes`).waitFor();
    const words = (await call(socket, "GET", `/v1/notes/${made.id}`)).body.split(/\s+/).filter((w) => /[\p{L}\p{N}]/u.test(w)).length;
    await rail.getByRole("region", { name: "About" }).getByText(String(words), { exact: true }).waitFor();
    await shot(page, "live-notes-details");
    await noSeriousViolations(page, "live-notes-details");
    // A heading chosen in Preview scrolls to the top and is the one marked.
    await outline.getByRole("button", { name: "Later" }).click();
    await eventually(async () => (await outline.getByRole("button", { name: "Later" }).getAttribute("aria-current")) === "location");
    const offset = await page.evaluate(() => {
      const box = document.querySelector(".dk-note-preview");
      const h = [...box.querySelectorAll("h2")].find((x) => x.textContent === "Later");
      return h.getBoundingClientRect().top - box.getBoundingClientRect().top;
    });
    assert.ok(Math.abs(offset) <= 24, `Later sits ${offset} px from the preview's top`);
    await rail.getByRole("region", { name: "Linked from" }).getByRole("button", { name: /Weekly/ }).click();
    await page.getByRole("article", { name: "Weekly" }).waitFor();
    assert.ok((await page.evaluate(() => location.hash)).includes(linking.id));
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("Split keeps the rail off until Details, the splitters remember their sizes, and a narrow pane offers no Split", async () => {
    const made = await call(socket, "POST", "/v1/notes", { title: "Layout", body: "# Top\n\nWords here." });
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: `#/notes?id=${made.id}`, live: socket, width: 1680, storage: { "wyvel.onboarded": "1" } });
    const layout = () => page.evaluate(() => JSON.parse(localStorage.getItem("wyvel.notes.layout") ?? "{}"));
    const pane = page.getByRole("article", { name: "Layout" });
    await pane.getByRole("button", { name: "Split", pressed: true }).waitFor();
    assert.equal(await page.getByRole("complementary", { name: "Details" }).count(), 0);
    await pane.getByRole("button", { name: "Details" }).click();
    await page.getByRole("complementary", { name: "Details" }).getByRole("region", { name: "About" }).waitFor();
    assert.deepEqual((await layout()).details, { split: true, preview: true });
    // The editor's share: a step right grows it and is kept; a double click resets it.
    const editorWidth = () => page.getByRole("textbox", { name: "Note, in Markdown" }).evaluate((t) => t.getBoundingClientRect().width);
    const before = await editorWidth();
    await page.getByRole("separator", { name: "Resize the editor" }).press("Shift+ArrowRight");
    await eventually(async () => (await layout()).split > 0.5);
    assert.ok((await editorWidth()) > before + 32);
    await page.getByRole("separator", { name: "Resize the editor" }).dblclick();
    await eventually(async () => (await layout()).split === 0.5);
    // The list's width, dragged with the mouse, stays within its bounds and is kept.
    const list = page.getByRole("separator", { name: "Resize the notes list" });
    const box = await list.boundingBox();
    await page.mouse.move(box.x, box.y + 40);
    await page.mouse.down();
    await page.mouse.move(box.x + 600, box.y + 40, { steps: 4 });
    await page.mouse.up();
    await eventually(async () => (await layout()).list === 480);
    assert.equal(Math.round(await page.getByRole("navigation", { name: "Notes" }).evaluate((n) => n.getBoundingClientRect().width)), 480);
    await list.dblclick();
    await eventually(async () => (await layout()).list === 280);
    // Narrow, a remembered Split shows the Markdown alone and isn't offered; wide again, it is back.
    await page.setViewportSize({ width: 1200, height: 800 });
    await pane.getByRole("button", { name: "Edit", pressed: true }).waitFor();
    assert.equal(await pane.getByRole("button", { name: "Split" }).count(), 0);
    assert.equal(await page.getByLabel("Preview").count(), 0);
    await page.setViewportSize({ width: 1680, height: 800 });
    await pane.getByRole("button", { name: "Split", pressed: true }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("Ask about this note begins a question about it in the chat", async () => {
    const made = await call(socket, "POST", "/v1/notes", { title: "Cache plan", body: "Redis first." });
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: `#/notes?id=${made.id}`, live: socket, storage: { "wyvel.onboarded": "1" } });
    await page.getByRole("article", { name: "Cache plan" }).getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Ask about this note" }).click();
    await eventually(async () => (await page.evaluate(() => location.hash)).startsWith("#/chat?"));
    const message = page.getByRole("textbox", { name: "Message" });
    await eventually(async () => (await message.inputValue()) === "About my note “Cache plan”: ");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("the note's editor suggests other notes' titles and the tags in use, and the Image button keeps a picture", async () => {
    await call(socket, "POST", "/v1/notes", { title: "Runbook", body: "Restart it. #ops" });
    const made = await call(socket, "POST", "/v1/notes", { title: "Draft", body: "" });
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: `#/notes?id=${made.id}`, live: socket, storage: { "wyvel.onboarded": "1", "wyvel.notes.layout": JSON.stringify({ mode: "edit" }) } });
    const editor = page.getByRole("textbox", { name: "Note, in Markdown" });
    await editor.click();
    await page.keyboard.type("See [[Run");
    await page.getByRole("option", { name: "Runbook" }).waitFor();
    assert.equal(await page.getByRole("option", { name: "Draft" }).count(), 0);
    await page.getByRole("option", { name: "Runbook" }).click();
    await page.keyboard.type(" #o");
    // A tag this note was saved with while typing is offered too, so the one wanted is clicked.
    await page.getByRole("option", { name: "#ops" }).click();
    await eventually(async () => (await call(socket, "GET", `/v1/notes/${made.id}`)).body === "See [[Runbook]] #ops");
    await page.locator(".dk-mde-link", { hasText: "[[Runbook]]" }).waitFor();
    const chosen = page.waitForEvent("filechooser");
    await page.getByRole("toolbar", { name: "Formatting" }).getByRole("button", { name: "Image" }).click();
    const png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64");
    await (await chosen).setFiles({ name: "dot.png", mimeType: "image/png", buffer: png });
    const kept = await eventually(async () => { const n = await call(socket, "GET", `/v1/notes/${made.id}`); return n.images.length === 1 ? n : null; });
    assert.match(kept.body, /^See \[\[Runbook\]\] #ops\n!\[[^\]]*\]\(wyvel-image:[0-9a-f]{64}\.png\)\n?$/);
    await shot(page, "live-notes-editor");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("changes that couldn't be saved before the note closed are saved once the daemon answers again", async () => {
    const made = await call(socket, "POST", "/v1/notes", { title: "Offline edit", body: "Before." });
    const other = await call(socket, "POST", "/v1/notes", { title: "Somewhere else", body: "" });
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: `#/notes?id=${made.id}`, live: socket, storage: { "wyvel.onboarded": "1", "wyvel.notes.layout": JSON.stringify({ mode: "edit" }) } });
    const editor = page.getByRole("textbox", { name: "Note, in Markdown" });
    await eventually(async () => (await editorText(editor)) === "Before.");
    await page.evaluate(() => (window.__test.record.down = true));
    await editor.fill("Before.\nWritten while Quenlo was away.");
    await page.getByText("Not saved", { exact: true }).waitFor();
    await page.evaluate((id) => (location.hash = `#/notes?id=${id}`), other.id);
    await page.evaluate(() => (window.__test.record.down = false));
    await eventually(async () => (await call(socket, "GET", `/v1/notes/${made.id}`)).body === "Before.\nWritten while Quenlo was away.", 60_000);
    await context.close();
  });
});
