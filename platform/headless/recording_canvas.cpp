/*
 * Turns each drawing call into a CanvasOp at the end of a list and answers measuring calls by
 * arithmetic on the font's pixel height. A Font is an index into the fonts made so far, so font
 * has to run before the calls that use its result. The texts and findText methods read the list
 * back in drawing order.
 */
#include "platform/headless/recording_canvas.h"


namespace {
// Characters, not bytes: a code point is one advance.
int32_t glyphs(std::string_view s) {
  int32_t n = 0;
  // UTF-8 continuation bytes look like 10xxxxxx and are skipped, so a two-byte "é" counts once.
  for (unsigned char ch : s)
    if ((ch & 0xC0) != 0x80) n++;
  return n;
}
}  // namespace

Canvas::Font RecordingCanvas::font(double size, int weight) {
  fonts_.emplace_back(px(size), weight);
  return static_cast<Font>(fonts_.size() - 1);
}

void RecordingCanvas::fill(const UiRect& r, Color c) {
  CanvasOp op;
  op.kind = CanvasOp::Kind::fill;
  op.rect = r;
  op.color = c;
  ops_.push_back(op);
}

void RecordingCanvas::text(std::string_view s, Font f, Color c, const UiRect& r, uint32_t format) {
  CanvasOp op;
  op.kind = CanvasOp::Kind::text;
  op.rect = r;
  op.color = c;
  op.text = std::string(s);
  if (f >= 0 && static_cast<size_t>(f) < fonts_.size()) {
    op.fontPx = fonts_[static_cast<size_t>(f)].first;
    op.weight = fonts_[static_cast<size_t>(f)].second;
  }
  op.format = format | kTextNoPrefix;
  ops_.push_back(op);
}

int32_t RecordingCanvas::textHeight(std::string_view s, Font f, int32_t width) {
  // An unknown font measures as 0 pixels: the advance is 0 and the line height is 2 / 3 = 0.
  int fontPx = (f >= 0 && static_cast<size_t>(f) < fonts_.size()) ? fonts_[static_cast<size_t>(f)].first : 0;
  int32_t adv = advance(fontPx);
  // Greedy wrapping at spaces; a word wider than the line stands on a line of its own.
  int32_t lines = 0, used = -1;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find(' ', i);
    if (j == std::string_view::npos) j = s.size();
    int32_t word = glyphs(s.substr(i, j - i)) * adv;
    // At 10 px the advance is 5, so "ab cd" needs 10 + 5 + 10 = 25: width 25 gives one line of 14,
    // width 24 gives two, 28 in all.
    if (used < 0) {
      lines++;
      used = word;
    } else if (used + adv + word <= width) {
      used += adv + word;
    } else {
      lines++;
      used = word;
    }
    i = j + 1;
  }
  return (lines == 0 ? 1 : lines) * lineHeight(fontPx);
}

int32_t RecordingCanvas::textWidth(std::string_view s, Font f) {
  int fontPx = (f >= 0 && static_cast<size_t>(f) < fonts_.size()) ? fonts_[static_cast<size_t>(f)].first : 0;
  return glyphs(s) * advance(fontPx);
}

void RecordingCanvas::image(const Bitmap& b, const UiRect& dst) {
  CanvasOp op;
  op.kind = CanvasOp::Kind::image;
  op.rect = dst;
  op.text = std::to_string(b.width) + "x" + std::to_string(b.height);
  ops_.push_back(op);
}

std::vector<std::string> RecordingCanvas::texts() const {
  std::vector<std::string> out;
  for (const CanvasOp& op : ops_)
    if (op.kind == CanvasOp::Kind::text) out.push_back(op.text);
  return out;
}

// The pointer leads into ops_, so a later drawing call may reallocate the list and leave it
// dangling.
const CanvasOp* RecordingCanvas::findText(std::string_view s) const {
  for (const CanvasOp& op : ops_)
    if (op.kind == CanvasOp::Kind::text && op.text == s) return &op;
  return nullptr;
}
