// This branch's extras: the menu that picks the base it compares against, and the card showing the
// branch's pull request as the user's own GitHub tool reads it.
import { useEffect, useState } from "react";
import { errorText } from "../../client/core";
import { useClient, useWyvel } from "../../client/react";
import { Button } from "../../controls/Button";
import { Lamp } from "../../controls/Lamp";
import { Menu, type MenuItem } from "../../controls/Menu";
import { OutsideText } from "../../controls/Marks";

const PART = /^[A-Za-z0-9._-]+$/;

// Built from the repository's name alone: the address in the daemon's answer is never opened.
export function pullRequestLink(repo: string, number: number): string | undefined {
  const parts = repo.split("/");
  if (parts.length !== 2 || parts.some((p) => !PART.test(p) || p === "." || p === "..")) return undefined;
  if (!Number.isSafeInteger(number) || number < 1) return undefined;
  return `https://github.com/${parts[0]}/${parts[1]}/pull/${number}`;
}

export function BaseMenu({ site, current, changed, primary = false }: { site: string; current?: string; changed: () => void; primary?: boolean }) {
  const client = useClient();
  const [at, setAt] = useState<{ x: number; y: number }>();
  const [list, setList] = useState<{ bases: string[]; chosen: string | null }>();
  const open = (e: React.MouseEvent<HTMLButtonElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    setAt({ x: r.left, y: r.bottom + 4 });
    setList(undefined);
    client.changeBases(site).then((a) => {
      const got = a as { bases?: string[]; chosen?: string | null };
      setList({ bases: Array.isArray(got.bases) ? got.bases : [], chosen: got.chosen ?? null });
    }, (e) => {
      setList({ bases: [], chosen: null });
      client.reportError(`Couldn't list the branches: ${errorText(e).replace(/\.$/, "")}. Try again.`);
    });
  };
  const pick = (base: string | null) => {
    setAt(undefined);
    client.setCompareBase(site, base as string).then(changed, (e) => client.reportError(`Couldn't change the base: ${errorText(e)}`));
  };
  const items: MenuItem[] = !list ? [{ label: "Reading branches…", disabled: true, run: () => {} }] : [
    ...(list.chosen ? [{ label: "Find it automatically", run: () => pick(null) }, { kind: "separator" as const }] : []),
    ...(list.bases.length ? list.bases.map((b) => ({ label: b, checked: b === current, mono: true, run: () => pick(b) }))
      : [{ label: "No branches to compare against", disabled: true, run: () => {} }]),
  ];
  return (
    <>
      <Button size="small" variant={primary ? "primary" : "secondary"} icon="branch" onClick={open}>{primary ? "Choose base" : "Change base"}</Button>
      {at && <Menu at={at} label="Compare against" items={items} onClose={() => setAt(undefined)} />}
    </>
  );
}

interface Pull {
  title: string; number: number; state: "open" | "closed" | "merged"; draft: boolean; head: string; base: string; repo: string;
  checks?: { state: "failing" | "pending" | "passing"; failed?: number };
}
type View = { state: "found"; pull: Pull } | { state: "none"; branch: string } | { state: "signedOut" } | { state: "failed"; message: string } | { state: string };

const badge = (p: Pull) => (p.state === "merged" ? "Merged" : p.state === "closed" ? "Closed" : p.draft ? "Draft" : "Open");

// The page keys it by site, branch and the pull-request setting, so any of them changing starts it afresh.
export function PullRequestCard({ site, refreshes }: { site: string; refreshes: number }) {
  const client = useClient();
  const [view, setView] = useState<View>();
  const [seen] = useState(refreshes);
  const [tries, setTries] = useState(0);
  const fresh = refreshes > seen || tries > 0;
  useEffect(() => {
    let on = true;
    client.pullRequest(site, fresh).then((v) => on && setView(v as View), (e) => on && setView({ state: "failed", message: `Couldn't read this branch's pull request: ${errorText(e).replace(/\.$/, "")}.` }));
    return () => { on = false; };
  }, [client, site, refreshes, tries]); // eslint-disable-line react-hooks/exhaustive-deps
  if (!view) return null;
  switch (view.state) {
    case "found": {
      const p = (view as { pull: Pull }).pull;
      const link = pullRequestLink(p.repo, p.number);
      return (
        <section className="dk-pull" aria-label="Pull request">
          <p className="dk-pull-head">
            <span className="dk-strong">{p.title}</span> <span className="dk-muted">#{p.number}</span> <span className="dk-tag">{badge(p)}</span>
            <OutsideText tip="Written by people on GitHub." id={`pull-tip-${site}`} />
            {link && <Button size="small" icon="open" onClick={() => void client.openUrl(link).catch(() => {})}>Open on GitHub</Button>}
          </p>
          <p className="dk-muted"><span className="dk-mono">{p.head}</span> into <span className="dk-mono">{p.base}</span></p>
          {p.checks?.state === "failing" && <p><Lamp tone="failed" announce={false} /> {p.checks.failed ?? 0} {p.checks.failed === 1 ? "check" : "checks"} failing</p>}
          {p.checks?.state === "pending" && <p>Checks running</p>}
          {p.checks?.state === "passing" && <p>Checks passed</p>}
        </section>
      );
    }
    case "none": return <p className="dk-pull dk-muted">No pull request for {(view as { branch: string }).branch} yet.</p>;
    case "signedOut": return <p className="dk-pull dk-muted">Sign in with gh auth login in a terminal to see this branch's pull request.</p>;
    case "failed": return <p className="dk-pull" role="alert">{(view as { message: string }).message} <Button size="small" onClick={() => setTries(tries + 1)}>Try again</Button></p>;
    default: return null;
  }
}

export function usePullRequestsOn(): boolean {
  return useWyvel((s) => !!(s.aiSettings as { chatPullRequests?: boolean }).chatPullRequests);
}
