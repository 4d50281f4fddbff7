// solvaray-phone: a phone on the command line. It pairs with a host, opens sealed sessions
// and sends messages, so the host can be driven and checked without the phone app.
#include <asio/ip/host_name.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/base64.h"
#include "secure/sv1_primitives.h"
#include "tools/phone/phone.h"

using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// Bounds the connecting only; waiting for messages has its own time, from --wait or the command's
// default.
constexpr milliseconds connectTimeout{5000};
// 1 means that the command was understood but did not succeed, 2 that the command line itself was
// wrong. Scripts can tell the two apart.
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
// How often a mistyped code may be entered again. These tries are judged here by the code's form
// and are not sent to the host.
constexpr int codeAttempts = 3;

const char* usageText =
    "usage:\n"
    "  solvaray-phone pair HOST[:PORT] [--code CODE] [--name NAME] [--id FILE]\n"
    "  solvaray-phone send HOST[:PORT] [--id FILE] [--wait SECONDS] JSON...\n"
    "  solvaray-phone hello HOST[:PORT] [--name NAME] [--wait SECONDS]\n"
    "  solvaray-phone view HOST[:PORT] [--id FILE] [--size WxH] [--zoom Z] [--follow MODE]\n"
    "                 [--monitor N] [--out FOLDER] [--frames N] [--wait SECONDS] [JSON...]\n"
    "  solvaray-phone edge HOST[:PORT] [--id FILE] [--sides LIST] [--wait SECONDS] [JSON...]\n"
    "view watches the screen: it writes each frame to FOLDER as a .jpg, or prints its size, and\n"
    "ends after N frames or the wait (10 s), printing the rate. --monitor N shows that monitor\n"
    "(from 0, as the states' \"mons\" list them) instead of the primary. JSON messages (tv.zoom,\n"
    "tv.pan, tv.point, tv.follow, tv.mon) are sent once the first frame came. edge arms the\n"
    "sides (left,right,top,bottom) and prints edge events for the wait (10 s), after sending the\n"
    "JSON messages.\n"
    "The identity file is solvaray-phone.json in the current folder unless --id or the\n"
    "environment variable SOLVARAY_PHONE_ID names another. The port defaults to 50808.\n";

struct Args {
  std::string command, address, code, name, idPath;
  // Tell an option given with an empty value from one not given at all.
  bool haveCode = false, haveName = false;
  // Negative means not given; waitFor then takes the command's own default. Zero is a real value
  // and means no waiting.
  double waitSeconds = -1;
  // view and edge
  int64_t width = 640, height = 360, frames = 0;
  int64_t monitor = -1;  // none named: the primary, as a phone that knows no monitors sees
  // Zero leaves the zoom out of the subscription.
  double zoom = 0;
  std::string follow, outDir, sides = "left,right,top,bottom";
  std::vector<std::string> messages;
};

// Prints the problem, if there is one, before the usage text. Returns the exit code, so a command
// can end with "return usage(...)"; fail works the same way.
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
  // The number must reach to the end of the text, so "5s" is refused. Writing !(v >= 0) instead of
  // v < 0 also catches NaN, and the limit of one day catches infinity and keeps the later
  // conversion to milliseconds in range.
  if (end != text.c_str() + text.size() || !(v >= 0) || v > 86400) return false;
  out = v;
  return true;
}

// Options may stand anywhere after the command, as "--opt VALUE" or "--opt=VALUE".
bool parseArgs(int argc, char** argv, Args& a, std::string& problem) {
  // No command at all: the problem stays empty, so usage prints the text alone.
  if (argc < 2) return false;
  a.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    // A bare "--" is too short to be an option and counts as an ordinary argument.
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      std::string key = arg, value;
      bool inline_ = false;
      // Split at the first equals sign only, so "--out=a=b" names the folder "a=b".
      if (auto eq = arg.find('='); eq != std::string::npos) {
        key = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        inline_ = true;
      }
      // Checked before a value is taken, so an unknown option is reported by name and doesn't
      // swallow the next argument. The chain below relies on it too: its last branch takes
      // whatever is left to be --wait, so an option added here needs a branch of its own.
      const char* const known[] = {"--code", "--name", "--id",     "--wait",   "--size",
                                   "--zoom", "--follow", "--out", "--frames", "--sides", "--monitor"};
      if (std::find(std::begin(known), std::end(known), key) == std::end(known)) {
        problem = "unknown option " + key;
        return false;
      }
      if (!inline_) {
        if (i + 1 >= argc) {
          problem = key + " needs a value";
          return false;
        }
        // The next argument is taken as it stands, even if it begins with "--".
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
      } else if (key == "--size") {
        char x = 0;
        int consumed = 0;
        long long w = 0, h = 0;
        // %n stores how many characters were read and does not count among the 3 matches. It must
        // equal the length: "640x360px" matches all three parts but stops at 7 of 9 characters.
        if (std::sscanf(value.c_str(), "%lld%c%lld%n", &w, &x, &h, &consumed) != 3 || x != 'x' ||
            consumed != static_cast<int>(value.size())) {
          problem = "--size takes WIDTHxHEIGHT";
          return false;
        }
        a.width = w;
        a.height = h;
      } else if (key == "--zoom") {
        char* end = nullptr;
        a.zoom = std::strtod(value.c_str(), &end);
        // strtod stops at the first character it can't use, so the end pointer must have reached
        // the end of the text. An empty text needs its own test, as there the two are equal.
        if (value.empty() || end != value.c_str() + value.size()) {
          problem = "--zoom takes a number";
          return false;
        }
      } else if (key == "--monitor") {
        char* end = nullptr;
        a.monitor = std::strtoll(value.c_str(), &end, 10);
        // Negative numbers are refused, which keeps -1 free to mean that no monitor was named.
        if (value.empty() || end != value.c_str() + value.size() || a.monitor < 0) {
          problem = "--monitor takes an index from 0";
          return false;
        }
      } else if (key == "--follow") {
        a.follow = value;
      } else if (key == "--out") {
        a.outDir = value;
      } else if (key == "--sides") {
        a.sides = value;
      } else if (key == "--frames") {
        char* end = nullptr;
        a.frames = std::strtoll(value.c_str(), &end, 10);
        if (value.empty() || end != value.c_str() + value.size() || a.frames < 0) {
          problem = "--frames takes a count";
          return false;
        }
      } else if (!parseSeconds(value, a.waitSeconds)) {
        problem = "--wait takes a number of seconds";
        return false;
      }
      continue;
    }
    // The first plain argument is the host and the others are messages, kept in their order.
    // Whether they are JSON, or wanted at all, is for the command to check.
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

// The option wins over the environment variable, and that over the file in the current folder.
std::string identityPath(const Args& a) {
  if (!a.idPath.empty()) return a.idPath;
  // A variable that is set but empty counts as not set.
  if (const char* env = std::getenv("SOLVARAY_PHONE_ID"); env && *env) return env;
  return "solvaray-phone.json";
}

std::string defaultName() {
  asio::error_code ec;
  std::string host = asio::ip::host_name(ec);
  // The computer's own name, or a fixed one when it can't be read or is empty.
  return ec || host.empty() ? std::string("solvaray-phone") : host;
}

milliseconds waitFor(const Args& a, double fallbackSeconds) {
  // The fraction survives down to milliseconds: 1.5 becomes 1500.
  double s = a.waitSeconds >= 0 ? a.waitSeconds : fallbackSeconds;
  return milliseconds(static_cast<int64_t>(s * 1000));
}

Result<std::unique_ptr<PhoneConn>> dial(const Args& a) {
  auto addr = parsePhoneAddress(a.address);
  // A bad address ends here, before any connection is tried.
  if (!addr) return addr.error();
  return PhoneConn::connect(addr->host, addr->port, connectTimeout);
}

// Prints every message until the time is up (or the one named stopAt has come): how many,
// or -1 when the connection broke on the way.
int printReplies(PhoneConn& conn, milliseconds span, std::string_view stopAt = {}) {
  // Set once for the whole call, so a host that keeps sending can't stretch the wait.
  auto deadline = steady_clock::now() + span;
  int printed = 0;
  while (true) {
    // Rounded down to whole milliseconds, so less than one left counts as time up.
    auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return printed;
    auto reply = conn.receive(left);
    if (!reply) {
      // A failed receive has three meanings: a line that didn't open and a closed connection give
      // -1, and anything else is taken as the time running out, which gives the count so far.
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
    // Flushed line by line, so a program reading from a pipe sees each message as it comes.
    std::cout << *reply << "\n" << std::flush;
    ++printed;
    if (!stopAt.empty()) {
      // Parsing without exceptions: a line that isn't JSON gives a value that is no object, and is
      // printed and counted but can't be the last one. The message named stopAt is itself printed
      // and counted.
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
    // Prompts and complaints go to standard error, which leaves standard output to the results.
    std::cerr << "Pairing code: " << std::flush;
    std::string line;
    // The end of the input counts as giving up, and so does a line with nothing left after
    // normalizing.
    if (!std::getline(std::cin, line)) {
      std::cerr << "\n";
      return std::nullopt;
    }
    if (sv1NormalizeCode(line).empty()) return std::nullopt;
    // The line is returned as it was typed, once it is known to have the form of a code.
    if (sv1CodeBytes(line)) return line;
    std::cerr << "That is not a pairing code: 12 letters and digits, as the computer shows.\n";
  }
  return std::nullopt;
}

int cmdPair(const Args& a) {
  if (!a.messages.empty()) return usage("pair takes no messages");
  std::string path = identityPath(a);
  // The call with an error code doesn't throw; a path that can't be examined counts as not
  // existing. An identity that does exist is loaded and paired again under its old identity, not
  // replaced.
  std::error_code ec;
  Result<PhoneIdentity> loaded = std::filesystem::exists(path, ec)
                                     ? loadPhoneIdentity(path)
                                     : newPhoneIdentity(a.haveName ? a.name : defaultName());
  if (!loaded) return fail(loaded.error().text);
  PhoneIdentity id = std::move(*loaded);
  // A name on the command line also overrides the one stored in a loaded identity.
  if (a.haveName) id.name = a.name;
  // Checked before dialling, so a mistyped code doesn't start a pairing on the host.
  if (a.haveCode && !sv1CodeBytes(a.code)) return fail("that is not a pairing code");

  auto conn = dial(a);
  if (!conn) return fail(conn.error().text);
  // Pairing is begun before the code is asked for, so a host that refuses is reported without
  // making the user type.
  auto start = (*conn)->beginPairing(id);
  if (!start) return fail("pairing failed: " + start.error().text);
  if (!start->accepted()) return fail("pairing refused: " + start->why);

  std::string code;
  if (a.haveCode) {
    code = a.code;
  } else {
    auto typed = promptCode();
    // The host is told of the cancelling, but whether that message got through makes no difference
    // to the result.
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

  // Written only after the host accepted, so a failed or refused pairing leaves the file as it
  // was. When the writing fails, the host has already paired, and the message says so.
  Status saved = savePhoneIdentity(id, path);
  if (!saved) return fail("paired, but " + saved.error().text);
  std::cout << "paired with " << start->hostName << " (hid " << id.hostId << ")\n";
  return 0;
}

int cmdSend(const Args& a) {
  // All the messages are checked before connecting, so a mistake in the last one can't leave the
  // earlier ones already sent.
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
  // The two steps are taken apart here so that a refusal by the host, with its reason, is reported
  // differently from a failure on the way.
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
  // Listens for the full time, as no last message is named. Silence is no failure: 0 replies still
  // end with exit code 0, and only a broken connection with 1.
  return printReplies(c, waitFor(a, 1.0)) < 0 ? exitFailure : 0;
}

int cmdHello(const Args& a) {
  if (!a.messages.empty()) return usage("hello takes no messages");
  auto conn = dial(a);
  if (!conn) return fail(conn.error().text);
  PhoneConn& c = **conn;
  // Sent without an identity and outside a session, so it also works with a host this phone was
  // never paired with.
  Status sent = c.send({{"t", "hello"}, {"v", 2}, {"name", a.haveName ? a.name : defaultName()}});
  if (sent) sent = c.send({{"t", "ping"}});
  if (!sent) return fail("send failed: " + sent.error().text);
  // The pong answers last, so it ends the probe early.
  int printed = printReplies(c, waitFor(a, 2.0), "pong");
  // Here silence is a failure, unlike in send: the probe exists to find out whether the host
  // answers. A broken connection gives -1 and has already been reported.
  if (printed == 0) return fail("no answer from the host");
  return printed < 0 ? exitFailure : 0;
}

// A sealed session with the identity of the arguments, announcing the extended protocol.
Result<std::unique_ptr<PhoneConn>> openSession(const Args& a) {
  auto id = loadPhoneIdentity(identityPath(a));
  if (!id) return id.error();
  if (!id->paired()) return Error("not paired yet: run solvaray-phone pair first");
  auto conn = dial(a);
  if (!conn) return conn.error();
  Status st = (*conn)->openSession(*id, 2);
  if (!st) return Error("session failed: " + st.error().text);
  // Hands the connection over to the caller, who keeps the session open by keeping the pointer.
  return std::move(*conn);
}

// The messages given as arguments, sent as they are.
Status sendAll(PhoneConn& c, const std::vector<std::string>& messages) {
  // Stops at the first message that can't be sent; the ones before it have already gone out.
  for (const auto& m : messages)
    if (Status st = c.sendJSON(m); !st) return st;
  return Status::ok();
}

// On false, bad holds the first message that is not an object. An empty list passes.
bool allObjects(const std::vector<std::string>& messages, std::string& bad) {
  for (const auto& m : messages)
    if (!nlohmann::json::parse(m, nullptr, false).is_object()) {
      bad = m;
      return false;
    }
  return true;
}

int cmdView(const Args& a) {
  std::string bad;
  if (!allObjects(a.messages, bad)) return usage("not a JSON object: " + bad);
  // The folder is made before connecting, so a bad path is reported without opening a session. One
  // that already exists is fine.
  if (!a.outDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(a.outDir, ec);
    if (ec) return fail("cannot make " + a.outDir + ": " + ec.message());
  }
  auto conn = openSession(a);
  if (!conn) return fail(conn.error().text);
  PhoneConn& c = **conn;
  // Zoom, follow mode and monitor are added only when given, which leaves the choice to the host
  // otherwise.
  OutMap sub{{"t", "tv.sub"}, {"w", a.width}, {"h", a.height}};
  if (a.zoom > 0) sub["z"] = a.zoom;
  if (!a.follow.empty()) sub["f"] = a.follow;
  if (a.monitor >= 0) sub["mon"] = a.monitor;
  if (Status st = c.send(sub); !st) return fail("send failed: " + st.error().text);

  // Taken before the first frame arrives, so the rate printed at the end includes the wait for it:
  // 20 frames by the end of 10 s make 2 per second.
  auto begin = steady_clock::now();
  auto deadline = begin + waitFor(a, 10.0);
  int64_t frames = 0;
  // True once the messages have gone out, and from the start when there are none to send.
  bool steered = a.messages.empty();
  int status = 0;
  // A frame count of 0 sets no limit, and then only the time or the connection ends the loop.
  while (a.frames == 0 || frames < a.frames) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) break;
    auto line = c.receive(left);
    if (!line) {
      // A plain timeout also lands here, but it is the normal end and leaves the status at 0.
      if (c.closed() || c.openFailed()) {
        std::cerr << "solvaray-phone: the connection ended\n";
        status = exitFailure;
      }
      break;
    }
    auto j = nlohmann::json::parse(*line, nullptr, false);
    std::string t = j.is_object() ? j.value("t", "") : "";
    // Other messages are printed as they came and don't count as frames.
    if (t != "tv.frame") {
      std::cout << *line << "\n" << std::flush;
      continue;
    }
    auto jpeg = base64Decode(j.value("d", ""));
    if (!jpeg) {
      std::cerr << "solvaray-phone: a frame that is not Base64\n";
      continue;
    }
    ++frames;
    if (!a.outDir.empty()) {
      char name[40];
      // Padded to five digits, so that the files sort in the order they came: frame 7 becomes
      // frame-00007.jpg. Even the longest 64-bit count fits into the 40 bytes.
      std::snprintf(name, sizeof name, "frame-%05lld.jpg", static_cast<long long>(frames));
      std::string path = (std::filesystem::path(a.outDir) / name).string();
      // The stream is a temporary and closes at the end of the statement, before the path is
      // printed for others to open.
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()),
                                                   static_cast<std::streamsize>(jpeg->size()));
      std::cout << "frame " << frames << " sq " << j.value("sq", 0) << " " << path << "\n" << std::flush;
    } else {
      std::cout << "frame " << frames << " sq " << j.value("sq", 0) << " " << j.value("w", 0) << "x"
                << j.value("h", 0) << " " << jpeg->size() << " bytes\n"
                << std::flush;
    }
    if (!steered) {
      steered = true;
      if (Status st = sendAll(c, a.messages); !st) return fail("send failed: " + st.error().text);
    }
  }
  double secs = std::chrono::duration<double>(steady_clock::now() - begin).count();
  (void)c.send({{"t", "tv.unsub"}});
  std::cout << frames << " frames in " << secs << " s (" << (secs > 0 ? frames / secs : 0) << " per second)\n";
  // No frame at all is a failure even when the time simply ran out. With frames, the result is 1
  // only if the connection broke.
  return frames == 0 ? exitFailure : status;
}

int cmdEdge(const Args& a) {
  std::string bad;
  if (!allObjects(a.messages, bad)) return usage("not a JSON object: " + bad);
  OutList sides;
  size_t from = 0;
  // "left,top" has 8 characters: the comma at 4 gives "left" and moves on to 5; no further comma
  // counts as one at 8, which gives "top" and moves on to 9, past the end. Empty pieces are
  // skipped, so "left,,top" gives two sides and an empty list arms none.
  while (from <= a.sides.size()) {
    size_t comma = a.sides.find(',', from);
    if (comma == std::string::npos) comma = a.sides.size();
    if (comma > from) sides.emplace_back(a.sides.substr(from, comma - from));
    from = comma + 1;
  }
  auto conn = openSession(a);
  if (!conn) return fail(conn.error().text);
  PhoneConn& c = **conn;
  Status st = c.send({{"t", "edge.arm"}, {"sides", sides}});
  // The messages follow only if the arming went out; either failure is reported below in the same
  // way.
  if (st) st = sendAll(c, a.messages);
  if (!st) return fail("send failed: " + st.error().text);
  std::cerr << "armed: " << (a.sides.empty() ? std::string("nothing") : a.sides) << "\n";
  int printed = printReplies(c, waitFor(a, 10.0));
  (void)c.send({{"t", "edge.disarm"}});
  // No events in the time is a normal result. The disarming just before is tried even on a broken
  // connection, and its outcome is ignored.
  return printed < 0 ? exitFailure : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  std::string problem;
  // Help that was asked for goes to standard output with exit code 0, while usage after a mistake
  // goes to standard error with 2. It is recognised only as the first argument.
  if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << usageText;
    return 0;
  }
  if (!parseArgs(argc, argv, a, problem)) return usage(problem);
  if (a.command == "pair") return cmdPair(a);
  if (a.command == "send") return cmdSend(a);
  if (a.command == "hello") return cmdHello(a);
  if (a.command == "view") return cmdView(a);
  if (a.command == "edge") return cmdEdge(a);
  // Reached only after the arguments were parsed, so a missing host or a bad option is reported
  // before an unknown command.
  return usage("unknown command " + a.command);
}
