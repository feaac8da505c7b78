// Where in the code an event happened, as `file:line`; small on its own so the first screen can
// name a place without loading the trace model.
export const whereOf = (e: { file?: string; line?: number }): string | undefined => (e.file ? (e.line ? `${e.file}:${e.line}` : e.file) : undefined);
