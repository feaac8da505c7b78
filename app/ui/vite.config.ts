import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { devProxy } from "./dev/proxy.ts";

// The font packages name a woff beside each woff2; every engine the interface runs in reads woff2,
// so only those ship.
function woff2Only(): Plugin {
  return {
    name: "woff2-only",
    enforce: "pre",
    transform(code, id) {
      if (!id.includes("@fontsource") || !/\.css($|\?)/.test(id)) return null;
      return { code: code.replace(/,\s*url\([^)]*\.woff\)\s*format\(["']woff["']\)/g, ""), map: null };
    },
  };
}

// The faces Home's first words are set in start loading with the page rather than once the first
// layout asks for them, which would lay the screen out a second time when they land.
const FIRST_FACES = /^assets\/geist(-mono)?-latin-wght-normal-[\w-]+\.woff2$/;
function preloadFirstFaces(): Plugin {
  return {
    name: "preload-first-faces",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx) {
        const faces = Object.keys(ctx.bundle ?? {}).filter((name) => FIRST_FACES.test(name)).sort();
        return faces.map((name) => ({ tag: "link", attrs: { rel: "preload", as: "font", type: "font/woff2", crossorigin: true, href: `./${name}` }, injectTo: "head" as const }));
      },
    },
  };
}

export default defineConfig(({ command }) => ({
  plugins: [react(), woff2Only(), preloadFirstFaces(), ...(command === "serve" ? [devProxy()] : [])],
  base: "./",
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    outDir: process.env.WYVEL_UI_OUT ?? "dist", emptyOutDir: true, sourcemap: false, target: "es2022",
    // What the start page loads before its first draw is one file: split into the pieces the later
    // screens share, it compressed worse and cost a request each.
    rolldownOptions: { output: { codeSplitting: { groups: [{ name: "index", tags: ["$initial"] }] } } },
  },
  test: {
    include: ["src/**/*.test.ts", "dev/**/*.test.ts"],
    environment: "node",
    // The suite runs beside the project's other tests: a busy machine stretches the hashing and
    // signature cases past the default five seconds.
    testTimeout: 30_000,
    onConsoleLog: (log) => !log.includes("couldn't read the daemon's state"),
  },
}));
