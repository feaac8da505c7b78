import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import {
  appStartMs, eventItems, exceptionsOf, frameRows, icicle, pageTiming, queryGroups, serverSpans, sqlWithValues, stagesOf, suggestFix, timeSplit, valuesLine, dumpsForQueries, canonicalParts, logfmt,
  type MonitorEvent, type Trace,
} from "./traceModel";
import { curlOf, filterRows, maskedNote, NO_FILTERS, savedTime, type Row } from "./requestRows";

const TRACE: Trace = JSON.parse(readFileSync(new URL("../../../fixtures/monitor-trace.json", import.meta.url), "utf8"));
const query = (offsetMs: number, durMs: number, fp = "fp"): MonitorEvent => ({ kind: "query", offsetUs: offsetMs * 1000, durationUs: durMs * 1000, fingerprint: fp, name: "select ?" });
const withEvents = (events: MonitorEvent[], extra: Partial<Trace> = {}): Trace => ({ ...TRACE, upstreamOffsetMs: 0, findings: [], executions: [{ ...TRACE.executions![0], events }], ...extra });

describe("the timeline of a trace with nested spans, queries and an N+1", () => {
  it("orders its rows by start, collapses the repeated shape and marks the N+1", () => {
    const spans = serverSpans(TRACE);
    expect(spans.map((s) => s.label)).toEqual(["Query", "Query ×6", "Cache miss", "HTTP out", "Log", "Job queued", "Exception"]);
    const starts = spans.map((s) => s.startMs);
    expect(starts).toEqual([...starts].sort((a, b) => a - b));
    const n1 = spans[1];
    expect(n1).toMatchObject({ key: "q:fp-items", count: 6, finding: "nPlusOne", bad: false, startMs: 1.2 + 9, runs: expect.any(Array) });
    expect(n1.sumMs).toBeCloseTo(5.4);
    expect(n1.startMs + n1.durationMs).toBeCloseTo(1.2 + 9 + 5 * 1.5 + 0.9);
    expect(spans[0].finding).toBeUndefined();
    expect(spans.find((s) => s.kind === "exception")?.bad).toBe(true);
  });

  it("collapses a shape from five runs, not four", () => {
    expect(serverSpans(withEvents([0, 1, 2, 3].map((i) => query(i, 1)))).map((s) => s.label)).toEqual(["Query", "Query", "Query", "Query"]);
    const five = serverSpans(withEvents([4, 0, 1, 2, 3].map((i) => query(i * 2, 1))));
    expect(five).toHaveLength(1);
    expect(five[0]).toMatchObject({ label: "Query ×5", startMs: 0, durationMs: 9, sumMs: 5 });
  });

  it("places stages from the app's start, skipping a job's wait", () => {
    expect(stagesOf(TRACE)).toEqual([{ name: "bootstrap", startMs: 1.2, durationMs: 5 }, { name: "controller", startMs: 6.2, durationMs: 33 }, { name: "view", startMs: 39.2, durationMs: 8 }]);
    const late = { ...TRACE, upstreamOffsetMs: undefined, executions: [{ ...TRACE.executions![0], startedMs: TRACE.startedMs + 3, stages: { wait: 400, handle: 10 } }] };
    expect(appStartMs(late)).toBe(3);
    expect(stagesOf(late)).toEqual([{ name: "handle", startMs: 3, durationMs: 10 }]);
  });

  it("splits the time and finds the slowest path", () => {
    const s = timeSplit(TRACE);
    expect(s.db).toBeCloseTo(2.4 + 5.4);
    expect(s.http).toBeCloseTo(12.5);
    expect(s.other).toBeCloseTo(48.6 - 46.1);
    expect(icicle(TRACE).path).toBe("controller › http out: get https://api.stripe.test/v1/charges answered 200, 13 ms");
    const bare = withEvents([], { executions: [{ ...TRACE.executions![0], stages: {}, events: [] }] });
    expect(icicle(bare).path).toBe("app, 46 ms");
    expect(pageTiming(TRACE)).toBeUndefined();
  });

  it("groups queries by shape, N+1 first, and suggests the fix", () => {
    const groups = queryGroups(TRACE);
    expect(groups.map((g) => [g.key, g.count])).toEqual([["fp-items", 6], ["fp-orders", 1]]);
    expect(groups[0].nPlusOne?.count).toBe(6);
    expect(valuesLine(groups[0].events)).toBe("100; 101; 102; 103; 104; 105");
    expect(suggestFix("laravel", "select * from orders", "select * from `order_items` where order_id = ?")).toEqual({ note: "Load the order_items with the orders in one query:", code: "->with('orderItem')" });
    expect(suggestFix("laravel", undefined, "select 1")).toBeUndefined();
    expect(sqlWithValues("? ? ?", [5, "O'Brien"])).toBe("5 'O''Brien' ?");
    const dumps = [{ id: "d1", kind: "query", values: ["select * from `order_items` where `order_id` = 100"] }, { id: "d2", kind: "query", values: ["select * from order_items where order_id = 101"] }];
    const paired = dumpsForQueries(groups[0].events, dumps);
    expect(paired.get(groups[0].events[1])?.id).toBe("d2");
  });

  it("lists events in order, exceptions with their frames and the canonical line", () => {
    const items = eventItems(TRACE, "from 127.0.0.1");
    expect(items.map((i) => i.label)).toEqual(["Request", "Cache miss", "HTTP out", "Log", "Job queued", "Exception", "Response"]);
    expect(items.at(-1)).toMatchObject({ text: "500, 31 bytes", bad: true });
    const [thrown] = exceptionsOf(TRACE);
    expect(thrown).toMatchObject({ cls: "ErrorException", message: "Undefined variable $total", where: "resources/views/orders.blade.php:8", group: "ex-1" });
    expect(frameRows(thrown.frames).map((r) => ("label" in r ? r.label : r.first))).toEqual([true, "2 framework frames", false]);
    expect(canonicalParts(TRACE.fields!).find((p) => p.key === "http.status")?.tone).toBe("bad");
    expect(logfmt({ a: "x y", b: null, c: 1 })).toBe('a="x y" b= c=1');
  });
});

describe("requests", () => {
  const req = { id: 1, site: "shop", startedAtMs: 0, method: "POST", uri: "/api?x=1", scheme: "https", status: 200, durationMs: 5,
    requestHeaders: [["Host", "shop.test"], ["Content-Length", "9"], ["X-Note", "it's"]] as [string, string][], requestBody: { text: "{\"a\":'b'}", size: 9 } };
  it("writes a cURL command with quotes escaped", () => {
    expect(curlOf(req)).toBe("curl -X POST 'https://shop.test/api?x=1' \\\n  -H 'X-Note: it'\\''s' \\\n  --data-raw '{\"a\":'\\''b'\\''}'");
  });
  it("names masked headers and filters rows", () => {
    expect(maskedNote(["authorization"])).toBe("Authorization was masked when this request was saved, so it can't be shown.");
    expect(maskedNote(["cookie", "set-cookie", "x-api-key"])).toBe("Cookie, Set-Cookie and X-Api-Key were masked when this request was saved, so they can't be shown.");
    const rows: Row[] = [{ id: "1", atMs: 0, method: "GET", path: "/a", site: "shop", status: 503, durationMs: 1200, shared: true, kind: "document" }, { id: "2", atMs: 0, method: "POST", path: "/b", site: "blog", status: 200, durationMs: 20, shared: false, kind: "script" }];
    expect(filterRows(rows, { ...NO_FILTERS, status: "5" }).map((r) => r.id)).toEqual(["1"]);
    expect(filterRows(rows, { ...NO_FILTERS, kind: "script", search: "blog" }).map((r) => r.id)).toEqual(["2"]);
    expect(filterRows(rows, { ...NO_FILTERS, slower: 1000, shared: true }).map((r) => r.id)).toEqual(["1"]);
    const now = new Date(2026, 9, 20, 12).getTime();
    expect([savedTime(now - 3600_000, now), savedTime(now - 86400_000, now), savedTime(new Date(2026, 9, 15, 16, 2).getTime(), now)]).toEqual(["Today 11:00", "Yesterday 12:00", "Oct 15 16:02"]);
  });
});
