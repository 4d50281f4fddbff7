/*
 * Checks the web side in memory, with no socket: how request heads are parsed, how WebSocket
 * frames are read and written, and which answer the page gives to a request. clientFrame builds
 * frames as a phone would send them, and decode runs them through ws::InboundStream with chosen
 * read sizes and gathers the result. The page tests turn text into an HttpRequest with the same
 * parser that the first tests check, then hand it to PhonePage, so a parser fault can show up
 * there as well. upgradeRequest builds the upgrade that one table expects to pass and another,
 * with a different host or origin, expects to be refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/http_request.h"
#include "web/site.h"
#include "web/websocket.h"

namespace {

// --- Request heads.

TEST(HttpHead, parsesRequestLineAndHeaders) {
  HttpRequest r;
  size_t used = 0;
  std::string text = "GET /app.js?v=1 HTTP/1.1\r\nHost: 192.168.1.23:50808\r\nX-Empty:\r\nAccept:  a,  b \r\n\r\nrest";
  ASSERT_EQ(parseRequestHead(text, r, used), HeadStatus::complete);
  // The four bytes of "rest" lie after the blank line and are not counted as used, so the caller
  // knows where whatever follows the head begins.
  EXPECT_EQ(used, text.size() - 4);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/app.js?v=1");
  EXPECT_EQ(r.version, "HTTP/1.1");
  // Header names are found in any letter case. A header that is absent gives null, while one that
  // is present without a value gives an empty string, as X-Empty shows.
  ASSERT_NE(r.header("host"), nullptr);
  EXPECT_EQ(*r.header("HOST"), "192.168.1.23:50808");
  EXPECT_EQ(*r.header("x-empty"), "");
  // Blanks around the value are dropped, but those inside it are kept.
  EXPECT_EQ(*r.header("Accept"), "a,  b");
  // The value is read as a comma-separated list and its entries are compared without regard to
  // case, so "B" finds "b".
  EXPECT_TRUE(r.hasToken("Accept", "B"));
  EXPECT_FALSE(r.hasToken("Accept", "c"));
}

// Incomplete means more bytes could still make a valid head, so the caller should go on reading;
// malformed and tooLarge are final. The size limit of 8192 bytes applies whether or not the blank
// line has come, as otherwise a head without an end could be buffered forever. The NUL case gives
// its length of 26, since the literal would otherwise be cut off at the zero byte.
TEST(HttpHead, statusOfEachShape) {
  struct Case {
    const char* name;
    std::string text;
    HeadStatus want;
  };
  std::vector<Case> cases = {
      {"bare line feeds", "GET / HTTP/1.0\nHost: a\n\n", HeadStatus::complete},
      {"no blank line yet", "GET / HTTP/1.1\r\nHost: a\r\n", HeadStatus::incomplete},
      {"request line only, unfinished", "GET / HTT", HeadStatus::incomplete},
      {"two spaces", "GET  / HTTP/1.1\r\n\r\n", HeadStatus::malformed},
      {"no version", "GET /\r\n\r\n", HeadStatus::malformed},
      {"HTTP/2 version", "GET / HTTP/2.0\r\n\r\n", HeadStatus::malformed},
      {"absolute target", "GET http://evil/ HTTP/1.1\r\n\r\n", HeadStatus::malformed},
      {"target with a control", "GET /a\x01 HTTP/1.1\r\n\r\n", HeadStatus::malformed},
      {"lower-case junk method", "G@T / HTTP/1.1\r\n\r\n", HeadStatus::malformed},
      {"space before colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", HeadStatus::malformed},
      {"folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", HeadStatus::malformed},
      {"header without colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", HeadStatus::malformed},
      {"lone carriage return", "GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", HeadStatus::malformed},
      {"NUL in a value", std::string("GET / HTTP/1.1\r\nA: b\0c\r\n\r\n", 26), HeadStatus::malformed},
      {"head over 8 KiB", "GET / HTTP/1.1\r\nA: " + std::string(8200, 'x') + "\r\n\r\n", HeadStatus::tooLarge},
      {"8 KiB without an end", "GET / HTTP/1.1\r\nA: " + std::string(8200, 'x'), HeadStatus::tooLarge},
  };
  for (const Case& c : cases) {
    HttpRequest r;
    size_t used = 0;
    EXPECT_EQ(parseRequestHead(c.text, r, used), c.want) << c.name;
  }
}

// Browsers and protocol phones share one port, so the choice is made from the first bytes. Capital
// letters without a space yet may still become a method, hence undecided for "GE" and for nothing
// at all. A brace, a leading space, a lower-case letter or a line feed after the letters rules
// HTTP out, and so does a run of 17 capitals, so the wait for a space is bounded.
TEST(HttpHead, firstBytesTellABrowserFromAProtocolLine) {
  struct Case {
    std::string prefix;
    FirstBytes want;
  };
  std::vector<Case> cases = {
      {"GET ", FirstBytes::http},         {"HEAD /", FirstBytes::http},  {"POST ", FirstBytes::http},
      {"GE", FirstBytes::undecided},      {"", FirstBytes::undecided},   {"{\"t\":\"ping\"}\n", FirstBytes::other},
      {" GET", FirstBytes::other},        {"get ", FirstBytes::other},   {"GET\n", FirstBytes::other},
      {std::string(17, 'A'), FirstBytes::other},
  };
  for (const Case& c : cases) EXPECT_EQ(classifyFirstBytes(c.prefix), c.want) << c.prefix;
}

// --- WebSocket frames from a phone.

std::string clientFrame(uint8_t first, std::string_view payload, bool masked = true, int forceLenBytes = -1) {
  // The first byte is passed whole: 0x80 marks the last frame of a message and the low four bits
  // are the opcode. So 0x81 is a complete text, 0x01 opens a fragmented one, 0x00 continues it,
  // 0x80 ends it, 0x89 is a ping and 0x88 a close.
  std::string f(1, static_cast<char>(first));
  // The mask flag is the top bit of the second byte, which leaves seven bits for the length or for
  // the markers 126 and 127.
  uint8_t m = masked ? 0x80 : 0;
  size_t n = payload.size();
  if (forceLenBytes == 8 || (forceLenBytes < 0 && n > 0xFFFF)) {
    f += static_cast<char>(m | 127);
    // The length goes out high byte first, as the protocol requires. The shift runs from 56 down
    // to 0, which makes eight bytes.
    for (int s = 56; s >= 0; s -= 8) f += static_cast<char>((static_cast<uint64_t>(n) >> s) & 0xFF);
  } else if (forceLenBytes == 2 || (forceLenBytes < 0 && n >= 126)) {
    // From 126 to 65535 the length takes two bytes after the marker: 300 becomes 126, 0x01, 0x2C.
    f += static_cast<char>(m | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xFF);
  } else {
    f += static_cast<char>(m | n);
  }
  // A fixed mask keeps the frames the same from run to run. Byte i is XORed with mask byte i
  // modulo 4, and the receiver undoes it by the same operation.
  const uint8_t mask[4] = {0x37, 0xFA, 0x21, 0x3D};
  if (masked) f.append(reinterpret_cast<const char*>(mask), 4);
  for (size_t i = 0; i < n; i++) f += static_cast<char>(payload[i] ^ (masked ? mask[i & 3] : 0));
  return f;
}

// What came out of one stream: the text that was read, the last return value of read (0 at an end,
// negative on a failure), the close code owed for a failure, the code the phone closed with, and
// the pings.
struct Decoded {
  std::string stream;
  long last = 1;
  std::optional<uint16_t> failure, phoneClosed;
  std::vector<std::string> pings;
};

// Feeds the bytes `chunk` at a time and reads with a buffer of `readSize`.
Decoded decode(const std::string& bytes, size_t maxMessage = 1000, size_t chunk = 4096, size_t readSize = 4096) {
  size_t at = 0;
  Decoded d;
  ws::InboundStream s(
      [&](char* buf, size_t n) -> long {
        // Returning 0 tells the stream that the connection has ended.
        if (at >= bytes.size()) return 0;
        // Hands over no more than the stream asked for, the chunk size allows, or is left.
        size_t k = std::min({n, chunk, bytes.size() - at});
        std::copy(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + k), buf);
        at += k;
        return static_cast<long>(k);
      },
      maxMessage,
      [&](ws::Opcode op, std::string_view p) {
        // The payload is a view, so it is copied into a string before the callback returns.
        if (op == ws::ping) d.pings.emplace_back(p);
      });
  std::vector<char> buf(readSize);
  while ((d.last = s.read(buf.data(), buf.size())) > 0) d.stream.append(buf.data(), static_cast<size_t>(d.last));
  // Both codes are read after the loop, when read has reported an end or a failure and they can no
  // longer change.
  d.failure = s.failure();
  d.phoneClosed = s.phoneClosed();
  return d;
}

TEST(WebSocketInbound, textMessagesBecomeLines_inAnyChunking) {
  // The second message is split into "ab", \xC3 and \xA9, with a ping in between. The ping must
  // not disturb the message, and the two halves of the character are valid only if the UTF-8 check
  // carries over from frame to frame. An empty message still yields its line feed, and the 300
  // bytes use the two-byte length.
  std::string bytes = clientFrame(0x81, R"({"t":"ping"})") + clientFrame(0x01, "ab") + clientFrame(0x89, "p1") +
                      clientFrame(0x00, "\xC3") + clientFrame(0x80, "\xA9") + clientFrame(0x81, "") +
                      clientFrame(0x81, std::string(300, 'x')) + clientFrame(0x88, "\x03\xE8");
  std::string want = "{\"t\":\"ping\"}\nab\xC3\xA9\n\n" + std::string(300, 'x') + "\n";
  // Chunks of one byte split each header and mask, and a buffer of one byte makes the line feed
  // arrive in a read of its own. The outcome must not depend on either size.
  for (size_t chunk : {size_t{1}, size_t{3}, size_t{4096}})
    for (size_t readSize : {size_t{1}, size_t{7}, size_t{4096}}) {
      Decoded d = decode(bytes, 1000, chunk, readSize);
      EXPECT_EQ(d.stream, want) << chunk << "/" << readSize;
      EXPECT_EQ(d.last, 0);
      EXPECT_FALSE(d.failure);
      // The close payload 0x03E8 is 1000. A close by the phone ends the stream with 0 and no
      // failure.
      EXPECT_EQ(d.phoneClosed, 1000);
      EXPECT_EQ(d.pings, std::vector<std::string>{"p1"});
    }
}

// A message becomes a line, so a line feed inside one is refused: "a\nb" would otherwise reach the
// reader as two messages. The limit covers the whole message and not a single frame, so fragments
// of 600 and 401 bytes add up to 1001 and exceed the 1000 that decode allows by default.
TEST(WebSocketInbound, framesTheRfcForbidsEndWithTheirCode) {
  struct Case {
    const char* name;
    std::string bytes;
    uint16_t code;
  };
  // 0xC1 is 0x81 with a reserved bit set, and a ping may carry at most 125 bytes. \xED\xA0\x80
  // would be the surrogate U+D800 and \xF4\x90\x80\x80 would be U+110000, one past the last code
  // point. \xE2\x82 leaves a three-byte character unfinished when the message ends. The close code
  // 0x03ED is 1005, which the protocol forbids on the wire.
  std::vector<Case> cases = {
      {"unmasked", clientFrame(0x81, "hi", false), ws::protocolError},
      {"reserved bit", clientFrame(0xC1, "hi"), ws::protocolError},
      {"unknown data opcode", clientFrame(0x83, "hi"), ws::protocolError},
      {"unknown control opcode", clientFrame(0x8B, ""), ws::protocolError},
      {"binary", clientFrame(0x82, "hi"), ws::unsupportedData},
      {"continuation first", clientFrame(0x80, "hi"), ws::protocolError},
      {"text inside a message", clientFrame(0x01, "a") + clientFrame(0x81, "b"), ws::protocolError},
      {"fragmented ping", clientFrame(0x09, "a"), ws::protocolError},
      {"long ping", clientFrame(0x89, std::string(126, 'p')), ws::protocolError},
      {"64-bit length with the top bit", std::string("\x81\xFF\x80\0\0\0\0\0\0\0", 10) + "mask", ws::protocolError},
      {"invalid UTF-8", clientFrame(0x81, "\xC3\x28"), ws::invalidPayload},
      {"surrogate", clientFrame(0x81, "\xED\xA0\x80"), ws::invalidPayload},
      {"overlong", clientFrame(0x81, "\xE0\x80\xAF"), ws::invalidPayload},
      {"above U+10FFFF", clientFrame(0x81, "\xF4\x90\x80\x80"), ws::invalidPayload},
      {"message ends mid-character", clientFrame(0x01, "\xE2\x82") + clientFrame(0x80, ""), ws::invalidPayload},
      {"line feed inside", clientFrame(0x81, "a\nb"), ws::invalidPayload},
      {"over the limit in one frame", clientFrame(0x81, std::string(1001, 'x')), ws::messageTooBig},
      {"over the limit across fragments", clientFrame(0x01, std::string(600, 'x')) + clientFrame(0x80, std::string(401, 'x')),
       ws::messageTooBig},
      {"close with one byte", clientFrame(0x88, "\x03"), ws::protocolError},
      {"close with a reserved code", clientFrame(0x88, "\x03\xED"), ws::protocolError},
      {"close with a bad reason", clientFrame(0x88, "\x03\xE8\xFF"), ws::invalidPayload},
  };
  for (const Case& c : cases) {
    Decoded d = decode(c.bytes);
    // A negative result sets a failure apart from an orderly end, which reads as 0.
    EXPECT_LT(d.last, 0) << c.name;
    EXPECT_EQ(d.failure, c.code) << c.name;
  }
  // Exactly at the limit is a message.
  Decoded d = decode(clientFrame(0x81, std::string(1000, 'x')));
  // 1000 bytes of text plus the line feed, which doesn't count towards the limit.
  EXPECT_EQ(d.stream.size(), 1001u);
  EXPECT_FALSE(d.failure);
}

TEST(WebSocketInbound, connectionEndingMidFrame_isAnEndNotAFailure) {
  std::string f = clientFrame(0x81, "hello");
  // Two of the five payload bytes never arrive. A lost connection isn't the phone's breach of the
  // protocol, so there is neither a failure code nor a close code.
  Decoded d = decode(f.substr(0, f.size() - 2));
  EXPECT_EQ(d.last, 0);
  EXPECT_FALSE(d.failure);
  EXPECT_FALSE(d.phoneClosed);
}

// Frames from the host are not masked, so the second byte is the bare length or marker. 126 is the
// first size that needs the two-byte form, and 70000 is 0x11170, which needs the eight-byte one.
// The close code 1009 is 0x03F1. Literals with zero bytes state their size.
TEST(WebSocketOutbound, framesAndAcceptKey) {
  EXPECT_EQ(ws::frame(ws::text, "hi"), std::string("\x81\x02hi"));
  EXPECT_EQ(ws::frameHeader(ws::text, 126), std::string("\x81\x7E\x00\x7E", 4));
  EXPECT_EQ(ws::frameHeader(ws::text, 70000), std::string("\x81\x7F\0\0\0\0\0\x01\x11\x70", 10));
  EXPECT_EQ(ws::closeFrame(1009), std::string("\x88\x02\x03\xF1", 4));
  // The RFC's own example.
  EXPECT_EQ(ws::acceptFor("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_TRUE(ws::validKey("dGhlIHNhbXBsZSBub25jZQ=="));
  // Well-formed base64 isn't enough: a key must stand for 16 bytes, which takes 24 characters, and
  // this one has 16.
  EXPECT_FALSE(ws::validKey("dGhlIHNhbXBsZQ=="));
  EXPECT_FALSE(ws::validKey("not base64!"));
}

// --- What the page answers.

const PageAsset kAssets[] = {
    {"index.html", "text/html; charset=utf-8", "<!doctype html>", "\"e1\""},
    {"app.js", "text/javascript; charset=utf-8", "console.log(1)", "\"e2\""},
};

// The page asks this function whether a host name is its own. It accepts a single lower-case
// spelling, so the upgrade with capitals in its Host passes only because the page folds the case
// before asking.
PhonePage testPage() {
  return PhonePage(kAssets, [](std::string_view n) { return n == "pc-solvaray.local"; });
}

// The result outlives the text it was parsed from, so HttpRequest has to own its strings and not
// point into the input.
HttpRequest request(std::string text) {
  HttpRequest r;
  size_t used = 0;
  EXPECT_EQ(parseRequestHead(text, r, used), HeadStatus::complete) << text;
  return r;
}

// An empty origin leaves the Origin header out altogether. A given extra takes the place of the
// version header and isn't added to it, which is how the cases with no version or an old one are
// made.
std::string upgradeRequest(const std::string& host, const std::string& origin, const std::string& extra = "") {
  std::string r = "GET /ws HTTP/1.1\r\nHost: " + host + "\r\n";
  if (!origin.empty()) r += "Origin: " + origin + "\r\n";
  return r + "Upgrade: websocket\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
         (extra.empty() ? std::string("Sec-WebSocket-Version: 13\r\n") : extra) + "\r\n";
}

TEST(PhonePage, answersEachRequest) {
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string has;  // in the head
    std::string body;
  };
  // Shared by the cases because HTTP/1.1 requires exactly one Host; adding it twice or not at all
  // gives 400, while HTTP/1.0 does without it.
  const std::string h = "Host: 10.0.0.5:50808\r\n";
  // HEAD reports the length the body would have, 15 for the page, but sends none. If-None-Match
  // may list several tags, and one match is enough for 304. For /ws the method is checked before
  // the upgrade headers, so a POST gets 405, and a missing or wrong version gets 426 with the
  // version that is supported. A matching Origin alone doesn't make a plain GET an upgrade.
  std::vector<Case> cases = {
      {"the page", "GET / HTTP/1.1\r\n" + h + "\r\n", 200, "Content-Type: text/html; charset=utf-8", "<!doctype html>"},
      {"a script", "GET /app.js HTTP/1.1\r\n" + h + "\r\n", 200, "ETag: \"e2\"", "console.log(1)"},
      {"query ignored", "GET /app.js?x=1 HTTP/1.1\r\n" + h + "\r\n", 200, "Cache-Control: no-cache", "console.log(1)"},
      {"HEAD has no body", "HEAD / HTTP/1.1\r\n" + h + "\r\n", 200, "Content-Length: 15", ""},
      {"unchanged", "GET / HTTP/1.1\r\n" + h + "If-None-Match: \"x\", \"e1\"\r\n\r\n", 304, "ETag: \"e1\"", ""},
      {"changed", "GET / HTTP/1.1\r\n" + h + "If-None-Match: \"e2\"\r\n\r\n", 200, "ETag: \"e1\"", "<!doctype html>"},
      {"unknown file", "GET /secret HTTP/1.1\r\n" + h + "\r\n", 404, "Content-Type: text/plain", "Not Found\n"},
      {"a path out", "GET /../etc/passwd HTTP/1.1\r\n" + h + "\r\n", 404, "Content-Length", "Not Found\n"},
      {"POST", "POST / HTTP/1.1\r\n" + h + "\r\n", 405, "Allow: GET, HEAD", "Method Not Allowed\n"},
      {"no Host on 1.1", "GET / HTTP/1.1\r\n\r\n", 400, "Connection: close", "Bad Request\n"},
      {"two Hosts", "GET / HTTP/1.1\r\n" + h + h + "\r\n", 400, "Connection: close", "Bad Request\n"},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", 200, "Content-Type: text/html", "<!doctype html>"},
      {"upgrade", upgradeRequest("10.0.0.5:50808", "http://10.0.0.5:50808"), 101,
       "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=", ""},
      {"upgrade by .local name", upgradeRequest("PC-Solvaray.local:50808", "http://pc-solvaray.local:50808"), 101,
       "Upgrade: websocket", ""},
      {"upgrade on localhost", upgradeRequest("localhost:50808", "http://localhost:50808"), 101, "Upgrade: websocket", ""},
      {"upgrade on IPv6", upgradeRequest("[fe80::1]:50808", "http://[fe80::1]:50808"), 101, "Upgrade: websocket", ""},
      {"upgrade by POST", "POST /ws HTTP/1.1\r\n" + h + "\r\n", 405, "Allow: GET", "Method Not Allowed\n"},
      {"no version", upgradeRequest("10.0.0.5:50808", "http://10.0.0.5:50808", "X: y\r\n"), 426,
       "Sec-WebSocket-Version: 13", "Upgrade Required\n"},
      {"old version", upgradeRequest("10.0.0.5:50808", "http://10.0.0.5:50808", "Sec-WebSocket-Version: 8\r\n"), 426,
       "Sec-WebSocket-Version: 13", "Upgrade Required\n"},
      {"plain GET of /ws", "GET /ws HTTP/1.1\r\n" + h + "Origin: http://10.0.0.5:50808\r\n\r\n", 400, "Connection: close",
       "Bad Request\n"},
  };
  PhonePage page = testPage();
  for (const Case& c : cases) {
    WebAnswer a = page.answer(request(c.request));
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_NE(a.head.find(c.has), std::string::npos) << c.name << "\n" << a.head;
    EXPECT_EQ(a.body, c.body) << c.name;
    // The flag tells the caller to switch to WebSocket frames, so it must be set with status 101
    // and with no other.
    EXPECT_EQ(a.upgrade, c.status == 101) << c.name;
    // On every answer.
    EXPECT_NE(a.head.find("Content-Security-Policy: default-src 'none'; script-src 'self';"), std::string::npos) << c.name;
    EXPECT_NE(a.head.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos) << c.name;
    EXPECT_NE(a.head.find("Referrer-Policy: no-referrer\r\n"), std::string::npos) << c.name;
    // The head carries its own closing blank line, so the body can follow it directly.
    EXPECT_TRUE(a.head.ends_with("\r\n\r\n")) << c.name;
  }
}

TEST(PhonePage, upgradeOnlyForThePageItself_onANameARebindingSiteCannotClaim) {
  struct Case {
    const char* name;
    std::string host, origin;
  };
  std::vector<Case> cases = {
      {"no Origin", "10.0.0.5:50808", ""},
      {"another site", "10.0.0.5:50808", "http://evil.example"},
      {"another port", "10.0.0.5:50808", "http://10.0.0.5:8080"},
      {"https origin", "10.0.0.5:50808", "https://10.0.0.5:50808"},
      {"the null origin", "10.0.0.5:50808", "null"},
      {"rebound name", "evil.example:50808", "http://evil.example:50808"},
      {"another .local", "printer.local:50808", "http://printer.local:50808"},
      {"name ending in our label", "xpc-solvaray.local:50808", "http://xpc-solvaray.local:50808"},
      {"bad port", "10.0.0.5:5x", "http://10.0.0.5:5x"},
      {"not quite IPv4", "10.0.0.256:50808", "http://10.0.0.256:50808"},
      {"IPv4 with a name", "10.0.0.5.evil.example", "http://10.0.0.5.evil.example"},
  };
  PhonePage page = testPage();
  for (const Case& c : cases) {
    // The key and the version are valid in each case, so the refusal can come only from the host
    // or the origin.
    WebAnswer a = page.answer(request(upgradeRequest(c.host, c.origin)));
    EXPECT_EQ(a.status, 403) << c.name;
    EXPECT_FALSE(a.upgrade) << c.name;
    EXPECT_EQ(a.head.find("Sec-WebSocket-Accept"), std::string::npos) << c.name;
    // The policy names no socket for a host it does not trust.
    EXPECT_EQ(a.head.find("ws://"), std::string::npos) << c.name;
  }
}

// These answers are made from a status alone, since no parsed request exists at that point. They
// still need the right status line and the same kind of content policy as ordinary answers.
TEST(PhonePage, failuresOfUnparsedRequests) {
  PhonePage page = testPage();
  for (int status : {400, 408, 431}) {
    WebAnswer a = page.failure(status);
    EXPECT_EQ(a.head.rfind("HTTP/1.1 " + std::to_string(status) + " " + httpReason(status) + "\r\n", 0), 0u);
    EXPECT_NE(a.head.find("Content-Security-Policy"), std::string::npos);
  }
}

}  // namespace
