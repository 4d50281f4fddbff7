// Small DOM helpers for the screens.

export function byId<T extends HTMLElement = HTMLElement>(id: string): T {
  const e = document.getElementById(id);
  if (!e) throw new Error("the page has no #" + id);
  return e as T;
}

export function make<K extends keyof HTMLElementTagNameMap>(tag: K, props: Record<string, string> = {},
                                                             text = ""): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) e.setAttribute(k, v);
  if (text) e.textContent = text;
  return e;
}

export function setStatus(e: HTMLElement, text: string, tone: "" | "error" | "ok" = ""): void {
  e.textContent = text;
  if (tone) e.dataset.tone = tone;
  else delete e.dataset.tone;
}

export function vibrate(ms: number): void {
  if (ms > 0 && typeof navigator.vibrate === "function") {
    try {
      navigator.vibrate(ms);
    } catch {
      // not allowed here; the press still counts
    }
  }
}

// A button that acts once when pressed, or keeps acting while held when repeat is set.
export function pressable(b: HTMLElement, act: () => void, repeat = false): void {
  if (!repeat) {
    b.addEventListener("click", act);
    return;
  }
  let timer: ReturnType<typeof setTimeout> | null = null;
  let fired = false;
  const stop = () => {
    if (timer) clearTimeout(timer);
    timer = null;
    b.classList.remove("pressed");
  };
  const tick = (delay: number) => {
    timer = setTimeout(() => {
      act();
      tick(120);
    }, delay);
  };
  b.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    fired = true;
    b.classList.add("pressed");
    act();
    tick(450);
  });
  for (const ev of ["pointerup", "pointercancel", "pointerleave"]) b.addEventListener(ev, stop);
  // Keyboards and screen readers click without pointer events.
  b.addEventListener("click", () => {
    if (!fired) act();
    fired = false;
  });
}

// A button held down as long as the finger is on it (a mouse button).
export function holdable(b: HTMLElement, down: () => void, up: () => void): void {
  let held = false;
  const release = () => {
    if (!held) return;
    held = false;
    b.classList.remove("pressed");
    up();
  };
  b.addEventListener("pointerdown", (e) => {
    if (held) return;
    held = true;
    b.setPointerCapture?.(e.pointerId);
    b.classList.add("pressed");
    down();
  });
  b.addEventListener("pointerup", release);
  b.addEventListener("pointercancel", release);
  b.addEventListener("keydown", (e) => {
    if ((e.key === "Enter" || e.key === " ") && !held) {
      e.preventDefault();
      held = true;
      down();
    }
  });
  b.addEventListener("keyup", (e) => {
    if (e.key === "Enter" || e.key === " ") release();
  });
}

// Marks one of a group of role="radio" buttons as checked.
export function checkRadio(group: HTMLElement, chosen: HTMLElement | null): void {
  for (const b of Array.from(group.querySelectorAll<HTMLElement>('[role="radio"]')))
    b.setAttribute("aria-checked", String(b === chosen));
}

// A button tapped while the field has the focus leaves it there, so a phone's on-screen
// keyboard stays open between keys. The focus moves with the mouse's press, touch or not.
export function leavesFocus(b: HTMLElement, field: HTMLElement): void {
  b.addEventListener("mousedown", (e) => {
    if (document.activeElement === field) e.preventDefault();
  });
}
