// The steps a window shows while the daemon and its core services come up.
import type { CoreService } from "../../client/state";
import { shortState } from "../../controls/ports";

export type BootState = "waiting" | "doing" | "done" | "failed";
export interface BootStep { label: string; state: BootState; detail: string }

export const SLOW_BOOT_MS = 5000;
export const BOOT_GIVE_UP_MS = 8000;
export const STAGGER_MS = 140;
export const HOLD_MS = 320;

const CORE: [string, string, string][] = [["ca", "Certificates", "Loading the Quenlo CA"], ["dns", "DNS", "Starting"], ["proxy", "Proxy", "Starting"]];
const settled = (c?: CoreService) => c?.state === "running" || c?.state === "failed";

export function bootSteps(loaded: boolean, core: CoreService[], siteCount: number, gaveUp: boolean): BootStep[] {
  const steps: BootStep[] = [loaded ? { label: "Quenlo", state: "done", detail: "Answering" } : { label: "Quenlo", state: "doing", detail: "Waiting for it to answer" }];
  for (const [id, label, doing] of CORE) {
    const c = core.find((x) => x.id === id);
    if (!loaded || !c) steps.push({ label, state: "waiting", detail: "" });
    else if (c.state === "running") steps.push({ label, state: "done", detail: c.detail });
    else if (c.state === "failed") steps.push({ label, state: "failed", detail: shortState(c.problem) });
    else steps.push({ label, state: "doing", detail: doing });
  }
  const ready = loaded && (gaveUp || (core.length > 0 && CORE.every(([id]) => settled(core.find((x) => x.id === id)))));
  steps.push(ready ? { label: "Sites", state: "done", detail: siteCount === 1 ? "1 site" : `${siteCount} sites` }
    : { label: "Sites", state: loaded ? "doing" : "waiting", detail: loaded ? "Reading your folders" : "" });
  return steps;
}

// The steps as drawn while `lit` of them have lit: later ones wait without words.
export function shownSteps(steps: BootStep[], lit: number): BootStep[] {
  return steps.map((s, i) => (i < lit ? s : i === lit ? (s.state === "waiting" ? s : { ...s, state: "doing", detail: s.state === "doing" ? s.detail : doingWords(i) }) : { ...s, state: "waiting", detail: "" }));
}
const doingWords = (i: number): string => ["Waiting for it to answer", "Loading the Quenlo CA", "Starting", "Starting", "Reading your folders"][i] ?? "";

// How many steps from the top may light. Once the sites stopped waiting for the core services,
// a service still starting no longer holds the boot, or its screen would never show.
export const finishedPrefix = (steps: BootStep[], gaveUp = false): number => {
  if (gaveUp) return steps.length;
  const i = steps.findIndex((s) => s.state !== "done" && s.state !== "failed");
  return i < 0 ? steps.length : i;
};
