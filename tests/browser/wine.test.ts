// The phone page against the Windows exe under Wine, in an X display: what the page does
// arrives as a person's input would. The touchpad moves the X pointer, and taps, two-finger
// taps, scrolls and typed text (composition and autocorrect included) reach a real edit
// control in another Windows program.
//   SOLVARAY_WINE_EXE=build/windows/solvaray-host.exe node --test wine.test.mjs   (in X)
import assert from "node:assert/strict";
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import type { Browser, Page } from "puppeteer-core";
import {
  type Phone, boxOf, cdpOf, launchChromium, newPhone, openTab, ownLocalName, pair, setSensitivity, stroke, tapOn, touch, twoFingerStroke,
} from "../../page/tools/drive";
import { type Host, eventually, root, startWineHost, winePrefix } from "./hosts";

const exe = process.env.SOLVARAY_WINE_EXE || join(root, "build/windows/solvaray-host.exe");
const NAME = ownLocalName();
// Where the edit control sits on the X screen (1280 x 800), and a place inside it.
const TARGET = { x: 100, y: 100, w: 800, h: 500 };
const INSIDE = { x: 400, y: 300 };
// Where a stroke starts: over no Wine window. Over another Wine program's window, the motion
// each placement makes reaches that program late and can be handed back to Windows as a
// newer place of the pointer, which would take part of the stroke away.
const START = { x: 1200, y: 760 };

let prefix = "";
let host: Host;
let browser: Browser;
let phone: Phone;
let page: Page;
let target: ChildProcess | undefined;
let stateFile = "";

interface TargetState {
  left: number;
  right: number;
  wheel: number;
  hwheel: number;
  focus: boolean;
  pointer: { x: number; y: number }; // where Windows has it
  text: string;
}

function targetState(): TargetState | undefined {
  if (!existsSync(stateFile)) return undefined;
  const raw = readFileSync(stateFile, "utf8");
  const at = raw.indexOf("text\n");
  if (at < 0) return undefined;
  const n = (k: string) => Number(raw.match(new RegExp(`^${k} (-?\\d+)$`, "m"))?.[1] ?? NaN);
  const pointer = raw.match(/^pointer (-?\d+) (-?\d+)$/m);
  return { left: n("left"), right: n("right"), wheel: n("wheel"), hwheel: n("hwheel"), focus: n("focus") === 1,
    pointer: { x: Number(pointer?.[1]), y: Number(pointer?.[2]) }, text: raw.slice(at + 5) };
}

const untilTarget = (what: string, ok: (s: TargetState) => boolean, timeoutMs = 10000) =>
  eventually(what, () => {
    const s = targetState();
    return s && ok(s) ? s : undefined;
  }, timeoutMs).catch((e) => {
    throw new Error(`${e.message}; the edit control has ${JSON.stringify(targetState())}`);
  });

function xPointer(): { x: number; y: number } {
  const out = execFileSync("xdotool", ["getmouselocation", "--shell"], { encoding: "utf8" });
  return { x: Number(out.match(/^X=(\d+)/m)?.[1]), y: Number(out.match(/^Y=(\d+)/m)?.[1]) };
}

before(async () => {
  assert.ok(process.env.DISPLAY, "these tests need an X display (scripts/test-browser.sh gives one)");
  prefix = winePrefix();
  host = await startWineHost(exe, prefix);
  browser = await launchChromium([NAME]);
  phone = await newPhone(browser);
  page = phone.page;
});

after(async () => {
  target?.kill();
  await browser?.close();
  await host?.stop();
  if (prefix && !process.env.SOLVARAY_WINEPREFIX) execFileSync("wineserver", ["-k"], { env: { ...process.env, WINEPREFIX: prefix } });
});

describe("the phone page on the Windows exe under Wine", () => {
  it("pairs with the code the exe shows", async () => {
    await pair(page, `http://${NAME}:${host.port}/`, host.codeFile, 30000);
    await host.waitLog(/SV1: session open with Android phone/);
    // The exe adds the platform: the page's name does not say it again.
    assert.match(host.log(), /SV1: paired with Android phone \(browser\)\r?$/m);
    // The edit control comes up after the pairing, over the pairing window, and keeps the focus.
    await host.waitLog(/pairing code retired/);
    stateFile = join(host.dir, "target.txt");
    const built = join(host.dir, "input_target.exe");
    execFileSync("x86_64-w64-mingw32-gcc", ["-municode", "-mwindows", "-O1", "-o", built,
      join(root, "tests/browser/input_target.c"), "-lshell32"]);
    target = spawn(join(root, "scripts/wine-run.sh"), [built, "Z:" + stateFile.replace(/\//g, "\\"),
      String(TARGET.x), String(TARGET.y), String(TARGET.w), String(TARGET.h)],
    { env: { ...process.env, SOLVARAY_WINEPREFIX: prefix }, stdio: "ignore" });
    await untilTarget("the edit control to have the focus", (s) => s.focus, 30000);
  });

  it("touchpad: a slow stroke moves the X pointer by the finger's travel times the sensitivity", async () => {
    execFileSync("xdotool", ["mousemove", String(START.x), String(START.y)]);
    await eventually("the X pointer at the start", () => {
      const p = xPointer();
      return p.x === START.x && p.y === START.y;
    });
    const gain = 1.5;
    await setSensitivity(page, gain);
    await stroke(page, "#touchpad", -80, -48);
    const want = { x: START.x - Math.round(80 * gain), y: START.y - Math.round(48 * gain) };
    await eventually(`the X pointer at ${want.x},${want.y}`, () => {
      const p = xPointer();
      return Math.abs(p.x - want.x) <= 1 && Math.abs(p.y - want.y) <= 1;
    }).catch((e) => {
      throw new Error(`${e.message}; it is at ${JSON.stringify(xPointer())}`);
    });
  });

  it("touchpad: a tap clicks left, a two-finger tap clicks right, two fingers scroll", async () => {
    execFileSync("xdotool", ["mousemove", String(INSIDE.x), String(INSIDE.y)]);
    const was = await untilTarget("Windows to have the pointer over the edit control",
      (s) => s.pointer.x === INSIDE.x && s.pointer.y === INSIDE.y);
    const pad = await boxOf(page, "#touchpad");
    const mid = { x: pad.x + pad.width / 2, y: pad.y + pad.height / 2 };
    await page.touchscreen.tap(mid.x, mid.y);
    await untilTarget("a left click", (s) => s.left === was.left + 1);
    const t0 = Date.now() / 1000;
    await touch(page, "touchStart", [{ x: mid.x - 30, y: mid.y }, { x: mid.x + 30, y: mid.y }], t0);
    await touch(page, "touchEnd", [], t0 + 0.1);
    await untilTarget("a right click", (s) => s.right === was.right + 1);
    // Natural scrolling (the page's default): fingers going down bring what is above into
    // view, as the wheel turned away from the user does; 96 px of travel is four notches.
    await twoFingerStroke(page, "#touchpad", 0, 96);
    await untilTarget("the wheel turned four notches away from the user", (s) => s.wheel === was.wheel + 4 * 120);
    await twoFingerStroke(page, "#touchpad", 96, 0);
    await untilTarget("the wheel tilted four notches left", (s) => s.hwheel === was.hwheel - 4 * 120);
  });

  it("keyboard: typed text, Backspace and Enter arrive in the edit control", async () => {
    await openTab(page, "keyboard");
    await page.focus("#kb-input");
    await page.keyboard.type("Hello Wine");
    await tapOn(page, "#key-backspace");
    await tapOn(page, "#key-enter");
    // A tapped key takes the focus from the typing field, as it does on a phone.
    await page.focus("#kb-input");
    await page.keyboard.type("ok");
    await untilTarget("the typed text", (s) => s.text === "Hello Win\r\nok");
  });

  it("keyboard: a composed word and an autocorrected one end as committed", async () => {
    const cdp = await cdpOf(page);
    const was = await untilTarget("the edit control", () => true);
    await page.keyboard.press("Enter");
    // An input method composing, as phone keyboards do, then committing something else.
    await cdp.send("Input.imeSetComposition", { text: "ni", selectionStart: 2, selectionEnd: 2 });
    await cdp.send("Input.imeSetComposition", { text: "nih", selectionStart: 3, selectionEnd: 3 });
    await cdp.send("Input.insertText", { text: "你好" });
    await page.keyboard.type(" teh");
    // The keyboard's suggestion replaces the word just typed.
    await page.$eval("#kb-input", (e) => {
      const t = e as HTMLTextAreaElement;
      t.setSelectionRange(t.value.length - 3, t.value.length);
    });
    await cdp.send("Input.insertText", { text: "the" });
    await untilTarget("the committed words", (s) => s.text === was.text + "\r\n你好 the");
    assert.deepEqual(phone.problems, []);
  });
});
