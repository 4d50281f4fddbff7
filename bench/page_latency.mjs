// Touch to injected pointer move over loopback: Chromium as a phone (touch, insecure origin)
// runs the page against a host in the harness's process (bench/page_latency.cpp); each touch
// is dispatched through the DevTools protocol and timed from just before the dispatch
// (process.hrtime, CLOCK_MONOTONIC) to the host's placement of the pointer (the harness's
// steady clock, the same clock). The page's own part is timed too: from the moment its
// pointermove arrives (the page's clock, set against this one over the DevTools protocol
// to within half the quickest round trip) to the placement. Then the same move from the C++
// phone, from its send to the placement.
//   node bench/page_latency.mjs [MOVES]          (after the native build)
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { importTs, percentile, root } from "./page_common.mjs";

const moves = Number(process.argv[2] ?? 300);
const harness = root + "build/native/solvaray-page-latency";
const drive = await importTs("page/tools/drive.ts");
const codeFile = join(mkdtempSync(join(tmpdir(), "solvaray-latency-")), "code.txt");

const host = spawn(harness, ["serve", codeFile], { stdio: ["pipe", "pipe", "ignore"] });
const injected = [];
let waiting = null;
let port = 0;
const portKnown = new Promise((resolve) => {
  createInterface({ input: host.stdout }).on("line", (line) => {
    const [word, a] = line.split(" ");
    if (word === "port") {
      port = Number(a);
      resolve();
    } else if (word === "move") {
      injected.push(BigInt(a));
      waiting?.();
    }
  });
});
await portKnown;

// The harness's host is "bench-pc"; this is the name it answers to.
const name = drive.ownLocalName("bench-pc");
const browser = await drive.launchChromium([name]);
const page_ms = [];
const own_ms = [];
try {
  const { page } = await drive.newPhone(browser, drive.PHONE);
  await drive.pair(page, `http://${name}:${port}/`, codeFile);
  // When each pointermove reaches the page, before any of the page's own listeners.
  await page.evaluate(() => {
    const w = window;
    w.moveAt = [];
    document.addEventListener("pointermove", () => w.moveAt.push(performance.timeOrigin + performance.now()), true);
  });
  const offset = await pageClock(page);
  const pad = await drive.boxOf(page, "#touchpad");
  const x0 = pad.x + pad.width / 2;
  const y0 = pad.y + pad.height / 2;
  const now = () => Date.now() / 1000;
  await drive.touch(page, "touchStart", [{ x: x0, y: y0 }], now());
  await drive.touch(page, "touchMove", [{ x: x0 + 8, y: y0 }], now() + 0.04); // within the slop: no move
  const pause = () => new Promise((r) => setTimeout(r, 40));
  for (let i = 0; i < moves; i++) {
    await pause();
    const seen = injected.length;
    const arrived = new Promise((resolve, reject) => {
      waiting = () => injected.length > seen && resolve();
      setTimeout(() => reject(new Error(`touch ${i} moved nothing`)), 3000);
    });
    // Slow strokes, 8 px each way: one "mm" each.
    const x = i % 2 ? x0 + 8 : x0 + 16;
    const t = process.hrtime.bigint();
    await drive.touch(page, "touchMove", [{ x, y: y0 }], now());
    await arrived;
    page_ms.push(Number(injected[seen] - t) / 1e6);
  }
  await drive.touch(page, "touchEnd", [], now());
  const moveAt = (await page.evaluate(() => window.moveAt)).slice(-moves);
  moveAt.forEach((at, i) => own_ms.push(Number(injected[injected.length - moves + i]) / 1e6 - (at - offset)));
} finally {
  await browser.close();
  host.stdin.end();
}

const fmt = (v) => v.toFixed(3);
const line = (what, v) => console.log(`${what}: p50 ${fmt(percentile(v, 0.5))} ms, p99 ${fmt(percentile(v, 0.99))} ms (${v.length} moves)`);
line("page in Chromium, touch dispatched to pointer placed", page_ms);
line("page in Chromium, its pointermove to pointer placed", own_ms);
const cpp = spawnSync(harness, ["phone", String(moves)], { encoding: "utf8" });
process.stdout.write(cpp.stdout);

// The page's clock (ms since the epoch, high resolution) minus this process's monotonic one
// (ms), from the quickest of a few round trips.
async function pageClock(page) {
  let best = { rtt: Infinity, offset: 0 };
  for (let i = 0; i < 30; i++) {
    const h0 = process.hrtime.bigint();
    const at = await page.evaluate(() => performance.timeOrigin + performance.now());
    const h1 = process.hrtime.bigint();
    const rtt = Number(h1 - h0) / 1e6;
    if (rtt < best.rtt) best = { rtt, offset: at - Number(h0 + h1) / 2e6 };
  }
  return best.offset;
}
