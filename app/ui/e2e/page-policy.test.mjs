// The start page carries its own security policy, which the app's header policy stacks on: the
// stylesheet's smallest font faces are data: URLs and must survive it.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { openWindow, withBrowser } from "./support.mjs";

const env = withBrowser({ before, after });

describe("the start page's policy", () => {
  it("loads every mono face a terminal draws, inlined ones included, and runs no inline script", async () => {
    const { page, context, errors } = await openWindow(env.browser, env.server.url, {
      storage: { "wyvel.onboarded": "1" },
      watch: "window.__refused = []; document.addEventListener('securitypolicyviolation', (e) => window.__refused.push(e.violatedDirective + ' ' + e.blockedURI.slice(0, 40)));",
    });
    await page.locator("[data-screen=home]").waitFor();
    // Box drawing, Cyrillic and Vietnamese each fall in a subset of their own.
    const faces = await page.evaluate(async () => {
      const text = "─│┌┐ Жж Ệệ";
      await Promise.allSettled([400, 700].map((w) => document.fonts.load(`${w} 14px 'Geist Mono'`, text)));
      await document.fonts.ready;
      return [...document.fonts].filter((f) => f.family.replace(/"/g, "") === "Geist Mono" && f.status !== "unloaded").map((f) => `${f.weight} ${f.unicodeRange.slice(0, 14)}: ${f.status}`);
    });
    assert.ok(faces.length >= 6, `too few faces were asked for: ${faces}`);
    assert.deepEqual(faces.filter((f) => !f.endsWith("loaded")), []);
    await page.evaluate(() => {
      const s = document.createElement("script");
      s.textContent = "window.__ran = true";
      document.head.append(s);
    });
    assert.equal(await page.evaluate(() => window.__ran ?? false), false);
    assert.deepEqual((await page.evaluate(() => window.__refused)).filter((v) => !v.startsWith("script-src")), []);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
