#include "overlay/renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr double kInkRadius = 2.5;
constexpr rgb8 kBadgeColour{61, 91, 255};
constexpr std::string_view kProductWord = "Solvaray";

int64_t truncI(double v) { return static_cast<int64_t>(std::trunc(v)); }
int32_t limit(int64_t v, int32_t hi) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, hi)); }

// Columns lo..hi and rows lo..hi, each end already truncated, as a region within the
// picture; grown by `pad` so that a position a rounding away lands inside too.
PixelRect spanBox(int64_t left, int64_t top, int64_t rightIncl, int64_t bottomIncl, int32_t w, int32_t h,
                  int32_t pad) {
  return {limit(left - pad, w), limit(top - pad, h), limit(rightIncl + 1 + pad, w), limit(bottomIncl + 1 + pad, h)};
}

// The two alphas a pixel of the dimmed modes is made of: black at `dimAlpha` scaled by
// the dim factor a, then the ring's by s, the distance to the edge.
struct DimLevels {
  int black = 0;
  int ring = 0;
  bool operator==(const DimLevels&) const = default;
};
inline DimLevels dimLevels(double a, int dimA, double s, double g, double gl, double m) {
  DimLevels l;
  l.black = static_cast<int>(a * dimA);
  if (s < m) {
    double ring;
    if (s <= g) {
      ring = 0.95;
    } else {
      double t = 1 - (s - g) / gl;
      ring = 0.55 * (t * t);
    }
    if (ring > 0) l.ring = static_cast<int>(ring * 255);
  }
  return l;
}

// Zero, then the black, then the ring.
inline void dimPixel(uint8_t* p, const DimLevels& l, rgb8 c) {
  p[0] = p[1] = p[2] = p[3] = 0;
  if (l.black != 0) blendOver(p, 0, 0, 0, static_cast<uint32_t>(l.black));
  if (l.ring != 0) blendOver(p, c.r, c.g, c.b, static_cast<uint32_t>(l.ring));
}

inline void dimPixel(uint8_t* p, double a, int dimA, double s, double g, double gl, double m, rgb8 c) {
  dimPixel(p, dimLevels(a, dimA, s, g, gl, m), c);
}

}  // namespace

double clampF(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

std::optional<rgb8> parseHexColor(std::string_view text) {
  if (text.size() != 6) return std::nullopt;
  uint8_t v[6];
  for (size_t i = 0; i < 6; ++i) {
    char ch = text[i];
    if (ch >= '0' && ch <= '9') v[i] = static_cast<uint8_t>(ch - '0');
    else if (ch >= 'a' && ch <= 'f') v[i] = static_cast<uint8_t>(ch - 'a' + 10);
    else if (ch >= 'A' && ch <= 'F') v[i] = static_cast<uint8_t>(ch - 'A' + 10);
    else return std::nullopt;
  }
  return rgb8{static_cast<uint8_t>(v[0] * 16 + v[1]), static_cast<uint8_t>(v[2] * 16 + v[3]),
              static_cast<uint8_t>(v[4] * 16 + v[5])};
}

std::string timerText(int64_t secs) {
  // The magnitude unsigned, so the most negative value has one too.
  uint64_t mag = secs < 0 ? 0 - static_cast<uint64_t>(secs) : static_cast<uint64_t>(secs);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%llu:%02llu", secs < 0 ? "-" : "", static_cast<unsigned long long>(mag / 60),
                static_cast<unsigned long long>(mag % 60));
  return buf;
}

renderer::renderer(int32_t w, int32_t h, OverlayDisplay& text) : w_(w), h_(h), text_(text) {}

renderer::Look renderer::lookOf(std::string_view mode) {
  if (mode == "pointer") return Look::pointer;
  if (mode == "spotlight") return Look::spotlight;
  if (mode == "square") return Look::square;
  if (mode == "annotate") return Look::annotate;
  if (mode == "black") return Look::black;
  if (mode == "white") return Look::white;
  return Look::clear;
}

renderer::TimerBand renderer::timerBand(int32_t h) {
  TimerBand b;
  b.fontHeight = std::clamp(h * 22 / 100, 64, 320);
  b.height = b.fontHeight * 5 / 4;
  b.top = std::max(0, h - h * 12 / 100 - b.height);
  return b;
}

void renderer::apply(const ovlCmd& cmd) {
  switch (cmd.kind) {
    case ovlCmdKind::cmdMode: {
      const std::string modeBefore = st_.mode;
      const double rfBefore = st_.rf;
      const int64_t dimBefore = st_.dim;
      const rgb8 colBefore = st_.col;
      const Look lookBefore = look_;
      st_.mode = cmd.mode;
      st_.rf = clampF(cmd.rf, 0.02, 0.5);
      st_.dim = std::clamp<int64_t>(cmd.dim, 0, 100);
      if (auto c = parseHexColor(cmd.col)) st_.col = *c;
      if (st_.mode != "annotate") st_.inking = false;
      st_.shown = true;
      look_ = lookOf(st_.mode);
      if (look_ != lookBefore || st_.rf != rfBefore || st_.dim != dimBefore || !(st_.col == colBefore) ||
          st_.mode != modeBefore)
        full_ = true;
      break;
    }
    case ovlCmdKind::cmdMove:
      moveTo(cmd.x, cmd.y);
      break;
    case ovlCmdKind::cmdInk: {
      moveTo(cmd.x, cmd.y);
      fpoint p{st_.x, st_.y};
      PixelRect touched;
      if (cmd.ink == "down") {
        st_.strokes.push_back({p});
        inkPoints_++;
        st_.inking = true;
        touched = inkBox(p, p);
        strokeBoxes_.push_back(touched);
      } else if (cmd.ink == "move") {
        if (st_.inking && !st_.strokes.empty()) {
          touched = inkBox(st_.strokes.back().back(), p);
          st_.strokes.back().push_back(p);
          inkPoints_++;
          strokeBoxes_.back() = unite(strokeBoxes_.back(), touched);
        }
      } else {
        st_.inking = false;
      }
      inkBox_ = unite(inkBox_, touched);
      if (look_ == Look::annotate) changed(touched);
      capInk();
      break;
    }
    case ovlCmdKind::cmdClear:
      if (look_ == Look::annotate) changed(inkBox_);
      st_.strokes.clear();
      strokeBoxes_.clear();
      inkPoints_ = 0;
      inkBox_ = {};
      st_.inking = false;
      break;
    case ovlCmdKind::cmdReset:
      if (look_ != Look::clear) full_ = true;
      st_.mode = "off";
      look_ = Look::clear;
      st_.strokes.clear();
      strokeBoxes_.clear();
      inkPoints_ = 0;
      inkBox_ = {};
      st_.inking = false;
      st_.shown = false;
      break;
    case ovlCmdKind::cmdTimer:
      if (cmd.timerOn != st_.timerOn || cmd.timerSecs != st_.timerSecs || cmd.timerWarn != st_.timerWarn)
        changed(timerRect());
      st_.timerOn = cmd.timerOn;
      st_.timerSecs = cmd.timerSecs;
      st_.timerWarn = cmd.timerWarn;
      if (st_.timerOn) st_.shown = true;
      break;
  }
}

void renderer::capInk() {
  while (inkPoints_ > kInkPointsMax) {
    // One stroke holds all of it: it goes on as a new stroke from its last point.
    if (st_.strokes.size() == 1) {
      const fpoint last = st_.strokes.front().back();
      st_.strokes.push_back({last});
      strokeBoxes_.push_back(inkBox(last, last));
      inkPoints_++;
    }
    if (look_ == Look::annotate) changed(strokeBoxes_.front());
    inkPoints_ -= st_.strokes.front().size();
    st_.strokes.pop_front();
    strokeBoxes_.pop_front();
  }
}

void renderer::moveTo(double x, double y) {
  x = clampF(x, 0, 1);
  y = clampF(y, 0, 1);
  if (x == st_.x && y == st_.y) return;
  changed(shapeBox());
  st_.x = x;
  st_.y = y;
  changed(shapeBox());
}

PixelRect renderer::shapeBox() const {
  double cx = static_cast<double>(w_) * st_.x, cy = static_cast<double>(h_) * st_.y;
  double minSide = static_cast<double>(std::min(w_, h_));
  if (look_ == Look::pointer) {
    double c = std::max(7.0, minSide * st_.rf * 0.16), H = 2 * c;
    return spanBox(truncI(cx - H) - 1, truncI(cy - H) - 1, truncI(cx + H) + 1, truncI(cy + H) + 1, w_, h_, 1);
  }
  if (look_ == Look::spotlight || look_ == Look::square) {
    double R = minSide * st_.rf;
    double f = std::max(2.0, 0.035 * R), g = std::max(2.0, 0.012 * R), gl = std::max(10.0, 0.045 * R);
    double v = std::max(f, gl + g) + 2;
    bool spot = look_ == Look::spotlight;
    double hx = spot ? R + v : 1.6 * R + v, hy = spot ? R + v : 0.99 * R + v;
    return spanBox(truncI(cx - hx), truncI(cy - hy), truncI(cx + hx), truncI(cy + hy), w_, h_, 1);
  }
  return {};
}

PixelRect renderer::discBox(double cx, double cy, double r) const {
  return spanBox(truncI(cx - r) - 1, truncI(cy - r) - 1, truncI(cx + r) + 1, truncI(cy + r) + 1, w_, h_, 1);
}

PixelRect renderer::inkBox(const fpoint& a, const fpoint& b) const {
  double W = static_cast<double>(w_), H = static_cast<double>(h_);
  return unite(discBox(W * a.x, H * a.y, kInkRadius), discBox(W * b.x, H * b.y, kInkRadius));
}

PixelRect renderer::timerRect() const {
  TimerBand b = timerBand(h_);
  return {0, b.top, w_, std::min(h_, b.top + b.height)};
}

PixelRect renderer::draw(std::span<uint8_t> pix) {
  PixelRect r = full_ ? PixelRect{0, 0, w_, h_} : intersect(pending_, {0, 0, w_, h_});
  if (!r.empty()) rasterize(pix, r);
  full_ = false;
  pending_ = {};
  return r;
}

void renderer::rasterize(std::span<uint8_t> pix, const PixelRect& clip0) {
  if (pix.size() < static_cast<size_t>(w_) * static_cast<size_t>(h_) * 4) return;
  Picture pic{pix.data(), w_, h_};
  PixelRect clip = intersect(clip0, {0, 0, w_, h_});
  if (clip.empty()) return;
  switch (look_) {
    case Look::black:
      fillRect(pic, clip, {0, 0, 0, 255});
      rasterWatermark(pic, clip, false);
      break;
    case Look::white:
      fillRect(pic, clip, {255, 255, 255, 255});
      rasterWatermark(pic, clip, true);
      break;
    case Look::square:
    case Look::spotlight: {
      // The shape's box is drawn whole by rasterDim; only the rest is filled here.
      const Bgra dim{0, 0, 0, static_cast<uint8_t>(st_.dim * 255 / 100)};
      PixelRect box = intersect(shapeBox(), clip);
      if (box.empty()) {
        fillRect(pic, clip, dim);
        break;
      }
      fillRect(pic, {clip.left, clip.top, clip.right, box.top}, dim);
      fillRect(pic, {clip.left, box.top, box.left, box.bottom}, dim);
      fillRect(pic, {box.right, box.top, clip.right, box.bottom}, dim);
      fillRect(pic, {clip.left, box.bottom, clip.right, clip.bottom}, dim);
      rasterDim(pic, box, look_ == Look::spotlight);
      break;
    }
    case Look::pointer:
      fillRect(pic, clip, {});
      rasterPointer(pic, clip);
      break;
    case Look::annotate:
      fillRect(pic, clip, {});
      rasterInk(pic, clip);
      break;
    case Look::clear:
      fillRect(pic, clip, {});
      break;
  }
  if (st_.timerOn) rasterTimer(pic, clip);
}

// The root the drawing is defined by is the Newton one. Over [kNewtonExactFrom,
// kNewtonExactTo] the processor's own root is within 1e-12 of it relatively (the tests
// check it), so under 1e-8 apart; no value drawn moves more than 255 per unit of distance,
// and every operation after the root rounds monotonically. Both roots therefore give the
// same pixel unless the distance lies within a hair of a branch of the formulas or a value
// within a hair of a whole number before truncation; only then, and outside that range,
// is the Newton root taken.
namespace {
constexpr double kHair = 1e-5;
inline bool rootCertain(double s2) { return s2 >= kNewtonExactFrom && s2 <= kNewtonExactTo; }
inline bool near(double d, double t) { return std::fabs(d - t) < kHair; }
// v is never negative here: truncation is the floor, and needs no call.
inline bool nearWhole(double v) {
  double f = v - static_cast<double>(static_cast<int64_t>(v));
  return f < kHair || f > 1 - kHair;
}

// One pixel of the dimmed modes from its dim factor and its distance to the edge;
// false (nothing written) when the distance is too close to call.
inline bool dimPixelChecked(uint8_t* p, double a, bool aFromRoot, int dimA, double s, double g, double gl, double m,
                            rgb8 c, bool check) {
  if (check) {
    if (near(s, g) || near(s, m)) return false;
    if (aFromRoot && a > 0 && a < 1 && nearWhole(a * dimA)) return false;
    if (s > g && s < m) {
      double t = 1 - (s - g) / gl;
      if (nearWhole(0.55 * (t * t) * 255)) return false;
    }
  }
  dimPixel(p, a, dimA, s, g, gl, m, c);
  return true;
}
}  // namespace

// Cell ends are widened by this much in distance when a cell is checked: far more than
// the Newton root is off from the true one over the range the table is used on (under
// 1e-8 up to a distance of 8192), and than a key's cell can be off by rounding.
namespace {
constexpr double kCellSlack = 1e-6;
}

// Each alpha is monotone in the distance on either side of the edge (every step after
// the root rounds monotonically; the branches join without stepping back), so alphas
// equal at both widened ends of a cell are equal all through it. A cell holding the edge
// itself, where the ring turns, is never sure.
const renderer::DimTable& renderer::dimTable(bool spot, double R, double f, double g, double gl, int dimA,
                                             rgb8 col) {
  DimTable& t = dimTable_;
  if (t.spot == spot && t.R == R && t.f == f && t.g == g && t.gl == gl && t.dimA == dimA && t.col == col) return t;
  t.spot = spot;
  t.R = R;
  t.f = f;
  t.g = g;
  t.gl = gl;
  t.dimA = dimA;
  t.col = col;
  // No pixel of these modes has a colour byte above its alpha: this one marks a cell
  // without a pixel.
  const uint8_t none[4] = {255, 255, 255, 0};
  std::memcpy(&t.unsure, none, 4);
  const double m = gl + g, reach = std::max(f, m);
  const double edge = spot ? R : 0;
  const double lo = spot ? std::max(0.0, R - m - 3) : -(m + 3), hi = edge + reach + 3;
  double to;
  if (spot) {
    // Squared distances, kept where the Newton root is known to be that close.
    t.from = std::max(lo * lo, kNewtonExactFrom);
    to = std::min(hi * hi, kNewtonExactTo);
    t.perKey = DimTable::kCellsPerPx / (2 * std::max(R, 16.0));
  } else {
    t.from = lo;
    to = hi;
    t.perKey = DimTable::kCellsPerPx;
  }
  const size_t n = to > t.from ? static_cast<size_t>(std::ceil((to - t.from) * t.perKey)) : 0;
  t.px.assign(n, t.unsure);
  auto dist = [&](double key) { return spot ? std::sqrt(std::max(key, 0.0)) : key; };
  auto levels = [&](double d) {
    double a;
    if (spot) a = d <= R ? 0 : (d >= R + f ? 1 : (d - R) / f);
    else a = d <= 0 ? 0 : (d >= f ? 1 : d / f);
    return dimLevels(a, dimA, std::fabs(d - edge), g, gl, m);
  };
  for (size_t k = 0; k < n; ++k) {
    const double dLo = dist(t.from + static_cast<double>(k) / t.perKey) - kCellSlack;
    const double keyHi = t.from + static_cast<double>(k + 1) / t.perKey;
    if (spot && keyHi > kNewtonExactTo) continue;
    const double dHi = dist(keyHi) + kCellSlack;
    if (dLo <= edge && edge <= dHi) continue;
    const DimLevels l = levels(dLo);
    if (!(levels(dHi) == l)) continue;
    uint8_t q[4];
    dimPixel(q, l, col);
    std::memcpy(&t.px[k], q, 4);
  }
  return t;
}

// The hole, its feather and its ring, over the whole of box (the shape's box within the
// clip). Most of it is certainly fully dimmed or certainly clear, which each row's span
// decides; a squared distance decides the pixels near those spans; only the band around
// the edge needs a distance, and most of the band is looked up by it.
void renderer::rasterDim(const Picture& pic, const PixelRect& box, bool spot) {
  const double R = static_cast<double>(std::min(w_, h_)) * st_.rf;
  const double f = std::max(2.0, 0.035 * R), g = std::max(2.0, 0.012 * R), gl = std::max(10.0, 0.045 * R);
  const double m = gl + g;
  const int dimA = static_cast<int>(st_.dim * 255 / 100);
  const Bgra dimPx{0, 0, 0, static_cast<uint8_t>(dimA)};
  const uint8_t dimBytes[4] = {0, 0, 0, static_cast<uint8_t>(dimA)};
  uint32_t dimWord;
  std::memcpy(&dimWord, dimBytes, 4);
  const double cx = static_cast<double>(w_) * st_.x, cy = static_cast<double>(h_) * st_.y;
  const rgb8 c = st_.col;
  const DimTable& table = dimTable(spot, R, f, g, gl, dimA, c);
  const double reach = std::max(f, m);
  const double outerSq = (R + reach) * (R + reach) * (1 + kRootMargin);
  const double innerSq = R - m >= 1 ? (R - m) * (R - m) * (1 - kRootMargin) : -1;
  const double hw = 1.6 * R, hh = 0.99 * R;
  // Square: beyond this on either axis the pixel is the fill.
  const double outerO = std::max(f, m / (1 - kRootMargin)) * (1 + kRootMargin);
  auto col = [&](double v) { return static_cast<int32_t>(std::clamp<double>(v, box.left, box.right)); };
  auto dimRow = [&](int32_t py, int32_t from, int32_t to) { fillRect(pic, {from, py, to, py + 1}, dimPx); };

  for (int32_t py = box.top; py < box.bottom; ++py) {
    const double dy = py - cy;
    const double dy2 = dy * dy;
    // Columns [xa, xb) need a look; [ia, ib) inside them are clear; the rest is dimmed.
    int32_t xa, xb, ia = 0, ib = 0;
    if (spot) {
      double rem = outerSq - dy2;
      if (rem <= 0) {
        dimRow(py, box.left, box.right);
        continue;
      }
      double half = std::sqrt(rem) + 2;
      xa = col(std::floor(cx - half));
      xb = col(std::ceil(cx + half) + 1);
      double remIn = innerSq - dy2;
      if (innerSq <= kNewtonExactTo && remIn > 0 && std::sqrt(remIn) > 2) {
        double in = std::sqrt(remIn) - 2;
        ia = col(std::ceil(cx - in));
        ib = col(std::floor(cx + in) + 1);
      }
    } else {
      double sy = std::fabs(dy) - hh;
      if (sy >= outerO) {
        dimRow(py, box.left, box.right);
        continue;
      }
      double half = hw + outerO + 2;
      xa = col(std::floor(cx - half));
      xb = col(std::ceil(cx + half) + 1);
      if (sy <= -m - 2 && hw - m - 2 > 0) {
        ia = col(std::ceil(cx - (hw - m - 2)));
        ib = col(std::floor(cx + (hw - m - 2)) + 1);
      }
    }
    dimRow(py, box.left, xa);
    dimRow(py, xb, box.right);
    if (ia < ib) std::memset(pic.at(ia, py), 0, static_cast<size_t>(ib - ia) * 4);
    else ia = ib = xb;

    // Pixels the table cannot give are left for the exact path below.
    cols_.clear();
    sq_.clear();
    auto span = [&](int32_t from, int32_t to) {
      // Locals the byte stores below cannot be taken to change.
      const DimTable::Look look = table.look();
      const double cxL = cx, dy2L = dy2, outerL = outerSq, innerL = innerSq;
      const double hwL = hw, syL = std::fabs(dy) - hh, fL = f, mL = m;
      const uint32_t dimL = dimWord;
      uint8_t* p = pic.at(from, py);
      for (int32_t px = from; px < to; ++px, p += 4) {
        const double dx = px - cxL;
        if (spot) {
          const double s2 = dx * dx + dy2L;
          if (look.put(p, s2)) {
          } else if (s2 >= outerL) {
            std::memcpy(p, &dimL, 4);
          } else if (s2 <= innerL && s2 <= kNewtonExactTo) {
            std::memset(p, 0, 4);
          } else {
            cols_.push_back(px);
            sq_.push_back(s2);
          }
        } else {
          const double sx = std::fabs(dx) - hwL, sy = syL;
          const double o = std::max(sx, sy);
          if (o <= 0) {
            // Inside the rectangle the root is of 0: the signed distance is o itself.
            if (!look.put(p, o)) dimPixel(p, 0, dimA, std::fabs(o), g, gl, m, c);
          } else if (o >= fL && o * (1 - kRootMargin) >= mL) {
            std::memcpy(p, &dimL, 4);
          } else {
            const double ax = std::max(sx, 0.0), ay = std::max(sy, 0.0);
            const double s2 = ax * ax + ay * ay;
            // Off the corners the root is of o squared: o itself, within the cells' slack.
            if ((ax == 0 || ay == 0) && rootCertain(s2) && look.put(p, o)) continue;
            cols_.push_back(px);
            sq_.push_back(s2);
          }
        }
      }
    };
    span(xa, ia);
    span(ib, xb);
    root_.resize(sq_.size());
    for (size_t i = 0; i < sq_.size(); ++i) root_[i] = std::sqrt(sq_[i]);
    for (size_t i = 0; i < cols_.size(); ++i) {
      int32_t px = cols_[i];
      uint8_t* p = pic.at(px, py);
      if (spot) {
        auto put = [&](double d, bool check) {
          if (check && (near(d, R) || near(d, R + f))) return false;
          double a = d <= R ? 0 : (d >= R + f ? 1 : (d - R) / f);
          return dimPixelChecked(p, a, true, dimA, std::fabs(d - R), g, gl, m, c, check);
        };
        if (!rootCertain(sq_[i]) || !put(root_[i], true)) put(newtonSqrt(sq_[i]), false);
      } else {
        double sx = std::fabs(px - cx) - hw, sy = std::fabs(dy) - hh;
        double o = std::max(sx, sy);
        double a = o <= 0 ? 0 : (o >= f ? 1 : o / f);
        auto put = [&](double r, bool check) {
          double q = std::min(o, 0.0) + r;
          return dimPixelChecked(p, a, false, dimA, std::fabs(q), g, gl, m, c, check);
        };
        if (!rootCertain(sq_[i]) || !put(root_[i], true)) put(newtonSqrt(sq_[i]), false);
      }
    }
  }
}

void renderer::rasterPointer(const Picture& pic, const PixelRect& clip) {
  const double c = std::max(7.0, static_cast<double>(std::min(w_, h_)) * st_.rf * 0.16);
  const double d = std::max(3.0, 0.42 * c);
  const double H = 2 * c;
  const double cx = static_cast<double>(w_) * st_.x, cy = static_cast<double>(h_) * st_.y;
  const rgb8 col = st_.col;
  PixelRect box = intersect(shapeBox(), clip);
  // Past the halo nothing is drawn (the dot and the core lie well inside it).
  const double outerSq = H * H * (1 + kRootMargin);
  for (int32_t py = box.top; py < box.bottom; ++py) {
    const double dy = py - cy;
    cols_.clear();
    sq_.clear();
    for (int32_t px = box.left; px < box.right; ++px) {
      double dx = px - cx;
      double s2 = dx * dx + dy * dy;
      if (s2 > outerSq) continue;
      cols_.push_back(px);
      sq_.push_back(s2);
    }
    root_.resize(sq_.size());
    for (size_t i = 0; i < sq_.size(); ++i) root_[i] = std::sqrt(sq_[i]);
    for (size_t i = 0; i < cols_.size(); ++i) {
      uint8_t* p = pic.at(cols_[i], py);
      auto put = [&](double r, bool check) {
        uint32_t halo = 0, dot = 0, core = 0;
        if (check && (near(r, H) || near(r, c + 1) || near(r, c) || near(r, c + 1.2) || near(r, d + 1) || near(r, d)))
          return false;
        if (r <= H) {
          double t = 1 - r / H;
          double v = 0.62 * (t * t) * 255;
          if (check && nearWhole(v)) return false;
          halo = static_cast<uint32_t>(v);
        }
        if (r <= c + 1) {
          double t = r <= c ? 0 : (r >= c + 1.2 ? 1 : (r - c) / 1.2);
          if (check && t > 0 && t < 1 && nearWhole((1 - t) * 255)) return false;
          dot = static_cast<uint32_t>((1 - t) * 255);
        }
        if (r <= d + 1) {
          double t = r <= d ? 0 : r - d;
          if (check && t > 0 && nearWhole((1 - t) * 255)) return false;
          core = static_cast<uint32_t>((1 - t) * 255);
        }
        blendOver(p, col.r, col.g, col.b, halo);
        blendOver(p, col.r, col.g, col.b, dot);
        blendOver(p, 255, 255, 255, core);
        return true;
      };
      if (!rootCertain(sq_[i]) || !put(root_[i], true)) put(newtonSqrt(sq_[i]), false);
    }
  }
}

void renderer::rasterInk(const Picture& pic, const PixelRect& clip) {
  const double W = static_cast<double>(w_), H = static_cast<double>(h_);
  for (size_t k = 0; k < st_.strokes.size(); ++k) {
    // A stroke away from the region redrawn costs one test, not one per segment.
    if (intersect(strokeBoxes_[k], clip).empty()) continue;
    const std::vector<fpoint>& stroke = st_.strokes[k];
    if (stroke.size() == 1) {
      disc(pic, clip, W * stroke[0].x, H * stroke[0].y, kInkRadius);
      continue;
    }
    for (size_t i = 0; i + 1 < stroke.size(); ++i) {
      if (intersect(inkBox(stroke[i], stroke[i + 1]), clip).empty()) continue;
      segment(pic, clip, W * stroke[i].x, H * stroke[i].y, W * stroke[i + 1].x, H * stroke[i + 1].y, kInkRadius);
    }
  }
}

void renderer::disc(const Picture& pic, const PixelRect& clip, double cx, double cy, double r) {
  PixelRect box = intersect(
      spanBox(truncI(cx - r) - 1, truncI(cy - r) - 1, truncI(cx + r) + 1, truncI(cy + r) + 1, w_, h_, 0), clip);
  if (box.empty()) return;
  const rgb8 col = st_.col;
  const double innerSq = r * r * (1 - kRootMargin), outerSq = (r + 1) * (r + 1) * (1 + kRootMargin);
  for (int32_t py = box.top; py < box.bottom; ++py) {
    const double dy = py - cy;
    for (int32_t px = box.left; px < box.right; ++px) {
      double dx = px - cx;
      double s2 = dx * dx + dy * dy;
      if (s2 >= outerSq) continue;
      double t = 0;
      if (s2 > innerSq) {
        auto cover = [&](double e, bool check, double& out) {
          if (check && (near(e, r) || near(e, r + 1))) return false;
          double v = e <= r ? 0 : (e >= r + 1 ? 1 : e - r);
          if (check && v > 0 && v < 1 && nearWhole((1 - v) * 255)) return false;
          out = v;
          return true;
        };
        if (!rootCertain(s2) || !cover(std::sqrt(s2), true, t)) cover(newtonSqrt(s2), false, t);
      }
      if (t < 1) blendOver(pic.at(px, py), col.r, col.g, col.b, static_cast<uint32_t>((1 - t) * 255));
    }
  }
}

void renderer::segment(const Picture& pic, const PixelRect& clip, double x0, double y0, double x1, double y1,
                       double r) {
  double ex = x1 - x0, ey = y1 - y0;
  double L = newtonSqrt(ex * ex + ey * ey);
  if (L < 0.5) {
    disc(pic, clip, x0, y0, r);
    return;
  }
  int64_t n = truncI(L) + 1;
  for (int64_t i = 0; i <= n; ++i) {
    double t = static_cast<double>(i) / static_cast<double>(n);
    disc(pic, clip, x0 + t * ex, y0 + t * ey, r);
  }
}

const std::vector<uint8_t>& renderer::coverage(std::string_view text, int32_t bw, int32_t bh, int32_t fontHeight,
                                               int weight, bool centred) {
  for (const Glyphs& g : glyphs_)
    if (g.text == text && g.bw == bw && g.bh == bh && g.fontHeight == fontHeight && g.weight == weight &&
        g.centred == centred)
      return g.mask;
  // The timer's text changes, the badge's never: a few entries hold both.
  if (glyphs_.size() >= 4) glyphs_.erase(glyphs_.begin());
  std::vector<uint8_t> mask = text_.textCoverage(text, bw, bh, fontHeight, weight, centred);
  if (mask.size() != static_cast<size_t>(bw) * static_cast<size_t>(bh)) mask.clear();
  glyphs_.push_back({std::string(text), bw, bh, fontHeight, weight, centred, std::move(mask)});
  return glyphs_.back().mask;
}

void renderer::rasterTimer(const Picture& pic, const PixelRect& clip) {
  TimerBand band = timerBand(h_);
  const std::vector<uint8_t>& mask = coverage(timerText(st_.timerSecs), w_, band.height, band.fontHeight, 700, true);
  if (mask.empty()) return;
  bool onWhite = st_.mode == "white";
  rgb8 c = onWhite ? rgb8{0, 0, 0} : rgb8{255, 255, 255};
  if (st_.timerWarn || st_.timerSecs < 0) c = onWhite ? rgb8{184, 0, 0} : rgb8{255, 105, 97};
  PixelRect box = intersect({0, band.top, w_, band.top + band.height}, clip);
  for (int32_t y = box.top; y < box.bottom; ++y) {
    const uint8_t* row = mask.data() + static_cast<size_t>(y - band.top) * static_cast<size_t>(w_);
    uint8_t* p = pic.at(0, y);
    for (int32_t x = box.left; x < box.right; ++x)
      if (row[x] != 0) blendOver(p + static_cast<size_t>(x) * 4, c.r, c.g, c.b, row[x]);
  }
}

void renderer::rasterWatermark(const Picture& pic, const PixelRect& clip, bool light) {
  const int32_t s = std::max(22, h_ * 28 / 1000);
  const int32_t m = s * 14 / 10;
  const int32_t bottom = h_ - m, t = bottom - s;
  const int32_t k = s / 4;
  PixelRect box = intersect({m, t, m + s, bottom}, clip);
  for (int32_t py = box.top; py < box.bottom; ++py) {
    int32_t dy = py < t + k ? t + k - py : (py >= t + s - k ? py - (t + s - k) + 1 : 0);
    for (int32_t px = box.left; px < box.right; ++px) {
      int32_t dx = px < m + k ? m + k - px : (px >= m + s - k ? px - (m + s - k) + 1 : 0);
      if (dx <= 0 || dy <= 0 || dx * dx + dy * dy <= k * k)
        blendPX(pic, px, py, kBadgeColour.r, kBadgeColour.g, kBadgeColour.b, 100);
    }
  }
  drawWatermarkText(pic, clip, kProductWord.substr(0, 1), m, t, s, s, {255, 255, 255}, true, 130);
  rgb8 word = light ? rgb8{0, 0, 0} : rgb8{255, 255, 255};
  drawWatermarkText(pic, clip, kProductWord, m + s + s / 3, t, 6 * s, s, word, false, 105);
}

void renderer::drawWatermarkText(const Picture& pic, const PixelRect& clip, std::string_view text, int32_t x,
                                 int32_t y, int32_t bw, int32_t bh, rgb8 c, bool centred, uint32_t alpha) {
  if (bw <= 0 || bh <= 0) return;
  PixelRect box = intersect({x, y, x + bw, y + bh}, clip);
  if (box.empty()) return;
  const std::vector<uint8_t>& mask = coverage(text, bw, bh, bh * 62 / 100, 600, centred);
  if (mask.empty()) return;
  for (int32_t py = box.top; py < box.bottom; ++py)
    for (int32_t px = box.left; px < box.right; ++px) {
      uint32_t cov = mask[static_cast<size_t>(py - y) * static_cast<size_t>(bw) + static_cast<size_t>(px - x)];
      if (cov != 0) blendPX(pic, px, py, c.r, c.g, c.b, cov * alpha / 255);
    }
}
