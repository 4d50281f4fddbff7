#include "platform/mdns/responder.h"

#include <optional>
#include <random>
#include <thread>

#include "platform/mdns/mdns_socket.h"

namespace mdns {

namespace {

// RFC 6762 §8.1: three probes 250 ms apart, after a random wait of up to 250 ms.
constexpr auto probeInterval = std::chrono::milliseconds(250);
constexpr int probeCount = 3;
constexpr int maxRenames = 10;

}  // namespace

struct Responder::Impl {
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::unique_ptr<MulticastChannel> channel;
  asio::steady_timer announceTimer{io};
  ServiceRecords records;
  bool probing = true;
  bool conflict = false;
  std::thread thread;

  void onPacket(const uint8_t* data, size_t size, const asio::ip::udp::endpoint& from) {
    auto msg = decode(data, size);
    if (!msg) return;
    if (probing) {
      if (conflictsWith(records, *msg)) conflict = true;
      return;  // the names are not ours until probing ends
    }
    auto reply = answerQuery(records, *msg, from.port());
    if (!reply) return;
    auto packet = encode(reply->message);
    if (reply->to == ReplyTo::unicast)
      channel->sendTo(packet, from);
    else
      channel->sendMulticast(packet);
  }
};

Result<std::unique_ptr<Responder>> Responder::start(const ServiceDescription& desc, const std::vector<IfaceAddress>& ifaces) {
  auto impl = std::make_unique<Impl>();
  impl->work.emplace(impl->io.get_executor());
  auto ch = MulticastChannel::open(impl->io, ifaces, false);
  if (!ch) return ch.error();
  impl->channel = std::move(*ch);
  Impl* p = impl.get();
  impl->channel->startReceive([p](const uint8_t* d, size_t n, const asio::ip::udp::endpoint& from) {
    p->onPacket(d, n, from);
  });

  std::mt19937 rng(std::random_device{}());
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
    p->io.run_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 250)(rng)));
    for (int i = 0; i < probeCount && !p->conflict; ++i) {
      // RFC 6762 §5.4: the first probe asks for unicast answers.
      p->channel->sendMulticast(encode(probeMessage(p->records, i == 0)));
      p->io.run_for(probeInterval);
    }
    won = !p->conflict;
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
  p->thread = std::thread([p] { p->io.run(); });
  std::unique_ptr<Responder> r(new Responder(std::move(impl)));
  r->instance_ = current.instance;
  return r;
}

Responder::Responder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Responder::~Responder() {
  Impl* p = impl_.get();
  asio::post(p->io, [p] {
    p->announceTimer.cancel();
    p->channel->sendMulticast(encode(announceMessage(p->records, true)));  // RFC 6762 §10.1
    p->channel->close();
  });
  p->work.reset();
  if (p->thread.joinable()) p->thread.join();
}

}  // namespace mdns
