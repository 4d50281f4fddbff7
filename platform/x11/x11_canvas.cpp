/*
 * Paints fills, text and pictures onto the caller's Cairo context, and works out the desktop scale
 * from the X resource text. Fonts are made first and kept until the canvas goes; callers hold only
 * an index into fonts_. Drawing and measuring both build their layouts in layoutFor, so they treat
 * breaks alike. Clips and transforms are undone before a call returns.
 */
#include "platform/x11/x11_canvas.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <charconv>
#include <cstring>
#include <memory>

double scaleFromResources(std::string_view resources) {
  constexpr std::string_view key = "Xft.dpi:";
  size_t at = 0;
  while ((at = resources.find(key, at)) != std::string_view::npos) {
    // Only at the start of a line: "Foo.Xft.dpi" is another resource.
    if (at == 0 || resources[at - 1] == '\n') break;
    // Steps past the rejected match, or find would return the same place forever.
    at += key.size();
  }
  if (at == std::string_view::npos) return 1.0;
  std::string_view v = resources.substr(at + key.size());
  v = v.substr(0, v.find('\n'));
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  double dpi = 0;
  // from_chars skips no blanks, hence the trimming above. It also accepts "nan", which fails both
  // comparisons below and so gives 1.
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), dpi);
  (void)end;
  // A broken value must not make windows of zero or of a thousand times the size.
  if (ec != std::errc() || !(dpi >= 48 && dpi <= 960)) return 1.0;
  // 144 gives 1.5.
  return dpi / 96.0;
}

namespace {
// Red is the lowest byte: 0x0000FF is pure red.
void setColor(cairo_t* cr, Color c) {
  cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
}

struct LayoutFree {
  void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutFree>;

// Text as the windows mean it: "&" is itself, so it is plain text, never markup.
LayoutPtr layoutFor(cairo_t* cr, std::string_view s, const PangoFontDescription* font) {
  LayoutPtr l(pango_cairo_create_layout(cr));
  if (font) pango_layout_set_font_description(l.get(), font);
  // The length is passed because a view need not end in a NUL.
  pango_layout_set_text(l.get(), s.data(), static_cast<int>(s.size()));
  // A web address is one word, as on Windows: Pango would break it after "http://".
  PangoAttrList* attrs = nullptr;
  for (size_t at = s.find("://"); at != std::string_view::npos; at = s.find("://", at + 3)) {
    const size_t before = s.find_last_of(' ', at), after = s.find(' ', at);
    PangoAttribute* a = pango_attr_allow_breaks_new(FALSE);
    a->start_index = static_cast<guint>(before == std::string_view::npos ? 0 : before + 1);
    a->end_index = static_cast<guint>(after == std::string_view::npos ? s.size() : after);
    if (!attrs) attrs = pango_attr_list_new();
    // The list takes over the attribute, so only the list is released below.
    pango_attr_list_insert(attrs, a);
  }
  if (attrs) {
    // The layout holds its own reference to the list, so ours can go.
    pango_layout_set_attributes(l.get(), attrs);
    pango_attr_list_unref(attrs);
  }
  return l;
}
}  // namespace

CairoCanvas::CairoCanvas(cairo_t* cr, int32_t width, int32_t height, double scale)
    : cr_(cr), w_(width), h_(height), scale_(scale) {}

CairoCanvas::~CairoCanvas() {
  for (PangoFontDescription* f : fonts_) pango_font_description_free(f);
}

Canvas::Font CairoCanvas::font(double size, int weight) { return make(kSansFamily, size, weight); }

Canvas::Font CairoCanvas::fixedFont(double size) { return make(kMonoFamily, size, kWeightRegular); }

Canvas::Font CairoCanvas::make(const char* family, double size, int weight) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, family);
  // The size is the character height in device pixels, as the Windows face asks for.
  pango_font_description_set_absolute_size(d, px(size) * static_cast<double>(PANGO_SCALE));
  pango_font_description_set_weight(d, weight >= kWeightBold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  // Entries are never removed before the destructor, so an index handed out stays valid for the
  // canvas's life.
  fonts_.push_back(d);
  return static_cast<Font>(fonts_.size() - 1);
}

const PangoFontDescription* CairoCanvas::description(Font f) const {
  // With no description, layoutFor sets no font and Pango uses its default.
  if (f < 0 || static_cast<size_t>(f) >= fonts_.size()) return nullptr;
  return fonts_[static_cast<size_t>(f)];
}

void CairoCanvas::fill(const UiRect& r, Color c) {
  if (r.width() <= 0 || r.height() <= 0) return;
  setColor(cr_, c);
  cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
  cairo_fill(cr_);
}

void CairoCanvas::text(std::string_view s, Font f, Color c, const UiRect& r, uint32_t format) {
  if (r.width() <= 0 || r.height() <= 0) return;
  LayoutPtr l = layoutFor(cr_, s, description(f));
  const bool single = (format & kTextSingleLine) != 0;
  if (!single && (format & kTextWordBreak)) {
    pango_layout_set_width(l.get(), r.width() * PANGO_SCALE);
    pango_layout_set_wrap(l.get(), PANGO_WRAP_WORD_CHAR);
  } else if (single) {
    pango_layout_set_single_paragraph_mode(l.get(), TRUE);
  }
  // Measured only after the wrap width or single-paragraph mode is set, since both change the
  // size.
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(l.get(), &tw, &th);
  double x = r.left, y = r.top;
  if (format & kTextCenter) {
    // A wrapped layout has a width, so Pango centres each line within it. Otherwise the start
    // moves by half the spare room: text 40 wide in 100 starts at 30, and text 130 wide starts at
    // -15, losing both ends to the clip.
    if (!single && (format & kTextWordBreak))
      pango_layout_set_alignment(l.get(), PANGO_ALIGN_CENTER);
    else
      x = r.left + (r.width() - tw) / 2;
  }
  if (single && (format & kTextVCenter)) y = r.top + (r.height() - th) / 2;
  // Text never paints outside its rectangle, as on Windows.
  cairo_save(cr_);
  cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
  cairo_clip(cr_);
  setColor(cr_, c);
  cairo_move_to(cr_, x, y);
  pango_cairo_show_layout(cr_, l.get());
  cairo_restore(cr_);
}

int32_t CairoCanvas::textHeight(std::string_view s, Font f, int32_t width) {
  LayoutPtr l = layoutFor(cr_, s, description(f));
  // Must wrap as text() does with kTextWordBreak, or the height would not match what is drawn. A
  // width of zero or less is measured as one pixel.
  pango_layout_set_width(l.get(), (width > 0 ? width : 1) * PANGO_SCALE);
  pango_layout_set_wrap(l.get(), PANGO_WRAP_WORD_CHAR);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(l.get(), &w, &h);
  return h;
}

int32_t CairoCanvas::textWidth(std::string_view s, Font f) {
  LayoutPtr l = layoutFor(cr_, s, description(f));
  // Line breaks in the text must not start new lines here, just as in text() with kTextSingleLine.
  pango_layout_set_single_paragraph_mode(l.get(), TRUE);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(l.get(), &w, &h);
  return w;
}

void CairoCanvas::image(const Bitmap& b, const UiRect& dst) {
  if (b.empty() || dst.width() <= 0 || dst.height() <= 0) return;
  // A buffer shorter than its stated size would be read past its end by the copy below.
  if (b.bgra.size() < static_cast<size_t>(b.width) * static_cast<size_t>(b.height) * 4) return;
  // Blue, green, red, 255 in memory is Cairo's own pixel on a little-endian machine.
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, b.width);
  // The surface uses this memory without copying it, so the vector must outlive the surface.
  std::vector<uint8_t> rows(static_cast<size_t>(stride) * static_cast<size_t>(b.height));
  const size_t row = static_cast<size_t>(b.width) * 4;
  for (int32_t y = 0; y < b.height; y++)
    std::memcpy(&rows[static_cast<size_t>(y) * static_cast<size_t>(stride)], &b.bgra[static_cast<size_t>(y) * row], row);
  cairo_surface_t* src = cairo_image_surface_create_for_data(rows.data(), CAIRO_FORMAT_RGB24, b.width, b.height, stride);
  cairo_save(cr_);
  cairo_rectangle(cr_, dst.left, dst.top, dst.width(), dst.height());
  cairo_clip(cr_);
  cairo_translate(cr_, dst.left, dst.top);
  // Applied after the move to the corner, so the picture's origin lands there: 200 pixels into 100
  // scales by 0.5.
  cairo_scale(cr_, static_cast<double>(dst.width()) / b.width, static_cast<double>(dst.height()) / b.height);
  cairo_set_source_surface(cr_, src, 0, 0);
  // The filter belongs to the current source pattern, so it can only be set once the source is.
  cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
  cairo_paint(cr_);
  cairo_restore(cr_);
  cairo_surface_destroy(src);
}
