// MD5, which the browser's crypto doesn't offer, computed incrementally so a file can be fed in pieces.
const S = [7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20,
  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21];
const K = Array.from({ length: 64 }, (_, i) => Math.floor(Math.abs(Math.sin(i + 1)) * 2 ** 32) >>> 0);

export class Md5 {
  private h = [0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476];
  private block = new Uint8Array(64);
  private filled = 0;
  private length = 0;

  update(bytes: Uint8Array): this {
    this.length += bytes.length;
    let at = 0;
    while (at < bytes.length) {
      const take = Math.min(64 - this.filled, bytes.length - at);
      this.block.set(bytes.subarray(at, at + take), this.filled);
      this.filled += take;
      at += take;
      if (this.filled === 64) { this.compress(this.block); this.filled = 0; }
    }
    return this;
  }

  digest(): Uint8Array {
    const bits = this.length * 8;
    const pad = new Uint8Array(((this.filled < 56 ? 56 : 120) - this.filled) + 8);
    pad[0] = 0x80;
    for (let i = 0; i < 8; i++) pad[pad.length - 8 + i] = Math.floor(bits / 2 ** (8 * i)) & 0xff;
    this.update(pad);
    const out = new Uint8Array(16);
    this.h.forEach((v, i) => { for (let j = 0; j < 4; j++) out[i * 4 + j] = (v >>> (8 * j)) & 0xff; });
    return out;
  }

  private compress(b: Uint8Array) {
    const m = new Uint32Array(16);
    for (let i = 0; i < 16; i++) m[i] = b[i * 4] | (b[i * 4 + 1] << 8) | (b[i * 4 + 2] << 16) | (b[i * 4 + 3] << 24);
    let [a, bb, c, d] = this.h;
    for (let i = 0; i < 64; i++) {
      let f: number;
      let g: number;
      if (i < 16) { f = (bb & c) | (~bb & d); g = i; }
      else if (i < 32) { f = (d & bb) | (~d & c); g = (5 * i + 1) % 16; }
      else if (i < 48) { f = bb ^ c ^ d; g = (3 * i + 5) % 16; }
      else { f = c ^ (bb | ~d); g = (7 * i) % 16; }
      const next = (a + f + K[i] + m[g]) >>> 0;
      a = d; d = c; c = bb;
      bb = (bb + ((next << S[i]) | (next >>> (32 - S[i])))) >>> 0;
    }
    this.h = [(this.h[0] + a) >>> 0, (this.h[1] + bb) >>> 0, (this.h[2] + c) >>> 0, (this.h[3] + d) >>> 0];
  }
}

export const md5 = (bytes: Uint8Array) => new Md5().update(bytes).digest();

// HMAC-MD5: a key past 64 bytes is replaced by its MD5, then padded with zeros to 64.
export function hmacMd5Start(key: Uint8Array): { inner: Md5; outerKey: Uint8Array } {
  const k = new Uint8Array(64);
  k.set(key.length > 64 ? md5(key) : key);
  const inner = new Md5().update(k.map((x) => x ^ 0x36));
  return { inner, outerKey: k.map((x) => x ^ 0x5c) };
}
export const hmacMd5Finish = (s: { inner: Md5; outerKey: Uint8Array }) => new Md5().update(s.outerKey).update(s.inner.digest()).digest();
