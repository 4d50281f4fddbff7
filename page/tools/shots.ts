// Screenshots of every screen, in a phone and a tablet, light and dark, against the stand-in
// PC, for a person to look at. Also fails on any script error or Content-Security-Policy
// violation, and checks that the page's first messages reach the PC.
//   node shots.mjs PAGE_DIR OUT_DIR
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "puppeteer-core";
import { LANDSCAPE, PHONE, type Scheme, TABLET, TABLET_LANDSCAPE, launchChromium, newPhone } from "./drive";
import { PREVIEW_CODE, startPreview } from "./preview";

const [dir, out] = process.argv.slice(2);
if (!dir || !out) {
  console.error("usage: node shots.mjs PAGE_DIR OUT_DIR");
  process.exit(2);
}
mkdirSync(out, { recursive: true });

const NAME = "preview.local";

const preview = await startPreview(dir);
const browser = await launchChromium([NAME]);
const problems: string[] = [];

try {
  // A picture for the screen view: a test pattern, as JPEG.
  const pattern = await browser.newPage();
  await pattern.setViewport({ width: 800, height: 450 });
  await pattern.goto("data:text/html,<body style='margin:0;height:450px;display:grid;place-items:center;" +
    "background:linear-gradient(135deg,%23203a80,%2330a0c0);color:white;font:48px sans-serif'>The PC's screen</body>");
  preview.setFrame(await pattern.screenshot({ type: "jpeg", quality: 70 }));
  await pattern.close();

  for (const device of [PHONE, TABLET, LANDSCAPE, TABLET_LANDSCAPE]) {
    const label = device.label;
    for (const scheme of (label.includes("landscape") ? ["light"] : ["light", "dark"]) as Scheme[]) {
      const phone = await newPhone(browser, device, scheme);
      const page = phone.page;
      const shot = (name: string) => page.screenshot({ path: join(out, `${label}-${scheme}-${name}.png`) as `${string}.png` });
      await page.goto(`http://${NAME}:${preview.port}/`);
      await page.waitForSelector('#welcome-status[data-tone="ok"]');
      await shot("1-welcome");
      await page.click("#pair-start");
      await page.waitForSelector("#view-code:not([hidden])");
      // A wrong code first: refused, and the same code can be tried again.
      await page.type("#pair-code", "0000-0000-0000");
      await page.click("#pair-confirm");
      await page.waitForFunction(() => /not the code/.test(document.getElementById("code-status")?.textContent ?? ""));
      await shot("2-code-wrong");
      await page.click("#pair-code", { count: 3 });
      await page.keyboard.press("Backspace");
      await page.type("#pair-code", PREVIEW_CODE.toLowerCase().replace(/-/g, " "));
      await shot("2-code");
      await page.click("#pair-confirm");
      await page.waitForSelector("#view-remote:not([hidden])");
      await shot("3-touchpad");
      await screens(page, shot);
      await monitors(page, shot, label === "phone" && scheme === "light");
      if (label === "phone" && scheme === "light") await losses(page, shot);
      problems.push(...phone.problems.map((p) => `${label}/${scheme}: ${p}`));
      await phone.close();
    }
  }
} finally {
  await browser.close();
  await preview.close();
}

async function screens(page: Page, shot: (n: string) => Promise<unknown>): Promise<void> {
  const open = async (tab: string) => {
    await page.click("#tab-" + tab);
    await page.waitForSelector(`#screen-${tab}:not([hidden])`);
  };
  await open("keyboard");
  await page.click("#mod-ctrl");
  await shot("4-keyboard");
  await page.click("#mod-ctrl");
  await page.click("#mod-ctrl");
  await open("media");
  await page.waitForFunction(() => document.getElementById("vitals-cpu-text")?.textContent === "23%");
  await shot("5-media");
  await open("presenter");
  await page.click("#pres-tool-pointer");
  await shot("6-presenter");
  await open("screen");
  await page.waitForFunction(() => Number(document.getElementById("tv-canvas")?.dataset.frames) > 2);
  await shot("7-screen");
  await open("clipboard");
  await page.click("#clip-fetch");
  await page.waitForFunction(() => (document.getElementById("clip-text") as HTMLTextAreaElement).value.length > 0);
  await shot("8-clipboard");
  await open("cast");
  await page.waitForSelector(".cast-item");
  await shot("9-cast");
  const settingsOpen = page.click("#menu-button");
  await settingsOpen;
  await page.waitForSelector("#settings:not([hidden])");
  await shot("10-settings");
  await page.click("#settings-close");
  await open("touchpad");
}

// A PC with two monitors: the screen view offers a picker; a monitor picked is asked for again
// after the connection dropped.
async function monitors(page: Page, shot: (n: string) => Promise<unknown>, reconnect: boolean): Promise<void> {
  preview.setMonitors([{ x: 0, y: 0, w: 1920, h: 1080, primary: true }, { x: 1920, y: 0, w: 1280, h: 1024, primary: false }]);
  await page.click("#tab-screen");
  await page.waitForSelector("#tv-monitors:not([hidden]) #tv-mon-1");
  await page.click("#tv-mon-1");
  await page.waitForSelector('#tv-mon-1[aria-checked="true"]');
  await page.waitForSelector("#tv-status", { hidden: true });
  await shot("7-screen-monitors");
  if (reconnect) {
    const from = preview.received.length;
    preview.dropAll();
    await page.waitForSelector("#banner:not([hidden])");
    await page.waitForSelector("#banner[hidden]", { timeout: 15000 });
    await page.waitForFunction(() => document.getElementById("tv-mon-1")?.getAttribute("aria-checked") === "true");
    const sub = preview.received.slice(from).find((m) => m.t === "tv.sub");
    if (sub?.mon !== 1) problems.push(`after a reconnect the page asked for ${JSON.stringify(sub)}, not monitor 2`);
  }
  preview.setMonitors([{ x: 0, y: 0, w: 1920, h: 1080, primary: true }]);
  await page.click("#tab-touchpad");
  await page.waitForSelector("#screen-touchpad:not([hidden])");
}

// The connection drops: the page says so, reconnects on its own and opens its session without a
// code. Then the PC forgets the phone: the page says it was refused and offers pairing again.
async function losses(page: Page, shot: (n: string) => Promise<unknown>): Promise<void> {
  preview.dropAll();
  await page.waitForSelector("#banner:not([hidden])");
  await shot("11-lost");
  await page.waitForSelector("#banner[hidden]", { timeout: 15000 });
  await page.waitForSelector("#view-remote:not([hidden])");
  preview.forgetPhones();
  preview.dropAll();
  await page.waitForSelector('#view-welcome:not([hidden]) #welcome-status[data-tone="error"]', { timeout: 15000 });
  await shot("12-refused");
}

const seen = new Set(preview.received.map((m) => m.t));
for (const t of ["mod", "vitals.sub", "ovl.mode", "tv.sub", "clip.get", "cast.scan.sub", "vitals.unsub", "tv.unsub"])
  if (!seen.has(t)) problems.push(`the PC never got "${t}"`);
if (problems.length) {
  console.error(problems.join("\n"));
  process.exit(1);
}
console.log(`shots: ${out}`);
