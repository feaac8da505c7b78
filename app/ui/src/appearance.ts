// Light, dark or the system's: the root's theme mark, kept in storage so a window never opens in
// the wrong theme.
import { useEffect } from "react";
import { useClient, useWyvel } from "./client/react";
import { storage } from "./shell/storage";

export type Appearance = "light" | "dark" | "system";
const KEY = "wyvel.appearance";
const isAppearance = (v: unknown): v is Appearance => v === "light" || v === "dark" || v === "system";

export function applyAppearance(a: Appearance): void {
  const root = document.documentElement;
  if (a === "system") delete root.dataset.theme;
  else root.dataset.theme = a;
}

export function restoreAppearance(): void {
  const v = storage.get(KEY);
  if (isAppearance(v)) applyAppearance(v);
}

export function useAppearance(): void {
  const client = useClient();
  const a = useWyvel((s) => s.preferences.appearance);
  useEffect(() => {
    if (!isAppearance(a)) return;
    applyAppearance(a);
    storage.set(KEY, a);
    void client.setWindowTheme(a);
  }, [a, client]);
}
