// Development only: `/__wyvel/...` on the dev server passes requests to the daemon's socket, for a
// page opened in a plain browser. The daemon's API can run commands and write files, so the proxy
// asks for a random per-start token and refuses a foreign Host or Origin (other pages and DNS
// rebinding). `vite build` never includes it.
import { randomBytes, timingSafeEqual } from "node:crypto";
import { request, type IncomingMessage, type ServerResponse } from "node:http";
import { homedir } from "node:os";
import { join } from "node:path";
import type { Plugin } from "vite";

export const PREFIX = "/__wyvel";
const PORT = 1420;
const HOSTS = new Set([`127.0.0.1:${PORT}`, `localhost:${PORT}`]);

export function daemonSocket(env: NodeJS.ProcessEnv = process.env): string {
  if (env.WYVEL_SOCKET) return env.WYVEL_SOCKET;
  const data = env.WYVEL_HOME ?? (env.XDG_DATA_HOME?.startsWith("/") ? join(env.XDG_DATA_HOME, "Quenlo") : join(env.HOME ?? homedir(), ".local", "share", "Quenlo"));
  return join(data, "run", "wyveld.sock");
}

const same = (a: string, b: string) => a.length === b.length && timingSafeEqual(Buffer.from(a), Buffer.from(b));

// Why a request to the proxy is refused, or null when it may pass.
export function refusal(headers: Record<string, string | string[] | undefined>, url: string, token: string): string | null {
  const host = String(headers.host ?? "");
  if (!HOSTS.has(host)) return "foreign host";
  const origin = headers.origin;
  if (origin !== undefined && !HOSTS.has(String(origin).replace(/^https?:\/\//, ""))) return "foreign origin";
  // An event source can't send headers; only the event stream takes the token in its query.
  const query = new URL(url, "http://x").searchParams.get("token");
  const given = String(headers["x-wyvel-dev-token"] ?? (url.startsWith(`${PREFIX}/v1/events`) ? query ?? "" : ""));
  return same(given, token) ? null : "missing or wrong token";
}

function pass(req: IncomingMessage, res: ServerResponse, socketPath: string): void {
  const url = new URL(req.url ?? "/", "http://x");
  url.searchParams.delete("token");
  const path = url.pathname.slice(PREFIX.length) + url.search;
  const upstream = request(
    { socketPath, path, method: req.method, headers: { "content-type": req.headers["content-type"] ?? "application/json", accept: req.headers.accept ?? "*/*" }, timeout: 30_000 },
    (answer) => {
      res.writeHead(answer.statusCode ?? 502, answer.headers);
      answer.pipe(res);
    },
  );
  upstream.on("timeout", () => upstream.destroy(new Error("the daemon didn't answer in time")));
  upstream.on("error", (e) => {
    if (res.headersSent) return void res.end();
    res.writeHead(502, { "content-type": "application/json" });
    res.end(JSON.stringify({ error: `Quenlo isn't running. Open the Quenlo app, or run \`wyveld\`. (${e.message})` }));
  });
  req.pipe(upstream);
}

export function devProxy(): Plugin {
  const token = randomBytes(24).toString("hex");
  return {
    name: "wyvel-dev-proxy",
    apply: "serve",
    transformIndexHtml: () => [{ tag: "meta", attrs: { name: "wyvel-dev-token", content: token }, injectTo: "head" }],
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        if (!req.url?.startsWith(PREFIX)) return next();
        const why = refusal(req.headers, req.url, token);
        if (why) {
          res.writeHead(403, { "content-type": "application/json" });
          return void res.end(JSON.stringify({ error: `Refused: ${why}.` }));
        }
        pass(req, res, daemonSocket());
      });
    },
  };
}
