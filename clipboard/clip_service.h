#pragma once
// Clipboard sharing as phones reach it: "clip.get", "clip.set" and the file transfers.
#include "base/log.h"
#include "clipboard/clip_files.h"
#include "platform/platform.h"
#include "wire/service.h"

class ClipboardService final : public Service {
 public:
  ClipboardService(Platform& platform, Log& log, PathStatus status = queryPathStatus);
  ClipboardService(const ClipboardService&) = delete;
  ClipboardService& operator=(const ClipboardService&) = delete;

  void registerRoutes(Routes& routes) override;

  void get(Conn& c, const msg& m);
  void set(const msg& m);

  // The host-wide incoming file: the newest push wins, whichever phone sent it.
  ClipboardFiles files;

 private:
  Clipboard& clipboard_;
  Log& log_;
};
