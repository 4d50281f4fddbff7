// The screen view's monitor picker against a native host whose virtual desktop has two
// monitors of different shapes: the page lists them, picking the second shows its picture
// (read back from the canvas), and following the pointer onto any monitor returns to the one
// the pointer is on.
//   node --test monitors.test.mjs
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import type { Browser, Page } from "puppeteer-core";
import { type Phone, launchChromium, newPhone, openTab, ownLocalName, pair } from "../../page/tools/drive";
import { type Host, startNativeHost } from "./hosts";

interface Mon {
  x: number;
  y: number;
  w: number;
  h: number;
}
const MONITORS: Mon[] = [{ x: 0, y: 0, w: 1920, h: 1080 }, { x: 1920, y: 0, w: 1280, h: 1024 }];
const LAYOUT = MONITORS.map((m) => `${m.w}x${m.h}+${m.x}+${m.y}`).join(",");
const NAME = ownLocalName();
// JPEG and the scaler's means: colours match within this.
const TOLERANCE = 40;

// The virtual desktop's own picture at a screen pixel: gradients that wrap every 256 pixels.
const desktopAt = (x: number, y: number): number[] =>
  [x & 255, y & 255, 64 * ((x >> 8) & 1) + 128 * ((y >> 8) & 1)];

// Places in a whole-monitor frame (as fractions) where both monitors' pictures are smooth, away
// from each wrap and from the middle, where the pointer is drawn.
function samplePlaces(): { fx: number; fy: number }[] {
  const smooth = (v: number) => (v & 255) > 24 && (v & 255) < 232;
  const out: { fx: number; fy: number }[] = [];
  for (let i = 1; i < 20; i++)
    for (let j = 1; j < 20; j++) {
      const fx = i / 20, fy = j / 20;
      if (Math.abs(fx - 0.5) < 0.2 && Math.abs(fy - 0.5) < 0.2) continue;
      if (MONITORS.every((m) => smooth(m.x + fx * m.w) && smooth(m.y + fy * m.h))) out.push({ fx, fy });
    }
  return out;
}

let host: Host;
let browser: Browser;
let phone: Phone;
let page: Page;

before(async () => {
  host = await startNativeHost(undefined, { SOLVARAY_MONITORS: LAYOUT });
  browser = await launchChromium([NAME]);
  phone = await newPhone(browser);
  page = phone.page;
  await pair(page, `http://${NAME}:${host.port}/`, host.codeFile);
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

// The canvas's mean colour in 5 x 5 pixels around each place, and its size.
async function canvasColours(places: { fx: number; fy: number }[]): Promise<{ w: number; h: number; colours: number[][] }> {
  return page.$eval("#tv-canvas", (c, places) => {
    const canvas = c as HTMLCanvasElement;
    const ctx = canvas.getContext("2d")!;
    const colours = places.map(({ fx, fy }) => {
      const d = ctx.getImageData(Math.round(fx * canvas.width) - 2, Math.round(fy * canvas.height) - 2, 5, 5).data;
      const sum = [0, 0, 0];
      for (let i = 0; i < d.length; i += 4) for (let k = 0; k < 3; k++) sum[k] += d[i + k];
      return sum.map((v) => v / 25);
    });
    return { w: canvas.width, h: canvas.height, colours };
  }, places);
}

// Waits until the canvas shows the monitor: every place within the tolerance of the
// desktop's picture there, and the frame of the monitor's shape.
async function waitShowing(mon: Mon, what: string): Promise<void> {
  const places = samplePlaces();
  assert.ok(places.length >= 6, `enough places to look at (${places.length})`);
  const want = places.map(({ fx, fy }) => desktopAt(Math.floor(mon.x + fx * mon.w), Math.floor(mon.y + fy * mon.h)));
  const end = Date.now() + 15000;
  let last = "";
  for (;;) {
    const got = await canvasColours(places);
    const wrong = got.colours.map((c, i) => ({ at: places[i], got: c.map(Math.round), want: want[i] }))
      .filter((s) => s.got.some((v, k) => Math.abs(v - s.want[k]) > TOLERANCE));
    const shape = Math.abs(got.h / got.w - mon.h / mon.w) < 0.01;
    if (!wrong.length && shape) return;
    last = `${got.w}x${got.h}, ${wrong.length} of ${places.length} places wrong: ${JSON.stringify(wrong.slice(0, 4))}`;
    if (Date.now() > end) assert.fail(`${what}: the canvas does not show it: ${last}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const checked = (id: string) => page.$eval(id, (e) => e.getAttribute("aria-checked"));

describe("the screen view on a PC with two monitors", () => {
  it("lists the monitors, the primary marked, and shows the primary first", async () => {
    await openTab(page, "screen");
    await page.click("#tv-follow-full");
    await page.waitForSelector("#tv-monitors:not([hidden]) #tv-mon-1", { timeout: 10000 });
    const labels = await page.$$eval("#tv-monitors button", (bs) => bs.map((b) => b.textContent));
    assert.deepEqual(labels, ["1 ★", "2", "Any"]);
    assert.equal(await checked("#tv-mon-0"), "true");
    await waitShowing(MONITORS[0], "the primary");
  });

  it("picking monitor 2 shows its picture, in its own shape", async () => {
    const from = host.log().length;
    await page.click("#tv-mon-1");
    await waitShowing(MONITORS[1], "monitor 2");
    assert.deepEqual([await checked("#tv-mon-0"), await checked("#tv-mon-1")], ["false", "true"]);
    // A frame of another shape needs a new view; the host says so.
    const [, w, h] = await host.waitLog(/tv on: (\d+)x(\d+) zoom [\d.]+ follow full/, from);
    assert.ok(Math.abs(Number(h) / Number(w) - 1024 / 1280) < 0.01, `a view of ${w}x${h}`);
  });

  it("after the connection dropped, the view comes back on the monitor picked", async () => {
    // The PC restarts: the page loses its connection and opens a new session on its own.
    const port = host.port;
    await host.stop();
    await page.waitForSelector("#banner:not([hidden])", { timeout: 15000 });
    host = await startNativeHost(undefined, { SOLVARAY_MONITORS: LAYOUT }, host.dir);
    assert.equal(host.port, port, "the PC listens where it did");
    await page.waitForSelector("#banner", { hidden: true, timeout: 30000 });
    await host.waitLog(/tv on: /, 0, 15000);
    // The canvas keeps the last picture: look only once new ones came.
    const before = Number(await page.$eval("#tv-canvas", (c) => (c as HTMLElement).dataset.frames));
    await page.waitForFunction((n) => Number(document.getElementById("tv-canvas")?.dataset.frames) >= n + 3,
      { timeout: 15000 }, before);
    await waitShowing(MONITORS[1], "monitor 2 again");
    assert.equal(await checked("#tv-mon-1"), "true");
  });

  it("following the pointer onto any monitor goes back to where the pointer is", async () => {
    await page.click("#tv-mon-any");
    await page.waitForFunction(() => document.getElementById("tv-mon-any")?.getAttribute("aria-checked") === "true" &&
      document.getElementById("tv-mon-0")?.dataset.shown === "true", { timeout: 10000 });
    assert.equal(await checked("#tv-follow-auto"), "true", "roaming is a way of following the pointer");
    assert.deepEqual(phone.problems, []);
  });
});
