import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { devProxy } from "./dev/proxy.ts";

export default defineConfig(({ command }) => ({
  plugins: [react(), ...(command === "serve" ? [devProxy()] : [])],
  base: "./",
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: { outDir: process.env.WYVEL_UI_OUT ?? "dist", emptyOutDir: true, sourcemap: false, target: "es2022" },
  test: {
    include: ["src/**/*.test.ts", "dev/**/*.test.ts"],
    environment: "node",
    onConsoleLog: (log) => !log.includes("couldn't read the daemon's state"),
  },
}));
