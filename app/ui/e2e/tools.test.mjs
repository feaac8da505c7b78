// The Tools screen: a runaway pattern is stopped while the page keeps answering, and the digests
// and Base64 show their published values.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { eventually, openWindow, shot, withBrowser } from "./support.mjs";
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
    await eventually(async () => (await page.getByRole("textbox", { name: "Base64" }).inputValue()) === "Zm9vYmFy");
    await page.getByRole("textbox", { name: "Base64" }).fill("Zm9v!");
    await page.getByRole("alert").filter({ hasText: "This isn't Base64." }).waitFor();
    await context.close();
  });

  it("JSON says where it breaks and removes trailing commas; a JWT is read; a file is hashed with MD5 among the digests", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { hash: "#/tools", storage: { "wyvel.onboarded": "1" } });
    await page.getByRole("button", { name: "JSON" }).click();
    const json = page.getByRole("textbox", { name: "JSON", exact: true });
    await json.fill('{"b": 1,\n "a": [1, 2,],\n}');
    await page.getByRole("alert").filter({ hasText: "Line 2, column 13: A trailing comma before ]. Remove it." }).waitFor();
    await page.getByRole("button", { name: "Remove trailing commas" }).click();
    await page.getByRole("status").filter({ hasText: "Valid JSON" }).waitFor();
    await page.getByRole("button", { name: "Sort keys" }).click();
    assert.equal(await page.getByLabel("Result").textContent(), '{\n  "a": [\n    1,\n    2\n  ],\n  "b": 1\n}');
    await shot(page, "tools-json");
    await noSeriousViolations(page, "tools-json");
    await page.getByRole("button", { name: "JWT" }).click();
    await page.getByRole("textbox", { name: "Token" }).fill("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiI0MiIsImV4cCI6MTAwMDAwMDAwMH0.x");
    assert.match(await page.getByLabel("Payload").textContent(), /"sub": "42"/);
    await page.getByText("Expired 2001-09-09 01:46:40 UTC").waitFor();
    await page.getByRole("button", { name: "URL" }).click();
    await page.getByRole("textbox", { name: "URL", exact: true }).fill("https://ada:secret@shop.test:8443/orders?page=2&q=a+b#top");
    await page.getByText("ada:•••").waitFor();
    assert.equal(await page.getByText("secret").count(), 0);
    await page.getByRole("textbox", { name: "Value 2" }).fill("x y");
    assert.equal(await page.getByRole("textbox", { name: "URL", exact: true }).inputValue(), "https://ada:secret@shop.test:8443/orders?page=2&q=x%20y#top");
    await noSeriousViolations(page, "tools-url");
    await page.getByRole("button", { name: "UUID and ULID" }).click();
    await page.getByRole("combobox", { name: "Kind" }).selectOption("ulid");
    assert.match(await page.locator(".dk-tool-matches li").first().textContent(), /^[0-9A-HJKMNP-TV-Z]{26}$/);
    await page.getByRole("textbox", { name: "Read an id" }).fill("01ARYZ6S410000000000000000");
    await page.getByText("ULID, made 2016-07-30T22:36:16.385Z, 80 random bits").waitFor();
    await page.getByRole("button", { name: "Hashes" }).click();
    await page.getByLabel("File to hash").setInputFiles({ name: "abc.txt", mimeType: "text/plain", buffer: Buffer.from("abc") });
    await page.getByText("900150983cd24fb0d6963f7d28e17f72").waitFor();
    await page.getByText("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad").waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });
});
