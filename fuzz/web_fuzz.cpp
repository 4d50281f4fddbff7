// The phone port's browser side: request heads with the page's answers, and WebSocket
// frames through the inbound stream, in reads of odd sizes. The first byte picks which.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "web/http_request.h"
#include "web/site.h"
#include "web/websocket.h"

namespace {

const PageAsset kAssets[] = {
    {"index.html", "text/html; charset=utf-8", "<!doctype html>", "\"e1\""},
    {"app.js", "text/javascript; charset=utf-8", "x", "\"e2\""},
};

void fuzzHead(std::string_view in) {
  (void)classifyFirstBytes(in);
  HttpRequest r;
  size_t used = 0;
  HeadStatus st = parseRequestHead(in, r, used);
  if (st != HeadStatus::complete) return;
  if (used > in.size() || used > kMaxRequestHead) std::abort();
  PhonePage page(kAssets, [](std::string_view n) { return n == "pc-solvaray.local"; });
  WebAnswer a = page.answer(r);
  if (!a.head.ends_with("\r\n\r\n") || a.head.find("X-Content-Type-Options: nosniff") == std::string::npos) std::abort();
  // Nothing from the request may start a header line of its own.
  if (a.head.substr(0, a.head.size() - 4).find("\r\n\r\n") != std::string::npos) std::abort();
  for (size_t i = 0; i < a.head.size(); i++) {
    if (a.head[i] == '\n' && (i == 0 || a.head[i - 1] != '\r')) std::abort();
    if (a.head[i] == '\r' && (i + 1 == a.head.size() || a.head[i + 1] != '\n')) std::abort();
  }
}

void fuzzFrames(std::string_view in) {
  constexpr size_t kMax = 300;
  size_t pos = 0;
  ws::InboundStream s(
      [&](char* buf, size_t n) -> long {
        size_t k = std::min<size_t>({n, in.size() - pos, 1 + pos % 11});
        std::memcpy(buf, in.data() + pos, k);
        pos += k;
        return static_cast<long>(k);
      },
      kMax,
      [](ws::Opcode op, std::string_view payload) {
        if (payload.size() > 125 || !(op == ws::ping || op == ws::pong || op == ws::close)) std::abort();
      });
  std::string out;
  char buf[64];
  long got;
  while ((got = s.read(buf, 1 + out.size() % sizeof buf)) > 0) out.append(buf, static_cast<size_t>(got));
  // Every whole line handed out is valid UTF-8 within the limit.
  size_t start = 0, lf;
  while ((lf = out.find('\n', start)) != std::string::npos) {
    std::string_view line(out.data() + start, lf - start);
    if (line.size() > kMax) std::abort();
    for (size_t i = 0; i < line.size();) {
      size_t n = utf8SequenceLength(line.substr(i));
      if (n == 0) std::abort();
      i += n;
    }
    start = lf + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1)
    fuzzFrames(in);
  else
    fuzzHead(in);
  return 0;
}
