import { MEDIA_BUTTONS, mediaMessage } from "../media";
import { vitalsSub, vitalsUnsub } from "../messages";
import { readVitals } from "../models";
import type { Msg } from "../wire";
import { byId, make, pressable } from "./dom";
import type { Remote, Screen } from "./remote";

const SVG = "http://www.w3.org/2000/svg";

function icon(id: string): SVGSVGElement {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("aria-hidden", "true");
  const use = document.createElementNS(SVG, "use");
  use.setAttribute("href", "#i-" + id);
  svg.append(use);
  return svg;
}
const SHORT: Record<string, string> = {
  prev: "Previous", playpause: "Play/Pause", next: "Next", voldown: "Vol −", mute: "Mute", volup: "Vol +",
  brightdown: "Dimmer", brightup: "Brighter",
};

export function mediaScreen(r: Remote): Screen {
  const grid = byId("media-buttons");
  for (const b of MEDIA_BUTTONS) {
    const el = make("button", { id: "media-" + b.id, type: "button", "aria-label": b.label });
    el.append(icon(b.id), make("span", {}, SHORT[b.id]));
    pressable(el, () => r.send(mediaMessage(b)), b.repeat);
    grid.append(el);
  }

  const show = (id: string, v: number) => {
    const bar = byId("vitals-" + id);
    const known = v >= 0;
    bar.style.width = (known ? Math.min(v, 100) : 0) + "%";
    if (known) bar.setAttribute("aria-valuenow", String(v));
    else bar.removeAttribute("aria-valuenow");
    byId("vitals-" + id + "-text").textContent = known ? v + "%" : "–";
  };
  const clear = () => {
    for (const id of ["cpu", "ram", "vol"]) show(id, -1);
  };

  return {
    name: "media",
    show() {
      r.send(vitalsSub());
    },
    hide() {
      r.send(vitalsUnsub());
      clear();
    },
    message(m: Msg) {
      const v = readVitals(m);
      if (!v) return false;
      show("cpu", v.cpu);
      show("ram", v.ram);
      show("vol", v.vol);
      return true;
    },
  };
}
