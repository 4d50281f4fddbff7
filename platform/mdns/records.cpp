/*
 * Builds the records of one service instance and derives from them the messages to send and the
 * verdicts on messages received. buildRecords makes the ServiceRecords that the other functions
 * read without changing, and no state is carried between calls. Incoming queries go through
 * answerQuery, which collects, filters and addresses a reply. While names are being claimed,
 * conflictsWith judges responses and probeTieBreak judges rival probes, the latter by comparing
 * sorted wire-form data.
 */
#include "platform/mdns/records.h"

#include <algorithm>
#include <tuple>

namespace mdns {

namespace {

const Name& servicesEnumName() {
  static const Name n = Name::fromDotted("_services._dns-sd._udp.local.");
  return n;
}

// unique marks records that one host alone may hold. Shared PTR records must leave it false, since
// the cache-flush bit would make listeners discard the PTRs of other hosts.
Record makeRecord(const Name& name, uint16_t type, uint32_t ttl, bool unique) {
  Record r;
  r.name = name;
  r.type = type;
  r.ttl = ttl;
  r.cacheFlush = unique;
  return r;
}

bool wants(const Question& q, const Name& name, uint16_t type) {
  return (q.type == type || q.type == typeANY) && q.name.equals(name);
}

bool containsSame(const std::vector<Record>& list, const Record& r) {
  return std::any_of(list.begin(), list.end(), [&](const Record& x) { return x.sameData(r); });
}

void addUnique(std::vector<Record>& list, const Record& r) {
  if (!containsSame(list, r)) list.push_back(r);
}

// RFC 6762 §7.1: an answer the asker already holds with at least half its TTL left is
// not sent again.
bool knownToAsker(const Message& query, const Record& r) {
  // With a TTL of 4500 the asker's copy must have at least 2250 left, with 120 at least 60.
  return std::any_of(query.answers.begin(), query.answers.end(),
                     [&](const Record& k) { return k.sameData(r) && k.ttl >= r.ttl / 2; });
}

}  // namespace

std::vector<Record> ServiceRecords::all() const {
  std::vector<Record> v{servicePtr, enumPtr, srv, txt};
  v.insert(v.end(), addresses.begin(), addresses.end());
  return v;
}

// Turns each run of other bytes into one hyphen and drops hyphens at the start, so "My PC (2)!"
// gives "My-PC-2". A multi-byte UTF-8 character counts as such a run.
std::string hostLabelFrom(const std::string& text) {
  std::string out;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (ok)
      out += c;
    else if (!out.empty() && out.back() != '-')
      out += '-';
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  // Leaves room below the 63-byte label limit for a suffix such as "-2", which the responder adds
  // when it renames.
  if (out.size() > 40) out.resize(40);
  // Text without a letter or digit would otherwise give an empty label.
  return out.empty() ? "host" : out;
}

ServiceRecords buildRecords(const ServiceDescription& desc) {
  ServiceRecords s;
  Name domain = Name::fromDotted(desc.domain);
  s.serviceName = Name::fromDotted(desc.serviceType);
  s.serviceName.labels.insert(s.serviceName.labels.end(), domain.labels.begin(), domain.labels.end());
  // The instance goes in as a single label, so dots inside it do not split the name.
  s.instanceName = s.serviceName.prepend(desc.instance);
  s.hostName = domain.prepend(desc.hostLabel);

  s.servicePtr = makeRecord(s.serviceName, typePTR, otherTtl, false);
  s.servicePtr.ptr = s.instanceName;
  s.enumPtr = makeRecord(servicesEnumName(), typePTR, otherTtl, false);
  s.enumPtr.ptr = s.serviceName;
  s.srv = makeRecord(s.instanceName, typeSRV, hostTtl, true);
  s.srv.srv.port = desc.port;
  s.srv.srv.target = s.hostName;
  s.txt = makeRecord(s.instanceName, typeTXT, otherTtl, true);
  s.txt.txt = desc.txt;
  for (const auto& addr : desc.addresses) {
    if (addr.is_v4()) {
      Record r = makeRecord(s.hostName, typeA, hostTtl, true);
      // The bytes carry no scope, so the same link-local address seen on two interfaces becomes
      // one record.
      r.a = addr.to_v4().to_bytes();
      addUnique(s.addresses, r);
    } else if (addr.is_v6()) {
      Record r = makeRecord(s.hostName, typeAAAA, hostTtl, true);
      r.aaaa = addr.to_v6().to_bytes();
      addUnique(s.addresses, r);
    }
  }
  return s;
}

// Gathers answers and extras over all questions first and filters them afterwards, so a record
// asked for twice is sent once.
std::optional<Reply> answerQuery(const ServiceRecords& ours, const Message& query, uint16_t fromPort) {
  if (query.isResponse()) return std::nullopt;
  std::vector<Record> answers, extra;
  bool unicast = false;
  auto hostRecords = [&](std::vector<Record>& into, uint16_t type) {
    for (const auto& r : ours.addresses)
      if (type == typeANY || r.type == type) addUnique(into, r);
  };
  for (const auto& q : query.questions) {
    size_t before = answers.size();
    if (wants(q, ours.serviceName, typePTR)) {
      addUnique(answers, ours.servicePtr);
      // RFC 6763 §12.1: the SRV, TXT and addresses come along so no second query is needed.
      addUnique(extra, ours.srv);
      addUnique(extra, ours.txt);
      hostRecords(extra, typeANY);
    }
    if (wants(q, servicesEnumName(), typePTR)) addUnique(answers, ours.enumPtr);
    // An ANY question for the instance passes both this test and the TXT test below, and so gets
    // both records.
    if (wants(q, ours.instanceName, typeSRV)) {
      addUnique(answers, ours.srv);
      hostRecords(extra, typeANY);  // RFC 6763 §12.2
    }
    if (wants(q, ours.instanceName, typeTXT)) addUnique(answers, ours.txt);
    if (q.name.equals(ours.hostName)) {
      if (q.type == typeA || q.type == typeANY) hostRecords(answers, typeA);
      if (q.type == typeAAAA || q.type == typeANY) hostRecords(answers, typeAAAA);
      if (q.type == typeA) hostRecords(extra, typeAAAA);  // RFC 6762 §6.2
      if (q.type == typeAAAA) hostRecords(extra, typeA);
    }
    // One question with the QU bit that added an answer turns the whole reply unicast; a question
    // that added nothing has no say.
    if (answers.size() > before && q.unicastResponse) unicast = true;
  }
  // Must run before the TTLs are cut for a legacy asker, because the half-life test needs the full
  // values.
  std::erase_if(answers, [&](const Record& r) { return knownToAsker(query, r); });
  // Extras alone are not worth a reply.
  if (answers.empty()) return std::nullopt;
  // Runs on the final answers: a query for both the PTR and the SRV puts the SRV in both lists,
  // and here it stays only as an answer.
  std::erase_if(extra, [&](const Record& r) { return containsSame(answers, r) || knownToAsker(query, r); });

  Reply reply;
  reply.message.flags = flagsResponse;
  if (fromPort != 5353) {
    // RFC 6762 §6.7: a simple resolver gets a conventional unicast reply: its id and
    // questions echoed, short TTLs, no cache-flush bits.
    reply.to = ReplyTo::unicast;
    reply.message.id = query.id;
    reply.message.questions = query.questions;
    // In an echoed question the top bit of the class would be read as part of the class by a plain
    // DNS resolver.
    for (auto& q : reply.message.questions) q.unicastResponse = false;
    for (auto* list : {&answers, &extra})
      for (auto& r : *list) {
        // Both 4500 and 120 become 10. These are copies, so our own records keep their TTLs.
        r.ttl = std::min(r.ttl, legacyTtl);
        r.cacheFlush = false;
      }
  } else {
    reply.to = unicast ? ReplyTo::unicast : ReplyTo::multicast;
  }
  reply.message.answers = std::move(answers);
  reply.message.additionals = std::move(extra);
  return reply;
}

// Asks for the two names that must be unique. The PTR records are left out because other hosts may
// share their names.
Message probeMessage(const ServiceRecords& ours, bool unicastResponse) {
  Message m;
  m.questions.push_back({ours.instanceName, typeANY, unicastResponse});
  m.questions.push_back({ours.hostName, typeANY, unicastResponse});
  // RFC 6762 §8.2: the authority section holds the records we intend to use.
  m.authorities.push_back(ours.srv);
  m.authorities.push_back(ours.txt);
  m.authorities.insert(m.authorities.end(), ours.addresses.begin(), ours.addresses.end());
  // A probe only proposes these records, so it must not tell listeners to flush what they have
  // cached.
  for (auto& r : m.authorities) r.cacheFlush = false;
  return m;
}

Message announceMessage(const ServiceRecords& ours, bool goodbye) {
  Message m;
  m.flags = flagsResponse;
  m.answers = ours.all();
  if (goodbye)
    for (auto& r : m.answers) r.ttl = 0;
  return m;
}

// Looks only at SRV and TXT under the instance name and at addresses under the host name. Queries
// return false: the records a rival proposes in a probe are weighed by probeTieBreak instead.
bool conflictsWith(const ServiceRecords& ours, const Message& response) {
  if (!response.isResponse()) return false;
  auto check = [&](const std::vector<Record>& list) {
    for (const auto& r : list) {
      if (r.ttl == 0) continue;  // a goodbye claims nothing
      if (r.name.equals(ours.instanceName) && (r.type == typeSRV || r.type == typeTXT)) {
        const Record& mine = r.type == typeSRV ? ours.srv : ours.txt;
        if (!r.sameData(mine)) return true;
      }
      // An address has to match any one of ours, not all. If we hold none, each live address
      // record for the host name is a conflict.
      if (r.name.equals(ours.hostName) && (r.type == typeA || r.type == typeAAAA) &&
          !containsSame(ours.addresses, r))
        return true;
    }
    return false;
  };
  return check(response.answers) || check(response.additionals);
}

namespace {

// Writes each label after its length byte and ends with a zero: "pc.local." becomes 2, "pc", 5,
// "local", 0. The length must fit one byte.
void appendName(std::string& out, const Name& n) {
  for (const auto& l : n.labels) {
    out += static_cast<char>(l.size());
    out += l;
  }
  out += '\0';
}

// The record's data as it goes on the wire, uncompressed (RFC 6762 §8.2.1).
std::string rawRdata(const Record& r) {
  std::string out;
  switch (r.type) {
    case typeA:
      out.assign(r.a.begin(), r.a.end());
      break;
    case typeAAAA:
      out.assign(r.aaaa.begin(), r.aaaa.end());
      break;
    case typePTR:
      appendName(out, r.ptr);
      break;
    case typeSRV:
      for (uint16_t v : {r.srv.priority, r.srv.weight, r.srv.port}) {
        // High byte first, so port 5353 gives 0x14, 0xE9.
        out += static_cast<char>(v >> 8);
        out += static_cast<char>(v & 0xFF);
      }
      appendName(out, r.srv.target);
      break;
    case typeTXT:
      // Empty TXT data is still one zero-length string on the wire, hence a single zero byte.
      if (r.txt.empty()) out += '\0';
      for (const auto& t : r.txt) {
        out += static_cast<char>(std::min<size_t>(t.size(), 255));
        out += t.substr(0, 255);
      }
      break;
    default:
      out = r.raw;
  }
  return out;
}

// Class (always IN here), type, then the data byte by byte as unsigned values.
using ContestKey = std::tuple<uint16_t, std::basic_string<unsigned char>>;

// Sorting makes the result independent of the order of records in the packet. Bytes are compared
// as unsigned because a signed char would put 0x80 before 0x7F.
std::vector<ContestKey> contestKeys(const std::vector<const Record*>& records) {
  std::vector<ContestKey> keys;
  for (const Record* r : records) {
    std::string d = rawRdata(*r);
    keys.emplace_back(r->type, std::basic_string<unsigned char>(d.begin(), d.end()));
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

// Holds one contest per name and joins the results: a loss on either name stands, whatever the
// other gives, and a win counts only without a loss.
ProbeContest probeTieBreak(const ServiceRecords& ours, const Message& probe) {
  if (probe.isResponse() || probe.authorities.empty()) return ProbeContest::none;
  ProbeContest result = ProbeContest::none;
  auto contest = [&](const Name& name, std::vector<const Record*> mine) {
    std::vector<const Record*> theirs;
    for (const auto& r : probe.authorities)
      if (r.name.equals(name)) theirs.push_back(&r);
    // The prober does not want this name.
    if (theirs.empty()) return;
    auto a = contestKeys(mine), b = contestKeys(theirs);
    // Identical sets leave the result alone, which covers our own probe looped back.
    if (a == b) return;
    // Element by element; a set that runs out first is the earlier one.
    bool theyWin = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    // TXT is type 16 and SRV 33, so TXT data is compared first. With equal TXT, priority and
    // weight, port 5001 on their side beats 5000 on ours.
    if (theyWin)
      result = ProbeContest::weLose;
    else if (result == ProbeContest::none)
      result = ProbeContest::weWin;
  };
  contest(ours.instanceName, {&ours.srv, &ours.txt});
  std::vector<const Record*> addrs;
  for (const auto& r : ours.addresses) addrs.push_back(&r);
  contest(ours.hostName, addrs);
  return result;
}

// Checking the answers is enough for replies from answerQuery, which puts no PTR among the
// additionals.
bool holdsSharedRecord(const Message& reply) {
  return std::any_of(reply.answers.begin(), reply.answers.end(),
                     [](const Record& r) { return r.type == typePTR; });
}

}  // namespace mdns
