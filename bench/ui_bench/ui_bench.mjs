#!/usr/bin/env node
// The web interface's bundle and first screen beside a blank Vite React app built the same way,
// then the Requests screen under a flood of live requests. Needs app/ui built (npm run build).
//   node bench/ui_bench/ui_bench.mjs [runs]
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";

const here = dirname(fileURLToPath(import.meta.url));
const UI = join(here, "..", "..", "app", "ui");
const need = createRequire(join(UI, "package.json"));
const { build } = await import(need.resolve("vite"));
const react = (await import(need.resolve("@vitejs/plugin-react"))).default;
const { launch, openWindow, serve, dist } = await import(join(UI, "e2e", "support.mjs"));
const RUNS = Number(process.argv[2] ?? 15);

const brotli = (file) => brotliCompressSync(readFileSync(file), { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;

// The scripts the start page loads before anything is drawn: its entry and what that imports statically.
function firstScripts(dir) {
  const html = readFileSync(join(dir, "index.html"), "utf8");
  const todo = [...html.matchAll(/<script[^>]+src="\.\/([^"]+)"/g), ...html.matchAll(/rel="modulepreload"[^>]+href="\.\/([^"]+)"/g)].map((m) => m[1]);
  const seen = new Set();
  while (todo.length) {
    const f = todo.pop();
    if (seen.has(f)) continue;
    seen.add(f);
    const code = readFileSync(join(dir, f), "utf8");
    for (const m of code.matchAll(/(?:^|[;}\s])(?:import|export)[^"'()]*?from\s*["']\.\/([^"']+\.js)["']|(?:^|[;}\s])import\s*["']\.\/([^"']+\.js)["']/g)) todo.push(join(dirname(f), m[1] ?? m[2]));
  }
  return [...seen];
}

function sizes(dir) {
  const first = firstScripts(dir);
  return { files: first.length, raw: first.reduce((a, f) => a + statSync(join(dir, f)).size, 0), brotli: first.reduce((a, f) => a + brotli(join(dir, f)), 0) };
}

// Milliseconds from navigation until `selector` first matches, the median of RUNS loads.
async function firstDraw(browser, open, selector) {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const { page, context } = await open();
    const t = await page.waitForFunction((s) => {
      const el = document.querySelector(s);
      return el && el.getBoundingClientRect().height > 0 ? performance.now() : null;
    }, selector, { polling: "raf" }).then((h) => h.jsonValue());
    times.push(t);
    await context.close();
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

const out = mkdtempSync(join(tmpdir(), "ui-bench-"));
try {
  // React from the interface's own packages, so both apps carry the same version.
  const alias = ["react", "react-dom"].map((name) => ({ find: new RegExp(`^${name}(?=/|$)`), replacement: dirname(need.resolve(`${name}/package.json`)) }));
  await build({ root: join(here, "blank"), base: "./", logLevel: "error", plugins: [react()], resolve: { alias }, build: { outDir: out, emptyOutDir: true, target: "es2022" } });
  const app = sizes(dist());
  const blank = sizes(out);
  const kb = (n) => `${(n / 1024).toFixed(1)} KB`;
  console.log(`| first-screen script | quenlo | blank Vite React app | ratio |`);
  console.log(`|---|---|---|---|`);
  console.log(`| minified | ${kb(app.raw)} (${app.files} files) | ${kb(blank.raw)} | ${(app.raw / blank.raw).toFixed(2)}x |`);
  console.log(`| brotli | ${kb(app.brotli)} | ${kb(blank.brotli)} | ${(app.brotli / blank.brotli).toFixed(2)}x |`);

  const browser = await launch();
  const appServer = await serve(dist());
  const blankServer = await serve(out);
  const blankOpen = async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    await page.goto(blankServer.url);
    return { page, context };
  };
  const appOpen = () => openWindow(browser, appServer.url, { storage: { "wyvel.onboarded": "1" } });
  await firstDraw(browser, blankOpen, "[data-screen=blank]");
  const blankMs = await firstDraw(browser, blankOpen, "[data-screen=blank]");
  const appMs = await firstDraw(browser, appOpen, "[data-screen=home] .dk-tiles");
  console.log(`| main screen drawn (median of ${RUNS}) | ${appMs.toFixed(0)} ms | ${blankMs.toFixed(0)} ms | ${(appMs / blankMs).toFixed(2)}x |`);
  // The same with motion allowed, as most windows open: the start-up steps light one after another then.
  const movingMs = await firstDraw(browser, () => openWindow(browser, appServer.url, { storage: { "wyvel.onboarded": "1" }, motion: "no-preference" }), "[data-screen=home] .dk-tiles");
  console.log(`| main screen drawn, motion allowed | ${movingMs.toFixed(0)} ms | ${blankMs.toFixed(0)} ms | ${(movingMs / blankMs).toFixed(2)}x |`);

  // A live flood: 1,000 requests a second for 5 s on Requests, frames longer than 50 ms counted.
  const { page, context } = await openWindow(browser, appServer.url, { hash: "#/requests", storage: { "wyvel.onboarded": "1" }, answers: { "GET /v1/requests": [] } });
  await page.locator(".dk-rlist").waitFor();
  const flood = await page.evaluate(() => new Promise((done) => {
    let last = performance.now(), long = 0, frames = 0, sent = 0;
    const frame = (t) => { frames++; if (t - last > 50) long++; last = t; if (sent < 5000) requestAnimationFrame(frame); };
    requestAnimationFrame(frame);
    const tick = setInterval(() => {
      for (let i = 0; i < 10; i++, sent++) window.__test.emit("wyvel-event", { type: "request", id: 10_000 + sent, site: "shop", startedAtMs: Date.now(), method: "GET", uri: `/flood/${sent}`, status: 200, durationMs: 3, kind: "fetch" });
      if (sent >= 5000) { clearInterval(tick); setTimeout(() => done({ frames, long }), 100); }
    }, 10);
  }));
  console.log(`| Requests, 1,000 live requests a second for 5 s | ${flood.long} of ${flood.frames} frames over 50 ms | | |`);
  await context.close();
  appServer.close();
  blankServer.close();
  await browser.close();
} finally {
  rmSync(out, { recursive: true, force: true });
}
