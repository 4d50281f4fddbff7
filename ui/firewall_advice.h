#pragma once
// What the setup wizard's first step says where the system does not ask about the
// firewall itself (Linux): whether a firewall blocks the port, and the one command that
// allows it, for the user to copy and run. Nothing is ever run for them.
#include <cstdint>
#include <string>

#include "platform/firewall.h"

struct FirewallAdvice {
  std::string first;    // the step's first paragraph
  std::string second;   // the quieter one under it
  std::string command;  // to copy; empty when nothing needs doing
};

FirewallAdvice firewallAdvice(const FirewallFinding& f, uint16_t port);
