import { BUTTON_LEFT, BUTTON_RIGHT, click, tvFollow, tvSub, tvUnsub, type Follow } from "../messages";
import { FOLLOWS, LensState, MonitorChoice, fitRect, frameSize, pointInFrame, pointMessage, zoomFor, zoomMessage, type Rect } from "../screenview";
import { str, type Msg } from "../wire";
import { byId, checkRadio, make, pressable } from "./dom";
import type { Remote, Screen } from "./remote";

export interface FrameImage {
  image: ImageBitmap | Blob;
  w: number;
  h: number;
  sq: number;
  dropped: number;
}

type Drawable = ImageBitmap | HTMLImageElement;

const TAP_MS = 300;
const SLOP_PX = 10;
const STEER_EVERY_MS = 60; // pan and zoom messages at most this often

async function toDrawable(image: ImageBitmap | Blob): Promise<Drawable> {
  if (!(image instanceof Blob)) return image;
  if (typeof createImageBitmap === "function") return createImageBitmap(image);
  const url = URL.createObjectURL(image);
  try {
    const img = new Image();
    img.src = url;
    await img.decode();
    return img;
  } finally {
    URL.revokeObjectURL(url);
  }
}

const release = (d: Drawable | null) => {
  if (d && "close" in d) d.close();
};

export interface ScreenViewScreen extends Screen {
  frame(f: FrameImage): void;
}

export function screenScreen(r: Remote): ScreenViewScreen {
  const stage = byId("tv-stage");
  const canvas = byId<HTMLCanvasElement>("tv-canvas");
  const ctx = canvas.getContext("2d", { alpha: false });
  const status = byId("tv-status");
  const fps = byId("tv-fps");
  const lens = new LensState();
  const mons = new MonitorChoice();
  let shown = false;
  let frame = { w: 0, h: 0 };
  let fit: Rect = { x: 0, y: 0, w: 1, h: 1 };
  let displayedSq = 0;
  let pending: { d: Drawable; sq: number; w: number; h: number } | null = null;
  let drawScheduled = false;
  let framesShown = 0;
  let framesDropped = 0;
  let windowStart = performance.now();
  let windowFrames = 0;

  // --- Subscribing.

  const follow = (): Follow => r.settings.follow;
  // The room inside the stage's border, where the picture is placed: fitted to the border
  // box it came out up to two pixels too large, an edge cut off.
  const inner = () => {
    const box = stage.getBoundingClientRect();
    const cs = getComputedStyle(stage);
    const px = (v: string) => parseFloat(v) || 0;
    return {
      width: Math.max(box.width - px(cs.borderLeftWidth) - px(cs.borderRightWidth), 0),
      height: Math.max(box.height - px(cs.borderTopWidth) - px(cs.borderBottomWidth), 0),
    };
  };
  // The frame this view wants now: the whole-screen view takes the shown monitor's shape.
  const wantedFrame = (m = mons.shownMonitor()) => {
    const box = inner();
    return frameSize(box.width, box.height, window.devicePixelRatio || 1, follow(), m ? m.h / m.w : undefined);
  };
  const subscribe = (m = mons.shownMonitor()) => {
    const box = inner();
    if (box.width < 10 || box.height < 10) return;
    frame = wantedFrame(m);
    // Naming a monitor, even none the PC has, brings its list.
    r.send(tvSub(frame.w, frame.h, mons.follow(follow()), 0, mons.wanted));
    layout();
  };

  const layout = () => {
    const box = inner();
    if (!frame.w) return;
    fit = fitRect(frame.w, frame.h, box.width, box.height);
    canvas.style.left = fit.x + "px";
    canvas.style.top = fit.y + "px";
    canvas.style.width = fit.w + "px";
    canvas.style.height = fit.h + "px";
  };

  let resizeTimer: ReturnType<typeof setTimeout> | null = null;
  new ResizeObserver(() => {
    layout();
    if (!shown) return;
    if (resizeTimer) clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      const want = wantedFrame();
      if (want.w !== frame.w || want.h !== frame.h) subscribe();
    }, 400);
  }).observe(stage);

  // --- Follow modes and buttons.

  const followBox = byId("tv-follow");
  for (const { f, label } of FOLLOWS) {
    const b = make("button", { id: "tv-follow-" + f, type: "button", role: "radio",
      "aria-checked": String(f === follow()) }, label);
    b.addEventListener("click", () => {
      mons.followChosen();
      chooseFollow(f as typeof r.settings.follow, tvFollow(f));
    });
    followBox.append(b);
  }
  const chooseFollow = (f: typeof r.settings.follow, m: Msg) => {
    const wasFull = follow() === "full";
    r.settings.follow = f;
    r.saveSettings();
    setFollowShown(f);
    showPicker();
    // The whole-screen view wants a frame of the screen's shape; the others the box's.
    if (wasFull !== (f === "full")) subscribe();
    else r.send(m);
  };
  const setFollowShown = (f: string) => {
    const b = document.getElementById("tv-follow-" + (f === "manual" ? "off" : f === "cursor-any" ? "auto" : f));
    if (b) checkRadio(followBox, b);
  };

  // --- The monitor picker, only while the PC has several.

  const picker = byId("tv-monitors");
  let pickerLayout = "";
  // Buttons are made again only when the list changes: one replaced under a finger would
  // lose its tap.
  const showPicker = () => {
    picker.hidden = !mons.several;
    const buttons = mons.several ? mons.buttons() : [];
    const layout = buttons.map((m) => m.label + (m.primary ? "*" : "")).join(",");
    if (layout !== pickerLayout) {
      pickerLayout = layout;
      picker.replaceChildren();
      if (buttons.length) makePicker(buttons);
    }
    for (const m of buttons) {
      const b = document.getElementById("tv-mon-" + m.index);
      b?.setAttribute("aria-checked", String(m.checked));
      b?.setAttribute("data-shown", String(m.shown));
    }
    document.getElementById("tv-mon-any")?.setAttribute("aria-checked", String(mons.across));
  };
  const makePicker = (buttons: ReturnType<typeof mons.buttons>) => {
    picker.append(make("span", { class: "tv-monitors-label", "aria-hidden": "true" }, "Monitor"));
    for (const m of buttons) {
      const b = make("button", { id: "tv-mon-" + m.index, type: "button", role: "radio",
        "aria-label": `Monitor ${m.label}${m.primary ? ", the main one" : ""}` }, m.label + (m.primary ? " ★" : ""));
      b.addEventListener("click", () => {
        const msg = mons.pick(m.index);
        if (!msg) return;
        showPicker();
        // A whole-screen view of a monitor of another shape needs a frame of that shape.
        const d = mons.monitors[m.index];
        const want = wantedFrame(d);
        if (follow() === "full" && (want.w !== frame.w || want.h !== frame.h)) subscribe(d);
        else r.send(msg);
      });
      picker.append(b);
    }
    const any = make("button", { id: "tv-mon-any", class: "tv-mon-any", type: "button", role: "radio",
      "aria-label": "Follow the pointer onto any monitor" }, "Any");
    any.addEventListener("click", () => {
      const m = mons.roam();
      chooseFollow("auto", m);
    });
    picker.append(any);
  };

  pressable(byId("tv-zoom-in"), () => r.send(zoomMessage(lens.zoom * 1.25)));
  pressable(byId("tv-zoom-out"), () => r.send(zoomMessage(lens.zoom / 1.25)));
  pressable(byId("tv-click-left"), () => {
    r.send(click(BUTTON_LEFT));
    r.latchUsed();
  });
  pressable(byId("tv-click-right"), () => {
    r.send(click(BUTTON_RIGHT));
    r.latchUsed();
  });

  // --- Touch: tap to point, drag to pan, pinch to zoom.

  const fingers = new Map<number, { x: number; y: number }>();
  let gesture: "none" | "tap" | "pan" | "pinch" = "none";
  let downAt = 0;
  let start = { x: 0, y: 0 };
  let panAcc = { x: 0, y: 0 };
  let pinch0 = { dist: 0, zoom: 1 };
  let lastSteer = 0;
  let zoomWanted = 0;

  const distance = () => {
    const [a, b] = Array.from(fingers.values());
    return Math.hypot(a.x - b.x, a.y - b.y);
  };
  const cssToFrame = () => (fit.w > 0 ? frame.w / fit.w : 1);
  const flushSteer = (force: boolean) => {
    const now = performance.now();
    if (!force && now - lastSteer < STEER_EVERY_MS) return;
    lastSteer = now;
    if (panAcc.x || panAcc.y) {
      const m = lens.panFor(panAcc.x * cssToFrame(), panAcc.y * cssToFrame());
      panAcc = { x: 0, y: 0 };
      if (m) r.send(m);
    }
    if (zoomWanted) {
      r.send(zoomMessage(zoomWanted));
      zoomWanted = 0;
    }
  };

  stage.addEventListener("pointerdown", (e) => {
    e.preventDefault();
    stage.setPointerCapture(e.pointerId);
    fingers.set(e.pointerId, { x: e.clientX, y: e.clientY });
    if (fingers.size === 1) {
      gesture = "tap";
      downAt = e.timeStamp;
      start = { x: e.clientX, y: e.clientY };
    } else if (fingers.size === 2) {
      gesture = "pinch";
      pinch0 = { dist: distance(), zoom: lens.zoom };
    }
  });
  stage.addEventListener("pointermove", (e) => {
    const f = fingers.get(e.pointerId);
    if (!f) return;
    const dx = e.clientX - f.x;
    const dy = e.clientY - f.y;
    f.x = e.clientX;
    f.y = e.clientY;
    if (gesture === "tap" && Math.hypot(e.clientX - start.x, e.clientY - start.y) > SLOP_PX) {
      gesture = "pan";
      panAcc = { x: e.clientX - start.x, y: e.clientY - start.y };
    } else if (gesture === "pan") {
      panAcc.x += dx;
      panAcc.y += dy;
    } else if (gesture === "pinch" && fingers.size === 2) {
      zoomWanted = zoomFor(pinch0.zoom, pinch0.dist, distance());
    } else {
      return;
    }
    flushSteer(false);
  });
  const lift = (e: PointerEvent) => {
    if (!fingers.delete(e.pointerId)) return;
    if (gesture === "tap" && e.timeStamp - downAt <= TAP_MS) {
      const box = stage.getBoundingClientRect();
      const p = pointInFrame(e.clientX - box.left - stage.clientLeft, e.clientY - box.top - stage.clientTop, fit);
      if (p) r.send(pointMessage(p.x, p.y, displayedSq));
    }
    flushSteer(true);
    if (fingers.size === 0) gesture = "none";
    else if (gesture === "pinch") gesture = "none"; // the remaining finger does nothing more
  };
  stage.addEventListener("pointerup", lift);
  stage.addEventListener("pointercancel", lift);

  // --- Frames, latest wins: a frame that arrives before the last one was drawn replaces it.

  const draw = () => {
    drawScheduled = false;
    const p = pending;
    pending = null;
    if (!p || !ctx) return;
    if (canvas.width !== p.w || canvas.height !== p.h) {
      canvas.width = p.w;
      canvas.height = p.h;
    }
    ctx.drawImage(p.d, 0, 0, p.w, p.h);
    release(p.d);
    displayedSq = p.sq;
    framesShown++;
    windowFrames++;
    status.hidden = true;
    const now = performance.now();
    if (now - windowStart >= 1000) {
      fps.textContent = Math.round((windowFrames * 1000) / (now - windowStart)) + " fps";
      windowStart = now;
      windowFrames = 0;
    }
    canvas.dataset.frames = String(framesShown);
    canvas.dataset.dropped = String(framesDropped);
    canvas.dataset.sq = String(displayedSq);
  };

  return {
    name: "screen",
    show() {
      shown = true;
      status.hidden = false;
      status.textContent = "Waiting for the first picture…";
      windowStart = performance.now();
      windowFrames = 0;
      setFollowShown(follow());
      subscribe();
    },
    hide() {
      shown = false;
      r.send(tvUnsub());
      fps.textContent = "";
    },
    message(m: Msg) {
      if (m.t === "tv.state") {
        if (mons.update(m)) {
          showPicker();
          // Only now does the whole-screen view learn its monitor's shape.
          if (shown && follow() === "full") {
            const want = wantedFrame();
            if (want.w !== frame.w || want.h !== frame.h) subscribe();
          }
        }
        lens.update(m, frame.w, mons.shownMonitor());
        setFollowShown(str(m, "f"));
        return true;
      }
      if (m.t === "tv.err") {
        status.hidden = false;
        status.textContent = "The PC cannot show its screen right now. It keeps trying.";
        return true;
      }
      return false;
    },
    frame(f: FrameImage) {
      framesDropped += f.dropped;
      if (!shown) {
        release(f.image instanceof Blob ? null : f.image);
        return;
      }
      void toDrawable(f.image).then((d) => {
        if (pending) {
          release(pending.d);
          framesDropped++;
        }
        pending = { d, sq: f.sq, w: f.w, h: f.h };
        if (!drawScheduled) {
          drawScheduled = true;
          requestAnimationFrame(draw);
        }
      }, () => {
        framesDropped++;
      });
    },
  };
}
