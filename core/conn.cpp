#include "core/conn.h"

#include <algorithm>

#include "web/websocket.h"

namespace {
// Bytes handed to one write: small enough that a phone reading slowly still shows
// progress well within the stall limit.
constexpr size_t kWriteChunk = 16384;
// Lines gathered into one write when several are waiting.
constexpr size_t kBatchBytes = 65536;

int64_t ticks(Clock::Mono t) { return t.time_since_epoch().count(); }
}  // namespace

connState::connState(uint64_t id, std::unique_ptr<LineSink> sink, std::string peer, Log& log,
                     Clock& clock, ConnLimits limits, ClosingLog* closings)
    : id_(id),
      sink_(std::move(sink)),
      peer_(std::move(peer)),
      log_(log),
      clock_(clock),
      limits_(limits),
      closings_(closings) {}

connState::~connState() { finishWriting(); }

bool connState::isOpen() {
  std::lock_guard<std::mutex> lk(mu_);
  return sv1_.isOpen();
}

sv1Phase connState::phase() {
  std::lock_guard<std::mutex> lk(mu_);
  return sv1_.phase;
}

Result<std::string> connState::openLine(std::string_view line) {
  std::lock_guard<std::mutex> lk(mu_);
  return sv1_.open(line);
}

void connState::sendFrame(const OutMap& message, bool plain) {
  // Encoding happens on the sender's thread, outside every lock.
  std::optional<std::string> text = encodeJSON(message);
  if (!text) return;
  enqueue(std::move(*text), plain, -1);
}

void connState::sendLatest(int slot, const OutMap& message) {
  std::optional<std::string> text = encodeJSON(message);
  if (!text) return;
  enqueue(std::move(*text), false, slot);
}

bool connState::sendWhenRoom(const OutMap& message) {
  std::optional<std::string> text = encodeJSON(message);
  if (!text) return true;
  {
    std::unique_lock<std::mutex> lk(qmu_);
    // Half the queue stays free for whatever else is sent to this phone meanwhile.
    roomCv_.wait(lk, [&] {
      return finishing_ || closed_.load() || queued_ + text->size() <= limits_.queueBytes / 2 || queued_ == 0;
    });
    if (finishing_ || closed_.load()) return false;
  }
  enqueue(std::move(*text), false, -1);
  return !closed_.load();
}

void connState::sendRaw(std::string bytes) { enqueue(std::move(bytes), true, -1, true); }

void connState::enqueue(std::string text, bool plain, int slot, bool raw) {
  // Whether to seal is fixed now: a reply queued before the session opened goes out as it
  // was meant, however late the writer takes it.
  bool seal = !plain && !raw && isOpen();
  bool overflow = false;
  {
    std::lock_guard<std::mutex> lk(qmu_);
    if (finishing_ || closed_.load()) return;
    size_t replaced = 0;
    if (slot >= 0) {
      auto it = latest_.find(slot);
      if (it != latest_.end()) replaced = it->second.text.size();
    }
    if (queued_ - replaced + text.size() > limits_.queueBytes) {
      overflow = true;
    } else {
      queued_ = queued_ - replaced + text.size();
      if (slot >= 0)
        latest_[slot] = Item{std::move(text), seal, raw};
      else
        queue_.push_back(Item{std::move(text), seal, raw});
      // Started on the first message: a connection that is never answered costs no thread.
      if (!writer_.running()) writer_.start([this](const StopSignal& stop) { writerLoop(stop); });
    }
  }
  if (overflow) {
    close("outbound queue full");
    return;
  }
  qcv_.notify_one();
}

void connState::writerLoop(const StopSignal& stop) {
  std::string batch;
  std::vector<Item> items;
  while (true) {
    items.clear();
    {
      std::unique_lock<std::mutex> lk(qmu_);
      qcv_.wait(lk, [&] { return !queue_.empty() || !latest_.empty() || finishing_ || stop.raised(); });
      if (queue_.empty() && latest_.empty()) return;
      size_t taken = 0;
      while (!queue_.empty() && (items.empty() || taken + queue_.front().text.size() <= kBatchBytes)) {
        taken += queue_.front().text.size();
        items.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      if (items.empty() || taken < kBatchBytes) {
        for (auto& [slot, item] : latest_) {
          taken += item.text.size();
          items.push_back(std::move(item));
        }
        latest_.clear();
      }
      queued_ -= std::min(queued_, taken);
    }
    roomCv_.notify_all();
    batch.clear();
    bool websocket = websocket_.load();
    for (Item& item : items) {
      if (item.raw) {
        batch += item.text;
        continue;
      }
      std::string sealed;
      if (item.seal) {
        // Sealing here, in queue order, keeps the counters in the order of the wire.
        Result<std::string> r = withChannel([&](sv1State& sv1) { return sv1.seal(item.text); });
        if (!r) {
          log_.logf("SV1: could not seal an outbound frame: %s", r.error().c_str());
          continue;
        }
        sealed = std::move(*r);
      }
      const std::string& line = item.seal ? sealed : item.text;
      if (websocket) {
        batch += ws::frameHeader(ws::text, line.size());
        batch += line;
      } else {
        batch += line;
        batch += '\n';
      }
    }
    if (closed_.load() || batch.empty()) continue;
    LineSink::Written w = writeOut(batch);
    if (w == LineSink::Written::stalled)
      close("write stalled");
    else if (w == LineSink::Written::failed)
      closed_.store(true);  // the rest is dropped; the reader notices the phone is gone
  }
}

LineSink::Written connState::writeOut(std::string& batch) {
  std::string_view left = batch;
  while (!left.empty()) {
    std::string_view part = left.substr(0, kWriteChunk);
    lastProgress_.store(ticks(clock_.monoNow()));
    writing_.store(true);
    LineSink::Written w = sink_->write(part);
    writing_.store(false);
    if (w != LineSink::Written::ok) return w;
    left.remove_prefix(part.size());
  }
  return LineSink::Written::ok;
}

void connState::checkStall(Clock::Mono now) {
  if (!writing_.load()) return;
  if (ticks(now) - lastProgress_.load() < std::chrono::duration_cast<Clock::Mono::duration>(limits_.writeStall).count())
    return;
  close("write stalled");
}

void connState::close(const char* why) {
  if (closed_.exchange(true)) return;
  if (closings_ && !isOpen())
    closings_->closing(peer_, why);
  else
    log_.logf("%s: %s \u2014 closing", peer_.c_str(), why);
  sink_->abort();
  {
    // Waiters test closed_ under this lock: taking it orders the flag before their wait.
    std::lock_guard<std::mutex> lk(qmu_);
  }
  qcv_.notify_all();
  roomCv_.notify_all();
}

void connState::finishWriting() {
  {
    std::lock_guard<std::mutex> lk(qmu_);
    finishing_ = true;
  }
  qcv_.notify_all();
  roomCv_.notify_all();
  writer_.stop();
}

size_t connState::queuedBytes() {
  std::lock_guard<std::mutex> lk(qmu_);
  return queued_;
}

void ClosingLog::roll(Clock::Mono now) {
  if (started_ && now - windowStart_ < std::chrono::minutes(1)) return;
  if (held_ > 0) log_.logf("%d more connections without a session closed in the last minute", held_);
  started_ = true;
  windowStart_ = now;
  logged_ = 0;
  held_ = 0;
}

void ClosingLog::closing(const std::string& peer, const char* why) {
  std::lock_guard<std::mutex> lk(mu_);
  roll(clock_.monoNow());
  if (logged_ < kPerMinute) {
    logged_++;
    log_.logf("%s: %s \u2014 closing", peer.c_str(), why);
  } else {
    held_++;
  }
}

void ClosingLog::flush() {
  std::lock_guard<std::mutex> lk(mu_);
  if (held_ > 0) roll(clock_.monoNow());
}
