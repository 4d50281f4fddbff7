#pragma once
// The desktop's side of the tray, for tests on a private bus: a StatusNotifierWatcher that
// owns its name while the object lives and remembers who registered.
#include <systemd/sd-bus.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/worker.h"

// A bus connection of the test's own.
struct BusFree {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
using BusPtr = std::unique_ptr<sd_bus, BusFree>;

inline BusPtr connectTo(const std::string& address) {
  sd_bus* b = nullptr;
  if (sd_bus_new(&b) < 0) return nullptr;
  BusPtr bus(b);
  if (sd_bus_set_address(b, address.c_str()) < 0 || sd_bus_set_bus_client(b, 1) < 0 || sd_bus_start(b) < 0)
    return nullptr;
  return bus;
}

class FakeWatcher {
 public:
  // refuse: a watcher that is there but answers every icon with an error.
  explicit FakeWatcher(const std::string& address, bool refuse = false) : bus_(connectTo(address)), refuse_(refuse) {
    if (!bus_) return;
    sd_bus_add_object_vtable(bus_.get(), nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", kVtable,
                             this);
    if (sd_bus_request_name(bus_.get(), "org.kde.StatusNotifierWatcher", 0) < 0) return;
    worker_.start([this](const StopSignal& stop) {
      while (!stop.raised()) {
        while (sd_bus_process(bus_.get(), nullptr) > 0) {
        }
        sd_bus_wait(bus_.get(), 20000);
      }
    });
  }
  std::vector<std::string> registered() {
    std::lock_guard<std::mutex> lk(mu_);
    return items_;
  }

 private:
  static int registerItem(sd_bus_message* m, void* self, sd_bus_error*) {
    const char* service = nullptr;
    int r = sd_bus_message_read(m, "s", &service);
    if (r < 0) return r;
    auto* w = static_cast<FakeWatcher*>(self);
    if (w->refuse_) return sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Error.Failed", "no icons here");
    {
      std::lock_guard<std::mutex> lk(w->mu_);
      w->items_.push_back(service);
    }
    return sd_bus_reply_method_return(m, "");
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", registerItem, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  BusPtr bus_;
  bool refuse_ = false;
  std::mutex mu_;
  std::vector<std::string> items_;
  Worker worker_;  // last: stops first
};

