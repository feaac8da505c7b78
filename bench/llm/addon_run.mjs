// The same measures for the npm package's own addon on the same model and thread count.
import { getLlama, LlamaChatSession } from "node-llama-cpp";
import { readFileSync } from "node:fs";

const [modelPath, maxTokens = "64", threads = "2"] = process.argv.slice(2);
const started = performance.now();
const llama = await getLlama({ gpu: false, build: "never", progressLogs: false });
const model = await llama.loadModel({ modelPath });
const context = await model.createContext({ contextSize: 512, threads: Number(threads) });
const loadMs = performance.now() - started;
const session = new LlamaChatSession({ contextSequence: context.getSequence() });
let tokens = 0;
const answering = performance.now();
await session.prompt("Say hello.", { maxTokens: Number(maxTokens), onToken: (t) => { tokens += t.length; } });
const seconds = (performance.now() - answering) / 1000;
const peak = readFileSync("/proc/self/status", "utf8").match(/VmHWM:\s+(\d+)/)[1];
console.log(JSON.stringify({ loadMs: Math.round(loadMs), tokens, tokensPerS: Math.round((tokens / seconds) * 10) / 10,
                             rssMb: Math.round(Number(peak) / 1024) }));
