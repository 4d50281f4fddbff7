#pragma once
// A window's paint on X11: Cairo for fills and pictures, Pango for text, into whatever
// surface the caller made (the window's back buffer, or an image in tests).
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.h"

typedef struct _cairo cairo_t;
typedef struct _PangoFontDescription PangoFontDescription;

// The face the windows ask for is a Windows font; Debian's desktops all carry this one.
inline constexpr const char* kSansFamily = "DejaVu Sans";
inline constexpr const char* kMonoFamily = "DejaVu Sans Mono";

// The desktop's DPI as the X resources say ("Xft.dpi"), divided by 96; 1 when absent or
// unreadable. The text is the resource manager string of the root window.
double scaleFromResources(std::string_view resources);

class CairoCanvas final : public Canvas {
 public:
  // The cairo context stays the caller's; it is drawn on until this canvas goes.
  CairoCanvas(cairo_t* cr, int32_t width, int32_t height, double scale);
  ~CairoCanvas() override;
  CairoCanvas(const CairoCanvas&) = delete;
  CairoCanvas& operator=(const CairoCanvas&) = delete;

  double scale() const override { return scale_; }
  int32_t width() const override { return w_; }
  int32_t height() const override { return h_; }
  Font font(double size, int weight) override;
  // A fixed-width face, for text laid out in columns.
  Font fixedFont(double size);
  void fill(const UiRect& r, Color c) override;
  void text(std::string_view s, Font f, Color c, const UiRect& r, uint32_t format) override;
  int32_t textHeight(std::string_view s, Font f, int32_t width) override;
  int32_t textWidth(std::string_view s, Font f) override;
  void image(const Bitmap& b, const UiRect& dst) override;

 private:
  const PangoFontDescription* description(Font f) const;
  Font make(const char* family, double size, int weight);

  cairo_t* cr_;
  int32_t w_, h_;
  double scale_;
  std::vector<PangoFontDescription*> fonts_;
};
