// The request monitor's screens, each loaded when first shown so the first screen carries none of them.
import { lazy, Suspense, type ComponentType } from "react";
import { Waiting } from "../controls/Waiting";

function later<P extends object>(load: () => Promise<ComponentType<P>>) {
  const Screen = lazy(() => load().then((c) => ({ default: c })));
  return function LaterScreen(props: P) {
    return <Suspense fallback={<Waiting />}><Screen {...props} /></Suspense>;
  };
}
type SiteProps = { site?: string };
export const MonitorScreen = later<SiteProps>(() => import("./monitor/MonitorScreen").then((m) => m.MonitorScreen));
export const RequestsScreen = later<SiteProps>(() => import("./requests/RequestsScreen").then((m) => m.RequestsScreen));
export const LogsScreen = later<SiteProps>(() => import("./logs/LogsScreen").then((m) => m.LogsScreen));
export const DumpsScreen = later<SiteProps>(() => import("./dumps/DumpsScreen").then((m) => m.DumpsScreen));
export const MailScreen = later<SiteProps>(() => import("./mail/MailScreen").then((m) => m.MailScreen));
