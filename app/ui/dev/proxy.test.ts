import { execFile } from "node:child_process";
import { existsSync } from "node:fs";
import { createServer, type IncomingMessage } from "node:http";
import type { AddressInfo } from "node:net";
import { describe, expect, it } from "vitest";
import { connectionOwner, daemonSocket, fromOwner, refusal } from "./proxy";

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

  it("reads the owner of a connection's client end from the kernel's tables", () => {
    const tables = [
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode",
      "   0: 0100007F:058C 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1",
      // The server's end of the connection, the client's end from another address, then the client's.
      "   1: 0100007F:058C 0100007F:A1B2 01 00000000:00000000 00:00000000 00000000  1000        0 2 1",
      "   2: 0200007F:A1B2 0100007F:058C 01 00000000:00000000 00:00000000 00000000  1001        0 3 1",
      "   3: 0100007F:A1B2 0100007F:058C 01 00000000:00000000 00:00000000 00000000    65534        0 4 1",
      "   0: 0000000000000000FFFF00000100007F:B0B0 0000000000000000FFFF00000100007F:058C 01 0:0 00:0 0 1002 0 5 1",
      "   1: 00000000000000000000000001000000:C0C0 00000000000000000000000001000000:058C 01 0:0 00:0 0 1003 0 6 1",
    ].join("\n");
    const server = { address: "127.0.0.1", port: 1420 };
    expect(connectionOwner(tables, { address: "127.0.0.1", port: 0xa1b2 }, server)).toBe(65534);
    expect(connectionOwner(tables, { address: "127.0.0.2", port: 0xa1b2 }, server)).toBe(1001);
    expect(connectionOwner(tables, { address: "::ffff:127.0.0.1", port: 0xb0b0 }, { address: "::ffff:127.0.0.1", port: 1420 })).toBe(1002);
    expect(connectionOwner(tables, { address: "::1", port: 0xc0c0 }, { address: "::1", port: 1420 })).toBe(1003);
    expect(connectionOwner(tables, { address: "127.0.0.1", port: 0xdddd }, server)).toBeNull();
  });
  it("answers the account it runs as and refuses another's connection", async () => {
    const seen: boolean[] = [];
    const server = createServer((req: IncomingMessage, res) => {
      seen.push(fromOwner(req));
      res.end();
    });
    await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
    const url = `http://127.0.0.1:${(server.address() as AddressInfo).port}/`;
    try {
      await fetch(url);
      expect(seen).toEqual([true]);
      if (process.getuid?.() === 0 && existsSync("/usr/bin/setpriv")) {
        // The same request from the nobody account.
        await new Promise<void>((done) =>
          execFile("/usr/bin/setpriv", ["--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/curl", "-s", "-o", "/dev/null", url], () => done()),
        );
        expect(seen).toEqual([true, false]);
      }
    } finally {
      server.close();
    }
  });
});
