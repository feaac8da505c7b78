// The Regex tool's worker: a pattern that backtracks forever ends this thread, not the page.
import { runRegex, type RegexInput } from "./regex";

self.onmessage = (e: MessageEvent<{ id: number; input: RegexInput }>) => {
  const { id, input } = e.data;
  self.postMessage({ id, result: runRegex(input.pattern, input.flags, input.text, input.replace) });
};
