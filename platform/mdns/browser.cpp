/*
 * Builds up what is known of one service type from multicast responses and reports an instance
 * whenever its assembled entry changes. Browser owns the sockets and times the queries; each
 * packet that decodes goes to BrowseState::take, which files records under case-folded name keys
 * and joins SRV targets to host addresses. What is still missing then shapes the next query
 * through nextQuery, so listening and asking feed each other until the deadline or a cancellation.
 */
#include "platform/mdns/browser.h"

#include <algorithm>

#include "base/stop_signal.h"
#include "platform/mdns/mdns_socket.h"

namespace mdns {

namespace {

// A busy network must not grow the browser without bound.
constexpr size_t maxInstances = 256;
constexpr size_t maxHosts = 256;
constexpr size_t maxAddressesPerHost = 16;
// How long one wait for packets lasts, so a cancellation is seen promptly.
constexpr auto slice = std::chrono::milliseconds(50);

// True when name is exactly one label in front of suffix, which is the shape of an instance name;
// a deeper subdomain or the service name itself does not match.
bool endsWith(const Name& name, const Name& suffix) {
  if (name.labels.size() != suffix.labels.size() + 1) return false;
  Name tail;
  tail.labels.assign(name.labels.begin() + 1, name.labels.end());
  return tail.equals(suffix);
}

}  // namespace

std::vector<ServiceEntry> BrowseState::take(const Message& response) {
  std::vector<ServiceEntry> out;
  if (!response.isResponse()) return out;
  // Finds or creates the instance, so SRV or TXT may arrive before the PTR. Null means a name of
  // another service or a full table, and the record is then dropped.
  auto instanceFor = [&](const Name& n) -> Instance* {
    auto it = instances_.find(n.key());
    if (it != instances_.end()) return &it->second;
    if (!endsWith(n, service_) || instances_.size() >= maxInstances) return nullptr;
    Instance& inst = instances_[n.key()];
    inst.name = n;
    return &inst;
  };
  for (const auto* list : {&response.answers, &response.additionals}) {
    for (const auto& r : *list) {
      if (r.ttl == 0) continue;  // goodbyes: whoever keeps the list ages entries out
      if (r.type == typePTR && r.name.equals(service_)) {
        if (Instance* i = instanceFor(r.ptr)) i->ptrTtl = r.ttl;
      } else if (r.type == typeSRV) {
        if (Instance* i = instanceFor(r.name)) {
          i->haveSrv = true;
          i->port = r.srv.port;
          i->target = r.srv.target;
        }
      } else if (r.type == typeTXT) {
        if (Instance* i = instanceFor(r.name)) i->txt = r.txt;
      } else if (r.type == typeA) {
        // A loopback address reaches nobody but the responder's own computer.
        if (r.a[0] == 127) continue;
        auto key = r.name.key();
        if (!hosts_.count(key) && hosts_.size() >= maxHosts) continue;
        auto& addrs = hosts_[key];
        asio::ip::address_v4 a(r.a);
        if (std::find(addrs.begin(), addrs.end(), a) == addrs.end() && addrs.size() < maxAddressesPerHost)
          addrs.push_back(a);
      }
    }
  }
  // Goes over all known instances, not just those named in this response, because an address
  // record alone can complete an instance learnt earlier.
  for (auto& [key, inst] : instances_) {
    if (!inst.haveSrv) continue;
    ServiceEntry e;
    e.instance = inst.name.labels.front();
    e.fullName = inst.name.toDotted();
    e.hostName = inst.target.toDotted();
    e.port = inst.port;
    e.txt = inst.txt;
    auto h = hosts_.find(inst.target.key());
    if (h != hosts_.end()) e.ipv4 = h->second;
    // Addresses are only ever appended, so a repeated response builds an equal entry and is not
    // reported again. An entry first reported without addresses is reported once more when they
    // arrive.
    if (inst.delivered && *inst.delivered == e) continue;
    inst.delivered = e;
    out.push_back(std::move(e));
  }
  return out;
}

Message BrowseState::nextQuery() const {
  Message q;
  q.questions.push_back({service_, typePTR, false});
  for (const auto& [key, inst] : instances_) {
    if (inst.ptrTtl > 0) {
      Record known;
      known.name = service_;
      known.type = typePTR;
      known.ttl = inst.ptrTtl;
      known.ptr = inst.name;
      q.answers.push_back(std::move(known));
    }
    if (!inst.haveSrv) {
      q.questions.push_back({inst.name, typeSRV, false});
      q.questions.push_back({inst.name, typeTXT, false});
    } else if (!hosts_.count(inst.target.key())) {
      // The SRV is known but its host has no address yet, so the host is asked for directly.
      q.questions.push_back({inst.target, typeA, false});
    }
  }
  // Stay well inside one packet; what is left out is asked for next time.
  if (q.questions.size() > 32) q.questions.resize(32);
  if (q.answers.size() > 32) q.answers.resize(32);
  return q;
}

Result<std::unique_ptr<Browser>> Browser::open(const std::vector<IfaceAddress>& ifaces) {
  std::unique_ptr<Browser> b(new Browser());
  b->io_ = std::make_unique<asio::io_context>();
  auto ch = MulticastChannel::open(*b->io_, ifaces, true);
  if (!ch) return ch.error();
  b->channel_ = std::move(*ch);
  return b;
}

// Defined here because the header only declares MulticastChannel, and unique_ptr needs the
// complete type to delete it.
Browser::~Browser() {
  if (channel_) channel_->close();
}

Status Browser::browse(const std::string& serviceType, const std::string& domain,
                       std::chrono::steady_clock::time_point deadline, const StopSignal* cancel,
                       const std::function<void(const ServiceEntry&)>& onEntry) {
  // The end of browse resets channel_, so a null channel marks a used browser.
  if (!channel_) return Error("browser already used");
  Name service = Name::fromDotted(serviceType);
  Name dom = Name::fromDotted(domain);
  service.labels.insert(service.labels.end(), dom.labels.begin(), dom.labels.end());
  if (service.labels.size() < 2) return Error("bad service type");
  BrowseState state(service);
  channel_->startReceive([&](const uint8_t* d, size_t n, const asio::ip::udp::endpoint&) {
    auto msg = decode(d, n);
    if (!msg) return;
    for (const auto& e : state.take(*msg)) onEntry(e);
  });
  // Keeps run_for waiting when no handler is pending; without work the context would stop and
  // later calls would return at once.
  auto work = asio::make_work_guard(*io_);
  // RFC 6762 §5.2: the interval between queries starts at one second and doubles.
  auto nextQueryAt = std::chrono::steady_clock::now();
  auto interval = std::chrono::seconds(1);
  while (true) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline || (cancel && cancel->raised())) break;
    if (now >= nextQueryAt) {
      channel_->sendMulticast(encode(state.nextQuery()));
      // With no delays, queries go out at 0, 1, 3, 7, 15, 31 and 63 seconds, then every 60.
      nextQueryAt = now + interval;
      interval = std::min<std::chrono::seconds>(interval * 2, std::chrono::seconds(60));
    }
    // All three are positive here: the deadline was checked above, and a query that was due has
    // moved nextQueryAt past now.
    auto wait = std::min<std::chrono::steady_clock::duration>({deadline - now, nextQueryAt - now, slice});
    io_->run_for(wait);
  }
  // The channel's receive loop refers to this call's state: end it before returning.
  channel_->close();
  // Without the guard, run can return once the aborted reads have completed; restart clears a
  // stopped state, in which run would do nothing.
  work.reset();
  io_->restart();
  io_->run();  // completes the aborted reads
  channel_.reset();
  return Status::ok();
}

}  // namespace mdns
