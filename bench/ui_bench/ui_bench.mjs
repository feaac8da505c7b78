#!/usr/bin/env node
// The web interface's bundle and first screen beside a blank Vite React app built the same way,
// then the Requests screen under a flood of live requests. Needs app/ui built (npm run build).
//   node bench/ui_bench/ui_bench.mjs [runs] [earlier build's dist]
// With an earlier build, its loads alternate with this one's, so both meet the same machine load.
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { loadavg, tmpdir } from "node:os";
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
const EARLIER = process.argv[3];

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

const firstStyles = (dir) => [...readFileSync(join(dir, "index.html"), "utf8").matchAll(/rel="stylesheet"[^>]+href="\.\/([^"]+)"/g)].map((m) => m[1]);

function sizes(dir) {
  const first = firstScripts(dir);
  return { files: first.length, raw: first.reduce((a, f) => a + statSync(join(dir, f)).size, 0), brotli: first.reduce((a, f) => a + brotli(join(dir, f)), 0) };
}

// Milliseconds from navigation until the first frame in which `selector` has a height, seen from
// inside the page: asking from outside would wait for the load event, which a window's later fonts
// and chunks hold back long after it drew.
const FRAME_WATCH = (selector) => `(() => {
  const look = () => {
    const el = document.querySelector(${JSON.stringify(selector)});
    if (el && el.getBoundingClientRect().height > 0) window.__drawnAt = performance.now();
    else requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
})()`;
const drawnAt = (page) => page.waitForFunction(() => window.__drawnAt ?? null, null, { polling: 20 }).then((h) => h.jsonValue());

// The same, asked from outside after the page loaded, as the browser tests see it.
const seenAt = (page, selector) => page.waitForFunction((s) => {
  const el = document.querySelector(s);
  return el && el.getBoundingClientRect().height > 0 ? performance.now() : null;
}, selector, { polling: "raf" }).then((h) => h.jsonValue());

// The median of RUNS rounds, each round one load of every opener in turn.
async function medians(openers) {
  const times = openers.map(() => ({ drawn: [], seen: [] }));
  for (let i = 0; i < RUNS; i++) {
    for (const [n, open] of openers.entries()) {
      const { page, context, selector } = await open();
      times[n].seen.push(await seenAt(page, selector));
      times[n].drawn.push(await drawnAt(page));
      await context.close();
    }
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  return times.map((t) => ({ drawn: median(t.drawn), seen: median(t.seen) }));
}

const out = mkdtempSync(join(tmpdir(), "ui-bench-"));
try {
  // React from the interface's own packages, so both apps carry the same version.
  const alias = ["react", "react-dom"].map((name) => ({ find: new RegExp(`^${name}(?=/|$)`), replacement: dirname(need.resolve(`${name}/package.json`)) }));
  await build({ root: join(here, "blank"), base: "./", logLevel: "error", plugins: [react()], resolve: { alias }, build: { outDir: out, emptyOutDir: true, target: "es2022" } });
  const loadAtStart = loadavg()[0].toFixed(1);
  const app = sizes(dist());
  const blank = sizes(out);
  const kb = (n) => `${(n / 1024).toFixed(1)} KB`;
  const earlier = EARLIER ? sizes(EARLIER) : null;
  const was = (f) => (earlier ? ` (earlier build: ${f(earlier)})` : "");
  console.log(`| first-screen script | quenlo | blank Vite React app | ratio |`);
  console.log(`|---|---|---|---|`);
  console.log(`| minified | ${kb(app.raw)} (${app.files} files)${was((e) => kb(e.raw))} | ${kb(blank.raw)} | ${(app.raw / blank.raw).toFixed(2)}x |`);
  console.log(`| brotli | ${kb(app.brotli)}${was((e) => kb(e.brotli))} | ${kb(blank.brotli)} | ${(app.brotli / blank.brotli).toFixed(2)}x |`);
  const css = (dir) => firstStyles(dir).reduce((a, f) => a + brotli(join(dir, f)), 0);
  console.log(`| first-screen stylesheet, brotli | ${kb(css(dist()))}${was(() => kb(css(EARLIER)))} | ${kb(css(out))} | |`);

  const browser = await launch();
  const appServer = await serve(dist());
  const earlierServer = EARLIER ? await serve(EARLIER) : null;
  const blankServer = await serve(out);
  const HOME = "[data-screen=home] .dk-tiles";
  const blankOpen = async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    await page.addInitScript(FRAME_WATCH("[data-screen=blank]"));
    await page.goto(blankServer.url);
    return { page, context, selector: "[data-screen=blank]" };
  };
  const appOpen = (server, motion) => async () => ({ ...(await openWindow(browser, server.url, { storage: { "wyvel.onboarded": "1" }, motion, watch: FRAME_WATCH(HOME) })), selector: HOME });
  const ratio = (a, b) => `${(a / b).toFixed(2)}x`;
  // The same with motion allowed, as most windows open: the start-up steps light one after another then.
  for (const motion of ["reduce", "no-preference"]) {
    const openers = [blankOpen, appOpen(appServer, motion), ...(earlierServer ? [appOpen(earlierServer, motion)] : [])];
    await medians(openers.slice(0, 1));
    const [b, a, e] = await medians(openers);
    const label = motion === "reduce" ? `main screen drawn (median of ${RUNS})` : "main screen drawn, motion allowed";
    const before = (f) => (e ? ` (earlier build: ${f(e).toFixed(0)} ms, ${ratio(f(e), f(b))})` : "");
    console.log(`| ${label} | ${a.drawn.toFixed(0)} ms${before((t) => t.drawn)} | ${b.drawn.toFixed(0)} ms | ${ratio(a.drawn, b.drawn)} |`);
    console.log(`| ${label}, seen after load | ${a.seen.toFixed(0)} ms${before((t) => t.seen)} | ${b.seen.toFixed(0)} ms | ${ratio(a.seen, b.seen)} |`);
  }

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
  console.log(`machine load average: ${loadAtStart} at the start, ${loadavg()[0].toFixed(1)} at the end`);
  appServer.close();
  earlierServer?.close();
  blankServer.close();
  await browser.close();
} finally {
  rmSync(out, { recursive: true, force: true });
}
