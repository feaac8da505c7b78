import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "@fontsource-variable/geist";
import "@fontsource-variable/geist-mono";
import "@fontsource/geist-mono/400.css";
import "@fontsource/geist-mono/700.css";
import "@quenlo/design-tokens/tokens.css";
import { themeCss } from "@quenlo/design-tokens";
import "./app.css";
import { restoreAppearance } from "./appearance";
import { ClientProvider } from "./client/react";
import { platform } from "./platform";
import { Window } from "./Window";

const root = document.documentElement;
// Linux takes the Windows branch: the system draws the title bar; only macOS lays it over the page.
root.dataset.platform = platform;
const theme = document.createElement("style");
theme.textContent = themeCss();
document.head.prepend(theme);
restoreAppearance();

const mount = document.getElementById("root");
if (!mount) throw new Error("Missing #root");
createRoot(mount).render(
  <StrictMode>
    <ClientProvider>
      <Window />
    </ClientProvider>
  </StrictMode>,
);
