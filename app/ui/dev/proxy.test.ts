import { describe, expect, it } from "vitest";
import { daemonSocket, refusal } from "./proxy";

describe("development proxy", () => {
  const token = "t0ken";
  it.each([
    [{ host: "127.0.0.1:1420", "x-wyvel-dev-token": token }, "/__wyvel/v1/state", null],
    [{ host: "localhost:1420", origin: "http://localhost:1420", "x-wyvel-dev-token": token }, "/__wyvel/v1/sites", null],
    [{ host: "127.0.0.1:1420" }, "/__wyvel/v1/events?token=t0ken", null],
    [{ host: "127.0.0.1:1420" }, "/__wyvel/v1/state?token=t0ken", "missing or wrong token"],
    [{ host: "127.0.0.1:1420", "x-wyvel-dev-token": "nope" }, "/__wyvel/v1/state", "missing or wrong token"],
    [{ host: "evil.example:1420", "x-wyvel-dev-token": token }, "/__wyvel/v1/state", "foreign host"],
    [{ host: "127.0.0.1:1420", origin: "http://evil.example", "x-wyvel-dev-token": token }, "/__wyvel/v1/state", "foreign origin"],
  ])("%j %s", (headers, url, want) => expect(refusal(headers, url, token)).toBe(want));
  it("finds the daemon's socket as the command line does", () => {
    expect(daemonSocket({ WYVEL_HOME: "/h" })).toBe("/h/run/wyveld.sock");
    expect(daemonSocket({ XDG_DATA_HOME: "/x", HOME: "/home/u" })).toBe("/x/Quenlo/run/wyveld.sock");
    expect(daemonSocket({ HOME: "/home/u" })).toBe("/home/u/.local/share/Quenlo/run/wyveld.sock");
  });
});
