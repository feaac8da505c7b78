// Development only: `/__wyvel/...` on the dev server passes requests to the daemon's socket, for a
// page opened in a plain browser. The daemon's API can run commands and write files, so the proxy
// asks for a random per-start token and refuses a foreign Host or Origin (other pages and DNS
// rebinding). Every account on the machine can reach 127.0.0.1, and the page carries the token,
// so the dev server answers only connections of the account it runs as. `vite build` never
// includes it.
import { randomBytes, timingSafeEqual } from "node:crypto";
import { readFileSync } from "node:fs";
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

type Address = { address: string; port: number };

// An address as /proc/net/tcp* and Node both can be brought to: IPv4 dotted (IPv4-mapped IPv6
// too), other IPv6 as eight hexadecimal groups.
function canonical(address: string): string {
  const lower = address.toLowerCase();
  if (lower.startsWith("::ffff:") && lower.includes(".")) return lower.slice(7);
  if (!lower.includes(":")) return lower;
  const [head, tail = ""] = lower.split("::");
  const left = head ? head.split(":") : [];
  const right = lower.includes("::") && tail ? tail.split(":") : [];
  const groups = lower.includes("::") ? [...left, ...Array(8 - left.length - right.length).fill("0"), ...right] : left;
  return groups.map((g) => parseInt(g, 16).toString(16)).join(":");
}

// One `ADDRESS:PORT` of the tables: 32-bit words in the machine's (little-endian) byte order.
function tableAddress(text: string): Address | null {
  const [hex, port] = text.split(":");
  if (!hex || !port) return null;
  const bytes: number[] = [];
  for (let word = 0; word < hex.length; word += 8)
    for (let b = 3; b >= 0; b--) bytes.push(parseInt(hex.slice(word + 2 * b, word + 2 * b + 2), 16));
  let address: string;
  if (bytes.length === 4) address = bytes.join(".");
  else if (bytes.slice(0, 10).every((b) => b === 0) && bytes[10] === 0xff && bytes[11] === 0xff) address = bytes.slice(12).join(".");
  else address = Array.from({ length: 8 }, (_, i) => ((bytes[2 * i] << 8) | bytes[2 * i + 1]).toString(16)).join(":");
  return { address, port: parseInt(port, 16) };
}

// The account that owns the client's end of a connection (whose local end is `client` and whose
// peer is `server`), read from the text of /proc/net/tcp and /proc/net/tcp6; null when no
// connection matches.
export function connectionOwner(tables: string, client: Address, server: Address): number | null {
  const want = [canonical(client.address), client.port, canonical(server.address), server.port].join(" ");
  for (const line of tables.split("\n")) {
    const fields = line.trim().split(/\s+/);
    if (fields.length < 8 || !fields[0].endsWith(":")) continue;
    const local = tableAddress(fields[1]);
    const remote = tableAddress(fields[2]);
    if (!local || !remote) continue;
    if ([local.address, local.port, remote.address, remote.port].join(" ") === want) return Number(fields[7]);
  }
  return null;
}

function readTables(): string {
  return ["/proc/net/tcp", "/proc/net/tcp6"].map((file) => {
    try {
      return readFileSync(file, "utf8");
    } catch {
      return "";
    }
  }).join("\n");
}

// Whether the request's connection comes from the account the dev server runs as.
export function fromOwner(req: IncomingMessage): boolean {
  const { remoteAddress, remotePort, localAddress, localPort } = req.socket;
  if (!remoteAddress || !remotePort || !localAddress || !localPort) return false;
  const owner = connectionOwner(readTables(), { address: remoteAddress, port: remotePort }, { address: localAddress, port: localPort });
  return owner !== null && owner === process.getuid?.();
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
      // First of all the dev server's handlers: its pages carry the token.
      server.middlewares.use((req, res, next) => {
        if (fromOwner(req)) return next();
        res.writeHead(403, { "content-type": "application/json" });
        res.end(JSON.stringify({ error: "Refused: this development server answers only the account it runs as." }));
      });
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
