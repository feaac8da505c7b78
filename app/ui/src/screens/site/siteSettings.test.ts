import { describe, expect, it } from "vitest";
import { envProblem, siteName } from "./siteSettings";

describe("site settings checks", () => {
  it.each([["My Shop.test", "my-shop"], ["www.my-shop", "my-shop"], ["  Shop.TEST.. ", "shop"], ["--", undefined], ["a".repeat(64), undefined]])("site name %s", (raw, want) =>
    expect(siteName(raw)).toBe(want));
  it.each([
    ["", undefined], ["APP_ENV", undefined], ["1X", "Use letters, digits and underscores, starting with a letter or underscore."],
    ["wyvel_token", "Names starting with WYVEL_ are Quenlo's own."], ["path", "Quenlo sets path itself."], ["PHP_VALUE", "PHP_VALUE changes PHP's settings for every site."],
  ])("variable %s", (key, want) => expect(envProblem(key)).toBe(want));
});
