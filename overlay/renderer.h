#pragma once
// The overlay's drawing state and its picture. Commands change the state; a draw brings
// the picture up to date by redrawing only the region the changes touched, which always
// gives the same pixels as drawing it whole. Used by the overlay thread alone.
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/ovl_cmd.h"
#include "overlay/raster.h"
#include "platform/overlay.h"

struct fpoint {
  double x = 0, y = 0;  // fractions of the overlay's width and height
  bool operator==(const fpoint&) const = default;
};

struct rgb8 {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const rgb8&) const = default;
};

double clampF(double v, double lo, double hi);
// Exactly six hexadecimal digits, RRGGBB; no "#".
std::optional<rgb8> parseHexColor(std::string_view text);
// "m:ss", "-" in front when negative; minutes are not limited.
std::string timerText(int64_t secs);

// Ink kept at once: past it the oldest stroke goes, so a redraw walks a bounded amount.
inline constexpr size_t kInkPointsMax = 100'000;

struct ovlState {
  std::string mode = "off";
  double rf = 0.12;  // 0.02 .. 0.5
  int64_t dim = 0;   // percent
  bool timerOn = false;
  int64_t timerSecs = 0;
  bool timerWarn = false;
  rgb8 col{61, 91, 255};
  double x = 0, y = 0;
  // Oldest first; together at most kInkPointsMax points.
  std::deque<std::vector<fpoint>> strokes;
  bool inking = false;
  bool shown = false;
};

class renderer {
 public:
  // text measures glyphs for the timer and the badge; it must outlive the renderer.
  renderer(int32_t w, int32_t h, OverlayDisplay& text);

  void apply(const ovlCmd& cmd);
  // Whether the overlay is to be seen at all.
  bool showing() const { return st_.shown && !(st_.mode == "off" && !st_.timerOn); }
  // Redraws into pix (w × h pixels) what changed since the last draw, everything the
  // first time; the region redrawn.
  PixelRect draw(std::span<uint8_t> pix);
  // Draws the state's picture inside clip (the whole picture for a full clip).
  void rasterize(std::span<uint8_t> pix, const PixelRect& clip);

  const ovlState& state() const { return st_; }
  int32_t width() const { return w_; }
  int32_t height() const { return h_; }

  // Geometry the tests and the drawing share.
  struct TimerBand {
    int32_t fontHeight = 0, top = 0, height = 0;
  };
  static TimerBand timerBand(int32_t h);

 private:
  enum class Look { clear, pointer, spotlight, square, annotate, black, white };
  static Look lookOf(std::string_view mode);

  void moveTo(double x, double y);
  // Drops the oldest strokes until the ink is within kInkPointsMax points.
  void capInk();
  void changed(const PixelRect& r) { pending_ = unite(pending_, r); }
  PixelRect shapeBox() const;
  PixelRect discBox(double cx, double cy, double r) const;
  PixelRect inkBox(const fpoint& a, const fpoint& b) const;
  PixelRect timerRect() const;

  void rasterDim(const Picture& pic, const PixelRect& box, bool spot);
  void rasterPointer(const Picture& pic, const PixelRect& clip);
  void rasterInk(const Picture& pic, const PixelRect& clip);
  void disc(const Picture& pic, const PixelRect& clip, double cx, double cy, double r);
  void segment(const Picture& pic, const PixelRect& clip, double x0, double y0, double x1, double y1, double r);
  void rasterTimer(const Picture& pic, const PixelRect& clip);
  void rasterWatermark(const Picture& pic, const PixelRect& clip, bool light);
  void drawWatermarkText(const Picture& pic, const PixelRect& clip, std::string_view text, int32_t x, int32_t y,
                         int32_t bw, int32_t bh, rgb8 c, bool centred, uint32_t alpha);
  const std::vector<uint8_t>& coverage(std::string_view text, int32_t bw, int32_t bh, int32_t fontHeight, int weight,
                                       bool centred);

  const int32_t w_, h_;
  OverlayDisplay& text_;
  ovlState st_;
  Look look_ = Look::clear;
  // What the next draw must redraw.
  bool full_ = true;
  PixelRect pending_;
  // Every pixel the ink may have touched.
  PixelRect inkBox_;
  // Points in st_.strokes, and each stroke's box, in the same order.
  size_t inkPoints_ = 0;
  std::deque<PixelRect> strokeBoxes_;

  // Row scratch for the distances that need the exact root.
  std::vector<double> sq_, root_;
  std::vector<int32_t> cols_;

  // The dimmed modes' finished pixel by a key cut into fine cells: the squared distance
  // from the centre for the spotlight (no root needed to look it up), the signed distance
  // from the rectangle for the square. A cell holds its pixel when the formulas give that
  // one pixel all through it, widened by more than the processor's root can be off; other
  // cells, and keys off the table, are left to the exact path. Kept until the look
  // changes, so moves reuse it.
  struct DimTable {
    // Cells about 1/kCellsPerPx px wide in distance.
    static constexpr double kCellsPerPx = 1024;
    bool spot = false;
    double R = -1, f = 0, g = 0, gl = 0;
    int dimA = -1;
    rgb8 col;
    double from = 0, perKey = 0;  // key at cell 0; cells per unit of key
    // Pixels in picture byte order; `unsure` where a cell holds none.
    std::vector<uint32_t> px;
    uint32_t unsure = 0;
    // What a look-up needs, as a value: a copy held in a loop's registers is not read
    // again after each pixel written through a byte pointer.
    struct Look {
      double from, perKey, cells;
      const uint32_t* px;
      uint32_t unsure;
      // Writes the pixel for key t when its cell holds one.
      bool put(uint8_t* p, double t) const {
        const double x = (t - from) * perKey;
        if (!(x >= 0 && x < cells)) return false;
        const uint32_t v = px[static_cast<size_t>(x)];
        if (v == unsure) return false;
        std::memcpy(p, &v, 4);
        return true;
      }
    };
    Look look() const { return {from, perKey, static_cast<double>(px.size()), px.data(), unsure}; }
  };
  const DimTable& dimTable(bool spot, double R, double f, double g, double gl, int dimA, rgb8 col);
  DimTable dimTable_;

  struct Glyphs {
    std::string text;
    int32_t bw = 0, bh = 0, fontHeight = 0, weight = 0;
    bool centred = false;
    std::vector<uint8_t> mask;
  };
  std::vector<Glyphs> glyphs_;
};
