// The page's SV1 work in Chromium, with the page's own code (bundled from page/src): the
// P-256 work of a handshake (an ephemeral key pair and the shared secret), the open of a
// 100 KB screen frame as it arrives (Base64 line, AES-256-GCM open, UTF-8 text) next to the
// bare AES-GCM decrypt of the same bytes (the floor), and the seal of a pointer move as it
// leaves. On a plain-http page (no WebCrypto there), in a Worker as the page runs its link.
//   node bench/page_crypto.mjs [ROUNDS]
import { createServer } from "node:http";
import { browserScript, importTs, percentile } from "./page_common.mjs";

const rounds = Number(process.argv[2] ?? 200);
const drive = await importTs("page/tools/drive.ts");
const worker = await browserScript(`
import { gcm } from "@noble/ciphers/aes";
import { b64decode, b64encode, fromUtf8, utf8 } from "./bytes";
import { PREFIX_C2H, PREFIX_H2C, sv1ECDH, sv1GenerateKey, sv1Open, sv1PublicPoint, sv1RandomBytes, sv1Seal, sv1Nonce } from "./sv1";

const time = (n: number, f: (i: number) => void): number[] => {
  const out: number[] = [];
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    f(i);
    out.push(performance.now() - t);
  }
  return out;
};

onmessage = (e: MessageEvent<number>) => {
  const rounds = e.data;
  const peer = sv1PublicPoint(sv1GenerateKey());
  const ecdh = time(Math.max(rounds / 4, 20), () => {
    const mine = sv1GenerateKey();
    sv1PublicPoint(mine);
    sv1ECDH(mine, peer);
  });
  const key = sv1RandomBytes(32);
  // A frame line as the host sends it: JSON carrying about 100 KB of Base64 JPEG.
  const text = JSON.stringify({ t: "tv.frame", w: 800, h: 450, sq: 1, d: b64encode(Uint8Array.from({ length: 75000 }, (_, i) => (i * 131) & 255)) });
  const lines = Array.from({ length: 8 }, (_, i) => b64encode(sv1Seal(utf8(text), key, PREFIX_H2C, i)));
  const open = time(rounds, (i) => fromUtf8(sv1Open(b64decode(lines[i % 8])!, key, PREFIX_H2C, i % 8)));
  const sealed = lines.map((l) => b64decode(l)!);
  const bare = time(rounds, (i) => gcm(key, sv1Nonce(PREFIX_H2C, i % 8)).decrypt(sealed[i % 8]));
  const move = utf8(JSON.stringify({ t: "mm", dx: 10, dy: -3 }));
  // Far below the Worker's clock step (0.1 ms): timed a hundred at a time.
  const seal = time(rounds, (i) => {
    for (let k = 0; k < 100; k++) b64encode(sv1Seal(move, key, PREFIX_C2H, i * 100 + k));
  }).map((ms) => ms / 100);
  postMessage({ ecdh, open, bare, seal, frameBytes: text.length, lineBytes: lines[0].length });
};
`);

// Served from a name, as the page is: an insecure origin.
const server = createServer((req, res) => {
  if (req.url === "/bench.js") res.writeHead(200, { "Content-Type": "text/javascript" }).end(worker);
  else res.writeHead(200, { "Content-Type": "text/html" }).end("<!doctype html><title>crypto</title>");
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const name = "crypto-bench.local";
const browser = await drive.launchChromium([name]);
let r;
try {
  const { page } = await drive.newPhone(browser, drive.PHONE);
  await page.goto(`http://${name}:${server.address().port}/`);
  if (await page.evaluate(() => window.isSecureContext)) throw new Error("the bench page is a secure context");
  r = await page.evaluate((n) => new Promise((resolve) => {
    const w = new Worker("/bench.js");
    w.onmessage = (e) => resolve(e.data);
    w.onerror = (e) => resolve({ error: e.message });
    w.postMessage(n);
  }), rounds);
} finally {
  await browser.close();
  server.close();
}
if (r.error) throw new Error(r.error);
const row = (what, v) => console.log(`${what}: median ${percentile(v, 0.5).toFixed(3)} ms, p90 ${percentile(v, 0.9).toFixed(3)} ms (${v.length} runs)`);
row("P-256 ephemeral key pair + shared secret", r.ecdh);
row(`open of a ${Math.round(r.frameBytes / 1024)} KB frame line (${Math.round(r.lineBytes / 1024)} KB sealed Base64: decode, AES-256-GCM open, UTF-8)`, r.open);
row("  floor: bare AES-256-GCM decrypt of the same sealed bytes", r.bare);
row("seal of a pointer move (AES-256-GCM + Base64), each of a hundred in a row", r.seal);
