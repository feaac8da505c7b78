import { useClient, useWyvel } from "../client/react";
import { Menu, type MenuItem } from "../controls/Menu";
import { shortcut } from "../shell/keys";
import { closePanel, dockPanel, pullOut, resetLayout } from "./actions";
import { useLayout, useLayoutStore } from "./context";
import { canFollow, DOCK_ICON, EDGE_NAME, EDGES, setFollow, setOnTop, setOwnLayout, type Edge, type Floating, type Panel } from "./layout";

const ARROWS: Record<Edge, string> = { left: "←", right: "→", bottom: "↓" };

export function PanelMenu({ panel, edge, at, onClose }: { panel: Panel | Floating; edge?: Edge; at: { x: number; y: number }; onClose: () => void }) {
  const store = useLayoutStore();
  const layout = useLayout();
  const client = useClient();
  const sites = useWyvel((s) => s.sites);
  if (!store || !layout) return null;
  const floating = edge === undefined;
  const open = layout.openSite;
  const own = open !== null && !!layout.sites[open];
  const domain = sites.find((s) => s.id === open)?.domain ?? `${open}.test`;
  const items: MenuItem[] = [
    { label: "Follow the open site", checked: !!panel.follow, disabled: !canFollow(panel.path), note: canFollow(panel.path) ? undefined : "For a site's pages", run: () => store.update((l) => setFollow(l, panel.id, !panel.follow)) },
    { kind: "separator" },
    ...(!floating ? [{ label: "Pop out", icon: "popOut" as const, run: () => pullOut(store, panel) }] : []),
    ...EDGES.filter((e) => e !== edge).map((e) => ({
      label: `Dock ${EDGE_NAME[e]}`, icon: DOCK_ICON[e],
      hint: floating ? shortcut(ARROWS[e], { alt: true }) : undefined,
      run: () => dockPanel(store, panel, e),
    })),
    ...(floating ? [{ label: "Keep on top", checked: !!(panel as Floating).onTop, run: () => store.update((l) => setOnTop(l, panel.id, !(panel as Floating).onTop)) }] : []),
    { kind: "separator" },
    ...(open !== null
      ? ([
          { kind: "group", label: "Layout" },
          { label: "Same for every site", checked: !own, run: () => store.update((l) => setOwnLayout(l, open, false)) },
          { label: `Own layout for ${domain}`, checked: own, run: () => store.update((l) => setOwnLayout(l, open, true)) },
        ] as MenuItem[])
      : []),
    { label: "Reset layout", icon: "restart", run: () => resetLayout(store, client) },
    { kind: "separator" },
    { label: floating ? "Close window" : "Close panel", icon: "close", run: () => closePanel(store, panel.id) },
  ];
  return <Menu items={items} at={at} label="Panel menu" onClose={onClose} />;
}
