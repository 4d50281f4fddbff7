#pragma once
// The brightness steps of "brightup"/"brightdown", applied off the reader tasks by one
// worker.
#include <memory>
#include <string>
#include <thread>

#include "base/bounded_queue.h"
#include "base/worker.h"
#include "platform/platform.h"

// The PowerShell text that moves every built-in panel's brightness by the step.
std::string brightnessScript(int step);
// A built-in panel, through the system's monitor-brightness service.
void setBrightnessWMI(SystemControl& sys, int step);
// External monitors of the display at (0, 0), over DDC/CI.
void setBrightnessDDC(SystemControl& sys, int step);

// Applies queued steps one after another, each both ways. Producers never wait: a step
// that finds the four places taken is dropped.
class BrightnessWorker {
 public:
  static constexpr size_t kQueuePlaces = 4;

  explicit BrightnessWorker(SystemControl& sys);
  ~BrightnessWorker();
  BrightnessWorker(const BrightnessWorker&) = delete;
  BrightnessWorker& operator=(const BrightnessWorker&) = delete;

  void start();
  void stop();
  // False when the step was dropped.
  bool offer(int step);

 private:
  void run();

  SystemControl& sys_;
  BoundedQueue<int> queue_{kQueuePlaces};
  bool stopped_ = false;
  Worker thread_;
};
