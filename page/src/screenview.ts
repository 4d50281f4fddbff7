// The screen view's arithmetic: the frame size to ask for, where the frame sits in its box,
// and what a tap, a drag or a pinch on it means for the PC's lens.
import { tvFollow, tvMon, tvPan, tvPoint, tvZoom, type Follow } from "./messages";
import { num, str, type Msg } from "./wire";

export const FRAME_MIN = 64;
export const FRAME_MAX = 1600;
// Wider frames cost the PC's encoder and the phone's decoder more than they show.
export const FRAME_WIDTH_CAP = 1280;
export const ZOOM_MIN = 0.2;
export const ZOOM_MAX = 8;

const clamp = (v: number, lo: number, hi: number): number => Math.min(Math.max(v, lo), hi);

// The frame for a box of cssW x cssH CSS pixels on a screen of the given pixel ratio. The
// whole-screen view stretches the screen into the frame, so it gets the screen's usual shape.
// shape is the screen's height over its width, when the page knows it.
export function frameSize(cssW: number, cssH: number, dpr: number, follow: Follow = "auto",
  shape = 9 / 16): { w: number; h: number } {
  const scale = Math.min(Math.max(dpr, 1), 2);
  let w = Math.round(cssW * scale);
  let h = follow === "full" ? Math.round(w * shape) : Math.round(cssH * scale);
  if (w > FRAME_WIDTH_CAP) {
    h = Math.round((h * FRAME_WIDTH_CAP) / w);
    w = FRAME_WIDTH_CAP;
  }
  return { w: clamp(w, FRAME_MIN, FRAME_MAX), h: clamp(h, FRAME_MIN, FRAME_MAX) };
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

// The frame scaled to fit the box, centred.
export function fitRect(frameW: number, frameH: number, boxW: number, boxH: number): Rect {
  const s = Math.min(boxW / frameW, boxH / frameH);
  const w = frameW * s;
  const h = frameH * s;
  return { x: (boxW - w) / 2, y: (boxH - h) / 2, w, h };
}

// A point in the box as fractions of the frame, or null outside it.
export function pointInFrame(px: number, py: number, r: Rect): { x: number; y: number } | null {
  const x = (px - r.x) / r.w;
  const y = (py - r.y) / r.h;
  if (x < 0 || x > 1 || y < 0 || y > 1) return null;
  return { x: Math.round(x * 10000) / 10000, y: Math.round(y * 10000) / 10000 };
}

// What the PC last said about its lens ("tv.state"), with the PC's screen size as well as the
// page can tell it: the whole-screen view gives its width away (the magnification is the
// frame width over the screen width); the height is taken as 16:9 of it, the common shape.
export class LensState {
  follow: string = "auto";
  resolved: string = "";
  zoom = 1;
  mag = 0;
  seq = 0;
  screenW = 1920;
  screenH = 1080;

  // shown: the monitor on screen, when the PC lists its monitors.
  update(m: Msg, frameW: number, shown?: MonitorInfo): void {
    this.follow = str(m, "f") || this.follow;
    this.resolved = str(m, "fr");
    this.zoom = num(m, "z") || this.zoom;
    this.mag = num(m, "m");
    this.seq = num(m, "sq");
    if (shown) {
      this.screenW = shown.w;
      this.screenH = shown.h;
    } else if (this.resolved === "full" && this.mag > 0) {
      this.screenW = Math.round(frameW / this.mag);
      this.screenH = Math.round((this.screenW * 9) / 16);
    }
  }

  // A drag of (dx, dy) frame pixels moves the picture with the finger: the lens goes the
  // other way, in fractions of the screen.
  panFor(dxFrame: number, dyFrame: number): Msg | null {
    if (this.mag <= 0) return null;
    const dx = -dxFrame / this.mag / this.screenW;
    const dy = -dyFrame / this.mag / this.screenH;
    const r = (v: number) => Math.round(v * 100000) / 100000;
    if (!r(dx) && !r(dy)) return null;
    return tvPan(r(dx), r(dy));
  }
}

export function zoomFor(startZoom: number, startDistance: number, distance: number): number {
  if (startDistance <= 0) return startZoom;
  return Math.round(clamp(startZoom * (distance / startDistance), ZOOM_MIN, ZOOM_MAX) * 100) / 100;
}

export const zoomMessage = (z: number): Msg => tvZoom(clamp(z, ZOOM_MIN, ZOOM_MAX));
export const pointMessage = (x: number, y: number, sq: number): Msg => tvPoint(x, y, sq);

export const FOLLOWS: readonly { f: Follow; label: string }[] = [
  { f: "auto", label: "Follow pointer" },
  { f: "full", label: "Whole screen" },
  { f: "off", label: "Hold still" },
];

// --- Monitors.

export interface MonitorInfo {
  x: number;
  y: number;
  w: number;
  h: number;
  primary: boolean;
}

// The PC's monitors from a "tv.state", or [] when it lists none (or lists them damaged: one
// bad entry would shift every index after it).
export function readMonitors(m: Msg): MonitorInfo[] {
  const list = m.mons;
  if (!Array.isArray(list) || list.length > 16) return [];
  const out: MonitorInfo[] = [];
  for (const e of list) {
    if (!e || typeof e !== "object") return [];
    const o = e as Record<string, unknown>;
    const n = (k: string) => (typeof o[k] === "number" && Number.isInteger(o[k]) ? (o[k] as number) : NaN);
    const d = { x: n("x"), y: n("y"), w: n("w"), h: n("h"), primary: o.primary === true };
    if (![d.x, d.y, d.w, d.h].every(Number.isFinite) || d.w <= 0 || d.h <= 0) return [];
    out.push(d);
  }
  return out;
}

export interface MonitorButton {
  index: number;
  label: string;
  primary: boolean;
  checked: boolean; // the one picked, while the view does not roam
  shown: boolean; // the one on screen now
}

// Which monitor the view shows: what the PC said last, what the phone picked, and whether the
// view follows the pointer onto any monitor. The pick outlives a reconnect; the PC's list
// does not (it may have changed meanwhile).
export class MonitorChoice {
  monitors: MonitorInfo[] = [];
  shown = -1;
  // The monitor picked on this phone; -1 until one is (the PC's primary).
  wanted = -1;
  across = false;

  // A "tv.state": true when the list, the monitor shown or roaming changed.
  update(m: Msg): boolean {
    const before = JSON.stringify(this.buttons()) + this.across;
    const list = readMonitors(m);
    this.monitors = list;
    const mon = m.mon;
    this.shown = typeof mon === "number" && Number.isInteger(mon) && mon >= 0 && mon < list.length ? mon : -1;
    const f = str(m, "f");
    // A pinned view reports "manual" and still roams once it follows again.
    if (f && f !== "manual") this.across = f === "cursor-any";
    return JSON.stringify(this.buttons()) + this.across !== before;
  }

  // Worth a picker only with a choice to make.
  get several(): boolean {
    return this.monitors.length > 1;
  }

  shownMonitor(): MonitorInfo | undefined {
    return this.shown >= 0 ? this.monitors[this.shown] : undefined;
  }

  // The follow mode to subscribe with, given the one chosen on the page.
  follow(f: Follow): Follow {
    return this.across && f === "auto" ? "cursor-any" : f;
  }

  pick(index: number): Msg | null {
    if (index < 0 || index >= this.monitors.length) return null;
    this.wanted = index;
    this.across = false;
    return tvMon(index);
  }

  roam(): Msg {
    this.across = true;
    return tvFollow("cursor-any");
  }

  // A follow mode chosen on the page ends roaming.
  followChosen(): void {
    this.across = false;
  }

  // After a reconnect the PC's list comes again with the first state.
  forgetList(): void {
    this.monitors = [];
    this.shown = -1;
  }

  buttons(): MonitorButton[] {
    return this.monitors.map((d, i) => ({
      index: i,
      label: String(i + 1),
      primary: d.primary,
      checked: !this.across && i === this.shown,
      shown: i === this.shown,
    }));
  }
}
