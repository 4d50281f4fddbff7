// What every screen gets from the page: a way to send, the settings, the shared modifiers.
import type { Settings } from "../identity";
import type { ModifierLatch } from "../keyboard";
import type { Msg } from "../wire";

export interface Remote {
  send(m: Msg): void;
  sendAll(ms: Msg[]): void;
  readonly isOpen: boolean;
  readonly settings: Settings;
  saveSettings(): void;
  readonly latch: ModifierLatch;
  // After a key or a click: latched modifiers let go, and the page shows it.
  latchUsed(): void;
  latchChanged(): void;
}

export interface Screen {
  readonly name: string;
  // The screen became the one shown while a session is open, or a session opened while it
  // was shown: subscribe to what it shows.
  show(): void;
  // It stopped being shown, or the session ended.
  hide(): void;
  // A session opened, shown or not: put back on the PC what the screen had set there.
  opened?(): void;
  message?(m: Msg): boolean;
}
