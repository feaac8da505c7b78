import { describe, expect, it } from "vitest";
import { HOUR } from "./chartKit";
import {
  bucketWords, failureColumn, fanLineCount, fanName, fanPaths, heatColumnCount, heatColumns, heatmapName, moment, rowsUp, shadeStep, stripMarkers, stripName, stripSpan,
} from "./detailMath";

const EDGES = [50, 100, 250, 500, 1000, 2500];
const T0 = new Date(2027, 9, 17, 14, 0).getTime();

describe("latency heatmap", () => {
  it.each<[number, number, number]>([[0, 100, 0], [100, 100, 7], [1, 100, 1], [50, 100, 5], [3, 1, 7]])("shade of %s against %s is step %s", (n, max, step) => expect(shadeStep(n, max)).toBe(step));

  it("places durations by bucket, logarithmic inside it; an edge is the top of its own bucket", () => {
    expect(rowsUp(EDGES, 100)).toBe(2);
    expect(rowsUp(EDGES, 50)).toBe(1);
    expect(rowsUp(EDGES, Math.sqrt(100 * 250))).toBeCloseTo(2.5, 9);
    expect(rowsUp(EDGES, 20)).toBeCloseTo(0, 9); // 50 / 2.5: the first bucket's floor
    expect(rowsUp(EDGES, 0)).toBe(0);
    expect(rowsUp(EDGES, 6250)).toBeCloseTo(7, 9); // the top bucket ends at the last edge times 2.5
    expect(rowsUp(EDGES, 1e9)).toBe(7);
  });

  it.each<[number, boolean, string]>([
    [0, false, "under 50 ms"], [2, false, "100 to 250 ms"], [4, false, "500 ms to 1 s"], [5, false, "1 to 2.5 s"], [6, false, "over 2.5 s"],
    [0, true, "<50 ms"], [2, true, "100–250 ms"], [4, true, "500 ms–1 s"], [6, true, ">2.5 s"],
  ])("bucket %s (short %s) reads %s", (b, short, words) => expect(bucketWords(EDGES, b, short)).toBe(words));

  it("keeps only the latest 24 hours of 30 (12 when narrow), leaves gaps empty and drops older failures", () => {
    const hours = Array.from({ length: 30 }, (_, i) => ({ hourMs: T0 - (29 - i) * HOUR, count: 1, buckets: [1, 0, 0, 0, 0, 0, 0] })).filter((_, i) => i !== 27);
    const cols = heatColumns(hours, heatColumnCount(undefined, 800));
    expect(cols).toHaveLength(24);
    expect(cols[23].hourMs).toBe(T0);
    expect(cols[0].hourMs).toBe(T0 - 23 * HOUR);
    expect(cols[21].hour).toBeUndefined();
    expect(heatColumns(hours, heatColumnCount(undefined, 400))).toHaveLength(12);
    expect(heatColumns(hours, heatColumnCount(3, 400))).toHaveLength(3);
    expect(failureColumn(cols, T0 - 25 * HOUR)).toBe(-1);
    expect(failureColumn(cols, T0 + 59 * 60_000)).toBe(23);
  });

  it("names what it shows", () => {
    const cols = heatColumns([
      { hourMs: T0 - HOUR, count: 12, p95Ms: 900, buckets: [2, 10, 0, 0, 0, 0, 0] },
      { hourMs: T0, count: 3, p95Ms: 120, buckets: [0, 0, 3, 0, 0, 0, 0] },
    ], 24);
    expect(heatmapName(cols, EDGES, 2)).toBe("Latency heatmap, 24 hours: 15 requests, most took 50 to 100 ms, P95 120 ms in the latest hour, 2 failed requests");
    expect(heatmapName(heatColumns([{ hourMs: T0, count: 0, buckets: [] }], 12), EDGES, 0)).toBe("Latency heatmap, 12 hours: 0 requests");
  });
});

describe("occurrence strip", () => {
  it("covers at least the last 24 hours, and reaches back to an older occurrence", () => {
    expect(stripSpan([{ atMs: T0, route: "/" }], T0 - HOUR, T0)).toEqual({ startMs: T0 - 24 * HOUR, endMs: T0 });
    const old = T0 - 72 * HOUR;
    expect(stripSpan([{ atMs: old, route: "/" }, { atMs: T0, route: "/" }], old, T0 - HOUR)).toEqual({ startMs: old, endMs: T0 });
  });

  it("joins the markers when close, and moves the label left late in the track", () => {
    expect(stripMarkers(0.1, 0.9, 400)).toEqual({ shared: false, leftOfMarker: false });
    expect(stripMarkers(0.9, 0.95, 400)).toEqual({ shared: true, leftOfMarker: true });
    expect(stripMarkers(0.1, 0.15, 400)).toEqual({ shared: true, leftOfMarker: false });
  });

  it("reads moments and names the routes, most first", () => {
    expect(moment(T0 + 2 * 60_000)).toBe("Oct 17, 14:02");
    const occ = [{ atMs: T0 - HOUR, route: "/a" }, { atMs: T0, route: "/b" }, { atMs: T0, route: "/b" }];
    expect(stripName(occ, T0 - HOUR, T0)).toBe("3 occurrences on 2 routes, first Oct 17, 13:00, last Oct 17, 14:00: /b 2, /a 1");
  });
});

describe("fan-out", () => {
  it("draws at most 40 lines, spread from 6 px below the top to 6 px above the bottom", () => {
    expect([fanLineCount(120), fanLineCount(0), fanLineCount(3)]).toEqual([40, 1, 3]);
    const paths = fanPaths(3, 200, 100);
    expect(paths.map((d) => d.match(/ 100,([\d.]+)C/)![1])).toEqual(["6", "50", "94"]);
    expect(fanPaths(1, 200, 100)[0]).toBe("M0,50C50,50 50,50 100,50C150,50 150,50 200,50");
    expect(fanName({ label: "select orders", ms: 2.4 }, { label: "select items", count: 120, totalMs: 96 })).toBe("select orders runs once, 2.4 ms, then select items runs 120 times, 96 ms in total");
  });
});
