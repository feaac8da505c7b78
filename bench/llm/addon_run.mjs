// The same measures for the npm package's own addon on the same model, prompt, context and thread
// count, used as its users use it: one chat session on one context.
import { getLlama, LlamaChatSession } from "node-llama-cpp";
import { readFileSync } from "node:fs";

const [modelPath, maxTokens = "64", threads = "2", context = "2048", promptFile] = process.argv.slice(2);
const started = performance.now();
const llama = await getLlama({ gpu: false, build: "never", progressLogs: false });
const model = await llama.loadModel({ modelPath });
const ctx = await model.createContext({ contextSize: Number(context), threads: Number(threads) });
const loadMs = performance.now() - started;
const sequence = ctx.getSequence();

// Prompt speed: a one-token answer to a long message is nearly all prompt processing.
let session = new LlamaChatSession({ contextSequence: sequence });
const before = sequence.tokenMeter.usedInputTokens;
const reading = performance.now();
await session.prompt(readFileSync(promptFile, "utf8"), { maxTokens: 1 });
const promptMs = performance.now() - reading;
const promptTokens = sequence.tokenMeter.usedInputTokens - before;
session.dispose({ disposeSequence: false });
await sequence.clearHistory();

session = new LlamaChatSession({ contextSequence: sequence });
let tokens = 0;
const answering = performance.now();
await session.prompt("Say hello.", { maxTokens: Number(maxTokens), onToken: (t) => { tokens += t.length; } });
const seconds = (performance.now() - answering) / 1000;
const peak = readFileSync("/proc/self/status", "utf8").match(/VmHWM:\s+(\d+)/)[1];
console.log(JSON.stringify({ loadMs: Math.round(loadMs), promptTokens, promptPerS: Math.round(promptTokens / promptMs * 10000) / 10,
                             tokens, tokensPerS: Math.round((tokens / seconds) * 10) / 10, rssMb: Math.round(Number(peak) / 1024) }));
