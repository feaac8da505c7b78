// Sample answers for a plain browser without a daemon: a development aid for looking at screens.
import type { Transport } from "./transport";
import { NoApp } from "./transport";

const SAMPLE_STATE = {
  core: [
    { id: "proxy", label: "Proxy", detail: "127.0.0.1:8080", state: "running" },
    { id: "dns", label: "DNS", detail: ".test", state: "running" },
    { id: "ca", label: "Certificates", detail: "trusted", state: "running" },
  ],
  sites: [
    { id: "shop", domain: "shop.test", path: "/home/dev/code/shop", framework: "Laravel", state: "running", secure: true, php: "8.4", runtime: { name: "PHP", version: "8.4" } },
    { id: "blog", domain: "blog.test", path: "/home/dev/code/blog", framework: "WordPress", state: "stopped", php: "8.2", runtime: { name: "PHP", version: "8.2" } },
    { id: "old-invoicing", domain: "old-invoicing.test", path: "/home/dev/code/old-invoicing", framework: "Symfony", state: "failed", error: "queue stopped" },
  ],
  parkedPaths: ["/home/dev/code"],
  mailUnread: 2,
  runningCount: 5,
};

export function mockTransport(): Transport {
  return {
    kind: "mock",
    label: null,
    async api(method, path) {
      if (method === "GET" && path === "/v1/state") return SAMPLE_STATE;
      if (method === "GET" && path === "/v1/notifications") return { items: [], unread: 0 };
      if (method === "GET") return [];
      return {};
    },
    command: (cmd) => Promise.reject(new NoApp(cmd)),
    listen: () => () => {},
  };
}
