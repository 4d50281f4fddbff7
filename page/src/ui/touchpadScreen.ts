import { ScrollStrip, TouchpadGestures } from "../gestures";
import { BUTTON_LEFT, BUTTON_MIDDLE, BUTTON_RIGHT, button } from "../messages";
import type { Msg } from "../wire";
import { byId, holdable, vibrate } from "./dom";
import type { Remote, Screen } from "./remote";

export function touchpadScreen(r: Remote): Screen {
  const pad = byId("touchpad");
  const strip = byId("scroll-strip");
  const out = {
    send(m: Msg) {
      r.send(m);
      if (m.t === "mc" || (m.t === "mb" && m.down === false)) r.latchUsed();
      pad.classList.toggle("dragging", gestures.dragging);
    },
    feedback(what: "drag" | "click") {
      vibrate(what === "drag" ? 30 : 8);
    },
  };
  const gestures = new TouchpadGestures(() => r.settings, out);
  const wheel = new ScrollStrip(() => r.settings, out);

  let holdTimer: ReturnType<typeof setTimeout> | null = null;
  const armHold = () => {
    if (holdTimer) clearTimeout(holdTimer);
    holdTimer = null;
    const due = gestures.holdDeadline;
    if (due === null) return;
    holdTimer = setTimeout(() => {
      holdTimer = null;
      gestures.holdDue(performance.now());
    }, Math.max(due - performance.now(), 0) + 5);
  };

  pad.addEventListener("pointerdown", (e) => {
    e.preventDefault();
    pad.setPointerCapture(e.pointerId);
    gestures.down(e.pointerId, e.clientX, e.clientY, e.timeStamp);
    armHold();
  });
  pad.addEventListener("pointermove", (e) => {
    // Every sample the browser merged into this event: the pointer follows the finger's path.
    const samples = typeof e.getCoalescedEvents === "function" ? e.getCoalescedEvents() : [];
    if (samples.length > 1) for (const s of samples) gestures.move(e.pointerId, s.clientX, s.clientY, s.timeStamp);
    else gestures.move(e.pointerId, e.clientX, e.clientY, e.timeStamp);
  });
  pad.addEventListener("pointerup", (e) => {
    gestures.up(e.pointerId, e.timeStamp);
    armHold();
    pad.classList.toggle("dragging", gestures.dragging);
  });
  pad.addEventListener("pointercancel", () => {
    gestures.cancel();
    pad.classList.remove("dragging");
  });
  pad.addEventListener("contextmenu", (e) => e.preventDefault());

  strip.addEventListener("pointerdown", (e) => {
    e.preventDefault();
    strip.setPointerCapture(e.pointerId);
    wheel.down(e.clientY);
  });
  strip.addEventListener("pointermove", (e) => wheel.move(e.clientY));
  strip.addEventListener("pointerup", () => wheel.up());
  strip.addEventListener("pointercancel", () => wheel.up());

  const mouseButton = (id: string, b: number) =>
    holdable(byId(id), () => r.send(button(b, true)), () => {
      r.send(button(b, false));
      r.latchUsed();
    });
  mouseButton("btn-left", BUTTON_LEFT);
  mouseButton("btn-middle", BUTTON_MIDDLE);
  mouseButton("btn-right", BUTTON_RIGHT);

  return {
    name: "touchpad",
    show() {},
    hide() {
      gestures.cancel();
      pad.classList.remove("dragging");
    },
  };
}
