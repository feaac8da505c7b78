import { lazy, Suspense, useState } from "react";
import { Icon } from "@quenlo/icons";
import { useClient, useWyvel } from "../client/react";
import { useHash } from "../placeHooks";
import { shortcut } from "../shell/keys";
import { useLayoutStore } from "./context";
import { mainWindowOnly } from "./layout";
import { titleFor } from "./titles";

// What changes the layout loads with the first such change; the first screen changes none.
export const layoutActions = () => import("./actions");
const OpenInMenu = lazy(() => import("./OpenInMenu"));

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
      onClick={(e) => void layoutActions().then((a) => a.popOut(store, client, path, { x: e.screenX, y: e.screenY + 24 }))}>
      <Icon name="popOut" size={16} />
    </button>
  );
}

export function useOpenIn() {
  const [at, setAt] = useState<{ path: string; x: number; y: number; screenX: number; screenY: number } | null>(null);
  const open = (path: string) => (e: React.MouseEvent) => {
    e.preventDefault();
    setAt({ path, x: e.clientX, y: e.clientY, screenX: e.screenX, screenY: e.screenY });
  };
  const menu = at ? <Suspense fallback={null}><OpenInMenu path={at.path} at={at} onClose={() => setAt(null)} /></Suspense> : null;
  return { open, menu };
}
