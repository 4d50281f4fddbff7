/*
 * Runs one cast session at a time as a small state machine held in current_. castStart answers the
 * phone, opens the Connect panel and hands the session to a worker running castRun, which polls
 * the display paths, moves the session from starting to casting and ends it when the output goes
 * or the wait runs out. The worker, castStop and castShutdown all end it through castTeardown,
 * where the first caller to clear current_ under castMu_ does the work. Ended workers are parked
 * in ended_ for reapRunners, since a thread cannot join itself.
 */
#include "cast/cast_session.h"

#include <algorithm>

#include "base/ticker.h"
#include "cast/cast_scanner.h"

namespace {

const char* const kMsgUnsupportedType =
    "This computer can cast via Wireless display (Miracast). Chromecast casting from Windows arrives in a later "
    "update.";
const char* const kMsgNoCapability =
    "This PC doesn't support Miracast \u2014 it needs a Wi-Fi adapter with Wi-Fi Direct.";
const char* const kMsgBusy = "Already casting to another screen.";
const char* const kMsgUnknownType = "Unknown cast target type.";
const char* const kMsgNoMirror = "Pick your TV in the Connect panel \u2014 it's open on your computer.";

OutMap castErr(const char* idKey, const std::string& id, const char* code, const char* text) {
  return {{"t", "cast.err"}, {idKey, id}, {"code", code}, {"relaunch", false}, {"msg", text}};
}

}  // namespace

CastSessions::CastSessions(Display& display, Clock& clock, Log& log, CastSessionLinks links)
    : display_(display), clock_(clock), log_(log), links_(std::move(links)) {}

CastSessions::~CastSessions() { stop(); }

// Reads fields guarded by castMu_, so callers hold that lock and send the returned copy after
// releasing it.
OutMap CastSessions::stateOf(const castSession& s) const {
  OutMap st{{"t", "cast.state"},
            {"sid", s.sid},
            {"state", s.state},
            {"path", "native"},
            {"target", OutMap{{"id", s.targetId}, {"name", s.targetName}, {"type", "miracast"}}},
            {"audio", true},
            {"quality", s.quality}};
  if (s.startedAt != 0) st["startedAt"] = s.startedAt;
  return st;
}

void CastSessions::castStart(Conn& c, const msg& m) {
  // Called before castMu_ is taken: a runner on its way out may still need that lock, and joining
  // it under the lock would deadlock.
  reapRunners();
  const std::string& type = m.Target.Type;
  if (type == "cast" || type == "airplay") {
    c.send(castErr("rid", m.Rid, "unsupported", kMsgUnsupportedType));
    log_.logf("cast start rejected: unsupported type");
    return;
  }
  if (type != "miracast") {
    c.send(castErr("rid", m.Rid, "unsupported", kMsgUnknownType));
    log_.logf("cast start rejected: unknown type");
    return;
  }
  if (!links_.miracastAvailable()) {
    c.send(castErr("rid", m.Rid, "unsupported", kMsgNoCapability));
    log_.logf("cast start rejected: no capability");
    return;
  }
  std::shared_ptr<castSession> s;
  {
    std::unique_lock<std::mutex> lk(castMu_);
    if (stopped_) {
      // Quit is under way: a session started now would outlive the host's stop.
      lk.unlock();
      log_.logf("cast start rejected: stopping");
      return;
    }
    if (current_) {
      if (current_->targetId == m.Target.Id) {
        // The phone re-joins the running session.
        OutMap st = stateOf(*current_);
        lk.unlock();
        c.send(st);
        return;
      }
      lk.unlock();
      c.send(castErr("rid", m.Rid, "busy", kMsgBusy));
      log_.logf("cast start rejected: busy");
      return;
    }
    castSeq_++;
    s = std::make_shared<castSession>();
    s->sid = "s" + std::to_string(castSeq_);
    s->state = "starting";
    s->stage = "launching";
    s->targetId = m.Target.Id;
    s->targetName = links_.targetName ? links_.targetName(m.Target.Id) : std::string();
    if (s->targetName.empty()) s->targetName = kMiracastTargetName;
    s->quality = m.Quality.empty() ? "auto" : m.Quality;
    // A start at 500 s on the monotonic clock gives a deadline of 620 s; castRun gives up only
    // once the time is past it.
    s->guidedUntil = clock_.monoNow() + kCastGuidance;
    // Set before the lock is released, so a second start during the sends below rejoins or gets
    // busy.
    current_ = s;
  }
  log_.logf("cast session %s: starting (launching)", s->sid.c_str());
  c.send({{"t", "cast.status"}, {"sid", s->sid}, {"rid", m.Rid}, {"state", "starting"}, {"stage", "launching"}});
  winKTap();
  // Sent under the error type, but it ends nothing: the session goes on waiting for the user's
  // pick.
  c.send(castErr("sid", s->sid, "nomirror", kMsgNoMirror));
  bool still = false;
  {
    std::lock_guard<std::mutex> lk(castMu_);
    // A stop may have ended the session while the lock was free; it then gets no runner and no
    // tray item.
    if (current_ == s) {
      still = true;
      s->stage = "guided";
      if (links_.trayCastUpdate) links_.trayCastUpdate(true, s->targetName);
      // Started under the lock, so a teardown always finds the runner to end.
      std::weak_ptr<castSession> weak = s;
      // The session owns its runner, so a shared pointer captured here would form a cycle; mine
      // keeps the session alive while castRun uses the raw pointer.
      s->runner = std::make_unique<Worker>([this, weak](const StopSignal& stop) {
        if (auto mine = weak.lock()) castRun(mine.get(), stop);
      });
    }
  }
  if (still) log_.logf("cast session %s: starting (guided)", s->sid.c_str());
}

void CastSessions::castRun(castSession* s, const StopSignal& stop) {
  Ticker tick(clock_, kCastTick);
  while (tick.wait(stop)) {
    auto [active, ok] = miracastPathActive();
    Clock::Mono now = clock_.monoNow();
    bool end = false;
    OutMap status;
    {
      std::lock_guard<std::mutex> lk(castMu_);
      if (current_.get() != s) return;
      if (s->state == "starting") {
        // Tested before the deadline, so an output first seen on a late tick still starts casting.
        // A failed query falls through to the deadline.
        if (ok && active) {
          s->state = "casting";
          s->stage.clear();
          s->startedAt = std::chrono::duration_cast<std::chrono::seconds>(clock_.wallNow().time_since_epoch()).count();
          // Switched on under castMu_, as castTeardown switches it off, so the two cannot cross.
          powerAssert(true);
          log_.logf("cast session %s: casting", s->sid.c_str());
        } else if (now > s->guidedUntil) {
          end = true;
        }
      } else if (s->state == "casting" && ok && !active) {
        // Only a successful read without the output ends casting; a failed query changes nothing.
        end = true;
      }
      status = {{"t", "cast.status"}, {"sid", s->sid}, {"state", s->state}, {"target", s->targetName}};
      if (!s->stage.empty()) status["stage"] = s->stage;
    }
    // Outside the lock because castTeardown takes castMu_ itself.
    if (end) {
      castTeardown(s, "user");
      return;
    }
    attached_.sendAll(status);
  }
}

void CastSessions::castTeardown(castSession* s, const std::string& reason) {
  std::shared_ptr<castSession> ended;
  std::unique_ptr<Worker> runner;
  {
    std::lock_guard<std::mutex> lk(castMu_);
    if (!s || current_.get() != s) return;
    // Frees the slot for a new start, while ended keeps the session alive for the messages below.
    ended = std::move(current_);
    if (ended->runner) {
      ended->runner->requestStop();
      runner = std::move(ended->runner);
    }
    powerAssert(false);
    if (links_.trayCastUpdate) links_.trayCastUpdate(false, "");
  }
  if (runner) {
    // This may be the runner itself: it is joined later, from another task.
    std::lock_guard<std::mutex> lk(endedMu_);
    ended_.push_back(std::move(runner));
  }
  attached_.sendAll({{"t", "cast.status"}, {"sid", ended->sid}, {"state", "stopped"}, {"reason", reason}});
  log_.logf("cast session %s: stopped (%s)", ended->sid.c_str(), reason.c_str());
}

void CastSessions::castStop(const msg& m) {
  reapRunners();
  std::shared_ptr<castSession> s;
  {
    std::lock_guard<std::mutex> lk(castMu_);
    s = current_;
  }
  if (s && (m.Sid.empty() || m.Sid == s->sid)) castTeardown(s.get(), "user");
}

void CastSessions::castAttach(Conn& c) {
  // Added before the state is read: the other way round, a stop in between would go unheard by
  // this phone.
  attached_.add(c);
  std::optional<OutMap> st;
  {
    std::lock_guard<std::mutex> lk(castMu_);
    if (current_) st = stateOf(*current_);
  }
  if (st) c.send(*st);
}

void CastSessions::castDetach(Conn& c) { attached_.remove(c); }

void CastSessions::castShutdown() {
  std::shared_ptr<castSession> s;
  {
    std::lock_guard<std::mutex> lk(castMu_);
    s = current_;
  }
  if (s) castTeardown(s.get(), "user");
  reapRunners();
}

void CastSessions::winKTap() {
  if (!links_.sendKey) return;
  links_.sendKey(kVkLeftWin, false);
  links_.sendKey(kVkK, false);
  links_.sendKey(kVkK, true);
  links_.sendKey(kVkLeftWin, true);
}

std::pair<bool, bool> CastSessions::miracastPathActive() {
  // Each retry asks for the sizes again; any other failure stops at once. Zero paths counts as a
  // successful read.
  for (int attempt = 0; attempt < kTopologyAttempts; attempt++) {
    uint32_t paths = 0, modes = 0;
    if (display_.activePathBufferSizes(paths, modes) != kDisplayOk) break;
    if (paths == 0) return {false, true};
    std::vector<uint32_t> tech;
    int32_t r = display_.queryActivePaths(paths, modes, tech);
    if (r == kDisplayInsufficientBuffer) continue;  // the topology changed between the calls
    if (r != kDisplayOk) break;
    bool active = std::find(tech.begin(), tech.end(), kOutputTechnologyMiracast) != tech.end();
    return {active, true};
  }
  {
    std::lock_guard<std::mutex> lk(topologyMu_);
    if (topologyFailureLogged_) return {false, false};
    topologyFailureLogged_ = true;
  }
  log_.logf("cast topology query failed");
  return {false, false};
}

void CastSessions::powerAssert(bool on) {
  std::lock_guard<std::mutex> lk(powerMu_);
  if (on) {
    if (power_) return;
    // The request belongs to the thread that set it: one thread holds it and clears it.
    power_ = std::make_unique<Worker>([this](const StopSignal& stop) {
      display_.setDisplayRequired(true);
      stop.wait();
      display_.setDisplayRequired(false);
    });
  } else {
    power_.reset();
  }
}

void CastSessions::reapRunners() {
  // Swapped out so that the joins, run when done is destroyed, do not hold endedMu_ against a
  // teardown.
  std::vector<std::unique_ptr<Worker>> done;
  {
    std::lock_guard<std::mutex> lk(endedMu_);
    done.swap(ended_);
  }
}

void CastSessions::stop() {
  {
    std::lock_guard<std::mutex> lk(castMu_);
    // Set before castShutdown: a concurrent start either sees the flag or has already set current_
    // for the shutdown to end.
    stopped_ = true;
  }
  castShutdown();
  reapRunners();
  std::lock_guard<std::mutex> lk(powerMu_);
  power_.reset();
}
