import { describe, expect, it } from "vitest";
import type { WyvelClient } from "../client/operations";
import { askChanges } from "./changes";

describe("asking for a site's changes", () => {
  it("joins an ask under way for the same site and comparison, and asks anew when fresh", async () => {
    const asked: unknown[] = [];
    const client = { siteChanges: (site: string, compare?: string) => (asked.push([site, compare]), Promise.resolve({ state: "clean" })) } as unknown as WyvelClient;
    const a = askChanges(client, "shop", "uncommitted");
    expect(askChanges(client, "shop", "uncommitted")).toBe(a);
    askChanges(client, "shop", "main");
    askChanges(client, "shop", "uncommitted", true);
    expect(asked).toEqual([["shop", undefined], ["shop", "main"], ["shop", undefined]]);
    await a;
    await new Promise((r) => setTimeout(r, 0));
    askChanges(client, "shop", "main");
    expect(asked).toHaveLength(4);
  });
});
