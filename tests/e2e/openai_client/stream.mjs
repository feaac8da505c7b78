// Drives the model endpoint with the official OpenAI SDK: a streamed chat completion, printed as
// one JSON line with the deltas and the finish reason; with "cancel", the stream is aborted after
// its first delta.
import OpenAI from "openai";

const [baseURL, apiKey, mode = "whole"] = process.argv.slice(2);
const client = new OpenAI({ baseURL, apiKey, maxRetries: 0, timeout: 60000 });
const deltas = [];
let finish = null;
const stream = await client.chat.completions.create({
  model: "anything",
  stream: true,
  max_tokens: 8,
  messages: [{ role: "user", content: "Say hello." }],
});
for await (const chunk of stream) {
  const choice = chunk.choices[0];
  if (choice.delta?.content) deltas.push(choice.delta.content);
  if (choice.finish_reason) finish = choice.finish_reason;
  if (mode === "cancel" && deltas.length > 0) {
    stream.controller.abort();
    break;
  }
}
console.log(JSON.stringify({ deltas, finish }));
