import { deviceWord } from "../identity";
import { ClipboardModel } from "../models";
import type { Msg } from "../wire";
import { byId, setStatus } from "./dom";
import type { Remote, Screen } from "./remote";

// Copying needs the Clipboard API, which a page on a plain-http LAN address does not get;
// the old copy command still works there in most browsers.
async function copyText(area: HTMLTextAreaElement): Promise<boolean> {
  const text = area.value;
  if (navigator.clipboard && window.isSecureContext) {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch {
      // fall through to the copy command
    }
  }
  area.focus();
  area.select();
  try {
    return document.execCommand("copy");
  } catch {
    return false;
  }
}

export function clipboardScreen(r: Remote): Screen {
  const model = new ClipboardModel();
  const area = byId<HTMLTextAreaElement>("clip-text");
  const status = byId("clip-status");

  byId("clip-send").addEventListener("click", () => {
    if (!r.isOpen) return setStatus(status, "Not connected to the PC.", "error");
    const res = model.send(area.value);
    if ("error" in res) return setStatus(status, "That text is too long for the PC's clipboard (64 KB at most).", "error");
    r.send(res.msg);
    setStatus(status, area.value ? "Sent to the PC's clipboard." : "The PC's clipboard is now empty.", "ok");
  });
  byId("clip-fetch").addEventListener("click", () => {
    if (!r.isOpen) return setStatus(status, "Not connected to the PC.", "error");
    r.send(model.fetch());
    setStatus(status, "Asking the PC…");
  });
  byId("clip-copy").addEventListener("click", () => {
    void copyText(area).then((ok) =>
      setStatus(status, ok ? `Copied on this ${deviceWord(navigator.userAgent, navigator.maxTouchPoints || 0)}.` : "Select the text and copy it by hand.", ok ? "ok" : "error"));
  });

  return {
    name: "clipboard",
    show() {},
    hide() {},
    message(m: Msg) {
      const reply = model.reply(m);
      if (!reply) return m.t === "clip";
      if ("text" in reply) {
        area.value = reply.text;
        setStatus(status, reply.text ? "The PC's clipboard text is here." : "The PC's clipboard holds empty text.", "ok");
      } else if (reply.error === "toolarge") {
        setStatus(status, "The PC's clipboard text is too long to bring over.", "error");
      } else {
        setStatus(status, "The PC's clipboard holds no text.", "error");
      }
      return true;
    },
  };
}
