#pragma once
// Edge handoff: a phone arms sides of the primary screen and is told when the pointer
// touches one and when it leaves again, so it can take the pointer over there.
//
//   phone -> edge.arm {sides}          host -> edge {side, y}   (on touching an armed side)
//   phone -> edge.disarm               host -> edge.cancel      (on leaving it)
//   phone -> edge.enter {from, y}      (puts the pointer on that side)
//   phone -> edge.release {to, y}      (puts it back just inside, and disarms)
//
// One watcher per connection polls the pointer every 16 ms on a worker of its own.
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/platform.h"
#include "wire/per_conn.h"
#include "wire/service.h"

inline constexpr std::chrono::milliseconds kEdgePoll{16};
// How far inside its side "edge.release" puts the pointer, so the release touches nothing.
inline constexpr int32_t kEdgeReleaseInset = 4;

// The first armed side the pointer touches, in the order left, right, top, bottom.
std::optional<std::string> touchedSide(const std::set<std::string>& sides, Input::Point cursor, Screen::Size screen);
// Where the pointer goes for a side and a fraction y along it, inset pixels inside the
// side; the screen's centre for any other side.
Input::Point edgePosition(const std::string& side, double y, Screen::Size screen, int32_t inset);

// A leaving phone's watcher ends after its screen view and before its vitals.
inline constexpr CloseStep kEdgeCloseStep{ClosePhase::phoneState, 40};

class EdgeService final : public Service {
 public:
  EdgeService(Screen& screen, Input& input, Clock& clock);
  ~EdgeService() override;
  EdgeService(const EdgeService&) = delete;
  EdgeService& operator=(const EdgeService&) = delete;

  void registerRoutes(Routes& routes) override;
  void stop() override { sessions_.clear(); }

  void edgeArm(Conn& c, const std::vector<std::string>& sides);
  // Stops the connection's watcher, if any, and waits for it.
  void edgeDisarm(Conn& c);
  void edgeEnter(const std::string& side, double y);
  void edgeRelease(Conn& c, const std::string& side, double y);
  size_t watchers() const { return sessions_.size(); }

  class edgeSession;

 private:
  Screen& screen_;
  Input& input_;
  Clock& clock_;
  PerConn<edgeSession> sessions_;
};
