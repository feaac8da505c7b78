// Runs axe-core in a page and fails on any serious or critical violation.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import assert from "node:assert/strict";

const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

export async function noSeriousViolations(page, what) {
  // Evaluated rather than added as a script tag: the interface's CSP refuses inline scripts.
  if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(AXE);
  const found = await page.evaluate(async () => {
    // Colours are read mid-fade otherwise: let the entrance animations end (endless ones never do).
    const ending = document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {}));
    await Promise.race([Promise.all(ending), new Promise((r) => setTimeout(r, 5000))]);
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations.filter((v) => v.impact === "serious" || v.impact === "critical").map((v) => `${v.id}: ${v.help} (${v.nodes.slice(0, 3).map((n) => `${n.target.join(" ")} ${n.any[0]?.message ?? ""}`).join(", ")})`);
  });
  assert.deepEqual(found, [], `${what}: ${found.join("; ")}`);
}
