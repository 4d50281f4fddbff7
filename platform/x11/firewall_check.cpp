/*
 * Finds out whether a Linux firewall is on and whether it lets a TCP port in. A check reads ufw's
 * files under the root first, and when ufw is enabled its finding stands and firewalld is not
 * asked. Otherwise, and only on the real file system, firewall-cmd is run through a
 * spawn-and-capture helper with a time limit. The ufw parsers take text rather than paths, so the
 * class does the reading and they do the judging.
 */
#include "platform/x11/firewall_check.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The value of KEY=value on a line of its own, quotes and spaces dropped.
std::optional<std::string> setting(std::string_view text, std::string_view key) {
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::string_view l(line);
    l.remove_prefix(start);
    // The '=' must follow the key directly, so a longer name that merely begins with the key does
    // not match. The first matching line wins.
    if (l.substr(0, key.size()) != key || l.size() <= key.size() || l[key.size()] != '=') continue;
    std::string v(l.substr(key.size() + 1));
    std::string out;
    for (char c : v)
      if (c != '"' && c != '\'' && c != ' ' && c != '\t' && c != '\r') out += c;
    return out;
  }
  return std::nullopt;
}

// Nothing for a file that cannot be opened, an empty string for an empty one; check() treats the
// two differently.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// What a command printed and how it ended, or nothing when it could not run in time.
struct Ran {
  int status = -1;
  std::string out;
};
// Reads the child's standard output through a pipe until the child closes it or the limit passes.
// After a successful spawn both ways out of the loop reach waitpid, so no zombie stays behind.
std::optional<Ran> run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int r = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end has to go, or read would never report the end of the
  // output.
  close(fds[1]);
  if (r != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  Ran ran;
  const auto until = std::chrono::steady_clock::now() + limit;
  bool timedOut = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // A timeout or an interrupted poll also lands here; the top of the loop then works out the
    // time left anew.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[512];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    // Past the cap the output is still read but dropped, so a talkative child does not block on a
    // full pipe.
    if (ran.out.size() < 65536) ran.out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  // Killed before the wait below, which would otherwise last as long as the hung child does.
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (timedOut) return std::nullopt;
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// Tries each comma-separated piece in turn, range ends included. For "80,50000:51000" and port
// 50808, 80 differs, then 50000 <= 50808 <= 51000 gives true.
bool inRange(std::string_view ports, uint16_t port) {
  // "50808", "50000:51000", or a list "80,443,50808".
  size_t start = 0;
  while (start <= ports.size()) {
    size_t end = ports.find(',', start);
    std::string_view one = ports.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    size_t colon = one.find(':');
    try {
      if (colon == std::string_view::npos) {
        if (!one.empty() && std::stoul(std::string(one)) == port) return true;
      } else {
        unsigned long lo = std::stoul(std::string(one.substr(0, colon))), hi = std::stoul(std::string(one.substr(colon + 1)));
        if (lo <= port && port <= hi) return true;
      }
    } catch (...) {
      // Not a port: a service name; it is not ours.
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

class LinuxFirewallCheck final : public FirewallCheck {
 public:
  explicit LinuxFirewallCheck(std::string root) : root_(std::move(root)) {}

  FirewallFinding check(uint16_t port) override {
    FirewallFinding f;
    if (auto conf = readFile(root_ + "/etc/ufw/ufw.conf"); conf && ufwEnabled(*conf)) {
      f.kind = FirewallFinding::Kind::ufw;
      auto defaults = readFile(root_ + "/etc/default/ufw");
      // A missing defaults file counts as dropping, as does a missing policy line within it.
      f.active = !defaults || ufwDropsByDefault(*defaults);
      // The rules are root's to read; without them nobody can say.
      auto v4 = readFile(root_ + "/etc/ufw/user.rules");
      if (v4) f.portAllowed = ufwRulesAllow(*v4, port);
      return f;
    }
    // Under a test root the command would answer for the real machine, not for the folder given.
    if (!root_.empty()) return f;
    if (auto state = run({"firewall-cmd", "--state"}, std::chrono::seconds(5)); state && state->status == 0 &&
                                                                              state->out.rfind("running", 0) == 0) {
      f.kind = FirewallFinding::Kind::firewalld;
      f.active = true;
      // "yes" with status 0, "no" with status 1; anything else (refused, no answer) is unknown.
      auto q = run({"firewall-cmd", "--query-port=" + std::to_string(port) + "/tcp"}, std::chrono::seconds(5));
      if (q && q->status == 0 && q->out.rfind("yes", 0) == 0) f.portAllowed = true;
      if (q && q->status == 1 && q->out.rfind("no", 0) == 0) f.portAllowed = false;
    }
    return f;
  }

 private:
  const std::string root_;
};

}  // namespace

bool ufwEnabled(std::string_view conf) {
  auto v = setting(conf, "ENABLED");
  return v && (*v == "yes" || *v == "YES");
}

bool ufwDropsByDefault(std::string_view defaults) {
  auto v = setting(defaults, "DEFAULT_INPUT_POLICY");
  return !v || *v != "ACCEPT";
}

bool ufwRulesAllow(std::string_view rules, uint16_t port) {
  // ufw keeps each rule as a comment: "### tuple ### allow tcp 50808 0.0.0.0/0 any 0.0.0.0/0 in".
  std::istringstream in{std::string(rules)};
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view tag = "### tuple ### ";
    if (line.rfind(tag, 0) != 0) continue;
    std::istringstream fields(line.substr(tag.size()));
    std::string action, proto, dport, dst, sport, src, direction;
    fields >> action >> proto >> dport >> dst >> sport >> src >> direction;
    if (action != "allow" || (proto != "tcp" && proto != "any")) continue;
    if (direction != "in" || (src != "0.0.0.0/0" && src != "::/0")) continue;
    if (dport == "any" || inRange(dport, port)) return true;
  }
  return false;
}

std::unique_ptr<FirewallCheck> makeLinuxFirewallCheck(std::string root) {
  return std::make_unique<LinuxFirewallCheck>(std::move(root));
}
