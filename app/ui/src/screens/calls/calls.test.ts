import { describe, expect, it } from "vitest";
import {
  bytes, callTree, chooseEnvironment, formatted, inheritedHeaders, nameFor, requestFromDelivery, requestFromRecorded, shortUrl, startsTicked, switchBody, untilText, varsOf,
  type Call, type CallFolder,
} from "./calls";

const call = (id: string, name: string, method: string, url: string, folder?: string, sort = 0): Call =>
  ({ id, name, folder, sort, request: { method, url, headers: [] }, createdMs: 0, updatedMs: 0 });
const folder = (id: string, name: string, parent?: string, sort = 0): CallFolder => ({ id, name, parent, sort });

describe("the calls list", () => {
  const view = {
    folders: [folder("f1", "Orders", undefined, 1), folder("f2", "Admin", "f1"), folder("f3", "Orphans", "gone"), folder("a", "Loop A", "b"), folder("b", "Loop B", "a")],
    calls: [call("c1", "Orders", "POST", "{{site.url}}/orders", "f1"), call("c2", "Home", "GET", "/"), call("c3", "Users", "GET", "/admin/users", "f2"), call("c4", "Lost", "GET", "/x", "nowhere")],
  };

  it("puts unknown folders' calls and parents at the top, nests the rest, counts nested calls and cuts cycles", () => {
    const tree = callTree(view);
    expect(tree.calls.map((c) => c.id).sort()).toEqual(["c2", "c4"]);
    const orders = tree.folders.find((f) => f.folder.id === "f1")!;
    expect([orders.count, orders.folders[0].folder.id, orders.folders[0].count]).toEqual([2, "f2", 1]);
    expect(tree.folders.some((f) => f.folder.id === "f3")).toBe(true);
    expect(tree.folders.some((f) => f.folder.id === "a" || f.folder.id === "b")).toBe(false);
  });

  it.each([
    ["orders post", ["c1"]],
    ["post orders", []],
    ["  ADMIN/users ", ["c3"]],
  ])("filters %j as one substring of name, method and address", (filter, ids) => {
    const tree = callTree(view, filter);
    const all = [...tree.calls, ...tree.folders.flatMap(function walk(n): Call[] { return [...n.calls, ...n.folders.flatMap(walk)]; })];
    expect(all.map((c) => c.id)).toEqual(ids);
  });
});

describe("how a call reads", () => {
  it.each([
    ["{{site.url}}/api/orders?page=2", "/api/orders?page=2"],
    ["  {{ share.url }}", "/"],
    ["https://api.example.com/v1/x?y=1", "api.example.com/v1/x?y=1"],
    ["not a url", "not a url"],
  ])("shortUrl(%j) is %j", (url, short) => expect(shortUrl(url)).toBe(short));

  it("names a request by its method and address without the query, cut to 80", () => {
    expect(nameFor({ method: "GET", url: "{{site.url}}/api/orders?page=2" })).toBe("GET /api/orders");
    expect(nameFor({ method: "GET", url: `/${"a".repeat(100)}` })).toHaveLength(80);
  });

  it.each([[1, "1 byte"], [999, "999 bytes"], [1240, "1.2 KB"], [12_400, "12 KB"], [2_345_678, "2.3 MB"]])("%d bytes read %j", (n, text) => expect(bytes(n)).toBe(text));

  it("pretty-prints JSON only when it parses", () => {
    expect(formatted("json", '{"a":1}')).toEqual({ text: '{\n  "a": 1\n}', parsed: true });
    expect(formatted("json", "{not json")).toEqual({ text: "{not json", parsed: false });
  });
});

describe("the environment picked", () => {
  const envs = [{ id: "e1" }, { id: "e2" }];
  it.each([[null, "e1"], ["e2", "e2"], ["gone", "e1"], ["", ""]] as const)("stored %j shows %j", (stored, id) => expect(chooseEnvironment(stored, envs)).toBe(id));
  it("is none without environments", () => expect(chooseEnvironment("gone", [])).toBe(""));

  it("sends a stored secret nobody touched without a value, and a changed one with it", () => {
    expect(varsOf([
      { name: " token ", value: "", secret: true, hint: "7731", changing: false },
      { name: "key", value: "new", secret: true, hint: "0000", changing: true },
      { name: "host", value: "x", secret: false, changing: false },
      { name: "  ", value: "dropped", secret: false, changing: false },
    ])).toEqual([{ name: "token", secret: true }, { name: "key", value: "new", secret: true }, { name: "host", value: "x", secret: false }]);
  });
});

describe("the request editor", () => {
  it("keeps what the new body kind can hold", () => {
    expect(switchBody({ kind: "json", text: "{}" }, "xml")).toEqual({ kind: "xml", text: "{}" });
    expect(switchBody({ kind: "form", fields: [{ name: "a", value: "1" }] }, "multipart")).toEqual({ kind: "multipart", parts: [] });
    expect(switchBody({ kind: "json", text: "{}" }, "graphql")).toEqual({ kind: "graphql", query: "", variables: "{}" });
  });

  it("lists inherited headers: a folder's unless the call sets it, the auth's, the body's type and the proxy's", () => {
    const folders: CallFolder[] = [
      { ...folder("f1", "Api"), headers: [{ name: "accept", value: "text/html" }, { name: "X-Team", value: "blue" }], auth: { kind: "bearer", token: "{{t}}" } as CallFolder["auth"] },
    ];
    const rows = inheritedHeaders({ method: "POST", url: "/", headers: [{ name: "Accept", value: "application/json", enabled: false }], auth: { kind: "inherit" }, body: { kind: "json", text: "{}" } }, folders, "f1", "site");
    expect(rows).toEqual([
      { name: "X-Team", from: "blue, from the Api folder" },
      { name: "Authorization", from: "Bearer from the Api folder", secret: true },
      { name: "Content-Type", from: "application/json, from the body" },
      { name: "X-Wyvel-Request", from: "Added by Quenlo's proxy, so the dumps it caused can be found" },
    ]);
  });

  it.each([["/webhooks/stripe", false], ["/webhookery", true], ["sanctum/csrf-cookie", false], ["/api/orders", true]])("route %s starts ticked: %s", (uri, on) => expect(startsTicked(uri)).toBe(on));
});

describe("requests made elsewhere", () => {
  it("keep a recorded request's own headers and read its body by type", () => {
    const r = requestFromRecorded({ method: "POST", path: "api", headers: [["Cookie", "a=1"], ["X-Forwarded-For", "1.2.3.4"], ["Content-Type", "application/json"], ["Accept", "*/*"]], body: "{bad" });
    expect(r).toEqual({ method: "POST", url: "{{site.url}}/api", headers: [{ name: "Content-Type", value: "application/json" }, { name: "Accept", value: "*/*" }], body: { kind: "json", text: "{bad" } });
  });

  it("sign a delivery as its webhook, or give nothing without a destination", () => {
    const d = { headers: [["CF-Ray", "x"], ["Stripe-Signature", "t=1"]] as [string, string][], body: { text: '{"a":1}' } };
    expect(requestFromDelivery(d, { id: "w1", destinations: [] })).toBeUndefined();
    expect(requestFromDelivery(d, { id: "w1", destinations: [{ site: "shop", path: "/hooks" }] })).toEqual({
      method: "POST", url: "{{site.url}}/hooks", headers: [{ name: "Stripe-Signature", value: "t=1" }], body: { kind: "text", text: '{"a":1}' }, signAs: "w1",
    });
  });
});

describe("time left", () => {
  const now = 1_000_000_000;
  it.each([[-1, "ran out"], [20_000, "in under a minute"], [29 * 60_000, "in 29 min"], [47 * 3_600_000, "in 47 h"], [49 * 3_600_000, "in 2 days"]])("%d ms reads %j", (left, text) => expect(untilText(now + left, now)).toBe(text));
});
