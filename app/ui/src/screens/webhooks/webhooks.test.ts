import { describe, expect, it } from "vitest";
import { curl, nameError, provider, resendHeaders, setBodyEvent, templateBody, templatesFor } from "./webhooks";

describe("a webhook's name", () => {
  const sites = [{ id: "shop", domain: "shop.test" }];
  it.each([
    ["shop", false, "shop.test already uses this name, and its shared address would be the same. Choose another, such as shop-hooks."],
    ["-bad", false, "Use lowercase letters, digits and hyphens, starting and ending with a letter or digit."],
    ["taken", false, "Another webhook is already called taken. Choose another name."],
    ["", true, "Give it a name to serve it on your domain, or choose Random address."],
    ["a", false, undefined],
    ["", false, undefined],
  ])("%j (domain %s)", (name, domain, error) => expect(nameError(name, sites, [{ id: "w2", name: "taken" }], domain)).toBe(error));
});

describe("test events", () => {
  it("write the event where the provider carries it, and leave other bodies alone", () => {
    const stripe = provider("stripe");
    const body = JSON.parse(templateBody(stripe, templatesFor("stripe")[0], "order.shipped"));
    expect([body.type, body.data.object.object]).toEqual(["order.shipped", "checkout.session"]);
    expect(setBodyEvent(stripe, "not json", "x")).toBe("not json");
    expect(JSON.parse(setBodyEvent(provider("slack"), '{"event":{"type":"a"},"type":"event_callback"}', "message"))).toEqual({ event: { type: "message" }, type: "event_callback" });
    expect(setBodyEvent(provider("github"), '{"a":1}', "push")).toBe('{"a":1}');
  });

  it("drop the headers a resend sets again, a generic webhook's own signature header in any case", () => {
    const headers: [string, string][] = [["X-My-Sig", "s"], ["x-forwarded-for", "1"], ["CF-Ray", "r"], ["Stripe-Signature", "t"], ["X-Keep", "k"]];
    expect(resendHeaders(headers, { provider: "generic", generic: { header: "x-my-sig", algorithm: "sha256", encoding: "hex", prefix: "" } })).toEqual([["X-Keep", "k"]]);
  });

  it("copy as a curl command with single quotes escaped", () => {
    const d = { method: "POST", uri: "/", via: "local", headers: [["Host", "h"], ["Content-Type", "application/json"]] as [string, string][], body: { text: "it's", size: 4 } };
    expect(curl(d, undefined, [])).toBe("curl -X POST 'https://h/' \\\n  -H 'Content-Type: application/json' \\\n  --data-binary 'it'\\''s'");
  });
});
