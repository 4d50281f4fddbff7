import { COLOURS, PresenterTools, TalkTimer, formatTimer, nextSlide, previousSlide, type Tool } from "../presenter";
import { byId, checkRadio, make, pressable, vibrate } from "./dom";
import type { Remote, Screen } from "./remote";

const TOOLS: readonly [Tool, string, string][] = [
  ["off", "Off", "Nothing drawn"],
  ["pointer", "Laser", "Laser pointer"],
  ["spotlight", "Spot", "Spotlight"],
  ["square", "Square", "Square spotlight"],
  ["ink", "Ink", "Draw with ink"],
  ["black", "Black", "Black screen"],
  ["white", "White", "White screen"],
];
const HINTS: Record<Tool, string> = {
  off: "Pick Laser, Spot, Square or Ink above",
  pointer: "Move your finger here: the laser follows",
  spotlight: "Move your finger here: the spotlight follows",
  square: "Move your finger here: the square follows",
  ink: "Draw here: it appears on the PC's screen",
  black: "The PC's screen is black",
  white: "The PC's screen is white",
};
const MINUTES = [1, 2, 3, 5, 10, 15, 20, 25, 30, 45, 60, 90];

export function presenterScreen(r: Remote): Screen {
  const tools = new PresenterTools();
  const timer = new TalkTimer(r.settings.timerMinutes);
  let timerActive = false;

  const slide = (next: boolean) => {
    r.send(next ? nextSlide() : previousSlide());
    vibrate(15);
  };
  pressable(byId("pres-next"), () => slide(true));
  pressable(byId("pres-prev"), () => slide(false));

  const toolBox = byId("pres-tools");
  const hint = byId("pres-pad-hint");
  for (const [tool, label, spoken] of TOOLS) {
    const b = make("button", { id: "pres-tool-" + tool, type: "button", role: "radio",
      "aria-checked": String(tool === "off"), "aria-label": spoken }, label);
    b.addEventListener("click", () => {
      r.sendAll(tools.select(tool));
      checkRadio(toolBox, b);
      hint.textContent = HINTS[tool];
    });
    toolBox.append(b);
  }
  hint.textContent = HINTS.off;

  const colours = byId("pres-colours");
  for (const c of COLOURS) {
    const b = make("button", { id: "pres-colour-" + c.id, type: "button", role: "radio", class: "swatch",
      "aria-checked": String(c.hex === tools.colour), "aria-label": c.label });
    const dot = make("span", { "aria-hidden": "true" });
    dot.style.background = "#" + c.hex;
    b.append(dot);
    b.addEventListener("click", () => {
      r.sendAll(tools.setColour(c.hex));
      checkRadio(colours, b);
    });
    colours.append(b);
  }
  const size = byId<HTMLInputElement>("pres-size");
  size.addEventListener("change", () => r.sendAll(tools.setSize(Number(size.value))));
  pressable(byId("pres-clear"), () => r.sendAll(tools.clearInk()));

  // The pad: the finger's place as fractions of the pad, the PC's screen in small.
  const pad = byId("pres-pad");
  const at = (e: PointerEvent): [number, number] => {
    const b = pad.getBoundingClientRect();
    return [(e.clientX - b.left) / b.width, (e.clientY - b.top) / b.height];
  };
  let finger: number | null = null;
  pad.addEventListener("pointerdown", (e) => {
    if (finger !== null) return;
    e.preventDefault();
    finger = e.pointerId;
    pad.setPointerCapture(e.pointerId);
    r.sendAll(tools.padDown(...at(e)));
  });
  pad.addEventListener("pointermove", (e) => {
    if (e.pointerId === finger) r.sendAll(tools.padMove(...at(e)));
  });
  const lift = (e: PointerEvent) => {
    if (e.pointerId !== finger) return;
    finger = null;
    r.sendAll(tools.padUp(...at(e)));
  };
  pad.addEventListener("pointerup", lift);
  pad.addEventListener("pointercancel", lift);

  // The talk timer.
  const display = byId("pres-timer");
  const minutes = byId<HTMLSelectElement>("pres-timer-minutes");
  const startButton = byId("pres-timer-start");
  const showBox = byId<HTMLInputElement>("pres-timer-show");
  for (const m of MINUTES) minutes.append(make("option", { value: String(m) }, m + " min"));
  minutes.value = String(r.settings.timerMinutes);
  let lastSecs: number | null = null;
  let ticker: ReturnType<typeof setInterval> | null = null;

  const sendTimer = (force: boolean) => {
    const now = performance.now();
    const secs = timer.secs(now);
    display.textContent = formatTimer(secs);
    display.dataset.warn = String(secs <= 60 && timerActive);
    timer.shown = showBox.checked && timerActive;
    if (force || secs !== lastSecs) r.send(timer.message(now));
    lastSecs = secs;
  };
  const refreshButton = () => {
    startButton.textContent = timer.running ? "Pause" : timerActive ? "Resume" : "Start";
  };
  startButton.addEventListener("click", () => {
    const now = performance.now();
    if (timer.running) {
      timer.pause(now);
      if (ticker) clearInterval(ticker);
      ticker = null;
    } else {
      timerActive = true;
      timer.start(now);
      ticker = setInterval(() => sendTimer(false), 250);
    }
    refreshButton();
    sendTimer(true);
  });
  byId("pres-timer-reset").addEventListener("click", () => {
    timer.reset();
    if (ticker) clearInterval(ticker);
    ticker = null;
    timerActive = false;
    refreshButton();
    sendTimer(true);
  });
  minutes.addEventListener("change", () => {
    timer.setMinutes(Number(minutes.value));
    r.settings.timerMinutes = Number(minutes.value);
    r.saveSettings();
    sendTimer(true);
  });
  showBox.addEventListener("change", () => sendTimer(true));
  display.textContent = formatTimer(timer.secs(0));

  return {
    name: "presenter",
    show() {},
    hide() {},
    opened() {
      // The PC reset its overlay when the last connection ended.
      if (tools.tool !== "off") r.send(tools.modeMessage());
      if (timerActive) sendTimer(true);
    },
  };
}
