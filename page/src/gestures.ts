// The touchpad's gestures, free of the DOM so tables of touches can check them:
//   one finger moves the pointer (faster strokes go further), a tap clicks left,
//   a finger held still starts a left-button drag that ends when it lifts,
//   two fingers tapped together click right, two fingers moved together scroll.
import { BUTTON_LEFT, BUTTON_RIGHT, button, click, move, scroll } from "./messages";
import type { Msg } from "./wire";

export const TAP_MS = 250;        // a touch shorter than this that stayed put is a tap
export const TWO_TAP_MS = 300;    // the same for two fingers
export const HOLD_MS = 450;       // a finger still for this long starts a drag
export const SLOP_PX = 10;        // movement below this is still a tap or a hold
export const SCROLL_STEP_PX = 24; // finger travel per wheel notch

export interface PadSettings {
  sensitivity: number; // 0.25 .. 3
  natural: boolean;    // content follows the fingers
}

export interface PadOutput {
  send(m: Msg): void;
  feedback?(what: "drag" | "click"): void;
}

// Pointer gain: the sensitivity, raised up to 2.5 times for quick strokes.
export function pointerGain(sensitivity: number, pxPerMs: number): number {
  const boost = Math.min(Math.max((pxPerMs - 0.25) / 1.0, 0), 1);
  return sensitivity * (1 + 1.5 * boost);
}

// Whole wheel notches from finger travel, natural or not. Windows' wheel turns "away from
// the user" for a positive vertical amount and tilts right for a positive horizontal one.
export function wheelFromFingers(dxNotches: number, dyNotches: number, natural: boolean): [number, number] {
  const flip = (v: number) => (v ? -v : 0); // never -0
  return natural ? [flip(dxNotches), dyNotches] : [dxNotches, flip(dyNotches)];
}

type Mode = "none" | "pending" | "moving" | "dragging" | "two" | "scrolling" | "done";

interface Finger {
  x: number;
  y: number;
  t: number;
}

export class Accumulator {
  private rest = 0;
  // The whole part of what has built up; the fraction waits for the next call.
  take(v: number): number {
    this.rest += v;
    const whole = Math.trunc(this.rest);
    this.rest -= whole;
    return whole;
  }
  takeSteps(v: number, step: number): number {
    this.rest += v;
    const n = Math.trunc(this.rest / step);
    this.rest -= n * step;
    return n;
  }
  clear(): void {
    this.rest = 0;
  }
}

export class TouchpadGestures {
  private mode: Mode = "none";
  private fingers = new Map<number, Finger>();
  private startT = 0;
  private startX = 0;
  private startY = 0;
  private centroid0: [number, number] = [0, 0];
  private lastCentroid: [number, number] = [0, 0];
  private readonly ax = new Accumulator();
  private readonly ay = new Accumulator();
  private readonly sx = new Accumulator();
  private readonly sy = new Accumulator();

  constructor(private readonly settings: () => PadSettings, private readonly out: PadOutput) {}

  // When the caller should call holdDue, or null when no hold can start.
  get holdDeadline(): number | null {
    return this.mode === "pending" ? this.startT + HOLD_MS : null;
  }

  get dragging(): boolean {
    return this.mode === "dragging";
  }

  down(id: number, x: number, y: number, t: number): void {
    this.fingers.set(id, { x, y, t });
    const n = this.fingers.size;
    if (n === 1) {
      this.mode = "pending";
      this.startT = t;
      this.startX = x;
      this.startY = y;
      this.ax.clear();
      this.ay.clear();
      return;
    }
    if (n === 2 && (this.mode === "pending" || this.mode === "moving")) {
      this.mode = this.mode === "pending" && t - this.startT < TWO_TAP_MS ? "two" : "scrolling";
      this.startT = t;
      this.centroid0 = this.lastCentroid = this.centroid();
      this.sx.clear();
      this.sy.clear();
      return;
    }
    // A third finger, or a second one during a drag: nothing more happens until all lift.
    if (this.mode !== "dragging") this.mode = "done";
  }

  move(id: number, x: number, y: number, t: number): void {
    const f = this.fingers.get(id);
    if (!f) return;
    const dx = x - f.x;
    const dy = y - f.y;
    const dt = Math.max(t - f.t, 1);
    f.x = x;
    f.y = y;
    f.t = t;
    switch (this.mode) {
      case "pending":
        if (Math.hypot(x - this.startX, y - this.startY) <= SLOP_PX) return;
        this.mode = "moving";
        this.pointer(x - this.startX, y - this.startY, dt);
        return;
      case "moving":
      case "dragging":
        this.pointer(dx, dy, dt);
        return;
      case "two": {
        const c = this.centroid();
        if (Math.hypot(c[0] - this.centroid0[0], c[1] - this.centroid0[1]) <= SLOP_PX) return;
        this.mode = "scrolling";
        this.wheel(c);
        return;
      }
      case "scrolling":
        this.wheel(this.centroid());
        return;
      default:
        return;
    }
  }

  up(id: number, t: number): void {
    if (!this.fingers.delete(id)) return;
    switch (this.mode) {
      case "pending":
        if (t - this.startT <= TAP_MS) {
          this.out.send(click(BUTTON_LEFT));
          this.out.feedback?.("click");
        }
        this.mode = "none";
        break;
      case "dragging":
        this.out.send(button(BUTTON_LEFT, false));
        this.mode = this.fingers.size ? "done" : "none";
        break;
      case "two":
        if (t - this.startT <= TWO_TAP_MS) {
          this.out.send(click(BUTTON_RIGHT));
          this.out.feedback?.("click");
        }
        this.mode = "done";
        break;
      case "scrolling":
        this.mode = "done";
        break;
      default:
        break;
    }
    if (this.fingers.size === 0) this.mode = "none";
  }

  // Touches taken away by the browser (a system gesture, the page hidden).
  cancel(): void {
    if (this.mode === "dragging") this.out.send(button(BUTTON_LEFT, false));
    this.fingers.clear();
    this.mode = "none";
  }

  holdDue(t: number): boolean {
    if (this.mode !== "pending" || t - this.startT < HOLD_MS) return false;
    this.mode = "dragging";
    this.out.send(button(BUTTON_LEFT, true));
    this.out.feedback?.("drag");
    return true;
  }

  private pointer(dx: number, dy: number, dt: number): void {
    const gain = pointerGain(this.settings().sensitivity, Math.hypot(dx, dy) / dt);
    const ix = this.ax.take(dx * gain);
    const iy = this.ay.take(dy * gain);
    if (ix || iy) this.out.send(move(ix, iy));
  }

  private wheel(c: [number, number]): void {
    const nx = this.sx.takeSteps(c[0] - this.lastCentroid[0], SCROLL_STEP_PX);
    const ny = this.sy.takeSteps(c[1] - this.lastCentroid[1], SCROLL_STEP_PX);
    this.lastCentroid = c;
    if (!nx && !ny) return;
    const [wx, wy] = wheelFromFingers(nx, ny, this.settings().natural);
    this.out.send(scroll(wx, wy));
  }

  private centroid(): [number, number] {
    let x = 0;
    let y = 0;
    for (const f of this.fingers.values()) {
      x += f.x;
      y += f.y;
    }
    const n = Math.max(this.fingers.size, 1);
    return [x / n, y / n];
  }
}

// The strip beside the pad: one finger up or down turns the wheel.
export class ScrollStrip {
  private lastY: number | null = null;
  private readonly acc = new Accumulator();

  constructor(private readonly settings: () => PadSettings, private readonly out: PadOutput) {}

  down(y: number): void {
    this.lastY = y;
    this.acc.clear();
  }

  move(y: number): void {
    if (this.lastY === null) return;
    const n = this.acc.takeSteps(y - this.lastY, SCROLL_STEP_PX);
    this.lastY = y;
    if (!n) return;
    const [, wy] = wheelFromFingers(0, n, this.settings().natural);
    this.out.send(scroll(0, wy));
  }

  up(): void {
    this.lastY = null;
  }
}
