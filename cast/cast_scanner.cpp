#include "cast/cast_scanner.h"

#include <algorithm>
#include <charconv>

#include "base/ticker.h"
#include "base/utf8.h"
#include "cast/miracast.h"
#include "wire/wire_out.h"

namespace {

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A whole decimal integer with an optional sign; nothing for anything else.
std::optional<int64_t> decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Waits d on the clock; false when the signal was raised first.
bool pause(Clock& clock, const StopSignal& stop, std::chrono::nanoseconds d) {
  auto until = clock.monoNow() + d;
  while (true) {
    if (stop.raised()) return false;
    auto left = until - clock.monoNow();
    if (left <= std::chrono::nanoseconds::zero()) return true;
    if (stop.waitFor(std::min<std::chrono::nanoseconds>(left, clock.pollSlice()))) return false;
  }
}

}  // namespace

std::map<std::string, std::string> parseTxt(const std::vector<std::string>& records) {
  std::map<std::string, std::string> out;
  for (const std::string& r : records) {
    size_t eq = r.find('=');
    if (eq == std::string::npos) continue;
    out[lowerAscii(r.substr(0, eq))] = r.substr(eq + 1);
  }
  return out;
}

CastScanner::CastScanner(ServiceBrowsing& browsing, SystemControl& sys, Clock& clock, Log& log)
    : browsing_(browsing), sys_(sys), clock_(clock), log_(log) {}

CastScanner::~CastScanner() { stop(); }

void CastScanner::startCastScan(Conn& c) {
  if (subscribed(c)) {
    c.send(snapshot());
    return;
  }
  subscribe(c);
}

void CastScanner::stopCastScan(Conn& c) {
  if (subscribed(c)) unsubscribe(c);
}

void CastScanner::subscribe(Conn& c) {
  bool first = false;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (!subs_.add(c)) return;
    if (subs_.size() == 1 && !loop_ && !closed_) {
      first = true;
      loop_ = std::make_unique<Worker>([this](const StopSignal& s) { scanLoop(s); });
    }
  }
  if (first) syncRefresher();
  // Straight to the new phone: the list every subscriber has is unchanged.
  c.send(snapshot());
}

void CastScanner::unsubscribe(Conn& c) {
  std::unique_ptr<Worker> ended;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (!subs_.remove(c)) return;
    if (subs_.empty() && loop_) {
      // Raised under the lock: an entry the ending loop still hands over is dropped, so
      // nothing it heard survives into the next scan.
      loop_->requestStop();
      ended = std::move(loop_);
      targets_.clear();
      cycleStart_ = prevCycleStart_ = Clock::Mono{};
    }
  }
  if (!ended) return;
  ended.reset();  // joins the loop, its browses and its eviction ticker
  {
    std::lock_guard<std::mutex> lk(emitMu_);
    lastSent_.clear();
  }
  syncRefresher();
}

std::string CastScanner::targetName(const std::string& id) {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = targets_.find(id);
  return it == targets_.end() ? std::string() : it->second.name;
}

OutMap CastScanner::itemOf(const castTarget& t) const {
  OutMap item{{"id", t.id}, {"name", t.name}, {"type", t.typ}, {"addr", t.addr}, {"port", t.port}, {"seenBy", "host"}};
  if (!t.model.empty()) item["model"] = t.model;
  if (!t.deviceId.empty()) item["deviceId"] = t.deviceId;
  if (!t.present) item["stale"] = true;
  return item;
}

OutMap CastScanner::snapshot() {
  OutList items;
  {
    std::lock_guard<std::mutex> lk(mu_);
    items.reserve(targets_.size() + 1);
    // The map keeps its ids in ascending byte order.
    for (const auto& [id, t] : targets_) items.emplace_back().v = itemOf(t);
  }
  if (miracastAvailable())
    items.push_back(OutMap{{"id", kMiracastTargetId}, {"name", kMiracastTargetName}, {"type", "miracast"},
                           {"seenBy", "host"}});
  OutMap m;
  m["t"] = "cast.targets";
  m["items"] = std::move(items);
  return m;
}

void CastScanner::emitIfChanged() {
  std::lock_guard<std::mutex> lk(emitMu_);
  OutMap snap = snapshot();
  std::optional<std::string> text = encodeJSON(snap);
  if (!text || *text == lastSent_) return;
  lastSent_ = *text;
  subs_.sendAll(snap);
  log_.logf("cast targets: %d", static_cast<int>(std::get<OutList>(snap["items"].v).size()));
}

void CastScanner::upsert(const std::string& serviceType, const BrowsedService& e, const StopSignal& scan) {
  if (e.ipv4.empty() || scan.raised()) return;
  std::string typ = serviceType.starts_with("_airplay") ? "airplay" : "cast";
  std::map<std::string, std::string> txt = parseTxt(e.txt);
  for (auto& [k, v] : txt) v = std::string(utf8Prefix(v, kCastTextMax));
  std::string name(utf8Prefix(trim(e.instance), kCastTextMax));
  std::string deviceId, model;
  if (typ == "cast") {
    if (name.starts_with("Google-Cast-Group-")) return;  // a speaker group
    std::string_view ca = trim(txt["ca"]);
    // Bit 0 is video out; an unreadable value does not exclude the receiver.
    if (auto v = decimal(ca); v && (*v & 1) == 0) return;
    deviceId = txt["id"];
    model = txt["md"];
    std::string fn(trim(txt["fn"]));
    if (!fn.empty()) name = fn;
  } else {
    deviceId = txt["deviceid"];
    model = txt["model"];
  }
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (scan.raised()) return;
    auto now = clock_.monoNow();
    std::string addr = e.ipv4.front();
    std::string id;
    if (deviceId.empty()) {
      // Addresses come in no set order: a receiver already listed under one keeps its id.
      for (const std::string& a : e.ipv4)
        if (targets_.count(typ + ":" + a)) {
          addr = a;
          break;
        }
      id = typ + ":" + addr;
    } else {
      id = typ + ":" + deviceId;
    }
    if (!targets_.count(id) && targets_.size() >= kCastTargetsMax) makeRoomLocked();
    auto [it, fresh] = targets_.try_emplace(id);
    castTarget& t = it->second;
    if (fresh) {
      t.id = id;
      t.typ = typ;
    } else if (std::find(e.ipv4.begin(), e.ipv4.end(), t.addr) != e.ipv4.end()) {
      addr = t.addr;
    }
    if (!fresh && addr != t.addr && t.present && t.addrSeen >= prevCycleStart_) {
      // One receiver answering on two addresses: the listed one still answers, so it
      // stays, and the list does not flip with every announcement.
      t.lastSeen = now;
    } else {
      t.name = name.empty() ? addr : name;
      t.addr = addr;
      t.port = e.port;
      t.model = model;
      t.deviceId = deviceId;
      t.present = true;
      t.lastSeen = now;
      t.addrSeen = now;
    }
  }
  emitIfChanged();
}

void CastScanner::beginCycle(Clock::Mono start) {
  std::lock_guard<std::mutex> lk(mu_);
  prevCycleStart_ = cycleStart_;
  cycleStart_ = start;
}

bool CastScanner::markAbsent(Clock::Mono cycleStart) {
  std::lock_guard<std::mutex> lk(mu_);
  auto now = clock_.monoNow();
  bool changed = false;
  for (auto& [id, t] : targets_) {
    if (t.present && t.lastSeen < cycleStart) {
      t.present = false;
      t.lastSeen = now;
      changed = true;
    }
  }
  return changed;
}

bool CastScanner::evictStale() {
  std::lock_guard<std::mutex> lk(mu_);
  auto now = clock_.monoNow();
  return std::erase_if(targets_, [&](const auto& kv) {
           return !kv.second.present && now - kv.second.lastSeen > kCastEvictAfter;
         }) > 0;
}

void CastScanner::makeRoomLocked() {
  auto oldest = targets_.end();
  for (auto it = targets_.begin(); it != targets_.end(); ++it) {
    if (oldest == targets_.end()) {
      oldest = it;
      continue;
    }
    const castTarget &a = it->second, &b = oldest->second;
    if (a.present != b.present ? !a.present : a.lastSeen < b.lastSeen) oldest = it;
  }
  if (oldest != targets_.end()) targets_.erase(oldest);
}

size_t CastScanner::targets() {
  std::lock_guard<std::mutex> lk(mu_);
  return targets_.size();
}

void CastScanner::scanLoop(const StopSignal& stop) {
  Worker evictor([this, &stop](const StopSignal& mine) {
    Ticker tick(clock_, std::chrono::seconds(1));
    while (tick.wait(mine))
      if (!stop.raised() && evictStale()) emitIfChanged();
  });
  while (!stop.raised()) {
    Clock::Mono start = clock_.monoNow();
    beginCycle(start);
    Clock::Mono deadline = start + kCastBrowseTime;
    {
      // The two types side by side; the stop signal cancels both browses at once.
      Worker airplay([this, deadline, &stop](const StopSignal&) { browseOnce("_airplay._tcp", deadline, stop); });
      browseOnce("_googlecast._tcp", deadline, stop);
      airplay.stop();
    }
    if (stop.raised()) break;
    if (markAbsent(start)) emitIfChanged();
    if (!pause(clock_, stop, kCastScanPause)) break;
  }
}

void CastScanner::browseOnce(const std::string& serviceType, Clock::Mono deadline, const StopSignal& stop) {
  auto b = browsing_.open();
  if (!b) {
    log_.logf("cast browse resolver failed: %s", b.error().c_str());
    return;
  }
  Status st = (*b)->browse(serviceType, "local.", deadline, stop,
                           [&](const BrowsedService& e) { upsert(serviceType, e, stop); });
  if (!st) log_.logf("cast browse failed: %s", st.error().c_str());
}

void CastScanner::syncRefresher() {
  std::unique_ptr<Worker> ended;
  {
    std::lock_guard<std::mutex> lk(refresherMu_);
    bool want = !stopped_ && !subs_.empty();
    if (want && !refresher_) {
      refresher_ = std::make_unique<Worker>([this](const StopSignal& s) {
        Ticker tick(clock_, kMiracastRefresh);
        while (tick.wait(s)) refreshMiracastCapability();
      });
    } else if (!want && refresher_) {
      ended = std::move(refresher_);
    }
  }
}

void CastScanner::castInit() {
  std::lock_guard<std::mutex> lk(refresherMu_);
  if (stopped_ || initProbe_) return;
  initProbe_ = std::make_unique<Worker>([this](const StopSignal&) { refreshMiracastCapability(); });
}

void CastScanner::refreshMiracastCapability() {
  MiracastProbe p = queryMiracastSupport(sys_);
  bool changed;
  {
    std::lock_guard<std::mutex> lk(miracastMu_);
    changed = !miracastKnown_ || p.supported != miracastSupported_;
    miracastSupported_ = p.supported;
    miracastKnown_ = true;
  }
  if (!changed) return;
  log_.logf("cast miracast capability: %s (%s)", p.supported ? "true" : "false", p.reason.c_str());
  emitIfChanged();
}

bool CastScanner::miracastAvailable() {
  std::lock_guard<std::mutex> lk(miracastMu_);
  return miracastSupported_;
}

void CastScanner::castReachReply(Conn& c, const std::string& addr, int64_t port, const std::string& rid) {
  std::vector<std::unique_ptr<Worker>> finished;
  bool refused = false;
  {
    std::lock_guard<std::mutex> lk(reachMu_);
    for (auto it = reaches_.begin(); it != reaches_.end();) {
      if (it->done->load()) {
        finished.push_back(std::move(it->worker));
        it = reaches_.erase(it);
      } else {
        ++it;
      }
    }
    if (reachClosed_ || reaches_.size() >= kCastReachMax) {
      refused = true;
    } else {
      auto done = std::make_shared<std::atomic<bool>>(false);
      // The close hook ends the phone's dials before its connection goes.
      auto w = std::make_unique<Worker>([this, &c, addr, port, rid, done](const StopSignal& s) {
        bool ok = !addr.empty() && port > 0 && port <= 65535 &&
                  tcpAnswers(addr, static_cast<uint16_t>(port), kCastReachLimit, &s);
        c.send({{"t", "cast.reach.res"}, {"rid", rid}, {"ok", ok}});
        log_.logf("cast reach: %s", ok ? "true" : "false");
        done->store(true);
      });
      reaches_.push_back(Reach{c.id(), done, std::move(w)});
    }
  }
  finished.clear();
  if (refused) {
    c.send({{"t", "cast.reach.res"}, {"rid", rid}, {"ok", false}});
    log_.logf("cast reach: false");
  }
}

void CastScanner::endReaches(const Conn& c) {
  std::vector<std::unique_ptr<Worker>> mine;
  {
    std::lock_guard<std::mutex> lk(reachMu_);
    for (auto it = reaches_.begin(); it != reaches_.end();) {
      if (it->conn == c.id()) {
        mine.push_back(std::move(it->worker));
        it = reaches_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& w : mine) w->requestStop();
  mine.clear();
  // A stop() that took this phone's dials away may still be joining them.
  std::lock_guard<std::mutex> passing(reachJoinMu_);
}

void CastScanner::stop() {
  std::unique_ptr<Worker> loop, refresher, probe;
  std::vector<Reach> reaches;
  {
    std::lock_guard<std::mutex> lk(mu_);
    closed_ = true;
    if (loop_) loop_->requestStop();
    loop = std::move(loop_);
  }
  {
    std::lock_guard<std::mutex> lk(refresherMu_);
    stopped_ = true;
    refresher = std::move(refresher_);
    probe = std::move(initProbe_);
  }
  {
    std::lock_guard<std::mutex> joining(reachJoinMu_);
    {
      std::lock_guard<std::mutex> lk(reachMu_);
      reachClosed_ = true;
      reaches.swap(reaches_);
    }
    for (auto& r : reaches) r.worker->requestStop();
    reaches.clear();
  }
  loop.reset();
  refresher.reset();
  probe.reset();
}
