// A site's changes, shared by its page column and the Changes page: one ask per site and
// comparison at a time, answers that a write overtook are dropped, and an identical answer
// redraws nothing.
import { useCallback, useEffect, useRef, useState } from "react";
import type { WyvelClient } from "../client/operations";
import { errorText } from "../client/core";
import { useClient } from "../client/react";
import { usePageVisible } from "../client/hooks";
import { CHANGES_REFRESH_MS } from "./siteData";

type Changes = Record<string, unknown>;
interface Shared { asks: Map<string, Promise<unknown>>; views: Set<{ site: string; compare: string; take: (c: Changes) => void }>; writes: number }
const shared = new WeakMap<WyvelClient, Shared>();
const sharedOf = (c: WyvelClient): Shared => {
  let s = shared.get(c);
  if (!s) shared.set(c, (s = { asks: new Map(), views: new Set(), writes: 0 }));
  return s;
};

// Joins an ask already under way for the same site and comparison, unless `fresh`.
export function askChanges(client: WyvelClient, site: string, compare: string, fresh = false): Promise<unknown> {
  const s = sharedOf(client);
  const key = `${compare}\n${site}`;
  const running = s.asks.get(key);
  if (running && !fresh) return running;
  const ask = client.siteChanges(site, compare === "uncommitted" ? undefined : compare).finally(() => {
    if (s.asks.get(key) === ask) s.asks.delete(key);
  });
  s.asks.set(key, ask);
  return ask;
}

export function useSiteChanges(site: string, live = false, compare = "uncommitted") {
  const client = useClient();
  const visible = usePageVisible();
  const [state, setState] = useState<{ changes?: Changes; error?: string }>({});
  const last = useRef("");
  const want = useRef({ site, compare });
  want.current = { site, compare };

  const show = useCallback((c: Changes) => {
    const text = JSON.stringify(c);
    if (text === last.current) return setState((s) => (s.error ? { changes: s.changes } : s));
    last.current = text;
    setState({ changes: c });
  }, []);
  const reload = useCallback(
    (fresh = false) => {
      const s = sharedOf(client);
      const asked = { site, compare, writes: s.writes };
      return askChanges(client, site, compare, fresh).then(
        (c) => {
          // Stale: the view wants something else now, or a write answered after this went out.
          if (want.current.site !== asked.site || want.current.compare !== asked.compare || s.writes !== asked.writes) return;
          show(c as Changes);
        },
        (e) => setState((st) => ({ changes: st.changes, error: errorText(e) })),
      );
    },
    [client, site, compare, show],
  );
  const take = useCallback(
    (next: Changes) => {
      const s = sharedOf(client);
      s.writes += 1;
      for (const key of [...s.asks.keys()]) if (key.endsWith(`\n${site}`)) s.asks.delete(key);
      const answered = typeof next.compare === "string" ? next.compare : "uncommitted";
      for (const v of s.views) if (v.site === site && v.compare === answered) v.take(next);
    },
    [client, site],
  );

  useEffect(() => {
    last.current = "";
    setState({});
    const s = sharedOf(client);
    const view = { site, compare, take: show };
    s.views.add(view);
    return () => void s.views.delete(view);
  }, [client, site, compare, show]);
  useEffect(() => {
    if (!visible) return;
    void reload();
    const focus = () => void reload();
    window.addEventListener("focus", focus);
    const t = live ? setInterval(() => void reload(), CHANGES_REFRESH_MS) : undefined;
    return () => {
      window.removeEventListener("focus", focus);
      if (t) clearInterval(t);
    };
  }, [visible, live, reload]);
  return { ...state, reload, take };
}
