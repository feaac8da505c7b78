// The Tools screen: a runaway pattern is stopped while the page keeps answering, and the digests
// and Base64 show their published values.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { editorText, eventually, openWindow, shot, withBrowser } from "./support.mjs";
import { noSeriousViolations } from "./axe.mjs";

const env = withBrowser({ before, after });

describe("the Tools screen", () => {
  it("stops a pattern that backtracks too long, and the page still answers input", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/tools", storage: { "wyvel.onboarded": "1" } });
    await page.getByText("Everything runs on this computer. Nothing you paste leaves it.").waitFor();
    await page.getByRole("button", { name: "Regex" }).click();
    await page.getByRole("textbox", { name: "Test text" }).fill(`${"a".repeat(30)}b`);
    await page.getByRole("textbox", { name: "Pattern" }).fill("(a+)+$");
    await page.getByRole("alert").filter({ hasText: "Stopped after 500 ms: the pattern backtracks too much." }).waitFor();
    assert.equal(await page.getByRole("textbox", { name: "Pattern" }).getAttribute("aria-invalid"), "true");
    await page.getByRole("textbox", { name: "Pattern" }).fill("a+b");
    await page.getByRole("status").filter({ hasText: "1 match" }).waitFor();
    await shot(page, "tools-regex");
    await noSeriousViolations(page, "tools-regex");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("hashes text to SHA-256's published value and recognises a pasted digest; Base64 both ways", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/tools", storage: { "wyvel.onboarded": "1" } });
    await page.getByRole("button", { name: "Hashes" }).click();
    await page.getByRole("textbox", { name: "Input" }).fill("abc");
    await page.getByText("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad").waitFor();
    await page.getByRole("textbox", { name: "Compare with" }).fill("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    await page.getByText("✓ Matches SHA-256").waitFor();
    await shot(page, "tools-hashes");
    await noSeriousViolations(page, "tools-hashes");
    await page.getByRole("button", { name: "Base64" }).click();
    await page.getByRole("textbox", { name: "Text", exact: true }).fill("foobar");
    await eventually(async () => (await editorText(page.getByRole("textbox", { name: "Base64" }))) === "Zm9vYmFy");
    await page.getByRole("textbox", { name: "Base64" }).fill("Zm9v!");
    await page.getByRole("alert").filter({ hasText: "That isn't Base64." }).waitFor();
    // A picture's file shows as the picture, with no text to show.
    const png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==", "base64");
    await page.getByLabel("File to encode").setInputFiles({ name: "dot.png", mimeType: "image/png", buffer: png });
    await page.getByText("No text: this Base64 is an image").waitFor();
    await page.getByRole("group", { name: "Image" }).getByText("PNG image · 1 × 1 pixels", { exact: false }).waitFor();
    await shot(page, "tools-base64-image");
    await context.close();
  });

  it("JSON says where it breaks and removes trailing commas; a JWT is read; a file is hashed with MD5 among the digests", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/tools", storage: { "wyvel.onboarded": "1" } });
    await page.getByRole("button", { name: "JSON" }).click();
    const json = page.getByRole("textbox", { name: "JSON", exact: true });
    await json.fill('{"b": 1,\n "a": [1, 2,],\n}');
    await page.getByRole("alert").filter({ hasText: "Line 2, column 13: A trailing comma before ]. Remove it." }).waitFor();
    await page.getByRole("button", { name: "Go to line" }).click();
    assert.equal(await json.evaluate((f) => document.activeElement === f), true);
    await page.getByText("Line 2, column 1").waitFor();
    await page.getByRole("button", { name: "Remove trailing commas" }).click();
    await page.getByRole("status").filter({ hasText: "Valid JSON" }).waitFor();
    await page.getByRole("checkbox", { name: "Sort keys" }).check();
    assert.equal(await editorText(page.getByRole("textbox", { name: "Result" })), '{\n  "a": [\n    1,\n    2\n  ],\n  "b": 1\n}');
    await shot(page, "tools-json");
    await noSeriousViolations(page, "tools-json");
    await page.getByRole("button", { name: "JWT" }).click();
    await page.getByRole("textbox", { name: "Token" }).fill("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiI0MiIsImV4cCI6MTAwMDAwMDAwMH0.x");
    assert.match(await page.getByLabel("Payload").textContent(), /"sub": "42"/);
    await page.getByText(/^Expired \d+ days ago$/).waitFor();
    await page.getByRole("button", { name: "URL" }).click();
    await page.getByRole("textbox", { name: "URL", exact: true }).fill("https://ada:secret@shop.test:8443/orders?page=2&q=a+b#top");
    await page.getByText("ada:•••").waitFor();
    assert.equal(await page.locator("section[aria-label=URL] dl").getByText("secret").count(), 0);
    await page.getByRole("textbox", { name: "Value 2" }).fill("x y");
    assert.equal(await editorText(page.getByRole("textbox", { name: "URL", exact: true })), "https://ada:secret@shop.test:8443/orders?page=2&q=x%20y#top");
    await noSeriousViolations(page, "tools-url");
    await page.getByRole("button", { name: "UUID and ULID" }).click();
    await page.getByRole("combobox", { name: "Kind" }).selectOption("ulid");
    assert.match(await page.locator("section[aria-label=\"UUID and ULID\"] .dk-tool-matches li .dk-tool-match").first().textContent(), /^[0-9A-HJKMNP-TV-Z]{26}$/);
    await page.getByRole("textbox", { name: "Read an id" }).fill("01ARYZ6S410000000000000000");
    await page.getByText("2016-07-30T22:36:16.385Z").waitFor();
    await page.getByText("✓ Valid ULID").waitFor();
    const many = page.getByRole("textbox", { name: "How many" });
    await many.fill("250");
    await eventually(async () => (await page.locator("section[aria-label=\"UUID and ULID\"] .dk-tool-matches li .dk-tool-match").count()) === 100);
    await many.fill("abc");
    await eventually(async () => (await page.locator("section[aria-label=\"UUID and ULID\"] .dk-tool-matches li .dk-tool-match").count()) === 1);
    await page.getByRole("button", { name: "Hashes" }).click();
    await page.getByRole("tab", { name: "File" }).click();
    await page.getByText("Or choose one. Files up to 512.0 MB are hashed on this computer.").waitFor();
    await page.getByLabel("File to hash").setInputFiles({ name: "abc.txt", mimeType: "text/plain", buffer: Buffer.from("abc") });
    await page.getByText("900150983cd24fb0d6963f7d28e17f72").waitFor();
    await page.getByText("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad").waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("Timestamps reads a pasted moment and turns a date in a zone into one; the tree finds values by path; a JWT's signature is checked", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/tools", storage: { "wyvel.onboarded": "1" } });
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await page.getByRole("button", { name: "Timestamps" }).click();
    const input = page.getByRole("textbox", { name: "Timestamp or date" });
    await input.fill("1792606831");
    await page.getByText("Read as seconds").waitFor();
    await page.getByText("2026-10-21T18:20:31.000Z").waitFor();
    await page.getByText("Wed, 21 Oct 2026 18:20:31 GMT").waitFor();
    await input.fill("not a time");
    await page.getByRole("alert").filter({ hasText: "That isn't a timestamp or a date Quenlo can read." }).waitFor();
    await page.getByRole("combobox", { name: "Time zone of the date" }).selectOption("America/New_York");
    const date = page.getByRole("textbox", { name: "Date", exact: true });
    await date.fill("2026-10-21");
    await date.press("Enter");
    const time = page.getByRole("textbox", { name: "Time", exact: true });
    await time.fill("2:20:31 pm");
    await time.press("Enter");
    assert.equal(await date.inputValue(), "Oct 21, 2026");
    await page.getByRole("button", { name: "October 21, 2026" }).waitFor();
    await page.getByRole("group", { name: "Date to timestamp" }).getByText("1792606831", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Next month" }).click();
    await page.getByRole("group", { name: "November 2026" }).waitFor();
    await shot(page, "tools-time");
    await noSeriousViolations(page, "tools-time");

    // A JSON path finds values inside a folded part and shows it open.
    await page.getByRole("button", { name: "JSON" }).click();
    await page.getByRole("button", { name: "Remove trailing commas" }).click();
    await page.getByRole("tab", { name: "Tree" }).click();
    await page.getByRole("button", { name: "Fold items" }).click();
    const tree = page.getByRole("list", { name: "Tree" });
    assert.equal(await tree.getByText('"MUG-01"').count(), 0);
    await page.getByRole("textbox", { name: "Path" }).fill("items[].sku");
    await page.getByRole("status").filter({ hasText: "2 matches" }).waitFor();
    await tree.getByText('"MUG-01"').waitFor();
    await shot(page, "tools-json-tree");
    await page.getByRole("textbox", { name: "Path" }).fill("");
    await eventually(async () => (await tree.getByText('"MUG-01"').count()) === 0);
    await page.evaluate(() => navigator.clipboard.writeText('{"pasted": [1]}'));
    await page.getByRole("button", { name: "Paste" }).first().click();
    await eventually(async () => (await editorText(page.getByRole("textbox", { name: "JSON", exact: true }))) === '{"pasted": [1]}');

    await page.getByRole("button", { name: "JWT" }).click();
    await page.getByRole("textbox", { name: "Secret" }).fill("wrong");
    await page.getByRole("button", { name: "Verify", exact: true }).click();
    await page.getByText("Signature doesn't match (HS256)").waitFor();
    await page.getByRole("textbox", { name: "Secret" }).fill("shop-secret");
    await page.getByRole("textbox", { name: "Secret" }).press("Enter");
    await page.getByText("✓ Signature valid (HS256)").waitFor();
    await shot(page, "tools-jwt");
    await page.getByRole("button", { name: "URL" }).click();
    await page.locator(".dk-mark-host", { hasText: "shop.test" }).waitFor();
    await page.getByRole("button", { name: "Remove sort" }).click();
    assert.equal(await editorText(page.getByRole("textbox", { name: "URL", exact: true })), "https://shop.test:8443/orders/1042?page=2&q=blue%20mug&lang=en#items");
    await shot(page, "tools-url");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("marks every match and group in the test text, follows the cursor, and keeps JSON's problem line marked while it is typed on", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/tools", storage: { "wyvel.onboarded": "1", "wyvel.tool": "regex" } });
    await editorsMarkAndFollow(page);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a narrow window stacks a tool's panes and remembers that divider apart from the side-by-side one", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/tools", width: 1000, storage: { "wyvel.onboarded": "1", "wyvel.tool": "json", "wyvel.tool.split": JSON.stringify({ json: 0.3 }) } });
    await page.getByRole("heading", { name: "JSON", exact: true }).waitFor();
    const split = page.locator("section[aria-label=JSON] .dk-split");
    await eventually(async () => (await split.getAttribute("class")) === "dk-split stacked");
    const bar = split.getByRole("separator");
    await bar.focus();
    await page.keyboard.press("ArrowDown");
    const kept = async () => JSON.parse(await page.evaluate(() => localStorage.getItem("wyvel.tool.split")));
    await eventually(async () => (await kept())["json.stacked"] === 0.49);
    assert.equal((await kept()).json, 0.3);
    await shot(page, "tools-json-stacked");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

// Runs when the UiLive ctest gives a real daemon: the tools in the window the app opens on it.
const socket = process.env.WYVEL_LIVE_SOCKET;
describe("the Tools screen against a real daemon", { skip: socket && process.env.WYVEL_LIVE_TOOLS ? false : "WYVEL_LIVE_TOOLS is not set" }, () => {
  const live = withBrowser({ before, after });
  it("marks matches, follows the cursor and keeps JSON's problem line marked", async () => {
    const { page, context, errors } = await openWindow(live.browser, live.server.url, { hash: "#/tools", live: socket, storage: { "wyvel.onboarded": "1", "wyvel.tool": "regex" } });
    await editorsMarkAndFollow(page);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

// The regex test text marks every match and group and says where the cursor is; the JSON input
// keeps its problem line marked while it is typed on.
async function editorsMarkAndFollow(page) {
  const regex = page.locator("section[aria-label=Regex]");
  const text = regex.getByRole("textbox", { name: "Test text" });
  await regex.getByRole("status").filter({ hasText: "6 matches" }).waitFor();
  // The sample's six addresses (the one split over two lines is none): the current one in its own
  // style, the others alternating, and each of the two groups under them with its own underline.
  const marked = (style) => text.locator(`.dk-mark-${style}`).allTextContents();
  assert.deepEqual(await marked("current"), ["ada@shop.test"]);
  assert.deepEqual(await marked("alt"), ["ada@shop.test", "LINUS@BLOG.TEST", "barbara@shop.test"]);
  assert.deepEqual(await marked("match"), ["grace+orders@shop.test", "margaret@api.test"]);
  assert.equal((await marked("group-0")).join(" "), "ada ada grace+orders LINUS margaret barbara");
  assert.equal((await marked("group-1")).join(" "), "shop.test shop.test shop.test BLOG.TEST api.test shop.test");
  await regex.getByText("10 lines · Line 1, column 1").waitFor();
  // Choosing a match selects it in the editor, which takes the focus, and the cursor says where.
  await regex.getByRole("button", { name: /^Match 4 / }).click();
  await regex.getByText("10 lines · Line 4, column 31").waitFor();
  assert.deepEqual(await marked("current"), ["LINUS@BLOG.TEST"]);
  assert.equal(await text.evaluate((el) => document.activeElement === el && getSelection().toString()), "LINUS@BLOG.TEST");
  await page.keyboard.press("Home");
  await regex.getByText("10 lines · Line 4, column 1").waitFor();
  await shot(page, "tools-regex-marks");
  // The text with the replacement, each one marked where it went in.
  await regex.getByText("6 replaced").waitFor();
  const replaced = regex.getByRole("textbox", { name: "Replaced text" });
  assert.deepEqual(await replaced.locator(".dk-mark-match").allTextContents(), ["ada", "ada", "grace+orders", "LINUS", "margaret", "barbara"].map((u) => `${u}@example.com`));
  assert.match(await editorText(replaced), /^09:14:02 signup ada@example\.com from 10\.0\.0\.4\n/);

  await page.getByRole("button", { name: "JSON", exact: true }).click();
  const json = page.locator("section[aria-label=JSON]");
  const input = json.getByRole("textbox", { name: "JSON", exact: true });
  await json.getByRole("alert").filter({ hasText: /^Line 8, column 3: A trailing comma before \]/ }).waitFor();
  const problem = () => json.locator(".cm-content .dk-mark-problem").allTextContents();
  assert.deepEqual(await problem(), ["  ],"]);
  // Coloured by its grammar: the keys in the strong colour, the strings in the string colour.
  const colour = (word) => input.locator(".cm-line span", { hasText: word }).first().evaluate((el) => getComputedStyle(el).color);
  assert.notEqual(await colour('"sku"'), await colour('"MUG-01"'));
  // Typing on the problem line keeps it marked, as typed.
  await json.getByRole("button", { name: "Go to line" }).click();
  await page.keyboard.type("  ");
  assert.deepEqual(await problem(), ["    ],"]);
  await json.getByRole("alert").filter({ hasText: /^Line 8, column 5: / }).waitFor();
  await shot(page, "tools-json-problem");
  await json.getByRole("button", { name: "Remove trailing commas" }).click();
  await json.getByRole("status").filter({ hasText: "Valid JSON, 12 lines" }).waitFor();
  assert.deepEqual(await problem(), []);
  assert.match(await editorText(json.getByRole("textbox", { name: "Result" })), /^\{\n {2}"id": 1042,/);
  await noSeriousViolations(page, "tools-json-editors");
}
