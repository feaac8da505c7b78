import { describe, expect, it } from "vitest";
import { stillMissing } from "./features";

describe("what a finished set-up left out", () => {
  const done = { portsFallback: false, httpPort: 80, httpsPort: 443, dnsPort: 53, dnsRule: true, caTrusted: true, portsAllowed: true, tld: "test" };
  it.each([
    [{}, ""],
    [{ dnsRule: false }, "Set-up finished, but .test names don't reach Quenlo yet. Choose Set up Linux to try again."],
    [{ dnsRule: false, caTrusted: false }, "Set-up finished, but .test names don't reach Quenlo and Quenlo's certificate isn't trusted yet. Choose Set up Linux to try again."],
    [{ caTrusted: false, portsFallback: true }, "Set-up finished, but Quenlo's certificate isn't trusted yet. Choose Set up Linux to try again."],
    [{ portsFallback: true }, "Set-up finished. Quenlo answers on ports 80 and 443 from its next start; until then its addresses carry a port number."],
  ])("%j", (more, text) => expect(stillMissing({ ...done, ...more })).toBe(text));
  it("says nothing without the daemon's set-up record", () => expect(stillMissing(undefined)).toBe(""));
});
