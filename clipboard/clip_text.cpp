#include "clipboard/clip_text.h"

#include "clipboard/clip_routes.h"
#include "clipboard/clip_session.h"
#include "core/conn.h"
#include "core/host.h"
#include "core/log.h"
#include "core/msg.h"

ClipboardText getClipboardText(Clipboard& clipboard) {
  ClipboardText out;
  if (!clipboard.hasText()) return out;
  ClipboardSession open(clipboard);
  if (!open) return out;
  Clipboard::TextRead r = clipboard.text(kClipBlockLimit);
  switch (r.outcome) {
    case Clipboard::TextRead::Outcome::none:
      return out;
    case Clipboard::TextRead::Outcome::tooLarge:
      out.tooLarge = true;
      return out;
    case Clipboard::TextRead::Outcome::read:
      break;
  }
  if (r.text.size() > kClipTextLimit) {
    out.tooLarge = true;
    return out;
  }
  out.text = std::move(r.text);
  out.read = true;
  return out;
}

bool setClipboardText(Clipboard& clipboard, std::string_view text) {
  // The system text format ends at the first NUL: a text holding one cannot be put whole.
  if (text.find('\0') != std::string_view::npos) return false;
  ClipboardSession open(clipboard);
  if (!open) return false;
  clipboard.empty();
  return clipboard.setText(text);
}

void clipGet(Host& host, connState& c, const msg& m) {
  ClipboardText got = getClipboardText(host.platform.clipboard());
  OutMap reply = {{"t", "clip"}, {"id", m.Id}};
  if (got.tooLarge)
    reply["err"] = "toolarge";
  else if (got.read)
    reply["s"] = std::move(got.text);
  else
    reply["err"] = "empty";
  c.send(reply);
  logf("clipboard");
}

void clipSet(Host& host, connState&, const msg& m) {
  if (m.S.size() <= kClipTextLimit) (void)setClipboardText(host.platform.clipboard(), m.S);
  logf("clipboard");
}
