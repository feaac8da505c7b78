import { describe, expect, it } from "vitest";
import { checkJson, sortKeys } from "./jsonCheck";
import { decodeJwt } from "./jwt";

describe("checking JSON", () => {
  it.each([
    ['{"a": 1}', undefined],
    ["", [1, 1, "The text ends where a value should be"]],
    ["{'a': 1}", [1, 2, "Keys need double quotes"]],
    ["['a']", [1, 2, "Strings need double quotes, not single quotes"]],
    ['{"a": 1,\n}', [2, 1, "A trailing comma before }. Remove it"]],
    ["[1, 2,]", [1, 7, "A trailing comma before ]. Remove it"]],
    ['{"a" 1}', [1, 6, "Expected : after the key"]],
    ['{"a": 1 "b": 2}', [1, 9, "Expected , or } here"]],
    ["[1 2]", [1, 4, "Expected , or ] here"]],
    ["[01]", [1, 2, "This number isn't valid JSON"]],
    ["[1.]", [1, 2, "This number isn't valid JSON"]],
    ['["a\nb"]', [1, 4, "A string can't run onto the next line"]],
    ['["abc', [1, 6, "A string is never closed"]],
    ['["a\\qb"]', [1, 2, "This string has an escape or a control character that JSON doesn't allow"]],
    ['["a\tb"]', [1, 2, "This string has an escape or a control character that JSON doesn't allow"]],
    ["{} []", [1, 4, "There's more after the end of the JSON"]],
    ["[nul]", [1, 2, 'Unexpected "n" where a value should be']],
  ] as const)("%j", (text, want) => {
    const p = checkJson(text);
    expect(p && [p.line, p.column, p.message]).toEqual(want);
  });

  it("offers the trailing-comma fix only when that alone makes it valid", () => {
    expect(checkJson('{"a": [1, 2, ],\n "b": 3,\n}')?.fix).toBe('{"a": [1, 2 ],\n "b": 3\n}');
    expect(checkJson("{'a': 1,}")?.fix).toBeUndefined();
  });

  it("sorts keys at every depth and keeps arrays in order", () => {
    expect(JSON.stringify(sortKeys({ b: 1, a: [{ d: 1, c: 2 }, 3] }))).toBe('{"a":[{"c":2,"d":1},3],"b":1}');
  });
});

describe("reading a JWT", () => {
  // RFC 7519's example, section 3.1.
  const token = "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9.eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ.dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  it("decodes the header and payload", () => {
    expect(decodeJwt(` ${token} `)).toEqual({ header: { typ: "JWT", alg: "HS256" }, payload: { iss: "joe", exp: 1300819380, "http://example.com/is_root": true } });
  });
  it.each([
    ["abc", "A JWT has three parts separated by dots"],
    ["a*b.eyJ9", "The header isn't Base64URL."],
    ["bm90IGpzb24.e30", "The header isn't JSON."],
    ["WzFd.e30", "The header isn't a JSON object."],
    ["e30.bnVsbA", "The payload isn't a JSON object."],
  ])("%j fails with %j", (t, message) => {
    expect(() => decodeJwt(t)).toThrow(message);
  });
});
