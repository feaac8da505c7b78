import { describe, expect, it, vi } from "vitest";
import { EMPTY_STATE, type Site, type WyvelState } from "../client/state";
import { escapeHidden } from "../controls/hidden";
import { filterOptions, moveActive, typeAhead } from "../controls/picker";
import { portHolderText } from "../controls/ports";
import { tileTint } from "../controls/sites";
import { variablesIn, variablePieces } from "../controls/variables";
import { HUBS, shownPages } from "./hubs";
import { shortcut, withMod } from "./keys";
import { notificationsReducer, type WyvelNotification } from "./notifications";
import { logsHref, openHref } from "./notificationActions";
import { createOrderedSender, createSeqGate } from "./ordered";
import { openedWhen, withRecent } from "./recent";
import { browseSites, matchSite, searchSites, siteWhy } from "./siteSearch";
import { parseNotes } from "./updates";

const site = (id: string, extra: Partial<Site> = {}): Site => ({ id, domain: `${id}.test`, state: "stopped", ...extra });

describe("finding sites", () => {
  it("ranks a start, a word start, any place and the folder", () => {
    const sites = [site("old-invoicing"), site("invoices"), site("shop", { path: "/code/storefront" }), site("mainvault")];
    expect(matchSite("inv", sites[0])).toMatchObject({ rank: 1, mark: [4, 7] });
    expect(matchSite("shop.test", sites[2])).toMatchObject({ rank: 0, mark: [0, 4] });
    expect(searchSites(sites, "inv").map((m) => [m.site.id, m.rank])).toEqual([["invoices", 0], ["old-invoicing", 1], ["mainvault", 2]]);
    expect(matchSite("front", sites[2])).toMatchObject({ rank: 3 });
    expect(matchSite("zzz", sites[2])).toBeUndefined();
  });
  it("lists a site once: favourites, then running, then recent", () => {
    const sites = [site("a", { state: "running" }), site("b", { state: "running" }), site("c"), site("d", { state: "starting" })];
    const b = browseSites(sites, ["a"], [{ id: "b", atMs: 1 }, { id: "c", atMs: 2 }, { id: "gone", atMs: 3 }], { runningShown: 1 });
    expect(b.favorites.map((s) => s.id)).toEqual(["a"]);
    expect(b.running.map((s) => s.id)).toEqual(["b"]);
    expect(b.moreRunning).toBe(1);
    expect(b.recent.map((r) => r.site.id)).toEqual(["c"]);
  });
  it.each([
    [site("s", { state: "failed", processes: [{ id: "q", name: "queue", state: "failed" }] }), "queue stopped"],
    [site("s", { state: "failed" }), "Failed"],
    [site("s", { state: "running", share: { state: "live", requests: 0 } }), "Shared"],
    [site("s", { state: "starting" }), "Starting"],
    [site("s", { state: "running" }), ""],
  ])("siteWhy %#", (s, want) => expect(siteWhy(s)).toBe(want));
  it("keeps twelve recent sites, newest first", () => {
    let list = Array.from({ length: 12 }, (_, i) => ({ id: `s${i}`, atMs: i }));
    list = withRecent(list, "s5", 99);
    expect(list[0]).toEqual({ id: "s5", atMs: 99 });
    expect(list.filter((r) => r.id === "s5")).toHaveLength(1);
    expect(withRecent(list, "new", 100)).toHaveLength(12);
    const now = new Date(2027, 8, 10, 15).getTime();
    expect([new Date(2027, 8, 10, 1), new Date(2027, 8, 9, 23), new Date(2027, 8, 6, 12), new Date(2027, 8, 1), new Date(2027, 7, 1)].map((d) => openedWhen(d.getTime(), now))).toEqual(["Today", "Yesterday", "Monday", "Last week", "Earlier"]);
  });
});

describe("the rail", () => {
  const state = (over: Partial<WyvelState>) => ({ ...EMPTY_STATE, ...over }) as WyvelState;
  const debug = HUBS.find((h) => h.id === "debug")!;
  const work = HUBS.find((h) => h.id === "work")!;
  it("shows pages by feature, Meetings while notes are on or a meeting is kept, and the open page always", () => {
    const off = state({ features: { ...EMPTY_STATE.features, debug: false, webhooks: false } });
    expect(shownPages(debug, off, "home")).toEqual([]);
    expect(shownPages(debug, off, "logs").map((p) => p.route)).toEqual(["logs"]);
    expect(shownPages(work, state({}), "home").map((p) => p.route)).toEqual(["tasks", "notes", "chat"]);
    expect(shownPages(work, state({ meetings: { on: false, kept: true } }), "home").map((p) => p.route)).toContain("meetings");
    expect(shownPages(work, state({}), "meetings").map((p) => p.route)).toContain("meetings");
  });
  it("writes shortcuts the platform's way", () => {
    expect(shortcut("O", { shift: true }, false)).toBe("Ctrl+Shift+O");
    expect(shortcut("↩", {}, false)).toBe("Ctrl+Enter");
    expect(shortcut("←", { alt: true }, false)).toBe("Ctrl+Alt+Left");
    expect(shortcut("O", { shift: true }, true)).toBe("⇧⌘O");
    expect(withMod({ ctrlKey: true, metaKey: false }, false)).toBe(true);
    expect(withMod({ ctrlKey: true, metaKey: true }, false)).toBe(false);
  });
});

describe("notifications", () => {
  const n = (id: string, atMs: number, extra: Partial<WyvelNotification> = {}): WyvelNotification => ({ id, atMs, text: id, lamp: "on", category: "x", read: false, count: 1, actions: [], ...extra });
  it("an arrival with a known id moves to the top as one row; reads and removals keep the state when nothing changes", () => {
    let s = notificationsReducer({ items: [], loaded: false }, { type: "loaded", list: [n("b", 2), n("a", 1)] });
    s = notificationsReducer(s, { type: "arrived", notification: n("a", 3) });
    expect(s.items.map((x) => x.id)).toEqual(["a", "b"]);
    const read = notificationsReducer(s, { type: "read", which: {} });
    expect(read.items.every((x) => x.read)).toBe(true);
    expect(notificationsReducer(read, { type: "read", which: {} })).toBe(read);
    expect(notificationsReducer(s, { type: "removed", which: { ids: ["zz"] } })).toBe(s);
    const cleared = notificationsReducer(s, { type: "removed", which: {} });
    const back = notificationsReducer(notificationsReducer(cleared, { type: "arrived", notification: n("c", 5) }), { type: "restored", items: s.items });
    expect(back.items.map((x) => x.id)).toEqual(["c", "a", "b"]);
  });
  it.each([
    ["/requests?id=1", undefined, "/requests?id=1"],
    ["terminal:t1", "shop", "/site/shop/terminals?id=t1"],
    ["terminal:t1", undefined, "/sites"],
    ["dump:d1", undefined, "/dumps?id=d1"],
    ["delivery:9", undefined, "/webhooks?delivery=9"],
    ["trace:r1", "shop", "/site/shop/requests?id=r1"],
    ["execution:job-4", "shop", "/site/shop/monitor?tab=jobs&execution=job-4"],
    ["task:@general/3", "shop", "/tasks?task=%40general%2F3"],
    ["task:blog/7", "shop", "/site/blog/tasks?task=7"],
    ["core:dns", undefined, "/sites"],
  ])("openHref(%s, %s)", (target, s, want) => expect(openHref(target, s)).toBe(want));
  it("opens a site's logs for its own sources", () => {
    expect(logsHref("proc:shop:queue", 12)).toBe("/site/shop/logs?source=proc%3Ashop%3Aqueue&line=12");
    expect(logsHref("php:8.4")).toBe("/logs?source=php%3A8.4");
  });
});

describe("ordering tools", () => {
  it("the sender never lets fast typing overtake itself", async () => {
    const sent: string[] = [];
    let finish: () => void = () => {};
    const send = createOrderedSender((t) => (sent.push(t), new Promise<void>((r) => (finish = r))));
    send("e");
    send("c");
    send("h");
    expect(sent).toEqual(["e"]);
    finish();
    await vi.waitFor(() => expect(sent).toEqual(["e", "ch"]), { timeout: 20_000 });
  });
  it("the gate writes the replay, then only newer live chunks", () => {
    const out: string[] = [];
    const gate = createSeqGate((d) => out.push(d));
    gate.live(5, "five");
    gate.live(3, "three");
    gate.replay("upto4", 4);
    gate.replay("again", 9);
    gate.live(5, "five again");
    gate.live(6, "six");
    expect(out).toEqual(["upto4", "five", "six"]);
  });
});

describe("small control logic", () => {
  const opts = ["Alpha", "Beta", "Bravo"].map((l) => ({ value: l, label: l }));
  it("type-ahead repeats a letter through its options and matches a longer text", () => {
    expect(typeAhead(opts, 0, "b")).toBe(1);
    expect(typeAhead(opts, 1, "bb")).toBe(2);
    expect(typeAhead(opts, 0, "br")).toBe(2);
    expect(typeAhead(opts, 0, "z")).toBe(0);
    const withOff = [{ value: "x", label: "X", disabled: true }, ...opts];
    expect(moveActive(withOff, 3, 1)).toBe(3);
    expect(moveActive(withOff, 1, -1)).toBe(1);
    expect(filterOptions([{ label: "shop.test", hint: "Laravel" }, { label: "blog.test" }], " LARA").map((o) => o.label)).toEqual(["shop.test"]);
  });
  it("finds variables in a field's text", () => {
    expect(variablesIn("{{a}}/x/{{ a }}/{{b}}")).toEqual(["a", "b"]);
    expect(variablePieces("GET {{site.url}}/x").map((p) => p.variable ?? p.text)).toEqual(["GET ", "site.url", "/x"]);
  });
  it("writes hidden characters out", () => {
    expect(escapeHidden("run\u202Eevil")).toBe("run\\u{202E}evil");
    expect(escapeHidden("a\u200Bb\tc\u{E0041}")).toBe("a\\u{200B}b\\u{0009}c\\u{E0041}");
    expect(escapeHidden("café ✓")).toBe("café ✓");
  });
  it("says who holds a port and what happens next", () => {
    expect(portHolderText({ port: 53, holder: { name: "dnsmasq", pid: 812 }, retryInSecs: 10 }, "DNS")).toBe(
      "In use by dnsmasq (PID 812), which isn't part of Quenlo. Close or stop dnsmasq; Quenlo checks every 10 seconds and starts DNS as soon as the port is free.",
    );
    expect(portHolderText({ port: 80 }, "Proxy", "or use another port")).toBe("Close or stop the program using port 80, then choose Try again, or use another port.");
    expect(portHolderText({ port: 80, holder: { name: "php-fpm", pid: 9, own: true } }, "Proxy")).toMatch(/Move Proxy to another port\.$/);
  });
  it("gives a framework always the same tint", () => {
    expect(tileTint("")).toBe("blue");
    expect(tileTint("Laravel")).toBe(tileTint("Laravel"));
  });
});

describe("release notes", () => {
  it("read headings, nested lists and paragraphs", () => {
    expect(parseNotes("### Added\n- Faster starts\n  - on cold folders\n\nFixed:\n* **Bold** [link](http://x) `code`\nplain\nmore")).toEqual([
      { kind: "heading", text: "Added" },
      { kind: "list", items: [{ text: "Faster starts", children: ["on cold folders"] }] },
      { kind: "heading", text: "Fixed" },
      { kind: "list", items: [{ text: "Bold link code", children: [] }] },
      { kind: "paragraph", text: "plain more" },
    ]);
  });
});
