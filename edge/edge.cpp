/*
 * Polls the pointer against the screen sides a connection has armed, and moves it onto or just
 * inside a side on request. Arming finds or makes a session keyed by the connection's id; its
 * worker compares the cursor with the armed sides and sends a message only when the result
 * changes. Disarming, an empty arm, a release and the connection's close all drop that session.
 * The set of sides passes to the worker under a mutex. A session holds a plain reference to its
 * connection, so it must be dropped before the connection goes.
 */
#include "edge/edge.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/ticker.h"
#include "base/worker.h"

namespace {

// A product of a fraction and a side, truncated; a fraction far off the screen lands at
// the end of the range instead of overflowing, and the system keeps the pointer on screen.
int32_t along(int32_t side, double y) {
  double v = std::trunc(side * y);
  // Only NaN differs from itself, as when an infinite y meets a side of 0; clamp would pass it on
  // and the cast would be undefined.
  if (!(v == v)) return 0;
  return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

}  // namespace

std::optional<std::string> touchedSide(const std::set<std::string>& sides, Input::Point cursor,
                                       Screen::Size screen) {
  // On a 1920-wide screen x 0 touches left and x 1919 touches right; with left and top both armed,
  // the corner (0, 0) gives left.
  if (sides.count("left") && cursor.x <= 0) return "left";
  if (sides.count("right") && cursor.x >= screen.w - 1) return "right";
  if (sides.count("top") && cursor.y <= 0) return "top";
  if (sides.count("bottom") && cursor.y >= screen.h - 1) return "bottom";
  return std::nullopt;
}

Input::Point edgePosition(const std::string& side, double y, Screen::Size screen, int32_t inset) {
  if (side == "top") return {along(screen.w, y), inset};
  if (side == "left") return {inset, along(screen.h, y)};
  if (side == "right") return {screen.w - 1 - inset, along(screen.h, y)};
  if (side == "bottom") return {along(screen.w, y), screen.h - 1 - inset};
  return {screen.w / 2, screen.h / 2};
}

class EdgeService::edgeSession {
 public:
  edgeSession(Conn& c, Screen& screen, Input& input, Clock& clock)
      : cs_(c), screen_(screen), input_(input), clock_(clock) {}
  ~edgeSession() { loop_.stop(); }

  // Replaces the sides; the watcher starts with the first arming and keeps what it reported.
  void arm(std::set<std::string> sides) {
    std::lock_guard<std::mutex> lk(mu_);
    sides_ = std::move(sides);
    // Later armings only swap the set, which the running loop picks up at its next poll. Testing
    // under the lock keeps two armings from both starting it.
    if (!loop_.running()) loop_.start([this](const StopSignal& stop) { loop(stop); });
  }

 private:
  void loop(const StopSignal& stop) {
    Ticker tick(clock_, kEdgePoll);
    // The side last announced. A pointer resting there sends nothing more; one that goes straight
    // to another armed side sends a new edge with no cancel between.
    std::optional<std::string> reported;
    while (tick.wait(stop)) {
      std::optional<Input::Point> cur = input_.cursorPos();
      if (!cur) continue;
      Screen::Size screen = primaryScreenSize(screen_);
      std::set<std::string> sides;
      {
        // Copied out so that arming never waits for a send.
        std::lock_guard<std::mutex> lk(mu_);
        sides = sides_;
      }
      std::optional<std::string> touched = touchedSide(sides, *cur, screen);
      if (touched && touched != reported) {
        bool vertical = *touched == "left" || *touched == "right";
        // At y 540 of 1080 on the left side this gives 0.5; without the cast, integer division
        // would give 0.
        double y = vertical ? static_cast<double>(cur->y) / screen.h : static_cast<double>(cur->x) / screen.w;
        cs_.send({{"t", "edge"}, {"side", *touched}, {"y", y}});
        reported = touched;
      } else if (!touched && reported) {
        cs_.send({{"t", "edge.cancel"}});
        reported.reset();
      }
    }
  }

  Conn& cs_;
  Screen& screen_;
  Input& input_;
  Clock& clock_;
  std::mutex mu_;  // guards sides_ and the watcher's start
  std::set<std::string> sides_;
  Worker loop_;  // last: stopped before the rest goes
};

EdgeService::EdgeService(Screen& screen, Input& input, Clock& clock) : screen_(screen), input_(input), clock_(clock) {}

EdgeService::~EdgeService() { stop(); }

void EdgeService::registerRoutes(Routes& r) {
  r.route("edge.arm", Tier::extended, [this](Conn& c, const msg& m) { edgeArm(c, m.Sides); });
  r.route("edge.disarm", Tier::extended, [this](Conn& c, const msg&) { edgeDisarm(c); });
  r.route("edge.enter", Tier::extended, [this](Conn&, const msg& m) { edgeEnter(m.From, m.Y); });
  r.route("edge.release", Tier::extended, [this](Conn& c, const msg& m) { edgeRelease(c, m.To, m.Y); });
  r.onClose(kEdgeCloseStep, [this](Conn& c) { edgeDisarm(c); });
}

void EdgeService::edgeArm(Conn& c, const std::vector<std::string>& sides) {
  if (sides.empty()) {
    edgeDisarm(c);
    return;
  }
  auto s = sessions_.findOrMake(c.id(), [&] { return std::make_shared<edgeSession>(c, screen_, input_, clock_); });
  s->arm(std::set<std::string>(sides.begin(), sides.end()));
}

void EdgeService::edgeDisarm(Conn& c) { sessions_.drop(c.id()); }

void EdgeService::edgeEnter(const std::string& side, double y) {
  Input::Point p = edgePosition(side, y, primaryScreenSize(screen_), 0);
  input_.setCursorPos(p.x, p.y);
}

void EdgeService::edgeRelease(Conn& c, const std::string& side, double y) {
  // On a 1920-wide screen, right gives x 1915, short of the 1919 that touches. The watcher still
  // runs during the move, so a cancel may go out before the disarm.
  Input::Point p = edgePosition(side, y, primaryScreenSize(screen_), kEdgeReleaseInset);
  input_.setCursorPos(p.x, p.y);
  edgeDisarm(c);
}
