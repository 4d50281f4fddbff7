/*
 * Works out which rectangle of a monitor a frame shows, using functions that keep no state. The
 * lens starts fov / zoom wide, takes its height from the frame's aspect, is centred on the pin,
 * the cursor or the middle of the screen, and is then pushed back inside the edges. tvRegionOn
 * runs this in monitor-relative coordinates, so the cursor is shifted on the way in and the
 * rectangle on the way out.
 */
#include "screenview/tv_geometry.h"

#include <algorithm>
#include <cmath>

double tvClamp(double v, double lo, double hi) { return std::clamp(v, lo, hi); }

int32_t tvSide(int64_t asked) { return static_cast<int32_t>(std::clamp<int64_t>(asked, kTvMinSide, kTvMaxSide)); }

double fovPx(int32_t dpi) { return dpi <= 0 ? 360.0 : 360.0 * dpi / 96.0; }

double resolveTVZoom(int32_t w, double z, double fov) {
  // Written as !(z > 0) so that NaN counts as not asked too. With fov 360 and w 720 this gives
  // 0.5, and tvRegion's fov / zoom is then 720 again.
  if (!(z > 0) && w > 0) z = fov / w;
  return tvClamp(z, kTvMinZoom, kTvMaxZoom);
}

void cursorFraction(std::optional<Input::Point> cursor, Screen::Size screen, double& fx, double& fy) {
  if (screen.w == 0 || screen.h == 0 || !cursor) {
    fx = fy = 0.5;
    return;
  }
  fx = tvClamp(static_cast<double>(cursor->x) / screen.w, 0, 1);
  fy = tvClamp(static_cast<double>(cursor->y) / screen.h, 0, 1);
}

tvRect tvRegion(Screen::Size screen, int32_t w, int32_t h, const tvView& view, std::optional<Input::Point> cursor,
                double fov) {
  const double sw = screen.w, sh = screen.h;
  if (view.follow == "full") return {0, 0, screen.w, screen.h};
  double cw = std::min(fov / view.zoom, sw);
  double ch = cw * h / w;
  // Too tall for the screen, so the height becomes the limit and the width follows. On 1920 ×
  // 1080, a 400 × 800 frame with a 720 wide lens would need 1440 rows; it gets 540 × 1080.
  if (ch > sh) {
    cw = static_cast<double>(w) * sh / h;
    ch = sh;
  }
  double cx, cy;
  if (view.manual) {
    cx = view.panX * sw;
    cy = view.panY * sh;
  } else if (cursor) {
    cx = cursor->x;
    cy = cursor->y;
  } else {
    cx = sw / 2;
    cy = sh / 2;
  }
  // The upper bound is kept at 0 or more because std::clamp is undefined when hi is below lo.
  double left = tvClamp(cx - cw / 2, 0, std::max(0.0, sw - cw));
  double top = tvClamp(cy - ch / 2, 0, std::max(0.0, sh - ch));
  return {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(cw + 0.5),
          static_cast<int32_t>(ch + 0.5)};
}

std::optional<Input::Point> tvOnMonitor(std::optional<Input::Point> cursor, const Monitor& m) {
  if (!cursor) return std::nullopt;
  return Input::Point{cursor->x - m.x, cursor->y - m.y};
}

size_t tvPickMonitor(const std::vector<Monitor>& list, int64_t asked, bool acrossMonitors,
                     std::optional<Input::Point> cursor) {
  if (acrossMonitors && cursor)
    for (size_t i = 0; i < list.size(); i++) {
      const Monitor& m = list[i];
      // Right and bottom edges are exclusive, so a cursor on a shared border belongs to one
      // monitor only. The differences are taken in 64 bits because 32-bit ones could overflow.
      if (cursor->x >= m.x && int64_t{cursor->x} - m.x < m.w && cursor->y >= m.y && int64_t{cursor->y} - m.y < m.h)
        return i;
    }
  if (asked >= 0 && static_cast<uint64_t>(asked) < list.size()) return static_cast<size_t>(asked);
  for (size_t i = 0; i < list.size(); i++)
    if (list[i].primary) return i;
  return 0;
}

tvRect tvRegionOn(const Monitor& m, int32_t w, int32_t h, const tvView& view, std::optional<Input::Point> cursor,
                  double fov) {
  tvRect r = tvRegion({m.w, m.h}, w, h, view, tvOnMonitor(cursor, m), fov);
  r.x += m.x;
  r.y += m.y;
  return r;
}

int tvQuality(bool native, double mag) {
  if (native) return 85;
  // Rises by 30 per unit of magnification: 1.5 gives 70, and from 2 upwards it stays at 85.
  double q = std::trunc(55 + (mag - 1) * 30);
  return static_cast<int>(tvClamp(q, 55, 85));
}
