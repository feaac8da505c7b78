// Unsaved calls handed to the Calls page by other screens. A draft can hold a captured request's
// tokens and cookies, so it lives in this window's memory only, never on disk.
export interface Row { name: string; value: string; enabled?: boolean }
export type CallBody =
  | { kind: "none" }
  | { kind: "json" | "text" | "xml"; text: string }
  | { kind: "form"; fields: Row[] }
  | { kind: "multipart"; parts: { name: string; value: string; file?: string }[] }
  | { kind: "file"; path: string }
  | { kind: "graphql"; query: string; variables: string };
export interface CallRequest {
  method: string; url: string; params?: Row[]; headers: Row[]; body?: CallBody; auth?: Record<string, unknown> & { kind: string };
  checks?: Record<string, unknown>[]; captures?: Record<string, unknown>[]; docs?: string; signAs?: string;
}

const MAX_DRAFTS = 50;
const drafts = new Map<string, { site: string; request: CallRequest }>();

export function keepDraft(site: string, request: CallRequest): string {
  const key = `d${Date.now().toString(36)}${Array.from({ length: 4 }, () => Math.floor(Math.random() * 36).toString(36)).join("")}`;
  if (drafts.size >= MAX_DRAFTS) drafts.delete(drafts.keys().next().value as string);
  drafts.set(key, { site, request });
  return key;
}
export const readDraft = (site: string, key: string): CallRequest | undefined => {
  const d = drafts.get(key);
  return d && d.site === site ? d.request : undefined;
};
export const dropDraft = (key: string): void => void drafts.delete(key);

// A body read by its Content-Type: JSON pretty-printed when it parses, XML as XML, else text.
export function bodyFrom(headers: [string, string][], text: string | undefined): CallBody | undefined {
  if (!text) return undefined;
  const type = (headers.find(([n]) => n.toLowerCase() === "content-type")?.[1] ?? "").toLowerCase();
  if (type.includes("json")) {
    try {
      return { kind: "json", text: JSON.stringify(JSON.parse(text), null, 2) };
    } catch {
      return { kind: "json", text };
    }
  }
  if (type.includes("xml")) return { kind: "xml", text };
  return { kind: "text", text };
}

const RECORDED_DROP = /^(host|content-length|cookie|connection|accept-encoding|x-wyvel-request|x-real-ip|x-forwarded-.*)$/i;
export function requestFromRecorded(r: { method: string; path: string; headers: [string, string][]; body?: string }): CallRequest {
  const path = r.path.startsWith("/") ? r.path : `/${r.path}`;
  return {
    method: r.method, url: `{{site.url}}${path}`,
    headers: r.headers.filter(([n]) => !RECORDED_DROP.test(n)).map(([name, value]) => ({ name, value })),
    ...(bodyFrom(r.headers, r.body) && { body: bodyFrom(r.headers, r.body) }),
  };
}

const DELIVERY_DROP = /^(host|content-length|connection|accept-encoding|cdn-loop|cf-.*|x-forwarded-.*|x-real-ip|true-client-ip)$/i;
export function requestFromDelivery(d: { method?: string; headers: [string, string][]; body: { text?: string } }, w: { id: string; destinations: { site: string; path: string }[] }): CallRequest | undefined {
  const to = w.destinations[0];
  if (!to) return undefined;
  const body = bodyFrom(d.headers, d.body.text);
  return {
    method: d.method || "POST", url: `{{site.url}}${to.path}`,
    headers: d.headers.filter(([n]) => !DELIVERY_DROP.test(n)).map(([name, value]) => ({ name, value })),
    ...(body && { body }), signAs: w.id,
  };
}
