import { describe, expect, it } from "vitest";
import { branchHash, jobNotices, needsHash, workspaceName, type Watched, type WorkspaceJob } from "./workspaces";

const job = (kind: WorkspaceJob["kind"], state: WorkspaceJob["state"]): WorkspaceJob => ({ name: "fix-shop", site: "shop", kind, state, steps: [], log: [] });

describe("a branch workspace's name", () => {
  it("is the branch's label and the site", () => expect(workspaceName("Fix/Login Page", "shop")).toBe("fix-login-page-shop"));

  it("cuts a long branch with its hash to at most 63 characters", async () => {
    const branch = `feature/${"a".repeat(60)}`;
    expect(needsHash(branch, "shop")).toBe(true);
    expect(workspaceName(branch, "shop")).toBeUndefined();
    const hash = await branchHash(branch);
    expect(hash).toMatch(/^[0-9a-f]{8}$/);
    const name = workspaceName(branch, "shop", hash)!;
    expect(name.length).toBeLessThanOrEqual(63);
    expect(name).toBe(`${"feature-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa".slice(0, 49)}-${hash}-shop`);
  });

  it("cuts without a hash when the room is under 10", () => {
    const site = "s".repeat(55);
    expect(needsHash("a-very-long-branch", site)).toBe(false);
    expect(workspaceName("a-very-long-branch", site)).toBe(`a-very-${site}`);
    expect(workspaceName("abcdefghij", site)).toBe(`abcdefg-${site}`);
    expect(workspaceName("///", "shop")).toBeUndefined();
  });

  it("hashes the trimmed branch with SHA-256", async () => expect(await branchHash("  main ")).toBe(await branchHash("main")));
});

describe("job notices", () => {
  it("say when a watched add ends, never for one that failed or was never seen running", () => {
    const w = new Map<string, Watched>();
    expect(jobNotices(w, [job("add", "done")], () => "main")).toEqual([]);
    expect(jobNotices(w, [job("add", "running")], () => "main")).toEqual([]);
    expect(jobNotices(w, [job("add", "done")], () => "main")).toEqual(["Branch workspace ready at fix-shop.test"]);
    jobNotices(w, [job("add", "running")], () => "main");
    expect(jobNotices(w, [job("add", "failed")], () => "main")).toEqual([]);
  });

  it("say merged once when a merge hands over to its removal, then removed", () => {
    const w = new Map<string, Watched>();
    jobNotices(w, [job("merge", "running")], () => "main");
    expect(jobNotices(w, [job("remove", "running")], () => "x")).toEqual(["Merged into main"]);
    expect(jobNotices(w, [job("remove", "running")], () => "x")).toEqual([]);
    expect(jobNotices(w, [job("remove", "done")], () => "x")).toEqual(["Branch workspace removed"]);
  });
});
