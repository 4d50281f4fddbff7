#pragma once
// Checks of what a window model painted on the recording canvas.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/headless/recording_canvas.h"
#include "platform/window.h"

inline void PrintTo(const UiRect& r, std::ostream* os) {
  *os << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
}

// What one text operation must be.
struct TextAt {
  std::string text;
  UiRect rect;
  int fontPx;
  int weight;
  Color color;
  uint32_t format;
};

inline void expectText(const RecordingCanvas& c, const TextAt& want) {
  const CanvasOp* op = c.findText(want.text);
  ASSERT_NE(op, nullptr) << "not drawn: " << want.text;
  EXPECT_EQ(op->rect, want.rect) << want.text;
  EXPECT_EQ(op->fontPx, want.fontPx) << want.text;
  EXPECT_EQ(op->weight, want.weight) << want.text;
  EXPECT_EQ(op->color, want.color) << want.text;
  EXPECT_EQ(op->format, want.format) << want.text;
}

// Whether two rectangles share any pixel; touching edges do not.
inline bool overlaps(const UiRect& a, const UiRect& b) {
  return std::max(a.left, b.left) < std::min(a.right, b.right) && std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}
inline bool inside(const UiRect& inner, const UiRect& outer) {
  return outer.left <= inner.left && inner.right <= outer.right && outer.top <= inner.top &&
         inner.bottom <= outer.bottom;
}
// The smallest rectangle holding both.
inline UiRect span(const UiRect& a, const UiRect& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Named regions a person tells apart: none may share a pixel with another, and each
// lies inside the frame and is not empty.
using Regions = std::vector<std::pair<std::string, UiRect>>;
inline void expectApartInside(const Regions& regions, const UiRect& frame, const std::string& frameName) {
  for (size_t i = 0; i < regions.size(); i++) {
    const auto& [name, r] = regions[i];
    EXPECT_TRUE(r.width() > 0 && r.height() > 0) << name << " is empty: " << testing::PrintToString(r);
    EXPECT_TRUE(inside(r, frame)) << name << " " << testing::PrintToString(r) << " sticks out of " << frameName
                                  << " " << testing::PrintToString(frame);
    for (size_t j = i + 1; j < regions.size(); j++)
      EXPECT_FALSE(overlaps(r, regions[j].second))
          << name << " " << testing::PrintToString(r) << " overlaps " << regions[j].first << " "
          << testing::PrintToString(regions[j].second);
  }
}
