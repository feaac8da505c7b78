// The page's one client. The entry imports this before React and the screens, so the first state
// read is already out while the rest of the script is evaluated.
import { WyvelClient } from "./operations";
import { appTransport, devTransport } from "./transport";
import { mockTransport } from "./mock";

// The real client inside the app or with the development flag for a live daemon; else the mock.
function makeDefault(): WyvelClient {
  if (typeof window !== "undefined" && window.wyvelBridge) return new WyvelClient(appTransport(window.wyvelBridge));
  if (import.meta.env.DEV && import.meta.env.VITE_WYVEL_LIVE === "1") {
    const token = document.querySelector<HTMLMetaElement>('meta[name="wyvel-dev-token"]')?.content ?? "";
    return new WyvelClient(devTransport(token));
  }
  return new WyvelClient(mockTransport());
}

let pageClient: WyvelClient | undefined;
let firstRead: Promise<void> = Promise.resolve();
export function defaultClient(): WyvelClient {
  if (!pageClient) {
    pageClient = makeDefault();
    firstRead = pageClient.start();
  }
  return pageClient;
}

// Settles once the first state read has, answered or failed, or after `limitMs`.
export function firstState(limitMs: number): Promise<void> {
  defaultClient();
  return Promise.race([firstRead, new Promise<void>((resolve) => setTimeout(resolve, limitMs))]);
}
