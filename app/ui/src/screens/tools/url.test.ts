import { describe, expect, it } from "vitest";
import { decodeText, encodeText, urlMarks, urlParts, withQuery } from "./url";

describe("URLs", () => {
  it("splits a URL, hiding its password and leaving out the default port", () => {
    expect(urlParts(" https://ada:secret@shop.test:443/a%20b/c?a=1&b=x+y&a=2#top%20part ")).toEqual({
      scheme: "https", user: "ada:•••", host: "shop.test", port: "", path: "/a%20b/c", fragment: "top part", query: [["a", "1"], ["b", "x y"], ["a", "2"]],
    });
    expect(urlParts("http://[::1]:8080/")?.host).toBe("[::1]");
    expect(urlParts("shop.test/a")).toBeUndefined();
    expect(urlParts("http://")).toBeUndefined();
  });

  it("rebuilds the query from rows, keeping the fragment and dropping rows without a key", () => {
    expect(withQuery("https://shop.test/p?old=1#frag", [["a", "x y"], ["", "lost"], ["b&c", "1=2"]])).toBe("https://shop.test/p?a=x%20y&b%26c=1%3D2#frag");
    expect(withQuery("https://shop.test/p?old=1", [])).toBe("https://shop.test/p");
  });

  it.each([
    ["component", "a b/c?d=é&!'()*", "a%20b%2Fc%3Fd%3D%C3%A9%26!'()*"],
    ["form", "a b+c", "a+b%2Bc"],
    ["whole", "https://shop.test/a b?q=ü&x=1#f", "https://shop.test/a%20b?q=%C3%BC&x=1#f"],
  ] as const)("%s encoding both ways", (how, text, want) => {
    expect(encodeText(text, how)).toBe(want);
    expect(decodeText(want, how)).toBe(text);
  });

  it("refuses a malformed escape or bytes that aren't UTF-8, and whole decoding keeps reserved escapes", () => {
    expect(decodeText("%E0%A4%A", "component")).toBeUndefined();
    expect(decodeText("%FF", "component")).toBeUndefined();
    expect(decodeText("a%2Fb%20c", "whole")).toBe("a%2Fb c");
  });
});

describe("colouring a URL", () => {
  it("marks each part by kind and leaves other text alone", () => {
    const text = "https://u@shop.test:8443/a?x=1&flag#top";
    const marks = urlMarks(text).map((m) => `${m.kind}:${text.slice(m.start, m.end)}`);
    expect(marks).toEqual(["punct:https://u@", "host:shop.test", "punct::", "port:8443", "path:/a", "punct:?", "key:x", "punct:=", "value:1", "punct:&", "key:flag", "punct:#top"]);
    expect(urlMarks("shop.test/a?x=1")).toEqual([]);
  });
});
