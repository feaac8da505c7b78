import { describe, expect, it, vi } from "vitest";
import { popOut } from "./actions";
import { foldedEdges } from "./DockEdges";
import { dock, emptyLayout, findOut, fits, float, openedSite, readLayout, resolvePath, samePath, setOwnLayout, setPath, shiftSplit, type Layout } from "./layout";
import { snapTarget, type DockGeometry } from "./snap";
import { createLayoutStore, type WindowHost } from "./store";
import { titleFor } from "./titles";

describe("reading a layout", () => {
  it("keeps what is sound and drops main-window-only screens", () => {
    const l = readLayout({ shared: { left: { size: -5, panels: [{ id: "a", path: "/import?from=projects" }, { id: "b", path: "/logs", weight: 0 }] } } });
    expect(l.shared.left).toEqual({ size: 340, panels: [{ id: "b", path: "/logs", weight: 1 }] });
    expect(l.shared.right).toEqual({ size: 340, panels: [] });
    expect(l.shared.bottom).toEqual({ size: 248, panels: [] });
    expect(l.floating).toEqual([]);
  });
  it.each([
    [null, emptyLayout()],
    [{ active: "gone", sites: {}, openSite: 3 }, emptyLayout()],
    [{ floating: [{ id: "x", path: "/import" }, { id: "y", path: "/settings?section=import", onTop: true }, { id: 1, path: "/logs" }] }, { ...emptyLayout(), floating: [{ id: "y", path: "/settings?section=import", onTop: true }] }],
  ])("%j", (raw, want) => expect(readLayout(raw)).toEqual(want));
});

describe("operations", () => {
  const two = dock(dock(emptyLayout(), { id: "a", path: "/logs" }, { edge: "right", index: 0 }), { id: "b", path: "/mail" }, { edge: "right", index: 1 });
  it("a new panel takes the mean weight of its edge", () => {
    const weighted: Layout = { ...two, shared: { ...two.shared, right: { ...two.shared.right, panels: [{ ...two.shared.right.panels[0], weight: 1 }, { ...two.shared.right.panels[1], weight: 3 }] } } };
    expect(dock(weighted, { id: "c", path: "/dumps" }, { edge: "right", index: 9 }).shared.right.panels.map((p) => [p.id, p.weight])).toEqual([["a", 1], ["b", 3], ["c", 2]]);
  });
  it("moving a panel removes it from where it was; refusing Import gives the same layout", () => {
    const floated = float(two, { id: "a", path: "/logs" });
    expect(floated.shared.right.panels.map((p) => p.id)).toEqual(["b"]);
    expect(floated.floating).toEqual([{ id: "a", path: "/logs" }]);
    expect(dock(two, { id: "i", path: "/import" }, { edge: "left", index: 0 })).toBe(two);
    expect(float(two, { id: "i", path: "import?from=x" })).toBe(two);
    expect(setPath(two, "a", "/import")).toBe(two);
  });
  it("moving the line between two panels keeps both over the minimum", () => {
    expect(shiftSplit([1, 1], 0, 500, 400, 120).map((w) => +w.toFixed(3))).toEqual([1.4, 0.6]);
    expect(shiftSplit([1, 1], 0, -30, 400, 120).map((w) => +w.toFixed(3))).toEqual([0.85, 1.15]);
    expect(shiftSplit([1], 0, 10, 400, 120)).toEqual([1]);
  });
  it("fits one more panel only when every panel keeps its smallest length", () => {
    const bottom = dock(dock(emptyLayout(), { id: "a", path: "/logs" }, { edge: "bottom", index: 0 }), { id: "b", path: "/mail" }, { edge: "bottom", index: 1 });
    expect(fits(bottom, "bottom", 599)).toBe(false);
    expect(fits(bottom, "bottom", 600)).toBe(true);
  });
  it("a following panel shows the open site's page without the query", () => {
    expect(resolvePath({ path: "/site/shop/terminals?id=t-1", follow: true }, "blog")).toBe("/site/blog/terminals");
    expect(resolvePath({ path: "/site/shop/terminals?id=t-1", follow: true }, "shop")).toBe("/site/shop/terminals?id=t-1");
    expect(resolvePath({ path: "/site/shop/terminals?id=t-1" }, "blog")).toBe("/site/shop/terminals?id=t-1");
    expect(resolvePath({ path: "/logs", follow: true }, "blog")).toBe("/logs");
  });
  it("a site's own layout shows while that site is open", () => {
    let l = openedSite(two, "shop");
    expect(openedSite(l, "shop")).toBe(l);
    expect(openedSite(l, null)).toBe(l);
    l = setOwnLayout(l, "shop", true);
    expect(l.active).toBe("shop");
    l = dock(l, { id: "c", path: "/dumps" }, { edge: "left", index: 0 });
    expect(l.sites.shop.left.panels.map((p) => p.id)).toEqual(["c"]);
    expect(l.shared.left.panels).toEqual([]);
    expect(openedSite(l, "blog").active).toBeNull();
    expect(setOwnLayout(l, "shop", false).active).toBeNull();
  });
  it("finds a screen by its path, query in any order", () => {
    const l = float(two, { id: "f", path: "/requests?tab=a&id=1" });
    expect(samePath("/requests?id=1&tab=a", "requests?tab=a&id=1")).toBe(true);
    expect(findOut(l, "/requests?id=1&tab=a")).toEqual({ docked: false, id: "f" });
    expect(findOut(l, "/mail")).toEqual({ docked: true, id: "b", edge: "right" });
    expect(findOut(l, "/requests")).toBeUndefined();
  });
  it("titles name the screen and its detail", () => {
    const sites = [{ id: "shop", domain: "shop.test" }];
    expect(titleFor("/site/shop/workspaces", sites)).toEqual({ title: "Branch workspaces", icon: "branch", detail: "shop.test" });
    expect(titleFor("/site/gone/logs", sites).detail).toBe("gone");
    expect(titleFor("/logs?source=php:8.4", sites)).toEqual({ title: "Logs", icon: "logs", detail: "php:8.4" });
    expect(titleFor("/requests", sites).detail).toBe("All sites");
    expect(titleFor("/nowhere", sites)).toEqual({ title: "Home", icon: "home" });
  });
});

describe("snapping", () => {
  const g = (over: Partial<DockGeometry> = {}): DockGeometry => ({
    dock: { x: 0, y: 0, width: 1000, height: 700 },
    panels: { left: [], right: [], bottom: [] },
    sizes: { left: 340, right: 340, bottom: 248 },
    fits: { left: true, right: true, bottom: true },
    ...over,
  });
  it("a pointer 30 px inside the right edge snaps right; 60 px inside snaps nowhere", () => {
    expect(snapTarget(g(), { x: 970, y: 300 })).toMatchObject({ edge: "right", index: 0, ghost: { x: 660, y: 0, width: 340, height: 700 } });
    expect(snapTarget(g(), { x: 940, y: 300 })).toBeUndefined();
  });
  it("over a docked panel, the half decides before or after", () => {
    const panels = { left: [], right: [{ x: 700, y: 0, width: 300, height: 350 }, { x: 700, y: 351, width: 300, height: 349 }], bottom: [] };
    expect(snapTarget(g({ panels }), { x: 800, y: 100 })).toMatchObject({ edge: "right", index: 0, over: { index: 0, before: true } });
    expect(snapTarget(g({ panels }), { x: 800, y: 600 })).toMatchObject({ edge: "right", index: 2, over: { index: 1, before: false } });
  });
  it("a dragged window outside snaps when its side comes near the edge", () => {
    const win = { x: 1010, y: 100, width: 420, height: 560 };
    expect(snapTarget(g(), { x: 1100, y: 120 }, win)?.edge).toBe("right");
    expect(snapTarget(g(), { x: 1100, y: 120 }, { ...win, x: 1040 })).toBeUndefined();
    expect(snapTarget(g({ fits: { left: true, right: false, bottom: true } }), { x: 990, y: 300 })?.full).toBe(true);
  });
});

describe("the store", () => {
  function host(initial: unknown = emptyLayout()) {
    let resolveLoad: (l: Layout) => void = () => {};
    const saved: Layout[] = [];
    const h: WindowHost = {
      panelId: null,
      load: () => new Promise((r) => (resolveLoad = r)),
      save: async (l) => void saved.push(l),
      onChange: () => () => {},
      onDockHover: () => () => {},
      onDockDrop: () => () => {},
      focusFloating: vi.fn(),
      resetMain: async () => {},
      openMain: () => {},
    };
    return { h, saved, arrive: () => resolveLoad(readLayout(initial)) };
  }

  it("saves two changes 50 ms apart once, 120 ms after the second", async () => {
    vi.useFakeTimers();
    const { h, saved, arrive } = host();
    const store = createLayoutStore(h);
    store.start();
    arrive();
    await vi.advanceTimersByTimeAsync(0);
    store.update((l) => float(l, { id: "a", path: "/logs" }));
    await vi.advanceTimersByTimeAsync(50);
    store.update((l) => float(l, { id: "b", path: "/mail" }));
    await vi.advanceTimersByTimeAsync(119);
    expect(saved).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(saved.map((l) => l.floating.map((f) => f.id))).toEqual([["a", "b"]]);
    vi.useRealTimers();
  });

  it("changes made before the saved layout arrives go on top of it, and nothing is saved before", async () => {
    vi.useFakeTimers();
    const { h, saved, arrive } = host({ floating: [{ id: "old", path: "/dumps" }] });
    const store = createLayoutStore(h);
    store.start();
    store.update((l) => float(l, { id: "new", path: "/logs" }));
    await vi.advanceTimersByTimeAsync(500);
    expect(saved).toHaveLength(0);
    arrive();
    await vi.advanceTimersByTimeAsync(200);
    expect(store.get().floating.map((f) => f.id)).toEqual(["old", "new"]);
    expect(saved.at(-1)!.floating.map((f) => f.id)).toEqual(["old", "new"]);
    vi.useRealTimers();
  });

  it("popping out a screen already floating brings its window forward and changes nothing", async () => {
    const { h, arrive } = host({ floating: [{ id: "w", path: "/logs" }] });
    const store = createLayoutStore(h);
    store.start();
    arrive();
    await new Promise((r) => setTimeout(r, 0));
    const before = store.get();
    const reporter = { reportError: vi.fn(), reportNotice: vi.fn() };
    popOut(store, reporter, "/logs");
    expect(h.focusFloating).toHaveBeenCalledWith("w");
    expect(store.get()).toBe(before);
    popOut(store, reporter, "/import");
    expect(reporter.reportError).toHaveBeenCalledWith("Import opens only in the main window, so it reads another tool's settings only when you start it.");
  });
});

describe("the dock", () => {
  const sizes = { left: 340, right: 340, bottom: 248 };
  it("folds the right edge first when the page would get too narrow", () => {
    expect([...foldedEdges(900, sizes, { left: true, right: true, bottom: false })]).toEqual(["right"]);
    expect([...foldedEdges(600, sizes, { left: true, right: true, bottom: false })]).toEqual(["right", "left"]);
    expect([...foldedEdges(1100, sizes, { left: true, right: true, bottom: true })]).toEqual([]);
  });
});
