// Frames the page shows per second of an 800 x 450 screen view sent at 30 per second, in
// Chromium as a phone. The PC is the page tools' stand-in (the same SV1 sealing as a host),
// sending on the beat whatever the page does; each frame carries its number, so the page's
// last drawn number, sampled every 100 ms, says how far behind the screen it is. Latest wins:
// nothing may wait in a queue, so every frame sent is either shown or dropped.
//   node bench/page_frames.mjs [SECONDS] [FPS]
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { importTs, percentile, root } from "./page_common.mjs";

const seconds = Number(process.argv[2] ?? 10);
const fps = Number(process.argv[3] ?? 30);
const drive = await importTs("page/tools/drive.ts");
const { startPreview, PREVIEW_CODE } = await importTs("page/tools/preview.ts");
const dir = join(mkdtempSync(join(tmpdir(), "solvaray-frames-")), "page");
execFileSync("node", [root + "page/build.mjs", "page", dir], { stdio: "ignore" });

const preview = await startPreview(dir, 0, { frameMs: 1000 / fps });
const name = "frames-bench.local";
const browser = await drive.launchChromium([name]);
try {
  // Two pictures of a desktop in turn, as JPEG like the host's.
  const frames = [];
  const painter = await browser.newPage();
  await painter.setViewport({ width: 800, height: 450 });
  for (const [a, b] of [["#203a80", "#30a0c0"], ["#803a20", "#c0a030"]]) {
    await painter.setContent(`<body style="margin:0;height:450px;background:linear-gradient(135deg,${a},${b});` +
      `font:20px sans-serif;color:#fff">${"<p>The PC's screen: windows, text and pictures. ".repeat(12)}</p></body>`);
    frames.push(await painter.screenshot({ type: "jpeg", quality: 70 }));
  }
  await painter.close();
  let which = 0;
  const swap = setInterval(() => preview.setFrame(frames[which++ % 2], 800, 450), 1000 / fps);
  preview.setFrame(frames[0], 800, 450);

  // A phone whose whole-screen view asks for 800 x 450 (a 400 px wide stage at twice the pixels).
  const { page, problems } = await drive.newPhone(browser, { ...drive.PHONE, width: 420, height: 900, scale: 2 });
  await page.goto(`http://${name}:${preview.port}/`);
  await page.waitForSelector('#welcome-status[data-tone="ok"]');
  await page.click("#pair-start");
  await page.waitForSelector("#view-code:not([hidden])");
  await page.type("#pair-code", PREVIEW_CODE);
  await page.click("#pair-confirm");
  await page.waitForSelector("#view-remote:not([hidden])");
  await drive.openTab(page, "screen");
  await page.click("#tv-follow-full");
  await page.waitForFunction(() => Number(document.getElementById("tv-canvas")?.dataset.frames) > 10);

  const read = () => page.$eval("#tv-canvas", (c) => ({ shown: Number(c.dataset.frames), dropped: Number(c.dataset.dropped),
    sq: Number(c.dataset.sq) }));
  const t0 = Date.now();
  const first = { ...(await read()), sent: preview.framesSent() };
  const behind = [];
  while (Date.now() - t0 < seconds * 1000) {
    await new Promise((r) => setTimeout(r, 100));
    const sent = preview.framesSent();
    behind.push(sent - (await read()).sq);
  }
  const last = { ...(await read()), sent: preview.framesSent() };
  const secs = (Date.now() - t0) / 1000;
  clearInterval(swap);
  const asked = preview.received.filter((m) => m.t === "tv.sub").pop();
  const per = (k) => ((last[k] - first[k]) / secs).toFixed(1);
  const unaccounted = last.sent - first.sent - (last.shown - first.shown) - (last.dropped - first.dropped);
  console.log(`800 x 450 frames (${Math.round(frames[0].length / 1024)} KB JPEG) sent at ${fps}/s for ${secs.toFixed(1)} s; ` +
    `the page asked for ${asked?.w} x ${asked?.h}`);
  console.log(`sent ${per("sent")}/s, shown ${per("shown")}/s, dropped ${per("dropped")}/s; ` +
    `sent but neither shown nor dropped at the end: ${unaccounted}`);
  console.log(`frames behind the newest sent (sampled every 100 ms): median ${percentile(behind, 0.5)}, ` +
    `p99 ${percentile(behind, 0.99)}, most ${Math.max(...behind)}`);
  if (problems.length) console.log(problems.join("\n"));
} finally {
  await browser.close();
  await preview.close();
}
