import { castScanUnsub } from "../messages";
import { CastModel } from "../models";
import type { Msg } from "../wire";
import { byId, make, setStatus } from "./dom";
import type { Remote, Screen } from "./remote";

const TYPE_NAMES: Record<string, string> = {
  miracast: "Wireless display (Miracast)",
  cast: "Chromecast",
  airplay: "AirPlay",
};

export function castScreen(r: Remote): Screen {
  const model = new CastModel();
  const list = byId("cast-list");
  const empty = byId("cast-empty");
  const status = byId("cast-status");
  const notice = byId("cast-notice");
  const stop = byId("cast-stop");

  const render = () => {
    list.replaceChildren();
    for (const t of model.targets) {
      const li = make("li", { class: "cast-item", "data-id": t.id, "data-stale": String(!!t.stale) });
      const names = make("span", { class: "names" });
      names.append(make("span", { class: "name" }, t.name || t.id),
        make("span", { class: "type" }, (TYPE_NAMES[t.type] ?? t.type) + (t.stale ? " · not seen lately" : "")));
      const b = make("button", { type: "button", class: "cast-start", "aria-label": "Cast to " + (t.name || t.id) }, "Cast");
      b.addEventListener("click", () => {
        r.send(model.start(t));
        setStatus(status, "Starting the cast to " + (t.name || t.id) + "…");
        notice.textContent = "";
      });
      li.append(names, b);
      list.append(li);
    }
    empty.hidden = model.targets.length > 0;
    const text = model.describe();
    if (text) setStatus(status, text, model.session?.state === "casting" ? "ok" : "");
    stop.hidden = !model.session || model.session.state === "stopped";
    notice.textContent = model.notice;
  };

  stop.addEventListener("click", () => {
    const m = model.stop();
    if (m) r.send(m);
  });

  return {
    name: "cast",
    show() {
      empty.textContent = "Looking for screens…";
      r.send(model.subscribe());
    },
    hide() {
      r.send(castScanUnsub());
    },
    message(m: Msg) {
      if (!model.apply(m)) return false;
      if (m.t === "cast.targets") empty.textContent = "No screens found yet.";
      render();
      return true;
    },
  };
}
