// Driving the page in Chromium as a phone would, shared by the screenshot tools, the browser
// tests and the figures: a browser whose .local names stay on loopback (so the page is an
// insecure origin, exactly as on a phone that opens the PC's LAN address), a phone or tablet
// with touch, pairing with the code the PC writes to its test-code file, and finger strokes
// that carry their own clock.
import { existsSync, readFileSync } from "node:fs";
import { hostname } from "node:os";
import puppeteer, { type Browser, type CDPSession, type Page } from "puppeteer-core";

export const ANDROID_PHONE =
  "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Mobile Safari/537.36";
export const ANDROID_TABLET =
  "Mozilla/5.0 (Linux; Android 13; SM-X200) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Safari/537.36";

export interface Device {
  label: string;
  width: number;
  height: number;
  scale: number;
  ua: string;
}
export const PHONE: Device = { label: "phone", width: 390, height: 844, scale: 3, ua: ANDROID_PHONE };
export const TABLET: Device = { label: "tablet", width: 820, height: 1180, scale: 2, ua: ANDROID_TABLET };
export const LANDSCAPE: Device = { label: "landscape", width: 844, height: 390, scale: 3, ua: ANDROID_PHONE };
export const TABLET_LANDSCAPE: Device = { label: "tablet-landscape", width: 1180, height: 820, scale: 2, ua: ANDROID_TABLET };

export type Scheme = "light" | "dark";

const CHROMIUM = process.env.SOLVARAY_CHROMIUM || "/usr/bin/chromium";
const CODE = /^[0-9A-Z]{4}-[0-9A-Z]{4}-[0-9A-Z]{4}$/;

// The name the host answers to on the network for a machine name: the machine's name as an
// mDNS label, lower case, with "-solvaray" (what the host advertises).
export function ownLocalName(machine = hostname()): string {
  let label = "";
  for (const c of machine) {
    if (/[A-Za-z0-9]/.test(c)) label += c;
    else if (label && !label.endsWith("-")) label += "-";
  }
  label = label.replace(/-+$/, "").slice(0, 40) || "host";
  return label.toLowerCase() + "-solvaray.local";
}

// Each name resolves to 127.0.0.1 in this browser only.
export function launchChromium(names: string[]): Promise<Browser> {
  const rules = names.map((n) => `MAP ${n} 127.0.0.1`).join(", ");
  return puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ["--no-sandbox", `--host-resolver-rules=${rules}`],
  });
}

export interface Phone {
  page: Page;
  // Script errors, console errors and Content-Security-Policy violations, as they came.
  problems: string[];
  close(): Promise<void>;
}

// A phone of its own: fresh storage (no identity, no pairing), touch, the colour scheme asked.
export async function newPhone(browser: Browser, device: Device = PHONE, scheme: Scheme = "light"): Promise<Phone> {
  const ctx = await browser.createBrowserContext();
  const page = await ctx.newPage();
  const problems: string[] = [];
  page.on("pageerror", (e) => problems.push(`page error: ${e}`));
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`console: ${m.text()}`);
  });
  await page.evaluateOnNewDocument(() => {
    document.addEventListener("securitypolicyviolation", (e) =>
      console.error("CSP: " + e.violatedDirective + " " + e.blockedURI));
  });
  await page.emulate({
    viewport: { width: device.width, height: device.height, deviceScaleFactor: device.scale, isMobile: true, hasTouch: true },
    userAgent: device.ua,
  });
  await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
  return { page, problems, close: () => ctx.close() };
}

// The code the PC shows, from its test-code file once a valid one is there.
export async function readCode(file: string, timeoutMs = 10000): Promise<string> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const text = existsSync(file) ? readFileSync(file, "utf8").trim() : "";
    if (CODE.test(text)) return text;
    if (Date.now() > end) throw new Error(`no pairing code in ${file}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Opens the page, asks the PC to pair and types the code it shows (as a person might: lower
// case, without the hyphens). Ends on the remote's first screen.
export async function pair(page: Page, url: string, codeFile: string, timeoutMs = 15000): Promise<void> {
  await page.goto(url);
  await page.waitForSelector('#welcome-status[data-tone="ok"]', { timeout: timeoutMs });
  await page.click("#pair-start");
  await page.waitForSelector("#view-code:not([hidden])", { timeout: timeoutMs });
  const code = await readCode(codeFile, timeoutMs);
  await page.type("#pair-code", code.toLowerCase().replace(/-/g, ""));
  await page.click("#pair-confirm");
  await page.waitForSelector("#view-remote:not([hidden])", { timeout: timeoutMs });
}

export async function openTab(page: Page, name: string): Promise<void> {
  await page.click("#tab-" + name);
  await page.waitForSelector(`#screen-${name}:not([hidden])`);
}

// Sets the touchpad's speed as a person would, in the settings sheet.
export async function setSensitivity(page: Page, value: number): Promise<void> {
  await page.click("#menu-button");
  await page.waitForSelector("#settings:not([hidden])");
  await page.$eval("#settings-sensitivity", (e, v) => {
    const range = e as HTMLInputElement;
    range.value = String(v);
    range.dispatchEvent(new Event("input", { bubbles: true }));
  }, value);
  await page.click("#settings-close");
  await page.waitForSelector("#settings", { hidden: true });
}

export async function boxOf(page: Page, selector: string): Promise<{ x: number; y: number; width: number; height: number }> {
  const el = await page.waitForSelector(selector, { visible: true });
  const box = el && (await el.boundingBox());
  if (!box) throw new Error(`${selector} has no box`);
  return box;
}

// A finger's tap in the middle of an element.
export async function tapOn(page: Page, selector: string): Promise<void> {
  const box = await boxOf(page, selector);
  await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
}

const sessions = new WeakMap<Page, CDPSession>();
export async function cdpOf(page: Page): Promise<CDPSession> {
  let s = sessions.get(page);
  if (!s) {
    s = await page.createCDPSession();
    sessions.set(page, s);
  }
  return s;
}

export interface Touch {
  x: number;
  y: number;
}

// One touch event as the browser would get it from the screen. The time is given with it, so
// how fast the finger went does not depend on how busy this machine is.
export async function touch(page: Page, type: "touchStart" | "touchMove" | "touchEnd", points: Touch[],
  atSeconds: number): Promise<void> {
  const cdp = await cdpOf(page);
  await cdp.send("Input.dispatchTouchEvent", {
    type,
    touchPoints: points.map((p, id) => ({ x: p.x, y: p.y, id })),
    timestamp: atSeconds,
  });
}

// A one-finger stroke across the middle of an element, in steps of stepMs: slow enough
// (under 0.25 px/ms) that the touchpad moves the pointer by the travel times the sensitivity,
// with no boost for speed.
export async function stroke(page: Page, selector: string, dx: number, dy: number, steps = 8,
  stepMs = 100): Promise<void> {
  const box = await boxOf(page, selector);
  const x0 = box.x + box.width / 2 - dx / 2;
  const y0 = box.y + box.height / 2 - dy / 2;
  const t0 = Date.now() / 1000;
  await touch(page, "touchStart", [{ x: x0, y: y0 }], t0);
  for (let i = 1; i <= steps; i++)
    await touch(page, "touchMove", [{ x: x0 + (dx * i) / steps, y: y0 + (dy * i) / steps }], t0 + (i * stepMs) / 1000);
  await touch(page, "touchEnd", [], t0 + ((steps + 1) * stepMs) / 1000);
}

// Two fingers side by side moved together: a scroll of the wheel.
export async function twoFingerStroke(page: Page, selector: string, dx: number, dy: number, steps = 8,
  stepMs = 40): Promise<void> {
  const box = await boxOf(page, selector);
  const cx = box.x + box.width / 2 - dx / 2;
  const cy = box.y + box.height / 2 - dy / 2;
  const at = (i: number) => [{ x: cx - 30 + (dx * i) / steps, y: cy + (dy * i) / steps },
    { x: cx + 30 + (dx * i) / steps, y: cy + (dy * i) / steps }];
  const t0 = Date.now() / 1000;
  await touch(page, "touchStart", at(0), t0);
  for (let i = 1; i <= steps; i++) await touch(page, "touchMove", at(i), t0 + (i * stepMs) / 1000);
  await touch(page, "touchEnd", [], t0 + ((steps + 1) * stepMs) / 1000);
}
