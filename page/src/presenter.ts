// The presenter screen's logic: slides, the overlay's tools and the talk timer.
import {
  key, overlayClear, overlayInk, overlayMode, overlayMove, overlayTimer, type OverlayMode,
} from "./messages";
import type { Msg } from "./wire";

export type Tool = "off" | "pointer" | "spotlight" | "square" | "ink" | "black" | "white";

export const COLOURS: readonly { id: string; label: string; hex: string }[] = [
  { id: "blue", label: "Blue", hex: "3D5BFF" },
  { id: "red", label: "Red", hex: "FF3B30" },
  { id: "green", label: "Green", hex: "34C759" },
  { id: "yellow", label: "Yellow", hex: "FFCC00" },
];

const SPOT_DIM = 70; // percent of darkness around the spotlight and the square

export const nextSlide = (): Msg => key("right");
export const previousSlide = (): Msg => key("left");

const MODE_OF: Record<Tool, OverlayMode> = {
  off: "off", pointer: "pointer", spotlight: "spotlight", square: "square", ink: "annotate",
  black: "black", white: "white",
};

// Positions travel as fractions of the pad, four decimals being finer than any screen.
const frac = (v: number): number => Math.round(Math.min(Math.max(v, 0), 1) * 10000) / 10000;

export class PresenterTools {
  tool: Tool = "off";
  colour = COLOURS[0].hex;
  size = 0.12; // radius as a fraction of the screen's shorter side
  private inking = false;

  modeMessage(): Msg {
    const dim = this.tool === "spotlight" || this.tool === "square" ? SPOT_DIM : 0;
    return overlayMode(MODE_OF[this.tool], this.size, dim, this.colour);
  }

  select(tool: Tool): Msg[] {
    this.tool = tool;
    this.inking = false;
    return [this.modeMessage()];
  }

  setColour(hex: string): Msg[] {
    this.colour = hex;
    return this.tool === "off" ? [] : [this.modeMessage()];
  }

  setSize(rf: number): Msg[] {
    this.size = Math.min(Math.max(rf, 0.02), 0.5);
    return this.tool === "off" ? [] : [this.modeMessage()];
  }

  // Finger on the pad, in fractions of the pad.
  padDown(x: number, y: number): Msg[] {
    if (this.tool === "ink") {
      this.inking = true;
      return [overlayInk(frac(x), frac(y), "down")];
    }
    return this.pointerTool() ? [overlayMove(frac(x), frac(y))] : [];
  }

  padMove(x: number, y: number): Msg[] {
    if (this.tool === "ink") return this.inking ? [overlayInk(frac(x), frac(y), "move")] : [];
    return this.pointerTool() ? [overlayMove(frac(x), frac(y))] : [];
  }

  padUp(x: number, y: number): Msg[] {
    if (this.tool !== "ink" || !this.inking) return [];
    this.inking = false;
    return [overlayInk(frac(x), frac(y), "up")];
  }

  clearInk(): Msg[] {
    return [overlayClear()];
  }

  private pointerTool(): boolean {
    return this.tool === "pointer" || this.tool === "spotlight" || this.tool === "square";
  }
}

export const WARN_SECS = 60;

// A countdown of the talk's length that runs on into overtime (negative seconds).
export class TalkTimer {
  private total: number;
  private elapsedMs = 0;
  private startedAt: number | null = null;
  shown = true;

  constructor(minutes: number) {
    this.total = Math.round(minutes * 60);
  }

  get running(): boolean {
    return this.startedAt !== null;
  }

  get minutes(): number {
    return this.total / 60;
  }

  setMinutes(minutes: number): void {
    this.total = Math.round(minutes * 60);
  }

  start(now: number): void {
    if (this.startedAt === null) this.startedAt = now;
  }

  pause(now: number): void {
    if (this.startedAt === null) return;
    this.elapsedMs += now - this.startedAt;
    this.startedAt = null;
  }

  reset(): void {
    this.elapsedMs = 0;
    this.startedAt = null;
  }

  secs(now: number): number {
    const ms = this.elapsedMs + (this.startedAt === null ? 0 : now - this.startedAt);
    return this.total - Math.floor(ms / 1000);
  }

  // What the PC shows now: the timer while it is shown and has been started or set.
  message(now: number): Msg {
    const secs = this.secs(now);
    return overlayTimer(this.shown, this.shown ? secs : 0, this.shown && secs <= WARN_SECS);
  }
}

// "12:05", "-0:42": as the PC draws it.
export function formatTimer(secs: number): string {
  const a = Math.abs(secs);
  return (secs < 0 ? "-" : "") + Math.floor(a / 60) + ":" + String(a % 60).padStart(2, "0");
}
