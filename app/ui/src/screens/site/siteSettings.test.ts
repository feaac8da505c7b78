import { describe, expect, it } from "vitest";
import { NOT_A_PORT, breakpointsLine, envProblem, portOf, siteName } from "./siteSettings";

describe("site settings checks", () => {
  it.each([["My Shop.test", "my-shop"], ["www.my-shop", "my-shop"], ["  Shop.TEST.. ", "shop"], ["--", undefined], ["a".repeat(64), undefined]])("site name %s", (raw, want) =>
    expect(siteName(raw)).toBe(want));
  it.each([
    ["", undefined], ["APP_ENV", undefined], ["1X", "Use letters, digits and underscores, starting with a letter or underscore."],
    ["wyvel_token", "Names starting with WYVEL_ are Quenlo's own."], ["path", "Quenlo sets path itself."], ["PHP_VALUE", "PHP_VALUE changes PHP's settings for every site."],
  ])("variable %s", (key, want) => expect(envProblem(key)).toBe(want));
  it.each<[string, unknown]>([["3000", { port: 3000 }], [" ", { port: null }], ["0", { problem: NOT_A_PORT }], ["65536", { problem: NOT_A_PORT }], ["80a", { problem: NOT_A_PORT }], ["65535", { port: 65535 }]])(
    "port %j", (raw, want) => expect(portOf(raw)).toEqual(want));
  it.each<[boolean, number | undefined, { version?: string; preview?: boolean } | undefined, string]>([
    [false, 3, { version: "8.3" }, "Off. Requests use Xdebug only when they ask for it."],
    [true, undefined, { version: "8.5", preview: true }, "Xdebug isn't available for PHP 8.5 previews yet."],
    [true, undefined, undefined, "Xdebug is off for this site's PHP version. Turn it on in Runtimes."],
    [true, 0, { version: "8.3" }, "No breakpoints. Requests use Xdebug only when they ask for it."],
    [true, 1, { version: "8.3" }, "1 breakpoint in .idea/workspace.xml, so every request uses Xdebug. To go back, remove them and press Ctrl+S, or turn this off."],
  ])("debugging on=%s count=%s", (on, count, php, want) => expect(breakpointsLine(on, count, php)).toBe(want));
});
