import "./setup";
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { HOLD_MS, ScrollStrip, SCROLL_STEP_PX, TouchpadGestures, pointerGain, type PadSettings } from "../src/gestures";
import type { Msg } from "../src/wire";

// A touch script: [finger, what, x, y, ms]. Moves are slow (pointer gain = sensitivity) unless
// a test says otherwise.
type Step = [number, "down" | "move" | "up" | "hold" | "cancel", number, number, number];

function play(steps: Step[], settings: PadSettings = { sensitivity: 1, natural: true }): Msg[] {
  const out: Msg[] = [];
  const g = new TouchpadGestures(() => settings, { send: (m) => out.push(m) });
  for (const [id, what, x, y, t] of steps) {
    if (what === "down") g.down(id, x, y, t);
    else if (what === "move") g.move(id, x, y, t);
    else if (what === "up") g.up(id, t);
    else if (what === "hold") g.holdDue(t);
    else g.cancel();
  }
  return out;
}

describe("touchpad gestures", () => {
  const table: [string, Step[], Msg[], PadSettings?][] = [
    ["a tap clicks left", [[1, "down", 100, 100, 0], [1, "up", 0, 0, 120]], [{ t: "mc", b: 0 }]],
    ["a tap that wobbles within the slop still clicks",
      [[1, "down", 100, 100, 0], [1, "move", 105, 104, 60], [1, "up", 0, 0, 150]], [{ t: "mc", b: 0 }]],
    ["a long touch that stays put and is not held does nothing",
      [[1, "down", 100, 100, 0], [1, "up", 0, 0, 400]], []],
    ["one finger moves the pointer by whole pixels, keeping the fractions",
      [[1, "down", 100, 100, 0], [1, "move", 120, 100, 200], [1, "move", 120.5, 99.5, 400], [1, "move", 121, 99, 600], [1, "up", 0, 0, 700]],
      [{ t: "mm", dx: 20, dy: 0 }, { t: "mm", dx: 1, dy: -1 }]],
    ["sensitivity scales the movement",
      [[1, "down", 0, 0, 0], [1, "move", 0, 40, 400], [1, "up", 0, 0, 500]], [{ t: "mm", dx: 0, dy: 80 }],
      { sensitivity: 2, natural: true }],
    ["a held finger drags until it lifts",
      [[1, "down", 50, 50, 0], [1, "hold", 0, 0, HOLD_MS], [1, "move", 70, 50, HOLD_MS + 200], [1, "up", 0, 0, HOLD_MS + 300]],
      [{ t: "mb", b: 0, down: true }, { t: "mm", dx: 20, dy: 0 }, { t: "mb", b: 0, down: false }]],
    ["a hold that comes too early does nothing",
      [[1, "down", 50, 50, 0], [1, "hold", 0, 0, HOLD_MS - 1], [1, "up", 0, 0, HOLD_MS]], []],
    ["a drag taken away by the browser still lets the button go",
      [[1, "down", 50, 50, 0], [1, "hold", 0, 0, HOLD_MS], [0, "cancel", 0, 0, 600]],
      [{ t: "mb", b: 0, down: true }, { t: "mb", b: 0, down: false }]],
    ["two fingers tapped together click right",
      [[1, "down", 100, 100, 0], [2, "down", 160, 100, 40], [1, "up", 0, 0, 150], [2, "up", 0, 0, 160]],
      [{ t: "mc", b: 1 }]],
    ["two fingers moved down scroll up the page (natural)",
      [[1, "down", 100, 100, 0], [2, "down", 160, 100, 10], [1, "move", 100, 150, 100], [2, "move", 160, 150, 110],
        [1, "up", 0, 0, 300], [2, "up", 0, 0, 310]],
      [{ t: "sc", dx: 0, dy: 1 }, { t: "sc", dx: 0, dy: 1 }]],
    ["the same without natural scrolling turns the wheel the other way",
      [[1, "down", 100, 100, 0], [2, "down", 160, 100, 10], [1, "move", 100, 150, 100], [2, "move", 160, 150, 110],
        [1, "up", 0, 0, 300], [2, "up", 0, 0, 310]],
      [{ t: "sc", dx: 0, dy: -1 }, { t: "sc", dx: 0, dy: -1 }], { sensitivity: 1, natural: false }],
    ["two fingers moved left scroll right",
      [[1, "down", 100, 100, 0], [2, "down", 100, 160, 10], [1, "move", 50, 100, 100], [2, "move", 50, 160, 110],
        [1, "up", 0, 0, 300], [2, "up", 0, 0, 310]],
      [{ t: "sc", dx: 1, dy: 0 }, { t: "sc", dx: 1, dy: 0 }]],
    ["after a scroll the last finger left does not move the pointer",
      [[1, "down", 100, 100, 0], [2, "down", 160, 100, 10], [1, "move", 100, 150, 100], [2, "move", 160, 150, 110],
        [2, "up", 0, 0, 300], [1, "move", 200, 300, 500], [1, "up", 0, 0, 600]],
      [{ t: "sc", dx: 0, dy: 1 }, { t: "sc", dx: 0, dy: 1 }]],
    ["a second finger while moving turns the stroke into a scroll",
      [[1, "down", 0, 0, 0], [1, "move", 30, 0, 300], [2, "down", 60, 0, 400], [1, "move", 30, 48, 500], [2, "move", 60, 48, 510],
        [1, "up", 0, 0, 600], [2, "up", 0, 0, 610]],
      [{ t: "mm", dx: 30, dy: 0 }, { t: "sc", dx: 0, dy: 1 }, { t: "sc", dx: 0, dy: 1 }]],
    ["three fingers do nothing",
      [[1, "down", 0, 0, 0], [2, "down", 10, 0, 5], [3, "down", 20, 0, 10], [1, "up", 0, 0, 50], [2, "up", 0, 0, 55], [3, "up", 0, 0, 60]],
      []],
  ];
  for (const [name, steps, want, settings] of table) {
    it(name, () => assert.deepEqual(play(steps, settings), want));
  }

  it("quick strokes go further than slow ones, up to two and a half times", () => {
    assert.equal(pointerGain(1, 0.1), 1);
    assert.equal(pointerGain(1, 0.75), 1.75);
    assert.equal(pointerGain(2, 5), 5);
    const fast = play([[1, "down", 0, 0, 0], [1, "move", 40, 0, 20], [1, "up", 0, 0, 30]]);
    assert.deepEqual(fast, [{ t: "mm", dx: 100, dy: 0 }]);
  });

  it("the scroll strip turns one notch per step of finger travel", () => {
    const out: Msg[] = [];
    const s = new ScrollStrip(() => ({ sensitivity: 1, natural: true }), { send: (m) => out.push(m) });
    s.down(100);
    s.move(100 + SCROLL_STEP_PX / 2);
    s.move(100 + SCROLL_STEP_PX * 2.5);
    s.move(100); // back past the start: the half step left over counts

    s.up();
    s.move(0);
    assert.deepEqual(out, [{ t: "sc", dx: 0, dy: 2 }, { t: "sc", dx: 0, dy: -2 }]);
  });
});
