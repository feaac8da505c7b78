import { describe, expect, it } from "vitest";
import type { Site } from "../../client/state";
import type { MonitorGroup } from "../monitor/format";
import { errorBarsName, frontEndRows, lastHourRows, runningRows, tailHref, tailParts, uptimeWords, vitalsByPage } from "./homeSections";

const site = (id: string, more: Partial<Site> = {}): Site => ({ id, domain: `${id}.test`, state: "running", framework: "Laravel", runtime: { name: "PHP", version: "8.4" }, ...more });

describe("Running now", () => {
  it("lists shared, starting, process and dev-server sites and running services, each with its detail", () => {
    const sites = [
      site("plain"),
      site("shared", { share: { state: "live", url: "https://abc.example.net", requests: 0 } }),
      site("worker", { processes: [{ id: "q", name: "queue", state: "running" }, { id: "s", name: "vite", state: "stopped" }, { id: "m", name: "migrate", once: true }] }),
      site("api", { kind: "python", framework: "FastAPI", runtime: { name: "Python", version: "3.12" } }),
      site("next", { kind: "command", framework: "Next.js", runtime: { name: "Node", version: "22" } }),
      site("down", { state: "failed", share: { state: "live", url: "https://x", requests: 0 } }),
    ];
    const services = [{ id: "mail", kind: "mail", label: "Mail", port: 1025, state: "running" }, { id: "pg", label: "PostgreSQL", version: "18.6.1", port: 5432, state: "starting" }, { id: "redis", label: "Redis", port: 6379, state: "stopped" }];
    expect(runningRows(sites, services).map((r) => [r.title, r.detail, r.tone, r.href])).toEqual([
      ["shared.test", "Shared at abc.example.net", "shared", "/site/shared/overview"],
      ["worker.test", "Laravel on PHP 8.4, with 1 of 2 processes", "running", "/site/worker/overview"],
      ["api.test", "FastAPI on Python 3.12", "running", "/site/api/overview"],
      ["next.test", "Next.js, with its dev server", "running", "/site/next/overview"],
      ["Mail", "Catching at 127.0.0.1:1025", "running", "/mail"],
      ["PostgreSQL 18.6", "127.0.0.1:5432", "starting", "/services?id=pg"],
    ]);
  });

  it.each<[number, string]>([[40, "40 s"], [720, "12 min"], [2 * 3600 + 14 * 60, "2 h 14 min"], [7200, "2 h"], [86_400, "1 day"], [3 * 86_400 + 5, "3 days"]])("uptime %s reads %s", (s, words) => expect(uptimeWords(s)).toBe(words));
});

describe("Last hour", () => {
  it("lists only sites with requests, most first, and names where errors fell", () => {
    const stats = (n: number) => ({ requestsHour: n, requests5m: new Array(12).fill(0), errorsHour: 0, errors5m: new Array(12).fill(0) });
    const rows = lastHourRows([{ site: "a", domain: "a.test", stats: stats(3) }, { site: "b", domain: "b.test", stats: stats(0) }, { site: "c", domain: "c.test", stats: stats(9) }]);
    expect(rows.map((r) => r.site)).toEqual(["c", "a"]);
    expect(lastHourRows({ error: "x" })).toEqual([]);
    const errs = [0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 2];
    expect(errorBarsName(errs)).toBe("Server errors every 5 minutes over the last hour, 1 at 30 minutes ago and 2 now");
  });
});

describe("Front end", () => {
  const page = (key: string, failed: number, p75Ms?: number): MonitorGroup => ({ site: "shop", kind: "page", key, label: key, firstMs: 0, lastMs: 0, count: 10, failed, avgMs: 0, maxMs: 0, p75Ms });
  const vital = (pageKey: string, detail: string, p75Ms: number): MonitorGroup => ({ ...page(`${pageKey}|${detail}`, 0, p75Ms), kind: "vital", detail });
  it("sorts by the worst vital, then JS errors, with LCP falling back to the page's own P75", () => {
    const vitals = vitalsByPage([vital("/slow", "inp", 800), vital("/fair", "cls", 150), vital("/good", "lcp", 900)]);
    expect(vitals.get("shop|/fair|cls")).toBeCloseTo(0.15, 9);
    const rows = frontEndRows([page("/good", 5), page("/quiet", 9), page("/fair", 0), page("/slow", 0, 1000)], vitals);
    expect(rows.map((r) => [r.group.key, r.worst])).toEqual([["/slow", 0], ["/fair", 1], ["/quiet", 2], ["/good", 2]]);
    expect(rows[0].lcp).toBe(1000);
    expect(frontEndRows(Array.from({ length: 8 }, (_, i) => page(`/p${i}`, i)), new Map())).toHaveLength(5);
  });
});

describe("canonical tail", () => {
  it("puts the known fields first, leaves out the noisy ones and opens what the line names", () => {
    const f = { "user.id": 7, id: 1042, "http.status": 500, site: "shop", at: null, "http.path": "/orders?x=1", "http.route": "/orders", kind: "request", duration_ms: 1200, memory_kb: 4000 };
    expect(tailParts(f).map((p) => `${p.key}=${p.value}${p.tone ? `:${p.tone}` : ""}`)).toEqual(["site=shop", "kind=request", "http.route=/orders", "http.status=500:bad", "duration_ms=1200:warn", "user.id=7"]);
    expect(tailHref(f)).toBe("/site/shop/requests?id=1042");
    expect(tailHref({ id: "ex-9", site: "shop" })).toBe("/monitor?tab=jobs&execution=ex-9&site=shop");
    expect(tailHref({ kind: "command" })).toBe("/monitor?tab=canonical");
  });
});
