#include "core/conn.h"

void connState::sendFrame(const OutMap& message, bool plain) {
  // Encoding happens before the lock: a slow encoder never holds up other senders.
  std::optional<std::string> text = encodeJSON(message);
  if (!text) return;
  std::lock_guard<std::mutex> lk(mu);
  (void)plain;
  w_->writeLine(*text);
}

bool sv1IsOpen(connState& c) {
  std::lock_guard<std::mutex> lk(c.mu);
  return c.sv1.isOpen();
}
