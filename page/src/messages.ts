// Every message the page sends, built in one place. Only types the host already understands.
import type { Msg } from "./wire";

export const MOD_CTRL = 1;
export const MOD_SHIFT = 2;
export const MOD_ALT = 4;
export const MOD_WIN = 8;

export const BUTTON_LEFT = 0;
export const BUTTON_RIGHT = 1;
export const BUTTON_MIDDLE = 2;

const withMods = (m: Msg, mods: number): Msg => (mods ? { ...m, mods } : m);

// Touchpad.
export const move = (dx: number, dy: number): Msg => ({ t: "mm", dx, dy });
export const click = (b: number, mods = 0): Msg => withMods({ t: "mc", b }, mods);
export const button = (b: number, down: boolean, mods = 0): Msg => withMods({ t: "mb", b, down }, mods);
export const scroll = (dx: number, dy: number): Msg => ({ t: "sc", dx, dy });
export const zoom = (d: number): Msg => ({ t: "zoom", d });

// Keyboard.
export const text = (s: string, del = 0): Msg => (del ? { t: "text", del, s } : { t: "text", s });
export const char = (c: string, mods = 0): Msg => withMods({ t: "key", c }, mods);
export const key = (k: string, mods = 0): Msg => withMods({ t: "key", k }, mods);
export const modifier = (b: number, down: boolean): Msg => ({ t: "mod", b, down });

// Media and system.
export const consumer = (u: string): Msg => ({ t: "cc", u });
export const vitalsSub = (): Msg => ({ t: "vitals.sub" });
export const vitalsUnsub = (): Msg => ({ t: "vitals.unsub" });

// Presenter.
export type OverlayMode = "off" | "pointer" | "spotlight" | "square" | "annotate" | "black" | "white";
export const overlayMode = (m: OverlayMode, rf: number, dim: number, col: string): Msg =>
  m === "off" ? { t: "ovl.mode", m } : { t: "ovl.mode", m, rf, dim, col };
export const overlayMove = (x: number, y: number): Msg => ({ t: "ovl.move", x, y });
export const overlayInk = (x: number, y: number, p: "down" | "move" | "up"): Msg => ({ t: "ovl.ink", x, y, p });
export const overlayClear = (): Msg => ({ t: "ovl.clear" });
export const overlayTimer = (on: boolean, secs: number, warn: boolean): Msg => ({ t: "ovl.timer", on, secs, warn });

// Screen view.
export type Follow = "auto" | "full" | "off" | "caret" | "cursor-any";
// "mon" names a monitor (any index the PC lacks means its primary); naming one at all asks
// the PC for its monitor list in each "tv.state".
export function tvSub(w: number, h: number, f: Follow, z = 0, mon?: number): Msg {
  const m: Msg = z > 0 ? { t: "tv.sub", w, h, f, z } : { t: "tv.sub", w, h, f };
  if (mon !== undefined) m.mon = mon;
  return m;
}
export const tvMon = (mon: number): Msg => ({ t: "tv.mon", mon });
export const tvUnsub = (): Msg => ({ t: "tv.unsub" });
export const tvZoom = (z: number): Msg => ({ t: "tv.zoom", z });
export const tvPan = (dx: number, dy: number): Msg => ({ t: "tv.pan", dx, dy });
export const tvPoint = (x: number, y: number, sq: number): Msg => ({ t: "tv.point", x, y, sq });
export const tvFollow = (f: Follow): Msg => ({ t: "tv.follow", f });

// Clipboard.
export const CLIP_MAX_BYTES = 65536;
export const clipSet = (s: string): Msg => ({ t: "clip.set", s });
export const clipGet = (id: number): Msg => ({ t: "clip.get", id });

// Cast.
export interface CastTarget {
  id: string;
  name: string;
  type: string;
  addr?: string;
  port?: number;
  stale?: boolean;
}
export const castScanSub = (): Msg => ({ t: "cast.scan.sub" });
export const castScanUnsub = (): Msg => ({ t: "cast.scan.unsub" });
export function castStart(target: CastTarget, rid: string, quality = "auto"): Msg {
  const ref: Record<string, unknown> = { id: target.id, type: target.type };
  if (target.addr) ref.addr = target.addr;
  if (target.port) ref.port = target.port;
  return { t: "cast.start", target: ref, rid, quality };
}
export const castStop = (sid: string): Msg => (sid ? { t: "cast.stop", sid } : { t: "cast.stop" });
