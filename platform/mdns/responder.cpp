#include "platform/mdns/responder.h"

#include <algorithm>
#include <optional>
#include <random>
#include <thread>

#include "base/worker.h"
#include "platform/mdns/mdns_socket.h"

namespace mdns {

namespace {

// RFC 6762 §8.1: three probes 250 ms apart, after a random wait of up to 250 ms.
constexpr auto probeInterval = std::chrono::milliseconds(250);
constexpr int probeCount = 3;
constexpr int maxRenames = 10;
// RFC 6762 §8.2: a host that loses a simultaneous probe waits a second and probes again;
// after this many lost contests for one name it takes the next name.
constexpr auto tieBreakDeferral = std::chrono::seconds(1);
constexpr int maxDeferrals = 3;

}  // namespace

struct Responder::Impl {
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::unique_ptr<MulticastChannel> channel;
  asio::steady_timer announceTimer{io};
  ServiceRecords records;
  bool probing = true;
  bool conflict = false;
  bool lostContest = false;
  bool closing = false;
  std::mt19937 rng{std::random_device{}()};
  // Answers waiting for their moment; cancelled at shutdown.
  std::vector<std::shared_ptr<asio::steady_timer>> delayed;
  Worker thread;

  void onPacket(const uint8_t* data, size_t size, const asio::ip::udp::endpoint& from) {
    auto msg = decode(data, size);
    if (!msg) return;
    if (probing) {
      if (conflictsWith(records, *msg)) conflict = true;
      if (probeTieBreak(records, *msg) == ProbeContest::weLose) lostContest = true;
      return;  // the names are not ours until probing ends
    }
    auto reply = answerQuery(records, *msg, from.port());
    if (!reply || closing) return;
    auto packet = encode(reply->message);
    if (reply->to == ReplyTo::unicast) {
      channel->sendTo(packet, from);
    } else if (holdsSharedRecord(reply->message)) {
      auto timer = std::make_shared<asio::steady_timer>(io);
      timer->expires_after(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 120)(rng)));
      delayed.push_back(timer);
      timer->async_wait([this, timer, packet = std::move(packet)](const asio::error_code& ec) {
        std::erase(delayed, timer);
        if (!ec && !closing) channel->sendMulticast(packet);
      });
    } else {
      channel->sendMulticast(packet);
    }
  }
};

Result<std::unique_ptr<Responder>> Responder::start(const ServiceDescription& desc, const std::vector<IfaceAddress>& ifaces,
                                                    const StopSignal* cancel) {
  auto impl = std::make_unique<Impl>();
  impl->work.emplace(impl->io.get_executor());
  auto ch = MulticastChannel::open(impl->io, ifaces, false);
  if (!ch) return ch.error();
  impl->channel = std::move(*ch);
  Impl* p = impl.get();
  impl->channel->startReceive([p](const uint8_t* d, size_t n, const asio::ip::udp::endpoint& from) {
    p->onPacket(d, n, from);
  });

  // Runs the handlers for a while, in short slices so a cancel is seen at once; false
  // when cancelled.
  auto runFor = [p, cancel](std::chrono::milliseconds d) {
    constexpr auto slice = std::chrono::milliseconds(20);
    for (auto left = d; left > std::chrono::milliseconds::zero(); left -= slice) {
      if (cancel && cancel->raised()) return false;
      p->io.run_for(std::min(left, slice));
    }
    return !(cancel && cancel->raised());
  };

  std::mt19937& rng = p->rng;
  ServiceDescription current = desc;
  bool won = false;
  for (int attempt = 0; attempt < maxRenames && !won; ++attempt) {
    if (attempt > 0) {
      current.instance = desc.instance + " (" + std::to_string(attempt + 1) + ")";
      current.hostLabel = desc.hostLabel + "-" + std::to_string(attempt + 1);
    }
    p->records = buildRecords(current);
    p->conflict = false;
    // Handlers run here, on this thread, while probing.
    if (!runFor(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 250)(rng)))) return Error("cancelled");
    for (int deferrals = 0;; ++deferrals) {
      p->lostContest = false;
      for (int i = 0; i < probeCount && !p->conflict && !p->lostContest; ++i) {
        // RFC 6762 §5.4: the first probe asks for unicast answers.
        p->channel->sendMulticast(encode(probeMessage(p->records, i == 0)));
        if (!runFor(probeInterval)) return Error("cancelled");
      }
      if (p->conflict || !p->lostContest || deferrals == maxDeferrals) break;
      // The winner announces meanwhile; its answer then shows up as a conflict.
      if (!runFor(tieBreakDeferral)) return Error("cancelled");
      if (p->conflict) break;
    }
    won = !p->conflict && !p->lostContest;
  }
  if (!won) return Error("no free name for the service instance");
  p->probing = false;

  // RFC 6762 §8.3: announce twice, one second apart.
  p->channel->sendMulticast(encode(announceMessage(p->records, false)));
  p->announceTimer.expires_after(std::chrono::seconds(1));
  p->announceTimer.async_wait([p](const asio::error_code& ec) {
    if (!ec) p->channel->sendMulticast(encode(announceMessage(p->records, false)));
  });
  p->io.restart();
  p->thread.start([p](const StopSignal&) { p->io.run(); });
  std::unique_ptr<Responder> r(new Responder(std::move(impl)));
  r->instance_ = current.instance;
  return r;
}

Responder::Responder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Responder::~Responder() {
  Impl* p = impl_.get();
  asio::post(p->io, [p] {
    p->closing = true;
    p->announceTimer.cancel();
    for (auto& t : p->delayed) t->cancel();
    p->channel->sendMulticast(encode(announceMessage(p->records, true)));  // RFC 6762 §10.1
    p->channel->close();
  });
  p->work.reset();
  p->thread.stop();
}

}  // namespace mdns
