import { describe, expect, it } from "vitest";
import { didNotStart, firstChoice, resultLine, serviceCaption, startWatch, type UseRow } from "./createDatabase";
import type { Service } from "./services";

const svc = (id: string, kind: string, state: string): Service => ({ id, kind, label: kind, version: "8.4.1", port: 3306, state });
const use = (serviceId: string | undefined, detail: string): UseRow => ({ name: "x", detail, lamp: "on", serviceId });

describe("the first choice", () => {
  const services = [svc("valkey", "valkey", "running"), svc("mysql", "mysql", "stopped"), svc("pg", "postgres", "running")];
  it.each([
    ["the .env row's service and database", [use("mysql", "shop on 3306")], "my-shop.v2", { service: "mysql", name: "shop" }],
    ["a row without a database name gives the suggested name", [use("mysql", "port 3306")], "my-shop.v2", { service: "mysql", name: "my_shop_v2" }],
    ["a row on a service that isn't a database is passed over", [use("valkey", "port 6379")], "blog", { service: "pg", name: "blog" }],
    ["without rows a running one", [], "blog", { service: "pg", name: "blog" }],
  ])("%s", (_, uses, site, want) => expect(firstChoice(services, uses, site)).toEqual(want));

  it("takes the first when none runs, and nothing without a database service", () => {
    expect(firstChoice([svc("mysql", "mysql", "stopped"), svc("pg", "postgres", "failed")], [], "a")?.service).toBe("mysql");
    expect(firstChoice([svc("valkey", "valkey", "running")], [], "a")).toBeNull();
  });
});

describe("what the dialog says", () => {
  it("captions a service that isn't running", () => {
    expect(serviceCaption("MySQL 8.4", "running")).toBeUndefined();
    expect(serviceCaption("MySQL 8.4", "starting")).toBe("MySQL 8.4 is starting. Quenlo waits for it.");
    expect(serviceCaption("MySQL 8.4", "stopped")).toBe("MySQL 8.4 is off. Quenlo starts it first.");
  });

  it("points a failed start at its log, with the detail made a sentence", () => {
    expect(didNotStart("MySQL 8.4", "port 3306 is taken", "service:mysql")).toBe("MySQL 8.4 didn't start. Port 3306 is taken. Its log is in Logs under service:mysql.");
    expect(didNotStart("MySQL 8.4", undefined, "service:mysql")).toBe("MySQL 8.4 didn't start. Its log is in Logs under service:mysql.");
  });

  it("tells a new database from one that existed", () => {
    const r = { service: "mysql", label: "MySQL 8.4", name: "shop", url: "mysql://root@127.0.0.1:3306/shop" };
    expect(resultLine({ ...r, created: true })).toBe("Created shop on MySQL 8.4");
    expect(resultLine({ ...r, created: false })).toBe("shop already exists on MySQL 8.4");
  });
});

describe("watching a start", () => {
  it("gives up only on a failure after the service was seen alive", () => {
    const failed = startWatch();
    expect(["failed", "stopped", "starting"].map(failed)).toEqual([false, false, false]);
    expect(failed("failed")).toBe(true);
  });
});
