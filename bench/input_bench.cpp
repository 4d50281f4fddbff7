// Building the keyboard records of a long text: records per second, the pauses between
// batches left out (the clock is one the benchmark moves).
#include <benchmark/benchmark.h>

#include <string>

#include "input/input_devices.h"
#include "platform/platform.h"
#include "tests/support/fake_clock.h"

namespace {

// Takes the records and forgets them.
class CountingInput final : public Input {
 public:
  uint64_t records = 0;
  uint32_t sendInput(std::span<const InputRecord> r) override {
    records += r.size();
    return static_cast<uint32_t>(r.size());
  }
  uint32_t mapVirtualKey(uint32_t code, uint32_t) override { return code; }
  uint16_t vkKeyScan(char16_t) override { return 0xFFFF; }
  std::optional<Point> cursorPos() override { return Point{}; }
  bool setCursorPos(int32_t, int32_t) override { return true; }
  int32_t systemMetric(int32_t) override { return 1000; }
};

// Prose with a line break every 60 characters and a few non-ASCII letters and an emoji.
std::string sampleText(size_t codePoints) {
  const std::string words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "über ", "lazy ", "dogs ", "😀 "};
  std::string s;
  size_t n = 0, w = 0, line = 0;
  while (n < codePoints) {
    for (char ch : words[w % 9]) {
      s += ch;
      if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) n++, line++;
    }
    w++;
    if (line >= 60) {
      s += "\r\n";
      n += 2;
      line = 0;
    }
  }
  return s;
}

void BM_TypeString10k(benchmark::State& state) {
  CountingInput in;
  FakeClock clock;
  InputDevices dev(in, clock);
  std::string text = sampleText(10'000);
  for (auto _ : state) dev.typeString(text);
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(in.records), benchmark::Counter::kIsRate);
  state.counters["records/text"] = static_cast<double>(in.records) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TypeString10k);

}  // namespace
