#include "core/conn.h"

#include "core/log.h"

void connState::sendFrame(const OutMap& message, bool plain) {
  // Encoding happens before the lock: a slow encoder never holds up other senders.
  std::optional<std::string> text = encodeJSON(message);
  if (!text) return;
  Error failure;
  {
    std::lock_guard<std::mutex> lk(mu);
    if (!sv1.isOpen() || plain) {
      w_->writeLine(*text);
      return;
    }
    // Sealing and writing under one lock keeps the counters in wire order.
    Result<std::string> sealed = sv1.seal(*text);
    if (sealed) {
      w_->writeLine(*sealed);
      return;
    }
    failure = sealed.error();
  }
  logf("SV1: could not seal an outbound frame: %s", failure.c_str());
}

bool sv1IsOpen(connState& c) {
  std::lock_guard<std::mutex> lk(c.mu);
  return c.sv1.isOpen();
}

Result<std::string> sv1OpenLine(connState& c, std::string_view line) {
  std::lock_guard<std::mutex> lk(c.mu);
  return c.sv1.open(line);
}
