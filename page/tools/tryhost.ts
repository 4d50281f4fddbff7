// Drives the page served by a running host, as phones would: for a phone and a tablet, light
// and dark, a new phone pairs with the code the host writes to its test-code file (after one
// wrong try), then takes each screen's main path and photographs it.
//   node tryhost.mjs http://NAME.local:PORT/ CODE_FILE OUT_DIR [phone|tablet ...]
// NAME.local is mapped to 127.0.0.1, so the page is an insecure origin exactly as on a phone.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "puppeteer-core";
import { type Device, PHONE, type Scheme, TABLET, boxOf, launchChromium, newPhone, openTab, readCode, stroke } from "./drive";

const [url, codeFile, out, ...only] = process.argv.slice(2);
if (!url || !codeFile || !out) {
  console.error("usage: node tryhost.mjs URL CODE_FILE OUT_DIR [phone|tablet ...]");
  process.exit(2);
}
mkdirSync(out, { recursive: true });
const devices = [PHONE, TABLET].filter((d) => !only.length || only.includes(d.label));
const browser = await launchChromium([new URL(url).hostname]);
const log = (s: string) => console.log(s);
const problems: string[] = [];

try {
  for (const device of devices)
    for (const scheme of ["light", "dark"] as Scheme[]) await walk(device, scheme);
} finally {
  await browser.close();
}
if (problems.length) {
  console.error(problems.join("\n"));
  process.exit(1);
}

async function walk(device: Device, scheme: Scheme): Promise<void> {
  const phone = await newPhone(browser, device, scheme);
  const page = phone.page;
  const name = `${device.label}-${scheme}`;
  const shot = (n: string) => page.screenshot({ path: join(out, `${name}-${n}.png`) as `${string}.png` });
  const step = async (what: string, f: () => Promise<unknown>) => {
    const t0 = Date.now();
    try {
      await f();
      log(`ok   ${name}: ${what} (${Date.now() - t0} ms)`);
    } catch (e) {
      problems.push(`${name}: ${what}: ${e}`);
      log(`FAIL ${name}: ${what}: ${e}`);
      await shot("failed-" + what.replace(/\W+/g, "-"));
    }
  };

  await step("page loads and reaches the PC", async () => {
    await page.goto(url);
    await page.waitForSelector('#welcome-status[data-tone="ok"]', { timeout: 10000 });
    await shot("1-welcome");
  });
  await step("a wrong code is refused, the right one pairs", async () => {
    await page.click("#pair-start");
    await page.waitForSelector("#view-code:not([hidden])", { timeout: 10000 });
    const code = await readCode(codeFile);
    // The same symbols in another order: a code the PC did not show.
    const wrong = code.replace(/-/g, "").split("").reverse().join("");
    await page.type("#pair-code", wrong === code.replace(/-/g, "") ? "0000-0000-0000" : wrong);
    await page.click("#pair-confirm");
    await page.waitForFunction(() => /not the code/.test(document.getElementById("code-status")?.textContent ?? ""),
      { timeout: 10000 });
    await shot("2-code-wrong");
    await page.click("#pair-code", { count: 3 });
    await page.keyboard.press("Backspace");
    await page.type("#pair-code", code.toLowerCase());
    await shot("2-code");
    await page.click("#pair-confirm");
    await page.waitForSelector("#view-remote:not([hidden])", { timeout: 10000 });
    log(`     header: ${await page.$eval("#pc-name", (e) => e.textContent)}`);
  });
  await step("touchpad: move, tap", async () => {
    await stroke(page, "#touchpad", 80, 40);
    const box = await boxOf(page, "#touchpad");
    await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
    await shot("3-touchpad");
  });
  await step("keyboard: type text, latch Ctrl", async () => {
    await openTab(page, "keyboard");
    await page.focus("#kb-input");
    await page.keyboard.type("hello from the page");
    await page.click("#key-enter");
    await page.click("#mod-ctrl");
    await shot("4-keyboard");
    await page.click("#mod-ctrl");
    await page.click("#mod-ctrl");
  });
  await step("media: vitals arrive", async () => {
    await openTab(page, "media");
    await page.waitForFunction(() => document.getElementById("vitals-cpu-text")?.textContent !== "–", { timeout: 5000 });
    await shot("5-media");
  });
  await step("presenter: laser on the pad, timer", async () => {
    await openTab(page, "presenter");
    await page.click("#pres-tool-pointer");
    const box = await boxOf(page, "#pres-pad");
    await page.touchscreen.tap(box.x + box.width / 3, box.y + box.height / 3);
    await page.click("#pres-timer-start");
    await shot("6-presenter");
    await page.click("#pres-timer-reset");
    await page.click("#pres-tool-off");
  });
  await step("screen view: frames are shown", async () => {
    await openTab(page, "screen");
    await page.waitForFunction(() => Number(document.getElementById("tv-canvas")?.dataset.frames) >= 10, { timeout: 10000 });
    const stats = await page.$eval("#tv-canvas", (c) => ({ ...(c as HTMLElement).dataset }));
    log(`     canvas: ${JSON.stringify(stats)}, ${await page.$eval("#tv-fps", (e) => e.textContent)}`);
    await shot("7-screen");
    // A PC with several monitors: the second one, whole.
    if (await page.$("#tv-monitors:not([hidden]) #tv-mon-1")) {
      await page.click("#tv-follow-full");
      await page.click("#tv-mon-1");
      const drawn = Number(await page.$eval("#tv-canvas", (c) => (c as HTMLElement).dataset.frames));
      await page.waitForFunction((n) => Number(document.getElementById("tv-canvas")?.dataset.frames) > n + 5,
        { timeout: 10000 }, drawn);
      await shot("7-screen-monitor-2");
      await page.click("#tv-follow-auto");
    }
  });
  await step("clipboard: send, then fetch back", async () => {
    await openTab(page, "clipboard");
    await setValue(page, "#clip-text", "clipboard from the page");
    await page.click("#clip-send");
    await setValue(page, "#clip-text", "");
    await page.click("#clip-fetch");
    await page.waitForFunction(() => (document.getElementById("clip-text") as HTMLTextAreaElement).value === "clipboard from the page",
      { timeout: 5000 });
    await shot("8-clipboard");
  });
  await step("cast: the list arrives", async () => {
    await openTab(page, "cast");
    await page.waitForFunction(() => document.getElementById("cast-empty")?.textContent !== "Looking for screens…" ||
      document.querySelector(".cast-item"), { timeout: 5000 });
    await shot("9-cast");
  });
  await step("settings", async () => {
    await page.click("#menu-button");
    await page.waitForSelector("#settings:not([hidden])");
    await shot("10-settings");
    await page.click("#settings-close");
    await openTab(page, "touchpad");
  });
  await step("a new load opens the session without a code", async () => {
    await page.reload();
    await page.waitForSelector("#view-remote:not([hidden])", { timeout: 10000 });
  });
  problems.push(...phone.problems.map((p) => `${name}: ${p}`));
  await phone.close();
}

async function setValue(page: Page, selector: string, value: string): Promise<void> {
  await page.$eval(selector, (e, v) => ((e as HTMLTextAreaElement).value = v), value);
}
