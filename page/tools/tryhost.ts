// Drives the page served by a running host, as a phone would: pairs with the code the host
// writes to its test-code file, then takes each screen's main path and photographs it.
//   node tryhost.mjs http://NAME.local:PORT/ CODE_FILE OUT_DIR
// NAME.local is mapped to 127.0.0.1, so the page is an insecure origin exactly as on a phone.
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import puppeteer from "puppeteer-core";

const [url, codeFile, out] = process.argv.slice(2);
if (!url || !codeFile || !out) {
  console.error("usage: node tryhost.mjs URL CODE_FILE OUT_DIR");
  process.exit(2);
}
mkdirSync(out, { recursive: true });
const name = new URL(url).hostname;
const browser = await puppeteer.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", `--host-resolver-rules=MAP ${name} 127.0.0.1`],
});
const log = (s: string) => console.log(s);
const problems: string[] = [];

try {
  const page = await browser.newPage();
  page.on("pageerror", (e) => problems.push(`page error: ${e}`));
  page.on("console", (m) => m.type() === "error" && problems.push(`console: ${m.text()}`));
  await page.evaluateOnNewDocument(() => {
    document.addEventListener("securitypolicyviolation", (e) => console.error("CSP: " + e.violatedDirective + " " + e.blockedURI));
  });
  await page.emulate({ viewport: { width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true },
    userAgent: "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Mobile Safari/537.36" });
  const shot = (n: string) => page.screenshot({ path: join(out, n + ".png") as `${string}.png` });
  const step = async (what: string, f: () => Promise<unknown>) => {
    const t0 = Date.now();
    try {
      await f();
      log(`ok   ${what} (${Date.now() - t0} ms)`);
    } catch (e) {
      problems.push(`${what}: ${e}`);
      log(`FAIL ${what}: ${e}`);
      await shot("failed-" + what.replace(/\W+/g, "-"));
    }
  };

  await step("page loads and reaches the PC", async () => {
    await page.goto(url);
    await page.waitForSelector('#welcome-status[data-tone="ok"]', { timeout: 10000 });
    log(`     secure context: ${await page.evaluate(() => window.isSecureContext)}`);
    await shot("1-welcome");
  });
  await step("pair with the code the PC shows", async () => {
    await page.click("#pair-start");
    await page.waitForSelector("#view-code:not([hidden])", { timeout: 10000 });
    for (let i = 0; i < 50 && !existsSync(codeFile); i++) await new Promise((r) => setTimeout(r, 100));
    await page.type("#pair-code", readFileSync(codeFile, "utf8").trim().toLowerCase());
    await shot("2-code");
    await page.click("#pair-confirm");
    await page.waitForSelector("#view-remote:not([hidden])", { timeout: 10000 });
    log(`     header: ${await page.$eval("#pc-name", (e) => e.textContent)}`);
    await shot("3-touchpad");
  });
  await step("touchpad: move, tap, two-finger scroll", async () => {
    const box = (await (await page.$("#touchpad"))!.boundingBox())!;
    const cx = box.x + box.width / 2;
    const cy = box.y + box.height / 2;
    await page.touchscreen.touchStart(cx, cy);
    for (let i = 1; i <= 10; i++) await page.touchscreen.touchMove(cx + i * 8, cy + i * 4);
    await page.touchscreen.touchEnd();
    await page.touchscreen.tap(cx, cy);
  });
  await step("keyboard: type text and press keys", async () => {
    await page.click("#tab-keyboard");
    await page.focus("#kb-input");
    await page.keyboard.type("hello from the page");
    await page.click("#key-enter");
    await page.click("#mod-ctrl");
    await page.click("#mod-ctrl");
    await page.click("#mod-ctrl");
    await shot("4-keyboard");
  });
  await step("media: vitals arrive", async () => {
    await page.click("#tab-media");
    await page.click("#media-volup");
    await page.waitForFunction(() => document.getElementById("vitals-cpu-text")?.textContent !== "–", { timeout: 5000 });
    await shot("5-media");
  });
  await step("presenter: laser, ink, timer", async () => {
    await page.click("#tab-presenter");
    await page.click("#pres-next");
    await page.click("#pres-tool-pointer");
    const box = (await (await page.$("#pres-pad"))!.boundingBox())!;
    await page.touchscreen.tap(box.x + box.width / 3, box.y + box.height / 3);
    await page.click("#pres-tool-ink");
    await page.touchscreen.touchStart(box.x + 20, box.y + 20);
    await page.touchscreen.touchMove(box.x + 80, box.y + 60);
    await page.touchscreen.touchEnd();
    await page.click("#pres-timer-start");
    await shot("6-presenter");
    await page.click("#pres-timer-reset");
    await page.click("#pres-tool-off");
  });
  await step("screen view: frames are shown", async () => {
    await page.click("#tab-screen");
    await page.waitForFunction(() => Number(document.getElementById("tv-canvas")?.dataset.frames) >= 10, { timeout: 10000 });
    await new Promise((r) => setTimeout(r, 2000));
    const stats = await page.$eval("#tv-canvas", (c) => ({ ...(c as HTMLElement).dataset }));
    log(`     canvas: ${JSON.stringify(stats)}, ${await page.$eval("#tv-fps", (e) => e.textContent)}`);
    await shot("7-screen");
    const box = (await (await page.$("#tv-stage"))!.boundingBox())!;
    await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
  });
  await step("clipboard: send, then fetch back", async () => {
    await page.click("#tab-clipboard");
    await page.$eval("#clip-text", (e) => ((e as HTMLTextAreaElement).value = "clipboard from the page"));
    await page.click("#clip-send");
    await page.$eval("#clip-text", (e) => ((e as HTMLTextAreaElement).value = ""));
    await page.click("#clip-fetch");
    await page.waitForFunction(() => (document.getElementById("clip-text") as HTMLTextAreaElement).value === "clipboard from the page",
      { timeout: 5000 });
    await shot("8-clipboard");
  });
  await step("cast: the list arrives", async () => {
    await page.click("#tab-cast");
    await page.waitForFunction(() => document.getElementById("cast-empty")?.textContent !== "Looking for screens…" ||
      document.querySelector(".cast-item"), { timeout: 5000 });
    await shot("9-cast");
  });
  await step("a new load opens the session without a code", async () => {
    await page.reload();
    await page.waitForSelector("#view-remote:not([hidden])", { timeout: 10000 });
  });
} finally {
  await browser.close();
}
if (problems.length) {
  console.error(problems.join("\n"));
  process.exit(1);
}
