// Memory under a hostile but paired phone: seeded random messages of every routed type,
// with extreme field values (huge and negative numbers, 5,000-character texts, wrong types,
// unknown keys), through one protocol-2 session of a host in this process. A ping after
// each batch must come back; the resident size is sampled as it goes. What matters is the
// growth after the warm-up: a host that keeps something per message grows without end.
//   solvaray-soak [MESSAGES=100000] [SEED=1] [WARMUP=10000] [EVERY=5000] [TYPE]
// TYPE sends only messages of that type.
// Prints "messages rss_mib" rows, then the growth after the warm-up.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_session.h"
#include "bench/process_memory.h"
#include "nlohmann/json.hpp"
#include "platform/headless/headless_platform.h"
#include "tests/support/test_host.h"
#include "tools/phone/phone.h"

using namespace std::chrono;
using nlohmann::json;

namespace {


// Every key a phone message may carry, and a few no handler knows.
const char* const kKeys[] = {"addr", "app",  "b",   "c",     "code",  "col",    "d",      "data", "del",
                             "dev",  "dim",  "display", "down", "dx", "dy",     "epk",    "f",    "from",
                             "h",    "id",   "k",   "level", "m",     "mac",    "mods",   "n",    "name",
                             "on",   "p",    "plat", "port", "quality", "rf",   "rid",    "s",    "secs",
                             "seq",  "sid",  "sides", "size", "spk",  "sq",     "sv",     "tag",  "target",
                             "to",   "u",    "v",   "w",     "warn",  "x",      "y",      "z",    "zz",
                             "extra"};

// The keys each type's handler reads, so most messages go deep into it.
const std::map<std::string, std::vector<std::string>, std::less<>> kHints = {
    {"text", {"s", "del"}},        {"key", {"c", "k", "mods"}},     {"mm", {"dx", "dy"}},
    {"mb", {"b", "down", "mods"}}, {"mc", {"b", "mods"}},           {"sc", {"dx", "dy"}},
    {"cc", {"u"}},                 {"mod", {"b", "down"}},          {"zoom", {"d"}},
    {"open", {"app"}},             {"ovl.mode", {"m", "col", "rf", "dim", "secs", "warn"}},
    {"ovl.move", {"x", "y"}},      {"ovl.ink", {"x", "y", "down"}}, {"ovl.timer", {"on", "secs", "warn"}},
    {"ovl.cursor", {"x", "y"}},    {"clip.set", {"s", "id"}},       {"clip.get", {"id"}},
    {"clip.file.push", {"id", "name", "size"}},                     {"clip.file.chunk", {"id", "seq", "data"}},
    {"clip.file.done", {"id"}},    {"clip.file.pull", {"id"}},      {"tv.sub", {"w", "h", "z", "f", "sq"}},
    {"tv.zoom", {"z", "sq"}},      {"tv.pan", {"dx", "dy", "sq"}},  {"tv.point", {"x", "y", "sq"}},
    {"tv.follow", {"f"}},          {"edge.arm", {"sides"}},         {"edge.enter", {"from", "y"}},
    {"cast.start", {"target", "quality", "display"}},               {"cast.reach", {"target"}},
    {"cast.stop", {"sid"}},
};

// Draws the random messages. message() picks a type and its keys, and value() fills each one, with
// text() supplying the strings. All of them draw from the one rng, so an added, removed or
// reordered draw changes every message after it for the same seed.
struct Gen {
  std::mt19937_64 rng;

  // Uniform over 0 to n - 1. n must be at least 1: at 0 the subtraction wraps to the largest
  // size_t and the result would index far outside the caller's array.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

  // n counts bytes, not characters. Pieces are appended whole, so no multi-byte character is cut,
  // and the result can run up to three bytes over: at 4,999 of 5,000 a four-byte emoji ends it at
  // 5,003.
  std::string text(size_t n) {
    static const char* const pieces[] = {"a", "Z", "0", " ", "\n", "\t", "\\", "\"", "é", "漢", "😀", "\x01", "/",
                                         "..", "%s", "{", "ovl", "\r"};
    std::string s;
    while (s.size() < n) s += pieces[pick(std::size(pieces))];
    return s;
  }

  // A value plausible for the key half the time, anything the rest.
  json value(const std::string& key) {
    // A key without a branch below falls through to the switch even when this draw succeeds, so
    // only the keys named here get plausible values.
    if (chance(50)) {
      if (key == "k") {
        static const char* const names[] = {"a", "enter", "backspace", "f5", "volup", "voldown", "mute", "left",
                                            "play", "next", "prev", "esc", "tab", "win", "brightup", "fdel"};
        return names[pick(std::size(names))];
      }
      if (key == "m") {
        static const char* const modes[] = {"pointer", "spotlight", "ink", "black", "white", "off", "square",
                                            "timer", "laser", "zoom"};
        return modes[pick(std::size(modes))];
      }
      if (key == "f") {
        static const char* const modes[] = {"auto", "caret", "full", "off", "cursor", ""};
        return modes[pick(std::size(modes))];
      }
      if (key == "sides") {
        json a = json::array();
        static const char* const sides[] = {"left", "right", "top", "bottom", "middle"};
        // Zero to four entries, repeats allowed, so the empty list and doubled sides occur too.
        for (size_t i = pick(5); i > 0; i--) a.push_back(sides[pick(std::size(sides))]);
        return a;
      }
      if (key == "target")
        return json{{"id", text(pick(40))}, {"type", chance(50) ? "miracast" : "airplay"},
                    {"addr", chance(50) ? "127.0.0.1" : text(20)}, {"port", static_cast<int64_t>(pick(70000))}};
      // The text alternative asks for 0 to 4,999 bytes and mixes in characters that Base64 does
      // not use.
      if (key == "data") return chance(50) ? std::string("aGVsbG8=") : text(pick(5000));
    }
    // Fourteen equally likely cases, whatever type the key's handler expects; 13 is the default.
    switch (pick(14)) {
      case 0: return 0;
      case 1: return -1;
      case 2: return static_cast<int64_t>(pick(2000));
      case 3: return std::numeric_limits<int64_t>::max();
      case 4: return std::numeric_limits<int64_t>::min();
      // Far beyond the range of int64_t, yet a valid JSON number.
      case 5: return 1e300;
      // From -0.5 to 9.49 in steps of a hundredth, so fractions and small negatives both turn up.
      case 6: return -0.5 + static_cast<double>(pick(1000)) / 100.0;
      // Just past what 16 bits hold: 65,536 to 65,635.
      case 7: return 65536 + static_cast<int64_t>(pick(100));
      case 8: return text(pick(30));
      case 9: return text(5000);
      case 10: return chance(50);
      case 11: return nullptr;
      case 12: return json::array({1, "x"});
      default: return json::object({{"k", text(10)}});
    }
  }

  std::string message(const std::vector<std::string>& types) {
    json m = json::object();
    std::string type = types[pick(types.size())];
    m["t"] = type;
    auto hints = kHints.find(type);
    // Up to six draws. A key drawn twice keeps its last value, so a message may have fewer fields,
    // or none but "t". Neither key table holds "t", so the type set above is never overwritten.
    for (size_t i = pick(7); i > 0; i--) {
      std::string key = hints != kHints.end() && chance(70) ? hints->second[pick(hints->second.size())]
                                                            : std::string(kKeys[pick(std::size(kKeys))]);
      m[key] = value(key);
    }
    // An indent of -1 keeps the message on one line, with newlines inside texts escaped. The
    // replace handler substitutes invalid UTF-8, which a type given on the command line could
    // contain, where the default would throw.
    return m.dump(-1, ' ', false, json::error_handler_t::replace);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const size_t total = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100'000;
  const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  const size_t warmup = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 10'000;
  const size_t every = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 5'000;
  // Memory is sampled only between batches, so EVERY takes effect at multiples of 200: 5,000 means
  // every 25th batch, while 300 would give a row every 600 messages.
  constexpr size_t kBatch = 200;

  // Cleared first because the early returns below leave the folder behind, and a run should not
  // start from an earlier one's state.
  auto dir = std::filesystem::temp_directory_path() / "solvaray-soak";
  std::filesystem::remove_all(dir);
  HeadlessPlatform platform(HeadlessOptions{dir.string(), std::string("soak-pc")});
  SystemClock realClock;
  HostProbe host(Host::make(platform, realClock, HostOptions{0, false}));
  if (!host.startServer()) return 1;
  auto phone = *newPhoneIdentity("soak phone");
  auto conn = benchSession(host, phone);
  if (!conn) return 1;

  std::vector<std::string> types = host.routes.routedTypes();
  if (argc > 5) types = {argv[5]};
  std::printf("# %zu routed types, seed %llu, %zu messages (warm-up %zu)\n", types.size(),
              static_cast<unsigned long long>(seed), total, warmup);
  Gen gen{std::mt19937_64(seed)};
  // The row for 0 is taken with the host running and the session open, so their memory is already
  // in it.
  std::printf("messages rss_mib\n0 %.1f\n", rssMiB());
  double atWarm = 0, peakAfter = 0;
  auto started = steady_clock::now();
  // The inner loop advances sent. A total of 450 gives batches of 200, 200 and 50.
  for (size_t sent = 0; sent < total;) {
    std::string backlog;
    for (size_t i = 0; i < kBatch && sent < total; i++, sent++) {
      auto line = conn->sealLine(gen.message(types));
      if (!line) return 1;
      backlog += *line;
      backlog += '\n';
    }
    // Sealed after the batch and written behind it in the same call, keeping the order of sealing
    // and sending the same. Waiting for its pong before the next batch limits what can queue up to
    // 201 lines.
    auto ping = conn->sealLine(R"({"t":"ping"})");
    if (!ping || !conn->writeRaw(backlog + *ping + "\n")) {
      std::fprintf(stderr, "the host closed the session after %zu messages\n", sent);
      return 1;
    }
    bool pong = false;
    // Other replies are read and dropped here. The short receive lets a closed connection end the
    // wait well before the 60 seconds, and closed() is checked after the reply, so a pong that
    // arrived just before the close still counts.
    for (auto until = steady_clock::now() + seconds(60); !pong && steady_clock::now() < until;) {
      auto reply = conn->receive(milliseconds(500));
      if (reply && reply->find(R"("t":"pong")") != std::string::npos) pong = true;
      if (conn->closed()) break;
    }
    if (!pong) {
      std::fprintf(stderr, "no pong after %zu messages\n", sent);
      return 1;
    }
    if (sent % every == 0 || sent == total) {
      double rss = rssMiB();
      std::printf("%zu %.1f\n", sent, rss);
      std::fflush(stdout);
      // The baseline is set only if a sample falls exactly on the warm-up count, so WARMUP has to
      // be a multiple of both EVERY and 200, and below the total for any later sample to exist.
      if (sent == warmup) atWarm = rss;
      // The highest later sample is kept, not the last, so memory given back before the end does
      // not hide growth: 50, 58, 52 reports 8.
      if (sent > warmup) peakAfter = std::max(peakAfter, rss);
    }
  }
  double secs = duration<double>(steady_clock::now() - started).count();
  std::printf("# %.0f s; after the warm-up the resident size grew by %.1f MiB (%.1f -> peak %.1f)\n", secs,
              peakAfter - atWarm, atWarm, peakAfter);
  // The phone leaves first, then the host stops, and only then is the folder its platform was
  // given removed.
  conn->close();
  host.stop();
  std::filesystem::remove_all(dir);
  return 0;
}
