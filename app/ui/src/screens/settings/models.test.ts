import { describe, expect, it } from "vitest";
import { bytesLabel, fitReason, keepLabel } from "./models";

describe("model words", () => {
  it.each([[5_700_000_000, "5.7 GB"], [2_000_000_000, "2 GB"], [740_400_000, "740 MB"], [300, "1 KB"], [12_345, "12 KB"]])("%d bytes read %s", (n, text) => {
    expect(bytesLabel(n)).toBe(text);
  });
  it("keeps a year, a day and days", () => {
    expect([keepLabel(365), keepLabel(1), keepLabel(30)]).toEqual(["1 year", "1 day", "30 days"]);
  });
  it.each([
    ["a PC with a known graphics card", { fit: "fits" }, { mac: false, ramGb: 32, gpuGb: 12 }, "windows", "Needs 3 GB of graphics memory; this PC's graphics card has 12 GB."],
    ["a Linux computer with a known graphics card", { fit: "fits" }, { mac: false, ramGb: 32, gpuGb: 12 }, "linux", "Needs 3 GB of graphics memory; this computer's graphics card has 12 GB."],
    ["a Mac", { fit: "fits" }, { mac: true, ramGb: 16 }, "macos", "Needs 3 GB of memory; this Mac has 16 GB."],
    ["part on the graphics", { fit: "maySlow", needGb: 22, gpuGb: 8 }, { mac: false, ramGb: 32 }, "linux", "Needs 22 GB; the graphics can use 8 GB, so the rest runs on the processor."],
    ["only the processor", { fit: "maySlow", needGb: 22, gpuGb: 0 }, { mac: false, ramGb: 32 }, "linux", "Needs 22 GB and runs on the processor, so replies are slower."],
    ["too large on a PC", { fit: "tooLarge", needGb: 40.4, ramGb: 15.6 }, { mac: false, ramGb: 16 }, "windows", "Needs 40 GB of memory; this PC has 16 GB."],
    ["too large on Linux", { fit: "tooLarge", needGb: 40.4, ramGb: 15.6 }, { mac: false, ramGb: 16 }, "linux", "Needs 40 GB of memory; this computer has 16 GB."],
  ])("%s", (_n, fit, hw, on, text) => {
    expect(fitReason(fit as never, 2_500_000_000, hw, on as never)).toBe(text);
  });
});
