// The overlay picture, pixel by pixel: each mode against the drawing formulas written out
// plainly below (no shortcuts, every pixel), a few pixels worked out by hand, the state
// rules, and redrawing only what changed against drawing everything.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "overlay/raster.h"
#include "overlay/renderer.h"
#include "platform/headless/headless_input.h"
#include "platform/headless/headless_overlay.h"

namespace {

// The virtual desktop's glyphs, with a record of what was asked for.
class Glyphs final : public OverlayDisplay {
 public:
  struct Call {
    std::string text;
    int32_t w, h, fontHeight;
    int weight;
    bool centred;
  };
  // The pictures are drawn into plain memory, so no surface is needed.
  std::unique_ptr<OverlaySurface> open() override { return nullptr; }
  std::vector<uint8_t> textCoverage(std::string_view text, int32_t w, int32_t h, int32_t fontHeight, int weight,
                                    bool centred) override {
    // Recording comes first, then the call goes on to the headless glyphs. The renderer and the
    // formulas thus work from the same coverage, and a difference in a picture comes from the
    // drawing and not from the font. Calls made by the formulas are recorded as well, so a test
    // that counts calls must do so before using them.
    calls.push_back({std::string(text), w, h, fontHeight, weight, centred});
    return blocks.textCoverage(text, w, h, fontHeight, weight, centred);
  }
  std::vector<Call> calls;
  // Must stay above blocks, which is constructed from it.
  HeadlessInput metrics;
  HeadlessOverlay blocks{metrics};
};

// ---- The formulas, written out ----

struct Px {
  // The channels stand in the order of the bytes in the buffer, and colours are stored already
  // multiplied by alpha.
  int b = 0, g = 0, r = 0, a = 0;
  bool operator==(const Px&) const = default;
};

// Source over destination. The colour arguments come as r, g, b although the fields are b, g, r.
// Each division truncates on its own and the pictures are compared exactly, so the terms must not
// be merged. The accent (61, 91, 255) at alpha 100 over opaque black gives blue 100, green 35, red
// 23, alpha 155 + 100 = 255.
void blend(Px& p, int r, int g, int b, int a) {
  if (a == 0) return;
  int inv = 255 - a;
  p.b = p.b * inv / 255 + b * a / 255;
  p.g = p.g * inv / 255 + g * a / 255;
  p.r = p.r * inv / 255 + r * a / 255;
  p.a = p.a * inv / 255 + a;
}

// Newton's method with a fixed 20 steps, starting from s itself. While x is far too large a step
// roughly halves it; for s around 4.8 million, the squared diagonal of 1920 × 1080, about 11 steps
// go on that and the rest settle the digits. Zero is answered first because s / x would divide by
// zero.
double root(double s) {
  if (s == 0) return 0;
  double x = s;
  for (int i = 0; i < 20; ++i) x = (x + s / x) / 2.0;
  return x;
}

// The picture the formulas paint into: row by row, transparent at the start.
struct Ref {
  int w, h;
  std::vector<Px> px;
  Ref(int w_, int h_) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_) {}
  Px& at(int x, int y) { return px[static_cast<size_t>(y) * w + x]; }
  // Clips to the picture. The loops below run past the borders for shapes near an edge and rely on
  // this.
  void put(int64_t x, int64_t y, int r, int g, int b, int a) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    blend(at(static_cast<int>(x), static_cast<int>(y)), r, g, b, a);
  }
};

// Cuts towards zero, so −0.5 becomes 0 and not −1. Loops that start from a truncated value step
// back one more pixel to cover that.
int64_t tr(double v) { return static_cast<int64_t>(std::trunc(v)); }

// Fills the picture with the plain dim, then works out afresh the box around the hole, where the
// dim fades in and the ring is painted over it.
void refDim(Ref& p, const ovlState& s, bool spot) {
  // A percentage to an alpha in whole numbers: 37 gives 9435 / 100 = 94.
  int dimA = static_cast<int>(s.dim * 255 / 100);
  double R = std::min(p.w, p.h) * s.rf;
  // Feather, ring core and glow grow with the radius but have floors. With R = 21.6 they would be
  // 0.756, 0.26 and 0.97, and the floors make them 2, 2 and 10.
  double f = std::max(2.0, 0.035 * R), g = std::max(2.0, 0.012 * R), gl = std::max(10.0, 0.045 * R);
  double m = gl + g;
  for (Px& q : p.px) q = {0, 0, 0, dimA};
  double cx = p.w * s.x, cy = p.h * s.y;
  // The box must hold each pixel where the dim is not yet full or the ring still shows, so it
  // reaches past the edge by the wider of the two, plus 2 pixels of slack.
  double v = std::max(f, m) + 2;
  double hx = spot ? R + v : 1.6 * R + v, hy = spot ? R + v : 0.99 * R + v;
  // The + 1 makes the right and bottom bounds exclusive, and the clamp keeps the box inside the
  // picture when the centre lies on a border.
  int64_t x0 = std::clamp<int64_t>(tr(cx - hx), 0, p.w), x1 = std::clamp<int64_t>(tr(cx + hx) + 1, 0, p.w);
  int64_t y0 = std::clamp<int64_t>(tr(cy - hy), 0, p.h), y1 = std::clamp<int64_t>(tr(cy + hy) + 1, 0, p.h);
  for (int64_t py = y0; py < y1; ++py)
    for (int64_t px = x0; px < x1; ++px) {
      Px& o = p.at(static_cast<int>(px), static_cast<int>(py));
      // The dim was already painted here, so the pixel is emptied first; otherwise it would be
      // dimmed twice.
      o = {};
      double a, q;
      if (spot) {
        double d = root((px - cx) * (px - cx) + (py - cy) * (py - cy));
        // Signed distance from the edge, negative inside the hole, which lets the ring lie on both
        // sides of it.
        q = d - R;
        a = d <= R ? 0 : (d >= R + f ? 1 : (d - R) / f);
      } else {
        // How far the pixel lies beyond the vertical and the horizontal sides; negative means
        // within them.
        double sx = std::fabs(px - cx) - 1.6 * R, sy = std::fabs(py - cy) - 0.99 * R;
        // The feather goes by the larger of the two, so its corners are square. The ring goes by
        // q, the true distance to the corner, so its corners are round. With sx = 3 and sy = 4 the
        // feather sees 4 and the ring 5.
        double oo = std::max(sx, sy);
        a = oo <= 0 ? 0 : (oo >= f ? 1 : oo / f);
        q = std::min(oo, 0.0) + root(std::max(sx, 0.0) * std::max(sx, 0.0) + std::max(sy, 0.0) * std::max(sy, 0.0));
      }
      if (static_cast<int>(a * dimA) != 0) blend(o, 0, 0, 0, static_cast<int>(a * dimA));
      double sd = std::fabs(q);
      if (sd < m) {
        // Flat at 0.95 in the core, then a drop to 0.55 that fades by the square to nothing at m.
        // Halfway through the glow it is 0.55 × 0.25, which is alpha 35.
        double ra = sd <= g ? 0.95 : 0.55 * ((1 - (sd - g) / gl) * (1 - (sd - g) / gl));
        if (ra > 0) blend(o, s.col.r, s.col.g, s.col.b, static_cast<int>(ra * 255));
      }
    }
}

// Three layers in painting order: a halo of radius H, the coloured dot of radius c, the white core
// of radius d. At the smallest radius fraction, 0.02 on 1080 rows, c would be 3.456, so the floor
// makes it 7; d is then 3 and H 14.
void refPointer(Ref& p, const ovlState& s) {
  double c = std::max(7.0, std::min(p.w, p.h) * s.rf * 0.16), d = std::max(3.0, 0.42 * c), H = 2 * c;
  double cx = p.w * s.x, cy = p.h * s.y;
  for (int64_t py = tr(cy - H) - 1; py <= tr(cy + H) + 1; ++py)
    for (int64_t px = tr(cx - H) - 1; px <= tr(cx + H) + 1; ++px) {
      double r = root((px - cx) * (px - cx) + (py - cy) * (py - cy));
      // The limit at H is needed because the squared term would grow again beyond it.
      if (r <= H) p.put(px, py, s.col.r, s.col.g, s.col.b, static_cast<int>(0.62 * ((1 - r / H) * (1 - r / H)) * 255));
      // The fade is 1.2 pixels long but stops at c + 1, so the rim does not reach zero: at exactly
      // c + 1 the alpha is (1 − 1 / 1.2) × 255 = 42.
      if (r <= c + 1) {
        double t = r <= c ? 0 : (r >= c + 1.2 ? 1 : (r - c) / 1.2);
        p.put(px, py, s.col.r, s.col.g, s.col.b, static_cast<int>((1 - t) * 255));
      }
      if (r <= d + 1) {
        double t = r <= d ? 0 : r - d;
        p.put(px, py, 255, 255, 255, static_cast<int>((1 - t) * 255));
      }
    }
}

// A filled disc whose edge fades over one pixel; the centre may lie between pixels.
void refDisc(Ref& p, const ovlState& s, double cx, double cy, double r) {
  for (int64_t py = tr(cy - r) - 1; py <= tr(cy + r) + 1; ++py)
    for (int64_t px = tr(cx - r) - 1; px <= tr(cx + r) + 1; ++px) {
      double e = root((px - cx) * (px - cx) + (py - cy) * (py - cy));
      double t = e <= r ? 0 : (e >= r + 1 ? 1 : e - r);
      if (t < 1) p.put(px, py, s.col.r, s.col.g, s.col.b, static_cast<int>((1 - t) * 255));
    }
}

// A stroke is a chain of discs stamped along its segments. Stamps overlap, and a half-covered edge
// pixel gets darker with each one, so their number and order are part of the exact result.
void refInk(Ref& p, const ovlState& s) {
  for (const auto& st : s.strokes) {
    if (st.size() == 1) {
      refDisc(p, s, p.w * st[0].x, p.h * st[0].y, 2.5);
      continue;
    }
    // Written as i + 1 < size because size − 1 would wrap round for an empty stroke.
    for (size_t i = 0; i + 1 < st.size(); ++i) {
      double x0 = p.w * st[i].x, y0 = p.h * st[i].y, x1 = p.w * st[i + 1].x, y1 = p.h * st[i + 1].y;
      double L = root((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0));
      // A segment under half a pixel gets one disc at its start. In the stroke test, (0.25, 0.31)
      // to (0.2501, 0.3102) is 0.192 by 0.216 pixels, about 0.29 long, and takes this way. It also
      // keeps points that coincide from being stamped twice.
      if (L < 0.5) {
        refDisc(p, s, x0, y0, 2.5);
        continue;
      }
      // One more step than the whole length keeps neighbouring discs less than a pixel apart. A
      // length of 100 gives n = 101 and, with both ends included, 102 discs.
      int64_t n = tr(L) + 1;
      for (int64_t k = 0; k <= n; ++k)
        refDisc(p, s, x0 + (static_cast<double>(k) / n) * (x1 - x0), y0 + (static_cast<double>(k) / n) * (y1 - y0),
                2.5);
    }
  }
}

// Coverage is one byte per pixel of a bw by bh box, scaled by alpha before blending. Pixels with
// no coverage are left alone.
void refText(Ref& p, OverlayDisplay& glyphs, const std::string& text, int x, int y, int bw, int bh, rgb8 c,
             bool centred, int alpha) {
  std::vector<uint8_t> cov = glyphs.textCoverage(text, bw, bh, bh * 62 / 100, 600, centred);
  for (int j = 0; j < bh; ++j)
    for (int i = 0; i < bw; ++i)
      if (int v = cov[static_cast<size_t>(j) * bw + i]) p.put(x + i, y + j, c.r, c.g, c.b, v * alpha / 255);
}

// The sizes follow the picture's height, with a least side of 22. On 200 rows 28 / 1000 would give
// 5, so the side is 22, the margin 30 and the corner radius 5.
void refWatermark(Ref& p, OverlayDisplay& glyphs, bool light) {
  int s = std::max(22, p.h * 28 / 1000), m = s * 14 / 10, bottom = p.h - m, t = bottom - s, k = s / 4;
  for (int py = t; py < bottom; ++py)
    for (int px = m; px < m + s; ++px) {
      // How deep the pixel is in a corner zone, counted from 1 at the inner side to k at the rim
      // on either side, or 0 between the zones. A pixel is cut when both depths are above 0 and
      // lie outside the circle: with k = 7 the outermost has 49 + 49 = 98 > 49.
      int dx = px < m + k ? m + k - px : (px >= m + s - k ? px - (m + s - k) + 1 : 0);
      int dy = py < t + k ? t + k - py : (py >= t + s - k ? py - (t + s - k) + 1 : 0);
      if (dx <= 0 || dy <= 0 || dx * dx + dy * dy <= k * k) p.put(px, py, 61, 91, 255, 100);
    }
  refText(p, glyphs, "S", m, t, s, s, {255, 255, 255}, true, 130);
  // The word starts a third of a side to the right of the badge and turns black on the white
  // screen, where white would not show.
  refText(p, glyphs, "Solvaray", m + s + s / 3, t, 6 * s, s, light ? rgb8{0, 0, 0} : rgb8{255, 255, 255}, false, 105);
}

void refTimer(Ref& p, OverlayDisplay& glyphs, const ovlState& s) {
  // On 200 rows 22 % would be 44, so the font is raised to 64, the band is 80 high and starts at
  // 200 − 24 − 80 = 96.
  int fh = std::clamp(p.h * 22 / 100, 64, 320), bh = fh * 5 / 4, top = std::max(0, p.h - p.h * 12 / 100 - bh);
  std::vector<uint8_t> cov = glyphs.textCoverage(timerText(s.timerSecs), p.w, bh, fh, 700, true);
  bool white = s.mode == "white";
  rgb8 c = white ? rgb8{0, 0, 0} : rgb8{255, 255, 255};
  // Time below zero takes the warning colour even if the flag is not set. The red is darker on
  // white.
  if (s.timerWarn || s.timerSecs < 0) c = white ? rgb8{184, 0, 0} : rgb8{255, 105, 97};
  for (int j = 0; j < bh; ++j)
    for (int i = 0; i < p.w; ++i)
      if (int v = cov[static_cast<size_t>(j) * p.w + i]; v && top + j < p.h) p.put(i, top + j, c.r, c.g, c.b, v);
}

// Takes the renderer's finished state, not the commands. A mode it does not know leaves the
// picture transparent.
Ref reference(int w, int h, const ovlState& s, OverlayDisplay& glyphs) {
  Ref p(w, h);
  if (s.mode == "black") {
    for (Px& q : p.px) q = {0, 0, 0, 255};
    refWatermark(p, glyphs, false);
  } else if (s.mode == "white") {
    for (Px& q : p.px) q = {255, 255, 255, 255};
    refWatermark(p, glyphs, true);
  } else if (s.mode == "spotlight" || s.mode == "square") {
    refDim(p, s, s.mode == "spotlight");
  } else if (s.mode == "pointer") {
    refPointer(p, s);
  } else if (s.mode == "annotate") {
    refInk(p, s);
  }
  // The timer does not depend on the mode and comes last, so it lies on top of whatever the mode
  // drew.
  if (s.timerOn) refTimer(p, glyphs, s);
  return p;
}

// ---- Commands ----

ovlCmd mode(std::string m, double rf = 0.12, int64_t dim = 0, std::string col = "") {
  // Sets just the fields this command carries; the rest keep the defaults of ovlCmd, as in the
  // builders below.
  ovlCmd c;
  c.kind = ovlCmdKind::cmdMode;
  c.mode = std::move(m);
  c.rf = rf;
  c.dim = dim;
  c.col = std::move(col);
  return c;
}
// Positions are fractions of the picture's width and height, not pixels.
ovlCmd move(double x, double y) {
  ovlCmd c;
  c.kind = ovlCmdKind::cmdMove;
  c.x = x;
  c.y = y;
  return c;
}
// p is the pen's phase: "down" starts a stroke, "move" extends it, "up" ends it.
ovlCmd ink(double x, double y, std::string p) {
  ovlCmd c;
  c.kind = ovlCmdKind::cmdInk;
  c.x = x;
  c.y = y;
  c.ink = std::move(p);
  return c;
}
ovlCmd timer(bool on, int64_t secs, bool warn = false) {
  ovlCmd c;
  c.kind = ovlCmdKind::cmdTimer;
  c.timerOn = on;
  c.timerSecs = secs;
  c.timerWarn = warn;
  return c;
}
// For commands that need no data, such as clear and reset.
ovlCmd kind(ovlCmdKind k) {
  ovlCmd c;
  c.kind = k;
  return c;
}

struct Drawn {
  int w, h;
  std::vector<uint8_t> bytes;
  Px at(int x, int y) const {
    const uint8_t* p = &bytes[(static_cast<size_t>(y) * w + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

// Plays the commands into a new renderer and paints the full picture once, so nothing from an
// earlier draw can play a part.
Drawn drawWhole(int w, int h, const std::vector<ovlCmd>& cmds, Glyphs& glyphs, ovlState* state = nullptr) {
  renderer r(w, h, glyphs);
  for (const ovlCmd& c : cmds) r.apply(c);
  // The 0xAB filling makes a pixel that rasterize leaves unwritten stand out as a mismatch.
  Drawn d{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 0xAB)};
  r.rasterize(d.bytes, {0, 0, w, h});
  // Hands back the state after clamping and colour parsing, so the formulas start from the same
  // values. Those rules have their own test further down.
  if (state) *state = r.state();
  return d;
}

// The first differing pixel, for a readable failure.
::testing::AssertionResult samePicture(const Drawn& d, const Ref& ref) {
  for (int y = 0; y < d.h; ++y)
    for (int x = 0; x < d.w; ++x) {
      Px got = d.at(x, y), want = ref.px[static_cast<size_t>(y) * d.w + x];
      if (!(got == want))
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << "): got bgra " << got.b << "," << got.g << "," << got.r << ","
               << got.a << " want " << want.b << "," << want.g << "," << want.r << "," << want.a;
    }
  return ::testing::AssertionSuccess();
}

// The pixel positions and sizes worked out by hand below hold for these dimensions.
constexpr int W = 1920, H = 1080;

TEST(OverlayPicture, everyMode_matchesTheFormulasAtEveryPixel) {
  struct Case {
    const char* what;
    std::vector<ovlCmd> cmds;
  } cases[] = {
      {"spotlight, centred", {mode("spotlight", 0.12, 60), move(0.5, 0.5)}},
      {"spotlight at a fraction, own colour", {mode("spotlight", 0.2, 85, "ff8800"), move(0.3137, 0.7712)}},
      {"spotlight, smallest, no dim", {mode("spotlight", 0.02, 0), move(0.81, 0.19)}},
      {"spotlight, largest, full dim, clipped", {mode("spotlight", 0.5, 100), move(0.97, 0.02)}},
      {"spotlight before any move: top-left corner", {mode("spotlight", 0.12, 50)}},
      {"square, centred", {mode("square", 0.12, 60), move(0.5, 0.5)}},
      {"square, off-centre", {mode("square", 0.3, 40, "00FF7f"), move(0.123, 0.877)}},
      {"square at the edge", {mode("square", 0.5, 100), move(1, 1)}},
      {"pointer, centred", {mode("pointer"), move(0.5, 0.5)}},
      {"pointer at a fraction", {mode("pointer", 0.37, 0, "20c0a0"), move(0.6543, 0.1234)}},
      {"pointer, smallest dot, corner", {mode("pointer", 0.02), move(0, 1)}},
      {"ink: a dot and a stroke",
       {mode("annotate"), ink(0.1, 0.1, "down"), ink(0.2, 0.3, "down"), ink(0.25, 0.31, "move"),
        ink(0.2501, 0.3102, "move"), ink(0.4, 0.1, "move"), ink(0.4, 0.1, "up"), ink(0.9, 0.9, "move")}},
      {"black with the badge", {mode("black")}},
      {"white with the badge", {mode("white")}},
      {"timer alone", {timer(true, 754)}},
      {"timer negative over spotlight", {mode("spotlight", 0.12, 60), move(0.5, 0.8), timer(true, -65)}},
      {"timer warning on white", {mode("white"), timer(true, 3725, true)}},
      {"unknown mode: transparent", {mode("laser"), move(0.5, 0.5)}},
  };
  for (const Case& k : cases) {
    // New for each row, so recorded calls do not pile up over the table.
    Glyphs glyphs;
    ovlState s;
    Drawn d = drawWhole(W, H, k.cmds, glyphs, &s);
    EXPECT_TRUE(samePicture(d, reference(W, H, s, glyphs))) << k.what;
  }
}

// The dimmed modes take most edge pixels from a table of finished pixels by distance,
// kept from draw to draw: across sizes, radii, dims, colours and places (fractional
// centres, corners, past the edges), one renderer redrawn for each look in turn must give
// the formulas' pixel everywhere.
TEST(OverlayPicture, dimmedModes_matchTheFormulasAcrossSizesAndPlaces) {
  // The first and seventh looks share radius and dim but differ in the fraction of the centre:
  // 0.50013 × 1920 is 960.25, not 960. Distances then fall between those of the first look.
  struct Look {
    double rf;
    int64_t dim;
    const char* col;
    double x, y;
  } looks[] = {
      {0.12, 60, "", 0.5, 0.5},         {0.02, 100, "ff8800", 0.3137, 0.7712}, {0.05, 1, "010203", 0.0, 0.0},
      {0.5, 37, "ffffff", 1.0, 1.0},    {0.33, 99, "", 0.9991, 0.4999},        {0.2, 0, "00ff7f", 0.0123, 0.6},
      {0.12, 60, "", 0.50013, 0.50027}, {0.41, 73, "7f7f7f", 0.25, 0.001},
  };
  // Besides the usual screen there is one with odd sides and one taller than it is wide, where the
  // width and not the height sets the radius.
  struct Size {
    int w, h;
  } sizes[] = {{1920, 1080}, {641, 359}, {301, 517}};
  for (const Size& z : sizes)
    for (const char* m : {"spotlight", "square"}) {
      Glyphs glyphs;
      renderer r(z.w, z.h, glyphs);
      Drawn d{z.w, z.h, {}};
      for (const Look& k : looks) {
        r.apply(mode(m, k.rf, k.dim, k.col));
        r.apply(move(k.x, k.y));
        // Filled again for each look, or pixels left from the look before could pass for this
        // one's.
        d.bytes.assign(static_cast<size_t>(z.w) * z.h * 4, 0xAB);
        r.rasterize(d.bytes, {0, 0, z.w, z.h});
        EXPECT_TRUE(samePicture(d, reference(z.w, z.h, r.state(), glyphs)))
            << m << " " << z.w << "x" << z.h << " rf " << k.rf << " dim " << k.dim << " at " << k.x << ", " << k.y;
      }
    }
}

// The expected values come from arithmetic and not from reference(), so a mistake made alike in
// the renderer and the formulas would still show.
TEST(OverlayPicture, knownPixels_workedOutByHand) {
  Glyphs glyphs;
  // Spotlight at the centre of 1920 × 1080, radius fraction 0.12: R = 129.6, feather
  // 4.536, ring core 2, glow 10; dim 60 % is alpha 153.
  Drawn spot = drawWhole(W, H, {mode("spotlight", 0.12, 60), move(0.5, 0.5)}, glyphs);
  EXPECT_EQ(spot.at(960, 540), (Px{0, 0, 0, 0})) << "the hole is clear";
  EXPECT_EQ(spot.at(1077, 540), (Px{0, 0, 0, 0})) << "117 px out: inside, beyond the glow (12.6 from the edge)";
  // 129 px out: 0.6 from the edge, inside the ring core: 0.95 × 255 = 242 of the accent
  // (61, 91, 255) over nothing: 255·242/255, 91·242/255, 61·242/255.
  EXPECT_EQ(spot.at(1089, 540), (Px{242, 86, 57, 242}));
  // 133 px out: d − R = 3.4, dimmed by 3.4 / 4.536 → 114, then the glow
  // 0.55 × (1 − 1.4/10)² → 103: blue 255·103/255 = 103, alpha 114·152/255 + 103 = 170.
  EXPECT_EQ(spot.at(1093, 540), (Px{103, 91 * 103 / 255, 61 * 103 / 255, 114 * 152 / 255 + 103}));
  EXPECT_EQ(spot.at(0, 0), (Px{0, 0, 0, 153})) << "far away: the dim alone";

  // The pointer's centre: halo 0.62 × 255 = 158, the dot opaque, the white core opaque.
  Drawn dot = drawWhole(W, H, {mode("pointer"), move(0.5, 0.5)}, glyphs);
  EXPECT_EQ(dot.at(960, 540), (Px{255, 255, 255, 255}));
  // Dot radius 20.736: 20 px out is inside the dot and past the core (8.709 + 1).
  Px at20 = dot.at(980, 540);
  // The accent (61, 91, 255) reads backwards here because the bytes run blue, green, red.
  EXPECT_EQ(at20, (Px{255, 91, 61, 255}));
  // 41 px out: halo only, 0.62 × (1 − 41/41.472)² × 255 = 0 after truncation.
  EXPECT_EQ(dot.at(1001, 540), (Px{0, 0, 0, 0}));

  // A lone pen-down is a disc of radius 2.5: its centre pixel opaque accent, 4 px away
  // nothing.
  Drawn lone = drawWhole(W, H, {mode("annotate"), ink(0.5, 0.5, "down")}, glyphs);
  EXPECT_EQ(lone.at(960, 540), (Px{255, 91, 61, 255}));
  EXPECT_EQ(lone.at(962, 540), (Px{255, 91, 61, 255}));
  // 91 × 127 / 255 is cut to 45 and 61 × 127 / 255 to 30.
  EXPECT_EQ(lone.at(963, 540), (Px{127, 45, 30, 127})) << "3 px out: half covered, (1 − 0.5) × 255 = 127";
  EXPECT_EQ(lone.at(964, 540), (Px{0, 0, 0, 0}));
}

TEST(OverlayPicture, badgeAndTimer_geometryAndColours) {
  Glyphs glyphs;
  Drawn black = drawWhole(W, H, {mode("black")}, glyphs);
  // Side 30, margin 42: rows 1008..1037, columns 42..71, corner radius 7.
  ASSERT_EQ(glyphs.calls.size(), 2u);
  // The order of the calls is fixed too: the letter first, then the word beside it.
  EXPECT_EQ(glyphs.calls[0].text, "S");
  EXPECT_EQ(glyphs.calls[0].w, 30);
  // 30 × 62 / 100 is 18.6, cut to 18.
  EXPECT_EQ(glyphs.calls[0].fontHeight, 18);
  EXPECT_TRUE(glyphs.calls[0].centred);
  EXPECT_EQ(glyphs.calls[1].text, "Solvaray");
  EXPECT_EQ(glyphs.calls[1].w, 180);
  EXPECT_EQ(glyphs.calls[1].h, 30);
  EXPECT_EQ(glyphs.calls[1].fontHeight, 18);
  EXPECT_EQ(glyphs.calls[1].weight, 600);
  EXPECT_FALSE(glyphs.calls[1].centred);
  Px badge{0, 0, 0, 255};
  // The expected badge pixel is blended by the test's own blend over the opaque black background.
  blend(badge, 61, 91, 255, 100);
  // The corner zone covers rows 1008 to 1014, so row 1015 is the first with a straight left edge.
  // At the other end the zone starts at 1031, which makes 1030 the last straight row.
  EXPECT_EQ(black.at(42, 1015), badge) << "left edge, below the corner";
  EXPECT_EQ(black.at(71, 1030), badge) << "right edge, above the corner";
  EXPECT_EQ(black.at(42, 1008), (Px{0, 0, 0, 255})) << "the rounded corner is cut";
  EXPECT_EQ(black.at(72, 1020), (Px{0, 0, 0, 255})) << "right of the badge";
  EXPECT_EQ(black.at(50, 1038), (Px{0, 0, 0, 255})) << "below the badge";

  // Timer at 1080: font 237, band 296 high from row 655; −65 s is "-1:05" in red.
  glyphs.calls.clear();
  ovlState s;
  Drawn t = drawWhole(W, H, {timer(true, -65)}, glyphs, &s);
  ASSERT_EQ(glyphs.calls.size(), 1u);
  EXPECT_EQ(glyphs.calls[0].text, "-1:05");
  EXPECT_EQ(glyphs.calls[0].w, 1920);
  EXPECT_EQ(glyphs.calls[0].h, 296);
  EXPECT_EQ(glyphs.calls[0].fontHeight, 237);
  EXPECT_EQ(glyphs.calls[0].weight, 700);
  EXPECT_EQ(renderer::timerBand(1080).top, 655);
  // Asks blocks directly, so this call is not recorded in glyphs.calls.
  std::vector<uint8_t> cov = glyphs.blocks.textCoverage("-1:05", 1920, 296, 237, 700, true);
  int solid = 0;
  for (int j = 0; j < 296; ++j)
    for (int i = 0; i < 1920; ++i)
      if (cov[static_cast<size_t>(j) * 1920 + i] == 255) {
        // Pixels with full coverage replace what is below, so they show the pure red (255, 105,
        // 97). Partly covered ones are mixed and are left out.
        ASSERT_EQ(t.at(i, 655 + j), (Px{97, 105, 255, 255}));
        ++solid;
      }
  // Without this, empty coverage would let the loop end without comparing a single pixel.
  EXPECT_GT(solid, 1000);
  EXPECT_EQ(t.at(0, 654), (Px{})) << "above the band";
  // The band takes rows 655 to 950, as 655 + 296 = 951.
  EXPECT_EQ(t.at(0, 951), (Px{})) << "below the band";

  // On white: dark red where the glyphs are solid.
  Drawn tw = drawWhole(W, H, {mode("white"), timer(true, -65)}, glyphs);
  for (int j = 0; j < 296; ++j)
    for (int i = 0; i < 1920; ++i)
      if (cov[static_cast<size_t>(j) * 1920 + i] == 255) {
        ASSERT_EQ(tw.at(i, 655 + j), (Px{0, 0, 184, 255}));
      }
}

// Reads the state directly, without drawing. Values out of range are pulled to the nearest bound,
// whereas a colour that does not parse is dropped and the last good one stays.
TEST(OverlayState, commands_changeTheStateAsTheyShould) {
  Glyphs glyphs;
  struct Case {
    const char* what;
    std::vector<ovlCmd> cmds;
    double rf;
    int64_t dim;
    rgb8 col;
  } cases[] = {
      {"radius above the range", {mode("pointer", 1)}, 0.5, 0, {61, 91, 255}},
      {"radius below the range", {mode("pointer", 0.001)}, 0.02, 0, {61, 91, 255}},
      {"dim above the range", {mode("spotlight", 0.12, 150)}, 0.12, 100, {61, 91, 255}},
      {"dim below the range", {mode("spotlight", 0.12, -5)}, 0.12, 0, {61, 91, 255}},
      {"colour with # refused", {mode("pointer", 0.12, 0, "#ff0000")}, 0.12, 0, {61, 91, 255}},
      {"upper-case colour", {mode("pointer", 0.12, 0, "FF0000")}, 0.12, 0, {255, 0, 0}},
      {"lower-case colour", {mode("pointer", 0.12, 0, "ff0000")}, 0.12, 0, {255, 0, 0}},
      {"bad colour keeps the last good one",
       {mode("pointer", 0.12, 0, "00ff00"), mode("pointer", 0.12, 0, "00fg00")}, 0.12, 0, {0, 255, 0}},
      {"five digits refused", {mode("pointer", 0.12, 0, "fffff")}, 0.12, 0, {61, 91, 255}},
  };
  for (const Case& k : cases) {
    renderer r(W, H, glyphs);
    for (const ovlCmd& c : k.cmds) r.apply(c);
    EXPECT_EQ(r.state().rf, k.rf) << k.what;
    EXPECT_EQ(r.state().dim, k.dim) << k.what;
    EXPECT_EQ(r.state().col, k.col) << k.what;
  }

  renderer r(W, H, glyphs);
  // Positions are clamped to 0 to 1 on both axes.
  r.apply(move(1.5, -0.25));
  EXPECT_EQ(r.state().x, 1.0);
  EXPECT_EQ(r.state().y, 0.0);

  // Pen: down, move, move, up make one stroke of three; a move after the pen is up, or
  // with no stroke at all, is ignored but still moves the pointer.
  renderer pen(W, H, glyphs);
  pen.apply(ink(0.1, 0.1, "move"));
  EXPECT_TRUE(pen.state().strokes.empty());
  for (const ovlCmd& c : {ink(0.1, 0.2, "down"), ink(0.2, 0.2, "move"), ink(0.3, 0.2, "move"), ink(0.3, 0.2, "up"),
                          ink(0.6, 0.7, "move")})
    pen.apply(c);
  ASSERT_EQ(pen.state().strokes.size(), 1u);
  // Three points, not four: "up" ends the stroke without adding its own position.
  EXPECT_EQ(pen.state().strokes[0].size(), 3u);
  // The last move came after the pen was up, so it added no ink, yet the position followed it.
  EXPECT_EQ(pen.state().x, 0.6);
  EXPECT_FALSE(pen.state().inking);
  pen.apply(ink(0.5, 0.5, "down"));
  pen.apply(mode("pointer"));
  EXPECT_FALSE(pen.state().inking) << "a mode other than annotate lifts the pen";
  EXPECT_EQ(pen.state().strokes.size(), 2u) << "and keeps the ink";
  pen.apply(kind(ovlCmdKind::cmdClear));
  EXPECT_TRUE(pen.state().strokes.empty());

  // Shown or hidden.
  renderer v(W, H, glyphs);
  EXPECT_FALSE(v.showing());
  v.apply(mode("spotlight", 0.3, 70));
  v.apply(timer(true, 90));
  EXPECT_TRUE(v.showing());
  // Reset hides the overlay although timerOn stays true, so visibility cannot be worked out from
  // the mode and the timer alone. It takes a further command, like the next tick, to show it
  // again.
  v.apply(kind(ovlCmdKind::cmdReset));
  EXPECT_FALSE(v.showing()) << "a reset hides";
  EXPECT_EQ(v.state().mode, "off");
  EXPECT_TRUE(v.state().timerOn) << "but keeps the timer";
  EXPECT_EQ(v.state().rf, 0.3) << "and the radius";
  v.apply(timer(true, 89));
  EXPECT_TRUE(v.showing()) << "the timer alone shows the overlay";
  v.apply(timer(false, 89));
  EXPECT_FALSE(v.showing()) << "mode off with the timer off is hidden";
  v.apply(mode("laser"));
  EXPECT_TRUE(v.showing()) << "an unknown mode shows a transparent overlay";
}

// The sign has to be written apart from the minutes: −1 second has zero minutes, and a plain
// number would lose the minus. The smallest int64 has no positive counterpart, so simply negating
// it would overflow; its 9223372036854775808 seconds are 153722867280912930 minutes and 8 seconds.
TEST(OverlayState, timerText_minutesUnlimitedSignInFront) {
  struct Case {
    int64_t secs;
    const char* want;
  } cases[] = {{0, "0:00"},       {5, "0:05"},   {65, "1:05"},
               {-65, "-1:05"},    {3725, "62:05"}, {-1, "-0:01"},
               {std::numeric_limits<int64_t>::min(), "-153722867280912930:08"}};
  for (const Case& k : cases) EXPECT_EQ(timerText(k.secs), k.want) << k.secs;
}

// Redrawing what changed must leave the same picture as drawing it whole, after every
// batch of every sequence.
TEST(OverlayPicture, partialRedraw_equalsWholeDraw) {
  using B = std::vector<ovlCmd>;
  // A batch is applied in full and then drawn once, so what several commands touched has to add up
  // to one redrawn area.
  struct Case {
    const char* what;
    std::vector<B> batches;
  } cases[] = {
      {"pointer moves, near and off the edges",
       {{mode("pointer"), move(0.5, 0.5)}, {move(0.51, 0.5)}, {move(0.0, 0.0)}, {move(1, 1)}, {move(0.2, 0.9)}}},
      {"spotlight moves, then its size and dim change",
       {{mode("spotlight", 0.12, 60)}, {move(0.3, 0.3)}, {move(0.31, 0.32), move(0.7, 0.6)}, {mode("spotlight", 0.2, 60)},
        {mode("spotlight", 0.2, 90)}, {move(0.99, 0.01)}}},
      {"square moves under a timer",
       {{mode("square", 0.15, 50), timer(true, 300)}, {move(0.5, 0.75)}, {timer(true, 299)}, {move(0.5, 0.8)},
        {timer(true, 298, true)}, {timer(false, 298)}}},
      {"ink strokes grow, cleared, drawn again",
       {{mode("annotate"), ink(0.1, 0.1, "down")},
        {ink(0.12, 0.11, "move")},
        {ink(0.3, 0.4, "move"), ink(0.31, 0.45, "move")},
        {ink(0.31, 0.45, "up"), ink(0.5, 0.5, "down")},
        {ink(0.5003, 0.5002, "move")},
        {kind(ovlCmdKind::cmdClear)},
        {ink(0.7, 0.7, "down"), ink(0.8, 0.2, "move")}}},
      {"modes switch over ink and timer",
       {{mode("annotate"), ink(0.4, 0.4, "down"), ink(0.6, 0.6, "move")},
        {mode("pointer"), move(0.45, 0.45)},
        {mode("annotate")},
        {timer(true, 61)},
        {mode("black")},
        {mode("white"), timer(true, -3)},
        {kind(ovlCmdKind::cmdReset)},
        {timer(true, 10)},
        {mode("spotlight", 0.12, 30), move(0.5, 0.5)}}},
      {"the timer crosses the pointer",
       {{mode("pointer", 0.5), move(0.5, 0.7), timer(true, 5)}, {move(0.5, 0.75)}, {timer(true, 4)}}},
  };
  for (const Case& k : cases) {
    Glyphs glyphs;
    renderer inc(W, H, glyphs);
    // Kept from batch to batch along with inc: draw repaints just the changed part and depends on
    // the rest still being there from the draw before.
    std::vector<uint8_t> pix(static_cast<size_t>(W) * H * 4, 0);
    // The whole history is replayed for the comparison, because the ink depends on all earlier
    // commands and not on the last batch alone.
    std::vector<ovlCmd> all;
    for (size_t b = 0; b < k.batches.size(); ++b) {
      for (const ovlCmd& c : k.batches[b]) {
        inc.apply(c);
        all.push_back(c);
      }
      inc.draw(pix);
      Drawn whole = drawWhole(W, H, all, glyphs);
      EXPECT_TRUE(pix == whole.bytes) << k.what << ", batch " << b;
    }
  }
}

TEST(OverlayPicture, smallMove_redrawsOnlyAroundTheOldAndNewPlace) {
  struct Case {
    const char* mode;
    // By the formulas above, the spotlight reaches 129.6 + 12 + 2 = 143.6 pixels from its centre,
    // a box of about 288 a side, and the old and new place need one box each.
    int64_t most;  // pixels: the two work boxes side by side at most
  } cases[] = {{"pointer", 2 * 88 * 88}, {"spotlight", 2 * 288 * 288}, {"square", 2 * 440 * 290}};
  for (const Case& k : cases) {
    Glyphs glyphs;
    renderer r(W, H, glyphs);
    std::vector<uint8_t> pix(static_cast<size_t>(W) * H * 4, 0);
    r.apply(mode(k.mode, 0.12, 50));
    r.apply(move(0.5, 0.5));
    EXPECT_EQ(r.draw(pix), (PixelRect{0, 0, W, H})) << "first draw is whole";
    // 0.01 of the width is 19.2 pixels, so the old and new boxes overlap widely.
    r.apply(move(0.51, 0.5));
    PixelRect d = r.draw(pix);
    // Widened to 64 bits before multiplying, to match the type of the limit.
    EXPECT_LE(int64_t{d.right - d.left} * (d.bottom - d.top), k.most) << k.mode;
    // A draw uses up the pending change, so a second one has nothing left to do.
    EXPECT_TRUE(r.draw(pix).empty()) << "nothing changed, nothing redrawn";
  }
}

// The drawing decides "certainly inside" and "certainly outside" from squared distances
// with a margin, and uses the processor's root in place of the Newton one away from every
// branch and whole number. Both are exact when the Newton root stays this close to the
// true one over the range they are used on (sampled here: every whole squared distance to
// 20,000 and 200,000 spread over the range).
TEST(OverlayRoot, newtonStaysWithinTheMarginOverItsRange) {
  // A fixed seed gives the same samples on each run.
  std::mt19937_64 rnd(7);
  // Drawn evenly in the logarithm, so small values get as many samples as large ones; an even
  // spread over s itself would nearly all fall near the top.
  std::uniform_real_distribution<double> expo(std::log(kNewtonExactFrom), std::log(kNewtonExactTo));
  std::vector<double> s;
  for (int i = 0; i < 200000; ++i) s.push_back(std::exp(expo(rnd)));
  for (double v = 0; v <= 20000; v += 1) s.push_back(v);  // every whole squared distance
  // Both ends are added by hand, since random samples would hardly hit them.
  s.push_back(kNewtonExactFrom);
  s.push_back(kNewtonExactTo);
  double worst = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    double n = newtonSqrt(s[i]);
    // Equal to the last bit, not merely close: the pictures match exactly only if both functions
    // take the same steps.
    ASSERT_EQ(n, root(s[i]));
    // The error is relative to the true root, and zero is left out because it would divide by
    // itself.
    if (s[i] > 0) worst = std::max(worst, std::fabs(n - std::sqrt(s[i])) / std::sqrt(s[i]));
  }
  // The largest error must stay a thousand times below the margin, which leaves room for rounding
  // elsewhere in the distance.
  EXPECT_LT(worst, kRootMargin / 1000);
}

}  // namespace

namespace {

// Points over all strokes together, which is the number the cap limits.
size_t inkPoints(const renderer& r) {
  size_t n = 0;
  for (const auto& s : r.state().strokes) n += s.size();
  return n;
}

// Ink without end would grow for the presentation's life and every redraw would walk all
// of it: past the cap the oldest stroke goes, and the picture is still exactly the whole
// drawing of what is kept.
TEST(OverlayInk, pastTheCap_oldestStrokeGoes_pictureStaysExact) {
  const int32_t w = 320, h = 200;
  Glyphs glyphs;
  renderer r(w, h, glyphs);
  r.apply(mode("annotate"));
  std::vector<uint8_t> pix(static_cast<size_t>(w) * h * 4);
  r.draw(pix);
  // Three strokes, zig-zagging in bands of their own, drawn between as a phone would.
  const size_t lengths[] = {30'000, 40'000, 50'000};
  for (int s = 0; s < 3; s++) {
    for (size_t i = 0; i < lengths[s]; i++) {
      // x sweeps from 0.1 to nearly 0.9 in 1,000 points and starts over, while y flips by 0.02,
      // which is 4 pixels. The strokes lie around 0.2, 0.5 and 0.8 of the height, so a dropped one
      // leaves an area the others do not cover.
      double x = 0.1 + 0.8 * static_cast<double>(i % 1000) / 1000, y = 0.2 + 0.3 * s + 0.02 * (i % 2);
      r.apply(ink(x, y, i == 0 ? "down" : "move"));
      // Drawing on the way puts the first stroke's pixels into pix before that stroke is dropped;
      // otherwise there would be nothing to wipe.
      if (i % 20'000 == 0) r.draw(pix);
    }
    r.apply(ink(0.5, 0.5, "up"));
  }
  EXPECT_LE(inkPoints(r), kInkPointsMax);
  ASSERT_EQ(r.state().strokes.size(), 2u) << "the oldest stroke went";
  // The second stroke is now in front with all its points: the oldest stroke goes whole, and the
  // next one is not trimmed.
  EXPECT_EQ(r.state().strokes.front().size(), lengths[1]);
  r.draw(pix);
  std::vector<uint8_t> whole(pix.size());
  // Paints from the state alone into a buffer of its own, so it shows what pix should hold after
  // the partial redraws.
  r.rasterize(whole, {0, 0, w, h});
  EXPECT_TRUE(pix == whole) << "the dropped stroke's pixels were not redrawn";

  // One stroke longer than the cap goes on from its last point.
  renderer one(w, h, glyphs);
  one.apply(mode("annotate"));
  // Here there is no older stroke to drop, so the one being drawn has to give way itself.
  for (size_t i = 0; i < kInkPointsMax + 10; i++)
    one.apply(ink(0.1 + 0.8 * static_cast<double>(i % 1000) / 1000, 0.5, i == 0 ? "down" : "move"));
  EXPECT_LE(inkPoints(one), kInkPointsMax);
  // The pen must still be down, or the next move would be ignored instead of being added to the
  // stroke.
  EXPECT_TRUE(one.state().inking);
  one.apply(ink(0.9, 0.9, "move"));
  EXPECT_EQ(one.state().strokes.back().back(), (fpoint{0.9, 0.9}));
}

}  // namespace
