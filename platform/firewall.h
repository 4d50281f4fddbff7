#pragma once
// Whether a firewall on this computer keeps phones from reaching the host's port. On
// Windows the system asks the user itself; elsewhere the setup wizard asks this.
#include <cstdint>
#include <optional>

struct FirewallFinding {
  enum class Kind { none, ufw, firewalld } kind = Kind::none;
  // Filtering incoming connections now.
  bool active = false;
  // Whether its rules let the port in; nothing when they cannot be read without root.
  std::optional<bool> portAllowed;
};

class FirewallCheck {
 public:
  virtual ~FirewallCheck() = default;
  // Looks, changes nothing; may take a moment (it may ask the firewall's daemon). Called
  // from the wizard's window thread.
  virtual FirewallFinding check(uint16_t tcpPort) = 0;
};
