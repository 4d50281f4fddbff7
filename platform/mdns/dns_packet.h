#pragma once
// DNS messages as multicast DNS uses them (RFC 1035 §4, RFC 6762 §18): the header, questions
// and resource records of the types service discovery needs. Decoding never trusts the
// packet: every length is checked, compression pointers must point backwards, and the work
// per packet is bounded by its size.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace mdns {

// RFC 6762 §17: a multicast DNS packet may be up to 9000 bytes.
constexpr size_t maxPacketSize = 9000;
constexpr size_t maxNameBytes = 255;  // RFC 1035 §2.3.4, in wire form
constexpr size_t maxLabelBytes = 63;

enum RrType : uint16_t { typeA = 1, typePTR = 12, typeTXT = 16, typeAAAA = 28, typeSRV = 33, typeANY = 255 };
constexpr uint16_t classIN = 1;
// RFC 6762 §18.12 and §18.13: the top bit of the class is the unicast-response bit in a
// question and the cache-flush bit in a record.
constexpr uint16_t classTopBit = 0x8000;

// A domain name as its labels; a label may hold any byte, dots included (RFC 6763 §4.3).
struct Name {
  std::vector<std::string> labels;

  // From dotted text without escapes ("_hsbtk._tcp.local."); for fixed names only.
  static Name fromDotted(std::string_view dotted);
  // The same name with one label in front.
  Name prepend(std::string label) const;
  std::string toDotted() const;
  // ASCII case-insensitive, as DNS compares names (RFC 1035 §2.3.3).
  bool equals(const Name& o) const;
  // Lower-cased dotted text with label lengths, usable as a map key.
  std::string key() const;
};

struct Question {
  Name name;
  uint16_t type = 0;
  bool unicastResponse = false;  // the QU bit
};

struct SrvData {
  uint16_t priority = 0;
  uint16_t weight = 0;
  uint16_t port = 0;
  Name target;
};

struct Record {
  Name name;
  uint16_t type = 0;
  bool cacheFlush = false;
  uint32_t ttl = 0;
  // The type's data; only the member that matches the type is used. Records of other types
  // keep their raw data.
  Name ptr;
  SrvData srv;
  std::vector<std::string> txt;
  std::array<uint8_t, 4> a{};
  std::array<uint8_t, 16> aaaa{};
  std::string raw;

  // Same name, type and data; TTL and cache-flush bit aside (RFC 6762 §7.1).
  bool sameData(const Record& o) const;
};

struct Message {
  uint16_t id = 0;
  uint16_t flags = 0;  // 0x8400 in a response: QR and AA (RFC 6762 §18.2, §18.4)
  std::vector<Question> questions;
  std::vector<Record> answers;
  std::vector<Record> authorities;
  std::vector<Record> additionals;

  bool isResponse() const { return (flags & 0x8000) != 0; }
};

constexpr uint16_t flagsResponse = 0x8400;

Result<Message> decode(const uint8_t* data, size_t size);
// Names are compressed against earlier ones (RFC 1035 §4.1.4).
std::vector<uint8_t> encode(const Message& m);

}  // namespace mdns
