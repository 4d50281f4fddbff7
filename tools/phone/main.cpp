// solvaray-phone: a phone on the command line. It pairs with a host, opens sealed sessions
// and sends messages, so the host can be driven and checked without the phone app.
#include <asio/ip/host_name.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "secure/sv1_primitives.h"
#include "tools/phone/phone.h"

using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

constexpr milliseconds connectTimeout{5000};
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
constexpr int codeAttempts = 3;

const char* usageText =
    "usage:\n"
    "  solvaray-phone pair HOST[:PORT] [--code CODE] [--name NAME] [--id FILE]\n"
    "  solvaray-phone send HOST[:PORT] [--id FILE] [--wait SECONDS] JSON...\n"
    "  solvaray-phone hello HOST[:PORT] [--name NAME] [--wait SECONDS]\n"
    "The identity file is solvaray-phone.json in the current folder unless --id or the\n"
    "environment variable SOLVARAY_PHONE_ID names another. The port defaults to 50808.\n";

struct Args {
  std::string command, address, code, name, idPath;
  bool haveCode = false, haveName = false;
  double waitSeconds = -1;
  std::vector<std::string> messages;
};

int usage(const std::string& problem) {
  if (!problem.empty()) std::cerr << "solvaray-phone: " << problem << "\n";
  std::cerr << usageText;
  return exitUsage;
}

int fail(const std::string& why) {
  std::cerr << "solvaray-phone: " << why << "\n";
  return exitFailure;
}

bool parseSeconds(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !(v >= 0) || v > 86400) return false;
  out = v;
  return true;
}

// Options may stand anywhere after the command, as "--opt VALUE" or "--opt=VALUE".
bool parseArgs(int argc, char** argv, Args& a, std::string& problem) {
  if (argc < 2) return false;
  a.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      std::string key = arg, value;
      bool inline_ = false;
      if (auto eq = arg.find('='); eq != std::string::npos) {
        key = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        inline_ = true;
      }
      if (key != "--code" && key != "--name" && key != "--id" && key != "--wait") {
        problem = "unknown option " + key;
        return false;
      }
      if (!inline_) {
        if (i + 1 >= argc) {
          problem = key + " needs a value";
          return false;
        }
        value = argv[++i];
      }
      if (key == "--code") {
        a.code = value;
        a.haveCode = true;
      } else if (key == "--name") {
        a.name = value;
        a.haveName = true;
      } else if (key == "--id") {
        a.idPath = value;
      } else if (!parseSeconds(value, a.waitSeconds)) {
        problem = "--wait takes a number of seconds";
        return false;
      }
      continue;
    }
    if (a.address.empty()) {
      a.address = arg;
    } else {
      a.messages.push_back(arg);
    }
  }
  if (a.address.empty()) {
    problem = "no host given";
    return false;
  }
  return true;
}

std::string identityPath(const Args& a) {
  if (!a.idPath.empty()) return a.idPath;
  if (const char* env = std::getenv("SOLVARAY_PHONE_ID"); env && *env) return env;
  return "solvaray-phone.json";
}

std::string defaultName() {
  asio::error_code ec;
  std::string host = asio::ip::host_name(ec);
  return ec || host.empty() ? std::string("solvaray-phone") : host;
}

milliseconds waitFor(const Args& a, double fallbackSeconds) {
  double s = a.waitSeconds >= 0 ? a.waitSeconds : fallbackSeconds;
  return milliseconds(static_cast<int64_t>(s * 1000));
}

Result<std::unique_ptr<PhoneConn>> dial(const Args& a) {
  auto addr = parsePhoneAddress(a.address);
  if (!addr) return addr.error();
  return PhoneConn::connect(addr->host, addr->port, connectTimeout);
}

// Prints every message until the time is up (or the one named stopAt has come): how many,
// or -1 when the connection broke on the way.
int printReplies(PhoneConn& conn, milliseconds span, std::string_view stopAt = {}) {
  auto deadline = steady_clock::now() + span;
  int printed = 0;
  while (true) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return printed;
    auto reply = conn.receive(left);
    if (!reply) {
      if (conn.openFailed()) {
        std::cerr << "solvaray-phone: a sealed line from the host failed to open\n";
        return -1;
      }
      if (conn.closed()) {
        std::cerr << "solvaray-phone: the host closed the connection\n";
        return -1;
      }
      return printed;
    }
    std::cout << *reply << "\n" << std::flush;
    ++printed;
    if (!stopAt.empty()) {
      auto j = nlohmann::json::parse(*reply, nullptr, false);
      if (!j.is_object()) continue;
      auto t = j.find("t");
      if (t != j.end() && t->is_string() && t->get_ref<const std::string&>() == stopAt)
        return printed;
    }
  }
}

// The code as typed, or nothing when the user gave up.
std::optional<std::string> promptCode() {
  for (int attempt = 0; attempt < codeAttempts; ++attempt) {
    std::cerr << "Pairing code: " << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) {
      std::cerr << "\n";
      return std::nullopt;
    }
    if (sv1NormalizeCode(line).empty()) return std::nullopt;
    if (sv1CodeBytes(line)) return line;
    std::cerr << "That is not a pairing code: 12 letters and digits, as the computer shows.\n";
  }
  return std::nullopt;
}

int cmdPair(const Args& a) {
  if (!a.messages.empty()) return usage("pair takes no messages");
  std::string path = identityPath(a);
  std::error_code ec;
  Result<PhoneIdentity> loaded = std::filesystem::exists(path, ec)
                                     ? loadPhoneIdentity(path)
                                     : newPhoneIdentity(a.haveName ? a.name : defaultName());
  if (!loaded) return fail(loaded.error().text);
  PhoneIdentity id = std::move(*loaded);
  if (a.haveName) id.name = a.name;
  if (a.haveCode && !sv1CodeBytes(a.code)) return fail("that is not a pairing code");

  auto conn = dial(a);
  if (!conn) return fail(conn.error().text);
  auto start = (*conn)->beginPairing(id);
  if (!start) return fail("pairing failed: " + start.error().text);
  if (!start->accepted()) return fail("pairing refused: " + start->why);

  std::string code;
  if (a.haveCode) {
    code = a.code;
  } else {
    auto typed = promptCode();
    if (!typed) {
      (void)(*conn)->cancelPairing();
      return fail("pairing cancelled");
    }
    code = std::move(*typed);
  }
  auto end = (*conn)->confirmPairing(id, *start, code);
  if (!end) return fail("pairing failed: " + end.error().text);
  if (!end->accepted()) {
    // Each failed confirmation counts against the code on the computer.
    return fail("pairing refused: " + end->why + (end->why == "mac" ? " (wrong code)" : ""));
  }

  Status saved = savePhoneIdentity(id, path);
  if (!saved) return fail("paired, but " + saved.error().text);
  std::cout << "paired with " << start->hostName << " (hid " << id.hostId << ")\n";
  return 0;
}

int cmdSend(const Args& a) {
  for (const auto& m : a.messages) {
    auto j = nlohmann::json::parse(m, nullptr, false);
    if (!j.is_object()) return usage("not a JSON object: " + m);
  }
  auto id = loadPhoneIdentity(identityPath(a));
  if (!id) return fail(id.error().text);
  if (!id->paired()) return fail("not paired yet: run solvaray-phone pair first");

  auto conn = dial(a);
  if (!conn) return fail(conn.error().text);
  PhoneConn& c = **conn;
  auto start = c.beginSession(*id, 2);
  if (!start) return fail("session failed: " + start.error().text);
  if (!start->accepted()) return fail("session refused: " + start->why);
  auto end = c.confirmSession(*start);
  if (!end) return fail("session failed: " + end.error().text);
  if (!end->accepted()) return fail("session refused: " + end->why);
  std::cerr << "session open with " << start->hostName << "\n";

  for (const auto& m : a.messages) {
    Status sent = c.sendJSON(m);
    if (!sent) return fail("send failed: " + sent.error().text);
  }
  return printReplies(c, waitFor(a, 1.0)) < 0 ? exitFailure : 0;
}

int cmdHello(const Args& a) {
  if (!a.messages.empty()) return usage("hello takes no messages");
  auto conn = dial(a);
  if (!conn) return fail(conn.error().text);
  PhoneConn& c = **conn;
  Status sent = c.send({{"t", "hello"}, {"v", 2}, {"name", a.haveName ? a.name : defaultName()}});
  if (sent) sent = c.send({{"t", "ping"}});
  if (!sent) return fail("send failed: " + sent.error().text);
  // The pong answers last, so it ends the probe early.
  int printed = printReplies(c, waitFor(a, 2.0), "pong");
  if (printed == 0) return fail("no answer from the host");
  return printed < 0 ? exitFailure : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  std::string problem;
  if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << usageText;
    return 0;
  }
  if (!parseArgs(argc, argv, a, problem)) return usage(problem);
  if (a.command == "pair") return cmdPair(a);
  if (a.command == "send") return cmdSend(a);
  if (a.command == "hello") return cmdHello(a);
  return usage("unknown command " + a.command);
}
