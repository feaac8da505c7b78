import { describe, expect, it } from "vitest";
import { sharingSummary, withAddress } from "./sharing";

describe("the sharing rules' words", () => {
  it.each([
    [true, true, "Visitors need the password and one of these addresses."],
    [true, false, "Anyone with the link and the password can open them."],
    [false, true, "Only these addresses can open them."],
    [false, false, "Anyone with the link can open them."],
  ])("password %s, addresses %s", (p, r, want) => expect(sharingSummary({ protected: p, restrictIps: r })).toBe(want));

  it("adds a trimmed address once; blank and listed ones leave the list as it was", () => {
    const list = ["10.0.0.1"];
    expect(withAddress(list, " 203.0.113.0/24 ")).toEqual(["10.0.0.1", "203.0.113.0/24"]);
    expect(withAddress(list, "10.0.0.1")).toBe(list);
    expect(withAddress(list, "  ")).toBe(list);
  });
});
