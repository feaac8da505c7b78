// Window hosts bind a window's layout store to the desktop app, or to a plain browser.
import type { WyvelBridge } from "../client/transport";
import { emptyLayout, FLOATING_SIZE, readLayout, type Layout } from "./layout";
import type { DockEvent, WindowHost } from "./store";

export function appHost(bridge: WyvelBridge): WindowHost {
  const own = (event: string, l: (p: unknown) => void) => bridge.listen(event, l, bridge.label);
  return {
    panelId: bridge.label.startsWith("panel-") ? bridge.label.slice("panel-".length) : null,
    load: async () => readLayout(await bridge.invoke("layout_get")),
    save: async (layout) => void (await bridge.invoke("layout_set", { layout })),
    onChange: (l) => own("layout-changed", (p) => l(readLayout(p))),
    onDockHover: (l) => own("dock-hover", (p) => l((p as DockEvent | null) ?? null)),
    onDockDrop: (l) => own("dock-drop", (p) => p && l(p as DockEvent)),
    focusFloating: (id) => void bridge.invoke("panel_focus", { id }).catch(() => {}),
    resetMain: async () => void (await bridge.invoke("main_reset")),
    openMain: (path) => void bridge.invoke("open_main", { route: path.replace(/^\//, "") }).catch(() => {}),
  };
}

const KEY = "wyvel.panels.layout";

export function browserHost(): WindowHost {
  const m = /^#\/panel\/([A-Za-z0-9_-]+)/.exec(window.location.hash);
  const panelId = m ? m[1] : null;
  const channel = typeof BroadcastChannel === "undefined" ? null : new BroadcastChannel(KEY);
  const popups = new Map<string, Window>();
  const reconcile = (layout: Layout) => {
    if (panelId !== null) return;
    const ids = new Set(layout.floating.map((f) => f.id));
    for (const f of layout.floating) {
      if (popups.get(f.id) && !popups.get(f.id)!.closed) continue;
      const r = f.rect;
      const features = r
        ? `popup,left=${Math.round(r.x)},top=${Math.round(r.y)},width=${Math.round(r.width)},height=${Math.round(r.height)}`
        : `popup,width=${FLOATING_SIZE.width},height=${FLOATING_SIZE.height}`;
      const w = window.open(`${window.location.pathname}#/panel/${f.id}`, `panel-${f.id}`, features);
      if (w) popups.set(f.id, w);
    }
    for (const [id, w] of popups) if (!ids.has(id)) {
      w.close();
      popups.delete(id);
    }
  };
  return {
    panelId,
    async load() {
      try {
        const raw = localStorage.getItem(KEY);
        return raw ? readLayout(JSON.parse(raw)) : emptyLayout();
      } catch {
        return emptyLayout();
      }
    },
    async save(layout) {
      try {
        localStorage.setItem(KEY, JSON.stringify(layout));
      } catch {
        // Storage refused: the layout keeps working in this window.
      }
      channel?.postMessage(layout);
      reconcile(layout);
    },
    onChange(l) {
      if (!channel) return () => {};
      const h = (m: MessageEvent) => {
        const layout = readLayout(m.data);
        reconcile(layout);
        l(layout);
      };
      channel.addEventListener("message", h);
      return () => channel.removeEventListener("message", h);
    },
    onDockHover: () => () => {},
    onDockDrop: () => () => {},
    focusFloating: (id) => popups.get(id)?.focus(),
    resetMain: async () => {},
    openMain(path) {
      const p = path.startsWith("/") ? path : `/${path}`;
      if (panelId !== null && window.opener) {
        (window.opener as Window).location.hash = p;
        (window.opener as Window).focus();
      } else window.location.hash = p;
    },
  };
}
