/*
 * Checks the decisions of the mDNS code on messages in memory, without a socket. ours() describes
 * one service, and the records built from it serve as our side in nearly every test. The responder
 * tests pass queries, responses and probes to answerQuery, conflictsWith and probeTieBreak and
 * compare the outcome. The browser tests feed the responder's own announcement to BrowseState, so
 * both ends must agree on the records. BrowseState keeps what it has learned between take() calls,
 * so the order of those calls matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mdns/browser.h"
#include "platform/mdns/records.h"

using namespace mdns;

namespace {

ServiceRecords ours() {
  ServiceDescription s;
  s.instance = "Solvaray Host (pc)";
  s.serviceType = "_hsbtk._tcp";
  s.domain = "local.";
  s.port = 50808;
  s.txt = {"os=windows"};
  s.hostLabel = "pc-solvaray";
  // The order counts: other helpers take addresses[0] as the A record and addresses[1] as the AAAA
  // record.
  s.addresses = {asio::ip::make_address("192.0.2.7"), asio::ip::make_address("fe80::1")};
  return buildRecords(s);
}

Message ask(const std::string& name, uint16_t type, bool qu = false, std::vector<Record> known = {}) {
  Message m;
  m.id = 77;
  m.questions.push_back({Name::fromDotted(name), type, qu});
  // In a query the answer section lists what the asker already knows, so that the responder can
  // leave it out of its reply.
  m.answers = std::move(known);
  return m;
}

// Keeps order and duplicates, so comparing the lists also checks the order of the records in a
// reply.
std::vector<uint16_t> types(const std::vector<Record>& rs) {
  std::vector<uint16_t> t;
  for (const auto& r : rs) t.push_back(r.type);
  return t;
}

Record withTtl(Record r, uint32_t ttl) {
  r.ttl = ttl;
  return r;
}

// Port 5353 as fromPort stands for a full mDNS querier, another port for a plain DNS resolver. For
// a case without an answer, the reply target and the type lists are not looked at.
struct AnswerCase {
  const char* name;
  Message query;
  uint16_t fromPort;
  bool answered;
  ReplyTo to;
  std::vector<uint16_t> answerTypes;
  std::vector<uint16_t> extraTypes;
};

const ServiceRecords kOurs = ours();

// The extra records save the asker further queries: a PTR answer brings SRV, TXT and addresses, an
// SRV answer brings the addresses. A known answer silences the reply down to half of the full TTL:
// with 2250 seconds left it does, with 2249 the record is sent again before the asker's copy
// expires.
const AnswerCase kAnswerCases[] = {
    {"servicePtr_multicastWithSrvTxtAddresses", ask("_hsbtk._tcp.local.", typePTR), 5353, true, ReplyTo::multicast,
     {typePTR}, {typeSRV, typeTXT, typeA, typeAAAA}},
    {"servicePtrUpperCase_answered", ask("_HSBTK._TCP.LOCAL.", typePTR), 5353, true, ReplyTo::multicast, {typePTR},
     {typeSRV, typeTXT, typeA, typeAAAA}},
    {"quBit_unicast", ask("_hsbtk._tcp.local.", typePTR, true), 5353, true, ReplyTo::unicast, {typePTR},
     {typeSRV, typeTXT, typeA, typeAAAA}},
    {"serviceEnumeration_ptrToServiceType", ask("_services._dns-sd._udp.local.", typePTR), 5353, true,
     ReplyTo::multicast, {typePTR}, {}},
    {"srv_withAddresses", ask("Solvaray Host (pc)._hsbtk._tcp.local.", typeSRV), 5353, true, ReplyTo::multicast,
     {typeSRV}, {typeA, typeAAAA}},
    {"txt_alone", ask("Solvaray Host (pc)._hsbtk._tcp.local.", typeTXT), 5353, true, ReplyTo::multicast, {typeTXT},
     {}},
    {"anyInstance_srvAndTxt", ask("Solvaray Host (pc)._hsbtk._tcp.local.", typeANY), 5353, true, ReplyTo::multicast,
     {typeSRV, typeTXT}, {typeA, typeAAAA}},
    {"hostA_withAaaaExtra", ask("pc-solvaray.local.", typeA), 5353, true, ReplyTo::multicast, {typeA}, {typeAAAA}},
    {"hostAaaa_withAExtra", ask("pc-solvaray.local.", typeAAAA), 5353, true, ReplyTo::multicast, {typeAAAA}, {typeA}},
    {"otherService_noAnswer", ask("_googlecast._tcp.local.", typePTR), 5353, false, ReplyTo::multicast, {}, {}},
    {"otherHost_noAnswer", ask("tv.local.", typeA), 5353, false, ReplyTo::multicast, {}, {}},
    {"knownAnswerFreshTtl_suppressed", ask("_hsbtk._tcp.local.", typePTR, false, {withTtl(ours().servicePtr, 4000)}),
     5353, false, ReplyTo::multicast, {}, {}},
    {"knownAnswerHalfTtl_suppressed", ask("_hsbtk._tcp.local.", typePTR, false, {withTtl(ours().servicePtr, 2250)}),
     5353, false, ReplyTo::multicast, {}, {}},
    {"knownAnswerStaleTtl_answered", ask("_hsbtk._tcp.local.", typePTR, false, {withTtl(ours().servicePtr, 2249)}),
     5353, true, ReplyTo::multicast, {typePTR}, {typeSRV, typeTXT, typeA, typeAAAA}},
    {"legacyPort_unicast", ask("_hsbtk._tcp.local.", typePTR), 40000, true, ReplyTo::unicast, {typePTR},
     {typeSRV, typeTXT, typeA, typeAAAA}},
};

class Answer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answer, answerQuery_case_repliesAsExpected) {
  const AnswerCase& c = GetParam();
  auto reply = answerQuery(kOurs, c.query, c.fromPort);
  ASSERT_EQ(reply.has_value(), c.answered);
  // Reached without a reply when none was expected, as the ASSERT above has already compared the
  // two. Going on would read an empty optional.
  if (!reply) return;
  EXPECT_EQ(reply->to, c.to);
  EXPECT_EQ(types(reply->message.answers), c.answerTypes);
  EXPECT_EQ(types(reply->message.additionals), c.extraTypes);
  EXPECT_TRUE(reply->message.isResponse());
}

INSTANTIATE_TEST_SUITE_P(Mdns, Answer, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& p) { return std::string(p.param.name); });

// A plain resolver matches a reply by its id and question, so both come back. It knows nothing of
// the cache-flush bit, which sits in the class field, and the short TTL keeps it from holding data
// that it will not hear updates for.
TEST(MdnsRecords, answerQuery_legacyUnicast_echoesIdAndQuestionWithShortTtl) {
  auto reply = answerQuery(kOurs, ask("_hsbtk._tcp.local.", typePTR), 40000);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->message.id, 77);
  ASSERT_EQ(reply->message.questions.size(), 1u);
  for (const auto& r : reply->message.answers) {
    EXPECT_LE(r.ttl, legacyTtl);
    EXPECT_FALSE(r.cacheFlush);
  }
}

TEST(MdnsRecords, answerQuery_response_isIgnored) {
  Message m = ask("_hsbtk._tcp.local.", typePTR);
  // The same message with query flags would be answered, so the flags alone make the difference.
  // Without this rule responders could set each other off with their replies.
  m.flags = flagsResponse;
  EXPECT_FALSE(answerQuery(kOurs, m, 5353));
}

// Many hosts can publish the two PTR records, and a cache-flush bit on them would make listeners
// drop the entries of the others. SRV and TXT belong to this instance alone and may replace older
// copies.
TEST(MdnsRecords, buildRecords_uniqueRecordsCarryCacheFlush) {
  EXPECT_FALSE(kOurs.servicePtr.cacheFlush);
  EXPECT_FALSE(kOurs.enumPtr.cacheFlush);
  EXPECT_TRUE(kOurs.srv.cacheFlush);
  EXPECT_TRUE(kOurs.txt.cacheFlush);
  EXPECT_EQ(kOurs.srv.srv.port, 50808);
  EXPECT_EQ(kOurs.srv.srv.target.toDotted(), "pc-solvaray.local.");
  EXPECT_EQ(kOurs.instanceName.toDotted(), "Solvaray Host (pc)._hsbtk._tcp.local.");
}

TEST(MdnsRecords, announceMessage_goodbye_allTtlZero) {
  Message m = announceMessage(kOurs, true);
  // Two PTR records, SRV, TXT and two addresses. A goodbye has to cover them all, since a record
  // left out would stay in other caches until its TTL runs out.
  ASSERT_EQ(m.answers.size(), 6u);
  for (const auto& r : m.answers) EXPECT_EQ(r.ttl, 0u);
}

struct ConflictCase {
  const char* name;
  Record record;
  bool conflict;
};

Record srvOnPort(uint16_t port) {
  // ours() builds a fresh set, so changing the port leaves kOurs as it is.
  Record r = ours().srv;
  r.srv.port = port;
  return r;
}

Record aOf(const char* addr) {
  Record r = ours().addresses[0];
  r.a = asio::ip::make_address_v4(addr).to_bytes();
  return r;
}

// A conflict needs a unique name of ours with different data and a TTL above zero. Port 9 against
// our 50808 is one, but the same record with TTL 0 is another host giving it up. The PTR record is
// shared, so any host may send it.
const ConflictCase kConflictCases[] = {
    {"ourOwnSrv_noConflict", ours().srv, false},
    {"srvOtherPort_conflict", srvOnPort(9), true},
    {"srvOtherPortGoodbye_noConflict", withTtl(srvOnPort(9), 0), false},
    {"ourAddress_noConflict", aOf("192.0.2.7"), false},
    {"otherAddressForOurHost_conflict", aOf("192.0.2.99"), true},
    {"sharedPtr_noConflict", ours().servicePtr, false},
};

class Conflict : public ::testing::TestWithParam<ConflictCase> {};

TEST_P(Conflict, conflictsWith_response_detectsOnlyForeignData) {
  Message m;
  m.flags = flagsResponse;
  m.answers.push_back(GetParam().record);
  EXPECT_EQ(conflictsWith(kOurs, m), GetParam().conflict);
}

INSTANTIATE_TEST_SUITE_P(Mdns, Conflict, ::testing::ValuesIn(kConflictCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Spaces and dots inside the text become dashes, because a dot would split the label. Text that
// leaves nothing usable gives "host", and for the last input the bytes outside ASCII vanish
// without leaving a dash at either end.
TEST(MdnsRecords, hostLabelFrom_anyText_givesHostLabel) {
  EXPECT_EQ(hostLabelFrom("DESKTOP-AB12"), "DESKTOP-AB12");
  EXPECT_EQ(hostLabelFrom("my pc.example"), "my-pc-example");
  EXPECT_EQ(hostLabelFrom("  "), "host");
  EXPECT_EQ(hostLabelFrom("\xc3\xa9t\xc3\xa9"), "t");
}

// The browser's bookkeeping, fed the responses our responder sends.
Message announcement() { return announceMessage(ours(), false); }

TEST(MdnsBrowseState, take_fullAnnouncement_deliversOneEntry) {
  BrowseState st(Name::fromDotted("_hsbtk._tcp.local."));
  auto got = st.take(announcement());
  // The announcement holds six records, yet they make a single entry, delivered once its parts are
  // complete.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].instance, "Solvaray Host (pc)");
  EXPECT_EQ(got[0].port, 50808);
  EXPECT_EQ(got[0].txt, std::vector<std::string>{"os=windows"});
  ASSERT_EQ(got[0].ipv4.size(), 1u);
  EXPECT_EQ(got[0].ipv4[0].to_string(), "192.0.2.7");
}

TEST(MdnsBrowseState, take_sameAgain_deliversNothing) {
  BrowseState st(Name::fromDotted("_hsbtk._tcp.local."));
  (void)st.take(announcement());
  // Announcements are repeated on the network, so an entry that has not changed must not reach the
  // caller twice.
  EXPECT_TRUE(st.take(announcement()).empty());
}

TEST(MdnsBrowseState, take_changedTxt_deliversAgain) {
  BrowseState st(Name::fromDotted("_hsbtk._tcp.local."));
  (void)st.take(announcement());
  Message m;
  m.flags = flagsResponse;
  Record txt = ours().txt;
  txt.txt = {"os=windows", "v=2"};
  // Only the TXT record is sent. The entry can be delivered again because port and address are
  // still known from the first take(), and two strings rather than three show that the new TXT
  // replaced the old one.
  m.answers.push_back(txt);
  auto got = st.take(m);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].txt.size(), 2u);
}

TEST(MdnsBrowseState, take_ptrOnly_asksForSrvAndTxt) {
  BrowseState st(Name::fromDotted("_hsbtk._tcp.local."));
  Message m;
  m.flags = flagsResponse;
  m.answers.push_back(ours().servicePtr);
  // A PTR record gives only the instance name. Nothing is delivered yet, but the name is kept, and
  // nextQuery() asks for what is missing after its usual first question for the service type.
  EXPECT_TRUE(st.take(m).empty());
  Message q = st.nextQuery();
  ASSERT_EQ(q.questions.size(), 3u);
  EXPECT_EQ(q.questions[1].type, typeSRV);
  EXPECT_EQ(q.questions[2].type, typeTXT);
  ASSERT_EQ(q.answers.size(), 1u);  // the PTR already known (RFC 6762 §7.1)
}

TEST(MdnsBrowseState, take_otherServiceOrQuery_ignored) {
  BrowseState st(Name::fromDotted("_googlecast._tcp.local."));
  EXPECT_TRUE(st.take(announcement()).empty());
  BrowseState own(Name::fromDotted("_hsbtk._tcp.local."));
  Message q = announcement();
  // Turns the announcement into a query. Its records fit the service type, so the flags are the
  // only reason to ignore it.
  q.flags = 0;
  EXPECT_TRUE(own.take(q).empty());
}

}  // namespace

namespace {

// A probe from another host for our names, carrying the records it means to use.
Message probeWith(std::vector<Record> authorities) {
  Message m;
  m.questions.push_back({kOurs.instanceName, typeANY, true});
  // The tie-break goes by these records and not by the question: the address cases below ask for
  // the instance name but contest the host name.
  m.authorities = std::move(authorities);
  return m;
}

Record withTxt(std::vector<std::string> txt) {
  Record r = kOurs.txt;
  r.txt = std::move(txt);
  return r;
}

struct TieCase {
  const char* name;
  Message probe;
  ProbeContest want;
};

std::vector<TieCase> tieCases() {
  // Port 60000 would beat ours in a probe, so this case gives no contest only if the response flag
  // is checked first.
  Message response = probeWith({srvOnPort(60000)});
  response.flags = flagsResponse;
  std::vector<Record> ownAddrs = kOurs.addresses;
  return {
      {"ourOwnProbeHeardBack_noContest", probeMessage(kOurs, true), ProbeContest::none},
      {"sameRecordsInOtherOrder_noContest", probeWith({kOurs.txt, kOurs.srv}), ProbeContest::none},
      {"theirSrvPortHigher_weLose", probeWith({srvOnPort(60000), kOurs.txt}), ProbeContest::weLose},
      {"theirSrvPortLower_weWin", probeWith({srvOnPort(9), kOurs.txt}), ProbeContest::weWin},
      // SRV (33) sorts after TXT (16): the TXT records are compared first, length byte
      // included, so these keep the length of "os=windows".
      {"theirTxtLater_weLose", probeWith({srvOnPort(9), withTxt({"os=zzzzzzz"})}), ProbeContest::weLose},
      {"theirTxtEarlier_weWin", probeWith({srvOnPort(60000), withTxt({"os=aaaaaaa"})}), ProbeContest::weWin},
      {"theirSetLongerWithOursAsPrefix_weLose", probeWith({kOurs.srv, kOurs.txt, srvOnPort(60000)}),
       ProbeContest::weLose},
      {"theirAddressHigher_weLose", probeWith({aOf("192.0.2.200"), ownAddrs[1]}), ProbeContest::weLose},
      {"theirAddressLower_weWin", probeWith({aOf("192.0.2.1"), ownAddrs[1]}), ProbeContest::weWin},
      {"oneNameLostOneWon_weLose", probeWith({srvOnPort(9), kOurs.txt, aOf("192.0.2.200"), ownAddrs[1]}),
       ProbeContest::weLose},
      {"aResponseIsNoProbe_noContest", response, ProbeContest::none},
      {"otherNamesOnly_noContest", probeWith({[] {
                                      Record r = srvOnPort(60000);
                                      // The higher port would win, but the record belongs to a
                                      // name that we do not claim.
                                      r.name = Name::fromDotted("Other._hsbtk._tcp.local.");
                                      return r;
                                    }()}),
       ProbeContest::none},
  };
}

TEST(MdnsRecords, probeTieBreak_simultaneousProbes_laterDataWins) {
  for (const TieCase& k : tieCases()) EXPECT_EQ(probeTieBreak(kOurs, k.probe), k.want) << k.name;
}

// Several hosts may answer a PTR question at the same moment, so such replies must be told apart
// from those that one host alone can give. The SRV reply also carries addresses, which are unique
// as well and do not change the result.
TEST(MdnsRecords, holdsSharedRecord_onlyPtrAnswersWait) {
  auto browse = answerQuery(kOurs, ask("_hsbtk._tcp.local.", typePTR), 5353);
  ASSERT_TRUE(browse);
  EXPECT_TRUE(holdsSharedRecord(browse->message));
  auto resolve = answerQuery(kOurs, ask("Solvaray Host (pc)._hsbtk._tcp.local.", typeSRV), 5353);
  ASSERT_TRUE(resolve);
  EXPECT_FALSE(holdsSharedRecord(resolve->message));
}

}  // namespace
