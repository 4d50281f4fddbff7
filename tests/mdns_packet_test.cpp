/*
 * Checks the DNS packet encoder and decoder against each other and against packets built by hand.
 * Small builders make records and raw bytes. The round trip tests encode a message, decode it and
 * compare the fields, while the malformed packets go straight to decode, which must reject them.
 * The hand-built packets depend on exact offsets: the header takes 12 bytes, so the first name
 * starts at offset 12, and compression pointers count from the start of the packet.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mdns/dns_packet.h"

using namespace mdns;

namespace {

using Bytes = std::vector<uint8_t>;

// The 12-byte header with id 0 and no authority or additional records. Only the low byte of each
// count is written, so qd and an must stay below 256. The default flags mark an authoritative
// response.
Bytes header(uint16_t qd, uint16_t an, uint16_t flags = 0x8400) {
  return {0, 0, uint8_t(flags >> 8), uint8_t(flags), 0, uint8_t(qd), 0, uint8_t(an), 0, 0, 0, 0};
}
void append(Bytes& b, std::initializer_list<int> v) {
  // Taking int lets callers mix numbers and characters in one list. The cast keeps the low 8 bits.
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
}
// Writes the length byte and then the text, without a terminating zero, which the caller adds
// after the last label. The text must stay within 63 bytes, since the top two bits of the length
// byte mark other label types.
void appendLabel(Bytes& b, const std::string& s) {
  b.push_back(static_cast<uint8_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}

Record ptrRecord() {
  Record r;
  r.name = Name::fromDotted("_hsbtk._tcp.local.");
  r.type = typePTR;
  r.ttl = 4500;
  r.ptr = r.name.prepend("Solvaray Host (pc.example)");
  return r;
}

Record srvRecord() {
  Record r;
  // The owner is the very name the PTR record points to, which gives the encoder a full name to
  // compress.
  r.name = ptrRecord().ptr;
  r.type = typeSRV;
  r.cacheFlush = true;
  r.ttl = 120;
  r.srv = {0, 0, 50808, Name::fromDotted("pc-solvaray.local.")};
  return r;
}

Record txtRecord(std::vector<std::string> txt) {
  Record r;
  r.name = ptrRecord().ptr;
  r.type = typeTXT;
  r.ttl = 4500;
  r.txt = std::move(txt);
  return r;
}

Record aRecord() {
  Record r;
  r.name = Name::fromDotted("pc-solvaray.local.");
  r.type = typeA;
  r.ttl = 120;
  r.a = {192, 0, 2, 7};
  return r;
}

Record aaaaRecord() {
  // The IPv4 bytes copied from aRecord stay set, though they are no part of an AAAA record. The
  // round trip thus also needs sameData to look at the data of the record's own type.
  Record r = aRecord();
  r.type = typeAAAA;
  r.aaaa = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return r;
}

// A response holding the given records as answers.
Message response(std::vector<Record> answers) {
  Message m;
  m.flags = flagsResponse;
  m.answers = std::move(answers);
  return m;
}

struct RoundTripCase {
  const char* name;
  Message message;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, encodeThenDecode_givesSameRecords) {
  const Message& m = GetParam().message;
  Bytes wire = encode(m);
  auto back = decode(wire.data(), wire.size());
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(back->flags, m.flags);
  // Fatal on a mismatch, because the loop indexes the decoded list by the size of the original
  // one. The same holds for the answers below.
  ASSERT_EQ(back->questions.size(), m.questions.size());
  for (size_t i = 0; i < m.questions.size(); ++i) {
    EXPECT_TRUE(back->questions[i].name.equals(m.questions[i].name));
    EXPECT_EQ(back->questions[i].type, m.questions[i].type);
    EXPECT_EQ(back->questions[i].unicastResponse, m.questions[i].unicastResponse);
  }
  ASSERT_EQ(back->answers.size(), m.answers.size());
  for (size_t i = 0; i < m.answers.size(); ++i) {
    EXPECT_TRUE(back->answers[i].sameData(m.answers[i])) << i;
    // TTL and cache-flush bit are compared on their own, next to the record data.
    EXPECT_EQ(back->answers[i].ttl, m.answers[i].ttl);
    EXPECT_EQ(back->answers[i].cacheFlush, m.answers[i].cacheFlush);
  }
}

Message query() {
  Message m;
  // One question asks for a unicast response and the other does not, so a bit that is lost or set
  // on both is noticed.
  m.questions.push_back({Name::fromDotted("_hsbtk._tcp.local."), typePTR, true});
  m.questions.push_back({Name::fromDotted("pc-solvaray.local."), typeA, false});
  return m;
}

// The name of each case becomes part of the test name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Packets, RoundTrip,
    ::testing::Values(RoundTripCase{"query_withQuBit", query()},
                      RoundTripCase{"ptr", response({ptrRecord()})},
                      RoundTripCase{"srv_cacheFlush", response({srvRecord()})},
                      RoundTripCase{"txt_empty", response({txtRecord({})})},
                      RoundTripCase{"txt_several", response({txtRecord({"os=windows", "k", "a=b=c", "e="})})},
                      RoundTripCase{"a_and_aaaa", response({aRecord(), aaaaRecord()})},
                      RoundTripCase{"all_sharingSuffixes", response({ptrRecord(), srvRecord(), txtRecord({"x=1"}),
                                                                     aRecord(), aaaaRecord()})},
                      RoundTripCase{"instance_withDotsAndCase", [] {
                                      Record r = ptrRecord();
                                      // prepend takes the instance text apart from the rest of the
                                      // name. fromDotted would read the dot in "My.TV" as the
                                      // border between two labels.
                                      r.ptr = r.name.prepend("My.TV (Living Room)");
                                      return response({r});
                                    }()}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(MdnsPacket, encode_repeatedSuffix_isCompressed) {
  Message m = response({ptrRecord(), srvRecord()});
  Bytes wire = encode(m);
  // The PTR's data and the SRV's owner are the same name: the second is a 2-byte pointer
  // to the first (RFC 1035 §4.1.4), so the instance label appears once.
  std::string text(wire.begin(), wire.end());
  // The first and the last occurrence are at the same place when the text is not repeated. The
  // check for "local" also covers the SRV target, which shares nothing but that last label.
  EXPECT_EQ(text.find("Solvaray Host"), text.rfind("Solvaray Host"));
  EXPECT_EQ(text.find("_hsbtk"), text.rfind("_hsbtk"));
  EXPECT_EQ(text.find("local"), text.rfind("local"));
}

TEST(MdnsPacket, encode_emptyTxt_isOneZeroByte) {
  Bytes wire = encode(response({txtRecord({})}));
  // The TXT record is the only answer and ends the packet, so its two length bytes and its data
  // are the last three bytes.
  ASSERT_GE(wire.size(), 3u);
  // RFC 6763 §6.1: RDLENGTH 1 and a single zero byte.
  EXPECT_EQ(wire[wire.size() - 3], 0);
  EXPECT_EQ(wire[wire.size() - 2], 1);
  EXPECT_EQ(wire[wire.size() - 1], 0);
}

TEST(MdnsPacket, decode_handBuiltSrvWithPointer_readsFields) {
  Bytes b = header(0, 2);
  // This is 12, right after the header. A pointer is 0xC0 followed by the offset, which works for
  // offsets below 256.
  size_t nameAt = b.size();
  appendLabel(b, "inst");
  appendLabel(b, "_x");
  appendLabel(b, "_tcp");
  appendLabel(b, "local");
  b.push_back(0);
  append(b, {0, 16, 0, 1, 0, 0, 0, 10, 0, 4, 3, 'a', '=', 'b'});  // TXT "a=b"
  append(b, {0xC0, int(nameAt)});                                  // the same owner, by pointer
  // SRV is type 33, and the top bit of the class 0x8001 is the cache-flush bit. The 8 data bytes
  // are priority 1, weight 2, port 0x1F90 = 8080 and the 2-byte pointer that follows.
  append(b, {0, 33, 0x80, 1, 0, 0, 0, 120, 0, 8, 0, 1, 0, 2, 0x1F, 0x90});
  // "inst", "_x" and "_tcp" take 5 + 3 + 5 = 13 bytes with their length bytes, so "local" starts
  // at nameAt + 13.
  append(b, {0xC0, int(nameAt + 13)});  // target "local." by pointer into the first name
  auto m = decode(b.data(), b.size());
  ASSERT_TRUE(m) << m.error().text;
  ASSERT_EQ(m->answers.size(), 2u);
  EXPECT_EQ(m->answers[0].txt, std::vector<std::string>{"a=b"});
  const Record& srv = m->answers[1];
  EXPECT_EQ(srv.name.toDotted(), "inst._x._tcp.local.");
  EXPECT_TRUE(srv.cacheFlush);
  EXPECT_EQ(srv.srv.priority, 1);
  EXPECT_EQ(srv.srv.weight, 2);
  EXPECT_EQ(srv.srv.port, 8080);
  EXPECT_EQ(srv.srv.target.toDotted(), "local.");
}

struct BadCase {
  const char* name;
  Bytes packet;
};

// A query with one question whose name starts at offset 12. The default tail is type A, class IN,
// so that the name is the part under test.
Bytes withName(std::initializer_list<int> nameBytes, std::initializer_list<int> tail = {0, 1, 0, 1}) {
  Bytes b = header(1, 0, 0);
  append(b, nameBytes);
  append(b, tail);
  return b;
}

// Each label of 60 bytes is allowed by itself; only the total length breaks the limit.
Bytes longName() {
  Bytes b = header(1, 0, 0);
  for (int i = 0; i < 5; ++i) appendLabel(b, std::string(60, 'x'));  // 305 bytes > 255
  b.push_back(0);
  append(b, {0, 1, 0, 1});
  return b;
}

// One answer with the owner "h". The argument goes on from there: type, class, TTL, data length
// and data.
Bytes recordWith(std::initializer_list<int> typeAndData) {
  Bytes b = header(0, 1);
  appendLabel(b, "h");
  b.push_back(0);
  append(b, typeAndData);
  return b;
}

class BadPacket : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadPacket, decode_malformed_isRejected) {
  const Bytes& p = GetParam().packet;
  // For the empty case data() may be null, so decode has to check the length before it reads.
  EXPECT_FALSE(decode(p.data(), p.size()));
}

// Offsets are worked out from the name at 12: the pointer 0xC0, 12 there refers to itself, and
// after the label "a" it leads back to the label and loops. In ptrDataLongerThanName the data
// length says 3, but the root name inside takes 1 byte.
INSTANTIATE_TEST_SUITE_P(
    Packets, BadPacket,
    ::testing::Values(
        BadCase{"empty", {}}, BadCase{"shortHeader", {0, 0, 0x84, 0, 0, 1}},
        BadCase{"pointerToItself", withName({0xC0, 12})},
        BadCase{"pointerForward", withName({0xC0, 14, 1, 'a', 0})},
        BadCase{"pointerLoopThroughLabel", withName({1, 'a', 0xC0, 12})},
        BadCase{"pointerPastEnd", withName({0xC0, 0xFF})},
        BadCase{"pointerCutShort", withName({0xC0})},
        BadCase{"labelType0x40", withName({0x41, 'a', 0})},
        BadCase{"labelType0x80", withName({0x81, 'a', 0})},
        BadCase{"labelPastEnd", withName({10, 'a', 'b'}, {})},
        BadCase{"nameOver255Bytes", longName()},
        BadCase{"questionCountTooLarge", [] {
                  Bytes b = header(0, 0, 0);
                  // header() cannot write a count above 255, so both count bytes are set here to
                  // claim 65535 questions with no byte following.
                  b[4] = 0xFF;
                  b[5] = 0xFF;
                  return b;
                }()},
        BadCase{"recordCountTooLarge", [] {
                  Bytes b = header(0, 0);
                  b[6] = 0xFF;
                  b[7] = 0xFF;
                  // Read as records, the 88 zero bytes after the header make eight empty ones of
                  // 11 bytes each, far fewer than the 65535 claimed.
                  b.resize(100, 0);
                  return b;
                }()},
        BadCase{"rdlengthPastEnd", recordWith({0, 16, 0, 1, 0, 0, 0, 1, 0, 50, 1, 'a'})},
        BadCase{"aRecordWrongLength", recordWith({0, 1, 0, 1, 0, 0, 0, 1, 0, 5, 1, 2, 3, 4, 5})},
        BadCase{"aaaaRecordWrongLength", recordWith({0, 28, 0, 1, 0, 0, 0, 1, 0, 4, 1, 2, 3, 4})},
        BadCase{"txtStringPastData", recordWith({0, 16, 0, 1, 0, 0, 0, 1, 0, 2, 5, 'a'})},
        BadCase{"srvTooShort", recordWith({0, 33, 0, 1, 0, 0, 0, 1, 0, 4, 0, 0, 0, 0})},
        BadCase{"ptrDataLongerThanName", recordWith({0, 12, 0, 1, 0, 0, 0, 1, 0, 3, 0, 0, 0})},
        BadCase{"tooLarge", Bytes(maxPacketSize + 1, 0)}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(MdnsPacket, decode_everyTruncation_isRejected) {
  Bytes wire = encode(response({ptrRecord(), srvRecord(), txtRecord({"os=windows"}), aRecord(), aaaaRecord()}));
  // The header announces five answers, so even a cut exactly between two records leaves a packet
  // that must fail.
  for (size_t n = 0; n < wire.size(); ++n) EXPECT_FALSE(decode(wire.data(), n)) << "length " << n;
  EXPECT_TRUE(decode(wire.data(), wire.size()));
}

TEST(MdnsPacket, decode_unknownType_keepsRawData) {
  Bytes b = recordWith({0, 99, 0, 1, 0, 0, 0, 1, 0, 3, 7, 8, 9});
  auto m = decode(b.data(), b.size());
  ASSERT_TRUE(m);
  // The data has no zero byte, so building the expected string from a literal does not cut it
  // short.
  EXPECT_EQ(m->answers[0].raw, std::string("\x07\x08\x09"));
}

TEST(MdnsPacket, nameEquals_ignoresAsciiCase) {
  EXPECT_TRUE(Name::fromDotted("_HSBTK._tcp.Local.").equals(Name::fromDotted("_hsbtk._tcp.local.")));
  EXPECT_FALSE(Name::fromDotted("a.local.").equals(Name::fromDotted("b.local.")));
}

}  // namespace
