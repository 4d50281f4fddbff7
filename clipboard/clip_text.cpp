/*
 * Reads and writes clipboard text, holding the clipboard open only until each function returns. A
 * read with neither flag set means no text or a busy clipboard.
 */
#include "clipboard/clip_text.h"

#include "clipboard/clip_session.h"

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
  // A second limit, on the text returned rather than on the clipboard's block.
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
  // A refused text never gets this far, so the clipboard keeps what it held.
  ClipboardSession open(clipboard);
  if (!open) return false;
  clipboard.empty();
  return clipboard.setText(text);
}
