import { describe, expect, it } from "vitest";
import {
  areaWords, bucketRange, compact, endLabel, fitSplit, formatCount, formatMs, histogramName, histX, HOUR, listWords, mirroredName, niceMax, percentileHours, percentileName,
  plural, smoothPath, splitAreaName, splitName, stackHeights, statusMixName, statusWords, vitalName, vitalRating, waitRunName, type StatusHour,
} from "./chartKit";

describe("formats", () => {
  it.each<[number, string]>([[0.9, "0.9 ms"], [0.04, "0 ms"], [4, "4 ms"], [184.4, "184 ms"], [1620, "1.62 s"], [1000, "1 s"], [12_449, "12.4 s"], [Infinity, "–"], [NaN, "–"]])(
    "formatMs %s", (v, text) => expect(formatMs(v)).toBe(text));
  it.each<[number, number]>([[640, 800], [1000, 1000], [1001, 1200], [0, 1], [-3, 1], [7, 8], [0.3, 0.3], [11, 12]])("niceMax %s", (v, top) => expect(niceMax(v)).toBeCloseTo(top, 9));
  it.each<[number, string]>([[9999, "10K"], [1250, "1.3K"], [12_400, "12K"], [1000, "1K"], [2.5, "2.5"], [3.04, "3"], [640, "640"]])("compact %s", (v, text) => expect(compact(v)).toBe(text));
  it("counts, plurals and lists", () => {
    expect([formatCount(1234.6), plural(1, "request"), plural(1200, "request"), plural(2, "query", "queries")]).toEqual(["1,235", "1 request", "1,200 requests", "2 queries"]);
    expect([listWords([]), listWords(["a"]), listWords(["a", "b"]), listWords(["a", "b", "c"])]).toEqual(["", "a", "a and b", "a, b and c"]);
  });
  it("says Now for the hour that is under way, never for a later one", () => {
    const now = Date.UTC(2027, 8, 3, 15, 20);
    expect(endLabel(Date.UTC(2027, 8, 3, 15), now)).toBe("Now");
    expect(endLabel(Date.UTC(2027, 8, 3, 16), now)).not.toBe("Now");
    expect(endLabel(Date.UTC(2027, 8, 3, 14), now)).not.toBe("Now");
  });
});

describe("smooth lines", () => {
  const ys = (d: string) => [...d.matchAll(/[\d.-]+,([\d.-]+)/g)].map((m) => Number(m[1]));
  it("never overshoots its data: a flat run stays flat and zero never dips below the axis", () => {
    const d = smoothPath([[0, 50], [10, 0], [20, 0], [30, 40], [40, 40], [50, 100]]);
    expect(Math.min(...ys(d))).toBeGreaterThanOrEqual(0);
    expect(Math.max(...ys(d))).toBeLessThanOrEqual(100);
    expect(d).toContain("C13.33,0 16.67,0 20,0");
  });
  it("draws fewer than three points straight", () => expect(smoothPath([[10, 1], [0, 2]])).toBe("M0,2L10,1"));
});

describe("stacks and splits", () => {
  it("lifts a single 5xx in a busy hour to 3 % and takes it back from the 2xx part", () => {
    const h = stackHeights([1000, 0, 0, 1], 1001);
    expect(h[3]).toBeCloseTo(0.03);
    expect(h[0]).toBeCloseTo(0.97);
    expect(h[0] + h[3]).toBeCloseTo(1);
  });
  it.each<[number[], number, number]>([
    [[1, 1, 1, 1], 1000, 0.12],
    [[5, 0, 0, 0], 10, 0.5],
    [[0, 0, 0, 0], 10, 0],
  ])("a column of %j with the tallest at %s stands %s high", (counts, tallest, height) => {
    expect(stackHeights(counts, tallest).reduce((a, b) => a + b, 0)).toBeCloseTo(height);
  });

  it.each<[[number, number, number, number], Partial<Record<string, number>>]>([
    [[100, 80, 60, 0], { app: 0, db: 57.14, http: 42.86 }],
    [[100, 20, -5, 10], { app: 70, db: 20, http: 0, cache: 10 }],
    [[-1, 5, 0, 0], { app: 0, db: 0 }],
  ])("fitSplit %j", (args, parts) => {
    const s = fitSplit(...args);
    for (const [k, v] of Object.entries(parts)) expect(s[k as keyof typeof s]).toBeCloseTo(v!, 2);
    expect(s.other).toBe(0);
  });
  it.each<[Parameters<typeof splitName>[0], string]>([
    [{ app: 0, db: 0, http: 0, cache: 0, other: 0 }, "Where the time went: nothing recorded"],
    [{ app: 60, db: 30, http: 0, cache: -4, other: 10 }, "Where the time went, 100 ms in all: App code 60 ms (60%), Database 30 ms (30%), Other 10 ms (10%)"],
  ])("%j", (split, name) => expect(splitName(split)).toBe(name));
});

describe("names in words", () => {
  const h0 = Date.UTC(2027, 8, 3, 12);
  const at = (i: number) => h0 + i * HOUR;
  const hh = (ms: number) => `${String(new Date(ms).getHours()).padStart(2, "0")}:${String(new Date(ms).getMinutes()).padStart(2, "0")}`;

  it("requests and server errors an hour", () => {
    expect(areaWords([3, 9, 9], [at(0), at(1), at(2)])).toBe(`Requests an hour over 3 hours: 21 in all, busiest 9 at ${hh(at(1))}`);
    expect(areaWords([0, 0], [at(0), at(1)], true)).toBe("Server errors an hour over 2 hours: 0 in all");
  });
  it("status codes", () => {
    const hours: StatusHour[] = [[1000, 20, 3, 1], [500, 0, 0, 0]];
    expect(statusMixName(hours)).toBe("Status codes by hour, 2 hours: 1,524 requests, 1,500 2xx, 20 3xx, 3 4xx and 1 5xx");
    expect(statusWords(hours)).toBe("1 answered 5xx, failed, and 3 answered 4xx, of 1,524 requests.");
    expect(statusWords([[1, 0, 0, 0]])).toBe("0 answered 5xx, failed, and 0 answered 4xx, of 1 request.");
  });
  it("percentiles, each at least the one below", () => {
    const bands = percentileHours([
      { hourMs: at(0), requests: 0, avgMs: 0, p99Ms: 1 },
      { hourMs: at(1), requests: 12, avgMs: 40, p50Ms: 30, p75Ms: 20, p99Ms: 900 },
    ]);
    expect(bands).toEqual([{ hourMs: at(1), p50: 30, p75: 30, p95: 30, p99: 900, avg: 40 }]);
    expect(percentileName(bands, at(5))).toBe(`Percentiles over 1 hour. At ${hh(at(1))}: P99 900 ms, P95 30 ms, P75 30 ms, P50 30 ms, Average 40 ms`);
    expect(percentileName(bands, at(1) + 60_000)).toMatch(/^Percentiles over 1 hour\. Now: /);
  });
  it("share of time by kind", () => {
    const hours = [{ hourMs: at(0), requests: 4, avgMs: 100, dbMs: 50 }, { hourMs: at(1), requests: 2, avgMs: 100, dbMs: 10 }, { hourMs: at(2), requests: 0, avgMs: 0 }];
    expect(splitAreaName(hours)).toBe("Share of time by kind over 2 hours, on average: App code 70%, Database 30%");
  });
  it("histograms, their axis and their ranges", () => {
    const edges = [100, 200, 400];
    expect([histX(edges, 50), histX(edges, 100), histX(edges, 300), histX(edges, 500), histX(edges, 10_000)]).toEqual([0.125, 0.25, 0.625, 0.875, 1]);
    expect([0, 1, 3].map((i) => bucketRange(edges, i))).toEqual(["under 100 ms", "100 ms to 200 ms", "over 400 ms"]);
    expect(histogramName([1, 5, 2, 0], edges)).toBe("8 in 4 buckets, most 100 ms to 200 ms");
    const bands = [{ upTo: 2500, label: "Good", tone: "good" as const }, { upTo: 4000, label: "Needs work", tone: "fair" as const }, { upTo: Infinity, label: "Poor", tone: "poor" as const }];
    expect(histogramName([1, 5, 2, 0], edges, { marker: { value: 3000, label: "P75" }, bands })).toBe("8 in 4 buckets, most 100 ms to 200 ms; P75 3 s, needs work");
    expect(histogramName([0, 0], edges)).toBe("Nothing recorded in these hours");
  });
  it("jobs processed and failed", () => {
    const hours = [{ hourMs: at(0), up: 40, down: 0 }, { hourMs: at(1), up: 12, down: 3 }];
    expect(mirroredName(hours, "Processed", "Failed")).toBe(`Processed and failed by hour over 2 hours: 52 processed, 3 failed, most failed 3 at ${hh(at(1))}`);
    expect(mirroredName([{ hourMs: at(0), up: 1, down: 0 }], "Processed", "Failed")).toBe("Processed and failed by hour over 1 hour: 1 processed, 0 failed");
  });
  it.each<[Parameters<typeof vitalName>, string, string | undefined]>([
    [["lcp", 2500], "LCP at P75: 2.5 s, good", "Good"],
    [["inp", 320], "INP at P75: 320 ms, needs work", "Needs work"],
    [["cls", 0.31], "CLS at P75: 0.31, poor", "Poor"],
    [["cls", undefined], "CLS: not measured yet", undefined],
  ])("vital %j", (args, name, rating) => {
    expect(vitalName(...args)).toBe(name);
    if (args[1] !== undefined) expect(vitalRating(args[0], args[1])).toBe(rating);
  });
  it("waits and runs", () => expect(waitRunName(-5, 1620)).toBe("Waited 0 ms in the queue, ran 1.62 s"));
});
