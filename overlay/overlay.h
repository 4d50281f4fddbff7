#pragma once
// The presenter overlay: one for the whole host, shared by every phone. Phones' commands
// reach the overlay's own thread through a queue bounded in count and bytes; that thread
// alone owns the surface and the drawing state. Nobody ever waits for it: a full queue
// drops commands. A reset never queues: it is counted, and the thread applies it ahead of
// whatever was queued before it, so a flood cannot keep a leaving phone's spotlight up.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "base/bounded_queue.h"
#include "base/clock.h"
#include "base/worker.h"
#include "overlay/ovl_cmd.h"
#include "overlay/renderer.h"
#include "platform/overlay.h"
#include "wire/service.h"

// What "ovl.mode" asks for, by name: the radius fraction and the dim percent are both
// numbers and must not trade places on the way.
struct ovlModeArgs {
  std::string mode;
  double rf = 0;
  int64_t dim = 0;
  std::string col;
};

// A phone with a session that leaves resets the shared overlay, before its keys are let go.
inline constexpr CloseStep kOverlayResetStep{ClosePhase::shared, 10};

class Overlay final : public Service {
 public:
  static constexpr size_t kQueueCapacity = 256;
  // What the queued commands may hold together; a few hundred ordinary ones fit many times.
  static constexpr size_t kQueueBytes = size_t{256} << 10;

  Overlay(OverlayDisplay& display, Clock& clock);
  ~Overlay() override;
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  // "ovl.mode", "ovl.move", "ovl.ink", "ovl.timer", "ovl.clear", and the reset when a
  // phone with a session leaves.
  void registerRoutes(Routes& routes) override;
  // The overlay's thread: makes the hidden surface, applies what was queued before it
  // existed, then serves it.
  void start() override;
  void stop() override;

  // Mode "off" resets; any other is passed on as it came (the renderer limits it).
  void SetMode(const ovlModeArgs& a);
  void Reset();
  void Clear();
  void Move(double x, double y);
  void Ink(double x, double y, const std::string& p);
  void SetTimer(bool on, int64_t secs, bool warn);

  size_t queued() const { return cmds_.size(); }

 private:
  struct queuedCmd {
    ovlCmd cmd;
    uint64_t resetsBefore = 0;  // resets asked for before it was queued
    size_t bytes = 0;
  };
  void enqueue(ovlCmd cmd);
  void wake();
  void run(const StopSignal& stop);
  void drain(renderer& r, OverlaySurface& s);

  OverlayDisplay& display_;
  Clock& clock_;
  BoundedQueue<queuedCmd> cmds_{kQueueCapacity};
  std::atomic<size_t> queuedBytes_{0};
  std::atomic<uint64_t> resets_{0};
  // Resets the renderer has had; the overlay thread's own.
  uint64_t resetsApplied_ = 0;
  // Guards surface_ only: set and cleared by the overlay thread, used by wake-ups.
  std::mutex mu_;
  OverlaySurface* surface_ = nullptr;
  bool started_ = false;
  Worker thread_;
};
