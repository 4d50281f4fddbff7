#pragma once
// A canvas that draws nothing and remembers every operation, so window layouts are
// checked as numbers. Text is measured with a fixed advance of half the font's pixel
// height per character and lines of four thirds of it, wrapped at spaces.
#include <string>
#include <vector>

#include "platform/window.h"

struct CanvasOp {
  enum class Kind { fill, text, image } kind = Kind::fill;
  UiRect rect;
  Color color = 0;
  std::string text;
  int fontPx = 0;
  int weight = 0;
  uint32_t format = 0;
};

class RecordingCanvas final : public Canvas {
 public:
  RecordingCanvas(int32_t width, int32_t height, double scale) : w_(width), h_(height), scale_(scale) {}

  double scale() const override { return scale_; }
  int32_t width() const override { return w_; }
  int32_t height() const override { return h_; }
  Font font(double size, int weight) override;
  void fill(const UiRect& r, Color c) override;
  void text(std::string_view s, Font f, Color c, const UiRect& r, uint32_t format) override;
  int32_t textHeight(std::string_view s, Font f, int32_t width) override;
  int32_t textWidth(std::string_view s, Font f) override;
  void image(const Bitmap& b, const UiRect& dst) override;

  const std::vector<CanvasOp>& ops() const { return ops_; }
  // The texts drawn, in order.
  std::vector<std::string> texts() const;
  // The first text operation whose text is s; nullptr when none.
  const CanvasOp* findText(std::string_view s) const;
  // Fonts made by this paint, as (pixel height, weight).
  const std::vector<std::pair<int, int>>& fonts() const { return fonts_; }

  // How the stand-in metrics measure.
  static int32_t advance(int fontPx) { return (fontPx + 1) / 2; }
  static int32_t lineHeight(int fontPx) { return (fontPx * 4 + 2) / 3; }

 private:
  int32_t w_, h_;
  double scale_;
  std::vector<std::pair<int, int>> fonts_;
  std::vector<CanvasOp> ops_;
};
