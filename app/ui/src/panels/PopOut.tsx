import { useState } from "react";
import { Icon } from "@quenlo/icons";
import { useClient, useWyvel } from "../client/react";
import { Menu } from "../controls/Menu";
import { useHash } from "../placeHooks";
import { goMain } from "../placeHooks";
import { shortcut } from "../shell/keys";
import { dockScreen, popOut } from "./actions";
import { useLayoutStore } from "./context";
import { mainWindowOnly } from "./layout";
import { titleFor } from "./titles";

export const mainPath = (hash: string): string => {
  const p = hash.replace(/^#/, "");
  return p === "" || p === "/" ? "/home" : p;
};

export function PopOutButton() {
  const store = useLayoutStore();
  const client = useClient();
  const sites = useWyvel((s) => s.sites);
  const path = mainPath(useHash());
  if (!store || mainWindowOnly(path)) return null;
  const { title } = titleFor(path, sites);
  return (
    <button type="button" className="dk-icon-btn dk-rail-btn" aria-label={`Pop out ${title}`} title={`Pop out ${title} (${shortcut("O", { shift: true })})`}
      onClick={(e) => popOut(store, client, path, { x: e.screenX, y: e.screenY + 24 })}>
      <Icon name="popOut" size={16} />
    </button>
  );
}

export function OpenInMenu({ path, at, onClose }: { path: string; at: { x: number; y: number; screenX: number; screenY: number }; onClose: () => void }) {
  const store = useLayoutStore();
  const client = useClient();
  return (
    <Menu label="Open in" at={at} onClose={onClose}
      items={[
        { label: "Open", icon: "open", run: () => goMain(path) },
        ...(store
          ? [
              { label: "Pop out", icon: "popOut" as const, run: () => popOut(store, client, path, { x: at.screenX, y: at.screenY }) },
              { kind: "separator" as const },
              { label: "Dock right", icon: "dockRight" as const, run: () => dockScreen(store, client, path, "right") },
              { label: "Dock bottom", icon: "dockBottom" as const, run: () => dockScreen(store, client, path, "bottom") },
              { label: "Dock left", icon: "dockLeft" as const, run: () => dockScreen(store, client, path, "left") },
            ]
          : []),
      ]} />
  );
}

export function useOpenIn() {
  const [at, setAt] = useState<{ path: string; x: number; y: number; screenX: number; screenY: number } | null>(null);
  const open = (path: string) => (e: React.MouseEvent) => {
    e.preventDefault();
    setAt({ path, x: e.clientX, y: e.clientY, screenX: e.screenX, screenY: e.screenY });
  };
  const menu = at ? <OpenInMenu path={at.path} at={at} onClose={() => setAt(null)} /> : null;
  return { open, menu };
}
