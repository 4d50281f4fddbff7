#pragma once
// The clipboard's Unicode text, read and replaced for a phone. The host never keeps a
// copy and never logs the contents.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/platform.h"

// A block larger than this is not read at all.
inline constexpr size_t kClipBlockLimit = 4194304;
// The most UTF-8 bytes a text may have, in either direction.
inline constexpr size_t kClipTextLimit = 65536;

struct ClipboardText {
  std::string text;
  bool read = false;
  bool tooLarge = false;
};

ClipboardText getClipboardText(Clipboard& clipboard);
// False, with the clipboard untouched, for a text holding NUL or a busy clipboard.
bool setClipboardText(Clipboard& clipboard, std::string_view text);
