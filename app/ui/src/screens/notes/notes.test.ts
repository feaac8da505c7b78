import { describe, expect, it } from "vitest";
import { linksNotice } from "./notes";

describe("the rename notice", () => {
  it("counts the notes whose links changed, and says nothing when none did", () => {
    expect(linksNotice({ linksUpdated: 2 })).toBe("Links in 2 other notes now use the new title");
    expect(linksNotice({ linksUpdated: 1 })).toBe("Links in 1 other note now use the new title");
    expect(linksNotice({ linksUpdated: 0 })).toBeUndefined();
  });
});
