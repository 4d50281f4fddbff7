#pragma once
// What our responder holds and says: the records of one service instance (RFC 6763 §4-§6)
// and the answers to a query (RFC 6762 §6, §7.1). No sockets here, so it is tested directly.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "platform/mdns/dns_packet.h"

namespace mdns {

struct ServiceDescription {
  std::string instance;     // "Solvaray Host (pc)"
  std::string serviceType;  // "_hsbtk._tcp"
  std::string domain;       // "local."
  uint16_t port = 0;
  std::vector<std::string> txt;
  std::string hostLabel;  // the first label of the host name the SRV record points to
  std::vector<asio::ip::address> addresses;
};

// RFC 6762 §10: 120 s for records that name a host, 75 minutes for the others.
constexpr uint32_t hostTtl = 120;
constexpr uint32_t otherTtl = 4500;
// RFC 6762 §6.7: answers to legacy unicast queries carry at most 10 s.
constexpr uint32_t legacyTtl = 10;

struct ServiceRecords {
  Name serviceName;   // _hsbtk._tcp.local.
  Name instanceName;  // Solvaray Host (pc)._hsbtk._tcp.local.
  Name hostName;      // pc.local.
  Record servicePtr;  // service -> instance
  Record enumPtr;     // _services._dns-sd._udp.local. -> service (RFC 6763 §9)
  Record srv;
  Record txt;
  std::vector<Record> addresses;  // A and AAAA

  std::vector<Record> all() const;
};

ServiceRecords buildRecords(const ServiceDescription& desc);

// A host label made of letters, digits and hyphens from any text (RFC 1123 host names).
std::string hostLabelFrom(const std::string& text);

// Where an answer goes: back to the asker alone, or to the group.
enum class ReplyTo { multicast, unicast };

struct Reply {
  Message message;
  ReplyTo to = ReplyTo::multicast;
};

// The reply to a query, or nothing when none of its questions is ours or the asker already
// knows every answer. fromPort is the asker's source port: any port but 5353 makes it a
// legacy unicast query (RFC 6762 §6.7).
std::optional<Reply> answerQuery(const ServiceRecords& ours, const Message& query, uint16_t fromPort);

// A probe for our names (RFC 6762 §8.1): ANY questions for the instance and host names,
// with our records in the authority section.
Message probeMessage(const ServiceRecords& ours, bool unicastResponse);
// An unsolicited response with every record (RFC 6762 §8.3), or with TTL 0 as a goodbye
// (RFC 6762 §10.1).
Message announceMessage(const ServiceRecords& ours, bool goodbye);

// Whether a response from the network holds a record for one of our unique names with
// data that is not ours (RFC 6762 §9). Copies of our own records are not a conflict.
bool conflictsWith(const ServiceRecords& ours, const Message& response);

// Another host probing for one of our names at the same time (RFC 6762 §8.2): the records
// each side intends to use are compared, and the lexicographically later set wins. Our own
// probe heard back, or identical data, is no contest.
enum class ProbeContest { none, weWin, weLose };
ProbeContest probeTieBreak(const ServiceRecords& ours, const Message& probe);

// Whether the reply holds a record that other hosts may answer too (a PTR): such answers
// to the group wait 20-120 ms, so responders do not all speak at once (RFC 6762 §6).
bool holdsSharedRecord(const Message& reply);

}  // namespace mdns
