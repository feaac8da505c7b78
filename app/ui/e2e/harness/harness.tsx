// Test only: draws one common control from the hash's JSON, so browser tests can drive controls
// that the screens of later changes will host.
import { createRoot } from "react-dom/client";
import { themeCss } from "@quenlo/design-tokens";
import "@fontsource-variable/geist";
import "@fontsource-variable/geist-mono";
import "@quenlo/design-tokens/tokens.css";
import "../../src/app.css";
import { ClientProvider } from "../../src/client/react";
import { Toasts } from "../../src/controls/Toasts";
import { TrustDialog, type TrustDialogProps } from "../../src/controls/TrustDialog";

const style = document.createElement("style");
style.textContent = themeCss();
document.head.prepend(style);

const props = JSON.parse(decodeURIComponent(location.hash.slice(1)) || "{}") as Partial<TrustDialogProps> & { fail?: string };
const confirm = () => (props.fail ? Promise.reject(new Error(props.fail)) : Promise.resolve());

createRoot(document.getElementById("root")!).render(
  <ClientProvider>
    <TrustDialog open folder="" {...props} confirm={confirm} close={() => document.body.setAttribute("data-closed", "1")} />
    <Toasts />
  </ClientProvider>,
);
