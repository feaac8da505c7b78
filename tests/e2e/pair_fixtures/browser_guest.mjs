// A guest joining a pair call from Debian's Chromium, driven through playwright-core.
// browser_guest.mjs INVITE HOSTNAME TLS_PORT SPKI: prints a line for each step it reached, then
// "done"; the test lets the guest in, shares a site and ends the call between the steps.
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const { chromium } = createRequire(join(here, "../../../app/ui/package.json"))("playwright-core");
const [invite, hostname, port, spki] = process.argv.slice(2);
const step = (name) => console.log(name);
const errors = [];
const fail = (what) => { console.log("failed: " + what + (errors.length ? " (page: " + errors.join("; ") + ")" : "")); process.exit(1); };

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  args: ["--disable-gpu", `--host-resolver-rules=MAP ${hostname}:443 127.0.0.1:${port}`,
    `--ignore-certificate-errors-spki-list=${spki}`, "--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream"],
});
try {
  const context = await browser.newContext({ permissions: ["microphone", "camera"] });
  const page = await context.newPage();
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  page.on("response", (r) => { if (r.status() >= 400) errors.push(r.status() + " " + r.url()); });
  const text = (selector) => page.locator(selector).innerText();
  const waitText = (selector, wanted, timeout = 60000) =>
    page.waitForFunction(([s, w]) => document.querySelector(s)?.innerText.trim() === w, [selector, wanted], { timeout });
  // What is drawn, not what the markup says: nothing that carries `hidden` takes room, and one view shows.
  const drawn = async (where, view) => {
    const [shown, views] = await page.evaluate(() => [
      [...document.querySelectorAll("[hidden]")].filter((e) => getComputedStyle(e).display !== "none" || e.getClientRects().length)
        .map((e) => e.id || e.className || e.tagName),
      [...document.querySelectorAll(".view")].filter((e) => e.getClientRects().length).map((e) => e.id),
    ]);
    if (shown.length) fail(where + ": drawn although hidden: " + shown.join(", "));
    if (views.join() !== view) fail(where + ": views drawn: " + views.join(", "));
    if (process.env.GUEST_SCREENSHOTS) await page.screenshot({ path: join(process.env.GUEST_SCREENSHOTS, where.replace(/ /g, "-") + ".png"), fullPage: true });
  };

  await page.goto("https://" + hostname + "/#not-an-invite");
  await waitText("#ended-heading", "This link is missing its invite");
  await drawn("no invite", "ended");
  step("no invite");

  const font = await page.evaluate(async () => {
    const answer = await fetch("/.wyvel/fonts/geist-1.woff2");
    return [answer.status, answer.headers.get("content-type")];
  });
  if (font[0] !== 200 || font[1] !== "font/woff2") fail("font " + font.join(" "));
  // Only the fragment differs: a plain goto wouldn't load the page again.
  await page.goto("about:blank");
  await page.goto(invite);
  if ((await page.title()) !== "hana invited you to pair | Quenlo") fail("title " + (await page.title()));
  const loaded = await page.evaluate(async () => { await document.fonts.ready; return [...document.fonts].some((f) => f.family.includes("Geist") && f.status === "loaded"); });
  if (!loaded) fail("the font didn't load");
  await drawn("invite", "invite");
  step("invite");

  await page.fill("#name", "  Web Guest  ");
  await page.click("text=Join in this browser");
  await page.waitForSelector("text=Waiting for hana to let you in");
  if ((await text("#waiting-name")) !== "Web Guest") fail("name " + (await text("#waiting-name")));
  await drawn("waiting", "waiting");
  step("waiting");

  await page.waitForSelector("#call:not([hidden])", { timeout: 60000 });
  await waitText("#call-title", "Pairing with hana");
  if (!(await text("#people")).includes("Web Guest (you)")) fail("people " + (await text("#people")));
  if ((await page.title()) !== "Pairing with hana | Quenlo") fail("call title " + (await page.title()));
  const mine = await page.locator("#people li", { hasText: "Web Guest (you)" }).locator(".face").innerText();
  if (mine !== "WG") fail("own initials " + mine);
  await drawn("in call", "call");
  step("in call");

  await waitText("#shared-line", "hana shared blog.test with the call.");
  await drawn("shared", "call");
  step("shared");

  await waitText("#ended-heading", "hana ended the call");
  if ((await text("#ended-text")) !== "Their screen and voice stopped. To pair again, ask them for a new invite.") fail("ended text");
  await drawn("ended", "ended");
  if (errors.length) fail("page errors: " + errors.join("; "));
  step("done");
} catch (error) {
  fail(error.message.split("\n")[0]);
} finally {
  await browser.close();
}
