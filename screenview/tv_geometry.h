#pragma once
// The screen view's arithmetic, free of threads and of the screen itself: how wide the
// lens is at a zoom, where it lies for a follow mode, and how hard a frame is compressed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

inline constexpr int32_t kTvMinSide = 64, kTvMaxSide = 1600;
inline constexpr double kTvMinZoom = 0.2, kTvMaxZoom = 8.0;

struct tvRect {
  int32_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const tvRect&) const = default;
};

// What steers the lens, read in one go.
struct tvView {
  std::string follow;
  bool manual = false;
  double zoom = 1, panX = 0.5, panY = 0.5;
  // The monitor shown, an index into the system's list; -1 while the view has only ever
  // shown the primary one.
  int32_t mon = -1;
};

// The follow mode that lets the lens cross to whichever monitor the cursor is on.
inline constexpr const char* kTvFollowAnyMonitor = "cursor-any";

double tvClamp(double v, double lo, double hi);
// An output side as asked, limited to what a frame may be.
int32_t tvSide(int64_t asked);
// The lens width in screen pixels at zoom 1: 360 pixels at 96 dpi, scaled with the DPI.
double fovPx(int32_t dpi);
// The zoom asked for, or one screen pixel per frame pixel when none was asked, in [0.2, 8].
double resolveTVZoom(int32_t w, double z, double fov);
// The cursor as fractions of the screen, each in [0, 1]; the centre when it is unknown.
void cursorFraction(std::optional<Input::Point> cursor, Screen::Size screen, double& fx, double& fy);
// The rectangle of the screen a frame of w × h shows. The lens keeps the frame's aspect,
// never leaves the screen, and stops at its edges instead of centring on the cursor there.
// An unreadable cursor counts as the screen's centre.
tvRect tvRegion(Screen::Size screen, int32_t w, int32_t h, const tvView& view, std::optional<Input::Point> cursor,
                double fov);
// The cursor measured from a monitor's top-left corner.
std::optional<Input::Point> tvOnMonitor(std::optional<Input::Point> cursor, const Monitor& m);
// Which monitor a view shows: the one the cursor is on when the view follows it across
// monitors, else the one asked for when it exists, else the primary.
size_t tvPickMonitor(const std::vector<Monitor>& list, int64_t asked, bool acrossMonitors,
                     std::optional<Input::Point> cursor);
// tvRegion on one monitor, in virtual-screen pixels: the lens never leaves that monitor.
tvRect tvRegionOn(const Monitor& m, int32_t w, int32_t h, const tvView& view, std::optional<Input::Point> cursor,
                  double fov);
// JPEG quality: 85 for a frame shown one to one or enlarged, 55 for one scaled down.
int tvQuality(bool native, double mag);
