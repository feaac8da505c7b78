#!/usr/bin/env node
// Daemon answers that the interface's tests play back. `capture` asks a running wyveld and writes
// them; `check` asks it again and fails when an answer's shape no longer matches its fixture, so
// the fixtures cannot drift from the daemon.
//   node scripts/fixtures.mjs capture|check --socket <wyveld.sock> --code <folder with sites>
import { request } from "node:http";
import { mkdirSync, readFileSync, writeFileSync, existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const FIXTURES = join(here, "..", "fixtures");

// Each fixture: a name and the GET that answers it, or the POST with its body. The import's answers
// need another tool's settings in the daemon's home (a Herd folder whose Sites link "blog"); the
// apply names a stale digest, so it reports a failure and changes nothing.
export const ANSWERS = [
  ["state", "/v1/state"],
  ["notifications", "/v1/notifications"],
  ["running", "/v1/running"],
  ["setup-ports", "/v1/setup/ports"],
  ["site-overview", "/v1/sites/shop/overview"],
  ["runtime-updates", "/v1/runtimes/updates"],
  ["service-catalog", "/v1/services"],
  ["import-found", "/v1/import/found"],
  ["import-plan", "/v1/import/plan", { source: "herd" }],
  ["import-report", "/v1/import/apply", { source: "herd", chosen: [{ id: "link:blog", digest: "0" }] }],
  ["site-tasks", "/v1/sites/shop/tasks"],
  ["task-detail", "/v1/sites/shop/tasks/1"],
];

export function call(socketPath, method, path, body) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : JSON.stringify(body);
    const req = request({ socketPath, path, method, timeout: 20_000, headers: data ? { "content-type": "application/json" } : {} }, (res) => {
      let text = "";
      res.setEncoding("utf8");
      res.on("data", (c) => (text += c));
      res.on("end", () => (res.statusCode >= 200 && res.statusCode < 300 ? resolve(text ? JSON.parse(text) : null) : reject(new Error(`${method} ${path}: ${res.statusCode} ${text}`))));
    });
    req.on("timeout", () => req.destroy(new Error(`${method} ${path}: no answer in time`)));
    req.on("error", reject);
    if (data) req.write(data);
    req.end();
  });
}

// Values that change from run to run (paths, ports, times) are kept as their kind only.
export function shape(v) {
  if (Array.isArray(v)) return v.length ? [shape(v[0])] : [];
  if (v && typeof v === "object") return Object.fromEntries(Object.keys(v).sort().map((k) => [k, shape(v[k])]));
  return v === null ? "null" : typeof v;
}

// Where `got` lacks a member the fixture has, or holds another kind; new members are fine.
export function drift(want, got, at = "") {
  if (typeof want === "string") return want === got || want === "null" || got === "null" ? [] : [`${at || "answer"}: fixture has ${want}, daemon answers ${typeof got === "string" ? got : Array.isArray(got) ? "list" : "record"}`];
  if (Array.isArray(want)) {
    if (!Array.isArray(got)) return [`${at}: fixture has a list`];
    return want.length && got.length ? drift(want[0], got[0], `${at}[0]`) : [];
  }
  if (!got || typeof got !== "object" || Array.isArray(got)) return [`${at}: fixture has a record`];
  return Object.keys(want).flatMap((k) => (k in got ? drift(want[k], got[k], `${at}.${k}`) : [`${at}.${k}: missing from the daemon's answer`]));
}

// Parks the code folder so the answers hold sites, and gives shop a task an agent works on (with
// a note), one waiting for review and one to do.
async function prepare(socket, code) {
  if (!code) return;
  await call(socket, "POST", "/v1/park", { path: code });
  const add = (title, more = {}) => call(socket, "POST", "/v1/sites/shop/tasks", { title, addedBy: "you", ...more });
  const working = await add("Write the checkout tests", { notes: "- [x] Cart totals\n- [ ] Coupons", priority: "high", tags: ["checkout"] });
  await call(socket, "POST", `/v1/sites/shop/tasks/${working.id}/claim`, { by: "claude", seconds: 1800 });
  await call(socket, "POST", `/v1/sites/shop/tasks/${working.id}/notes`, { by: "claude", text: "Started on the coupons." });
  const review = await add("Cache the price list");
  await call(socket, "POST", `/v1/sites/shop/tasks/${review.id}/review`, { by: "codex", summary: "Cached for 10 minutes." });
  await add("Retry failed payouts", { priority: "low" });
}

async function main() {
  const [mode, ...rest] = process.argv.slice(2);
  const opt = (name) => {
    const i = rest.indexOf(`--${name}`);
    return i >= 0 ? rest[i + 1] : undefined;
  };
  const socket = opt("socket");
  if (!socket || !["capture", "check"].includes(mode)) {
    console.error("usage: fixtures.mjs capture|check --socket <wyveld.sock> [--code <folder>]");
    process.exit(2);
  }
  await prepare(socket, opt("code"));
  const problems = [];
  for (const [name, path, body] of ANSWERS) {
    const ask = () => call(socket, body ? "POST" : "GET", path, body);
    const file = join(FIXTURES, `${name}.json`);
    if (mode === "capture") {
      mkdirSync(FIXTURES, { recursive: true });
      writeFileSync(file, `${JSON.stringify(await ask(), null, 2)}\n`);
      console.log(`wrote ${file}`);
    } else if (!existsSync(file)) {
      problems.push(`${name}: no fixture; run capture`);
    } else {
      // Some members come once the daemon's own reads of a folder finish (a site's breakpoints):
      // asked again for a few seconds before the answer counts as drift.
      const want = shape(JSON.parse(readFileSync(file, "utf8")));
      let found = [];
      for (let tries = 0; tries < 20; tries++) {
        found = drift(want, shape(await ask()));
        if (!found.length) break;
        await new Promise((r) => setTimeout(r, 250));
      }
      problems.push(...found.map((p) => `${name}${p}`));
    }
  }
  if (problems.length) {
    console.error(`The fixtures no longer match the daemon (run scripts/capture-fixtures to refresh them):\n  ${problems.join("\n  ")}`);
    process.exit(1);
  }
  if (mode === "check") console.log(`${ANSWERS.length} fixtures match the daemon`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) main().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
