import { describe, expect, it } from "vitest";
import type { CoreService } from "../../client/state";
import { bootSteps, finishedPrefix, shownSteps } from "./boot";

const core = (dns: Partial<CoreService> = {}, proxy: Partial<CoreService> = {}): CoreService[] => [
  { id: "ca", label: "Certificates", detail: "Quenlo CA", state: "running" },
  { id: "dns", label: "DNS", detail: "*.test :53", state: "running", ...dns },
  { id: "proxy", label: "Proxy", detail: "127.0.0.1:80", state: "running", ...proxy },
];
const view = (steps: ReturnType<typeof bootSteps>) => steps.map((s) => `${s.label}:${s.state}:${s.detail}`);

describe("the boot steps", () => {
  it.each([
    ["daemon down", bootSteps(false, [], 0, false), ["Quenlo:doing:Waiting for it to answer", "Certificates:waiting:", "DNS:waiting:", "Proxy:waiting:", "Sites:waiting:"]],
    ["all running", bootSteps(true, core(), 1, false), ["Quenlo:done:Answering", "Certificates:done:Quenlo CA", "DNS:done:*.test :53", "Proxy:done:127.0.0.1:80", "Sites:done:1 site"]],
    ["DNS port in use", bootSteps(true, core({ state: "failed", problem: { port: 53 } }), 3, false), ["Quenlo:done:Answering", "Certificates:done:Quenlo CA", "DNS:failed:Port in use", "Proxy:done:127.0.0.1:80", "Sites:done:3 sites"]],
    ["proxy starting", bootSteps(true, core({}, { state: "starting" }), 2, false), ["Quenlo:done:Answering", "Certificates:done:Quenlo CA", "DNS:done:*.test :53", "Proxy:doing:Starting", "Sites:doing:Reading your folders"]],
    ["proxy starting, gave up", bootSteps(true, core({}, { state: "starting" }), 2, true).slice(4), ["Sites:done:2 sites"]],
  ])("%s", (_name, steps, want) => expect(view(steps)).toEqual(want));

  it("lights steps one after another", () => {
    const steps = bootSteps(true, core(), 1, false);
    expect(finishedPrefix(steps)).toBe(5);
    // A proxy still starting holds the lamps after it, until the sites stop waiting for it.
    const starting = bootSteps(true, core({}, { state: "starting" }), 2, true);
    expect([finishedPrefix(starting), finishedPrefix(starting, true)]).toEqual([3, 5]);
    expect(view(shownSteps(steps, 2))).toEqual(["Quenlo:done:Answering", "Certificates:done:Quenlo CA", "DNS:doing:Starting", "Proxy:waiting:", "Sites:waiting:"]);
  });
});
