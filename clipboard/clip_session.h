#pragma once
// The clipboard held open for one use: closed on every way out of the routine that
// opened it. Opening is tried once; a clipboard another program holds is simply busy.
#include "platform/platform.h"

class ClipboardSession {
 public:
  explicit ClipboardSession(Clipboard& clipboard) : c_(clipboard), open_(clipboard.open()) {}
  ~ClipboardSession() {
    if (open_) c_.close();
  }
  ClipboardSession(const ClipboardSession&) = delete;
  ClipboardSession& operator=(const ClipboardSession&) = delete;
  explicit operator bool() const { return open_; }

 private:
  Clipboard& c_;
  bool open_;
};
