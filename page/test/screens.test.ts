import "./setup";
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { MEDIA_BUTTONS, mediaMessage } from "../src/media";
import { CLIP_MAX_BYTES, tvFollow, tvMon, tvSub, tvUnsub, vitalsSub, vitalsUnsub } from "../src/messages";
import { CastModel, ClipboardModel, readVitals } from "../src/models";
import { COLOURS, PresenterTools, TalkTimer, formatTimer, nextSlide, previousSlide } from "../src/presenter";
import {
  LensState, MonitorChoice, fitRect, frameSize, pointInFrame, pointMessage, readMonitors, zoomFor, zoomMessage,
} from "../src/screenview";
import type { Msg } from "../src/wire";

describe("media and system screen", () => {
  it("each button sends its key", () => {
    const want: Record<string, Msg> = {
      prev: { t: "cc", u: "prev" }, playpause: { t: "cc", u: "playpause" }, next: { t: "cc", u: "next" },
      voldown: { t: "cc", u: "voldown" }, mute: { t: "cc", u: "mute" }, volup: { t: "cc", u: "volup" },
      brightdown: { t: "cc", u: "brightdown" }, brightup: { t: "cc", u: "brightup" },
    };
    assert.deepEqual(Object.fromEntries(MEDIA_BUTTONS.map((b) => [b.id, mediaMessage(b)])), want);
  });

  it("vitals: subscribed while shown, read with an unknown volume as -1", () => {
    assert.deepEqual([vitalsSub(), vitalsUnsub()], [{ t: "vitals.sub" }, { t: "vitals.unsub" }]);
    assert.deepEqual(readVitals({ t: "vitals", cpu: 12, ram: 55, vol: -1 }), { cpu: 12, ram: 55, vol: -1 });
    assert.deepEqual(readVitals({ t: "vitals", cpu: 3, ram: 4 }), { cpu: 3, ram: 4, vol: -1 });
    assert.equal(readVitals({ t: "clip" }), null);
  });
});

describe("presenter screen", () => {
  it("slides and tools", () => {
    const p = new PresenterTools();
    const blue = COLOURS[0].hex;
    const table: [string, () => Msg[], Msg[]][] = [
      ["next slide", () => [nextSlide()], [{ t: "key", k: "right" }]],
      ["previous slide", () => [previousSlide()], [{ t: "key", k: "left" }]],
      ["nothing on the pad while off", () => p.padDown(0.5, 0.5), []],
      ["laser", () => p.select("pointer"), [{ t: "ovl.mode", m: "pointer", rf: 0.12, dim: 0, col: blue }]],
      ["the laser follows the finger", () => [...p.padDown(0.25, 0.5), ...p.padMove(1.2, -0.1), ...p.padUp(1, 0)],
        [{ t: "ovl.move", x: 0.25, y: 0.5 }, { t: "ovl.move", x: 1, y: 0 }]],
      ["spotlight dims the rest", () => p.select("spotlight"), [{ t: "ovl.mode", m: "spotlight", rf: 0.12, dim: 70, col: blue }]],
      ["a bigger spot", () => p.setSize(0.3), [{ t: "ovl.mode", m: "spotlight", rf: 0.3, dim: 70, col: blue }]],
      ["square", () => p.select("square"), [{ t: "ovl.mode", m: "square", rf: 0.3, dim: 70, col: blue }]],
      ["ink in red", () => [...p.select("ink"), ...p.setColour("FF3B30")],
        [{ t: "ovl.mode", m: "annotate", rf: 0.3, dim: 0, col: blue }, { t: "ovl.mode", m: "annotate", rf: 0.3, dim: 0, col: "FF3B30" }]],
      ["a stroke", () => [...p.padDown(0.1, 0.1), ...p.padMove(0.123456, 0.2), ...p.padUp(0.2, 0.3)],
        [{ t: "ovl.ink", x: 0.1, y: 0.1, p: "down" }, { t: "ovl.ink", x: 0.1235, y: 0.2, p: "move" }, { t: "ovl.ink", x: 0.2, y: 0.3, p: "up" }]],
      ["no stroke without a finger down", () => p.padMove(0.5, 0.5), []],
      ["clear ink", () => p.clearInk(), [{ t: "ovl.clear" }]],
      ["black screen", () => p.select("black"), [{ t: "ovl.mode", m: "black", rf: 0.3, dim: 0, col: "FF3B30" }]],
      ["white screen", () => p.select("white"), [{ t: "ovl.mode", m: "white", rf: 0.3, dim: 0, col: "FF3B30" }]],
      ["off", () => p.select("off"), [{ t: "ovl.mode", m: "off" }]],
      ["colour changes while off send nothing", () => p.setColour(blue), []],
    ];
    for (const [name, act, want] of table) assert.deepEqual(act(), want, name);
  });

  it("the talk timer counts down into overtime and warns in the last minute", () => {
    const t = new TalkTimer(2);
    const steps: [string, () => void, number, Msg][] = [
      ["set, not started", () => {}, 0, { t: "ovl.timer", on: true, secs: 120, warn: false }],
      ["running", () => t.start(0), 59_999, { t: "ovl.timer", on: true, secs: 61, warn: false }],
      ["last minute", () => {}, 60_000, { t: "ovl.timer", on: true, secs: 60, warn: true }],
      ["paused", () => t.pause(61_000), 90_000, { t: "ovl.timer", on: true, secs: 59, warn: true }],
      ["resumed, at zero", () => t.start(90_000), 149_500, { t: "ovl.timer", on: true, secs: 0, warn: true }],
      ["overtime", () => {}, 155_000, { t: "ovl.timer", on: true, secs: -6, warn: true }],
      ["hidden from the PC", () => (t.shown = false), 155_000, { t: "ovl.timer", on: false, secs: 0, warn: false }],
      ["reset", () => { t.reset(); t.shown = true; }, 200_000, { t: "ovl.timer", on: true, secs: 120, warn: false }],
    ];
    for (const [name, act, now, want] of steps) {
      act();
      assert.deepEqual(t.message(now), want, name);
    }
    const fmt: [number, string][] = [[600, "10:00"], [65, "1:05"], [0, "0:00"], [-65, "-1:05"], [3725, "62:05"]];
    for (const [s, text] of fmt) assert.equal(formatTimer(s), text);
  });
});

describe("screen view", () => {
  it("asks for a frame the box's size, sharp on dense screens, within the host's limits", () => {
    const table: [number, number, number, string, { w: number; h: number }][] = [
      [390, 300, 1, "auto", { w: 390, h: 300 }],
      [390, 300, 3, "auto", { w: 780, h: 600 }],
      [1000, 700, 2, "auto", { w: 1280, h: 896 }],
      [20, 900, 1, "auto", { w: 64, h: 900 }],
      [390, 600, 2, "full", { w: 780, h: 439 }],
    ];
    for (const [w, h, dpr, f, want] of table) assert.deepEqual(frameSize(w, h, dpr, f as "auto"), want, `${w}x${h}@${dpr} ${f}`);
    // The whole-screen view of a monitor whose shape the PC told.
    assert.deepEqual(frameSize(390, 600, 2, "full", 1024 / 1280), { w: 780, h: 624 });
    assert.deepEqual(frameSize(390, 600, 2, "auto", 1024 / 1280), { w: 780, h: 1200 });
    assert.deepEqual(tvSub(780, 600, "auto"), { t: "tv.sub", w: 780, h: 600, f: "auto" });
    assert.deepEqual(tvSub(780, 600, "cursor-any", 0, -1), { t: "tv.sub", w: 780, h: 600, f: "cursor-any", mon: -1 });
    assert.deepEqual(tvSub(780, 600, "full", 0, 0), { t: "tv.sub", w: 780, h: 600, f: "full", mon: 0 });
    assert.deepEqual(tvMon(1), { t: "tv.mon", mon: 1 });
    assert.deepEqual(tvUnsub(), { t: "tv.unsub" });
    assert.deepEqual(tvFollow("full"), { t: "tv.follow", f: "full" });
  });

  it("a tap points at the frame the phone was looking at", () => {
    const r = fitRect(800, 450, 400, 400); // letterboxed: 400 x 225, 87.5 from the top
    assert.deepEqual(r, { x: 0, y: 87.5, w: 400, h: 225 });
    assert.deepEqual(pointInFrame(100, 87.5 + 112.5, r), { x: 0.25, y: 0.5 });
    assert.equal(pointInFrame(100, 40, r), null);
    assert.deepEqual(pointMessage(0.25, 0.5, 7), { t: "tv.point", x: 0.25, y: 0.5, sq: 7 });
  });

  it("a drag moves the picture with the finger; a pinch zooms within the host's range", () => {
    const lens = new LensState();
    assert.equal(lens.panFor(10, 10), null); // no state yet: nothing to scale by
    lens.update({ t: "tv.state", f: "full", fr: "full", z: 0.19, m: 0.5, sq: 1 }, 960);
    assert.deepEqual([lens.screenW, lens.screenH], [1920, 1080]);
    lens.update({ t: "tv.state", f: "auto", fr: "cursor", z: 1, m: 2, sq: 2 }, 960);
    assert.deepEqual(lens.panFor(96, -54), { t: "tv.pan", dx: -0.025, dy: 0.025 });
    assert.equal(zoomFor(1, 100, 200), 2);
    assert.equal(zoomFor(4, 100, 400), 8);
    assert.equal(zoomFor(0.5, 100, 10), 0.2);
    assert.deepEqual(zoomMessage(12), { t: "tv.zoom", z: 8 });
  });

  const TWO = [{ x: 0, y: 0, w: 1920, h: 1080, primary: true }, { x: 1920, y: 0, w: 1280, h: 1024, primary: false }];
  const state = (f: string, extra: Record<string, unknown> = {}) =>
    ({ t: "tv.state", f, fr: "cursor", z: 1, m: 1, sq: 1, ...extra });

  it("reads the PC's monitors, and none from a damaged list", () => {
    const table: [string, unknown, typeof TWO][] = [
      ["two", TWO, TWO],
      ["absent", undefined, []],
      ["not a list", { x: 0 }, []],
      ["a side of zero", [TWO[0], { ...TWO[1], w: 0 }], []],
      ["a fractional place", [{ ...TWO[0], x: 0.5 }], []],
      ["a place as text", [{ ...TWO[0], y: "0" }], []],
      ["an entry that is no object", [TWO[0], 7], []],
      ["primary only when true", [{ ...TWO[0], primary: 1 }], [{ ...TWO[0], primary: false }]],
      ["too many to be real", Array(17).fill(TWO[0]), []],
    ];
    for (const [name, mons, want] of table) assert.deepEqual(readMonitors(state("auto", { mons })), want, name);
  });

  it("the monitor picker: shown with several monitors, picks with tv.mon, roams with cursor-any", () => {
    const c = new MonitorChoice();
    const one = state("auto", { mons: [TWO[0]], mon: 0 });
    assert.equal(c.update(one), true, "the first list");
    assert.equal(c.several, false, "one monitor: nothing to pick");
    assert.deepEqual(c.buttons().map((b) => b.checked), [true]);

    assert.equal(c.update(state("auto", { mons: TWO, mon: 0 })), true);
    assert.equal(c.several, true);
    assert.deepEqual(c.buttons(), [
      { index: 0, label: "1", primary: true, checked: true, shown: true },
      { index: 1, label: "2", primary: false, checked: false, shown: false },
    ]);
    assert.equal(c.update(state("auto", { mons: TWO, mon: 0, sq: 2 })), false, "a new lens alone changes nothing");
    assert.deepEqual(c.shownMonitor(), TWO[0]);

    const steps: [string, () => unknown, unknown, { wanted: number; across: boolean; follow: string }][] = [
      ["pick the second", () => c.pick(1), { t: "tv.mon", mon: 1 }, { wanted: 1, across: false, follow: "auto" }],
      ["an index the PC lacks", () => c.pick(2), null, { wanted: 1, across: false, follow: "auto" }],
      ["roam", () => c.roam(), { t: "tv.follow", f: "cursor-any" }, { wanted: 1, across: true, follow: "cursor-any" }],
      ["a pinned view keeps roaming for later", () => c.update(state("manual", { mons: TWO, mon: 1 })), true,
        { wanted: 1, across: true, follow: "cursor-any" }],
      ["the PC says it stopped", () => c.update(state("auto", { mons: TWO, mon: 0 })), true,
        { wanted: 1, across: false, follow: "auto" }],
      ["the PC says it roams", () => c.update(state("cursor-any", { mons: TWO, mon: 1 })), true,
        { wanted: 1, across: true, follow: "cursor-any" }],
      ["a follow mode chosen on the page", () => c.followChosen(), undefined, { wanted: 1, across: false, follow: "auto" }],
    ];
    for (const [name, act, want, after] of steps) {
      assert.deepEqual(act(), want, name);
      assert.deepEqual({ wanted: c.wanted, across: c.across, follow: c.follow("auto") }, after, name);
    }
    // Roaming is a way of following the pointer: the other modes stay what they are.
    c.roam();
    assert.deepEqual([c.follow("full"), c.follow("off")], ["full", "off"]);
    // While roaming, the monitor on screen is marked, none is checked.
    c.update(state("cursor-any", { mons: TWO, mon: 1 }));
    assert.deepEqual(c.buttons().map((b) => [b.checked, b.shown]), [[false, false], [false, true]]);
  });

  it("the pick outlives a reconnect; a PC that lost the monitor shows its primary", () => {
    const c = new MonitorChoice();
    assert.equal(c.wanted, -1, "before any pick the PC's primary is asked for");
    c.update(state("auto", { mons: TWO, mon: 0 }));
    c.pick(1);
    // The page subscribes again with what was picked; the PC answers with its list as it is now.
    assert.deepEqual(tvSub(780, 600, c.follow("auto"), 0, c.wanted), { t: "tv.sub", w: 780, h: 600, f: "auto", mon: 1 });
    assert.equal(c.update(state("auto", { mons: [TWO[0]], mon: 0 })), true);
    assert.equal(c.several, false);
    assert.equal(c.update(state("auto", { mons: TWO, mon: 7 })), true);
    assert.equal(c.shownMonitor(), undefined, "an index outside the list shows none");
  });

  it("pans in the shown monitor's pixels when the PC lists them", () => {
    const lens = new LensState();
    lens.update(state("auto", { m: 2 }), 960, TWO[1]);
    assert.deepEqual([lens.screenW, lens.screenH], [1280, 1024]);
    assert.deepEqual(lens.panFor(128, -64), { t: "tv.pan", dx: -0.05, dy: 0.03125 });
  });
});

describe("clipboard screen", () => {
  it("sends text within the host's limit and matches replies to the last request", () => {
    const c = new ClipboardModel();
    assert.deepEqual(c.send("hi"), { msg: { t: "clip.set", s: "hi" } });
    assert.deepEqual(c.send("é".repeat(CLIP_MAX_BYTES / 2)), { msg: { t: "clip.set", s: "é".repeat(CLIP_MAX_BYTES / 2) } });
    assert.deepEqual(c.send("é".repeat(CLIP_MAX_BYTES / 2) + "x"), { error: "toolarge" });
    assert.deepEqual(c.fetch(), { t: "clip.get", id: 1 });
    assert.deepEqual(c.fetch(), { t: "clip.get", id: 2 });
    assert.equal(c.reply({ t: "clip", id: 1, s: "old" }), null);
    assert.deepEqual(c.reply({ t: "clip", id: 2, s: "" }), { text: "" });
    c.fetch();
    assert.deepEqual(c.reply({ t: "clip", id: 3, err: "toolarge" }), { error: "toolarge" });
    c.fetch();
    assert.deepEqual(c.reply({ t: "clip", id: 4, err: "empty" }), { error: "empty" });
  });
});

describe("cast screen", () => {
  it("lists targets, starts and stops a cast, and follows its state", () => {
    const c = new CastModel();
    assert.deepEqual(c.subscribe(), { t: "cast.scan.sub" });
    c.apply({ t: "cast.targets", items: [
      { id: "cast:tv1", name: "Living room", type: "cast", addr: "10.0.0.5", port: 8009, seenBy: "host" },
      { id: "miracast:wink", name: "Wireless display (Win+K)", type: "miracast", seenBy: "host" },
      { name: "no id" },
    ] });
    assert.deepEqual(c.targets.map((t) => t.id), ["cast:tv1", "miracast:wink"]);
    assert.deepEqual(c.start(c.targets[0]), { t: "cast.start", target: { id: "cast:tv1", type: "cast", addr: "10.0.0.5", port: 8009 },
      rid: "r1", quality: "auto" });
    c.apply({ t: "cast.err", rid: "r1", code: "unsupported", relaunch: false, msg: "Chromecast casting arrives later." });
    assert.equal(c.notice, "Chromecast casting arrives later.");
    assert.deepEqual(c.start(c.targets[1]), { t: "cast.start", target: { id: "miracast:wink", type: "miracast" }, rid: "r2", quality: "auto" });
    assert.equal(c.notice, "");
    const states: [Msg, string][] = [
      [{ t: "cast.status", sid: "s1", rid: "r2", state: "starting", stage: "launching" }, "Starting the cast…"],
      [{ t: "cast.status", sid: "s1", state: "starting", stage: "guided", target: "Wireless display (Win+K)" },
        "Pick your TV in the Connect panel on the PC."],
      [{ t: "cast.status", sid: "s1", state: "casting", target: "Wireless display (Win+K)" }, "Casting to Wireless display (Win+K)."],
    ];
    for (const [m, text] of states) {
      assert.equal(c.apply(m), true);
      assert.equal(c.describe(), text);
    }
    assert.deepEqual(c.stop(), { t: "cast.stop", sid: "s1" });
    c.apply({ t: "cast.status", sid: "s1", state: "stopped", reason: "user" });
    assert.equal(c.stop(), null);
    c.apply({ t: "cast.state", sid: "s2", state: "casting", path: "native", target: { id: "x", name: "Bedroom", type: "miracast" } });
    assert.equal(c.describe(), "Casting to Bedroom.");
    assert.equal(c.apply({ t: "vitals" }), false);
  });
});