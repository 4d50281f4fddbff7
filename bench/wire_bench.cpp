// Inbound line decoding and outbound encoding, next to the cheapest possible pass over
// the same bytes (the floor).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "wire/framing.h"
#include "wire/msg.h"
#include "wire/wire_out.h"

namespace {

const std::string kMouseMove = R"({"t":"mm","dx":12.5,"dy":-3})";

void BM_decodeMsg_mm(benchmark::State& state) {
  for (auto _ : state) {
    auto m = decodeMsg(kMouseMove);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_decodeMsg_mm);

// The floor: touch every byte once looking for the quotes a scanner must find.
void BM_floor_byteScan_mm(benchmark::State& state) {
  for (auto _ : state) {
    size_t quotes = 0;
    for (char c : kMouseMove) quotes += c == '"';
    benchmark::DoNotOptimize(quotes);
  }
}
BENCHMARK(BM_floor_byteScan_mm);

void BM_encodeJSON_pong(benchmark::State& state) {
  for (auto _ : state) {
    auto s = encodeJSON({{"t", "pong"}});
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_encodeJSON_pong);

// 1,000 "mm" lines through the line splitter and the decoder, as a reader sees them.
void BM_readAndDecode_1000mm(benchmark::State& state) {
  std::string stream;
  for (int i = 0; i < 1000; i++) stream += kMouseMove + "\n";
  for (auto _ : state) {
    size_t pos = 0;
    LineReader r([&](char* buf, size_t n) -> long {
      size_t k = std::min(n, stream.size() - pos);
      std::memcpy(buf, stream.data() + pos, k);
      pos += k;
      return static_cast<long>(k);
    });
    std::string_view line;
    size_t count = 0;
    while (r.next(line) == LineReader::Status::Line) count += decodeMsg(line).has_value();
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_readAndDecode_1000mm);

}  // namespace
