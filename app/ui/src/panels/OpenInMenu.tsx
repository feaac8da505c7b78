// A link's "Open in" menu: open it here, pop it out, or dock it at an edge.
import { useClient } from "../client/react";
import { Menu } from "../controls/Menu";
import { goMain } from "../placeHooks";
import { dockScreen, popOut } from "./actions";
import { useLayoutStore } from "./context";

export default function OpenInMenu({ path, at, onClose }: { path: string; at: { x: number; y: number; screenX: number; screenY: number }; onClose: () => void }) {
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
