// The overlay's glyphs on Linux: Pango lays the line out and Cairo draws it into an
// alpha-only image, whose bytes are the coverage. fontconfig stands in a sans-serif face
// where "Segoe UI" is not installed, as it usually is not.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/x11/x11_overlay.h"

namespace {

template <class T, void (*Free)(T*)>
struct Owned {
  T* p;
  ~Owned() {
    if (p) Free(p);
  }
};

void unrefLayout(PangoLayout* l) { g_object_unref(l); }

}  // namespace

std::vector<uint8_t> pangoTextCoverage(std::string_view text, int32_t width, int32_t height, int32_t fontHeight,
                                       int weight, bool centred) {
  if (width <= 0 || height <= 0 || fontHeight <= 0) return {};
  Owned<cairo_surface_t, cairo_surface_destroy> surface{cairo_image_surface_create(CAIRO_FORMAT_A8, width, height)};
  if (cairo_surface_status(surface.p) != CAIRO_STATUS_SUCCESS) return {};
  Owned<cairo_t, cairo_destroy> cr{cairo_create(surface.p)};
  Owned<PangoLayout, unrefLayout> layout{pango_cairo_create_layout(cr.p)};
  Owned<PangoFontDescription, pango_font_description_free> font{pango_font_description_from_string("Segoe UI, Sans")};
  pango_font_description_set_weight(font.p, static_cast<PangoWeight>(std::clamp(weight, 100, 1000)));
  // The cell height is ascent plus descent, as the Windows font height means: the size is
  // scaled from a first layout at the cell height until the line's height matches it.
  pango_font_description_set_absolute_size(font.p, fontHeight * PANGO_SCALE);
  pango_layout_set_font_description(layout.p, font.p);
  std::string line(text);
  std::replace(line.begin(), line.end(), '\n', ' ');
  pango_layout_set_text(layout.p, line.data(), static_cast<int>(line.size()));
  PangoRectangle ink{}, logical{};
  pango_layout_get_pixel_extents(layout.p, &ink, &logical);
  if (logical.height > 0 && logical.height != fontHeight) {
    double size = static_cast<double>(fontHeight) * fontHeight / logical.height;
    pango_font_description_set_absolute_size(font.p, std::max(1.0, size) * PANGO_SCALE);
    pango_layout_set_font_description(layout.p, font.p);
    pango_layout_get_pixel_extents(layout.p, &ink, &logical);
  }
  double x = centred ? (width - logical.width) / 2.0 : 0.0;
  double y = (height - logical.height) / 2.0;
  cairo_move_to(cr.p, std::round(x) - logical.x, std::round(y) - logical.y);
  cairo_set_source_rgba(cr.p, 1, 1, 1, 1);
  pango_cairo_show_layout(cr.p, layout.p);
  cairo_surface_flush(surface.p);
  std::vector<uint8_t> mask(static_cast<size_t>(width) * static_cast<size_t>(height));
  const uint8_t* data = cairo_image_surface_get_data(surface.p);
  int stride = cairo_image_surface_get_stride(surface.p);
  for (int32_t row = 0; row < height; ++row)
    std::memcpy(mask.data() + static_cast<size_t>(row) * static_cast<size_t>(width),
                data + static_cast<size_t>(row) * static_cast<size_t>(stride), static_cast<size_t>(width));
  return mask;
}
