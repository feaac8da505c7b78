import { describe, expect, it } from "vitest";
import { filterServices, NO_FILTERS, type BackupService } from "./backupFilters";
import { dayText, sizeText, validDatabaseName, whenInSentence } from "./backupFormat";

const backup = (database: string, reason: BackupService["databases"][number]["backups"][number]["reason"], size: number) =>
  ({ id: `mariadb/${database}/${reason}.sql.gz`, service: "mariadb", database, engine: "mariadb", createdAtMs: 0, size, reason });
const services: BackupService[] = [
  { id: "mariadb", label: "MariaDB", engine: "mariadb", running: true, error: "Backing up gone failed: access denied",
    databases: [
      { name: "shop", exists: true, totalSize: 30, skipped: false, backups: [backup("shop", "scheduled", 10), backup("shop", "beforeRestore", 20)] },
      { name: "blog", exists: true, totalSize: 5, skipped: false, backups: [backup("blog", "manual", 5)] },
    ] },
  { id: "postgres", label: "PostgreSQL", engine: "postgres", running: false, databases: [] },
];

describe("the backups filters", () => {
  it("keep every service, even an empty one, without a filter", () => expect(filterServices(services, NO_FILTERS)).toBe(services));

  it("keep all of a failed service's databases when its error names none of them", () => {
    const got = filterServices(services, { ...NO_FILTERS, failedOnly: true });
    expect(got.map((s) => [s.id, s.databases.map((d) => d.name)])).toEqual([["mariadb", ["shop", "blog"]]]);
  });

  it("narrow backups and totals to one reason and drop databases left without any", () => {
    const got = filterServices(services, { ...NO_FILTERS, reason: "beforeRestore" });
    expect(got[0].databases.map((d) => [d.name, d.totalSize, d.backups.length])).toEqual([["shop", 20, 1]]);
  });

  it("search by part of a name, ignoring case", () => expect(filterServices(services, { ...NO_FILTERS, search: "BL" })[0].databases.map((d) => d.name)).toEqual(["blog"]));
});

describe("the backups formats", () => {
  it.each([[512, "512 bytes"], [1536, "1 KB"], [5 * 1024 * 1024 + 1, "5.0 MB"], [3 * 1024 ** 3, "3.0 GB"]])("%d bytes read %j", (n, t) => expect(sizeText(n)).toBe(t));

  it("names near days and lower-cases them in a sentence", () => {
    const now = new Date(2026, 9, 10, 12).getTime();
    expect(dayText(new Date(2026, 9, 9, 23).getTime(), now)).toBe("Yesterday");
    expect(whenInSentence(new Date(2026, 9, 11, 3).getTime(), now)).toBe("tomorrow at 03:00");
    expect(dayText(new Date(2026, 9, 3, 3).getTime(), now)).toBe("Sat, Oct 3");
  });

  it.each([["shop_restored", true], ["-shop", false], ["a$b-c", true], ["has space", false], ["x".repeat(65), false]])("%j is a database name: %s", (n, ok) => expect(validDatabaseName(n)).toBe(ok));
});
