// Clipboard file transfer over a sealed session on loopback, against a host in this
// process:
//   - pull of a 32 MiB file: MB/s end to end, next to Base64-encoding and sealing the
//     same bytes in memory (the floor);
//   - push of a 32 MiB file: the process's peak resident memory before and after
//     (Linux: VmHWM), most of which is the host holding the transfer.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "base/base64.h"
#include "base/clock.h"
#include "bench/bench_session.h"
#include "tests/support/test_host.h"
#include "wire/wire_out.h"
#include "platform/headless/headless_platform.h"
#include "secure/sv1_consts.h"
#include "secure/sv1_seal.h"
#include "tools/phone/phone.h"

using namespace std::chrono;

namespace {

constexpr size_t kSize = 32u << 20;
// A multiple of three, so a full chunk encodes to 65536 characters without padding. The file makes
// 683 chunks, the last one 32768 bytes long.
constexpr size_t kChunk = 49152;

// The peak resident size so far in KiB, or -1 where /proc has no such line. The figure is a
// high-water mark, so freeing memory does not lower it.
long peakKiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Decimal megabytes: 32 MiB in 0.1 s is about 336 MB/s.
double mbps(size_t bytes, steady_clock::duration d) {
  return bytes / 1e6 / duration<double>(d).count();
}

}  // namespace

// Measures the in-memory floor, then the push, then the pull, all in one process. The push has to
// precede the pull, or the pull's buffers could already have raised the memory peak that the push
// is meant to show.
int main() {
  auto dir = std::filesystem::temp_directory_path() / "solvaray-clip-bench";
  // An early return leaves the folder behind, so each run clears it before the host starts.
  std::filesystem::remove_all(dir);
  HeadlessPlatform platform(HeadlessOptions{dir.string(), std::string("bench-pc")});
  SystemClock realClock;
  HostProbe host(Host::make(platform, realClock, HostOptions{0, false}));
  if (!host.startServer()) return 1;

  std::string content(kSize, '\0');
  // A multiplicative pattern gives varied bytes that are the same on each run.
  for (size_t i = 0; i < kSize; i++) content[i] = static_cast<char>((i * 2654435761u) >> 24);

  // The floor: the same chunks Base64-encoded, put in a message, sealed and encoded again.
  SecretBytes key(Bytes(32, 7));
  auto t0 = steady_clock::now();
  size_t lineBytes = 0;
  // off steps through the content while seq numbers the chunks from 0; substr shortens the last
  // chunk by itself.
  for (size_t off = 0, seq = 0; off < kSize; off += kChunk, seq++) {
    std::string_view part = std::string_view(content).substr(off, kChunk);
    auto text = encodeJSON({{"t", "clip.file.chunk"}, {"id", 1}, {"seq", seq}, {"data", base64Encode(part)}});
    auto sealed = sv1Seal(asBytes(*text), key.view(), sv1PrefixHostToPhone, seq);
    // Summing the encoded lengths also gives the size on the line, printed beside the rate.
    lineBytes += base64Encode(*sealed).size();
  }
  auto floor = steady_clock::now() - t0;

  auto phone = *newPhoneIdentity("bench phone");
  auto c = benchSession(host, phone);
  if (!c) return 1;

  // Push.
  long before = peakKiB();
  // The clock runs from the announcement until the reply to the final message, so the host's work
  // up to that reply counts too.
  t0 = steady_clock::now();
  if (!c->send({{"t", "clip.file.push"}, {"id", 2}, {"name", "pushed.bin"}, {"size", kSize}})) return 1;
  (void)c->receive(seconds(30));
  for (size_t off = 0, seq = 0; off < kSize; off += kChunk, seq++) {
    std::string_view part = std::string_view(content).substr(off, kChunk);
    if (!c->send({{"t", "clip.file.chunk"}, {"id", 2}, {"seq", seq}, {"data", base64Encode(part)}})) return 1;
  }
  if (!c->send({{"t", "clip.file.done"}, {"id", 2}})) return 1;
  auto saved = c->receive(seconds(60));
  auto push = steady_clock::now() - t0;
  long after = peakKiB();

  // Pull.
  std::filesystem::create_directories(dir / "src");
  std::string src = (dir / "src" / "big.bin").string();
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // clipboard offers it.
  std::ofstream(src, std::ios::binary).write(content.data(), static_cast<std::streamsize>(kSize));
  platform.virtualClipboard().putFiles({src});
  t0 = steady_clock::now();
  if (!c->send({{"t", "clip.file.pull"}, {"id", 1}})) return 1;
  size_t got = 0;
  while (true) {
    auto line = c->receive(seconds(30));
    if (!line) return 1;
    auto j = nlohmann::json::parse(*line);
    // Counts decoded bytes, so decoding on the phone's side is part of the pull time.
    if (j["t"] == "clip.file.chunk") got += base64Decode(j["data"].get<std::string>())->size();
    // An error message ends the loop as well; a complete pull shows as 33554432 bytes received.
    if (j["t"] == "clip.file.done" || j["t"] == "clip.file.err") break;
  }
  auto pull = steady_clock::now() - t0;

  std::printf("floor (Base64 + seal of 32 MiB in 48 KiB chunks, in memory): %.0f MB/s (%zu line bytes)\n",
              mbps(kSize, floor), lineBytes);
  std::printf("pull of 32 MiB over a sealed session: %.0f MB/s (%zu bytes received)\n", mbps(kSize, pull), got);
  std::printf("push of 32 MiB over a sealed session: %.0f MB/s, reply %s\n", mbps(kSize, push),
              saved ? saved->c_str() : "(none)");
  std::printf("peak resident memory: %ld MiB before the push, %ld MiB after (the 32 MiB source buffer is in both; the push comes first)\n",
              before / 1024, after / 1024);
  // The host stops before its folder is deleted beneath it.
  host.stop();
  std::filesystem::remove_all(dir);
  return 0;
}
