// Test only: draws one common control from the hash's JSON, so browser tests can drive controls
// that the screens of later changes will host.
import { useState } from "react";
import { createRoot } from "react-dom/client";
import "@fontsource-variable/geist";
import "@fontsource-variable/geist-mono";
import { themeCss } from "@quenlo/design-tokens";
import "@quenlo/design-tokens/tokens.css";
import "../../src/app.css";
import { ClientProvider, useClient } from "../../src/client/react";
import { Combobox } from "../../src/controls/Combobox";
import type { ComboOption } from "../../src/controls/picker";
import { Toasts } from "../../src/controls/Toasts";
import { TrustDialog, type TrustDialogProps } from "../../src/controls/TrustDialog";

const style = document.createElement("style");
style.textContent = themeCss();
document.head.prepend(style);

type Props = Partial<TrustDialogProps> & { control?: "trust" | "combo" | "toasts"; fail?: string; options?: ComboOption[]; value?: string };
const props = JSON.parse(decodeURIComponent(location.hash.slice(1)) || "{}") as Props;
const seen: string[] = [];
(window as unknown as { __seen: string[] }).__seen = seen;

function Picker() {
  const [value, setValue] = useState(props.value ?? "");
  return <Combobox label="Site" noun="sites" value={value} options={props.options ?? []} onChange={(v) => (seen.push(`changed ${v}`), setValue(v))} />;
}

let toasts = 0;
function ToastButtons() {
  const client = useClient();
  return (
    <button type="button" onClick={() => {
      const n = ++toasts;
      client.reportNotice(`Notice ${n}`, { label: "Undo", run: () => seen.push(`undo ${n}`), onExpire: () => seen.push(`expired ${n}`) });
    }}>Add</button>
  );
}

const confirm = () => (props.fail ? Promise.reject(new Error(props.fail)) : Promise.resolve());
createRoot(document.getElementById("root")!).render(
  <ClientProvider>
    {props.control === "combo" ? <Picker /> : props.control === "toasts" ? <ToastButtons /> : (
      <TrustDialog open folder="" {...props} confirm={confirm} close={() => document.body.setAttribute("data-closed", "1")} />
    )}
    <Toasts />
  </ClientProvider>,
);
