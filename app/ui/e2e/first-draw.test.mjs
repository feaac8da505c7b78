// How long the main window takes to draw Home, printed for the benchmark notes. Timings move with
// the machine's load, so this test checks only that Home drew and its sections followed.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { openWindow, withBrowser } from "./support.mjs";

const env = withBrowser({ before, after });
const RUNS = 5;

describe("the main screen's first draw", () => {
  it("draws Home's tiles, then its lazy sections, and prints the times", async (t) => {
    const tiles = [];
    const sections = [];
    for (let i = 0; i < RUNS; i++) {
      const { page, context, errors } = await openWindow(env.browser, env.server.url, { storage: { "wyvel.onboarded": "1" } });
      const at = (selector) => page.waitForFunction((s) => {
        const el = document.querySelector(s);
        return el && el.getBoundingClientRect().height > 0 ? performance.now() : null;
      }, selector, { polling: "raf" }).then((h) => h.jsonValue());
      tiles.push(await at("[data-screen=home] .dk-tiles"));
      sections.push(await at("[data-screen=home] .dk-home-columns"));
      assert.deepEqual(errors, []);
      await context.close();
    }
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const line = `Home's tiles drawn ${median(tiles).toFixed(0)} ms after navigation, its lower sections ${median(sections).toFixed(0)} ms (median of ${RUNS})`;
    t.diagnostic(line);
    console.log(line);
  });

  it("draws Home's top first on the window's first frame, and Home whole when it opens again", async () => {
    // At each frame, whether Home's top has drawn and its lower sections are in the page.
    const watch = `(() => {
      const drawn = (s) => { const el = document.querySelector(s); return !!el && el.getBoundingClientRect().height > 0; };
      window.__frames = [];
      const look = () => { window.__frames.push([drawn("[data-screen=home] .dk-tiles"), !!document.querySelector("[data-screen=home] .dk-home-columns")]); requestAnimationFrame(look); };
      requestAnimationFrame(look);
    })()`;
    const { page, context, errors } = await openWindow(env.browser, env.server.url, { storage: { "wyvel.onboarded": "1" }, watch });
    await page.locator("[data-screen=home] .dk-home-columns").waitFor();
    const first = await page.evaluate(() => window.__frames.find(([top]) => top));
    assert.deepEqual(first, [true, false]);
    await page.evaluate(() => { location.hash = "#/sites"; });
    await page.locator("[data-screen=sites]").waitFor();
    await page.evaluate(() => { window.__frames = []; location.hash = "#/"; });
    await page.locator("[data-screen=home] .dk-tiles").waitFor();
    assert.deepEqual(await page.evaluate(() => window.__frames.find(([top]) => top)), [true, true]);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
