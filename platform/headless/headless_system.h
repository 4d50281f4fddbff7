#pragma once
// The virtual computer's settings and figures: a volume, load figures and monitors the
// tests set, and journals of the programs it was asked to run and the targets it was asked
// to open (nothing is really run or opened). The native program plugs this machine's own
// load figures in.
// Kept in this header: the Windows test build takes the virtual desktop from its one
// source file.
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/headless/recent.h"
#include "platform/platform.h"

class HeadlessSystem final : public SystemControl {
 public:
  struct HiddenRun {
    std::string program;
    std::vector<std::string> args;
    std::chrono::milliseconds limit{0};
  };
  struct Monitor {
    bool atOrigin = true;  // on the display that holds the point (0, 0)
    bool readable = true;
    BrightnessRange range;
  };

  Volume masterVolume() override {
    std::lock_guard<std::mutex> lk(mu_);
    return volume_;
  }

  std::optional<CpuTimes> cpuTimes() override {
    std::function<std::optional<CpuTimes>()> source;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (!cpuQueue_.empty()) {
        auto s = cpuQueue_.front();
        cpuQueue_.erase(cpuQueue_.begin());
        return s;
      }
      source = cpuSource_;
    }
    return source ? source() : std::nullopt;
  }

  std::optional<uint32_t> memoryLoad() override {
    std::function<std::optional<uint32_t>()> source;
    {
      std::lock_guard<std::mutex> lk(mu_);
      source = memorySource_;
    }
    return source ? source() : std::nullopt;
  }

  void runHidden(const std::string& program, const std::vector<std::string>& args,
                 std::chrono::milliseconds limit) override {
    std::unique_lock<std::mutex> lk(mu_);
    keepRecent(runs_, HiddenRun{program, args, limit});
    runCount_++;
    cv_.notify_all();
    cv_.wait(lk, [&] { return !holdRuns_; });
  }

  // The virtual computer has no programs: a run gives what the test scripted for that
  // program, and nothing otherwise.
  std::optional<std::string> runCaptured(const std::string& program, const std::vector<std::string>& args,
                                         std::chrono::milliseconds limit) override {
    std::lock_guard<std::mutex> lk(mu_);
    keepRecent(runs_, HiddenRun{program, args, limit});
    runCount_++;
    cv_.notify_all();
    auto it = captured_.find(program);
    return it == captured_.end() ? std::nullopt : it->second;
  }

  std::vector<MonitorHandle> physicalMonitorsAtOrigin() override {
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<MonitorHandle> out;
    for (const auto& [h, m] : monitors_)
      if (m.atOrigin) out.push_back(h);
    if (!out.empty()) outstanding_++;
    return out;
  }

  void releaseMonitors(const std::vector<MonitorHandle>& monitors) override {
    std::lock_guard<std::mutex> lk(mu_);
    if (!monitors.empty()) outstanding_--;
  }

  std::optional<BrightnessRange> monitorBrightness(MonitorHandle monitor) override {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = monitors_.find(monitor);
    if (it == monitors_.end() || !it->second.readable) return std::nullopt;
    return it->second.range;
  }

  bool setMonitorBrightness(MonitorHandle monitor, uint32_t value) override {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = monitors_.find(monitor);
    if (it == monitors_.end()) return false;
    it->second.range.current = value;
    return true;
  }

  bool shellOpen(const std::string& target) override {
    std::function<void(const std::string&)> echo;
    bool ok;
    {
      std::lock_guard<std::mutex> lk(mu_);
      keepRecent(opened_, target);
      ok = !unknownTargets_.count(target);
      echo = openEcho_;
    }
    if (ok && echo) echo(target);
    return ok;
  }

  // Steering and inspection.
  void setVolume(Volume v) {
    std::lock_guard<std::mutex> lk(mu_);
    volume_ = v;
  }
  // Samples handed out one per call before the source is asked.
  void queueCpuTimes(std::optional<CpuTimes> sample) {
    std::lock_guard<std::mutex> lk(mu_);
    cpuQueue_.push_back(sample);
  }
  void setCpuSource(std::function<std::optional<CpuTimes>()> source) {
    std::lock_guard<std::mutex> lk(mu_);
    cpuSource_ = std::move(source);
  }
  void setMemorySource(std::function<std::optional<uint32_t>()> source) {
    std::lock_guard<std::mutex> lk(mu_);
    memorySource_ = std::move(source);
  }
  // While held, each hidden run waits, as a slow program would.
  void holdHiddenRuns(bool hold) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      holdRuns_ = hold;
    }
    cv_.notify_all();
  }
  template <class Rep, class Period>
  bool waitForRuns(size_t count, std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return runCount_ >= count; });
  }
  // What runCaptured gives for the program; nothing makes it a program that cannot run.
  void setCapturedOutput(const std::string& program, std::optional<std::string> output) {
    std::lock_guard<std::mutex> lk(mu_);
    captured_[program] = std::move(output);
  }
  std::vector<HiddenRun> hiddenRuns() const {
    std::lock_guard<std::mutex> lk(mu_);
    return runs_;
  }
  void addMonitor(MonitorHandle handle, Monitor m) {
    std::lock_guard<std::mutex> lk(mu_);
    monitors_[handle] = m;
  }
  std::optional<Monitor> monitor(MonitorHandle handle) const {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = monitors_.find(handle);
    if (it == monitors_.end()) return std::nullopt;
    return it->second;
  }
  // Monitor lists handed out and not yet given back.
  int outstandingMonitorLists() const {
    std::lock_guard<std::mutex> lk(mu_);
    return outstanding_;
  }
  void setUnknownTarget(const std::string& target) {
    std::lock_guard<std::mutex> lk(mu_);
    unknownTargets_.insert(target);
  }
  // Called with every target the shell accepted; the native program prints it.
  void setOpenEcho(std::function<void(const std::string&)> echo) {
    std::lock_guard<std::mutex> lk(mu_);
    openEcho_ = std::move(echo);
  }
  std::vector<std::string> opened() const {
    std::lock_guard<std::mutex> lk(mu_);
    return opened_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Volume volume_{true, false, 0.5f};
  std::vector<std::optional<CpuTimes>> cpuQueue_;
  std::function<std::optional<CpuTimes>()> cpuSource_;
  std::function<std::optional<uint32_t>()> memorySource_;
  std::vector<HiddenRun> runs_;  // the latest few
  size_t runCount_ = 0;
  bool holdRuns_ = false;
  std::map<std::string, std::optional<std::string>> captured_;
  std::map<MonitorHandle, Monitor> monitors_;
  int outstanding_ = 0;
  std::set<std::string> unknownTargets_;
  std::function<void(const std::string&)> openEcho_;
  std::vector<std::string> opened_;
};
