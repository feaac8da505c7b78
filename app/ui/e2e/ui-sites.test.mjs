// The Sites list: moving sites by their grip with the pointer and the keyboard, the columns,
// workspaces and the selection row's layout actions, and a list of thousands of sites.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { STATE, calls, eventually, openWindow, shot, withBrowser } from "./support.mjs";

const env = withBrowser({ before, after });
const [base] = STATE.sites;
const siteLike = (id, state, more = {}) => ({ ...base, id, domain: `${id}.test`, path: `/home/me/Code/${id}`, displayPath: `~/Code/${id}`, aliases: [`${id}.test`], state, ...more });
const four = [siteLike("shop", "running"), siteLike("api", "failed"), siteLike("blog", "stopped"), siteLike("docs", "running")];
const clients = (more = {}) => ({ id: "g1", name: "Clients", sites: ["blog", "api"], collapsed: false, ...more });
const prefsWith = (more = {}) => ({ ...STATE.preferences, pinnedSites: ["docs"], siteOrder: ["shop"], siteGroups: [clients()], ...more });
const PLACE = "POST /v1/sites/layout/place";
const placed = async (page) => (await calls(page, "api")).filter((c) => c.args.path === "/v1/sites/layout/place").map((c) => c.args.body);
const posts = async (page, pattern) => (await calls(page, "api")).filter((c) => c.args.method === "POST" && pattern.test(c.args.path)).map((c) => [c.args.path, c.args.body]);
const spoken = (page) => page.locator("p.sr-only[aria-live]").textContent();

// Each section's name and the sites drawn under it, in list order.
const sections = (page) => page.locator(".dk-site-list [data-section-name]").evaluateAll((els) => els.reduce((out, e) => {
  if (out.at(-1)?.[0] !== e.dataset.sectionName) out.push([e.dataset.sectionName, []]);
  out.at(-1)[1].push(...[...e.querySelectorAll(".dk-site-row")].map((r) => r.dataset.site));
  return out;
}, []));

async function open({ sites = four, prefs = prefsWith(), ...more } = {}) {
  const w = await openWindow(env.browser, env.server.url, { hash: "#/sites", storage: { "wyvel.onboarded": "1" }, ...more,
    answers: { "GET /v1/state": { ...STATE, sites, preferences: prefs }, ...more.answers } });
  await w.page.locator(".dk-site-row").first().waitFor();
  return w;
}

const middle = async (locator) => { const b = await locator.boundingBox(); return b.y + b.height / 2; };
// A row's middle where it stands in the list, without the shift that opens a held row's slot.
const restingMiddle = (locator) => locator.evaluate((e) => {
  const r = e.getBoundingClientRect();
  return r.top + r.height / 2 - new DOMMatrix(getComputedStyle(e.closest("[data-vkey]")).transform).m42;
});
const row = (page, id) => page.locator(`.dk-site-row[data-site="${id}"]`);

// Presses a site's grip and moves the pointer in steps to y; the caller lets go (or not).
async function pick(page, id) {
  await row(page, id).hover();
  const grip = page.locator(`[data-grip="${id}"]`);
  const b = await grip.boundingBox();
  const at = { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  return { at, to: (y) => page.mouse.move(at.x, y, { steps: 12 }) };
}

describe("dragging a site by its grip", () => {
  // [the site, the row whose middle it is dropped just above (+ below), what is sent, what is said]
  const drops = [
    ["shop", "api", -5, { site: "shop", to: { group: "g1" }, index: 1 }, "Moved shop.test to 2 of 3 in Clients", [["Favorites", ["docs"]], ["Clients", ["blog", "shop", "api"]], ["Other sites", []]]],
    ["blog", "docs", -5, { site: "blog", to: "favorites", index: 0 }, "Moved blog.test to 1 of 2 in Favorites", [["Favorites", ["blog", "docs"]], ["Clients", ["api"]], ["Other sites", ["shop"]]]],
    ["api", "shop", 5, { site: "api", to: "ungrouped", index: 1 }, "Moved api.test to 2 of 2 in Other sites", [["Favorites", ["docs"]], ["Clients", ["blog"]], ["Other sites", ["shop", "api"]]]],
  ];
  for (const [id, over, by, body, words, shown] of drops)
    it(`drops ${id} near ${over}: shows it at once and sends the place`, async () => {
      const { page, context, errors } = await open({ delays: { [PLACE]: 60_000 } });
      const target = await middle(row(page, over));
      const held = await pick(page, id);
      await held.to(target + by);
      await page.locator(".dk-site-item.held").waitFor();
      if (id === "shop") {
        await page.locator(".dk-section-head.dk-drop-target", { hasText: "Clients" }).waitFor();
        await shot(page, "ui-sites-dragging");
      }
      await page.mouse.up();
      await eventually(async () => (await placed(page)).length === 1);
      assert.deepEqual(await placed(page), [body]);
      assert.equal(await spoken(page), words);
      assert.deepEqual(await sections(page), shown);
      assert.deepEqual(errors, []);
      await context.close();
    });

  it("a press without moving, Escape, and a refused place change nothing for good", async () => {
    const { page, context } = await open({ refusals: { [PLACE]: "There's no site called shop" }, delays: { [PLACE]: 1500 } });
    const before = await sections(page);
    let held = await pick(page, "shop");
    await page.mouse.up();
    held = await pick(page, "shop");
    await held.to(await middle(row(page, "blog")));
    await page.locator(".dk-site-item.held").waitFor();
    await page.keyboard.press("Escape");
    await page.mouse.up();
    assert.deepEqual(await placed(page), []);
    assert.deepEqual(await sections(page), before);

    held = await pick(page, "shop");
    await held.to((await middle(row(page, "blog"))) - 5);
    await page.mouse.up();
    await eventually(async () => JSON.stringify((await sections(page))[1]) === JSON.stringify(["Clients", ["shop", "blog", "api"]]));
    await page.locator(".dk-toast", { hasText: "There's no site called shop" }).waitFor();
    assert.deepEqual(await sections(page), before);
    await context.close();
  });

  it("a folded group held over opens; dropping in it unfolds it for good, moving on closes it again", async () => {
    const { page, context } = await open({ prefs: prefsWith({ siteGroups: [clients({ collapsed: true })] }), delays: { [PLACE]: 60_000, "POST /v1/site-groups/g1": 60_000 } });
    const head = page.locator(".dk-section-head", { hasText: "Clients" });
    const b = await head.boundingBox();
    let held = await pick(page, "shop");
    await held.to(b.y + b.height + 8);
    await row(page, "blog").waitFor();
    await held.to(await restingMiddle(page.locator(".dk-section-head", { hasText: "Other sites" })) + 30);
    await page.mouse.up();
    await eventually(async () => (await placed(page)).length === 1);
    assert.equal(await row(page, "blog").count(), 0, "the group closes again at the drop");
    assert.deepEqual((await placed(page))[0], { site: "shop", to: "ungrouped", index: 0 });
    assert.deepEqual(await posts(page, /site-groups/), []);

    held = await pick(page, "shop");
    await held.to(b.y + b.height + 8);
    await row(page, "blog").waitFor();
    await held.to(await restingMiddle(row(page, "api")) - 5);
    await page.locator(".dk-section-head.dk-drop-target", { hasText: "Clients" }).waitFor();
    await shot(page, "ui-sites-held-open");
    await page.mouse.up();
    await eventually(async () => (await placed(page)).length === 2);
    assert.deepEqual(await posts(page, /site-groups/), [["/v1/site-groups/g1", { collapsed: false }]]);
    assert.deepEqual((await placed(page))[1], { site: "shop", to: { group: "g1" }, index: 1 });
    await page.getByRole("button", { name: /^Clients/, expanded: true }).waitFor();
    assert.deepEqual((await sections(page))[1], ["Clients", ["blog", "shop", "api"]]);
    await context.close();
  });

  it("lifts the row with motion, and scales nothing when reduced motion is asked for", async () => {
    for (const motion of ["no-preference", "reduce"]) {
      const { page, context } = await open({ motion, delays: { [PLACE]: 60_000 } });
      const held = await pick(page, "shop");
      await held.to((await middle(row(page, "api"))) - 5);
      await page.locator(".dk-site-item.lifted").waitFor();
      const transform = await page.locator(".dk-site-item.held").evaluate((e) => e.style.transform);
      assert.equal(transform.includes("scale(1.02)"), motion === "no-preference", transform);
      await page.mouse.up();
      // With motion the row settles first, then the drop is placed.
      await eventually(async () => (await placed(page)).length === 1);
      await context.close();
    }
  });
});

describe("rows glide after a change", () => {
  // Records the glides the page starts and the counts that spring, however fast they end.
  const watch = (page) => page.evaluate(() => {
    window.__seen = { glides: [], springs: [] };
    const animate = Element.prototype.animate;
    Element.prototype.animate = function (frames, options) {
      if (this.dataset?.vkey) window.__seen.glides.push([this.dataset.vkey, options.duration, options.easing]);
      return animate.call(this, frames, options);
    };
    new MutationObserver((changes) => changes.forEach((c) => c.addedNodes.forEach((n) => n.classList?.contains("dk-spring") && window.__seen.springs.push(n.closest("[data-section]")?.dataset.section))))
      .observe(document.body, { subtree: true, childList: true });
  });
  const seen = (page) => page.evaluate(() => window.__seen);

  it("a star glides the rows it moves and springs the Favorites count; with reduced motion the star only fades in", async () => {
    for (const [motion, glides] of [
      ["no-preference", ["shop", "head:group:g1", "blog", "api", "head:other", "empty:other"].map((k) => [k, 220, "ease-out"])],
      ["reduce", [["shop", 120, "ease-out"], ["empty:other", 120, "ease-out"]]],
    ]) {
      const { page, context } = await open({ motion, delays: { "POST /v1/preferences/pinned": 60_000 } });
      await watch(page);
      await page.getByRole("button", { name: "Add shop.test to favorites" }).click();
      await eventually(async () => (await seen(page)).springs.length > 0);
      const { glides: got, springs } = await seen(page);
      assert.deepEqual(springs, ["favorites"]);
      assert.deepEqual(got.sort(), [...glides].sort(), motion);
      await context.close();
    }
  });
});

describe("moving a site from the keyboard", () => {
  it("Alt and an arrow move it one slot, across headings, keeping its grip focused", async () => {
    const { page, context } = await open({ delays: { [PLACE]: 60_000 } });
    const grip = page.getByRole("button", { name: "Move api.test" });
    assert.equal(await grip.getAttribute("aria-describedby").then((id) => page.locator(`#${id}`).textContent()), "Drag to move it, or press Alt with the up or down arrow.");
    await grip.focus();
    const steps = [
      ["Alt+ArrowUp", { site: "api", to: { group: "g1" }, index: 0 }, "Moved api.test to 1 of 2 in Clients"],
      ["Alt+ArrowUp", { site: "api", to: "favorites", index: 1 }, "Moved api.test to 2 of 2 in Favorites"],
      ["Alt+ArrowUp", { site: "api", to: "favorites", index: 0 }, "Moved api.test to 1 of 2 in Favorites"],
    ];
    for (const [key, body, words] of steps) {
      const n = (await placed(page)).length;
      await page.keyboard.press(key);
      await eventually(async () => (await placed(page)).length === n + 1);
      assert.deepEqual((await placed(page)).at(-1), body);
      assert.equal(await spoken(page), words);
      await eventually(() => page.evaluate(() => document.activeElement?.dataset.grip === "api"));
    }
    await shot(page, "ui-sites-keyboard-moved");
    // At the top nothing moves.
    await page.keyboard.press("Alt+ArrowUp");
    assert.equal((await placed(page)).length, 3);
    await context.close();
  });

  it("only the Custom sort has grips; the others say so and offer Custom", async () => {
    const { page, context } = await open({ storage: { "wyvel.onboarded": "1", "wyvel.sites.sort": "name" } });
    await page.getByText("Sorted by name in each group. Choose Custom to drag.").waitFor();
    assert.equal(await page.locator("[data-grip]").count(), 0);
    await shot(page, "ui-sites-sorted");
    await page.getByRole("button", { name: "Choose Custom" }).click();
    await page.getByRole("button", { name: "Sort: Custom" }).waitFor();
    assert.equal(await page.locator("[data-grip]").count(), 4);
    await page.getByRole("button", { name: "Sort: Custom" }).click();
    await page.getByRole("menu", { name: "Sort sites" }).getByText("Running first").click();
    await page.getByText("Running sites first in each group. Choose Custom to drag.").waitFor();
    await context.close();
  });
});

describe("the list's rows and the selection row", () => {
  const sites = [
    siteLike("shop", "running", { secure: true, runtime: { name: "PHP", version: "8.4" }, framework: "Laravel" }),
    siteLike("blog", "stopped", { runtime: undefined, framework: "Static" }),
    siteLike("docs", "running"),
    siteLike("shop-fix", "running", { source: "workspace", workspace: { parent: "shop", branch: "fix\u200bcart" } }),
    siteLike("old-fix", "stopped", { source: "workspace", workspace: { parent: "old", branch: "wip", siteGone: true } }),
  ];
  const prefs = prefsWith({ siteGroups: [], siteOrder: [] });

  it("shows the columns, or a line under the address when the content is narrow, and workspaces under their site", async () => {
    for (const [width, wide] of [[1280, true], [900, false]]) {
      const { page, context, errors } = await open({ sites, prefs, width });
      const shop = row(page, "shop");
      assert.equal(await shop.locator(".dk-site-wide").first().isVisible(), wide);
      assert.equal(await shop.getByText("Laravel · PHP 8.4 · HTTPS on").isVisible(), !wide);
      // The filters stay reachable however narrow the list is.
      for (const label of ["Type", "Runtime", "HTTPS", "Status"]) assert.equal(await page.getByRole("button", { name: `Filter by ${label}` }).isVisible(), true, label);
      if (wide) {
        assert.deepEqual(await shop.locator(".dk-site-col").allTextContents(), ["Laravel", "PHP 8.4", "on"]);
        assert.deepEqual(await row(page, "blog").locator(".dk-site-col").allTextContents(), ["Static", "None", "off"]);
      }
      await row(page, "shop-fix").getByText("shop's branch workspace for fix\\u{200B}cart").waitFor();
      await row(page, "old-fix").getByText("old's branch workspace for wip. Its site is gone.").waitFor();
      // Workspaces ride under their site: no grip, star or menu of their own.
      assert.deepEqual(await page.locator("[data-grip]").evaluateAll((els) => els.map((e) => e.dataset.grip)), ["docs", "blog", "shop"]);
      assert.equal(await row(page, "shop-fix").getByRole("button", { name: /favorites/ }).count(), 0);
      await shop.hover();
      await shot(page, `ui-sites-rows-${width}`);
      assert.deepEqual(errors, []);
      await context.close();
    }
  });

  it("adds the chosen sites to favorites, or says they all are, and moves them to a section", async () => {
    const withGroup = prefsWith({ siteGroups: [clients({ sites: [] })], siteOrder: [] });
    const { page, context } = await open({ sites, prefs: withGroup, delays: { [PLACE]: 60_000, "POST /v1/preferences/pinned": 60_000 } });
    const bar = page.getByRole("toolbar", { name: "The chosen sites" });
    await row(page, "docs").hover();
    await page.getByRole("checkbox", { name: "Choose docs.test" }).click();
    const fav = bar.getByRole("button", { name: "Add to favorites" });
    assert.equal(await fav.getAttribute("title"), "They're all favorites already");
    assert.equal(await fav.getAttribute("aria-disabled"), "true");
    await fav.click({ force: true });
    assert.deepEqual(await posts(page, /pinned/), []);
    await row(page, "shop").hover();
    await page.getByRole("checkbox", { name: "Choose shop.test" }).click();
    await row(page, "blog").hover();
    await page.getByRole("checkbox", { name: "Choose blog.test" }).click();
    await page.getByText("3 sites chosen").waitFor();
    await shot(page, "ui-sites-selection");
    await bar.getByRole("button", { name: "Move to" }).click();
    await page.getByRole("menu", { name: "Move the chosen sites to" }).getByText("Clients").click();
    // Shown at once; the calls go one after another in list order.
    await eventually(async () => (await placed(page)).length === 1);
    assert.deepEqual(await placed(page), [{ site: "docs", to: { group: "g1" } }]);
    assert.deepEqual((await sections(page))[0], ["Clients", ["docs", "blog", "shop", "shop-fix"]]);
    await context.close();
  });

  it("rises in after the start-up steps, each row a little later", async () => {
    const { page, context } = await openWindow(env.browser, env.server.url, { hash: "#/sites", down: true, motion: "no-preference", storage: { "wyvel.onboarded": "1" },
      answers: { "GET /v1/state": { ...STATE, sites, preferences: prefs } } });
    await page.getByRole("list", { name: "Starting Quenlo" }).waitFor();
    await page.evaluate(() => (window.__test.record.down = false));
    await row(page, "shop").waitFor();
    const delays = await page.locator(".dk-site-list > [data-vkey]").evaluateAll((els) => els.map((e) => e.classList.contains("dk-rise") && e.style.animationDelay));
    assert.deepEqual(delays.slice(0, 3), ["0ms", "40ms", "80ms"]);
    assert.equal(await page.locator(".dk-screen-detail .dk-rise").textContent(), "5 sites");
    await context.close();
  });

  it("says how many rows a filter leaves and clears one column", async () => {
    const { page, context } = await open({ sites, prefs });
    await page.getByRole("button", { name: "Filter by HTTPS" }).click();
    const menu = page.getByRole("menu", { name: "Filter by HTTPS" });
    await menu.getByRole("menuitemcheckbox", { name: /On/ }).click();
    await page.getByText("1 of 5 sites").waitFor();
    // The menu stays open for more picks.
    await menu.getByRole("menuitemcheckbox", { name: /Off/ }).click();
    await page.getByText("5 of 5 sites").waitFor();
    await menu.getByRole("menuitemcheckbox", { name: /Off/ }).click();
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "HTTPS: On" }).click();
    await page.getByRole("menu", { name: "Filter by HTTPS" }).getByText("Show every HTTPS setting").click();
    await page.getByRole("button", { name: "Filter by HTTPS" }).waitFor();
    await context.close();
  });
});

describe("a list of thousands of sites", () => {
  const ids = Array.from({ length: 3000 }, (_, i) => `site${String(i).padStart(4, "0")}`);
  const many = ids.map((id, i) => siteLike(id, i % 3 ? "running" : "stopped"));
  const prefs = prefsWith({ pinnedSites: [], siteGroups: [], siteOrder: [] });

  it("draws only the rows in view, keeps the choice and focus while scrolling, and a drag scrolls it", async () => {
    const { page, context, errors } = await open({ sites: many, prefs, delays: { [PLACE]: 60_000 } });
    await page.getByText("3000 sites", { exact: true }).waitFor();
    const drawn = await page.locator(".dk-site-row").count();
    assert.ok(drawn < 60, `${drawn} rows drawn`);
    const list = page.locator(".dk-site-list");
    const scrollTo = (y) => list.evaluate((el, top) => { el.scrollTop = top === "end" ? el.scrollHeight : top; }, y);

    await row(page, "site0002").hover();
    await page.getByRole("checkbox", { name: "Choose site0002.test" }).click();
    await page.locator('[data-grip="site0003"]').focus();
    await scrollTo("end");
    await row(page, "site2999").waitFor();
    await shot(page, "ui-sites-long-end");
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.grip), "site0003");
    await scrollTo(0);
    assert.equal(await page.getByRole("checkbox", { name: "Choose site0002.test" }).getAttribute("aria-checked"), "true");
    await page.keyboard.press("Control+a");
    await page.getByText("3000 sites chosen").waitFor();
    await page.keyboard.press("Escape");

    // Held at the bottom edge, the list scrolls by itself; the drop lands far down.
    const held = await pick(page, "site0000");
    const box = await list.boundingBox();
    await held.to(box.y + box.height - 10);
    await eventually(() => list.evaluate((el) => el.scrollTop > 1500));
    await held.to(box.y + box.height / 2);
    await page.mouse.up();
    await eventually(async () => (await placed(page)).length === 1);
    const [sent] = await placed(page);
    assert.equal(sent.to, "ungrouped");
    assert.ok(sent.index > 30, `landed at ${sent.index}`);
    await row(page, "site0000").waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });
});
