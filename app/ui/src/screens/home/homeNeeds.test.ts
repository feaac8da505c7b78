import { describe, expect, it } from "vitest";
import { homeNeeds, nPlusOneFound, siteWhy, type MonitorOverview } from "./homeNeeds";
import type { MonitorGroup } from "../monitor/format";

const NOW = Date.UTC(2026, 0, 10, 12);
const HOUR = 3_600_000;
const domainOf = (s: string) => `${s}.test`;
const actions = { retryCore: () => {}, startSite: () => {}, startService: () => {} };
const group = (over: Partial<MonitorGroup>): MonitorGroup => ({ site: "shop", kind: "exception", key: "k", label: "ErrorException: Undefined variable {s}", detail: "app/Order.php:8", firstMs: NOW - 2 * HOUR, lastMs: NOW - HOUR, count: 1, failed: 1, avgMs: 0, maxMs: 0, ...over }) as MonitorGroup;
const overview = (over: Partial<MonitorOverview>): MonitorOverview => ({ sites: [], newExceptions: [], failed: [], slower: [], nPlusOne: [], slowest: [], pages: [], ...over });
const needs = (o: Partial<Parameters<typeof homeNeeds>[0]>) => homeNeeds({ core: [], sites: [], services: [], domainOf, actions, now: NOW, ...o });

describe("Home's needs", () => {
  it("joins one exception on two sites into one row that keeps its key when a site joins", () => {
    const one = needs({ overview: overview({ newExceptions: [group({ sample: "1042" })] }) });
    expect(one.map((n) => [n.text, n.note, n.href])).toEqual([["shop.test New exception: ErrorException, Undefined variable ….", "Backend, first seen 2 h ago.", "/site/shop/requests?id=1042"]]);
    const two = needs({ overview: overview({ newExceptions: [group({ count: 3 }), group({ site: "blog", key: "k2", count: 2, lastMs: NOW - 60_000 })] }) });
    expect(two).toHaveLength(1);
    expect(two[0].text).toBe("New exception on 2 sites: ErrorException, Undefined variable ….");
    expect(two[0].sites?.map((s) => s.domain)).toEqual(["blog.test", "shop.test"]);
    expect(two[0].key).toBe(one[0].key);
  });

  it.each([
    ["a job failing once on each of two sites for different reasons", overview({ failed: [
      { id: "a", site: "shop", source: "job", name: "SendInvoice", startedMs: NOW - HOUR, events: [{ kind: "exception", attrs: { message: "Timed out" } }] },
      { id: "b", site: "blog", source: "job", name: "SendInvoice", startedMs: NOW - 2 * HOUR, events: [{ kind: "exception", attrs: { message: "No mailer" } }] },
    ] }), "SendInvoice failed on 2 sites today.", "Once on each. The last one failed 1 h ago."],
    ["a route from 200 ms to 700 ms", overview({ slower: [{ group: group({ kind: "route", key: "GET /orders", label: "GET /orders", p95Ms: 700 }), beforeP95Ms: 200 }] }),
      "shop.test /orders got slower: P95 700 ms today, against 200 ms over the last 7 days.", "3.5 times slower, 500 ms more."],
  ])("%s", (_what, o, text, note) => {
    expect(needs({ overview: o }).map((n) => [n.text, n.note])).toEqual([[text, note]]);
  });

  it("names a port's holder only when it isn't Quenlo's own", () => {
    const core = [
      { id: "proxy", label: "Site proxy", detail: "", state: "failed" as const, problem: { port: 80, message: "Port 80 is held.", holder: { name: "nginx", pid: 812 } } },
      { id: "dns", label: "DNS", detail: "", state: "failed" as const, problem: { port: 53, message: "Quenlo's earlier run still holds port 53.", holder: { name: "wyveld", pid: 9, wyvel: true } } },
      { id: "mail", label: "Mail", detail: "", state: "running" as const },
    ];
    expect(needs({ core }).map((n) => [n.text, n.note, n.action?.words])).toEqual([
      ["Site proxy can't use port 80. nginx (PID 812) holds it, and it isn't part of Quenlo.", "Close or stop nginx, then try again.", "Try again"],
      ["Quenlo's earlier run still holds port 53.", undefined, "Try again"],
    ]);
  });

  it("says why a site is marked: failures first, then warnings, else nothing new", () => {
    const o = overview({
      sites: [{ site: "shop", count: 10, failed: 2, hours: [], failedHours: [0, 2] }, { site: "blog", count: 5, failed: 0, hours: [] }, { site: "api", count: 1, failed: 0, hours: [] }],
      newExceptions: [group({})], nPlusOne: [{ id: 1, site: "shop", method: "GET", route: "/a" } as never, { id: 2, site: "blog", method: "GET", route: "/b" } as never, { id: 3, site: "blog", method: "GET", route: "/c" } as never],
    });
    expect(["shop", "blog", "api"].map((s) => siteWhy(s, o))).toEqual([
      { tone: "failed", why: "1 new exception, 2 server errors in the last hour and an N+1" },
      { tone: "warn", why: "2 N+1s" },
      { tone: "running", why: "Nothing new" },
    ]);
  });
});

describe("site checks and the app update", () => {
  const site = (id: string) => ({ id, domain: `${id}.test`, state: "running" });
  it("joins sites by their first check, says how many more each has, and puts the update last", () => {
    const checks = new Map([
      ["shop", [{ id: "a", text: "APP_KEY is empty." }, { id: "b", text: "Storage isn't linked." }]],
      ["blog", [{ id: "c", text: "APP_KEY is empty." }]],
      ["api", [{ id: "d", text: "Migrations are waiting." }, { id: "e", text: "x" }, { id: "f", text: "y" }]],
    ]);
    const out = needs({ sites: [site("shop"), site("blog"), site("api"), site("quiet")], checks, overview: overview({ slower: [{ group: group({ kind: "route", key: "GET /", label: "GET /", p95Ms: 700 }), beforeP95Ms: 200 }] }), update: { current: "1.2.0", available: "1.3.0" } });
    expect(out.map((n) => [n.text, n.note])).toEqual([
      ["On 2 sites: APP_KEY is empty.", "Each site's Overview says what to do."],
      ["api.test: Migrations are waiting.", "And 2 more on its Overview."],
      ["shop.test / got slower: P95 700 ms today, against 200 ms over the last 7 days.", "3.5 times slower, 500 ms more."],
      ["Quenlo 1.3.0 is ready.", "You have 1.2.0. What's new is in Settings › About."],
    ]);
    expect(out[0].sites).toEqual([{ domain: "shop.test", href: "/site/shop/overview", detail: "And 1 more" }, { domain: "blog.test", href: "/site/blog/overview", detail: undefined }]);
    expect(out[1].href).toBe("/site/api/overview");
    expect(needs({ update: { current: "1.2.0" } })).toEqual([]);
  });
});

describe("an N+1 row with its trace read", () => {
  const summary = { id: 7, site: "shop", startedMs: NOW - 60_000, durationMs: 40, method: "GET", path: "/orders", route: "/orders", status: 200, kind: "page" };
  const sql = "select * from `order_items` where `order_id` = ? and `deleted_at` is null order by `id`";
  const trace = (events: object[], browser = false) => ({ id: 7, findings: [{ kind: "nPlusOne", fingerprint: "fp", count: 12, totalMs: 9 }],
    executions: [{ id: "e", site: "shop", source: browser ? "browser" : "request", startedMs: 0, events }] }) as never;
  it("names the repeated SQL, cut at 64 characters, and where it runs from", () => {
    const found = nPlusOneFound(trace([{ kind: "query", fingerprint: "other", name: "x" }, { kind: "query", fingerprint: "fp", name: "items", attrs: { sql }, file: "app/Order.php", line: 33 }]))!;
    expect(found).toEqual({ sql, count: 12, where: "app/Order.php:33" });
    const [row] = needs({ overview: overview({ nPlusOne: [summary as never] }), nPlusOne: new Map([["shop|GET /orders", found]]) });
    expect([row.text, row.note]).toEqual([`shop.test N+1 found today in GET /orders: ${sql.slice(0, 64)}… runs 12 times a request.`, "From app/Order.php:33."]);
    expect(nPlusOneFound(trace([{ kind: "query", fingerprint: "fp", name: "items" }], true))).toBeUndefined();
  });
});
