// What every browser test needs: the built interface served on 127.0.0.1, Debian's Chromium, and
// windows opened with the test bridge.
import { createServer, request } from "node:http";
import { readFileSync, existsSync, statSync, mkdirSync } from "node:fs";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { call } from "../scripts/fixtures.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const UI = join(here, "..");
export const SHOTS = process.env.WYVEL_UI_SHOTS ?? join(UI, "test-results");
const BRIDGE = readFileSync(join(here, "bridge.js"), "utf8").trim().replace(/;$/, "");
export const fixture = (name) => JSON.parse(readFileSync(join(UI, "fixtures", `${name}.json`), "utf8"));
export const STATE = fixture("state");

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2", ".svg": "image/svg+xml", ".json": "application/json" };

export function serve(dir) {
  if (!existsSync(join(dir, "index.html"))) throw new Error(`no built interface in ${dir}; build it first (npm run build)`);
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    let file = join(dir, path);
    if (!file.startsWith(dir) || !existsSync(file) || statSync(file).isDirectory()) file = join(dir, "index.html");
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() })));
}

export async function launch() {
  return chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", args: ["--disable-gpu", "--force-color-profile=srgb"] });
}

// A window of the app: its label, its hash, and the daemon's answers (a state fixture by default).
// `watch` runs in the page before its own scripts.
export async function openWindow(browser, base, { label = "main", hash = "", answers = {}, delays = {}, refusals = {}, down = false, layout = null, width = 1280, height = 800, colorScheme = "light", storage = {}, clock = false, live, liveEvents = false, commands, commandRefusals, motion = "reduce", screen, watch } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, colorScheme, reducedMotion: motion, ...(screen ? { screen } : {}) });
  if (clock) await context.clock.install();
  const page = await context.newPage();
  if (live) await page.exposeFunction("__wyvelLive", (method, path, body) => call(live, method, path, method === "GET" ? undefined : body ?? {}).catch((e) => { throw new Error(refusal(e.message)); }));
  if (live && liveEvents) followEvents(live, page, context);
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.addInitScript((items) => {
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
  }, storage);
  await page.addInitScript(`(${BRIDGE})(${JSON.stringify({ label, down, layout, delays, refusals, live: !!live, commands, commandRefusals, answers: { "GET /v1/state": STATE, "GET /v1/notifications": fixture("notifications"), "GET /v1/running": fixture("running"), "GET /v1/sites/shop/overview": fixture("site-overview"), ...answers } })})`);
  if (watch) await page.addInitScript(watch);
  await page.goto(`${base}${hash}`);
  return { page, context, errors };
}

// A refusal reaches the page as the app's transport hands it: the daemon's own sentence.
function refusal(message) {
  const answer = /^\S+ \S+: \d+ (.*)$/s.exec(message)?.[1];
  try {
    const error = JSON.parse(answer ?? "null")?.error;
    if (typeof error === "string") return error;
  } catch {
    // not the daemon's JSON: passed on whole
  }
  return message;
}

// The daemon's event stream handed to the page as the app's bridge hands it: each frame's data as a
// wyvel-event. Ends with the window's context.
function followEvents(socketPath, page, context) {
  const req = request({ socketPath, path: "/v1/events", method: "GET" }, (res) => {
    let buffer = "";
    res.setEncoding("utf8");
    res.on("data", (chunk) => {
      buffer += chunk;
      for (let end = buffer.indexOf("\n\n"); end >= 0; end = buffer.indexOf("\n\n")) {
        const frame = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        const data = frame.split("\n").filter((l) => l.startsWith("data: ")).map((l) => l.slice(6)).join("\n");
        if (data) page.evaluate((d) => window.__test.emit("wyvel-event", JSON.parse(d)), data).catch(() => {});
      }
    });
  });
  req.on("error", () => {});
  req.end();
  context.on("close", () => req.destroy());
}

// The whole text of a code editor (its text area found by name), as the editor holds it.
export const editorText = (locator) => locator.evaluate((el) => el.cmTile.root.view.state.doc.toString());

export const calls = (page, cmd) => page.evaluate((c) => window.__test.record.calls.filter((x) => x.cmd === c), cmd);
export const emit = (page, event, payload, target) => page.evaluate(([e, p, t]) => window.__test.emit(e, p, t), [event, payload, target]);

export async function shot(page, name) {
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, `${name}.png`) });
}

// Waits for `check` to hold, within a generous limit.
export async function eventually(check, limit = 20_000) {
  const end = Date.now() + limit;
  for (;;) {
    try {
      const v = await check();
      if (v) return v;
    } catch (e) {
      if (Date.now() > end) throw e;
    }
    if (Date.now() > end) throw new Error("the expected state never came");
    await new Promise((r) => setTimeout(r, 50));
  }
}

export function dist() {
  return process.env.WYVEL_UI_DIST ?? join(UI, "dist");
}

// The built interface served and a browser launched for one test file, closed after it.
export function withBrowser(hooks) {
  const env = {};
  hooks.before(async () => {
    env.server = await serve(dist());
    env.browser = await launch();
  });
  hooks.after(async () => {
    await env.browser?.close();
    env.server?.close();
  });
  return env;
}

// axe-core's serious and critical findings on the page, as "rule: target" lines.
const AXE = readFileSync(join(UI, "node_modules", "axe-core", "axe.min.js"), "utf8");
export async function axeProblems(page) {
  // Evaluated, not added as a script: the page's policy allows no inline scripts.
  await page.evaluate(AXE);
  const found = await page.evaluate(async () => (await window.axe.run(document, { resultTypes: ["violations"] })).violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(" ")}`)));
  return found;
}
