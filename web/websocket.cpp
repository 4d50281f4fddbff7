/*
 * Builds the host's outgoing frames, computes the handshake answer, and turns incoming frames into
 * lines of text. A read first hands out a line feed that is due, then takes a frame header if no
 * frame is open, and then either acts on a control frame or unmasks and checks a piece of text.
 * Headers, control payloads and any bytes that arrive with them pass through in_; with nothing
 * buffered, text payload is read straight into the caller's buffer. Once failure_ or phoneClosed_
 * is set, later reads return at once.
 */
#include "web/websocket.h"

#include <gcrypt.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/base64.h"
#include "base/utf8.h"
#include "secure/crypto.h"

namespace ws {

std::string frameHeader(Opcode op, size_t length) {
  std::string h;
  h += static_cast<char>(0x80 | op);
  // The length takes its shortest form, high byte first: up to 125 it sits in the second byte, 126
  // announces two more bytes and 127 eight. A payload of 300 bytes gives 126, 1, 44.
  if (length < 126) {
    h += static_cast<char>(length);
  } else if (length <= 0xFFFF) {
    h += static_cast<char>(126);
    h += static_cast<char>(length >> 8);
    h += static_cast<char>(length & 0xFF);
  } else {
    h += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) h += static_cast<char>((static_cast<uint64_t>(length) >> shift) & 0xFF);
  }
  return h;
}

std::string frame(Opcode op, std::string_view payload) {
  std::string f = frameHeader(op, payload.size());
  f += payload;
  return f;
}

std::string closeFrame(uint16_t code) {
  char body[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  return frame(close, std::string_view(body, 2));
}

bool validKey(std::string_view key) {
  Result<std::vector<uint8_t>> raw = base64Decode(key);
  return raw && raw->size() == 16;
}

// The hash covers the key's text as sent, not the 16 bytes it decodes to, followed by the fixed
// GUID.
std::string acceptFor(std::string_view key) {
  static constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::string text(key);
  text += kGuid;
  cryptoInit();
  std::array<uint8_t, 20> digest{};
  gcry_md_hash_buffer(GCRY_MD_SHA1, digest.data(), text.data(), text.size());
  return base64Encode(digest.data(), digest.size());
}

InboundStream::InboundStream(RawRead raw, size_t maxMessage, Control control)
    : raw_(std::move(raw)), maxMessage_(maxMessage), control_(std::move(control)) {}

// Returns -1 so that callers returning a read result can end in one step. takeControl ignores the
// value, and read finds failure_ instead.
long InboundStream::fail(uint16_t code) {
  failure_ = code;
  return -1;
}

// `want` must not exceed the size of in_; the largest requests are a 14-byte header and a 125-byte
// control payload. Bytes read beyond `want` stay buffered for the next step.
bool InboundStream::fill(size_t want) {
  if (inEnd_ - inStart_ >= want) return true;
  if (inStart_ > 0) {
    std::memmove(in_, in_ + inStart_, inEnd_ - inStart_);
    inEnd_ -= inStart_;
    inStart_ = 0;
  }
  while (inEnd_ < want) {
    long got = raw_(in_ + inEnd_, sizeof(in_) - inEnd_);
    if (got <= 0) {
      rawEnd_ = got < 0 ? -1 : 0;
      return false;
    }
    inEnd_ += static_cast<size_t>(got);
  }
  return true;
}

long InboundStream::readHeader() {
  if (!fill(2)) return rawEnd_;
  // Looks up inStart_ at each call, so it still finds the header after the second fill has moved
  // the bytes to the front.
  auto b = [&](size_t i) { return static_cast<uint8_t>(in_[inStart_ + i]); };
  uint8_t b0 = b(0), b1 = b(1);
  bool fin = b0 & 0x80;
  auto op = static_cast<Opcode>(b0 & 0x0F);
  // No extension was agreed, so the reserved bits stay clear.
  if (b0 & 0x70) return fail(protocolError);
  // Every frame a client sends is masked.
  if (!(b1 & 0x80)) return fail(protocolError);
  size_t lenBytes = (b1 & 0x7F) == 126 ? 2 : (b1 & 0x7F) == 127 ? 8 : 0;
  if (!fill(2 + lenBytes + 4)) return rawEnd_;
  uint64_t len = b1 & 0x7F;
  if (lenBytes) {
    len = 0;
    for (size_t i = 0; i < lenBytes; i++) len = len << 8 | b(2 + i);
    if (lenBytes == 8 && (len >> 63)) return fail(protocolError);
  }
  std::memcpy(mask_, in_ + inStart_ + 2 + lenBytes, 4);
  inStart_ += 2 + lenBytes + 4;
  // Masking starts again at the first mask byte with each frame.
  maskAt_ = 0;

  bool isControl = op & 0x8;
  // Control frames may come between the fragments of a message, so they leave inMessage_ and
  // messageBytes_ alone.
  if (isControl) {
    if (op != close && op != ping && op != pong) return fail(protocolError);
    if (!fin || len > 125) return fail(protocolError);
  } else if (op == continuation) {
    if (!inMessage_) return fail(protocolError);
  } else if (op == text) {
    if (inMessage_) return fail(protocolError);
  } else if (op == binary) {
    if (inMessage_) return fail(protocolError);
    // The protocol is lines of text.
    return fail(unsupportedData);
  } else {
    return fail(protocolError);
  }
  frameOp_ = op;
  frameFin_ = fin;
  frameLeft_ = len;
  inFrame_ = true;
  if (!isControl) {
    // Subtracting avoids a sum that could wrap for a huge length; messageBytes_ never exceeds
    // maxMessage_. With a limit of 100 and 60 bytes taken, a frame of 41 is refused before its
    // payload is read.
    if (len > maxMessage_ - messageBytes_) return fail(messageTooBig);
    messageBytes_ += len;
    inMessage_ = true;
  }
  return 1;
}

bool InboundStream::checkUtf8(unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; i++) {
    unsigned char c = p[i];
    if (utf8Need_ > 0) {
      if (c < utf8Lo_ || c > utf8Hi_) return false;
      utf8Need_--;
      // The narrowed range holds only for the byte right after the lead byte.
      utf8Lo_ = 0x80, utf8Hi_ = 0xBF;
      continue;
    }
    // A line feed would split the message into two lines.
    if (c == '\n') return false;
    if (c < 0x80) continue;
    if (c >= 0xC2 && c <= 0xDF) {
      utf8Need_ = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      utf8Need_ = 2;
      if (c == 0xE0) utf8Lo_ = 0xA0;
      if (c == 0xED) utf8Hi_ = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      utf8Need_ = 3;
      if (c == 0xF0) utf8Lo_ = 0x90;
      if (c == 0xF4) utf8Hi_ = 0x8F;
    } else {
      return false;
    }
  }
  return true;
}

bool InboundStream::takeControl() {
  // The whole payload (at most 125 bytes) is at hand before it is acted on.
  if (!fill(static_cast<size_t>(frameLeft_))) return false;
  auto* p = reinterpret_cast<unsigned char*>(in_ + inStart_);
  for (size_t i = 0; i < frameLeft_; i++) p[i] ^= mask_[i & 3];
  // Points into in_, so the callback must use or copy it before the next read.
  std::string_view payload(in_ + inStart_, static_cast<size_t>(frameLeft_));
  inStart_ += static_cast<size_t>(frameLeft_);
  frameLeft_ = 0;
  inFrame_ = false;
  if (frameOp_ == close) {
    uint16_t code = 1005;
    if (payload.size() == 1) {
      fail(protocolError);
      return false;
    }
    if (payload.size() >= 2) {
      code = static_cast<uint16_t>(static_cast<uint8_t>(payload[0]) << 8 | static_cast<uint8_t>(payload[1]));
      // Codes such as 1005 and 1006 are reserved for local use and may not appear in a close
      // frame.
      bool known = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
      if (!known) {
        fail(protocolError);
        return false;
      }
      std::string_view reason = payload.substr(2);
      for (size_t i = 0; i < reason.size();) {
        size_t n = utf8SequenceLength(reason.substr(i));
        if (n == 0) {
          fail(invalidPayload);
          return false;
        }
        i += n;
      }
    }
    phoneClosed_ = code;
    control_(close, payload);
    rawEnd_ = 0;
    return false;
  }
  control_(frameOp_, payload);
  return true;
}

long InboundStream::read(char* buf, size_t n) {
  if (failure_) return -1;
  if (phoneClosed_) return 0;
  if (n == 0) return 0;
  while (true) {
    if (newlineDue_) {
      newlineDue_ = false;
      buf[0] = '\n';
      return 1;
    }
    if (!inFrame_) {
      long h = readHeader();
      if (h <= 0) return failure_ ? -1 : h;
      continue;
    }
    if (frameOp_ & 0x8) {
      if (!takeControl()) return failure_ ? -1 : (phoneClosed_ ? 0 : rawEnd_);
      continue;
    }
    // Reached when a frame's payload is used up, or at once for an empty frame. An empty message
    // thus comes out as a lone line feed, while a fragment that is not final leaves the message
    // open.
    if (frameLeft_ == 0) {
      inFrame_ = false;
      if (frameFin_) {
        if (utf8Need_ > 0) return fail(invalidPayload);
        inMessage_ = false;
        messageBytes_ = 0;
        newlineDue_ = true;
      }
      continue;
    }
    // Payload: what is buffered first, else straight from the connection.
    size_t want = static_cast<size_t>(std::min<uint64_t>(frameLeft_, n));
    size_t got;
    if (inEnd_ > inStart_) {
      got = std::min(want, inEnd_ - inStart_);
      std::memcpy(buf, in_ + inStart_, got);
      inStart_ += got;
    } else {
      long r = raw_(buf, want);
      if (r <= 0) return r < 0 ? -1 : 0;
      got = static_cast<size_t>(r);
    }
    auto* p = reinterpret_cast<unsigned char*>(buf);
    // maskAt_ carries the mask position across partial reads: after 5 bytes, the next one uses
    // mask_[1].
    for (size_t i = 0; i < got; i++) p[i] ^= mask_[(maskAt_ + i) & 3];
    maskAt_ += got;
    frameLeft_ -= got;
    if (!checkUtf8(p, got)) return fail(invalidPayload);
    return static_cast<long>(got);
  }
}

}  // namespace ws
