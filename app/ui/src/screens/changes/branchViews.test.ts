import { describe, expect, it } from "vitest";
import { pullRequestLink } from "./BranchViews";

describe("the pull request's page", () => {
  it.each([
    ["acme/shop", 12, "https://github.com/acme/shop/pull/12"],
    ["acme/my.site_v-2", 1, "https://github.com/acme/my.site_v-2/pull/1"],
    ["acme/..", 12, undefined],
    [".", 12, undefined],
    ["acme/shop/extra", 12, undefined],
    ["acme/", 12, undefined],
    ["evil.test/x?y", 12, undefined],
    ["acme/shop", 0, undefined],
    ["acme/shop", 1.5, undefined],
    ["acme/shop", 2 ** 60, undefined],
  ])("%s #%s", (repo, n, want) => {
    expect(pullRequestLink(repo, n)).toBe(want);
  });
});
