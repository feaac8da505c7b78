// Builds the controls harness for the browser tests into a folder of their own.
import { build } from "vite";
import react from "@vitejs/plugin-react";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export async function buildHarness(outDir) {
  await build({ configFile: false, root: here, base: "./", logLevel: "warn", plugins: [react()], build: { outDir, emptyOutDir: true } });
  return outDir;
}
export const harnessOut = (tmp) => join(tmp, "harness");
