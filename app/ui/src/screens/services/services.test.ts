import { describe, expect, it } from "vitest";
import { appsFor, databaseLabel, lastBackupLine, terminalCommand, withoutQuery, type Service } from "./services";

const svc = (kind: string, more: Partial<Service> = {}): Service => ({ id: kind, kind, label: kind, version: "8.4.1", port: 3307, state: "running", ...more });

describe("the last backup", () => {
  const now = new Date(2026, 9, 12, 15, 30);
  it.each([
    ["today", new Date(2026, 9, 12, 3, 0).getTime(), "Last today at 03:00"],
    ["an earlier day", new Date(2026, 9, 10, 3, 0).getTime(), "Last Sat, Oct 10 at 03:00"],
    ["none", undefined, "None yet"],
  ])("%s", (_, at, want) => expect(lastBackupLine(at, now)).toBe(want));
});

describe("the terminal command", () => {
  it.each([
    ["PostgreSQL: user from .env, database from the address", svc("postgres", { port: 5433, connection: [["DB_USERNAME", "app"]], clientUrl: "postgresql://app@127.0.0.1:5433/shop?name=x" }),
      "psql -h 127.0.0.1 -p 5433 -U app shop"],
    ["PostgreSQL without either", svc("postgres", { port: 5432, clientUrl: "postgresql://127.0.0.1:5432?name=x" }), "psql -h 127.0.0.1 -p 5432 -U root postgres"],
    ["MySQL", svc("mysql", { connection: [["DB_USERNAME", "root"]] }), "mysql -h 127.0.0.1 -P 3307 -u root"],
    ["MariaDB runs its own client", svc("mariadb", { port: 3306 }), "mariadb -h 127.0.0.1 -P 3306 -u root"],
    ["a cache has none", svc("valkey"), undefined],
  ])("%s", (_, s, want) => expect(terminalCommand(s)).toBe(want));
});

describe("addresses and apps", () => {
  const apps = [{ id: "tableplus", name: "TablePlus", schemes: ["mysql", "postgresql", "redis"] }, { id: "compass", name: "Compass", schemes: ["mongodb"] }];
  it("offers the apps that open the address's scheme", () => {
    expect(appsFor(apps, "postgresql://root@127.0.0.1:5432/postgres?name=x").map((a) => a.id)).toEqual(["tableplus"]);
    expect(appsFor(apps, "mongodb://127.0.0.1:27017/?directConnection=true").map((a) => a.id)).toEqual(["compass"]);
    expect(appsFor(apps, undefined)).toEqual([]);
  });
  it("copies the address without its query", () => expect(withoutQuery("mysql://root@127.0.0.1:3306?name=Quenlo%20MySQL")).toBe("mysql://root@127.0.0.1:3306"));
  it("labels databases by major number for PostgreSQL, major.minor otherwise", () => {
    expect(databaseLabel({ kind: "postgres", label: "PostgreSQL", version: "18.1" })).toBe("PostgreSQL 18");
    expect(databaseLabel({ kind: "mysql", label: "MySQL", version: "8.4.3" })).toBe("MySQL 8.4");
    expect(databaseLabel({ kind: "mysql", label: "MySQL", version: "10.11", title: "MariaDB 10.11 for MySQL" })).toBe("MariaDB 10.11 for MySQL");
  });
});
