#pragma once
// WebSocket framing (RFC 6455) for the phone page's connection: what the host sends, and
// a reader that turns the phone's frames into the line stream the line reader takes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ws {

enum Opcode : uint8_t { continuation = 0x0, text = 0x1, binary = 0x2, close = 0x8, ping = 0x9, pong = 0xA };

enum CloseCode : uint16_t {
  normalClosure = 1000,
  goingAway = 1001,
  protocolError = 1002,
  unsupportedData = 1003,
  invalidPayload = 1007,
  messageTooBig = 1009,
};

// The header of one unmasked, final frame of `length` payload bytes (host to phone).
std::string frameHeader(Opcode op, size_t length);
std::string frame(Opcode op, std::string_view payload);
std::string closeFrame(uint16_t code);

// "Sec-WebSocket-Key": Base64 of exactly 16 bytes.
bool validKey(std::string_view key);
// "Sec-WebSocket-Accept" for that key.
std::string acceptFor(std::string_view key);

// Reads the phone's frames through `raw` and hands out the payload of its text messages,
// each followed by a line feed: to the line reader, a WebSocket is a stream of lines. A
// message that cannot be one line (binary, over the size limit, not UTF-8, holding a line
// feed), or a frame the RFC forbids, ends the stream with the close code to send.
class InboundStream {
 public:
  using RawRead = std::function<long(char* buf, size_t n)>;
  // Pings to answer and the phone's close, as they arrive.
  using Control = std::function<void(Opcode op, std::string_view payload)>;

  InboundStream(RawRead raw, size_t maxMessage, Control control);

  // As the line reader's read: bytes, 0 at the end (the phone closed), negative on error.
  long read(char* buf, size_t n);

  // Why the stream ended, once read returned 0 or less: the code to close with, or
  // nothing when the connection itself ended.
  std::optional<uint16_t> failure() const { return failure_; }
  // The code of the phone's own close frame, when it sent one (1005 when it gave none).
  std::optional<uint16_t> phoneClosed() const { return phoneClosed_; }

 private:
  long fail(uint16_t code);
  bool fill(size_t want);  // at least `want` bytes buffered; false at end or error
  long readHeader();       // 1 when a header was taken, else the read result to return
  bool takeControl();
  bool checkUtf8(unsigned char* p, size_t n);

  RawRead raw_;
  const size_t maxMessage_;
  Control control_;

  char in_[4096];
  size_t inStart_ = 0, inEnd_ = 0;
  long rawEnd_ = 1;  // the last raw result when it was 0 or less

  bool inMessage_ = false;   // a text message has begun and not yet ended
  size_t messageBytes_ = 0;  // its payload so far
  bool frameFin_ = false;
  Opcode frameOp_ = continuation;
  uint64_t frameLeft_ = 0;  // payload bytes of the current frame still to come
  bool inFrame_ = false;
  uint8_t mask_[4] = {0, 0, 0, 0};
  uint64_t maskAt_ = 0;
  bool newlineDue_ = false;

  // UTF-8 check across chunks: continuation bytes still expected, and the allowed range
  // of the next one (for overlongs, surrogates and the top of Unicode).
  int utf8Need_ = 0;
  uint8_t utf8Lo_ = 0x80, utf8Hi_ = 0xBF;

  std::optional<uint16_t> failure_;
  std::optional<uint16_t> phoneClosed_;
};

}  // namespace ws
