import "./startClient";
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
import { firstState } from "./client/pageClient";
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

// A window whose daemon answers while the script loads draws Home whole in its first frame, instead
// of the start-up steps for a moment; a daemon that is slow or down gets the steps after the wait.
const FIRST_DRAW_WAIT_MS = 150;
const mount = document.getElementById("root");
if (!mount) throw new Error("Missing #root");
void firstState(FIRST_DRAW_WAIT_MS).then(() =>
  createRoot(mount).render(
    <StrictMode>
      <ClientProvider>
        <Window />
      </ClientProvider>
    </StrictMode>,
  ),
);
