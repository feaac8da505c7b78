// What a notification's actions do: where they go, or what they ask the daemon. Loaded when one runs.
import type { WyvelClient } from "../client/operations";
import { errorText } from "../client/core";
import { monitorHref, siteHref, traceHref } from "../place";
import type { NotificationAction, WyvelNotification } from "./notifications";

// Where a notification's `open` action goes.
export function openHref(target: string, site?: string): string {
  if (target.startsWith("/")) return target;
  const cut = target.indexOf(":");
  const kind = cut < 0 ? target : target.slice(0, cut);
  const id = cut < 0 ? "" : target.slice(cut + 1);
  switch (kind) {
    case "terminal": return site ? siteHref(site, "terminals", { id }) : "/sites";
    case "mail": return site ? siteHref(site, "mail") : "/mail";
    case "dump":
      if (id) return site ? siteHref(site, "dumps", { id }) : `/dumps?id=${encodeURIComponent(id)}`;
      return site ? siteHref(site, "dumps") : "/dumps";
    case "webhook": return `/webhooks?id=${encodeURIComponent(id)}`;
    case "delivery": return `/webhooks?delivery=${encodeURIComponent(id)}`;
    case "site": return siteHref(id || site || "");
    case "trace": return id ? traceHref(id, site) : site ? siteHref(site, "requests") : "/requests";
    case "execution": return monitorHref({ tab: "jobs", execution: id, site }, true);
    case "service": return `/services?id=${encodeURIComponent(id)}`;
    case "task": {
      const slash = id.lastIndexOf("/");
      const list = slash < 0 ? id : id.slice(0, slash);
      const taskId = slash < 0 ? "" : id.slice(slash + 1);
      if (list === "@general" || list === "") return taskId ? `/tasks?task=${encodeURIComponent(`@general/${taskId}`)}` : "/tasks";
      return siteHref(list, "tasks", taskId ? { task: taskId } : undefined);
    }
    default: return site ? siteHref(site) : "/sites";
  }
}

export function logsHref(source: string, line?: number): string {
  const [kind, site] = source.split(":");
  const params = { source, line };
  if (["proc", "site", "share"].includes(kind) && site) return siteHref(site, "logs", params);
  const q = new URLSearchParams({ source });
  if (line !== undefined) q.set("line", String(line));
  return `/logs?${q}`;
}

export async function runNotificationAction(client: WyvelClient, action: NotificationAction, n: WyvelNotification, go: (path: string) => void): Promise<void> {
  const t = action.target;
  switch (action.kind) {
    case "open": return go(openHref(t, n.site));
    case "logs": return go(logsHref(t, action.line));
    case "copy":
      try {
        await navigator.clipboard.writeText(t);
        client.reportNotice(`Copied ${t}`);
      } catch (e) {
        client.reportError(errorText(e));
      }
      return;
    case "fix": {
      const cut = t.indexOf(":");
      if (cut <= 0 || cut === t.length - 1) return;
      try {
        await client.fixCheck(t.slice(0, cut), t.slice(cut + 1));
        client.reportNotice(`${action.label}: done`);
      } catch (e) {
        client.reportError(errorText(e));
      }
      return;
    }
    case "start":
    case "restart": {
      const [kind, ...rest] = t.split(":");
      const restart = action.kind === "restart";
      if (kind === "proc" && rest.length >= 2) return void (await client.processAction(rest[0], rest.slice(1).join(":"), restart ? "restart" : "start"));
      if (kind === "service") {
        if (restart) await client.setServiceRunning(rest.join(":"), false);
        return void (await client.setServiceRunning(rest.join(":"), true));
      }
      if (kind === "site") {
        if (restart) await client.stopSite(rest.join(":"));
        return void (await client.startSite(rest.join(":")));
      }
      if (kind === "share") return void (await client.shareSite(rest.join(":"), "quick"));
    }
  }
}
