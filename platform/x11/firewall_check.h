#pragma once
// The firewalls of Linux desktops: ufw (Debian, Ubuntu, Mint), read from its files, which
// needs no root for whether it is on; firewalld (Fedora, openSUSE), asked through its
// command, which answers queries without root.
#include <memory>
#include <optional>
#include <string_view>

#include "platform/firewall.h"

// ufw.conf's ENABLED=yes.
bool ufwEnabled(std::string_view conf);
// Whether ufw's user rules (user.rules) let the TCP port in from anywhere.
bool ufwRulesAllow(std::string_view rules, uint16_t port);
// Whether /etc/default/ufw drops incoming connections by default.
bool ufwDropsByDefault(std::string_view defaults);

// root: where the file system starts, "" for the real one (tests give a folder).
std::unique_ptr<FirewallCheck> makeLinuxFirewallCheck(std::string root = "");
