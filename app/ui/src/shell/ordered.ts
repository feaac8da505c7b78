// Terminal input sent in order, one request at a time; text typed meanwhile goes out joined.
export function createOrderedSender(send: (text: string) => Promise<unknown>): (text: string) => void {
  let busy = false;
  let waiting = "";
  const go = (text: string) => {
    busy = true;
    send(text)
      .catch(() => {})
      .finally(() => {
        busy = false;
        if (waiting) {
          const next = waiting;
          waiting = "";
          go(next);
        }
      });
  };
  return (text) => {
    if (busy) waiting += text;
    else go(text);
  };
}

// Joins a terminal's replay with its live chunks: nothing is written twice or out of order.
export function createSeqGate(write: (data: string) => void) {
  let last = -1;
  let replayed = false;
  const waiting: { seq: number; data: string }[] = [];
  return {
    live(seq: number, data: string) {
      if (!replayed) return void waiting.push({ seq, data });
      if (seq > last) {
        write(data);
        last = seq;
      }
    },
    replay(data: string, seq: number) {
      if (replayed) return;
      replayed = true;
      if (data) write(data);
      last = seq;
      for (const c of waiting.sort((a, b) => a.seq - b.seq)) if (c.seq > last) {
        write(c.data);
        last = c.seq;
      }
      waiting.length = 0;
    },
    last: () => last,
  };
}
