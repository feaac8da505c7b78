// Lists the tools `wyvel mcp` offers and calls the one named, with the official MCP client over
// stdio; prints what came back as one JSON object.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [wyvel, tool, args] = process.argv.slice(2);
const transport = new StdioClientTransport({ command: wyvel, args: ["mcp"], env: process.env, stderr: "inherit" });
const client = new Client({ name: "wyvel-e2e", version: "1.0.0" });
await client.connect(transport);
const listed = await client.listTools();
const called = await client.callTool({ name: tool, arguments: JSON.parse(args ?? "{}") });
console.log(JSON.stringify({
  server: client.getServerVersion(),
  protocol: transport.protocolVersion ?? null,
  tools: listed.tools.map((t) => t.name),
  result: called,
}));
await client.close();
