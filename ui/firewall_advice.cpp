/*
 * Turns a firewall finding into the wizard's two paragraphs and, where something needs doing, a
 * command. The cases are tried in order: no active firewall, port allowed, then blocked or
 * unknown; the last two differ only in their first sentence and share the same command.
 */
#include "ui/firewall_advice.h"

namespace {
const char* nameOf(FirewallFinding::Kind k) { return k == FirewallFinding::Kind::ufw ? "ufw" : "firewalld"; }

// Port 50808 under ufw gives "sudo ufw allow 50808/tcp". For firewalld, --permanent changes only
// the saved settings, so the reload is what puts them into force.
std::string commandFor(FirewallFinding::Kind k, uint16_t port) {
  const std::string p = std::to_string(port);
  if (k == FirewallFinding::Kind::ufw) return "sudo ufw allow " + p + "/tcp";
  // firewalld's usual zone lets no multicast DNS in either, and phones find the PC by it.
  return "sudo firewall-cmd --permanent --add-port=" + p + "/tcp --add-service=mdns && sudo firewall-cmd --reload";
}
}  // namespace

FirewallAdvice firewallAdvice(const FirewallFinding& f, uint16_t port) {
  const std::string p = std::to_string(port);
  const std::string quiet =
      "Solvaray Host only listens for phones on your Wi-Fi; it never connects to the internet. If phones still "
      "cannot find this PC, check that the router does not keep Wi-Fi devices apart (\"client isolation\").";
  if (f.kind == FirewallFinding::Kind::none || !f.active)
    return {"No firewall on this PC blocks Solvaray Host: phones on the same Wi-Fi can reach it on port " + p + ".",
            quiet, ""};
  const std::string name = nameOf(f.kind);
  // portAllowed may be neither true nor false; comparing with true sends that unknown case on to
  // the advice with a command.
  if (f.portAllowed == true)
    return {"The firewall (" + name + ") lets phones reach Solvaray Host on port " + p + ".", quiet, ""};
  const std::string why =
      f.portAllowed == false
          ? "The firewall (" + name + ") blocks port " + p + ", so phones cannot reach this PC."
          : "The firewall (" + name + ") is on, and only an administrator can read whether it lets port " + p +
                " in.";
  return {why + " To allow it, copy this command and run it in a terminal:",
          "Nothing is changed until you run it; it lets in only what Solvaray Host needs. " + quiet,
          commandFor(f.kind, port)};
}
