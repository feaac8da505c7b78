// A floating panel's window.
import { useEffect, useState } from "react";
import { Icon } from "@quenlo/icons";
import { useWyvel } from "../client/react";
import { platform } from "../platform";
import { withMod } from "../shell/keys";
import { closePanel, dockPanel } from "./actions";
import { useLayout, useLayoutLoaded, useLayoutStore } from "./context";
import { resolvePath, type Edge } from "./layout";
import { PanelMenu } from "./PanelMenu";
import { PanelView } from "./PanelView";
import { titleFor } from "./titles";

const ARROW_EDGES: Record<string, Edge> = { ArrowLeft: "left", ArrowRight: "right", ArrowDown: "bottom" };

export function PanelWindow() {
  const store = useLayoutStore()!;
  const layout = useLayout();
  const loaded = useLayoutLoaded();
  const sites = useWyvel((s) => s.sites);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const panel = layout?.floating.find((f) => f.id === store.host.panelId);
  const t = panel ? titleFor(resolvePath(panel, layout?.openSite ?? null), sites) : undefined;
  const title = t ? (t.detail ? `${t.title}, ${t.detail}` : t.title) : "Quenlo";

  useEffect(() => {
    document.title = title;
  }, [title]);
  useEffect(() => {
    if (!panel) return;
    const k = (e: KeyboardEvent) => {
      if (withMod(e) && e.altKey && ARROW_EDGES[e.key]) {
        e.preventDefault();
        e.stopPropagation();
        dockPanel(store, panel, ARROW_EDGES[e.key]);
      } else if (withMod(e) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "w") {
        e.preventDefault();
        e.stopPropagation();
        closePanel(store, panel.id);
      }
    };
    window.addEventListener("keydown", k, true);
    return () => window.removeEventListener("keydown", k, true);
  }, [store, panel]);

  if (!loaded) return <div className="dk-panel-window" />;
  if (!panel || !t)
    return (
      <div className="dk-panel-window">
        <div className="dk-panel-bar" data-drag-region />
        <p className="dk-empty">This window's panel was closed or docked.</p>
      </div>
    );
  return (
    <div className="dk-panel-window" data-platform-bar={platform}>
      <header className="dk-panel-bar" data-drag-region onContextMenu={(e) => { e.preventDefault(); setMenu({ x: e.clientX, y: e.clientY }); }}>
        <Icon name={t.icon} size={16} />
        <span className="dk-panel-title" data-drag-region>{t.title}</span>
        {t.detail && <span className="dk-panel-detail">{t.detail}</span>}
        <span className="dk-panel-tools">
          <button type="button" className="dk-icon-btn" aria-label="Dock right" title="Dock right" onClick={() => dockPanel(store, panel, "right")}>
            <Icon name="dockRight" size={16} />
          </button>
          <button type="button" className="dk-icon-btn" aria-label={`${t.title} panel menu`} title="Panel menu" onClick={(e) => setMenu({ x: e.clientX, y: e.clientY + 8 })}>
            <Icon name="more" size={16} />
          </button>
        </span>
      </header>
      <PanelView panel={panel} floating />
      {menu && <PanelMenu panel={panel} at={menu} onClose={() => setMenu(null)} />}
    </div>
  );
}
