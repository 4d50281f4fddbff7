// The keyboard screen's logic: what a text field's change means on the PC, and modifiers
// latched across keys.
//
// Phone keyboards compose, autocorrect and swipe whole words, and report little of it as
// keys. So the field itself is the truth: after each change, the PC gets the Backspaces and
// text that turn the field's old value into its new one ("text" with "del" and "s"). The
// field starts with one invisible character, so a Backspace on an "empty" field still
// changes it and reaches the PC.
import {
  MOD_ALT, MOD_CTRL, MOD_SHIFT, MOD_WIN, char, key, modifier, text,
} from "./messages";
import type { Msg } from "./wire";

export const SENTINEL = "\u200b";
// Past this the field starts over; the PC keeps what was typed.
export const FIELD_LIMIT = 256;

// Backspaces (in code points) and the text to add, turning `before` into `after`.
export function diffInput(before: string, after: string): { del: number; s: string } {
  const a = Array.from(before);
  const b = Array.from(after);
  let k = 0;
  while (k < a.length && k < b.length && a[k] === b[k]) k++;
  return { del: a.length - k, s: b.slice(k).join("") };
}

export type LatchState = "off" | "latched" | "locked";
export const MODIFIERS: readonly { bit: number; name: string }[] = [
  { bit: MOD_CTRL, name: "Ctrl" },
  { bit: MOD_SHIFT, name: "Shift" },
  { bit: MOD_ALT, name: "Alt" },
  { bit: MOD_WIN, name: "Win" },
];

// Ctrl, Shift, Alt and Win held down on the PC between messages. A tap latches one for the
// next key, a second tap locks it, a third lets it go.
export class ModifierLatch {
  private states = new Map<number, LatchState>();

  state(bit: number): LatchState {
    return this.states.get(bit) ?? "off";
  }

  get mask(): number {
    let m = 0;
    for (const [bit, s] of this.states) if (s !== "off") m |= bit;
    return m;
  }

  // Ctrl, Alt or Win make a typed character a shortcut; Shift alone does not.
  get shortcut(): boolean {
    return (this.mask & (MOD_CTRL | MOD_ALT | MOD_WIN)) !== 0;
  }

  tap(bit: number): Msg[] {
    const s = this.state(bit);
    if (s === "off") {
      this.states.set(bit, "latched");
      return [modifier(bit, true)];
    }
    if (s === "latched") {
      this.states.set(bit, "locked");
      return [];
    }
    this.states.set(bit, "off");
    return [modifier(bit, false)];
  }

  // After a key or click: latched (not locked) modifiers let go.
  used(): Msg[] {
    const out: Msg[] = [];
    for (const { bit } of MODIFIERS) {
      if (this.state(bit) === "latched") {
        this.states.set(bit, "off");
        out.push(modifier(bit, false));
      }
    }
    return out;
  }

  // Let one go now, whatever its state.
  release(bit: number): Msg[] {
    if (this.state(bit) === "off") return [];
    this.states.set(bit, "off");
    return [modifier(bit, false)];
  }

  // The PC let everything go when the connection ended.
  forget(): void {
    this.states.clear();
  }

  // What to send again after a reconnect for the latches still shown.
  restore(): Msg[] {
    const out: Msg[] = [];
    for (const { bit } of MODIFIERS) if (this.state(bit) !== "off") out.push(modifier(bit, true));
    return out;
  }
}

export interface FieldChange {
  messages: Msg[];
  reset: boolean; // the field should go back to SENTINEL
}

export class TypingField {
  private value = SENTINEL;

  constructor(private readonly latch: ModifierLatch) {}

  get expected(): string {
    return this.value;
  }

  reset(): void {
    this.value = SENTINEL;
  }

  // The field changed to `after`.
  change(after: string): FieldChange {
    const d = diffInput(this.value, after);
    const del = d.del;
    // The marker never reaches the PC, wherever the caret put it.
    const s = d.s.split(SENTINEL).join("");
    const messages: Msg[] = [];
    const latched = this.latch.mask !== 0;
    if (latched && this.latch.shortcut && s) {
      // With Ctrl, Alt or Win down each character is a key of its own: Ctrl+C, not "c".
      if (del) messages.push(text("", del));
      for (const ch of s) messages.push(ch === "\n" ? key("enter") : char(ch));
    } else if (del || s) {
      messages.push(text(s, del));
    }
    let reset = !after.startsWith(SENTINEL) || after.includes("\n") || after.length > FIELD_LIMIT;
    if (latched && messages.length) {
      messages.push(...this.latch.used());
      reset = true;
    }
    this.value = reset ? SENTINEL : after;
    return { messages, reset };
  }

  // A key button: the named key, then the latches it used.
  press(name: string): Msg[] {
    return [key(name), ...this.latch.used()];
  }
}

// Shortcut buttons: a character or a named key with modifiers, pressed and released around it.
export interface Shortcut {
  id: string;
  label: string;
  c?: string;
  k?: string;
  mods: number;
}

export const SHORTCUTS: readonly Shortcut[] = [
  { id: "copy", label: "Copy", c: "c", mods: MOD_CTRL },
  { id: "paste", label: "Paste", c: "v", mods: MOD_CTRL },
  { id: "cut", label: "Cut", c: "x", mods: MOD_CTRL },
  { id: "undo", label: "Undo", c: "z", mods: MOD_CTRL },
  { id: "redo", label: "Redo", c: "y", mods: MOD_CTRL },
  { id: "selectall", label: "Select all", c: "a", mods: MOD_CTRL },
  { id: "find", label: "Find", c: "f", mods: MOD_CTRL },
  { id: "save", label: "Save", c: "s", mods: MOD_CTRL },
  { id: "newtab", label: "New tab", c: "t", mods: MOD_CTRL },
  { id: "closetab", label: "Close tab", c: "w", mods: MOD_CTRL },
  { id: "switch", label: "Alt+Tab", k: "tab", mods: MOD_ALT },
  { id: "closewin", label: "Alt+F4", k: "f4", mods: MOD_ALT },
  { id: "desktop", label: "Desktop", c: "d", mods: MOD_WIN },
  { id: "explorer", label: "Files", c: "e", mods: MOD_WIN },
  { id: "lock", label: "Lock", c: "l", mods: MOD_WIN },
  { id: "taskmgr", label: "Task Manager", k: "esc", mods: MOD_CTRL | MOD_SHIFT },
];

export function shortcutMessages(s: Shortcut): Msg[] {
  return [s.c ? char(s.c, s.mods) : key(s.k!, s.mods)];
}

// The Start menu: the Windows key pressed and released on its own. A latched Win is
// already down, so letting it go is the whole tap.
export function startMenuMessages(latch: ModifierLatch): Msg[] {
  if (latch.state(MOD_WIN) !== "off") return latch.release(MOD_WIN);
  return [modifier(MOD_WIN, true), modifier(MOD_WIN, false)];
}
