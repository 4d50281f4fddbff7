import { MODIFIERS, SENTINEL, SHORTCUTS, TypingField, shortcutMessages, startMenuMessages } from "../keyboard";
import { byId, leavesFocus, make, pressable } from "./dom";
import type { Remote, Screen } from "./remote";

// The key grid: name on the PC, label, what a screen reader says, held-down repeat.
const KEYS: readonly [string, string, string, boolean][] = [
  ["esc", "Esc", "Escape", false],
  ["tab", "Tab", "Tab", false],
  ["up", "↑", "Up arrow", true],
  ["backspace", "⌫", "Backspace", true],
  ["left", "←", "Left arrow", true],
  ["down", "↓", "Down arrow", true],
  ["right", "→", "Right arrow", true],
  ["enter", "Enter", "Enter", false],
  ["home", "Home", "Home", false],
  ["end", "End", "End", false],
  ["fdel", "Del", "Delete", true],
  ["space", "Space", "Space", true],
];

export function keyboardScreen(r: Remote): Screen {
  const input = byId<HTMLTextAreaElement>("kb-input");
  const field = new TypingField(r.latch);

  // Modifiers.
  const modsBox = byId("kb-mods");
  for (const { bit, name } of MODIFIERS) {
    const b = make("button", { id: "mod-" + name.toLowerCase(), type: "button", class: "mod",
      "aria-pressed": "false", "data-state": "off", "aria-label": name }, name);
    b.addEventListener("click", () => {
      r.sendAll(r.latch.tap(bit));
      r.latchChanged();
    });
    leavesFocus(b, input);
    modsBox.append(b);
  }

  const resetField = () => {
    input.value = SENTINEL;
    field.reset();
    input.setSelectionRange(input.value.length, input.value.length);
  };
  resetField();
  input.addEventListener("input", () => {
    const change = field.change(input.value);
    r.sendAll(change.messages);
    if (change.reset) {
      resetField();
      r.latchChanged();
    }
  });
  // The invisible first character stays first: the caret never goes in front of it.
  input.addEventListener("focus", () => {
    if (!input.value.startsWith(SENTINEL)) resetField();
  });

  const press = (name: string) => {
    r.sendAll(field.press(name));
    r.latchChanged();
  };

  const keys = byId("kb-keys");
  for (const [name, label, spoken, repeat] of KEYS) {
    const b = make("button", { id: "key-" + name, type: "button", "aria-label": spoken }, label);
    pressable(b, () => press(name), repeat);
    leavesFocus(b, input);
    keys.append(b);
  }

  const fnBox = byId("kb-fn");
  for (let i = 1; i <= 12; i++) {
    const b = make("button", { id: "key-f" + i, type: "button", "aria-label": "F" + i }, "F" + i);
    pressable(b, () => press("f" + i));
    leavesFocus(b, input);
    fnBox.append(b);
  }
  const fnToggle = byId("kb-fn-toggle");
  fnToggle.addEventListener("click", () => {
    const open = fnBox.hidden;
    fnBox.hidden = !open;
    fnToggle.setAttribute("aria-expanded", String(open));
  });

  const shortcuts = byId("kb-shortcuts");
  for (const s of SHORTCUTS) {
    const b = make("button", { id: "sc-" + s.id, type: "button" }, s.label);
    pressable(b, () => {
      r.sendAll(shortcutMessages(s));
      r.latchUsed();
    });
    leavesFocus(b, input);
    shortcuts.append(b);
  }
  const start = make("button", { id: "sc-start", type: "button", "aria-label": "Start menu (Windows key)" }, "Start");
  pressable(start, () => {
    r.sendAll(startMenuMessages(r.latch));
    r.latchChanged();
  });
  leavesFocus(start, input);
  shortcuts.append(start);

  return {
    name: "keyboard",
    show() {
      resetField();
    },
    hide() {
      input.blur();
    },
  };
}

// Shows each modifier's latch on its button and in the header, on every screen.
export function showLatches(r: Remote): void {
  const held: string[] = [];
  for (const { bit, name } of MODIFIERS) {
    const state = r.latch.state(bit);
    const b = document.getElementById("mod-" + name.toLowerCase());
    if (b) {
      b.dataset.state = state;
      b.setAttribute("aria-pressed", String(state !== "off"));
      b.setAttribute("aria-label", state === "off" ? name : `${name}, ${state}`);
    }
    if (state !== "off") held.push(name + (state === "locked" ? " 🔒" : ""));
  }
  byId("latch-indicator").textContent = held.join(" + ");
}
