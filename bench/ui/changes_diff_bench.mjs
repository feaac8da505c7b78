// How long the Changes page takes to draw a file's diff of 10,000 changed lines: from the diff's
// answer to the first drawn row, and until the page answers a click again. Runs the built
// interface with the fake bridge: node bench/ui/changes_diff_bench.mjs (WYVEL_UI_DIST as the tests).
import { STATE, openWindow, serve, launch, dist } from "../../app/ui/e2e/support.mjs";

const LINES = Number(process.env.BENCH_LINES ?? 10_000);
const rows = [];
for (let i = 0; i < LINES / 2; i++) rows.push(`-    $total${i} = $price * $qty; // line ${i}`, `+    $total${i} = round($price * $qty, 2); // line ${i}`);
const patch = `@@ -1,${LINES / 2} +1,${LINES / 2} @@ class Cart\n${rows.join("\n")}\n`;
const file = { path: "app/Cart.php", status: "modified", staged: "no", stamp: "1", added: LINES / 2, removed: LINES / 2 };
const changes = { state: "changes", branch: "main", added: LINES / 2, removed: LINES / 2, files: [file] };

const server = await serve(dist());
const browser = await launch();
const runs = [];
for (let run = 0; run < 3; run++) {
  const { page, context } = await openWindow(browser, server.url, {
    hash: "#/site/shop/changes", width: 1400, height: 900,
    answers: { "GET /v1/state": STATE, "GET /v1/sites/shop/changes": changes, "GET /v1/sites/shop/changes/diff": { kind: "text", patch, truncated: false } },
  });
  // Past 1,500 changed lines the card starts folded; the time runs from Load diff.
  await page.getByRole("button", { name: "Load diff" }).waitFor();
  const ms = await page.evaluate(() => new Promise((resolve) => {
    const start = performance.now();
    document.querySelector(".dk-change-body button").click();
    const seen = () => document.querySelector(".dk-diff-row") ? requestAnimationFrame(() => resolve(performance.now() - start)) : requestAnimationFrame(seen);
    seen();
  }));
  runs.push(ms);
  await context.close();
}
console.log(`${LINES} changed lines: first paint ${runs.map((m) => `${Math.round(m)} ms`).join(", ")}`);
await browser.close();
server.close();
