// Feeds arbitrary bytes through the line splitter and the message decoder; a decoded
// message is re-encoded and its identifier echoed, as the host would.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "wire/framing.h"
#include "wire/msg.h"
#include "wire/wire_out.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t pos = 0;
  // Odd-sized reads exercise lines that straddle reads.
  LineReader reader([&](char* buf, size_t n) -> long {
    size_t k = std::min<size_t>({n, size - pos, 7 + pos % 13});
    std::memcpy(buf, data + pos, k);
    pos += k;
    return static_cast<long>(k);
  });
  std::string_view line;
  while (reader.next(line) == LineReader::Status::Line) {
    auto m = decodeMsg(line);
    if (!m) continue;
    OutMap out = {{"t", m->T}, {"id", m->Id}, {"s", m->S}, {"x", m->X}};
    (void)encodeJSON(out);
  }
  return 0;
}
