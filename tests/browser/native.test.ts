// The phone page in Chromium, as a phone with touch on an insecure origin, against the
// native host: pairing with the code the host shows, each screen's main path with its effect
// read back on the host, and the door that only the page itself may open.
// The host's virtual desktop is seen through what the host itself tells: its log, its tray
// terminal, and a second phone (the command-line one) that watches where the pointer is and
// reads the clipboard.
//   node --test native.test.mjs
import assert from "node:assert/strict";
import { createServer, type Server } from "node:http";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import type { Browser, Page } from "puppeteer-core";
import {
  type Phone, boxOf, launchChromium, newPhone, openTab, ownLocalName, pair, setSensitivity, stroke, tapOn,
} from "../../page/tools/drive";
import { type CliPhone, PointerWatch, pairCliPhone } from "./cliphone";
import { type Host, eventually, startNativeHost } from "./hosts";

// The native host's virtual desktop.
const SCREEN = { w: 1920, h: 1080 };
const NAME = ownLocalName();
const OTHER_SITE = "other-site.example";
const REBOUND = "rebound.example";
const PHONE_NAME = "Android phone";

let host: Host;
let browser: Browser;
let phone: Phone;
let page: Page;
let url = "";
let cli: CliPhone | undefined;
let watch: PointerWatch | undefined;

before(async () => {
  host = await startNativeHost();
  url = `http://${NAME}:${host.port}/`;
  browser = await launchChromium([NAME, OTHER_SITE, REBOUND]);
  phone = await newPhone(browser);
  page = phone.page;
});

after(async () => {
  watch?.stop();
  await browser?.close();
  await host?.stop();
});

// The second phone, paired once the page is.
async function watcher(): Promise<{ cli: CliPhone; watch: PointerWatch }> {
  cli ??= await pairCliPhone(`127.0.0.1:${host.port}`, host.codeFile, join(host.dir, "watcher.json"));
  watch ??= new PointerWatch(cli, SCREEN);
  await watch.until("the pointer's place", () => true);
  return { cli, watch };
}

const near = (want: { x: number; y: number }, slack = 1) => (p: { x: number; y: number }) =>
  Math.abs(p.x - want.x) <= slack && Math.abs(p.y - want.y) <= slack;

describe("the phone page on the native host", () => {
  it("pairs with the code the PC shows, and the PC lists it as a browser phone", async () => {
    await pair(page, url, host.codeFile);
    assert.equal(await page.evaluate(() => window.isSecureContext), false);
    await host.waitLog(new RegExp(`SV1: session open with ${PHONE_NAME}`));
    // The host adds the platform: the page's name does not say it again.
    assert.match(host.log(), new RegExp(`SV1: paired with ${PHONE_NAME} \\(browser\\)$`, "m"));
    const printed = host.printed().length;
    host.command("phones");
    await eventually("the tray's paired phones", () => host.printed().slice(printed).includes(`Remove ${PHONE_NAME} (browser)`));
  });

  it("touchpad: a slow stroke moves the PC's pointer by the finger's travel times the sensitivity", async () => {
    const { watch } = await watcher();
    const start = watch.last()!;
    const gain = 1.5;
    await setSensitivity(page, gain);
    // Away from the edges the pointer is kept within.
    const dx = start.x < SCREEN.w / 2 ? 80 : -80;
    const dy = start.y < SCREEN.h / 2 ? 48 : -48;
    await stroke(page, "#touchpad", dx, dy);
    const want = { x: start.x + Math.round(dx * gain), y: start.y + Math.round(dy * gain) };
    await watch.until(`the pointer at ${want.x},${want.y} (from ${start.x},${start.y})`, near(want));
  });

  it("screen view: the PC's frames are drawn, and a tap points the PC's pointer there", async () => {
    const { watch } = await watcher();
    const from = host.log().length;
    await openTab(page, "screen");
    await page.click("#tv-follow-full");
    await page.waitForFunction(() => Number(document.getElementById("tv-canvas")?.dataset.frames) >= 5, { timeout: 10000 });
    await host.waitLog(/tv on: \d+x\d+ zoom [\d.]+ follow full/, from);
    // One monitor: no picker takes room from the picture.
    assert.equal(await page.$eval("#tv-monitors", (e) => (e as HTMLElement).hidden), true);
    // The picture fits inside the stage's border, no edge cut off.
    const room = await page.$eval("#tv-stage", (s) => {
      const stage = s as HTMLElement;
      const st = stage.getBoundingClientRect();
      const c = stage.querySelector("canvas")!.getBoundingClientRect();
      const left = st.left + stage.clientLeft, top = st.top + stage.clientTop;
      return [c.left - left, c.top - top, left + stage.clientWidth - c.right, top + stage.clientHeight - c.bottom];
    });
    assert.ok(room.every((v) => v > -0.5), `room on each side of the picture: ${room}`);
    // The whole screen is shown: the canvas's middle is the screen's.
    const canvas = await boxOf(page, "#tv-canvas");
    await page.touchscreen.tap(canvas.x + canvas.width / 2, canvas.y + canvas.height / 2);
    await watch.until("the pointer in the screen's middle", near({ x: SCREEN.w / 2, y: SCREEN.h / 2 }, 2));
    // Frames wait for nobody: a stale one is dropped, never queued.
    const shown = await page.$eval("#tv-canvas", (c) => ({ ...(c as HTMLElement).dataset }));
    assert.ok(Number(shown.frames) >= 5, JSON.stringify(shown));
  });

  it("keyboard: a key button tapped while typing leaves the typing field its focus", async () => {
    await openTab(page, "keyboard");
    await page.focus("#kb-input");
    for (const key of ["#key-backspace", "#key-enter", "#key-left", "#mod-shift", "#mod-shift"]) {
      await tapOn(page, key);
      // (The phone's on-screen keyboard closes with the focus.)
      assert.equal(await page.evaluate(() => document.activeElement?.id), "kb-input", key);
    }
  });

  it("clipboard: the page's text becomes the PC's, and the PC's comes back", async () => {
    const { cli } = await watcher();
    await openTab(page, "clipboard");
    await page.$eval("#clip-text", (e) => ((e as HTMLTextAreaElement).value = "from the phone page ✓"));
    await page.click("#clip-send");
    const got = await pollClip(cli, "from the phone page ✓");
    assert.equal(got, "from the phone page ✓");
    await cli.send({ t: "clip.set", s: "from the PC" });
    await page.click("#clip-fetch");
    await page.waitForFunction(() => (document.getElementById("clip-text") as HTMLTextAreaElement).value === "from the PC",
      { timeout: 5000 });
  });

  it("media: the PC's vitals show while the screen is open, and stop when it closes", async () => {
    const from = host.log().length;
    await openTab(page, "media");
    await host.waitLog(/vitals subscribed/, from);
    await page.waitForFunction(() => /^\d+%$/.test(document.getElementById("vitals-cpu-text")?.textContent ?? ""),
      { timeout: 5000 });
    await openTab(page, "presenter");
    await host.waitLog(/vitals unsubscribed/, from);
  });

  it("presenter: the laser on the pad moves the PC's overlay pointer", async () => {
    const from = host.log().length;
    await openTab(page, "presenter");
    await page.click("#pres-tool-pointer");
    await stroke(page, "#pres-pad", 60, 30, 6, 30);
    // The host times each overlay move it makes, and says so once a second.
    await host.waitLog(/JITTER .*inject.* ovl\.move\(avg=[\d.]+ max=[\d.]+ n=[1-9]\d*\)/, from);
    await page.click("#pres-tool-off");
  });

  it("cast: the receiver list is asked for while the screen shows", async () => {
    const from = host.log().length;
    await openTab(page, "cast");
    await host.waitLog(/cast scan subscribed/, from);
    await page.waitForFunction(() => document.getElementById("cast-empty")?.textContent !== "Looking for screens…" ||
      document.querySelector(".cast-item"), { timeout: 5000 });
    // Nothing to say yet: the list's title comes first, no empty band above it.
    const gap = await page.$eval("#screen-cast", (s) =>
      s.querySelector(".section-title")!.getBoundingClientRect().top - s.getBoundingClientRect().top);
    assert.ok(gap < 30, `the title ${gap} px below the screen's top`);
    await openTab(page, "touchpad");
    await host.waitLog(/cast scan unsubscribed/, from);
  });

  it("a new load opens a session without a code", async () => {
    const from = host.log().length;
    await page.reload();
    await page.waitForSelector("#view-remote:not([hidden])", { timeout: 10000 });
    await host.waitLog(/SV1: session open with Android phone/, from);
    assert.doesNotMatch(host.log().slice(from), /pairing code shown/);
    assert.deepEqual(phone.problems, []);
  });
});

// The PC's clipboard once it holds the text, or as it is after a few seconds of asking.
async function pollClip(cli: CliPhone, want: string): Promise<string> {
  let last = "";
  for (let i = 0; i < 50 && last !== want; i++) {
    const replies = (await cli.send({ t: "clip.get", id: 7 })) as { t?: string; s?: string }[];
    last = replies.find((m) => m.t === "clip")?.s ?? "";
    if (last !== want) await new Promise((r) => setTimeout(r, 100));
  }
  return last;
}

// What a page's script learns trying to open a WebSocket.
const tryOpen = (target: string) => new Promise<string>((resolve) => {
  const ws = new WebSocket(target);
  ws.onopen = () => {
    ws.close();
    resolve("open");
  };
  ws.onerror = () => resolve("refused");
});

describe("the door: only the page itself opens the WebSocket", () => {
  let site: Server;
  let sitePort = 0;
  before(async () => {
    site = createServer((_, res) => res.writeHead(200, { "Content-Type": "text/html" }).end("<!doctype html><title>elsewhere</title>"));
    await new Promise<void>((r) => site.listen(0, "127.0.0.1", r));
    sitePort = (site.address() as { port: number }).port;
  });
  after(() => new Promise<void>((r) => site.close(() => r())));

  it("another site's page is refused, whatever name it gives the host, and nothing else happens", async () => {
    const other = await newPhone(browser);
    await other.page.goto(`http://${OTHER_SITE}:${sitePort}/`);
    const from = host.log().length;
    const printed = host.printed().length;
    for (const name of [NAME, "127.0.0.1", "localhost"])
      assert.equal(await other.page.evaluate(tryOpen, `ws://${name}:${host.port}/ws`), "refused", name);
    // The same script on the page's own origin gets in: the refusal is the door's.
    assert.equal(await page.evaluate(tryOpen, `ws://${NAME}:${host.port}/ws`), "open");
    assert.doesNotMatch(host.log().slice(from), /pairing|Hello from|session open/);
    // The pairing window the first test opened may repaint; no new code may be shown.
    assert.doesNotMatch(host.printed().slice(printed), /Type this code/);
    await other.close();
  });

  it("a name rebound to the PC gets the page but not the WebSocket", async () => {
    const rebound = await newPhone(browser);
    const from = host.log().length;
    await rebound.page.goto(`http://${REBOUND}:${host.port}/`);
    await rebound.page.waitForSelector('#welcome-status[data-tone="error"]', { timeout: 10000 });
    assert.equal(await rebound.page.evaluate(tryOpen, `ws://${REBOUND}:${host.port}/ws`), "refused");
    assert.deepEqual(rebound.problems.filter((p) => p.includes("CSP:")), [], "refused by the host, not the browser");
    assert.doesNotMatch(host.log().slice(from), /pairing|Hello from|session open/);
    await rebound.close();
  });
});
